/*
 * Exercises the database helper functions against a real Firebird database made anew for each
 * fixture test. It covers the factories and clones for databases, transactions, datasets, queries
 * and procedures, the builders of WHERE texts, the copying of field values into parameters, blob
 * export, grid filters and the list that closes and frees datasets. DBUtilsTest opens the
 * connection, and the derived fixtures add tables and a dataset on top, so their SetUp has to run
 * the base one first. Where possible the tests ask the server what took effect instead of trusting
 * the properties. The condition text tests need no database.
 */
#include "foundation/db/MyDBUtils.h"

#include "foundation/db/FilterCriteriaParser.h"
#include "platform/core/tlScopeGuard.h"
#include "tests/common/ErpDatabase.h"
#include "tests/common/TestSupport.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fresh stand-in ERP database with a connection made by the factory.
class DBUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No owner is passed, so the unique_ptr alone deletes the connection.
        fDb.reset(CreateFIBDatabase(nullptr, fErp.path(), nullptr, nullptr));
        fDb->Open();
    }

    // The value of an expression in a new transaction of the factory's kind.
    QVariant ValueIn(TpFIBTransaction *tr, const QString &sql)
    {
        // No StartTransaction is needed: a query made by the factory starts its transaction when
        // it runs. The transaction stays open afterwards, and ending it is up to the caller.
        std::unique_ptr<TpFIBQuery> q(CreateFIBQuery(fDb.get(), tr));
        q->SetSQL(sql);
        q->ExecQuery();
        // Taken before Close, since the value belongs to the current row of the query.
        const QVariant v = q->Fields()[0]->Value();
        q->Close();
        return v;
    }

    // Declared before fDb so that it is destroyed after it; the connection must be gone before the
    // database it uses.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

TEST_F(DBUtilsTest, DatabaseGetsTheConnectionSettings)
{
    // The quote in the password shows that the text goes into the parameters unchanged, with
    // nothing doubled or escaped.
    SetDBAdminPassword(QStringLiteral("s3cr'et"));
    // Declared before the owner and so destroyed after it. The owner deletes the database first,
    // while the two transactions it refers to still exist.
    TpFIBTransaction read, write;
    QObject owner;
    TpFIBDatabase *db = CreateFIBDatabase(&owner, QStringLiteral("127.0.0.1:/x/lg.fdb"), &read, &write);
    // The password is global to the program, so it is put back for the later tests. Doing this
    // before the checks also shows that the value was taken when the database object was made.
    SetDBAdminPassword(QString());
    EXPECT_EQ(db->parent(), &owner);
    EXPECT_EQ(db->DBName(), QStringLiteral("127.0.0.1:/x/lg.fdb"));
    // The list is compared whole, so a further parameter or another order fails too.
    EXPECT_EQ(db->DBParams(), (QStringList{QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("password=s3cr'et"),
                                           QStringLiteral("user_name=SYSDBA")}));
    EXPECT_EQ(db->DefaultTransaction(), &read);
    EXPECT_EQ(db->DefaultUpdateTransaction(), &write);
    EXPECT_EQ(db->SQLDialect(), 3);
    EXPECT_EQ(db->Timeout(), 0);
    EXPECT_EQ(db->LibraryName(), QStringLiteral("fbclient.dll"));
    EXPECT_EQ(db->LibraryName64(), QStringLiteral("fbclient.dll"));
    EXPECT_EQ(db->WaitForRestoreConnect(), 10);
    // The factory only sets the object up; opening it is left to the caller, as SetUp does.
    EXPECT_FALSE(db->Connected());
}

TEST_F(DBUtilsTest, ConnectionSpeaksLatin1AsSysdba)
{
    std::unique_ptr<TpFIBTransaction> tr(CreateFIBReadTransaction(fDb.get(), DefaultTimeoutAction()));
    // Reads the character set of this very connection from the monitoring tables. TRIM removes the
    // blanks that pad names in the system tables.
    EXPECT_EQ(
        ValueIn(tr.get(),
                QStringLiteral("SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                               "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
                               "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"))
            .toString(),
        QStringLiteral("ISO8859_1"));
    EXPECT_EQ(ValueIn(tr.get(), QStringLiteral("SELECT CURRENT_USER FROM RDB$DATABASE")).toString().trimmed(),
              QStringLiteral("SYSDBA"));
    EXPECT_EQ(ValueIn(tr.get(), QStringLiteral("SELECT MON$SQL_DIALECT FROM MON$DATABASE")).toInt(), 3);
    tr->Commit();
}

TEST_F(DBUtilsTest, CloneIsAnIndependentConnectionWithTheSourceSettings)
{
    // Set to something other than the factory value, so the check for 0 below shows that the
    // timeout is not taken over by the clone.
    fDb->SetTimeout(7);
    // An extra parameter that the factory does not add. Its presence in the clone shows that the
    // list is copied from the source and not built again.
    fDb->DBParams() << QStringLiteral("sql_role_name=NONE");
    TpFIBTransaction read, write;
    std::unique_ptr<TpFIBDatabase> clone(CloneFIBDatabase(nullptr, fDb.get(), &read, &write));
    EXPECT_EQ(clone->DBParams(), fDb->DBParams());
    EXPECT_EQ(clone->DBName(), fDb->DBName());
    EXPECT_EQ(clone->SQLDialect(), 3);
    EXPECT_EQ(clone->WaitForRestoreConnect(), 10);
    EXPECT_EQ(clone->Timeout(), 0);
    EXPECT_EQ(clone->DefaultTransaction(), &read);
    EXPECT_EQ(clone->DefaultUpdateTransaction(), &write);
    clone->Open();
    const QString sql = QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    // The server numbers each connection, so different numbers prove two separate ones.
    EXPECT_NE(clone->QueryValue(sql).toLongLong(), fDb->QueryValue(sql).toLongLong());
}

// What the server reports about a running transaction, as opposed to what was asked for in its
// properties.
struct TTransactionState
{
    int Isolation;   // MON$ISOLATION_MODE: 2 read committed record version
    int LockTimeout; // -1 wait, 0 no wait
    // 1 for a read-only transaction, 0 for one that may write.
    int ReadOnly;
};

// Runs the query inside the transaction it asks about, which is what makes CURRENT_TRANSACTION
// point to the right row. It leaves that transaction active, so the caller has to end it.
TTransactionState StateOf(TpFIBDatabase &db, TpFIBTransaction &tr)
{
    std::unique_ptr<TpFIBQuery> q(CreateFIBQuery(&db, &tr));
    q->SetSQL(QStringLiteral("SELECT MON$ISOLATION_MODE, MON$LOCK_TIMEOUT, MON$READ_ONLY FROM MON$TRANSACTIONS "
                             "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION"));
    q->ExecQuery();
    TTransactionState s{q->Fields()[0]->AsInteger(), q->Fields()[1]->AsInteger(), q->Fields()[2]->AsInteger()};
    q->Close();
    return s;
}

TEST_F(DBUtilsTest, WriteTransactionParametersTakeEffect)
{
    QObject owner;
    // This overload takes an owner, which deletes the transaction; there must be no delete here.
    TpFIBTransaction *tr = CreateFIBWriteTransaction(&owner, fDb.get(), TACommit);
    EXPECT_EQ(tr->parent(), &owner);
    EXPECT_EQ(tr->DefaultDatabase(), fDb.get());
    EXPECT_EQ(tr->TimeoutAction(), TACommit);
    // With tpbDefault the behaviour comes from the parameter list checked next. The read
    // transaction does the reverse: it uses a preset and keeps its list empty.
    EXPECT_EQ(tr->TPBMode(), tpbDefault);
    EXPECT_EQ(tr->TRParams(), (QStringList{QStringLiteral("write"), QStringLiteral("wait"),
                                           QStringLiteral("rec_version"), QStringLiteral("read_committed")}));
    const TTransactionState s = StateOf(*fDb, *tr);
    // The server confirms the list: 2 for read_committed with rec_version, -1 for wait, 0 for
    // write.
    EXPECT_EQ(s.Isolation, 2);
    EXPECT_EQ(s.LockTimeout, -1);
    EXPECT_EQ(s.ReadOnly, 0);
    tr->Commit();

    // The overload without an owner leaves the transaction to the caller, hence the unique_ptr.
    std::unique_ptr<TpFIBTransaction> plain(CreateFIBWriteTransaction(fDb.get(), TARollback));
    EXPECT_EQ(plain->parent(), nullptr);
    EXPECT_EQ(plain->TimeoutAction(), TARollback);
}

TEST_F(DBUtilsTest, ReadTransactionUsesTheReadCommittedPreset)
{
    std::unique_ptr<TpFIBTransaction> tr(CreateFIBReadTransaction(fDb.get(), DefaultTimeoutAction()));
    EXPECT_EQ(tr->parent(), nullptr);
    EXPECT_EQ(tr->TimeoutAction(), TACommit);
    EXPECT_EQ(tr->TPBMode(), tpbReadCommitted);
    EXPECT_TRUE(tr->TRParams().isEmpty());
    // The preset gives the same isolation as the write transaction's explicit list, although
    // TRParams is empty.
    EXPECT_EQ(StateOf(*fDb, *tr).Isolation, 2);
    tr->Commit();
}

// Which transactions a factory dataset ends up with, for the transactions passed.
struct TDataSetCase
{
    const char *Name;
    // Read and Update are positions in the array of transactions that the test builds.
    int Read; // 0 nil, 1 t1, 2 t2
    int Update;
    // Here 0 has another meaning than above: it does not stand for nil but for the default that
    // the database fills in.
    int ExpectedRead;   // 0 the database's default
    int ExpectedUpdate; // 0 the database's default update transaction
    TTransactionKind ExpectedRefresh;
};

void PrintTo(const TDataSetCase &c, std::ostream *os)
{
    *os << c.Name;
}

// DBUtilsTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class FactoryDataSet : public DBUtilsTest, public ::testing::WithParamInterface<TDataSetCase>
{};

TEST_P(FactoryDataSet, TakesTransactionsAndSettings)
{
    TpFIBTransaction defRead, defUpdate, t1, t2;
    // The defaults differ from each other and from t1 and t2, so each check can tell exactly which
    // transaction was taken.
    fDb->SetDefaultTransaction(&defRead);
    fDb->SetDefaultUpdateTransaction(&defUpdate);
    TpFIBTransaction *pick[] = {nullptr, &t1, &t2};
    // Turns the case's numbers into pointers: with ExpectedRead 1 this is &t1, with 0 it is the
    // database's default.
    TpFIBTransaction *expectRead = GetParam().ExpectedRead ? pick[GetParam().ExpectedRead] : &defRead;
    TpFIBTransaction *expectUpdate = GetParam().ExpectedUpdate ? pick[GetParam().ExpectedUpdate] : &defUpdate;

    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDb.get(), pick[GetParam().Read], pick[GetParam().Update]));
    EXPECT_EQ(ds->parent(), nullptr);
    EXPECT_EQ(ds->Database(), fDb.get());
    EXPECT_EQ(ds->Transaction(), expectRead);
    EXPECT_EQ(ds->UpdateTransaction(), expectUpdate);
    // The refresh uses the update transaction only when a read transaction was passed and it
    // differs from the update one. Passing t1 with nil qualifies, because the default update
    // transaction steps in; passing nil twice does not, although the two defaults differ.
    EXPECT_EQ(ds->RefreshTransactionKind(), GetParam().ExpectedRefresh);
    EXPECT_TRUE(ds->AutoCommit());
    EXPECT_TRUE(ds->AutoUpdateOptions().AutoReWriteSqls);
    EXPECT_TRUE(ds->AutoUpdateOptions().CanChangeSQLs);
    EXPECT_TRUE(ds->AutoUpdateOptions().UpdateOnlyModifiedFields);
    EXPECT_EQ(ds->FieldOriginRule(), forTableAliasAndFieldName);
    EXPECT_EQ(ds->DefaultFormats().DateTimeDisplayFormat, QStringLiteral("yyyy-mm-dd HH:nn:ss"));
    EXPECT_EQ(ds->DefaultFormats().DisplayFormatDate, QStringLiteral("yyyy-mm-dd"));
    EXPECT_EQ(ds->DefaultFormats().DisplayFormatTime, QStringLiteral("HH:nn:ss"));
    EXPECT_EQ(ds->DefaultFormats().NumericDisplayFormat, QStringLiteral("#,##0.00"));
    EXPECT_EQ(ds->DefaultFormats().NumericEditFormat, QStringLiteral("0.00"));
    // The mask limits the check to these three flags, so others may be set without failing the
    // test.
    EXPECT_EQ(ds->Options() & (poTrimCharFields | poRefreshAfterPost | poStartTransaction),
              poTrimCharFields | poRefreshAfterPost | poStartTransaction);
    const TpPrepareOptions wanted = pfSetRequiredFields | pfSetReadOnlyFields | psUseGuidField | psUseLargeIntField;
    EXPECT_EQ(ds->PrepareOptions() & wanted, wanted);
    // The dataset comes back closed and without SQL; the caller sets the text and opens it.
    EXPECT_FALSE(ds->Active());
    EXPECT_TRUE(ds->SelectSQL().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Transactions, FactoryDataSet,
                         ::testing::Values(TDataSetCase{"NilNil", 0, 0, 0, 0, tkReadTransaction},
                                           TDataSetCase{"Different", 1, 2, 1, 2, tkUpdateTransaction},
                                           TDataSetCase{"Same", 1, 1, 1, 1, tkReadTransaction},
                                           TDataSetCase{"ReadOnlyGiven", 1, 0, 1, 0, tkUpdateTransaction}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(DBUtilsTest, DataSetOptionsWork)
{
    // Each column tries one option: CHAR(8) the trimming, BIGINT the large integer field, 16 bytes
    // of OCTETS the GUID field, and NOT NULL the required flag.
    fDb->Execute(QStringLiteral("CREATE TABLE TL_CHARS (ID INTEGER NOT NULL PRIMARY KEY, CODE CHAR(8), BIG BIGINT, "
                                "GUID_ CHAR(16) CHARACTER SET OCTETS)"));
    // 5000000000 does not fit into 32 bits, and 'AB' is stored with six blanks of padding.
    fDb->Execute(QStringLiteral("INSERT INTO TL_CHARS VALUES (1, 'AB', 5000000000, GEN_UUID())"));
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBTransaction> write(CreateFIBWriteTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDb.get(), read.get(), write.get()));
    ds->SetSelectSQL(QStringLiteral("SELECT ID, CODE, BIG, GUID_ FROM TL_CHARS"));
    ds->Open(); // starts its own transaction
    EXPECT_EQ(ds->FieldByName(QStringLiteral("CODE"))->AsString(), QStringLiteral("AB"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("BIG"))->DataType(), ftLargeint);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("GUID_"))->DataType(), ftGuid);
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("ID"))->Required());
    // Automatic commit: the change is visible to another connection at once.
    ds->Edit();
    ds->FieldByName(QStringLiteral("CODE"))->SetAsString(QStringLiteral("CD"));
    ds->Post();
    // A separate connection sees only committed data, so finding CD proves that Post committed
    // without an explicit call.
    std::unique_ptr<TpFIBDatabase> other(tltest::ConnectErpDatabase(fErp.path()));
    EXPECT_EQ(other->QueryValue(QStringLiteral("SELECT TRIM(CODE) FROM TL_CHARS")).toString(), QStringLiteral("CD"));
}

TEST_F(DBUtilsTest, CloneDataSetTakesTheFactorySettingsAndTheSqlTexts)
{
    QObject owner;
    TpFIBTransaction t1, t2;
    TpFIBDataSet *source = CreateFIBDataSet(&owner, fDb.get(), &t1, &t2);
    source->SetSelectSQL(QStringLiteral("SELECT * FROM TL_TEST_CALLS"));
    source->SetRefreshSQL(QStringLiteral("SELECT * FROM TL_TEST_CALLS WHERE ID = :ID"));
    source->SetInsertSQL(QStringLiteral("INSERT INTO TL_TEST_CALLS (PROC_NAME) VALUES (:PROC_NAME)"));
    source->SetUpdateSQL(QStringLiteral("UPDATE TL_TEST_CALLS SET ARGS = :ARGS WHERE ID = :OLD_ID"));
    source->SetDeleteSQL(QStringLiteral("DELETE FROM TL_TEST_CALLS WHERE ID = :OLD_ID"));
    // Differs from the factory setting on purpose. The copy still reports true below, so this
    // property comes from the factory and not from the source.
    source->SetAutoCommit(false);
    TpFIBDataSet *copy = CloneFIBDataSet(source);
    // The copy joins the owner of its source, so it is deleted along with it and not by the
    // caller.
    EXPECT_EQ(copy->parent(), &owner);
    EXPECT_EQ(copy->Database(), fDb.get());
    EXPECT_EQ(copy->Transaction(), &t1);
    EXPECT_EQ(copy->UpdateTransaction(), &t2);
    EXPECT_TRUE(copy->AutoCommit());
    EXPECT_EQ(copy->SelectSQL(), source->SelectSQL());
    EXPECT_EQ(copy->RefreshSQL(), source->RefreshSQL());
    EXPECT_EQ(copy->InsertSQL(), source->InsertSQL());
    EXPECT_EQ(copy->UpdateSQL(), source->UpdateSQL());
    // The select, refresh, insert and update texts are carried over, but the copy starts without a
    // delete text.
    EXPECT_TRUE(copy->DeleteSQL().isEmpty());
}

TEST_F(DBUtilsTest, CopySqlLeavesAnOpenTargetAlone)
{
    std::unique_ptr<TpFIBDataSet> source(CreateFIBDataSet(fDb.get(), nullptr, nullptr));
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBDataSet> target(CreateFIBDataSet(fDb.get(), read.get(), nullptr));
    source->SetSelectSQL(QStringLiteral("SELECT 2 AS N FROM RDB$DATABASE"));
    target->SetSelectSQL(QStringLiteral("SELECT 1 AS N FROM RDB$DATABASE"));
    // Opening the target is the point of the test: the copy below must not replace the SQL of a
    // dataset in use.
    target->Open();
    CopyFIBDataSetSQL(source.get(), target.get());
    // A null on either side does nothing, and neither does copying a dataset onto itself. None of
    // these calls may throw or change the target's text.
    CopyFIBDataSetSQL(nullptr, target.get());
    CopyFIBDataSetSQL(source.get(), nullptr);
    CopyFIBDataSetSQL(target.get(), target.get());
    EXPECT_EQ(target->SelectSQL().join(QString()), QStringLiteral("SELECT 1 AS N FROM RDB$DATABASE"));
    target->Close();
    // The same call takes effect once the target is closed, so the open state was what held it
    // back before.
    CopyFIBDataSetSQL(source.get(), target.get());
    EXPECT_EQ(target->SelectSQL(), source->SelectSQL());
}

TEST_F(DBUtilsTest, QueriesAndProceduresTakeTheirTransactions)
{
    TpFIBTransaction defRead, given;
    fDb->SetDefaultTransaction(&defRead);
    QObject owner;
    TpFIBQuery *q = CreateFIBQuery(&owner, fDb.get(), nullptr);
    EXPECT_EQ(q->parent(), &owner);
    // A query given no transaction takes the database's default one. A stored procedure does not:
    // further down it is left with none.
    EXPECT_EQ(q->Transaction(), &defRead);
    EXPECT_TRUE(q->Options().testFlag(qoStartTransaction));
    EXPECT_FALSE(q->Options().testFlag(qoAutoCommit));
    // Options unlike the factory's, so finding them in the clone shows that they were copied.
    q->SetOptions(qoTrimCharFields | qoAutoCommit);
    q->SetSQL(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    TpFIBQuery *qc = CloneFIBQuery(q);
    EXPECT_EQ(qc->parent(), &owner);
    EXPECT_EQ(qc->Database(), fDb.get());
    EXPECT_EQ(qc->Transaction(), &defRead);
    EXPECT_EQ(qc->Options(), q->Options());
    // A cloned query shares database, transaction and options, but its SQL has to be set anew.
    EXPECT_TRUE(qc->SQL().isEmpty());

    std::unique_ptr<TpFIBStoredProc> none(CreateFIBStoredProc(fDb.get(), nullptr));
    EXPECT_EQ(none->Transaction(), nullptr);
    TpFIBStoredProc *sp = CreateFIBStoredProc(&owner, fDb.get(), &given);
    EXPECT_EQ(sp->Transaction(), &given);
    EXPECT_TRUE(sp->Options().testFlag(qoStartTransaction));
    EXPECT_FALSE(sp->Options().testFlag(qoAutoCommit));
}

TEST_F(DBUtilsTest, QueryStartsItsTransactionAndDoesNotCommit)
{
    std::unique_ptr<TpFIBTransaction> write(CreateFIBWriteTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBQuery> q(CreateFIBQuery(fDb.get(), write.get()));
    q->SetSQL(QStringLiteral("INSERT INTO TL_TEST_RESULTS (PROC_NAME, RESULTADO) VALUES ('X', 1)"));
    q->ExecQuery();
    // Active shows that ExecQuery started the transaction and left it open. If it had committed,
    // the rollback below could not remove the row and the count would be 1.
    EXPECT_TRUE(write->Active());
    write->Rollback();
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TL_TEST_RESULTS")).toInt(), 0);
}

// Condition texts --------------------------------------------------------------------------

TEST(ConditionTexts, KeyParams)
{
    // The names keep the order of the list, and each parameter is named after its column.
    EXPECT_EQ(BuildKeyParamsWhere(QStringLiteral("NUMERO;TIPO_DOC;ANO;SERIE")),
              QStringLiteral("(NUMERO=:NUMERO AND TIPO_DOC=:TIPO_DOC AND ANO=:ANO AND SERIE=:SERIE)"));
    // Empty names between or after semicolons are skipped, and a list with nothing else gives an
    // empty text instead of empty brackets.
    EXPECT_EQ(BuildKeyParamsWhere(QStringLiteral("A;;B;")), QStringLiteral("(A=:A AND B=:B)"));
    EXPECT_EQ(BuildKeyParamsWhere(QString()), QString());
    EXPECT_EQ(BuildKeyParamsWhere(QStringLiteral(";;")), QString());
    // The names go into the SQL as they are, so anything but a plain name is refused. That
    // includes the blank after the semicolon in the next line: the list must be written without
    // spaces.
    EXPECT_THROW(BuildKeyParamsWhere(QStringLiteral("A;B=B OR 1")), EDatabaseError);
    EXPECT_THROW(BuildKeyParamsWhere(QStringLiteral("A; B")), EDatabaseError);
}

// One call of BuildValueListFilter. Equal chooses between a condition that accepts the listed
// values and one that excludes them.
struct TValueListCase
{
    const char *Field;
    const char *Values;
    bool Equal;
    const char *Expected;
};

TEST(ConditionTexts, ValueListFilter)
{
    // Accepting joins equalities with OR; excluding joins <> with AND, because a row must differ
    // from every value. Commas and blanks both separate, and double quotes hold a value with a
    // blank together. The text with DROP TABLE is thus cut at its blanks into five quoted values,
    // the first being '); with its quote doubled. An empty field or an empty list gives an empty
    // text.
    const TValueListCase cases[] = {
        {"SERIE", "A,B", true, "((SERIE='A') OR (SERIE='B'))"},
        {"SERIE", "A,B", false, "((SERIE<>'A') AND (SERIE<>'B'))"},
        {"FILIAL", "2", false, "((FILIAL<>'2'))"},
        {"SERIE", "A B", true, "((SERIE='A') OR (SERIE='B'))"},
        {"SERIE", "\"A B\",C", true, "((SERIE='A B') OR (SERIE='C'))"},
        {"SERIE", "O'X", true, "((SERIE='O''X'))"},
        {"SERIE", "'); DROP TABLE X; --", true,
         "((SERIE=''');') OR (SERIE='DROP') OR (SERIE='TABLE') OR (SERIE='X;') OR (SERIE='--'))"},
        {"SERIE", "", true, ""},
        {"", "A", true, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BuildValueListFilter(QString::fromLatin1(c.Field), QString::fromLatin1(c.Values), c.Equal),
                  QString::fromLatin1(c.Expected))
            << c.Values;
    // Values can be quoted but a field name cannot, so the name is checked and refused instead.
    EXPECT_THROW(BuildValueListFilter(QStringLiteral("SERIE) OR (1=1"), QStringLiteral("A"), true), EDatabaseError);
}

TEST(ConditionTexts, StrInArrayIsExact)
{
    // Upper and lower case differ, so ID is not found in a list that holds only Id.
    EXPECT_FALSE(StrInArray(QStringLiteral("ID"), {QStringLiteral("Id")}));
    EXPECT_FALSE(StrInArray(QStringLiteral("ID"), {}));
    EXPECT_TRUE(StrInArray(QStringLiteral("ID"), {QStringLiteral("A"), QStringLiteral("ID")}));
}

TEST(ConditionTexts, ParamNameToIndex)
{
    EXPECT_EQ(ParamNameToIndex(QStringLiteral("F00012")), 12);
    EXPECT_EQ(ParamNameToIndex(QStringLiteral("F3")), 3);
    // Only the five digits after the first letter count: F000070 is read as 00007, which is 7, and
    // the last 0 is ignored.
    EXPECT_EQ(ParamNameToIndex(QStringLiteral("F000070")), 7);
    // An empty name gives -1, whereas a name without digits in that place raises an error.
    EXPECT_EQ(ParamNameToIndex(QString()), -1);
    EXPECT_THROW(ParamNameToIndex(QStringLiteral("NOME")), EConvertError);
}

TEST_F(DBUtilsTest, KeyValuesOverTheCurrentRow)
{
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDb.get(), nullptr, nullptr));
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    // Replaces the default transaction that the factory chose for the nil argument, so that the
    // dataset reads in one made by this test.
    ds->SetTransaction(read.get());
    ds->SetSelectSQL(
        QStringLiteral("SELECT 1 AS A, 2 AS B, CAST(NULL AS INTEGER) AS C, 'x''y' AS D FROM RDB$DATABASE"));
    ds->Open();
    // X is not a field of the dataset and is passed over, while the fields around it stay joined
    // correctly.
    EXPECT_EQ(BuildKeyValuesWhere(QStringLiteral("A;X;B"), ds.get()), QStringLiteral("(A=1 AND B=2)"));
    // A null leaves nothing after the equals sign; it does not become IS NULL.
    EXPECT_EQ(BuildKeyValuesWhere(QStringLiteral("A;C"), ds.get()), QStringLiteral("(A=1 AND C=)"));
    // The value is inserted as plain text, without surrounding quotes and without doubling the one
    // inside, unlike the texts of BuildValueListFilter.
    EXPECT_EQ(BuildKeyValuesWhere(QStringLiteral("D"), ds.get()), QStringLiteral("(D=x'y)"));
    EXPECT_EQ(BuildKeyValuesWhere(QStringLiteral("X;Y"), ds.get()), QString());
}

TEST_F(DBUtilsTest, KeyValuesCarryWallClockTimes)
{
    tltest::TTimeZoneGuard lisbon;
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDb.get(), nullptr, nullptr));
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    ds->SetTransaction(read.get());
    // No local time in Lisbon: the clocks went from 01:00 to 02:00 that night.
    ds->SetSelectSQL(QStringLiteral("SELECT 1 AS A, CAST('2024-03-31 01:30:00' AS TIMESTAMP) AS TS, "
                                    "CAST('2024-03-31' AS DATE) AS D FROM RDB$DATABASE"));
    ds->Open();
    // The hour must stay 01:30 even though the zone has no such time that night. The DATE column
    // is written without a time part.
    EXPECT_EQ(BuildKeyValuesWhere(QStringLiteral("A;TS;D"), ds.get()),
              QStringLiteral("(A=1 AND TS=2024-03-31 01:30:00 AND D=2024-03-31)"));
}

// Parameters -------------------------------------------------------------------------------

class AssignParamsTest : public DBUtilsTest
{
protected:
    void SetUp() override
    {
        // Has to come first: it creates fDb, which every line below uses.
        DBUtilsTest::SetUp();
        // The computed column gives a field that is read-only in the dataset, which the skip flags
        // need. FLAG stays null in the row inserted below, to show how a null Boolean is passed
        // on.
        fDb->Execute(QStringLiteral("CREATE TABLE TL_SRC (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20), "
                                    "FLAG BOOLEAN, TOTAL COMPUTED BY (ID * 2))"));
        fDb->Execute(QStringLiteral("CREATE TABLE TL_DST (ID INTEGER, NOME VARCHAR(20), FLAG BOOLEAN, TOTAL INTEGER, "
                                    "EXTRA INTEGER)"));
        fDb->Execute(QStringLiteral("INSERT INTO TL_SRC (ID, NOME, FLAG) VALUES (7, 'sete', NULL)"));
        fRead.reset(CreateFIBReadTransaction(fDb.get(), TACommit));
        fWrite.reset(CreateFIBWriteTransaction(fDb.get(), TACommit));
        fSource.reset(CreateFIBDataSet(fDb.get(), fRead.get(), fWrite.get()));
        fSource->SetSelectSQL(QStringLiteral("SELECT ID, NOME, FLAG, TOTAL FROM TL_SRC"));
        fSource->Open();
        fInsert.reset(CreateFIBQuery(fDb.get(), fWrite.get()));
    }

    // Reads through the connection and not in fWrite, so a test must commit fWrite before it can
    // see its row. It expects a single row in the table.
    QVariant Dst(const char *column)
    {
        return fDb->QueryValue(QStringLiteral("SELECT ") + QString::fromLatin1(column)
                               + QStringLiteral(" FROM TL_DST"));
    }

    // Declared before the dataset and the query that use them, so they are destroyed after both.
    std::unique_ptr<TpFIBTransaction> fRead, fWrite;
    std::unique_ptr<TpFIBDataSet> fSource;
    std::unique_ptr<TpFIBQuery> fInsert;
};

TEST_F(AssignParamsTest, ByNameFillsMatchingParametersAndClearsTheRest)
{
    fInsert->SetSQL(
        QStringLiteral("INSERT INTO TL_DST (ID, NOME, FLAG, TOTAL, EXTRA) VALUES (:ID, :NOME, :FLAG, :TOTAL, :EXTRA)"));
    // Given a value beforehand because a parameter that was null from the start could not show
    // that unmatched parameters are cleared.
    fInsert->ParamByName(QStringLiteral("EXTRA"))->SetAsInteger(99);
    ASSERT_TRUE(AssignParamsFromDataSet(&fInsert->Params(), fSource.get(), false, {}, false, false));
    EXPECT_TRUE(fInsert->ParamByName(QStringLiteral("EXTRA"))->IsNull());
    fInsert->ExecQuery();
    // Needed before the calls of Dst, which read outside this transaction.
    fWrite->Commit();
    EXPECT_EQ(Dst("ID").toInt(), 7);
    EXPECT_EQ(Dst("NOME").toString(), QStringLiteral("sete"));
    EXPECT_EQ(Dst("FLAG").toBool(), false); // a null Boolean goes as false
    // A null would also convert to false in the line above, so only this check proves that a real
    // value was stored.
    EXPECT_TRUE(Dst("FLAG").isValid());
    EXPECT_EQ(Dst("TOTAL").toInt(), 14); // read-only computed field not skipped
    EXPECT_FALSE(Dst("EXTRA").isValid());
}

TEST_F(AssignParamsTest, SkipsNamesReadOnlyAndCalculatedFields)
{
    fInsert->SetSQL(QStringLiteral("INSERT INTO TL_DST (ID, NOME, TOTAL) VALUES (:ID, :NOME, :TOTAL)"));
    // Makes sure the column really is read-only; otherwise the null checked below would prove
    // nothing about the skipping.
    ASSERT_TRUE(fSource->FieldByName(QStringLiteral("TOTAL"))->ReadOnly());
    ASSERT_TRUE(
        AssignParamsFromDataSet(&fInsert->Params(), fSource.get(), false, {QStringLiteral("NOME")}, true, true));
    EXPECT_EQ(fInsert->ParamByName(QStringLiteral("ID"))->AsInteger(), 7);
    EXPECT_TRUE(fInsert->ParamByName(QStringLiteral("NOME"))->IsNull());
    EXPECT_TRUE(fInsert->ParamByName(QStringLiteral("TOTAL"))->IsNull());
    // Skipping compares exactly.
    ASSERT_TRUE(
        AssignParamsFromDataSet(&fInsert->Params(), fSource.get(), false, {QStringLiteral("nome")}, false, false));
    // The skip list names nome, the field is NOME, and so the value is assigned this time.
    EXPECT_EQ(fInsert->ParamByName(QStringLiteral("NOME"))->AsString(), QStringLiteral("sete"));
}

TEST_F(AssignParamsTest, ByIndexUsesThePositionInTheName)
{
    // The SQL names the fields in reverse order. F00001 must still take field 1, NOME, and F00000
    // field 0, ID, so the number in the name decides and not the place in the statement.
    fInsert->SetSQL(QStringLiteral("INSERT INTO TL_DST (NOME, ID) VALUES (:F00001, :F00000)"));
    ASSERT_TRUE(AssignParamsFromDataSet(&fInsert->Params(), fSource.get(), true, {}, false, false));
    EXPECT_EQ(fInsert->ParamByName(QStringLiteral("F00001"))->AsString(), QStringLiteral("sete"));
    EXPECT_EQ(fInsert->ParamByName(QStringLiteral("F00000"))->AsInteger(), 7);

    // The source has four fields, so number 9 does not exist and the call returns false. The
    // parameter before it has already been filled by then: a false result does not mean that
    // nothing was changed.
    fInsert->SetSQL(QStringLiteral("INSERT INTO TL_DST (NOME, ID) VALUES (:F00001, :F00009)"));
    EXPECT_FALSE(AssignParamsFromDataSet(&fInsert->Params(), fSource.get(), true, {}, false, false));
    EXPECT_EQ(fInsert->ParamByName(QStringLiteral("F00001"))->AsString(), QStringLiteral("sete"));
    fInsert->SetSQL(QStringLiteral("INSERT INTO TL_DST (NOME) VALUES (:NOME)"));
    // A name without a number gives false here, although ParamNameToIndex itself throws for NOME.
    EXPECT_FALSE(AssignParamsFromDataSet(&fInsert->Params(), fSource.get(), true, {}, false, false));
}

TEST_F(AssignParamsTest, MissingArgumentsAndRefusedValues)
{
    // A missing parameter list or dataset is reported by the result and not by an exception.
    EXPECT_FALSE(AssignParamsFromDataSet(nullptr, fSource.get(), false, {}, false, false));
    fInsert->SetSQL(QStringLiteral("INSERT INTO TL_DST (ID) VALUES (:ID)"));
    EXPECT_FALSE(AssignParamsFromDataSet(&fInsert->Params(), nullptr, false, {}, false, false));
    // A text that the integer parameter cannot take.
    fInsert->SetSQL(QStringLiteral("INSERT INTO TL_DST (ID) VALUES (:NOME)"));
    // NOME holds the text sete, which is no number. The failed conversion comes back as false too,
    // so callers have to check the result.
    EXPECT_FALSE(AssignParamsFromDataSet(&fInsert->Params(), fSource.get(), false, {}, false, false));
}

// Fields and blobs -------------------------------------------------------------------------

TEST_F(DBUtilsTest, PersistentFieldsGetTheirTableOrigin)
{
    fDb->Execute(QStringLiteral("CREATE TABLE TL_F (ID INTEGER, PRICE DOUBLE PRECISION, QTD NUMERIC(15,4))"));
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDb.get(), read.get(), nullptr));
    // The alias T should come back in the origins, since conditions built on them must name the
    // column as this statement does. The constant has no column behind it and so gets an empty
    // origin.
    ds->SetSelectSQL(QStringLiteral("SELECT T.ID, T.PRICE, T.QTD, 1 AS ONE FROM TL_F T"));
    CreateFIBFields(ds.get());
    ASSERT_EQ(ds->FieldCount(), 4);
    EXPECT_TRUE(ds->HasPersistentFields());
    EXPECT_EQ(ds->Fields()[0]->Origin(), QStringLiteral("T.ID"));
    EXPECT_EQ(ds->Fields()[1]->Origin(), QStringLiteral("T.PRICE"));
    // The display format is the numeric one from the factory's defaults, so the created fields
    // pick those up.
    EXPECT_EQ(ds->Fields()[1]->DisplayFormat(), QStringLiteral("#,##0.00"));
    EXPECT_TRUE(ds->Fields()[3]->Origin().isEmpty());

    std::unique_ptr<TpFIBDataSet> plain(CreateFIBDataSet(fDb.get(), read.get(), nullptr));
    plain->SetSelectSQL(QStringLiteral("SELECT ID FROM TL_F"));
    CreateFIBFields(plain.get());
    // Without an alias in the statement the origin is the bare column name.
    EXPECT_EQ(plain->Fields()[0]->Origin(), QStringLiteral("ID"));

    // An open dataset is left alone.
    plain->Open();
    // The pointer and the changed origin serve as markers: fields created again would be other
    // objects and would have lost the text KEPT.
    TField *before = plain->Fields()[0];
    plain->Fields()[0]->SetOrigin(QStringLiteral("KEPT"));
    CreateFIBFields(plain.get());
    EXPECT_EQ(plain->Fields()[0], before);
    EXPECT_EQ(plain->Fields()[0]->Origin(), QStringLiteral("KEPT"));
    EXPECT_EQ(DataSetSelectSQL(plain.get()), QStringList{QStringLiteral("SELECT ID FROM TL_F")});
}

TEST_F(DBUtilsTest, BlobFieldToFile)
{
    fDb->Execute(QStringLiteral("CREATE TABLE TL_B (ID INTEGER, STORAGE BLOB SUB_TYPE 0)"));
    // 3145745 bytes, just past 3 MiB, so that copying in blocks has to deal with an incomplete
    // last one.
    QByteArray content(3 * 1024 * 1024 + 17, '\0');
    // The bytes run through all 256 values, zero included, so a copy that stops at a zero byte or
    // converts text would be noticed.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    fDb->Execute(QStringLiteral("INSERT INTO TL_B VALUES (1, ?)"), {content});
    fDb->Execute(QStringLiteral("INSERT INTO TL_B VALUES (2, ?)"), {QByteArray()});
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDb.get(), read.get(), nullptr));
    ds->SetSelectSQL(QStringLiteral("SELECT ID, STORAGE FROM TL_B ORDER BY ID"));
    ds->Open();
    tltest::TTempFolder tmp;
    const QString file = tmp.filePath(QStringLiteral("anexo.bin"));
    // The file exists beforehand, so saving has to replace its content and not add to it.
    tltest::WriteFileBytes(file, QByteArray("old content that is longer"));
    EXPECT_TRUE(SaveBlobFieldToFile(ds->FieldByName(QStringLiteral("STORAGE")), file));
    EXPECT_EQ(tltest::ReadFileBytes(file), content);
    ds->Next();
    // An empty blob returns false, yet the file is still written and ends up with no bytes. The
    // large content saved just before must not survive.
    EXPECT_FALSE(SaveBlobFieldToFile(ds->FieldByName(QStringLiteral("STORAGE")), file));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(tltest::ReadFileBytes(file).isEmpty());
    // Missing folders are not created; the failure to open the file reaches the caller.
    EXPECT_THROW(SaveBlobFieldToFile(ds->FieldByName(QStringLiteral("STORAGE")),
                                     tmp.filePath(QStringLiteral("no/such/folder/x.bin"))),
                 EStreamError);
    EXPECT_THROW(SaveBlobFieldToFile(nullptr, file), EDatabaseError);
}

// Grid filter ------------------------------------------------------------------------------

class GridFilterTest : public DBUtilsTest
{
protected:
    void SetUp() override
    {
        DBUtilsTest::SetUp();
        fDb->Execute(QStringLiteral("CREATE TABLE TL_ROWS (ID INTEGER, NOME VARCHAR(20), PRECO DOUBLE PRECISION, "
                                    "DIA DATE, QUANDO TIMESTAMP)"));
        // The rows are chosen for the cases below: a name with a quote, one with a percent sign,
        // names that differ in case, and a last row with nulls in the other columns.
        const char *rows[] = {
            "1, 'Ana', 1.5, '2024-01-01', '2024-01-01 08:30:00'",
            "2, 'O''Brien', 2.5, '2024-01-02', '2024-01-02 09:00:00'",
            "3, 'ana maria', 10, '2024-02-01', '2024-02-01 10:00:00'",
            "4, '50%', NULL, NULL, NULL",
        };
        for (const char *r : rows)
            fDb->Execute(QStringLiteral("INSERT INTO TL_ROWS VALUES (") + QString::fromLatin1(r) + QLatin1Char(')'));
        fRead.reset(CreateFIBReadTransaction(fDb.get(), TACommit));
        fDs.reset(CreateFIBDataSet(fDb.get(), fRead.get(), nullptr));
        fDs->SetSelectSQL(QStringLiteral("SELECT R.ID, R.NOME, R.PRECO, R.DIA, R.QUANDO FROM TL_ROWS R ORDER BY R.ID"));
        // Done before opening so that the fields carry origins such as R.ID, which the translated
        // conditions use as column names.
        CreateFIBFields(fDs.get());
        // Counts openings, which lets a test see whether applying a filter ran the statement
        // again.
        fDs->AfterOpen = [this](TDataSet &) { ++fOpens; };
    }

    // Moves the dataset from the first row to the end, so it must be open, and it is left behind
    // the last row.
    QList<int> Ids()
    {
        QList<int> ids;
        for (fDs->First(); !fDs->Eof(); fDs->Next())
            ids << fDs->FieldByName(QStringLiteral("ID"))->AsInteger();
        return ids;
    }

    std::unique_ptr<TpFIBTransaction> fRead;
    std::unique_ptr<TpFIBDataSet> fDs;
    int fOpens = 0;
};

// A condition and the IDs it must select, in the order of the dataset's ORDER BY.
struct TServerFilterCase
{
    const char *Name;
    std::function<void(TcxDBDataFilterCriteria &)> Build;
    QList<int> Ids;
};

TEST_F(GridFilterTest, TranslatedConditionsSelectTheRightRows)
{
    // Unlike the text cases of the parser, these run on the server, so a condition that looks
    // right but is invalid SQL or selects other rows fails here.
    const TServerFilterCase cases[] = {
        {"Equal", [](auto &c) { c.Root.AddItem(QStringLiteral("ID"), foEqual, 2); }, {2}},
        {"QuoteInValue",
         [](auto &c) { c.Root.AddItem(QStringLiteral("NOME"), foEqual, QStringLiteral("O'Brien")); },
         {2}},
        {"PercentIsLiteral",
         [](auto &c) { c.Root.AddItem(QStringLiteral("NOME"), foEqual, QStringLiteral("50%")); },
         {4}},
        {"ContainsAnyCase",
         [](auto &c) {
             // With the option set, ANA finds both Ana and ana maria. The next case leaves it off,
             // and there an matches only the lower case name.
             c.Options = fcoCaseInsensitive;
             c.Root.AddItem(QStringLiteral("NOME"), foContains, QStringLiteral("ANA"));
         },
         {1, 3}},
        {"BeginsWith",
         [](auto &c) { c.Root.AddItem(QStringLiteral("NOME"), foBeginsWith, QStringLiteral("an")); },
         {3}},
        {"FloatComma",
         [](auto &c) { c.Root.AddItem(QStringLiteral("PRECO"), foGreater, QStringLiteral("2,0")); },
         {2, 3}},
        {"Null", [](auto &c) { c.Root.AddItem(QStringLiteral("PRECO"), foEqual, QVariant()); }, {4}},
        {"InList",
         [](auto &c) {
             c.Root.AddItem(QStringLiteral("ID"), foInList, QVariantList{1, 3});
         },
         {1, 3}},
        {"NotInList",
         [](auto &c) {
             c.Root.AddItem(QStringLiteral("ID"), foNotInList, QVariantList{1, 3});
         },
         {2, 4}},
        {"Between",
         [](auto &c) {
             // Both ends belong to the range: row 2 lies exactly on the lower one. Row 4 has no
             // date and is left out.
             c.Root.AddItem(QStringLiteral("DIA"), foBetween, QVariantList{QDate(2024, 1, 2), QDate(2024, 3, 1)});
         },
         {2, 3}},
        {"TimeStamp",
         [](auto &c) {
             c.Root.AddItem(QStringLiteral("QUANDO"), foGreaterEqual, QDateTime(QDate(2024, 1, 2), QTime(9, 0)));
         },
         {2, 3}},
        {"Period",
         [](auto &c) {
             // The upper bound is excluded, so the row of 2024-02-01 does not count as January.
             auto &item = c.Root.AddItem(QStringLiteral("DIA"), foThisMonth, QVariant());
             item.DateBound1 = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
             item.DateBound2 = QDateTime(QDate(2024, 2, 1), QTime(0, 0));
         },
         {1, 2}},
        {"NotOrGroup",
         [](auto &c) {
             // Rows 1 and 3 each meet one of the two conditions and drop out, which leaves 2 and
             // 4.
             c.Root.BoolOperatorKind = fboNotOr;
             c.Root.AddItem(QStringLiteral("ID"), foEqual, 1);
             c.Root.AddItem(QStringLiteral("NOME"), foLike, QStringLiteral("ana%"));
         },
         {2, 4}},
    };
    for (const auto &c : cases) {
        TcxDBDataFilterCriteria criteria;
        // Criteria that are not active count as no filter at all, whatever items they hold.
        criteria.Active = true;
        c.Build(criteria);
        fDs->Open();
        // The dataset is already open, so the filter has to close and open it again for the rows
        // to change. The same dataset serves all cases, so each one also shows that its condition
        // replaces the previous one.
        ApplyFilterCriteria(&criteria, fDs.get(), QString::fromLatin1(c.Name));
        EXPECT_EQ(Ids(), c.Ids) << c.Name << ": " << fDs->EffectiveSelectSQL().toStdString();
        EXPECT_EQ(fDs->Description(), QString::fromLatin1(c.Name));
        fDs->Close();
    }
}

TEST_F(GridFilterTest, SameFilterTwiceDoesNothingTheSecondTime)
{
    TcxDBDataFilterCriteria criteria;
    criteria.Active = true;
    criteria.Root.AddItem(QStringLiteral("ID"), foLess, 3);
    fDs->Open();
    int closes = 0;
    // The hook refers to a local counter, which would be gone when the dataset closes later; the
    // guard below removes the hook in time, even if an assertion ends the test early.
    fDs->BeforeClose = [&](TDataSet &) { ++closes; };
    // The dataset outlives this body and closes once more when the fixture goes.
    auto unhook = Finally([&] { fDs->BeforeClose = nullptr; });
    ApplyFilterCriteria(&criteria, fDs.get(), QStringLiteral("ID < 3"));
    EXPECT_EQ(closes, 1);
    // One opening by the test and one by the filter. Both counters must stay the same after the
    // second call with equal criteria.
    EXPECT_EQ(fOpens, 2);
    EXPECT_FALSE(fDs->ControlsDisabled());
    EXPECT_EQ(Ids(), (QList<int>{1, 2}));
    ApplyFilterCriteria(&criteria, fDs.get(), QStringLiteral("ID < 3"));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(fOpens, 2);

    // Switching the grid filter off brings every row back and forgets the text.
    criteria.Active = false;
    ApplyFilterCriteria(&criteria, fDs.get(), QStringLiteral("ID < 3"));
    EXPECT_EQ(Ids(), (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(fDs->Description().isEmpty());
    // The condition is switched off but kept in the list. The assertion comes first because the
    // next line uses the pointer.
    ASSERT_NE(fDs->Conditions().FindCondition(QStringLiteral("cxFilter")), nullptr);
    EXPECT_FALSE(fDs->Conditions().FindCondition(QStringLiteral("cxFilter"))->Enabled);
}

TEST_F(GridFilterTest, AFilterThatTranslatesToNothingDropsTheEarlierCondition)
{
    TcxDBDataFilterCriteria criteria;
    criteria.Active = true;
    criteria.Root.AddItem(QStringLiteral("ID"), foEqual, 1);
    // Applied while the dataset is closed: the condition is only set and takes effect at the next
    // opening.
    ApplyFilterCriteria(&criteria, fDs.get(), QStringLiteral("ID = 1"));
    TcxDBDataFilterCriteria unknown;
    unknown.Active = true;
    unknown.Root.AddItem(QStringLiteral("NOPE"), foEqual, 1);
    // The only item names an unknown field, so the translated text is empty. The earlier ID = 1
    // must go with it, or the dataset would keep showing row 1 alone under a filter that no longer
    // exists.
    ApplyFilterCriteria(&unknown, fDs.get(), QStringLiteral("NOPE = 1"));
    fDs->Open();
    EXPECT_EQ(Ids(), (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(fDs->Description().isEmpty());
}

TEST_F(GridFilterTest, ErrorsReachTheCallerAfterTheDataSetIsRestored)
{
    TcxDBDataFilterCriteria criteria;
    criteria.Active = true;
    // A text that is no integer, so the translation raises an error before any condition can be
    // set.
    criteria.Root.AddItem(QStringLiteral("ID"), foEqual, QStringLiteral("1 OR 1=1"));
    fDs->Open();
    EXPECT_THROW(ApplyFilterCriteria(&criteria, fDs.get(), QStringLiteral("bad")), EFilterCriteriaError);
    // After the error the dataset has to be as it was found: open, with its controls enabled and
    // all four rows.
    EXPECT_TRUE(fDs->Active());
    EXPECT_FALSE(fDs->ControlsDisabled());
    EXPECT_EQ(Ids().size(), 4);
}

TEST_F(GridFilterTest, OtherDataSetClassesAreRefused)
{
    // A dataset of another class, with just enough code to be created.
    class TOther : public TDataSet
    {
    protected:
        void InternalOpen() override {}
    } other;
    TcxDBDataFilterCriteria criteria;
    // The casts choose the overload for the base class. What counts there is the real class of the
    // object: this one is refused, while the Firebird dataset passed in the same way is accepted.
    EXPECT_THROW(ApplyFilterCriteria(&criteria, static_cast<TDataSet *>(&other), QString()), EDatabaseError);
    EXPECT_NO_THROW(ApplyFilterCriteria(&criteria, static_cast<TDataSet *>(fDs.get()), QString()));
    EXPECT_NO_THROW(ApplyFilterCriteria(nullptr, fDs.get(), QStringLiteral("x")));
}

// Dataset list and last error --------------------------------------------------------------

TEST_F(DBUtilsTest, DataSetsListClosesAndFreesOnce)
{
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    // Creates an open dataset without an owner, so closing and freeing it are both visible and no
    // one else deletes it.
    auto make = [&] {
        TpFIBDataSet *ds = CreateFIBDataSet(fDb.get(), read.get(), nullptr);
        ds->SetSelectSQL(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        ds->Open();
        return ds;
    };
    TDataSetsList list;
    // A QPointer becomes null when its object is deleted, which lets the test see a freed dataset
    // without touching it.
    QPointer<TDataSet> a = make(), b = make(), c = make();
    EXPECT_EQ(list.Add(a), 0);
    EXPECT_EQ(list.Add(b), 1);
    EXPECT_EQ(list.Add(c), 2);
    // Closes the datasets but neither frees them nor takes them off the list; the count is still
    // 3.
    list.CloseAll();
    EXPECT_FALSE(a->Active());
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.CloseAndFree(1));
    EXPECT_TRUE(b.isNull());
    // Only two entries are left after the removal, so 5 is out of range.
    EXPECT_THROW(list.CloseAndFree(5), EListError);
    // The cast is needed to select the overload for a dataset. A null is answered with false and
    // not with an error.
    EXPECT_FALSE(list.CloseAndFree(static_cast<TDataSet *>(nullptr)));

    std::unique_ptr<TpFIBDataSet> stranger(make());
    // A dataset that is not in the list raises an error, but only after it has been closed. It is
    // not freed, so the unique_ptr still owns it.
    EXPECT_THROW(list.CloseAndFree(stranger.get()), EListError);
    EXPECT_FALSE(stranger->Active()); // closed, not freed

    // Without an argument the rest of the list is closed, freed and emptied.
    EXPECT_TRUE(list.CloseAndFree());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(c.isNull());
}

TEST_F(DBUtilsTest, ListNotOwningFreesOnlyOnRequest)
{
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    QPointer<TDataSet> kept = CreateFIBDataSet(fDb.get(), read.get(), nullptr);
    QPointer<TDataSet> freed = CreateFIBDataSet(fDb.get(), read.get(), nullptr);
    {
        // With false the list does not own its entries, so its end at the closing brace leaves
        // them alive.
        TDataSetsList list(false);
        list.Add(kept);
        list.Add(freed);
        // An explicit request frees the dataset even in a list that does not own it.
        EXPECT_TRUE(list.CloseAndFree(freed.data()));
        EXPECT_TRUE(freed.isNull());
    }
    EXPECT_FALSE(kept.isNull());
    // Neither an owner nor the list deletes this one, so the test does, while its transaction
    // still exists.
    delete kept.data();
}

TEST_F(DBUtilsTest, ClearLastDBError)
{
    // The failing statement does more than throw: it also fills the global error kind and text,
    // which stay set until they are cleared.
    EXPECT_THROW(fDb->Execute(QStringLiteral("SELECT * FROM NO_SUCH_TABLE")), EFIBError);
    EXPECT_NE(GLastDBErrorKind.load(), keNoError);
    EXPECT_FALSE(GLastDBErrorText.isEmpty());
    ClearLastDBError();
    EXPECT_EQ(GLastDBErrorKind.load(), keNoError);
    EXPECT_TRUE(GLastDBErrorText.isEmpty());
}

} // namespace
