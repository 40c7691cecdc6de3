// Change tracking installed on tables of the stand-in ERP database, reached through the test
// server as a task reaches its local database.

#include "engine/tlTaskClasses.h"

#include "platform/firebird/pFIBDatabase.h"
#include "tests/common/ErpDatabase.h"
#include "tests/engine/EngineTestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh ERP database reached over two connections: fTask installs the tracking
// through its own, while fDb changes rows and reads the system tables to see what was really
// installed. The counting helpers give 4 domains for the database and 4 columns, 3 indexes and 1
// trigger for a fully tracked table; lower counts show a partial installation.
class ChangeTracking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb = tltest::ServerConnection(fErp.path());
        fDb->Open();
        tltest::UseLocalDatabase(fTask, fErp.path());
    }

    int Count(const QString &ASQL, const QVariantList &AParams = {}) { return fDb->QueryValue(ASQL, AParams).toInt(); }
    int Domains()
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME IN "
                                    "('TL$TIMESTAMP', 'TL$UUIDS', 'TL$GUIDS', 'TL$INT')"));
    }
    // The name is compared as Firebird stores it, in upper case for names created without quotes.
    // A table that does not exist counts 0, like an untracked one.
    int Columns(const QString &ATable)
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND "
                                    "RDB$FIELD_NAME IN ('TL$UUID_CREATE', 'TL$UUID_UPDATE', 'TL$STAMP', 'TL$FLAG')"),
                     {ATable});
    }
    // The names are built from the table's, such as TAB_ARMAZENS_TL$1. Because the table is
    // compared as well, an index of that name on another table is not counted.
    int Indexes(const QString &ATable)
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$RELATION_NAME = ? AND "
                                    "RDB$INDEX_NAME IN (? || '_TL$1', ? || '_TL$2', ? || '_TL$3')"),
                     {ATable, ATable, ATable, ATable});
    }
    // Only an active trigger counts: one that is present but switched off would stamp nothing.
    int Triggers(const QString &ATable)
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME = ? AND "
                                    "RDB$TRIGGER_NAME = ? || '_TL$T' AND RDB$TRIGGER_INACTIVE = 0"),
                     {ATable, ATable});
    }
    // These are EXPECT checks, so one call reports every kind of object that is missing and the
    // test continues.
    void ExpectTracked(const QString &ATable)
    {
        EXPECT_EQ(Columns(ATable), 4) << ATable.toStdString();
        EXPECT_EQ(Indexes(ATable), 3) << ATable.toStdString();
        EXPECT_EQ(Triggers(ATable), 1) << ATable.toStdString();
    }
    // No TL$ column is named, so the insert works before and after tracking is installed, and with
    // tracking the trigger takes it for a local change.
    void InsertArmazem(int AId)
    {
        fDb->Execute(QStringLiteral("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (?, 'Loja')"), {AId});
    }
    // A column name cannot be a statement parameter, so it is put into the text; pass only fixed
    // names. A row that does not exist cannot be told apart here from a null value.
    QVariant Value(const QString &AColumn, int AId)
    {
        return fDb->QueryValue(QStringLiteral("SELECT %1 FROM TAB_ARMAZENS WHERE ID = ?").arg(AColumn), {AId});
    }

    // Members are destroyed in reverse order, so the task and the connection go before the
    // database they use, and the credentials go last. Keep this order when adding members.
    tltest::TServerCredentials fCredentials;
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
    TtlSyncTask fTask;
};

TEST_F(ChangeTracking, AddTableInstallsDomainsOnceAndEachTableOnce)
{
    // Shows that the copy starts without tracking, so the 4 domains counted later come from
    // AddTable.
    ASSERT_EQ(Domains(), 0);
    TtlTableItem *armazens = fTask.AddTable(QStringLiteral("TAB_ARMAZENS"));
    ASSERT_NE(armazens, nullptr) << fTask.MetaDataErrorText().toStdString();
    EXPECT_EQ(armazens->Name(), QStringLiteral("TAB_ARMAZENS"));
    EXPECT_TRUE(armazens->Active());
    EXPECT_EQ(armazens->PrimaryKey(), QStringLiteral("ID"));
    EXPECT_EQ(Domains(), 4);
    ExpectTracked(QStringLiteral("TAB_ARMAZENS"));

    // The domains belong to the whole database and exist by now. Creating them again would fail,
    // so this second table succeeds only if that step is skipped.
    ASSERT_NE(fTask.AddTable(QStringLiteral("ARTIGOS")), nullptr) << fTask.MetaDataErrorText().toStdString();
    ExpectTracked(QStringLiteral("ARTIGOS"));
    // A table already tracked: nothing is run again and the same item comes back.
    EXPECT_EQ(fTask.AddTable(QStringLiteral("TAB_ARMAZENS")), armazens);
    ExpectTracked(QStringLiteral("TAB_ARMAZENS"));
    EXPECT_EQ(fTask.Tables().Count(), 2);

    // The text of the per-table scripts keeps its placeholder.
    EXPECT_TRUE(fTask.TableMetaDataSqlFields().startsWith(QStringLiteral("ALTER TABLE %TABLE% \n")));
    EXPECT_TRUE(
        fTask.TableMetaDataSqlTrigger().contains(QStringLiteral("CREATE OR ALTER TRIGGER %TABLE%_TL$T FOR %TABLE% ")));

    // Clear empties only the list in memory, and LoadTables has to find both tables again without
    // the test having saved anything. The pointer armazens must not be used from here on.
    fTask.Tables().Clear();
    fTask.LoadTables();
    ASSERT_EQ(fTask.Tables().Count(), 2);
    EXPECT_NE(fTask.Tables().FindItemByName(QStringLiteral("ARTIGOS")), nullptr);
}

TEST_F(ChangeTracking, ALocalChangeIsStampedAndAnImportedRowIsNot)
{
    InsertArmazem(1); // before tracking: no identity yet
    ASSERT_NE(fTask.AddTable(QStringLiteral("TAB_ARMAZENS")), nullptr) << fTask.MetaDataErrorText().toStdString();
    // Installing the columns gives no identity to rows already there; such a row gets one at its
    // first change.
    EXPECT_TRUE(Value(QStringLiteral("TL$UUID_CREATE"), 1).isNull());

    // A local insert and a local update.
    const QDateTime before = fDb->QueryValue(QStringLiteral("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE")).toDateTime();
    InsertArmazem(2);
    // Kept to be compared after the update and the import below: the identity is given once, while
    // TL$UUID_UPDATE is renewed by each local change.
    const QByteArray created = Value(QStringLiteral("TL$UUID_CREATE"), 2).toByteArray();
    EXPECT_EQ(created.size(), 16);
    EXPECT_NE(Value(QStringLiteral("TL$UUID_UPDATE"), 2).toByteArray(), created);
    // Row 1 dates from before tracking and gets its identity with this update; row 2 already has
    // one and must keep it. Afterwards both have to look the same to the checks in the loop.
    fDb->Execute(QStringLiteral("UPDATE TAB_ARMAZENS SET NOME = 'Loja Norte' WHERE ID IN (1, 2)"));
    for (int id : {1, 2}) {
        const QByteArray create = Value(QStringLiteral("TL$UUID_CREATE"), id).toByteArray();
        const QByteArray update = Value(QStringLiteral("TL$UUID_UPDATE"), id).toByteArray();
        EXPECT_EQ(create.size(), 16) << id;
        EXPECT_EQ(update.size(), 16) << id;
        EXPECT_NE(update, create) << id;
        // Both times come from the server's clock, so a difference with the test machine's does
        // not matter. They may be equal when the change falls in the same millisecond.
        EXPECT_GE(Value(QStringLiteral("TL$STAMP"), id).toDateTime(), before) << id;
        EXPECT_EQ(Value(QStringLiteral("TL$FLAG"), id).toInt(), 0) << id;
    }
    EXPECT_EQ(Value(QStringLiteral("TL$UUID_CREATE"), 2).toByteArray(), created) << "the identity stays";

    // A row written by an import carries TL$FLAG 1 and the sender's stamp.
    const QDateTime sent(QDate(2024, 3, 1), QTime(10, 30, 15, 250));
    // The date lies far in the past, so a trigger that stamped this update with the server's clock
    // could not pass the comparison below. The 250 milliseconds show that the fraction is kept
    // too.
    fDb->Execute(QStringLiteral("UPDATE TAB_ARMAZENS SET NOME = 'Importada', TL$FLAG = 1, TL$STAMP = ? WHERE ID = 2"),
                 {sent});
    // Equal identifiers mark a row as last written by an import; after a local change they differ.
    // The row's earlier TL$UUID_UPDATE is overwritten by this.
    EXPECT_EQ(Value(QStringLiteral("TL$UUID_UPDATE"), 2).toByteArray(), created) << "marked as written by an import";
    EXPECT_EQ(Value(QStringLiteral("TL$STAMP"), 2).toDateTime(), sent) << "not stamped as a local change";
    // The trigger uses the flag and resets it in the same write. If it stayed 1, the next local
    // update, which does not name the column, would pass for an import and go unstamped.
    EXPECT_EQ(Value(QStringLiteral("TL$FLAG"), 2).toInt(), 0) << "the flag never stays 1";
    // An insert by an import keeps the identity it brings.
    const QByteArray remote = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    fDb->Execute(QStringLiteral("INSERT INTO TAB_ARMAZENS (ID, NOME, TL$UUID_CREATE, TL$STAMP, TL$FLAG) "
                                "VALUES (3, 'Remota', ?, ?, 1)"),
                 {remote, sent});
    // The trigger fills in an identity only where none is given, so the row keeps the same one at
    // both sites.
    EXPECT_EQ(Value(QStringLiteral("TL$UUID_CREATE"), 3).toByteArray(), remote);
    EXPECT_EQ(Value(QStringLiteral("TL$UUID_UPDATE"), 3).toByteArray(), remote);
    EXPECT_EQ(Value(QStringLiteral("TL$STAMP"), 3).toDateTime(), sent);
}

// The trigger of an earlier version stamped a change with the server's clock alone, so a change
// made after receiving one stamped ahead (another server's clock ahead) came out earlier than
// it. Upgraded, the table's next change is stamped after the one it replaces; a table the run
// does not name keeps its trigger.
TEST_F(ChangeTracking, AnEarlierTriggerIsUpgradedToStampAfterTheChangeItReplaces)
{
    for (const char *table : {"TAB_ARMAZENS", "ARTIGOS"})
        ASSERT_NE(fTask.AddTable(QString::fromLatin1(table)), nullptr) << fTask.MetaDataErrorText().toStdString();
    // CREATE OR ALTER replaces the installed trigger under the same name and leaves columns and
    // indexes as they are. The text refers to no OLD value, so the stamp it replaces has no
    // influence. Both places marked %1 are filled by the one arg call.
    const auto earlier = [&](const QString &ATable) {
        fDb->Execute(QStringLiteral("CREATE OR ALTER TRIGGER %1_TL$T FOR %1 ACTIVE BEFORE INSERT OR UPDATE POSITION 99 "
                                    "AS BEGIN IF (NEW.TL$UUID_CREATE IS NULL) THEN NEW.TL$UUID_CREATE = GEN_UUID(); "
                                    "IF (NEW.TL$FLAG = 1) THEN NEW.TL$UUID_UPDATE = NEW.TL$UUID_CREATE; ELSE "
                                    "NEW.TL$UUID_UPDATE = GEN_UUID(); IF ((NEW.TL$FLAG = 0) OR (NEW.TL$FLAG IS NULL)) "
                                    "THEN NEW.TL$STAMP = CURRENT_TIMESTAMP; NEW.TL$FLAG = 0; END")
                         .arg(ATable));
    };
    earlier(QStringLiteral("TAB_ARMAZENS"));
    earlier(QStringLiteral("ARTIGOS"));
    // Recognises the newer trigger by a piece of its source, compared without regard to case.
    // Rewording that expression in the script makes this check fail even if the trigger behaves
    // the same.
    const auto upgraded = [&](const QString &ATable) {
        return Count(QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ? AND "
                                    "RDB$TRIGGER_SOURCE CONTAINING 'DATEADD(1 MILLISECOND TO OLD.TL$STAMP)'"),
                     {ATable + QStringLiteral("_TL$T")})
               == 1;
    };
    InsertArmazem(1);
    // A change received from a server three hours ahead, then one made here.
    const QDateTime ahead =
        fDb->QueryValue(QStringLiteral("SELECT DATEADD(3 HOUR TO CURRENT_TIMESTAMP) FROM RDB$DATABASE")).toDateTime();
    // The first update is an import and stores the stamp as given, the second is a local change
    // and is stamped by the trigger. With the server at 10:00 and ahead at 13:00, the earlier
    // trigger gives 10:00 and the upgraded one 13:00:00.001. The first update sets the starting
    // point again, so the lambda can be called before and after the upgrade.
    const auto receiveThenChange = [&] {
        fDb->Execute(QStringLiteral("UPDATE TAB_ARMAZENS SET NOME = 'Recebida', TL$FLAG = 1, TL$STAMP = ? WHERE ID = 1"),
                     {ahead});
        fDb->Execute(QStringLiteral("UPDATE TAB_ARMAZENS SET NOME = 'Mudada aqui' WHERE ID = 1"));
        return Value(QStringLiteral("TL$STAMP"), 1).toDateTime();
    };
    EXPECT_LT(receiveThenChange(), ahead) << "the earlier trigger";

    // An empty result comes back both when a trigger was upgraded and when there was nothing to
    // do, so the trigger's source is checked separately.
    EXPECT_TRUE(fTask.UpgradeTriggers({QStringLiteral("TAB_ARMAZENS")}).isEmpty()) << fTask.MetaDataErrorText().toStdString();
    EXPECT_TRUE(upgraded(QStringLiteral("TAB_ARMAZENS")));
    EXPECT_FALSE(upgraded(QStringLiteral("ARTIGOS"))) << "not one of the run's tables";
    // The server's clock is still hours behind the received stamp, so the result is exactly one
    // millisecond after it and does not depend on how long the test takes.
    EXPECT_EQ(receiveThenChange(), ahead.addMSecs(1));
    ExpectTracked(QStringLiteral("TAB_ARMAZENS"));
    // Nothing is left to upgrade: a second call runs no script.
    EXPECT_TRUE(fTask.UpgradeTriggers({QStringLiteral("TAB_ARMAZENS")}).isEmpty());
}

TEST_F(ChangeTracking, ATableWithColumnsButNoTriggerGetsOnlyTheTrigger)
{
    // The ALTER TABLE below uses the tracking domains as column types, so they must exist first.
    // CheckDBMetaData installs them through the local connection, which has to be open by then.
    ASSERT_TRUE(fTask.OpenLocalDB());
    ASSERT_TRUE(fTask.CheckDBMetaData());
    fDb->Execute(QStringLiteral("ALTER TABLE TAB_ARMAZENS ADD TL$UUID_CREATE TL$UUIDS, ADD TL$UUID_UPDATE TL$UUIDS, "
                                "ADD TL$STAMP TL$TIMESTAMP, ADD TL$FLAG TL$INT"));
    for (const char *sql : {"CREATE INDEX TAB_ARMAZENS_TL$1 ON TAB_ARMAZENS (TL$UUID_CREATE)",
                            "CREATE INDEX TAB_ARMAZENS_TL$2 ON TAB_ARMAZENS (TL$UUID_UPDATE)",
                            "CREATE INDEX TAB_ARMAZENS_TL$3 ON TAB_ARMAZENS (TL$STAMP)"})
        fDb->Execute(QString::fromLatin1(sql));
    // Confirms the starting point: everything but the trigger is there. Adding the columns or
    // indexes a second time would be an error in Firebird, so AddTable has to leave those steps
    // out.
    EXPECT_EQ(Triggers(QStringLiteral("TAB_ARMAZENS")), 0);
    ASSERT_NE(fTask.AddTable(QStringLiteral("TAB_ARMAZENS")), nullptr) << fTask.MetaDataErrorText().toStdString();
    ExpectTracked(QStringLiteral("TAB_ARMAZENS"));
}

// A script that stopped half-way on an earlier run left part of its objects behind.
TEST_F(ChangeTracking, APartlyAppliedTableScriptIsCompleted)
{
    ASSERT_TRUE(fTask.OpenLocalDB());
    ASSERT_TRUE(fTask.CheckDBMetaData());
    // Two of the four columns and, with the next statement, one of the three indexes. The steps
    // thus have to be decided object by object: one existing column does not mean that the others
    // exist.
    fDb->Execute(QStringLiteral("ALTER TABLE TAB_ARMAZENS ADD TL$UUID_CREATE TL$UUIDS, ADD TL$STAMP TL$TIMESTAMP"));
    fDb->Execute(QStringLiteral("CREATE INDEX TAB_ARMAZENS_TL$1 ON TAB_ARMAZENS (TL$UUID_CREATE)"));
    ASSERT_NE(fTask.AddTable(QStringLiteral("TAB_ARMAZENS")), nullptr) << fTask.MetaDataErrorText().toStdString();
    ExpectTracked(QStringLiteral("TAB_ARMAZENS"));
    // The counts show only that the objects exist. This insert makes the trigger run and fill a
    // column that was added in the completing step.
    InsertArmazem(7);
    EXPECT_EQ(Value(QStringLiteral("TL$UUID_UPDATE"), 7).toByteArray().size(), 16);
}

// One of the four domains is already there. Creating it again would fail, and taking it as proof
// of the whole set would leave the table's columns without their types.
TEST_F(ChangeTracking, APartlyAppliedDomainScriptIsCompleted)
{
    fDb->Execute(QStringLiteral("CREATE DOMAIN TL$TIMESTAMP AS TIMESTAMP DEFAULT CURRENT_TIMESTAMP"));
    ASSERT_NE(fTask.AddTable(QStringLiteral("TAB_ARMAZENS")), nullptr) << fTask.MetaDataErrorText().toStdString();
    EXPECT_EQ(Domains(), 4);
    ExpectTracked(QStringLiteral("TAB_ARMAZENS"));
}

// Index names are unique in the whole database, not per table, so an index on ARTIGOS can block
// the script for TAB_ARMAZENS.
TEST_F(ChangeTracking, AStepThatFailsIsNotReportedAsSuccess)
{
    // The name of one of the table's indexes is already taken by another table's index.
    fDb->Execute(QStringLiteral("CREATE INDEX TAB_ARMAZENS_TL$2 ON ARTIGOS (NOME)"));
    EXPECT_EQ(fTask.AddTable(QStringLiteral("TAB_ARMAZENS")), nullptr);
    EXPECT_FALSE(fTask.MetaDataErrorText().isEmpty());
    // A table whose installation stopped part of the way is not added to the task, even if some of
    // its objects are already in the database.
    EXPECT_EQ(fTask.Tables().Count(), 0);
    // Once the name is free again, the next attempt completes what is missing.
    fDb->Execute(QStringLiteral("DROP INDEX TAB_ARMAZENS_TL$2"));
    // The retry may find objects of the failed attempt and has to build on them instead of
    // stumbling over them.
    ASSERT_NE(fTask.AddTable(QStringLiteral("TAB_ARMAZENS")), nullptr) << fTask.MetaDataErrorText().toStdString();
    ExpectTracked(QStringLiteral("TAB_ARMAZENS"));
}

// The names are a missing table, a system table, a real table in the wrong case, a real table
// followed by more SQL, and an empty name. Each is refused with an error text of its own call.
TEST_F(ChangeTracking, NamesThatAreNoUserTableChangeNothing)
{
    for (const char *name :
         {"NAO_EXISTE", "RDB$RELATIONS", "tab_armazens", "TAB_ARMAZENS (ID); DROP TABLE ARTIGOS", ""}) {
        EXPECT_EQ(fTask.AddTable(QString::fromLatin1(name)), nullptr) << name;
        EXPECT_FALSE(fTask.MetaDataErrorText().isEmpty()) << name;
    }
    // Two of the names resemble TAB_ARMAZENS, so this is the table where a loose comparison would
    // have left columns.
    EXPECT_EQ(Columns(QStringLiteral("TAB_ARMAZENS")), 0);
    EXPECT_EQ(fTask.Tables().Count(), 0);
}

// No receiver can write the rows of a table without a primary key: such a table is refused
// before anything is installed in it, and says why.
TEST_F(ChangeTracking, ATableWithoutPrimaryKeyIsRefused)
{
    // The refusal has to come before the first script runs, since columns or a trigger installed
    // by then would stay in a table the task does not carry.
    EXPECT_EQ(fTask.AddTable(QStringLiteral("TAB_HISTORICO")), nullptr);
    EXPECT_EQ(fTask.MetaDataErrorText(),
              QStringLiteral("A tabela TAB_HISTORICO não tem chave primária: os seus registos não podem ser "
                             "importados e a tabela não foi adicionada à tarefa."));
    EXPECT_EQ(Columns(QStringLiteral("TAB_HISTORICO")), 0);
    EXPECT_EQ(Triggers(QStringLiteral("TAB_HISTORICO")), 0);
    EXPECT_EQ(fTask.Tables().Count(), 0);
    // A table that is not there is still told so.
    EXPECT_EQ(fTask.AddTable(QStringLiteral("NAO_EXISTE")), nullptr);
    // A missing table has no primary key either, so its existence has to be checked first for the
    // operator to get the right message.
    EXPECT_EQ(fTask.MetaDataErrorText(), QStringLiteral("A tabela NAO_EXISTE não existe na base de dados."));
}

// Does not use the fixture, whose SetUp points the task at a database that exists.
TEST(ChangeTrackingWithoutDatabase, AddTableGivesNothing)
{
    tltest::TServerCredentials credentials;
    tltest::TErpDatabase erp;
    TtlSyncTask task;
    // The folder is real and only the file is missing, so what fails is opening the database.
    tltest::UseLocalDatabase(task, erp.folder() + QStringLiteral("/nao-existe.fdb"));
    // The failed opening comes back as a null item and not as an exception, so callers have to
    // test the pointer.
    EXPECT_EQ(task.AddTable(QStringLiteral("TAB_ARMAZENS")), nullptr);
    EXPECT_EQ(task.Tables().Count(), 0);
}

} // namespace
