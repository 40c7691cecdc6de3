// The task editor's table tree of a large ERP database: 2,000 tables of eight columns, each with
// a primary key and most with a foreign key to an earlier table (chains of ten, with a few
// references to themselves), read from the catalogue, put in foreign-key order and built into
// the tree with their filter, field and field-list nodes. The target is under a second for the
// whole build; the ordering alone is timed beside it. The database goes through a private
// Firebird server on 127.0.0.1, started and stopped by scripts/fbserver.
//
//     build/bench/task_tree_bench [TABLES]     (default 2000; TROVELINK_BENCH_FB_PORT, 31096)

#include "bench/BenchSupport.h"
#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/firebird/pFIBDatabase.h"
#include "shell/TrovelinkTaskDlg.h"
#include "shell/ccTreeView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kPort = tlbench::FbPort(u"31096"_s);
const QString kServer = u"127.0.0.1/"_s + kPort;

QString TableName(int AIndex)
{
    return u"T%1"_s.arg(AIndex, 4, 10, QLatin1Char('0'));
}

void MakeDatabase(const QString &APath, int ATables)
{
    TpFIBDatabase db;
    db.SetDBName(kServer + u':' + APath);
    db.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword, u"page_size=8192"_s,
                     u"set_db_charset=ISO8859_1"_s};
    db.CreateDatabase();
    db.Close();
    // Without forced writes the thousands of catalogue commits wait for no disk.
    QProcess::execute(u"gfix"_s, {u"-write"_s, u"async"_s, u"-user"_s, u"SYSDBA"_s, u"-password"_s, kPassword,
                                  kServer + u':' + APath});
    db.Open();
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams() = {u"write"_s, u"wait"_s, u"rec_version"_s, u"read_committed"_s};
    TpFIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    // Named in reverse, so that the order has to move most tables behind the ones they refer to.
    for (int i = 0; i < ATables; ++i) {
        tr.StartTransaction();
        const int self = ATables - 1 - i;
        QString sql = u"CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), QTD NUMERIC(15,3), "
                      "PRECO NUMERIC(15,4), QUANDO TIMESTAMP, NOTAS VARCHAR(200), ACTIVO SMALLINT, REF INTEGER"_s.arg(
                          TableName(self));
        if (i % 10 != 0)
            sql += u", CONSTRAINT FK_%1 FOREIGN KEY (REF) REFERENCES %2 (ID)"_s.arg(TableName(self),
                                                                                    TableName(self + 1));
        else if (i % 20 == 0)
            sql += u", CONSTRAINT FK_%1 FOREIGN KEY (REF) REFERENCES %1 (ID)"_s.arg(TableName(self));
        q.SetSQL(sql + u')');
        q.ExecQuery();
        tr.Commit();
    }
    db.Close();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int tables = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    if (!tlbench::StartFbServer(kPort))
        return 1;
    int result = 0;
    try {
        const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder();
        const QString path = dir->path() + u"/tree.fdb"_s;
        SetDBAdminUser(u"SYSDBA"_s);
        SetDBAdminPassword(kPassword);
        QElapsedTimer timer;
        timer.start();
        MakeDatabase(path, tables);
        std::printf("database of %d tables made in %.1f s\n", tables, tlbench::Seconds(timer));

        TScriptedOperatorDialogs dialogs;
        TOperatorDialogsScope scope(&dialogs);
        TTrovelinkTaskForm form;
        form.teServerNameLedgora->setText(kServer);
        form.beDBLedgora->setText(path);
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            timer.restart();
            form.LoadTablesTree();
            QCoreApplication::processEvents();
            best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
        }
        const int roots = form.tvTables->RootCount();
        const int nodes = form.tvTables->Count();
        std::printf("tree of %d tables, %d nodes: best of 3 builds %.3f s (target < 1 s)\n", roots, nodes,
                    tlbench::Possible("the tree's build", best));

        std::vector<TtlForeignKey> keys;
        QStringList names;
        for (int i = 0; i < tables; ++i) {
            names << TableName(i);
            if (i % 10 != 0 && i + 1 < tables)
                keys.push_back({TableName(i), u"FK_"_s + TableName(i), TableName(i + 1), u"PK"_s});
        }
        timer.restart();
        const TtlTableOrder order = OrderTablesByForeignKeys(names, {}, keys);
        const double ordering = tlbench::Possible("the foreign-key order", tlbench::Seconds(timer));
        tlbench::AsAsked("tables in foreign-key order", qsizetype(order.Ordered.size()), tables);
        std::printf("foreign-key order of %d tables alone: %.6f s\n", int(order.Ordered.size()), ordering);
        if (roots != tables || !dialogs.MessageTexts().isEmpty()) {
            std::fprintf(stderr, "the tree is not complete: %d tables, messages: %s\n", roots,
                         qPrintable(dialogs.MessageTexts().join(u'|')));
            result = 1;
        }
        if (best >= 1.0)
            result = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        result = 1;
    }
    tlbench::StopFbServer(kPort);
    return result;
}
