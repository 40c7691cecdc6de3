// Single-row UPDATE OR INSERT plus commit: through the Firebird layer and written directly on
// the OO API, on the same embedded database, so the layer's own cost shows as the difference.

#include "bench/BenchCheckedReporter.h"
#include "platform/firebird/FBApi.h"
#include "platform/firebird/pFIBQuery.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Firebird;

namespace {

// Each loop prepares its statement once, then gives a row its own transaction, so an iteration's
// time covers start, bind, execute and commit. The ids run from 0 to 99, so the table stops
// growing at a hundred rows and further writes are updates. Whichever benchmark runs first creates
// the database through Bench(), and each then opens its own connection to it. The connection and
// transaction options of the two sides have to stay alike for their times to be comparable.
const QString kSQL = QStringLiteral("UPDATE OR INSERT INTO BENCH (ID, NAME, QTY) VALUES (:ID, :NAME, :QTY)");

struct TBenchDatabase
{
    // Removes the folder and the database in it when this object is destroyed, so it has to live
    // as long as the benchmarks do.
    QTemporaryDir dir;
    QString path;
    TBenchDatabase()
    {
        path = dir.filePath(QStringLiteral("bench.fdb"));
        TpFIBDatabase db;
        db.SetDBName(path);
        // page_size counts at creation, so the connections opened later leave it out.
        db.DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA"),
                         QStringLiteral("page_size=8192")};
        db.CreateDatabase();
        // NUMERIC(15,3) is stored as a whole number of thousandths. The raw loop writes QTY in
        // that form, so another scale here needs another factor there.
        db.Execute(QStringLiteral(
            "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), QTY NUMERIC(15,3))"));
    }
};

TBenchDatabase &Bench()
{
    // Built on the first call and kept until the program exits. Both benchmarks call Bench() ahead
    // of their loops, which keeps the creation out of the measured time.
    static TBenchDatabase db;
    return db;
}

void BM_Layer(benchmark::State &state)
{
    TpFIBDatabase db;
    db.SetDBName(Bench().path);
    db.DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA")};
    db.Open();
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    // The same four options as the raw side's tpb; change both together.
    tr.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                     QStringLiteral("read_committed")};
    TpFIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQL(kSQL);
    q.Prepare();
    int i = 0;
    for (auto _ : state) {
        tr.StartTransaction();
        q.ParamByName(QStringLiteral("ID"))->SetAsInteger(i % 100);
        q.ParamByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("name %1").arg(i));
        // For i = 3 this passes 1.5, where the raw loop writes 1500 ready scaled; the conversion
        // counts in this loop's time.
        q.ParamByName(QStringLiteral("QTY"))->SetAsFloat(i * 0.5);
        q.ExecQuery();
        tr.Commit();
        ++i;
    }
}

// The same loop on the bare OO API: a hand-laid message, no named parameters, no conversions.
void BM_RawApi(benchmark::State &state)
{
    IMaster *master = fb_get_master_interface();
    IStatus *st = master->getStatus();
    // This wrapper does not throw: a failure stays in the status until getState() is looked at.
    CheckStatusWrapper status(st);
    IProvider *prov = master->getDispatcher();
    const QByteArray name = Bench().path.toLocal8Bit();
    // After the version byte, each entry is a tag, one length byte and the text without a
    // terminator. The lengths 9 and 6 must match ISO8859_1 and SYSDBA, or the entries after them
    // are misread.
    const unsigned char dpb[] = {isc_dpb_version1,
                                 isc_dpb_lc_ctype,
                                 9,
                                 'I',
                                 'S',
                                 'O',
                                 '8',
                                 '8',
                                 '5',
                                 '9',
                                 '_',
                                 '1',
                                 isc_dpb_user_name,
                                 6,
                                 'S',
                                 'Y',
                                 'S',
                                 'D',
                                 'B',
                                 'A'};
    IAttachment *att = prov->attachDatabase(&status, name.constData(), sizeof dpb, dpb);
    const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_wait, isc_tpb_rec_version,
                                 isc_tpb_read_committed};
    ITransaction *tra = att->startTransaction(&status, sizeof tpb, tpb);
    const char *sql = "UPDATE OR INSERT INTO BENCH (ID, NAME, QTY) VALUES (?, ?, ?)";
    // Length 0 means that the SQL ends at its null byte, and 3 is the SQL dialect. The prefetch
    // flag brings the parameters' description along with the prepare.
    IStatement *stmt = att->prepare(&status, tra, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
    // The statement stays prepared after this transaction ends. A successful commit also releases
    // the interface, so the loop can reuse the variable.
    tra->commit(&status);
    IMessageMetadata *meta = stmt->getInputMetadata(&status);
    std::vector<unsigned char> buf(meta->getMessageLength(&status));
    // Offsets come from the metadata because the message's layout and padding are Firebird's to
    // decide. Index 0 is the first question mark.
    const unsigned offId = meta->getOffset(&status, 0), nullId = meta->getNullOffset(&status, 0);
    const unsigned offName = meta->getOffset(&status, 1), nullName = meta->getNullOffset(&status, 1);
    const unsigned offQty = meta->getOffset(&status, 2), nullQty = meta->getNullOffset(&status, 2);
    if (status.getState() & IStatus::STATE_ERRORS) {
        state.SkipWithError("OO API set-up failed");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        tra = att->startTransaction(&status, sizeof tpb, tpb);
        const qint32 id = i % 100;
        std::memcpy(buf.data() + offId, &id, sizeof id);
        const QByteArray text = QStringLiteral("name %1").arg(i).toLatin1();
        const quint16 len = static_cast<quint16>(text.size());
        // A VARCHAR travels as a two-byte length and then its bytes: "name 12" is written as 7
        // followed by seven characters.
        std::memcpy(buf.data() + offName, &len, sizeof len);
        std::memcpy(buf.data() + offName + 2, text.constData(), len);
        // Widened before the product, since 500 times an i above 4,294,967 no longer fits in 32
        // bits.
        const qint64 qty = static_cast<qint64>(i) * 500; // i * 0.5 at scale -3
        std::memcpy(buf.data() + offQty, &qty, sizeof qty);
        *reinterpret_cast<short *>(buf.data() + nullId) = 0;
        *reinterpret_cast<short *>(buf.data() + nullName) = 0;
        *reinterpret_cast<short *>(buf.data() + nullQty) = 0;
        stmt->execute(&status, tra, meta, buf.data(), nullptr, nullptr);
        tra->commit(&status);
        if (status.getState() & IStatus::STATE_ERRORS) {
            state.SkipWithError("OO API call failed");
            break;
        }
        ++i;
    }
    // The statement goes before its attachment, and the status last, because free and detach still
    // report into it.
    meta->release();
    stmt->free(&status);
    att->detach(&status);
    prov->release();
    st->dispose();
}

// TROVELINK_BENCH_SMOKE: one short round each, for a run that only shows that the bench works.
const bool kSmoke = std::getenv("TROVELINK_BENCH_SMOKE") != nullptr;
// kSmoke is defined above these lines on purpose: objects in one source file are initialised in
// order, and the registrations read it.
BENCHMARK(BM_RawApi)->MinTime(kSmoke ? 0.01 : 3)->Repetitions(kSmoke ? 1 : 3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Layer)->MinTime(kSmoke ? 0.01 : 3)->Repetitions(kSmoke ? 1 : 3)->ReportAggregatesOnly(true);

} // namespace

// The two loops run interleaved, so a busy disk or machine weighs on both alike.
int main(int argc, char **argv)
{
    // Interleaving mixes repetitions, so it matters for a full run's three of each; a smoke run
    // has one.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    return tlbench::RunCheckedBenchmarks(argc, argv, {interleave});
}
