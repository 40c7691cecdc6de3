// The upgrade of a target database by the scripts of the system database: which scripts run,
// in what order, how versions are recorded and what a failure leaves behind.

#include "shell/tlDBUpgrade.h"

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "platform/core/tlErrors.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBScripter.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/FBTestDatabase.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using tltest::TTestDatabase;

// The semicolon at the end lets a test put this statement in front of others in a script.
// MakeVersioned cuts it off to run the statement alone.
const QString kSistema = QStringLiteral("CREATE TABLE SISTEMA (VER_DATE DATE, VER_CHAR VARCHAR(5));");

// Two test databases work together here: fSystem holds the scripts in UPDATES_TASKS, fTarget is
// the database they upgrade. fUpgrade is built on the first with fSysTR and is handed the second
// as fTargetDB with fTargetTR. A test usually calls MakeVersioned to give the target a starting
// version, AddScript for each script and then Run; it judges the outcome by Applied, Version and
// TableExists, by the messages kept in fDialogs and by the calls recorded in fStarted and
// fProgress.
class Upgrade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The system database as the build makes it: its own schema file.
        QFile schema(tltest::SourcePath(QStringLiteral("db/system/trovelink.sql")));
        ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
        TpFIBScripter scripter;
        scripter.SetDatabase(&fSystem.Db());
        scripter.SetScript(QString::fromLatin1(schema.readAll()));
        scripter.ExecuteScript();
        fSysTR.SetDefaultDatabase(&fSystem.Db());
        // With read_committed the transaction sees what others have committed meanwhile, so
        // scripts that a test adds between two runs can be found by the second.
        fSysTR.TRParams() = {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")};
        // The target is reached through a connection the fixture owns, so a test can close it to
        // see how the upgrade takes that.
        fTargetDB = fTarget.NewConnection();
        fTargetDB->Open();
        fTargetTR.SetDefaultDatabase(fTargetDB.get());
        fTargetTR.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                                QStringLiteral("read_committed")};
        // A fixed day keeps the limit "up to today" the same on every run. Tests whose scripts
        // carry later dates put their own function here before they call Run.
        fUpgrade.Today = [] { return QDate(2024, 3, 2); };
        fUpgrade.OnScriptStarted = [this](const QString &AText) { fStarted << AText; };
        fUpgrade.OnProgress = [this](int APosition) { fProgress << APosition; };
    }
    // IDs count up from 1 in the order of the calls, whatever the versions are, so a test can name
    // a script by its ID, as the one that deletes ID 2 does.
    void AddScript(const QDate &ADate, const QString &ALetter, const QString &ASQL)
    {
        fSystem.Db().Execute(QStringLiteral("INSERT INTO UPDATES_TASKS (ID, VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT) "
                                            "VALUES (?, ?, ?, ?)"),
                             {++fLastID, ADate, ALetter, ASQL});
    }
    bool Run()
    {
        // The scripted dialogs stand in only while the upgrade runs. What they recorded stays in
        // fDialogs and can be read afterwards.
        TOperatorDialogsScope scope(&fDialogs);
        return fUpgrade.UpgradeDatabase(*fTargetDB, fTargetTR, QStringLiteral("UPDATES_TASKS"));
    }
    TtlDBVersion Version()
    {
        const TtlDBVersion version = TtlDBUpgrade::ReadVersion(*fTargetDB, fTargetTR);
        // The commit ends the transaction the read used. Left open, it could stand in the way of a
        // test that alters SISTEMA next, or of the next run on the same transaction.
        fTargetTR.Commit();
        return version;
    }
    // Firebird stores unquoted names in upper case, so AName has to be given that way. A table
    // that does not exist gives no row, and hence an invalid value.
    bool TableExists(const QString &AName)
    {
        return fTargetDB->QueryValue(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"), {AName})
            .isValid();
    }
    // The scripts that ran, in order: each one adds its version to APPLIED.
    QStringList Applied()
    {
        QStringList rows;
        // A transaction of its own sees committed work only. Rows that a failed script left
        // uncommitted in fTargetTR would not be listed.
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(fTargetDB.get());
        TpFIBQuery q;
        q.SetDatabase(fTargetDB.get());
        q.SetTransaction(&tr);
        // qoStartTransaction lets the query start tr by itself, which is why there is no explicit
        // start before ExecQuery.
        q.SetOptions(qoStartTransaction | qoTrimCharFields);
        // N comes from a generator that each mark steps by one, so sorting by it gives the order
        // of execution. Generators do not go back on a rollback: a failed script may leave a gap
        // in N, but the order holds.
        q.SetSQL(QStringLiteral("SELECT V FROM APPLIED ORDER BY N"));
        q.ExecQuery();
        for (; !q.Eof(); q.Next())
            rows << q.FieldByName(QStringLiteral("V"))->Value().toString();
        q.Close();
        tr.Commit();
        return rows;
    }
    // Gives the statement by which a script proves that it ran. It needs APPLIED and GEN_APPLIED
    // in the target, and ends with a semicolon so that more statements can follow. AVersion goes
    // between the quotes as it is, so it must not hold a quote itself.
    static QString Marks(const QString &AVersion)
    {
        return QStringLiteral("INSERT INTO APPLIED (N, V) VALUES (GEN_ID(GEN_APPLIED, 1), '%1');").arg(AVersion);
    }
    // Puts the target in the state of an already upgraded database: one row in SISTEMA with the
    // given version, and the table and generator that Marks writes to.
    void MakeVersioned(const QDate &ADate, const QString &ALetter)
    {
        fTarget.Exec(kSistema.chopped(1));
        fTarget.Exec(QStringLiteral("CREATE TABLE APPLIED (N INTEGER, V VARCHAR(20))"));
        fTarget.Exec(QStringLiteral("CREATE GENERATOR GEN_APPLIED"));
        fTargetDB->Execute(QStringLiteral("INSERT INTO SISTEMA (VER_DATE, VER_CHAR) VALUES (?, ?)"), {ADate, ALetter});
    }

    // The order of these members matters. They are built from top to bottom and destroyed from
    // bottom to top, so each transaction goes before its connection, and the connection before its
    // database.
    TTestDatabase fSystem;
    TTestDatabase fTarget;
    TpFIBTransaction fSysTR;
    // Made in SetUp by NewConnection, so it is empty until then.
    std::unique_ptr<TpFIBDatabase> fTargetDB;
    TpFIBTransaction fTargetTR;
    // The initialiser uses fSystem and fSysTR, so both must be declared above it.
    TtlDBUpgrade fUpgrade{fSystem.Db(), fSysTR};
    TScriptedOperatorDialogs fDialogs;
    QStringList fStarted;
    QList<int> fProgress;
    int fLastID = 0;
};

TEST(UpgradeVersions, LettersCompareOrdinallyAfterTheDate)
{
    const QDate d(2024, 3, 1);
    EXPECT_TRUE(IsNewerVersion({d, QStringLiteral("C")}, {d, QStringLiteral("B")}));
    EXPECT_FALSE(IsNewerVersion({d, QStringLiteral("B")}, {d, QStringLiteral("B")}));
    // The comparison goes by character code: b is 98 and Z is 90, so b is the newer although it
    // comes earlier in the alphabet.
    EXPECT_TRUE(IsNewerVersion({d, QStringLiteral("b")}, {d, QStringLiteral("Z")})) << "lower case after capitals";
    // When one letter text begins with the other, the longer one is newer.
    EXPECT_TRUE(IsNewerVersion({d, QStringLiteral("BA")}, {d, QStringLiteral("B")}));
    // The date decides first; the letters count only between equal dates.
    EXPECT_TRUE(IsNewerVersion({d.addDays(1), QStringLiteral("A")}, {d, QStringLiteral("Z")}));
    // Any real date is newer than no date, even without a letter.
    EXPECT_TRUE(IsNewerVersion({d, QString()}, {QDate(), QString()}));
}

TEST_F(Upgrade, AppliesTheNewerScriptsUpToTodayInVersionOrder)
{
    // The target stands at 2024-03-01 B and today is 2024-03-02. Of the six scripts below, 0229Z
    // and 0301B are not newer and the one of 2024-03-03 is still to come. That leaves C, b and
    // 0302A, in this order because capitals sort before lower case.
    MakeVersioned(QDate(2024, 3, 1), QStringLiteral("B"));
    // Stored out of order on purpose.
    AddScript(QDate(2024, 3, 2), QStringLiteral("A"), Marks(QStringLiteral("0302A")));
    AddScript(QDate(2024, 3, 1), QStringLiteral("b"), Marks(QStringLiteral("0301b")));
    AddScript(QDate(2024, 3, 1), QStringLiteral("C"), Marks(QStringLiteral("0301C")));
    AddScript(QDate(2024, 3, 1), QStringLiteral("B"), Marks(QStringLiteral("0301B")));
    AddScript(QDate(2024, 2, 29), QStringLiteral("Z"), Marks(QStringLiteral("0229Z")));
    AddScript(QDate(2024, 3, 3), QStringLiteral("A"), Marks(QStringLiteral("tomorrow")));

    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Applied(), (QStringList{QStringLiteral("0301C"), QStringLiteral("0301b"), QStringLiteral("0302A")}));
    const TtlDBVersion version = Version();
    // The recorded version is that of the last script applied, not the newest one stored.
    EXPECT_EQ(version.Date, QDate(2024, 3, 2));
    EXPECT_EQ(version.Letter, QStringLiteral("A"));
    // One start is announced for each script that runs; the three passed over are not announced.
    ASSERT_EQ(fStarted.size(), 3);
    EXPECT_EQ(fStarted.first(), QStringLiteral("A aplicar a actualização nº: 2024-03-01.C"));
    EXPECT_EQ(fProgress.last(), 100);

    // The scripts dated tomorrow wait for their day.
    fUpgrade.Today = [] { return QDate(2024, 3, 3); };
    // The second run starts from the version recorded by the first, 2024-03-02 A, so only the
    // script of 2024-03-03 is left to apply.
    ASSERT_TRUE(Run());
    EXPECT_EQ(Applied().last(), QStringLiteral("tomorrow"));
}

TEST_F(Upgrade, ADatabaseWithoutSistemaGetsEveryScriptAndTheVersionOfTheOneThatMadeIt)
{
    // The script that creates SISTEMA is recorded too: otherwise the next start runs it again
    // on a database that already holds its tables.
    AddScript(QDate(2024, 1, 1), QStringLiteral("A"),
              kSistema
                  + QStringLiteral("CREATE TABLE APPLIED (N INTEGER, V VARCHAR(20)); CREATE GENERATOR GEN_APPLIED;"));
    // The mark needs the APPLIED table made by the script of the day before, so it works only if
    // that one ran first. The COMMIT WORK at its head must not upset the run.
    AddScript(QDate(2024, 1, 2), QStringLiteral("A"), QStringLiteral("COMMIT WORK;") + Marks(QStringLiteral("0102A")));
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Version().Date, QDate(2024, 1, 2));

    // Only the first script: its own version is recorded, and the next start has nothing to do.
    TTestDatabase other;
    // A second, empty target, so that the first script can be tried without the second one
    // following it.
    auto db = other.NewConnection();
    db->Open();
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    // ID 2 is the second AddScript call of this test, the script of 2024-01-02.
    fSystem.Db().Execute(QStringLiteral("DELETE FROM UPDATES_TASKS WHERE ID = 2"));
    // These calls do not go through Run, so the test has to install the dialogs itself, for as
    // long as it goes on.
    TOperatorDialogsScope scope(&fDialogs);
    ASSERT_TRUE(fUpgrade.UpgradeDatabase(*db, tr, QStringLiteral("UPDATES_TASKS")));
    const TtlDBVersion first = TtlDBUpgrade::ReadVersion(*db, tr);
    // The same transaction is handed to the upgrade again below, so the read is ended first.
    tr.Commit();
    EXPECT_EQ(first.Date, QDate(2024, 1, 1));
    EXPECT_EQ(first.Letter, QStringLiteral("A"));
    // Having nothing to apply counts as success, not as a failure.
    EXPECT_TRUE(fUpgrade.UpgradeDatabase(*db, tr, QStringLiteral("UPDATES_TASKS"))) << "the second start";
    // fDialogs is shared with the first target, so this says that none of the three upgrades
    // showed a message.
    EXPECT_TRUE(fDialogs.MessageTexts().isEmpty()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(Upgrade, TheProgramsOwnFirstScriptsBuildAFreshDatabaseOnce)
{
    for (const char *path : {"db/tasks/2024-01-01_A.sql"}) {
        QFile file(tltest::SourcePath(QString::fromLatin1(path)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The date and letter are fixed here and match the one path in the list. Another path
        // would need a version of its own.
        AddScript(QDate(2024, 1, 1), QStringLiteral("A"), QString::fromLatin1(file.readAll()));
    }
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(TableExists(QStringLiteral("TASKS")));
    EXPECT_EQ(Version().Letter, QStringLiteral("A"));
    // Emptied so that the check below sees only the starts of the second run.
    fStarted.clear();
    EXPECT_TRUE(Run());
    EXPECT_TRUE(fStarted.isEmpty()) << "nothing to apply at the next start";
}

// One of the program's own upgrade scripts (db/), as the system database holds it.
QString ProgramScript(const char *APath)
{
    QFile file(tltest::SourcePath(QString::fromLatin1(APath)));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. If the file does not open, the failure is noted and the test goes on with what the
    // read returns.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << APath;
    return QString::fromLatin1(file.readAll());
}

// The logs database of an earlier version keeps its message rows; from the upgrade on, a row
// is one task's message in one direction, and every file of a row has a row of its own.
TEST_F(Upgrade, TheLogsScriptsKeepTheMessagesOfAnEarlierVersion)
{
    // The second script is dated 2026-12-01. With the fixture's day in March 2024 it would be left
    // waiting.
    fUpgrade.Today = [] { return QDate(2026, 12, 1); };
    AddScript(QDate(2024, 1, 1), QStringLiteral("A"), ProgramScript("db/logs/2024-01-01_A.sql"));
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    const QString insert = QStringLiteral(
        "INSERT INTO MESSAGES (GUID, TASK_ID, IN_OUT, TASK_OK) VALUES ('G', ?, ?, 1)");
    fTargetDB->Execute(insert, {QStringLiteral("T"), QStringLiteral("O")});
    // The task is the same and only the direction differs, yet the first schema refuses the row.
    EXPECT_THROW(fTargetDB->Execute(insert, {QStringLiteral("T"), QStringLiteral("I")}), EFIBError)
        << "before: one row per identifier";

    AddScript(QDate(2026, 12, 1), QStringLiteral("A"), ProgramScript("db/logs/2026-12-01_A.sql"));
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Version().Date, QDate(2026, 12, 1));
    // After the upgrade the same row is accepted. Identifier G now stands for T sent, T received
    // and T2 sent, which makes the three rows counted below; only an exact repeat of T sent is
    // refused.
    fTargetDB->Execute(insert, {QStringLiteral("T"), QStringLiteral("I")});
    fTargetDB->Execute(insert, {QStringLiteral("T2"), QStringLiteral("O")});
    EXPECT_THROW(fTargetDB->Execute(insert, {QStringLiteral("T"), QStringLiteral("O")}), EFIBError);
    EXPECT_EQ(fTargetDB->QueryValue(QStringLiteral("SELECT COUNT(*) FROM MESSAGES WHERE GUID = 'G'")).toInt(), 3);

    // The inserts name no ID, so the one the database gave the row is looked up here to serve as
    // MESSAGE_ID for the files.
    const QVariant id = fTargetDB->QueryValue(
        QStringLiteral("SELECT ID FROM MESSAGES WHERE TASK_ID = 'T' AND IN_OUT = 'O'"));
    const QString file = QStringLiteral(
        "INSERT INTO MESSAGE_FILES (MESSAGE_ID, FILE_ORDER, FILE_NAME, CONTENT) VALUES (?, ?, ?, ?)");
    fTargetDB->Execute(file, {id, 0, QStringLiteral("a.xsv"), QByteArray("1")});
    fTargetDB->Execute(file, {id, 1, QStringLiteral("b.xsv"), QByteArray("2")});
    // The order number 2 is new but the name a.xsv is already there: within a message a file name
    // may occur once.
    EXPECT_THROW(fTargetDB->Execute(file, {id, 2, QStringLiteral("a.xsv"), QByteArray("3")}), EFIBError);
    // Deleting the message must take its two files with it; nothing here deletes from
    // MESSAGE_FILES directly.
    fTargetDB->Execute(QStringLiteral("DELETE FROM MESSAGES WHERE ID = ?"), {id});
    EXPECT_EQ(fTargetDB->QueryValue(QStringLiteral("SELECT COUNT(*) FROM MESSAGE_FILES")).toInt(), 0);
}

// The record of applied exchanges comes with an upgrade that keeps the messages of the earlier
// version, none of them set aside; one key per task, stamped by the database when written.
TEST_F(Upgrade, TheLogsScriptsAddTheRecordOfAppliedExchanges)
{
    fUpgrade.Today = [] { return QDate(2026, 12, 15); };
    AddScript(QDate(2024, 1, 1), QStringLiteral("A"), ProgramScript("db/logs/2024-01-01_A.sql"));
    AddScript(QDate(2026, 12, 1), QStringLiteral("A"), ProgramScript("db/logs/2026-12-01_A.sql"));
    // The first two scripts build the earlier version. A row is stored in it before the third
    // script is added, so the upgrade meets existing data.
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    fTargetDB->Execute(QStringLiteral("INSERT INTO MESSAGES (GUID, TASK_ID, IN_OUT, TASK_OK) VALUES ('G', 'T', 'I', 0)"));

    AddScript(QDate(2026, 12, 15), QStringLiteral("A"), ProgramScript("db/logs/2026-12-15_A.sql"));
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Version().Date, QDate(2026, 12, 15));
    EXPECT_EQ(fTargetDB
                  ->QueryValue(QStringLiteral(
                      "SELECT COUNT(*) FROM MESSAGES WHERE GUID = 'G' AND TASK_OK = 0 AND SET_ASIDE_AT IS NULL"))
                  .toInt(),
              1);
    // STAMP is passed as NULL, and ID, WHOLE and APPLIED_AT are left out. The count at the end
    // finds both rows with these three filled, so the database supplies them.
    const QString insert =
        QStringLiteral("INSERT INTO APPLIED_UNITS (TASK_ID, UNIT_KEY, SENDER, STAMP) VALUES (?, 'K', 'lj1', NULL)");
    fTargetDB->Execute(insert, {QStringLiteral("T")});
    fTargetDB->Execute(insert, {QStringLiteral("T2")});
    // Key K was accepted for T and for T2; only the second K for T is refused. It leaves no row,
    // so two remain.
    EXPECT_THROW(fTargetDB->Execute(insert, {QStringLiteral("T")}), EFIBError) << "one key per task";
    EXPECT_EQ(fTargetDB
                  ->QueryValue(QStringLiteral("SELECT COUNT(*) FROM APPLIED_UNITS WHERE WHOLE = 1 AND APPLIED_AT IS NOT "
                                              "NULL AND ID IS NOT NULL"))
                  .toInt(),
              2);
}

// The upgrade that knows an exchange by its content keeps the rows of the earlier version: a
// received row stored before is one of a content not told apart (its DIGEST empty). From the
// upgrade on, a received row is one by identifier and content; a sent row still one by its
// identifier; the record keeps each file's name and its exchange's.
TEST_F(Upgrade, TheLogsScriptsKeepAReceivedMessagePerContent)
{
    fUpgrade.Today = [] { return QDate(2026, 12, 16); };
    AddScript(QDate(2024, 1, 1), QStringLiteral("A"), ProgramScript("/db/logs/2024-01-01_A.sql"));
    AddScript(QDate(2026, 12, 1), QStringLiteral("A"), ProgramScript("/db/logs/2026-12-01_A.sql"));
    AddScript(QDate(2026, 12, 15), QStringLiteral("A"), ProgramScript("/db/logs/2026-12-15_A.sql"));
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    // Stored before the last script is added, so this row comes from a schema that knew nothing of
    // contents.
    fTargetDB->Execute(QStringLiteral("INSERT INTO MESSAGES (GUID, TASK_ID, IN_OUT, TASK_OK) VALUES ('G', 'T', 'I', 1)"));

    AddScript(QDate(2026, 12, 16), QStringLiteral("A"), ProgramScript("/db/logs/2026-12-16_A.sql"));
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Version().Date, QDate(2026, 12, 16));
    EXPECT_EQ(fTargetDB
                  ->QueryValue(QStringLiteral("SELECT COUNT(*) FROM MESSAGES WHERE GUID = 'G' AND DIGEST = '' AND "
                                              "SET_ASIDE_UNREADABLE = 0 AND TASK_OK = 1"))
                  .toInt(),
              1);
    const QString received =
        QStringLiteral("INSERT INTO MESSAGES (GUID, TASK_ID, IN_OUT, DIGEST) VALUES ('G', 'T', ?, ?)");
    // Both rows share identifier, task and direction with the old one and differ in DIGEST alone.
    // They are accepted beside it, and only the repeat of d1 is refused.
    fTargetDB->Execute(received, {QStringLiteral("I"), QStringLiteral("d1")});
    fTargetDB->Execute(received, {QStringLiteral("I"), QStringLiteral("d2")});
    EXPECT_THROW(fTargetDB->Execute(received, {QStringLiteral("I"), QStringLiteral("d1")}), EFIBError)
        << "one row per content";
    // A sent row with the same identifier and task may stand beside the received ones, but a
    // second one like it may not.
    fTargetDB->Execute(received, {QStringLiteral("O"), QString()});
    EXPECT_THROW(fTargetDB->Execute(received, {QStringLiteral("O"), QString()}), EFIBError) << "one sent row";
    // There is no check around this insert: it is enough that it does not throw, since an
    // exception would fail the test.
    fTargetDB->Execute(QStringLiteral("INSERT INTO APPLIED_UNITS (TASK_ID, UNIT_KEY, FILE_NAME, UNIT_NAME, SENDER) "
                                      "VALUES ('T', 'k', 'f.xsv', 'u.7z', 'lj1')"));
}

TEST_F(Upgrade, EveryRowOfSistemaIsUpdatedAndTheFirstGivesTheVersion)
{
    MakeVersioned(QDate(2024, 3, 1), QStringLiteral("B"));
    // This second row is older than script B. Had the version been read from it, B would run as
    // well and "skipped" would appear in APPLIED.
    fTargetDB->Execute(QStringLiteral("INSERT INTO SISTEMA (VER_DATE, VER_CHAR) VALUES ('2020-01-01', 'Z')"));
    AddScript(QDate(2024, 3, 1), QStringLiteral("B"), Marks(QStringLiteral("skipped")));
    AddScript(QDate(2024, 3, 1), QStringLiteral("C"), Marks(QStringLiteral("0301C")));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Applied(), QStringList{QStringLiteral("0301C")});
    // Both rows carry the letter C afterwards: the update is not limited to the row that gave the
    // version.
    EXPECT_EQ(fTargetDB->QueryValue(QStringLiteral("SELECT COUNT(*) FROM SISTEMA WHERE VER_CHAR = 'C'")).toInt(), 2);
}

TEST_F(Upgrade, AFailingStatementUndoesItsScriptAndStopsTheRest)
{
    MakeVersioned(QDate(2024, 3, 1), QStringLiteral("B"));
    // The table and the mark succeed before the third statement fails, so there is real work to
    // undo.
    AddScript(QDate(2024, 3, 1), QStringLiteral("C"),
              QStringLiteral("CREATE TABLE T_C (I INTEGER);\n") + Marks(QStringLiteral("0301C"))
                  + QStringLiteral("\nINSERT INTO NO_SUCH_TABLE VALUES (1);"));
    AddScript(QDate(2024, 3, 2), QStringLiteral("A"), Marks(QStringLiteral("0302A")));
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Applied().isEmpty()) << "nothing of the failed script, nothing after it";
    // In Firebird, creating a table belongs to the transaction like any other change, so the
    // rollback removes it too.
    EXPECT_FALSE(TableExists(QStringLiteral("T_C")));
    EXPECT_EQ(Version().Letter, QStringLiteral("B"));
    ASSERT_EQ(fDialogs.MessageTexts().size(), 1);
    const QString text = fDialogs.MessageTexts().first();
    // The failing INSERT stands on the third line of the script and is reported as Linha: 2.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Ocorreu um erro ao executar SQL: \rLinha: 2\rTexto: ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("NO_SUCH_TABLE")));
    // The statement is quoted without the semicolon that ended it in the script.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\rSQL: INSERT INTO NO_SUCH_TABLE VALUES (1)"))) << text.toStdString();
    EXPECT_EQ(fDialogs.Asked().first().IconFlag, MB_ICONERROR);
}

TEST_F(Upgrade, AScriptThatDoesNotParseIsReportedAndNothingRuns)
{
    MakeVersioned(QDate(2024, 3, 1), QStringLiteral("B"));
    // The mark in front is valid, but the quote opened after it is never closed. One bad statement
    // refuses the whole script, so the mark must not be found either.
    AddScript(QDate(2024, 3, 1), QStringLiteral("C"),
              Marks(QStringLiteral("0301C")) + QStringLiteral("\nINSERT 'open"));
    AddScript(QDate(2024, 3, 2), QStringLiteral("A"), Marks(QStringLiteral("0302A")));
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Applied().isEmpty());
    // This message joins date and letter without the dot that the start text puts between them,
    // and it comes as a warning, where a failing statement gives an error.
    EXPECT_EQ(fDialogs.MessageTexts(),
              QStringList{QStringLiteral("O script para actualizar a versão 2024-03-01C não é válido!")});
    EXPECT_EQ(fDialogs.Asked().first().IconFlag, MB_ICONWARNING);
}

// The version record fails after the script's statements ran: a real check constraint of the
// target refuses the new version. The script must not stay half-recorded: once the fault is gone,
// the next start applies it and goes on.
TEST_F(Upgrade, AVersionThatCannotBeRecordedLeavesTheScriptToTheNextStart)
{
    MakeVersioned(QDate(2024, 3, 1), QStringLiteral("B"));
    // The present row holds B, so the constraint can be added; it bites only when the upgrade
    // writes C.
    fTarget.Exec(QStringLiteral("ALTER TABLE SISTEMA ADD CONSTRAINT CHK_NO_C CHECK (VER_CHAR <> 'C')"));
    // The script ends with its own COMMIT, as scripts usually do.
    AddScript(QDate(2024, 3, 1), QStringLiteral("C"),
              QStringLiteral("CREATE TABLE T_C (I INTEGER);\n") + Marks(QStringLiteral("0301C"))
                  + QStringLiteral("\nCOMMIT WORK;\n"));
    AddScript(QDate(2024, 3, 2), QStringLiteral("A"), Marks(QStringLiteral("0302A")));

    EXPECT_FALSE(Run());
    // The script's own COMMIT WORK must not make its table permanent. Its statements and the
    // version record have to stand or fall together, or the next start would run the script over
    // its own leftovers.
    EXPECT_FALSE(TableExists(QStringLiteral("T_C"))) << "the script's work went with its version";
    EXPECT_TRUE(Applied().isEmpty()) << "no later script over a missing one";
    EXPECT_EQ(Version().Letter, QStringLiteral("B"));
    ASSERT_EQ(fDialogs.MessageTexts().size(), 1);
    // The statement that failed is the update of SISTEMA, which has no line in the script, so the
    // line is given as -1.
    EXPECT_TRUE(fDialogs.MessageTexts().first().contains(QStringLiteral("Linha: -1")))
        << fDialogs.MessageTexts().first().toStdString();
    EXPECT_TRUE(fDialogs.MessageTexts().first().contains(QStringLiteral("UPDATE SISTEMA")));

    fTarget.Exec(QStringLiteral("ALTER TABLE SISTEMA DROP CONSTRAINT CHK_NO_C"));
    // Emptied so that a failure of the next run shows that run's messages only.
    fDialogs.ClearAsked();
    ASSERT_TRUE(Run()) << fDialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    // C is listed once: the first attempt left no mark behind, and the second applied it before A.
    EXPECT_EQ(Applied(), (QStringList{QStringLiteral("0301C"), QStringLiteral("0302A")}));
    EXPECT_TRUE(TableExists(QStringLiteral("T_C")));
    EXPECT_EQ(Version().Date, QDate(2024, 3, 2));
}

TEST_F(Upgrade, ATargetThatIsNotOpenOrAMissingScriptTableFails)
{
    fSystem.Db().Execute(QStringLiteral("DROP TABLE UPDATES_TASKS"));
    // The failure comes back as a result. An exception getting out of UpgradeDatabase would fail
    // the test.
    EXPECT_FALSE(Run());
    fTargetDB->Close();
    EXPECT_FALSE(Run());
}

} // namespace
