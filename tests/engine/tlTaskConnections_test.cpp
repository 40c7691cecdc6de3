// The task's own connections: to the local ERP database (through the test server, as the
// task names it "server:path"), to the program's logs and tasks databases, and the log lines.

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"

#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/common/ErpDatabase.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/platform/FBTestDatabase.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

using tltest::TErpDatabase;
using tltest::TProgramInstall;

TEST(TaskConnections, LocalDatabaseOpensThroughItsServer)
{
    tltest::TServerCredentials credentials;
    TErpDatabase erp;
    TtlSyncTask task;
    EXPECT_FALSE(task.OpenLocalDB()) << "no file name: nothing is tried";
    // The connection object exists even after an open that was not tried, so its state can be
    // asked for without a null check.
    ASSERT_NE(task.DBLocal(), nullptr);
    EXPECT_FALSE(task.DBLocal()->Connected());
    tltest::UseLocalDatabase(task, erp.path());
    ASSERT_TRUE(task.OpenLocalDB());
    EXPECT_EQ(task.DBLocal()->DBName(), tltest::TestFBServer() + QLatin1Char(':') + erp.path());
    EXPECT_TRUE(task.OpenLocalDB()) << "already connected";

    // Setting a name, even the same one, closes the connection; the next open uses it.
    task.SetLocalDBServerName(task.GetLocalDBServerName());
    EXPECT_FALSE(task.DBLocal()->Connected());
    EXPECT_TRUE(task.OpenLocalDB());
    task.Close();
    EXPECT_FALSE(task.DBLocal()->Connected());

    // The server name stays as it was, so this open fails because of the file alone. The result is
    // false, and callers have to check it.
    task.SetLocalDBFileName(erp.folder() + QStringLiteral("/nao-existe.fdb"));
    EXPECT_FALSE(task.OpenLocalDB()) << "a failed open is no exception";
}

// A failing statement is reported twice: as an exception to the caller and as a text kept by the
// task, which outlives the exception until ClearSQLError empties it.
TEST(TaskConnections, AFailingLocalStatementIsRecordedUntilCleared)
{
    tltest::TServerCredentials credentials;
    TErpDatabase erp;
    TtlSyncTask task;
    tltest::UseLocalDatabase(task, erp.path());
    ASSERT_TRUE(task.OpenLocalDB());
    // RDB$DATABASE holds a single row, so the cast is evaluated once. The server's message quotes
    // the value it could not convert, which is why "doze" identifies the recorded text.
    task.QR1Local()->SetSQL(QStringLiteral("SELECT CAST('doze' AS INTEGER) FROM RDB$DATABASE"));
    EXPECT_THROW(task.QR1Local()->ExecQuery(), EFIBError) << "the server's error reaches the caller";
    EXPECT_TRUE(task.IsSQLError());
    EXPECT_TRUE(task.SQLErrorText().contains(QStringLiteral("doze"))) << task.SQLErrorText().toStdString();
    task.ClearSQLError();
    EXPECT_FALSE(task.IsSQLError());
    EXPECT_TRUE(task.SQLErrorText().isEmpty());
}

TEST(TaskConnections, PrimaryKeysAndForeignKeysComeFromTheCatalogueOnceConnected)
{
    tltest::TServerCredentials credentials;
    TErpDatabase erp;
    {
        // The tables are created over a separate connection that is released at the end of this
        // block, before the task opens its own.
        auto db = tltest::ServerConnection(erp.path());
        db->Open();
        db->Execute(QStringLiteral("CREATE TABLE TL_DOCS (TIPO VARCHAR(3) NOT NULL, NUMERO INTEGER NOT NULL, "
                                   "ARMAZEM INTEGER, PAI_TIPO VARCHAR(3), PAI_NUMERO INTEGER, "
                                   "CONSTRAINT PK_TL_DOCS PRIMARY KEY (TIPO, NUMERO))"));
        // The two foreign keys differ on purpose: this one has one column and refers to another
        // table, the next has two columns and refers to TL_DOCS itself.
        db->Execute(QStringLiteral("ALTER TABLE TL_DOCS ADD CONSTRAINT FK_TL_DOCS_ARM FOREIGN KEY (ARMAZEM) "
                                   "REFERENCES TAB_ARMAZENS (ID)"));
        db->Execute(
            QStringLiteral("ALTER TABLE TL_DOCS ADD CONSTRAINT FK_TL_DOCS_PAI FOREIGN KEY (PAI_TIPO, PAI_NUMERO) "
                           "REFERENCES TL_DOCS (TIPO, NUMERO)"));
    }
    TtlSyncTask task;
    tltest::UseLocalDatabase(task, erp.path());
    // Not connected: only the name changes.
    TtlTableItem &before = task.Tables().Add(QStringLiteral("tl_docs"));
    EXPECT_TRUE(before.PrimaryKey().isEmpty());
    EXPECT_EQ(task.Tables().LinkedTableList().Count(), 0);
    // Add gives back an item that is already there, so without this Clear the Add below would
    // return the item made without a key. The reference before is not used after this.
    task.Tables().Clear();

    ASSERT_TRUE(task.OpenLocalDB());
    // The columns of a composite key are joined with semicolons; a table the catalogue does not
    // know gives an empty text and no error.
    EXPECT_EQ(task.GetTablePrimaryKey(QStringLiteral("STOCK_ARMAZENS")),
              QStringLiteral("ARTIGO_ID;CODIGO;ARMAZEM_ID;IS_NUMSERIE;IS_REFERENCIA;IS_LOTE"));
    EXPECT_EQ(task.GetTablePrimaryKey(QStringLiteral("NAO_EXISTE")), QString());
    // Once connected, Add itself reads the primary key and the foreign keys; no separate call is
    // needed before the checks below.
    TtlTableItem &docs = task.Tables().Add(QStringLiteral("tl_docs"));
    EXPECT_EQ(docs.PrimaryKey(), QStringLiteral("TIPO;NUMERO"));
    // The reference to itself is not kept.
    const TtlLinkedTableList &links = task.Tables().LinkedTableList();
    ASSERT_EQ(links.Count(), 1);
    EXPECT_EQ(links.Names(0), QStringLiteral("FK_TL_DOCS_ARM"));
    // The master is the table that holds the foreign key, and the detail is the table it refers
    // to.
    EXPECT_EQ(links.Info(0)->MasterTable, QStringLiteral("TL_DOCS"));
    EXPECT_EQ(links.Info(0)->DetailTable, QStringLiteral("TAB_ARMAZENS"));
    EXPECT_EQ(links.Info(0)->MasterFields, QStringLiteral("ARMAZEM"));
    EXPECT_EQ(links.Info(0)->DetailFields, QStringLiteral("ID"));
    // The count is of column pairs and not of links: one for FK_TL_DOCS_ARM and two for
    // FK_TL_DOCS_PAI. Add has already loaded the same link, so reading it again leaves the list at
    // one entry.
    EXPECT_EQ(docs.LoadLinkedTables(), 3) << "rows read, the pair of the self-reference included";
    EXPECT_EQ(links.Count(), 1);
}

TEST(TaskConnections, SyncDatabasesOpenThroughThePathPrefix)
{
    TProgramInstall install;
    TtlSyncTask task;
    ASSERT_TRUE(task.OpenSyncDB());
    EXPECT_EQ(task.tlLogsDB()->DBName(), install.PathPrefix() + QStringLiteral("trovelink_logs.fdb"));
    EXPECT_EQ(task.tlTasksDB()->DBName(), install.PathPrefix() + QStringLiteral("trovelink_tasks.fdb"));
    // Closes one of the two databases, so that the next call finds one open and one closed.
    task.tlLogsDB()->Close();
    EXPECT_TRUE(task.OpenSyncDB()) << "whichever is not connected is opened again";
    EXPECT_TRUE(task.tlLogsDB()->Connected());
}

TEST(TaskLog, LinesGoToTheirTableWithWhatTheDatabaseFillsIn)
{
    TProgramInstall install;
    TtlSyncTask task;
    QStringList shown;
    task.SetOnExecuteEventLog([&](TtlSyncTask &ASender, const QString &AText) {
        EXPECT_EQ(&ASender, &task);
        shown << AText;
    });
    // Written before an execute identifier is set, so this line's PROCESS_ID is empty while the
    // next line carries one.
    task.WriteEventLog(QStringLiteral("A iniciar a tarefa."));
    task.SetExecuteID(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    task.WriteEventLog(QStringLiteral("Tarefa concluída com sucesso."));
    task.WriteErrorLog(QStringLiteral("Erro em Łódź"));
    // The callback gets the text as it was written, for events and errors alike; the replacement
    // of characters affects what is stored.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("A iniciar a tarefa."),
                                  QStringLiteral("Tarefa concluída com sucesso."), QStringLiteral("Erro em Łódź")}));

    // A second connection sees only committed rows, so the lines must already be committed when
    // the write calls return.
    auto db = install.Connect(QStringLiteral("trovelink_logs.fdb"));
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    TpFIBQuery q;
    q.SetDatabase(db.get());
    q.SetTransaction(&tr);
    // The transaction is never started by hand here; with this option ExecQuery starts it.
    q.SetOptions(qoStartTransaction);
    q.SetSQL(QStringLiteral("SELECT ID, TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, TAG, TEXT FROM EVENTS ORDER BY ID"));
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    const qint64 firstId = q.FieldByName(QStringLiteral("ID"))->AsInt64();
    EXPECT_EQ(q.FieldByName(QStringLiteral("TASK_ID"))->AsString(), task.IDWithoutBraces());
    EXPECT_EQ(q.FieldByName(QStringLiteral("PROCESS_ID"))->AsString(), QString()) << "before the first run";
    const QDate today = QDate::currentDate();
    // One day either way is allowed, since midnight may pass between the write and this check.
    EXPECT_LE(std::abs(q.FieldByName(QStringLiteral("AT_DATE"))->AsDate().daysTo(today)), 1);
    EXPECT_FALSE(q.FieldByName(QStringLiteral("AT_TIME"))->IsNull());
    EXPECT_FALSE(q.FieldByName(QStringLiteral("TAG"))->IsNull());
    ASSERT_TRUE(q.Next());
    EXPECT_GT(q.FieldByName(QStringLiteral("ID"))->AsInt64(), firstId);
    // The identifier was set with braces and is stored without them, as TASK_ID is.
    EXPECT_EQ(q.FieldByName(QStringLiteral("PROCESS_ID"))->AsString(),
              QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("TEXT"))->AsString(), QStringLiteral("Tarefa concluída com sucesso."));
    // Two event lines and no more: the error line went to ERRORS.
    EXPECT_FALSE(q.Next());
    q.Close();
    // A character the column cannot carry is kept as its code, not dropped.
    EXPECT_EQ(db->QueryValue(QStringLiteral("SELECT TEXT FROM ERRORS")).toString(),
              QStringLiteral("Erro em U+0141ódU+017A"));
}

TEST(TaskLog, WithoutTheLogsDatabaseALineIsNeitherStoredNorShown)
{
    TProgramInstall install;
    // The prefix is a global, changed after the installation is set up and before the task is
    // made, so the task looks for its logs database in a folder that does not exist.
    GDBPathPrefix = install.Folder() + QStringLiteral("nao-existe/");
    TtlSyncTask task;
    int shown = 0;
    task.SetOnExecuteEventLog([&](TtlSyncTask &, const QString &) { ++shown; });
    task.WriteEventLog(QStringLiteral("perdida"));
    // The callback runs for lines that were stored. A lost line raises no exception either, so the
    // caller gets no sign of it here.
    EXPECT_EQ(shown, 0);
}

} // namespace
