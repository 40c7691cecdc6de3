// Connections, transactions, statements and errors on real databases (embedded engine).

#include "platform/core/tlConvert.h"
#include "platform/firebird/FBApi.h"
#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBScripter.h"
#include "platform/firebird/pFIBStoredProc.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/FBTestDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using tltest::TTestDatabase;

namespace {

// The transaction is handed to the owner object, so callers keep a plain pointer and do not delete
// it. It is returned unstarted, with its parameter lines not yet checked.
TpFIBTransaction *NewTransaction(TpFIBDatabase &db, const QStringList &params, QObject *owner)
{
    auto *tr = new TpFIBTransaction(owner);
    tr->SetDefaultDatabase(&db);
    tr->TRParams() = params;
    return tr;
}

// With wait, a writer that meets a row locked by another transaction blocks until that one ends.
// Tests that want an immediate conflict pass their own lines with nowait.
const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};

// Offers one connection and one write transaction over a table with a column for each kind of
// value the tests convert. Statements are made through Query and start the transaction when they
// need it, while the tests end it themselves.
class FirebirdLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fTest.Exec(QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), CODE CHAR(10), "
                                  "QTY NUMERIC(15,3), PRICE NUMERIC(9,2), BIG BIGINT, D DATE, TM TIME, TS TIMESTAMP, "
                                  "FLAG BOOLEAN, GUID CHAR(16) CHARACTER SET OCTETS, NOTE BLOB SUB_TYPE 1, DATA BLOB, "
                                  "TOTAL COMPUTED BY (QTY * PRICE))"));
        // This is a connection apart from the one inside fTest, so the table has to be committed
        // before it can be used here.
        fDb = fTest.NewConnection();
        fDb->Open();
        fTr = NewTransaction(*fDb, kWrite, &fOwner);
    }

    TTestDatabase fTest;
    QObject fOwner;
    std::unique_ptr<TpFIBDatabase> fDb;
    TpFIBTransaction *fTr = nullptr;

    // The query belongs to fOwner and lives until the fixture goes, so a test may drop the pointer
    // after one call. With qoStartTransaction a test can go on after a Commit or Rollback without
    // starting the transaction again.
    TpFIBQuery *Query(const QString &sql, TpFIBTransaction *tr = nullptr)
    {
        auto *q = new TpFIBQuery(&fOwner);
        q->SetDatabase(fDb.get());
        q->SetTransaction(tr ? tr : fTr);
        q->SetOptions(qoStartTransaction);
        q->SetSQL(sql);
        return q;
    }
};

// Follows one named statement through several runs, then checks that a name inside quotes is left
// alone and that a trailing semicolon is accepted.
TEST_F(FirebirdLayer, NamedParametersUsedTwiceAndReexecuted)
{
    TpFIBQuery *ins = Query(QStringLiteral("INSERT INTO T (ID, NAME, CODE) VALUES (:ID, :NAME, :NAME)"));
    // :NAME stands twice in the text but counts as one parameter, and setting it once fills both
    // columns.
    ASSERT_EQ(ins->ParamCount(), 2);
    for (int i = 1; i <= 3; ++i) {
        ins->ParamByName(QStringLiteral("id"))->SetAsInteger(i);
        ins->ParamByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("n%1").arg(i));
        ins->ExecQuery();
        EXPECT_EQ(ins->RowsAffected(), 1);
    }
    fTr->Commit();
    // The quoted ':ID' is a text literal, not a parameter, so one value is enough. With ID set to
    // 2, rows 2 and 3 come back.
    TpFIBQuery *sel = Query(QStringLiteral("SELECT NAME, CODE FROM T WHERE ID >= :ID AND NAME <> ':ID' ORDER BY ID"));
    // Options are replaced as a whole, so qoStartTransaction has to be repeated next to the
    // trimming.
    sel->SetOptions(qoStartTransaction | qoTrimCharFields);
    sel->ParamByName(QStringLiteral("ID"))->SetAsInteger(2);
    sel->ExecQuery();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("n2"));
    EXPECT_EQ(sel->FieldByName(QStringLiteral("CODE"))->AsString(), QStringLiteral("n2"));
    EXPECT_TRUE(sel->Next());
    EXPECT_FALSE(sel->Next());
    EXPECT_TRUE(sel->Eof());
    // A statement may end in its terminator, as the import statements do.
    TpFIBQuery *upsert = Query(QStringLiteral("UPDATE OR INSERT INTO T (ID, NAME) VALUES (:ID, :NAME);"));
    // ExecWP takes its values by position. Row 3 exists and is updated, row 4 is inserted, and
    // each run reports one row.
    upsert->ExecWP({3, QStringLiteral("n3")});
    EXPECT_EQ(upsert->RowsAffected(), 1);
    upsert->ExecWP({4, QStringLiteral("n4")});
    EXPECT_EQ(upsert->RowsAffected(), 1);
    fTr->Rollback();
}

// Writes one row with a value in each listed column and one with NULLs, commits, and reads both
// back. The checks compare exact values, so lost digits, a shifted time or a wrong charset would
// show.
TEST_F(FirebirdLayer, ValuesRoundTripWithNullsScaleDatesAndCharTrimming)
{
    const QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QDateTime ts = WallClock(QDate(2024, 2, 29), QTime(23, 59, 58, 123));
    TpFIBQuery *ins = Query(
        QStringLiteral("INSERT INTO T (ID, NAME, CODE, QTY, PRICE, BIG, D, TM, TS, FLAG, GUID) "
                       "VALUES (:ID, :NAME, :CODE, :QTY, :PRICE, :BIG, :D, :TM, :TS, :FLAG, :GUID)"));
    // The BIG value is 2^53 + 1, which a double cannot hold: passing through one would turn the
    // final 3 into a 2. The quantity 1234567.125 is exact both in binary and with three decimals.
    ins->ExecWP({1, QStringLiteral("Olá çà€"), QStringLiteral("AB"), 1234567.125, QStringLiteral("12.35"),
                 Q_INT64_C(9007199254740993), QDate(1899, 12, 30), QTime(7, 8, 9), ts, true, guid});
    ins->ExecWP({2, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
                 QVariant(), QVariant()});
    fTr->Commit();

    TpFIBQuery *sel = Query(QStringLiteral("SELECT * FROM T ORDER BY ID"));
    sel->SetOptions(qoStartTransaction | qoTrimCharFields);
    sel->ExecQuery();
    // ISO8859_1 connections carry Windows-1252 bytes, as the ERP writes them: "€" is 0x80.
    EXPECT_EQ(sel->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("Olá çà€"));
    EXPECT_EQ(sel->FieldByName(QStringLiteral("CODE"))->AsString(), QStringLiteral("AB"));
    EXPECT_EQ(sel->FieldByName(QStringLiteral("QTY"))->DataType(), ftBCD);
    EXPECT_EQ(sel->FieldByName(QStringLiteral("QTY"))->Scale(), 3);
    EXPECT_DOUBLE_EQ(sel->FieldByName(QStringLiteral("QTY"))->AsFloat(), 1234567.125);
    EXPECT_EQ(sel->FieldByName(QStringLiteral("PRICE"))->AsString(), QStringLiteral("12.35"));
    // The total is computed by the server from two scaled decimals and compared with the same
    // product in floating point.
    EXPECT_DOUBLE_EQ(sel->FieldByName(QStringLiteral("TOTAL"))->AsFloat(), 1234567.125 * 12.35);
    EXPECT_EQ(sel->FieldByName(QStringLiteral("BIG"))->AsInt64(), Q_INT64_C(9007199254740993));
    EXPECT_EQ(sel->FieldByName(QStringLiteral("D"))->AsDate(), QDate(1899, 12, 30));
    EXPECT_EQ(sel->FieldByName(QStringLiteral("TM"))->AsTime(), QTime(7, 8, 9));
    EXPECT_EQ(sel->FieldByName(QStringLiteral("TS"))->AsDateTime(), ts);
    EXPECT_TRUE(sel->FieldByName(QStringLiteral("FLAG"))->AsBoolean());
    EXPECT_EQ(sel->FieldByName(QStringLiteral("GUID"))->DataType(), ftGuid);
    EXPECT_EQ(sel->FieldByName(QStringLiteral("GUID"))->AsBytes(), guid);
    // The text form keeps the order of the stored bytes and uses upper-case digits, with no byte
    // swapping in the first groups.
    EXPECT_EQ(sel->FieldByName(QStringLiteral("GUID"))->AsString(),
              QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    ASSERT_TRUE(sel->Next());
    // The loop starts at 1 because ID is the one column with a value. It also covers NOTE and
    // DATA, which the INSERT leaves out, and TOTAL, which is NULL because its operands are.
    for (int i = 1; i < sel->FieldCount(); ++i)
        EXPECT_TRUE(sel->Fields()[i]->IsNull()) << sel->Fields()[i]->Name().toStdString();
    sel->Close();

    // Untrimmed CHAR keeps its padding.
    TpFIBQuery *raw = Query(QStringLiteral("SELECT CODE FROM T WHERE ID = 1"));
    raw->ExecQuery();
    // This query was made without qoTrimCharFields, so CHAR(10) returns AB followed by eight
    // blanks.
    EXPECT_EQ(raw->Fields()[0]->AsString(), QStringLiteral("AB        "));
    // A GUID text given to an identifier parameter travels as its 16 bytes.
    TpFIBQuery *byText = Query(QStringLiteral("SELECT ID FROM T WHERE GUID = :GUID"));
    // Braces and lower-case digits are accepted on input, although the text read back has neither.
    byText->ParamByName(QStringLiteral("GUID"))->SetAsString(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    byText->ExecQuery();
    ASSERT_FALSE(byText->Eof());
    EXPECT_EQ(byText->Fields()[0]->AsInteger(), 1);
    // The server's own GUID text matches the helper's.
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT UUID_TO_CHAR(GUID) FROM T WHERE ID = 1")).toString(),
              GuidBytesToText(guid));
}

// Both blobs are far larger than a single blob segment can be, so they have to be written and read
// in many pieces, and each piece must arrive in order.
TEST_F(FirebirdLayer, MultiMegabyteBlobsSurvive)
{
    // The extra 17 bytes keep the length from being a round multiple, so the last piece is a
    // partial one.
    QByteArray data(5 * 1024 * 1024 + 17, '\0');
    // Since 131 is odd, each run of 256 positions holds every byte value once, starting 0, 131, 6.
    // Zero bytes lie in the middle of the data, so code that stops at a zero would cut it short.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131) % 256);
    QString text;
    // The lines add up to over three million characters, and the accented letters make the memo go
    // through the charset conversion as well.
    for (int i = 0; i < 200000; ++i)
        text += QStringLiteral("linha %1 ção\n").arg(i);
    TpFIBQuery *ins = Query(QStringLiteral("INSERT INTO T (ID, NOTE, DATA) VALUES (?, ?, ?)"));
    ins->ExecWP({1, text, data});
    fTr->Commit();
    TpFIBQuery *sel = Query(QStringLiteral("SELECT NOTE, DATA FROM T"));
    sel->ExecQuery();
    EXPECT_EQ(sel->Fields()[0]->DataType(), ftMemo);
    EXPECT_EQ(sel->Fields()[0]->AsString(), text);
    EXPECT_EQ(sel->Fields()[1]->DataType(), ftBlob);
    EXPECT_EQ(sel->Fields()[1]->AsBytes(), data);
}

// One failure has to be visible in three places: the event of the query, the exception and the
// global record of the last error.
TEST_F(FirebirdLayer, ServerErrorIsRaisedAndRecorded)
{
    // The record is global and may hold an error from an earlier test, so it is cleared before
    // anything is checked against it.
    RecordLastDBError(keNoError, QString());
    // This row stays uncommitted. The duplicate runs in the same transaction, so it fails at once
    // instead of waiting for another one to finish.
    Query(QStringLiteral("INSERT INTO T (ID) VALUES (1)"))->ExecQuery();
    TpFIBQuery *dup = Query(QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
    bool eventSeen = false;
    dup->OnExecuteError = [&](TpFIBQuery &, const EFIBError &e) { eventSeen = e.Kind() == keUniqueViolation; };
    try {
        dup->ExecQuery();
        // FAIL records the failure and returns from the test, so this branch does not run into the
        // handler below.
        FAIL() << "a duplicate key must raise";
    } catch (const EFIBError &e) {
        EXPECT_EQ(e.Kind(), keUniqueViolation);
        EXPECT_EQ(e.SQLCode(), -803);
        EXPECT_EQ(e.IBErrorCode(), 335544665);
        EXPECT_EQ(e.Call(), QStringLiteral("IStatement::execute"));
        EXPECT_TRUE(e.SQL().contains(QStringLiteral("INSERT INTO T")));
        EXPECT_TRUE(e.IBMessage().contains(QStringLiteral("violation of PRIMARY or UNIQUE KEY")));
    }
    EXPECT_TRUE(eventSeen);
    EXPECT_EQ(GLastDBErrorKind.load(), keUniqueViolation);
    EXPECT_TRUE(GLastDBErrorText.Value().contains(QStringLiteral("PRIMARY or UNIQUE KEY")));
    // A syntax error at prepare is a server error too.
    EXPECT_THROW(Query(QStringLiteral("SELEC 1 FROM RDB$DATABASE"))->Prepare(), EFIBError);
    // The newer error replaces the unique violation recorded before it.
    EXPECT_EQ(GLastDBErrorKind.load(), keOther);
}

// The SQLCODE's own text has no arguments: where it is a text of the status with the names left
// blank, the error's SQL message is that text with the names; any other stays the SQLCODE's own.
TEST_F(FirebirdLayer, TheSQLMessageOfARefusalNamesWhatTheServersTextNames)
{
    // The foreign key is declared without a name and the check with one, so the expected messages
    // need one name from the catalogue and one known beforehand.
    fTest.Exec(QStringLiteral("CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, P INTEGER REFERENCES T (ID), "
                              "Q INTEGER, CONSTRAINT CHK_C_Q CHECK (Q > 0))"));
    fTest.Exec(QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
    fTest.Exec(QStringLiteral("INSERT INTO C (ID, P, Q) VALUES (1, 1, 1)"));
    // The server makes up the name of the unnamed foreign key, so the test asks for it instead of
    // assuming one.
    const QString keyName = QStringLiteral("SELECT TRIM(RDB$CONSTRAINT_NAME) FROM RDB$RELATION_CONSTRAINTS WHERE "
                                           "RDB$RELATION_NAME = 'C' AND RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'");
    const QString foreignKey = fDb->QueryValue(keyName).toString();
    // Each statement breaks a single rule: -1 fails the check, 7 is no ID in T, and the last one
    // repeats key 1. Its P and Q are NULL, which neither the foreign key nor the check rejects.
    const struct
    {
        const char *SQL;
        int SQLCode;
        QString Message;
    } cases[] = {
        {"INSERT INTO C (ID, Q) VALUES (2, -1)", -297,
         QStringLiteral("Operation violates CHECK constraint CHK_C_Q on view or table C")},
        {"UPDATE C SET P = 7", -530,
         QStringLiteral("violation of FOREIGN KEY constraint \"%1\" on table \"C\"").arg(foreignKey)},
        {"INSERT INTO C (ID) VALUES (1)", -803,
         QStringLiteral("Invalid insert or update value(s): object columns are constrained - no 2 table rows can "
                        "have duplicate column values")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.SQL);
        try {
            Query(QString::fromLatin1(c.SQL))->ExecQuery();
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "the server takes it";
        } catch (const EFIBRefusedError &e) {
            EXPECT_EQ(e.SQLCode(), c.SQLCode);
            EXPECT_EQ(e.SQLMessage(), c.Message);
        }
        // Each case starts in a fresh transaction. The check on Active allows for a statement that
        // left none open.
        if (fTr->Active())
            fTr->Rollback();
    }
}

// A column named ORDER or VALUE is a plain upper-case name that the server takes only quoted;
// its other keywords are names as they are.
TEST_F(FirebirdLayer, ReservedWordsAreQuotedAsNamesAndOtherKeywordsAreNot)
{
    // Names are quoted when they are reserved or when the server would not read them back
    // unchanged. Bare order would be folded to upper case, and a quote inside a name is doubled.
    // ORDERS just begins with a reserved word, and a dollar sign alone does not call for quotes,
    // as TL$FLAG shows.
    const std::pair<const char *, const char *> cases[] = {
        {"ORDER", "\"ORDER\""},
        {"VALUE", "\"VALUE\""},
        {"LOCALTIME", "\"LOCALTIME\""},
        {"RDB$DB_KEY", "\"RDB$DB_KEY\""},
        {"order", "\"order\""},
        {"ORDERS", "ORDERS"},
        {"VALOR", "VALOR"},
        {"FIRST", "FIRST"},
        {"TYPE", "TYPE"},
        {"TL$FLAG", "TL$FLAG"},
        {"a\"b", "\"a\"\"b\""},
    };
    for (const auto &[name, quoted] : cases)
        EXPECT_EQ(QuoteIdentifier(QString::fromUtf8(name)), QString::fromUtf8(quoted)) << name;
    // The word test ignores case, because a bare word is reserved for the server however it is
    // written.
    EXPECT_TRUE(IsReservedWord(QStringLiteral("Value")));

    // Against the server: each listed word is refused bare and taken quoted; keywords that are
    // not listed are taken bare.
    const auto prepare = [this](const QString &AColumn) {
        // The statement is prepared but not executed, so no table is made and the same table name
        // serves for every word.
        Query(QStringLiteral("CREATE TABLE RESERVED_WORD (X INTEGER, %1 INTEGER)").arg(AColumn))->Prepare();
    };
    // An empty or badly shortened list would let the loop below pass without checking much.
    ASSERT_GT(ReservedWords().size(), 150);
    for (const QString &word : ReservedWords()) {
        // This catches a word that is listed without need, and the next check catches quoting that
        // the server does not accept.
        EXPECT_THROW(prepare(word), EFIBError) << word.toStdString() << " is no reserved word";
        EXPECT_NO_THROW(prepare(QuoteIdentifier(word))) << word.toStdString();
    }
    // These are the opposite check: keywords with a meaning in some statements that still work as
    // bare column names.
    for (const char *keyword : {"FIRST", "SKIP", "TYPE", "ROLE", "ACTION", "DATA", "NAME", "KEY", "PASSWORD", "SOURCE",
                                "COMMENT", "NEXT", "LAST", "RETURNING", "TIMEOUT", "WEEK", "SEQUENCE", "TEMPORARY"}) {
        const QString word = QString::fromLatin1(keyword);
        EXPECT_FALSE(IsReservedWord(word)) << keyword;
        EXPECT_NO_THROW(prepare(word)) << keyword;
    }
}

// The lines are tested by their effect on the server: a read-only transaction refuses an insert,
// and nowait turns a lock into an immediate error.
TEST_F(FirebirdLayer, TransactionParameterLinesTakeEffect)
{
    TpFIBTransaction *ro = NewTransaction(*fDb,
                                          {QStringLiteral("read"), QStringLiteral("read_committed"),
                                           QStringLiteral("rec_version"), QStringLiteral("nowait")},
                                          &fOwner);
    EXPECT_THROW(Query(QStringLiteral("INSERT INTO T (ID) VALUES (5)"), ro)->ExecQuery(), EFIBError);

    // nowait: a second writer on the same row fails at once instead of waiting.
    Query(QStringLiteral("INSERT INTO T (ID, NAME) VALUES (1, 'a')"))->ExecQuery();
    // The row must be committed before the second connection can see it and compete for it.
    fTr->Commit();
    // The change is left uncommitted, so fTr holds the row while the other connection tries to
    // write it.
    Query(QStringLiteral("UPDATE T SET NAME = 'b' WHERE ID = 1"))->ExecQuery();
    auto other = fTest.NewConnection();
    other->Open();
    TpFIBTransaction *nowait = NewTransaction(*other,
                                              {QStringLiteral("write"), QStringLiteral("nowait"),
                                               QStringLiteral("read_committed"), QStringLiteral("rec_version")},
                                              &fOwner);
    // Query always binds to fDb, so this one is set up by hand for the second connection. It sits
    // on the stack with an owner, which works because it is destroyed first and takes itself off
    // the owner's list.
    TpFIBQuery upd(&fOwner);
    upd.SetDatabase(other.get());
    upd.SetTransaction(nowait);
    upd.SetOptions(qoStartTransaction);
    upd.SetSQL(QStringLiteral("UPDATE T SET NAME = 'c' WHERE ID = 1"));
    try {
        upd.ExecQuery();
        FAIL() << "lock conflict expected";
    } catch (const EFIBError &e) {
        // The same conflict can be reported under either code, so both are accepted.
        EXPECT_TRUE(e.HasErrorCode(isc_lock_conflict) || e.HasErrorCode(isc_update_conflict))
            << e.Message().toStdString();
    }
    nowait->Rollback();
    fTr->Rollback();

    // Unknown lines are refused before anything reaches the server.
    TpFIBTransaction *bad = NewTransaction(*fDb, {QStringLiteral("writ")}, &fOwner);
    // The misspelt line is kept until the start, which is where it is checked. The client error
    // class tells this apart from an answer of the server.
    EXPECT_THROW(bad->StartTransaction(), EFIBClientError);
}

// Checks the connection lines on both sides: the charset as the layer sees it and as the server
// lists it for the attachment. It then passes accented text between two charsets.
TEST_F(FirebirdLayer, ConnectionParameterLinesTakeEffect)
{
    auto db = fTest.NewConnection();
    // The list replaces the one from the fixture and has no password, which the embedded engine
    // does not ask for.
    db->DBParams() = {QStringLiteral("lc_ctype=UTF8"), QStringLiteral("user_name=SYSDBA"),
                      QStringLiteral("sql_role_name=")};
    db->Open();
    EXPECT_EQ(db->CharSet(), TFIBCharSet::Utf8);
    // The server is asked about its own attachment, so the check fails if the line was understood
    // by the layer but not passed on.
    EXPECT_EQ(
        db
            ->QueryValue(QStringLiteral(
                "SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"))
            .toString(),
        QStringLiteral("UTF8"));
    // The same question on the fixture's connection must give the other charset, which shows that
    // the setting belongs to each connection.
    EXPECT_EQ(
        fDb
            ->QueryValue(QStringLiteral(
                "SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"))
            .toString(),
        QStringLiteral("ISO8859_1"));
    // Text written through the UTF8 connection reads back the same through the Latin-1 one.
    db->Execute(QStringLiteral("INSERT INTO T (ID, NAME, NOTE) VALUES (1, ?, ?)"),
                {QStringLiteral("Olá"), QStringLiteral("ção")});
    // fDb is another connection, so it finds the row because Execute committed it. NAME and NOTE
    // are checked apart, since blob text takes a different path from a VARCHAR.
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT NAME FROM T")).toString(), QStringLiteral("Olá"));
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT NOTE FROM T")).toString(), QStringLiteral("ção"));
    EXPECT_EQ(db->QueryValue(QStringLiteral("SELECT NOTE FROM T")).toString(), QStringLiteral("ção"));
    EXPECT_EQ(db->QueryValue(QStringLiteral("SELECT NAME FROM T")).toString(), QStringLiteral("Olá"));
    auto bad = fTest.NewConnection();
    // The line is added to otherwise valid ones, so it alone is the cause of the refusal.
    bad->DBParams() << QStringLiteral("no_such_param=1");
    EXPECT_THROW(bad->Open(), EFIBClientError);
    // With false the same failure is told by the result and raises nothing.
    EXPECT_FALSE(bad->Open(false));
}

// The attachment is removed from the server side, and the layer must raise the error as a lost
// connection, run the event and follow the action that the event chose.
TEST_F(FirebirdLayer, LostConnectionIsToldApart)
{
    auto victim = fTest.NewConnection();
    victim->Open();
    bool eventSeen = false;
    victim->OnLostConnect = [&](TpFIBDatabase &, const EFIBError &, TOnLostConnectActions &action) {
        eventSeen = true;
        // The action goes back through the reference parameter. Closing is what makes Connected
        // false further down.
        action = laCloseConnect;
    };
    // The id has to be read while the attachment is still alive, because it is what the other
    // connection uses to pick it out.
    const int id = victim->QueryValue(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).toInt();
    // Another attachment shuts the victim's attachment down on the server.
    fDb->Execute(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"), {id});
    // The victim learns of the loss at its next request to the server, so a statement is needed to
    // bring the error out.
    EXPECT_THROW(victim->QueryValue(QStringLiteral("SELECT 1 FROM RDB$DATABASE")), EFIBLostConnect);
    EXPECT_TRUE(eventSeen);
    EXPECT_FALSE(victim->Connected());
    EXPECT_EQ(GLastDBErrorKind.load(), keLostConnect);
    // The same object can connect again after the loss, without being set up anew.
    EXPECT_TRUE(victim->Open(false));
}

// A disk that fills under the database: the server speaks of itself, not of the statement
// ("I/O error ... No space left on device"), and the layer says so with a class of its own,
// which no handler of refused statements takes. With room back the same rows go in, and a row
// the database refuses for its own content is still a refusal. The disk is a tmpfs of the
// test's own: only root can mount one.
TEST(FirebirdLayerDisk, AFullDiskIsTheServersFaultAndNoRefusedStatement)
{
    tltest::TTempFolder folder;
    // The disk is mounted inside the folder, so it is declared second and thus destroyed first.
    tltest::TSmallDisk disk(folder.filePath(QStringLiteral("disk")), 2048);
    // Without the right to mount, the test is skipped and reported as such, since it has shown
    // nothing either way.
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot().toStdString();
    const QStringList params = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA")};
    TpFIBDatabase db;
    db.SetDBName(disk.path() + QStringLiteral("/cheia.fdb"));
    db.DBParams() = params + QStringList{QStringLiteral("page_size=8192")};
    db.CreateDatabase();
    // The page size was for creation alone, and the later opens use the plain connection lines.
    db.DBParams() = params;
    db.Open();
    db.Execute(QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(1000))"));
    // Texts the record compression cannot shrink: the disk fills within a few hundred rows.
    const auto text = [](int AId) {
        QString s;
        // The id seeds the sequence, so the same id gives the same text on a retry, and unsigned
        // overflow just wraps. Letters come from the upper bits: id 0 starts with x = 1 and the
        // letter a, then x = 1103527590, whose upper part 16838 leaves 16 modulo 26, the letter q.
        // The text stops at 900 characters, within the column's 1000.
        for (quint32 x = quint32(AId) * 2654435761u + 1; s.size() < 900; x = x * 1103515245u + 12345u)
            s += QChar(u'a' + char16_t((x >> 16) % 26));
        return s;
    };
    int written = 0;
    // The count goes up after a successful insert, so when the loop breaks it is both the number
    // of stored rows and the id that failed. The limit keeps the loop from running on if the disk
    // does not fill.
    for (; written < 20000; ++written) {
        try {
            db.Execute(QStringLiteral("INSERT INTO T (ID, S) VALUES (?, ?)"), {written, text(written)});
        } catch (const EFIBSystemError &e) {
            EXPECT_TRUE(e.HasErrorCode(isc_io_error)) << e.what();
            EXPECT_TRUE(e.IBMessage().contains(QStringLiteral("No space left on device"))) << e.what();
            break;
        } catch (const EFIBRefusedError &e) {
            FAIL() << "taken for a refused statement: " << e.what();
        }
    }
    ASSERT_LT(written, 20000) << "the disk never filled";
    // The row that failed is tried again while the disk is still full, and must raise the same
    // class of error.
    EXPECT_THROW(db.Execute(QStringLiteral("INSERT INTO T (ID, S) VALUES (?, ?)"), {written, text(written)}),
                 EFIBSystemError)
        << "later statements of the attachment fail for the same cause";
    db.Close();

    // The disk grows to eight times its size while the database is closed, and its content has to
    // survive that.
    ASSERT_TRUE(disk.Resize(16 * 1024)) << disk.WhyNot().toStdString();
    db.Open();
    // The id that failed goes in now, which shows that the failed attempts left no row behind.
    // With ids from 0 up to written + 1 the count is written + 2.
    for (const int id : {written, written + 1})
        db.Execute(QStringLiteral("INSERT INTO T (ID, S) VALUES (?, ?)"), {id, text(id)});
    EXPECT_EQ(db.QueryValue(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), written + 2);
    // Id 0 has been there since the first insert, so with room on the disk the key is the one
    // reason to refuse this row.
    EXPECT_THROW(db.Execute(QStringLiteral("INSERT INTO T (ID, S) VALUES (0, 'outra')")), EFIBRefusedError);
    // No TTestDatabase stands behind this file, so the test drops the database itself.
    db.DropDatabase();
}

// A connection that could not be opened must give an ordinary error and must not set off the event
// for lost ones, which could otherwise start a reconnect for something that was never connected.
TEST_F(FirebirdLayer, RefusedConnectionIsNoLostConnection)
{
    const int port = tltest::UnusedLoopbackPort();

    TpFIBDatabase db;
    // The path is that of a real database and the login is the normal one, so the port is what
    // makes the connection fail.
    db.SetDBName(QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(fTest.DBName()));
    db.DBParams() = fTest.Params();
    int lost = 0;
    db.OnLostConnect = [&](TpFIBDatabase &, const EFIBError &, TOnLostConnectActions &) { ++lost; };
    RecordLastDBError(keNoError, QString());
    try {
        db.Open();
        FAIL() << "nothing listens on port " << port;
    } catch (const EFIBLostConnect &) {
        FAIL() << "a connection that never opened cannot be lost";
    } catch (const EFIBError &e) {
        EXPECT_EQ(e.Kind(), keOther);
        // The kind is the general one, so the network cause has to be looked for among the error
        // codes.
        EXPECT_TRUE(e.HasErrorCode(isc_network_error)) << e.what();
    }
    EXPECT_EQ(GLastDBErrorKind.load(), keOther);
    EXPECT_FALSE(db.Open(false));
    EXPECT_FALSE(db.Connected());
    // Both attempts are counted here, the one that raised and the one that returned false.
    EXPECT_EQ(lost, 0);
}

// Runs a script that creates objects, then looks them up in the catalogue and calls the new
// procedure, so the later checks depend on the script having been carried out and committed.
TEST_F(FirebirdLayer, ScriptRunnerAndCatalogue)
{
    TpFIBScripter script;
    script.SetDatabase(fDb.get());
    // Semicolons stand in a comment, in the procedure body and in a text value, and none of these
    // may split a statement. While ^ is the terminator, the whole procedure is one statement.
    script.SetScript(QStringLiteral("/* header */\nCREATE GENERATOR G_T; -- comment; here\n"
                                    "SET TERM ^ ;\n"
                                    "CREATE PROCEDURE P_ADD (A INTEGER, B INTEGER) RETURNS (RESULTADO INTEGER) AS\n"
                                    "BEGIN\n  RESULTADO = :A + :B; -- inner ;\nEND^\n"
                                    "SET TERM ; ^\n"
                                    "INSERT INTO T (ID, NAME) VALUES (1, 'x;y');\nCOMMIT WORK;\n"));
    ASSERT_TRUE(script.Parse());
    // The six are the generator, SET TERM, the procedure, SET TERM again, the INSERT and the
    // COMMIT. Switching the terminator counts as a statement.
    EXPECT_EQ(script.StatementCount(), 6);
    script.ExecuteScript();
    EXPECT_TRUE(GeneratorExists(*fDb, QStringLiteral("g_t")));
    EXPECT_TRUE(ProcedureExists(*fDb, QStringLiteral("P_ADD")));
    EXPECT_TRUE(TableExists(*fDb, QStringLiteral("t")));
    EXPECT_FALSE(TableExists(*fDb, QStringLiteral("NOPE")));
    EXPECT_EQ(GetPrimaryKeyFields(*fDb, QStringLiteral("T")), QStringList{QStringLiteral("ID")});
    // The list starts at 0, so index 13 is the fourteenth and last column, which also shows that
    // computed columns are listed. A list that is too short gives an empty text here instead of
    // stopping the program.
    EXPECT_EQ(GetTableFields(*fDb, QStringLiteral("T")).value(13), QStringLiteral("TOTAL"));
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT NAME FROM T")).toString(), QStringLiteral("x;y"));
    // The new generator stands at 0, so a step of 5 returns 5.
    EXPECT_EQ(fDb->Gen_Id(QStringLiteral("G_T"), 5), 5);

    TpFIBStoredProc sp;
    sp.SetDatabase(fDb.get());
    sp.SetTransaction(fTr);
    sp.SetOptions(qoStartTransaction);
    // The parameters are known by name once the procedure is set, with no SQL text to write. The
    // transaction must be in place by then.
    sp.SetStoredProcName(QStringLiteral("P_ADD"));
    sp.ParamByName(QStringLiteral("A"))->SetAsInteger(40);
    sp.ParamByName(QStringLiteral("B"))->SetAsInteger(2);
    sp.ExecProc();
    EXPECT_EQ(sp.FieldByName(QStringLiteral("RESULTADO"))->AsInteger(), 42);
    // The output value can be read as a field or as a parameter, and both must give 40 + 2.
    EXPECT_EQ(sp.ParamByName(QStringLiteral("RESULTADO"))->AsInteger(), 42);

    const TFIBScriptParseResult bad = ParseFIBScript(
        QStringLiteral("SELECT 1 FROM RDB$DATABASE;\nINSERT INTO T VALUES ('open"));
    EXPECT_FALSE(bad.Ok);
    // Error lines count from 0, so the open text in the second line is reported as 1.
    EXPECT_EQ(bad.ErrorLine, 1);
}

// Holds a script and the statements expected from it, in order. The texts leave out the terminator
// that ended each one.
struct TSplitCase
{
    const char *Script;
    std::vector<std::pair<TFIBScriptStatementKind, const char *>> Statements;
};

// These cases go through the parser alone, with no database, so the statements need not make sense
// to a server.
TEST(ScriptSplitting, TerminatorsAndComments)
{
    // A SET TERM is itself ended by the terminator still in force: in SET TERM ; !! the new one is
    // the semicolon and the !! closes the line. The new one counts from the very next character,
    // even without a line break. It may also be a letter, so SELECT 1R gives SELECT 1 once R is
    // set.
    const TSplitCase cases[] = {
        // A terminator of another length than the one it replaces.
        {"SET TERM !! ;\nEXECUTE BLOCK AS BEGIN END!!\nSET TERM ; !!\nSELECT 1 FROM RDB$DATABASE;",
         {{sskSetTerm, "SET TERM !!"},
          {sskSQL, "EXECUTE BLOCK AS BEGIN END"},
          {sskSetTerm, "SET TERM ;"},
          {sskSQL, "SELECT 1 FROM RDB$DATABASE"}}},
        {"SET TERM !! ;SELECT 1!!", {{sskSetTerm, "SET TERM !!"}, {sskSQL, "SELECT 1"}}},
        // A comment in SET TERM is no part of the terminator.
        {"SET TERM/* */\nR;\nSELECT 1R", {{sskSetTerm, "SET TERM/* */\nR"}, {sskSQL, "SELECT 1"}}},
        {"SET /* x */ TERM ^;\nSELECT 1 FROM RDB$DATABASE^",
         {{sskSetTerm, "SET /* x */ TERM ^"}, {sskSQL, "SELECT 1 FROM RDB$DATABASE"}}},
    };
    for (const TSplitCase &c : cases) {
        const TFIBScriptParseResult r = ParseFIBScript(QString::fromUtf8(c.Script));
        ASSERT_TRUE(r.Ok) << c.Script;
        // Expected texts are copied into std::string so that the vectors compare by content. With
        // plain char pointers the comparison would look at addresses.
        std::vector<std::pair<TFIBScriptStatementKind, std::string>> got, expected;
        for (const TFIBScriptStatement &st : r.Statements)
            got.emplace_back(st.Kind, st.Text.toStdString());
        for (const auto &[kind, text] : c.Statements)
            expected.emplace_back(kind, text);
        EXPECT_EQ(got, expected) << c.Script;
    }
}

} // namespace
