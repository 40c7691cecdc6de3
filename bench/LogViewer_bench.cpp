// The log viewer opened on a day of a large import: 200,000 EVENTS lines of one task dated
// yesterday (an import of 100,000 rows writes an "A incorporar registo" line per row, twice
// over), among 20,000 lines of another task. Timed: from the opening of the window to its newest
// row current, round by round, beside a bare fetch of the same select (the lower bound of the
// reading); and the memory the viewer takes to hold the rows (peak and resident, beyond what the
// process held before). The logs database goes through a private Firebird server on 127.0.0.1.
//
//     build/bench/log_viewer_bench [ROWS] [ROUNDS]   (default 200000 and 5; TROVELINK_BENCH_FB_PORT, 31098)

#include "bench/BenchEngine.h"
#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "shell/TrovelinkLogsDlg.h"
#include "shell/tlQueryTableModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kPort = tlbench::FbPort(u"31098"_s);
const QString kServer = u"127.0.0.1/"_s + kPort;
const QString kTask = u"{3C0D6A52-7E1B-4F4C-8A51-0D9E2B7C6F10}"_s;
const QString kOther = u"{3C0D6A52-7E1B-4F4C-8A51-0D9E2B7C6F11}"_s;

void AddLines(TpFIBDatabase &ADb, const QString &ATask, int ARows, const QDate &ADay)
{
    // One transaction; the times spread over the day, as a long import writes them.
    ADb.Execute(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                "INSERT INTO EVENTS (TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, TAG, TEXT) VALUES ('%2', "
                "'9F2E4B71-0C3A-4D5E-8F60-1A2B3C4D5E6F', DATE '%3', DATEADD(:I * 400 MILLISECOND TO TIME '00:00:00'), "
                "NULL, 'A incorporar registo: [ARTIGOS]: CODIGO = ''' || LPAD(:I, 8, '0') || '''.'); "
                "I = I + 1; END END"_s.arg(ARows)
                    .arg(QString(ATask).remove(u'{').remove(u'}'), ADay.toString(Qt::ISODate)));
}

// A select of the task's lines read through the layer and dropped: with the viewer's own text,
// what reading its rows costs at least.
double BareFetchSeconds(TpFIBDatabase &ADb, const QString &ASQL, const QDate &ADay, int &ARows, qint64 &AValues)
{
    QElapsedTimer timer;
    timer.start();
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&ADb);
    tr.TRParams() = FIBReadOnlyParams();
    TpFIBQuery q;
    q.SetDatabase(&ADb);
    q.SetTransaction(&tr);
    q.SetOptions(qoStartTransaction);
    q.SetSQL(ASQL);
    q.ParamByName(u"TASK_ID"_s)->SetValue(QString(kTask).remove(u'{').remove(u'}'));
    q.ParamByName(u"D"_s)->SetValue(ADay);
    q.ExecQuery();
    ARows = 0;
    qint64 values = 0;
    for (; !q.Eof(); q.Next()) {
        for (int i = 0; i < q.FieldCount(); ++i)
            values += q.Fields()[i]->Value().isValid() ? 1 : 0;
        ++ARows;
    }
    q.Close();
    tr.Commit();
    AValues = values;
    return tlbench::Seconds(timer);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = tlbench::IntArgument(argc, argv, 1, 200000);
    const int rounds = tlbench::IntArgument(argc, argv, 2, 5);
    if (!tlbench::StartFbServer(kPort))
        return 1;
    int result = 0;
    try {
        const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder();
        const QString path = dir->path() + u"/trovelink_logs.fdb"_s;
        QFile::copy(tlbench::ProgramDatabasesDir() + u"/trovelink_logs.fdb"_s, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                        | QFile::ReadOther | QFile::WriteOther);
        SetDBAdminUser(u"SYSDBA"_s);
        SetDBAdminPassword(kPassword);

        const QDate today = QDate::currentDate();
        TpFIBDatabase logs;
        tlbench::OpenDatabase(logs, kServer + u':' + path);
        QElapsedTimer timer;
        timer.start();
        AddLines(logs, kTask, rows, today.addDays(-1));
        AddLines(logs, kOther, rows / 20, today.addDays(-1));
        AddLines(logs, kTask, rows / 20, today.addDays(-3));
        std::printf("%d lines of the task yesterday (and %d of others) written in %.1f s\n", rows, rows / 10,
                    tlbench::Seconds(timer));

        TScriptedOperatorDialogs dialogs;
        TOperatorDialogsScope scope(&dialogs);
        TtlSyncTask task;
        task.SetID(kTask);
        TLogsForm form;
        form.Today = [today] { return today; };
        std::vector<double> viewer, bare;
        long peak = 0, held = 0;
        for (int round = 0; round < rounds; ++round) {
            std::printf("round %d:", round + 1);
            // Taken in turn, so neither side always meets the warmer cache.
            for (int side = 0; side < 2; ++side) {
                if ((round + side) % 2 == 0) {
                    const long before = tlbench::ProcStatusKiB("VmRSS:");
                    tlbench::ResetPeakMemory();
                    int current = -1, shown = 0;
                    double seconds = 0;
                    long resident = 0;
                    timer.restart();
                    QTimer::singleShot(0, &form, [&] {
                        seconds = tlbench::Seconds(timer);
                        current = form.View(0)->currentIndex().row();
                        shown = form.tblEvents->rowCount();
                        resident = tlbench::ProcStatusKiB("VmRSS:") - before;
                        form.reject();
                    });
                    form.Execute(&logs, &task);
                    tlbench::AsAsked("rows the viewer showed", shown, rows);
                    tlbench::AsAsked("the viewer's current row", current, rows - 1);
                    viewer.push_back(tlbench::Possible("the viewer's time to its newest row", seconds));
                    peak = std::max(peak, tlbench::ProcStatusKiB("VmHWM:") - before);
                    held = std::max(held, resident);
                    std::printf("  viewer %.3f s to the newest of %d rows", seconds, shown);
                } else {
                    int fetched = 0;
                    qint64 chars = 0;
                    bare.push_back(
                        tlbench::Possible("the bare fetch", BareFetchSeconds(logs, form.tblEvents->SQL(),
                                                                             today.addDays(-1), fetched, chars)));
                    tlbench::AsAsked("rows of the bare fetch", fetched, rows);
                    std::printf("  bare fetch %.3f s (%d rows, %lld values)", bare.back(), fetched,
                                static_cast<long long>(chars));
                }
            }
            std::printf("  ratio %.2f\n", tlbench::Possible("viewer/bare", viewer.back() / bare.back()));
        }
        std::vector<double> ratios;
        for (std::size_t i = 0; i < viewer.size(); ++i)
            ratios.push_back(viewer[i] / bare[i]);
        const tlbench::TSpread v = tlbench::Spread(viewer), b = tlbench::Spread(bare), r = tlbench::Spread(ratios);
        std::printf("time to the newest row: min %.3f median %.3f max %.3f s\n", v.Min, v.Median, v.Max);
        std::printf("bare fetch of the same rows: min %.3f median %.3f max %.3f s\n", b.Min, b.Median, b.Max);
        std::printf("viewer / bare: min %.2f median %.2f max %.2f\n", r.Min, r.Median, r.Max);
        std::printf("memory beyond the process before opening: peak %ld KiB, resident while shown %ld KiB "
                    "(%.0f bytes a row)\n",
                    peak, held, double(held) * 1024 / rows);
        // Once: the select with the text as a blob on every row, as a dataset over the table reads it.
        int fetched = 0;
        qint64 chars = 0;
        const double blobs = BareFetchSeconds(
            logs,
            u"SELECT ID, TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, TAG, TEXT FROM EVENTS "
            "WHERE TASK_ID=:TASK_ID and (AT_DATE>=:D) ORDER BY AT_DATE, AT_TIME, ID"_s,
            today.addDays(-1), fetched, chars);
        tlbench::AsAsked("rows of the bare fetch with the blobs", fetched, rows);
        std::printf("bare fetch with the text read as a blob on every row: %.3f s (%d rows)\n",
                    tlbench::Possible("the bare fetch with the blobs", blobs), fetched);
        logs.Close();
    } catch (const std::exception &AError) {
        std::fprintf(stderr, "bench failed: %s\n", AError.what());
        result = 1;
    }
    tlbench::StopFbServer(kPort);
    return result;
}
