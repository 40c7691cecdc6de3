/*
 * Checks the data-access base, and the generic entity controller over it, against a Firebird
 * database that each fixture sets up through a TErpDatabase. The first half follows transactions:
 * which components work in which one, what a commit, a rollback or the destructor ends, and how a
 * sequence is brought in line with its table. The second half drives a controller for TAB_IVAS
 * through loading, listing, saving and look-ups, and separates failures answered with false from
 * those that must throw. Stored results are mostly read through a second connection, which sees
 * committed data only, and statement counts show whether a call went to the database.
 */
#include "foundation/db/uDBAccessBase.h"
#include "foundation/erp/uTabelas.h"

#include "tests/common/ErpDatabase.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Gives every test a new small table, TL_SEQ, and a generator of its own, so the sequence and
// commit checks do not depend on the ERP tables.
class DBAccessBaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb.reset(CreateFIBDatabase(nullptr, fErp.path(), nullptr, nullptr));
        fDb->Open();
        fDb->Execute(QStringLiteral("CREATE TABLE TL_SEQ (ID BIGINT NOT NULL PRIMARY KEY, NOME VARCHAR(10))"));
        fDb->Execute(QStringLiteral("CREATE SEQUENCE GEN_TL_SEQ"));
    }

    qint64 NextValue(const char *sequence = "GEN_TL_SEQ")
    {
        // Reading the sequence also advances it, so two calls in a row give different numbers. A
        // test that expects the same number twice must reset the sequence in between.
        return fDb
            ->QueryValue(QStringLiteral("SELECT NEXT VALUE FOR ") + QString::fromLatin1(sequence)
                         + QStringLiteral(" FROM RDB$DATABASE"))
            .toLongLong();
    }

    int CountRows(const QString &where = {})
    {
        // The second connection cannot see uncommitted rows, which makes the count a test of
        // whether a commit really happened. The condition is appended directly after the table
        // name, so it has to start with a space.
        std::unique_ptr<TpFIBDatabase> other(tltest::ConnectErpDatabase(fErp.path()));
        return other->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TL_SEQ") + where).toInt();
    }

    // The declaration order matters: members are destroyed in reverse, so the connection goes
    // before the database it is connected to.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

TEST_F(DBAccessBaseTest, GivenTransactionsStayTheCallers)
{
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBTransaction> write(CreateFIBWriteTransaction(fDb.get(), TACommit));
    read->StartTransaction();
    write->StartTransaction();
    // A QPointer turns null when its object is deleted, so it can still be asked after the scope
    // below whether the base freed its own write transaction.
    QPointer<TpFIBTransaction> qryWrite;
    {
        // The last argument is false here: the given transactions are only reported back by the
        // accessors, while the query components get others. With true, the write components join
        // the given write transaction.
        TDBAccessBase base(fDb.get(), read.get(), write.get(), false);
        EXPECT_EQ(base.DataBase(), fDb.get());
        EXPECT_EQ(base.ReadTransaction(), read.get());
        EXPECT_EQ(base.WriteTransaction(), write.get());
        // The write components work in a transaction of their own.
        qryWrite = base.WriteQry()->Transaction();
        EXPECT_NE(qryWrite.data(), write.get());
        EXPECT_EQ(base.WriteSQL()->Transaction(), qryWrite.data());
        EXPECT_EQ(base.WriteSP()->Transaction(), qryWrite.data());
        EXPECT_FALSE(base.WriteQry()->AutoCommit());
        // The read components never use the given read transaction.
        EXPECT_NE(base.ReadQry()->Transaction(), read.get());
        EXPECT_EQ(base.ReadSql()->Transaction(), base.ReadQry()->Transaction());
        EXPECT_EQ(base.ReadSP()->Transaction(), base.ReadQry()->Transaction());
        EXPECT_TRUE(base.ReadQry()->AutoCommit());
        EXPECT_EQ(base.ReadQry()->RefreshTransactionKind(), tkUpdateTransaction);

        base.WriteSQL()->SetSQL(QStringLiteral("INSERT INTO TL_SEQ VALUES (1, 'a')"));
        base.WriteSQL()->ExecQuery();
        EXPECT_TRUE(qryWrite->Active());
        // One call ends two transactions: the base's own, which holds the insert, and the given
        // one, which was started above and has done no work.
        base.CommitWrite();
        EXPECT_FALSE(qryWrite->Active());
        EXPECT_FALSE(write->Active());
        EXPECT_EQ(CountRows(), 1);
        // Started again so that both given transactions are active when the base is destroyed. The
        // checks after the scope then show that the destructor neither ended nor deleted them.
        write->StartTransaction();
    }
    EXPECT_TRUE(qryWrite.isNull());
    EXPECT_TRUE(read->Active());
    EXPECT_TRUE(write->Active());
    read->Commit();
    write->Commit();
}

TEST_F(DBAccessBaseTest, SharedTransactionsPutTheWriteComponentsInTheGivenOne)
{
    std::unique_ptr<TpFIBTransaction> write(CreateFIBWriteTransaction(fDb.get(), TACommit));
    TDBAccessBase base(fDb.get(), nullptr, write.get(), true);
    EXPECT_EQ(base.WriteQry()->Transaction(), write.get());
    EXPECT_EQ(base.WriteSQL()->Transaction(), write.get());
    EXPECT_EQ(base.WriteSP()->Transaction(), write.get());
    // No read transaction was given, so the base has to supply one itself even though the write
    // side is the caller's.
    EXPECT_NE(base.ReadTransaction(), nullptr);

    base.WriteSQL()->SetSQL(QStringLiteral("INSERT INTO TL_SEQ VALUES (1, 'a')"));
    base.WriteSQL()->ExecQuery();
    EXPECT_TRUE(write->Active());
    // The insert ran in the caller's own transaction, so the rollback ends exactly that one and
    // the row is gone.
    base.RollbackWrite();
    EXPECT_FALSE(write->Active());
    EXPECT_EQ(CountRows(), 0);
}

TEST_F(DBAccessBaseTest, CreatedTransactionsAreCommittedAndFreed)
{
    QPointer<TpFIBTransaction> read, write, qryRead;
    {
        // With both transactions null the base creates them, and so it also has to finish and free
        // them.
        TDBAccessBase base(fDb.get(), nullptr, nullptr, true);
        read = base.ReadTransaction();
        write = base.WriteTransaction();
        qryRead = base.ReadQry()->Transaction();
        ASSERT_FALSE(read.isNull());
        ASSERT_FALSE(write.isNull());
        base.WriteSQL()->SetSQL(QStringLiteral("INSERT INTO TL_SEQ VALUES (1, 'a')"));
        base.WriteSQL()->ExecQuery();
        base.ReadQry()->SetSelectSQL(QStringLiteral("SELECT COUNT(*) FROM TL_SEQ"));
        base.ReadQry()->Open();
        // Both sides are left busy on purpose: an open read query, a started read transaction and
        // an uncommitted insert. The destructor has to cope with all three.
        read->StartTransaction();
        // Still 0, because the insert is not committed yet. The same count gives 1 after the
        // scope, so it is the destructor that commits and does not roll back.
        EXPECT_EQ(CountRows(), 0);
    }
    EXPECT_TRUE(read.isNull());
    EXPECT_TRUE(write.isNull());
    EXPECT_TRUE(qryRead.isNull());
    EXPECT_EQ(CountRows(), 1);
}

TEST_F(DBAccessBaseTest, CommitReadEndsTheReadSide)
{
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    TDBAccessBase base(fDb.get(), read.get(), nullptr, false);
    read->StartTransaction();
    base.ReadQry()->SetSelectSQL(QStringLiteral("SELECT ID FROM TL_SEQ"));
    base.ReadQry()->Open();
    // The query's transaction is a different object from the given one, so two transactions are
    // active at this point and CommitRead has to end both.
    TpFIBTransaction *own = base.ReadQry()->Transaction();
    EXPECT_TRUE(own->Active());
    base.CommitRead();
    EXPECT_FALSE(own->Active());
    EXPECT_FALSE(read->Active());

    // The query can be opened again after the commit, which starts its transaction anew. The given
    // one is not restarted, so only the query's is checked after the rollback.
    base.ReadQry()->Open();
    base.RollbackRead();
    EXPECT_FALSE(own->Active());
}

TEST_F(DBAccessBaseTest, RegisteredDataSetsAreFreedWithTheObject)
{
    QPointer<TDataSet> registered;
    {
        TDBAccessBase base(fDb.get(), nullptr, nullptr, false);
        TpFIBDataSet *ds = CreateFIBDataSet(fDb.get(), base.ReadQry()->Transaction(), nullptr);
        ds->SetSelectSQL(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        ds->Open();
        registered = ds;
        // The test never deletes the data set itself. Adding it to this list hands it to the base,
        // which frees it on destruction although it is still open.
        base.DataSetsToFree()->Add(ds);
    }
    EXPECT_TRUE(registered.isNull());
}

TEST(DBAccessBaseState, WorkingCounterAndFlags)
{
    TDBAccessBase base;
    EXPECT_EQ(base.DataBase(), nullptr);
    EXPECT_NE(base.DataSetsToFree(), nullptr);
    EXPECT_FALSE(base.IsWorking());
    // An EndWorking without a BeginWorking must leave the counter at zero. If it went to -1, the
    // two begins and one end below would give 0, and the check for IsWorking after them would
    // fail.
    base.EndWorking();
    EXPECT_FALSE(base.IsWorking());
    base.BeginWorking();
    base.BeginWorking();
    base.EndWorking();
    EXPECT_TRUE(base.IsWorking());
    base.EndWorking();
    EXPECT_FALSE(base.IsWorking());
    EXPECT_FALSE(base.IsModified() || base.IsLoading() || base.IsSaving() || base.SQLError());
    // Without a database the update answers false and does not throw, unlike the constructor that
    // is given a null database.
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("S"), QStringLiteral("T"), true));
}

TEST(DBAccessBaseState, NoDatabaseAbortsSilently)
{
    // The default constructor accepts having no database, but this one refuses a null one with
    // EAbort, the exception for a silent abort.
    EXPECT_THROW(TDBAccessBase(nullptr, nullptr, nullptr, false), EAbort);
}

TEST_F(DBAccessBaseTest, SequenceRestartsAboveTheHighestWideId)
{
    // Cut to 32 bits this value would become 705032704, so a narrowed ID anywhere on the way would
    // give a wrong next value.
    const qint64 high = Q_INT64_C(5000000000); // above 2^32
    fDb->Execute(QStringLiteral("INSERT INTO TL_SEQ VALUES (?, 'x')"), {high});
    fDb->Execute(QStringLiteral("INSERT INTO TL_SEQ VALUES (7, 'y')"));
    TDBAccessBase base(fDb.get(), nullptr, nullptr, false);
    ASSERT_TRUE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_SEQ"), true));
    // The last argument, true, makes the update commit its own work. With false the write
    // transaction stays active and the caller has to commit it.
    EXPECT_FALSE(base.WriteSQL()->Transaction()->Active());
    EXPECT_EQ(NextValue(), high + 1);

    // Run again: still just above the highest ID, never below.
    ASSERT_TRUE(base.UpdateDatabaseSequence(QStringLiteral("gen_tl_seq"), QStringLiteral("tl_seq"), true));
    // The line above used up 5000000001 without storing a row with it. The highest stored ID is
    // still 5000000000, so the second update sets the sequence back and the same number comes
    // again. Lower-case names work as well.
    EXPECT_EQ(NextValue(), high + 1);
}

TEST_F(DBAccessBaseTest, SequenceOfAnEmptyTableStartsAtOne)
{
    // Moves the generator to 40 first, so that a 1 further down can only come from the update
    // having reset it.
    fDb->QueryValue(QStringLiteral("SELECT GEN_ID(GEN_TL_SEQ, 40) FROM RDB$DATABASE"));
    TDBAccessBase base(fDb.get(), nullptr, nullptr, false);
    ASSERT_TRUE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_SEQ"), false));
    EXPECT_TRUE(base.WriteSQL()->Transaction()->Active());
    // The update was told not to commit, so the new start value is committed here before the
    // sequence is read.
    base.CommitWrite();
    EXPECT_EQ(NextValue(), 1);
}

TEST_F(DBAccessBaseTest, SequenceNamesAreChecked)
{
    // Sets the generator to a known 40. Every call below must be refused without touching it, and
    // the final 41 is the proof.
    fDb->QueryValue(QStringLiteral("SELECT GEN_ID(GEN_TL_SEQ, 40) FROM RDB$DATABASE"));
    TDBAccessBase base(fDb.get(), nullptr, nullptr, false);
    EXPECT_FALSE(base.UpdateDatabaseSequence(QString(), QStringLiteral("TL_SEQ"), true));
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QString(), true));
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("GEN_NONE"), QStringLiteral("TL_SEQ"), true));
    // The name is checked as a whole: a valid table name followed by more SQL is refused and not
    // executed in part.
    EXPECT_FALSE(
        base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_SEQ; DROP TABLE X"), true));
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_TEST_RESULTS"), true));
    EXPECT_EQ(NextValue(), 41);
}

} // namespace

// --- Entity controllers over the data-access base

namespace {

// The generic controller as a subclass gives it: VAT rates by ID.
class TIvasByIdController : public TOrmControllerGeneric<TTAB_IVAS>
{
public:
    explicit TIvasByIdController(TpFIBDatabase *ADatabase) : TOrmControllerGeneric<TTAB_IVAS>(ADatabase)
    {
        // The table and key names are plain text from which the base builds its SQL. They are set
        // in the constructor, before a load or listing can need them.
        fDBTableName = QStringLiteral("TAB_IVAS");
        fDBPrimaryKeys = QStringLiteral("ID");
    }
    bool EntityHasKey(const TTAB_IVAS *AEntity, const QVariant &AKey) const override
    {
        // A null entity never matches. The key is compared as a 64-bit number, and a text that is
        // no number converts to 0.
        return AEntity && AEntity->ID() == AKey.toLongLong();
    }
    // A faulty subclass condition, to see the loading flag come down on error.
    QString fExtraCondition;
    void PrepareCriteria(TCriteria &ACriteria) override
    {
        // Empty by default, so the criteria stay as the base made them unless a test sets a
        // condition.
        if (!fExtraCondition.isEmpty())
            ACriteria.Where(fExtraCondition);
    }
};

// Seeds three rates with the fixed IDs 1 to 3 and builds a controller on the same connection.
// Later tests rely on these rows and on 3 being the highest ID.
class OrmControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb.reset(tltest::ConnectErpDatabase(fErp.path()));
        fDb->Execute(QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA) VALUES (1, 'Normal', 23)"));
        fDb->Execute(QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA) VALUES (2, 'Intermédia', 13)"));
        fDb->Execute(QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA) VALUES (3, 'Reduzida', 6)"));
        fController = std::make_unique<TIvasByIdController>(fDb.get());
    }

    // Reads through a connection of its own, so nothing of the controller's is involved.
    QVariant Stored(const QString &ASql)
    {
        // A save that was made but not committed would still show the old value here.
        std::unique_ptr<TpFIBDatabase> other(tltest::ConnectErpDatabase(fErp.path()));
        return other->QueryValue(ASql);
    }
    // Counts the statements of the read manager only. The tests take the number before a call and
    // compare it afterwards, since the absolute value means nothing to them.
    qint64 Statements() const { return fController->OrmManager()->StatementCount(); }

    // Destroyed in reverse order: the controller first, then the connection it uses, then the
    // database.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
    std::unique_ptr<TIvasByIdController> fController;
};

TEST_F(OrmControllerTest, KeyValidityOfTheBase)
{
    // Zero counts as a valid key, while negative numbers, empty text and null values do not.
    // Validity says nothing about type: "A" passes here even for a table with numeric IDs.
    const struct
    {
        QVariant Key;
        bool Valid;
    } cases[] = {
        {QVariant(0), true},          {QVariant(7), true},
        {QVariant(-1), false},        {QVariant(Q_INT64_C(-5)), false},
        {QVariant(QString()), false}, {QVariant(QStringLiteral("A")), true},
        {QVariant(), false},          {QVariant::fromValue(nullptr), false},
        {QVariant(2.5), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fController->IsValidKey(c.Key), c.Valid) << c.Key.toString().toStdString();
}

TEST_F(OrmControllerTest, LoadingTheSameKeyAgainReReadsTheSameObject)
{
    ASSERT_TRUE(fController->Load(1));
    TTAB_IVAS *first = fController->Entity();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->DESIGNACAO().value_or(QString()), QStringLiteral("Normal"));
    EXPECT_FALSE(fController->IsLoading());

    // Changes the row behind the controller's back, so the new text can only arrive if the second
    // Load really reads the row again.
    fDb->Execute(QStringLiteral("UPDATE TAB_IVAS SET DESIGNACAO = 'Normal 2' WHERE ID = 1"));
    ASSERT_TRUE(fController->Load(1));
    // The address must not change, because callers may keep the pointer from the first load. The
    // new values are written into the existing object.
    EXPECT_EQ(fController->Entity(), first);
    EXPECT_EQ(first->DESIGNACAO().value_or(QString()), QStringLiteral("Normal 2"));
    EXPECT_EQ(fController->LastLoadKey(), QVariant(1));
}

TEST_F(OrmControllerTest, FailedLoadsAnswerFalse)
{
    EXPECT_FALSE(fController->Load(99));
    EXPECT_EQ(fController->Entity(), nullptr);
    const qint64 before = Statements();
    EXPECT_FALSE(fController->Load(-1));
    EXPECT_FALSE(fController->Load(QVariant()));
    EXPECT_EQ(Statements(), before); // invalid keys never reach the database
    // A key the manager cannot convert: the error is swallowed, the loaded entity stays.
    ASSERT_TRUE(fController->Load(2));
    TTAB_IVAS *loaded = fController->Entity();
    // The text is not empty and so passes the key check; it fails only when it is converted to the
    // numeric ID.
    EXPECT_FALSE(fController->Load(QStringLiteral("dois")));
    EXPECT_EQ(fController->Entity(), loaded);
    EXPECT_FALSE(fController->IsLoading());
    // The row of the loaded key went away: a failed re-read is a failed load too.
    fDb->Execute(QStringLiteral("DELETE FROM TAB_IVAS WHERE ID = 2"));
    EXPECT_FALSE(fController->Load(2));
}

TEST_F(OrmControllerTest, ClearDropsTheEntityAndTheNextLoadLooksUpAgain)
{
    ASSERT_TRUE(fController->Load(3));
    fController->Clear();
    EXPECT_EQ(fController->Entity(), nullptr);
    // The key outlives Clear. The next Load of 3 must therefore not take the equal key as a sign
    // that an entity is loaded, or it would try to re-read an object that is gone.
    EXPECT_EQ(fController->LastLoadKey(), QVariant(3));
    const qint64 before = Statements();
    ASSERT_TRUE(fController->Load(3));
    EXPECT_EQ(Statements(), before + 1);
    EXPECT_EQ(fController->Entity()->ID(), 3);
}

TEST_F(OrmControllerTest, TheListIsFetchedOnceAndKept)
{
    EXPECT_FALSE(fController->HasList());
    const qint64 before = Statements();
    TTAB_IVAS *two = fController->Get(2);
    ASSERT_NE(two, nullptr);
    // The first Get fetches the whole table with a single statement. The calls that follow, for
    // keys present, absent or invalid, are answered from that list, so the count stays the same.
    EXPECT_EQ(Statements(), before + 1);
    EXPECT_EQ(fController->Get(3)->ID(), 3);
    EXPECT_TRUE(fController->Exists(1));
    EXPECT_FALSE(fController->Exists(9));
    EXPECT_FALSE(fController->Exists(-1));
    EXPECT_TRUE(fController->Exists(two));
    EXPECT_EQ(Statements(), before + 1);
    EXPECT_EQ(fController->All().size(), 3);

    // A row added by others shows only after Add or a full refresh.
    fDb->Execute(QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA) VALUES (4, 'Isento', 0)"));
    // The list still holds the three rows it was fetched with, and a miss in it does not send a
    // new query.
    EXPECT_EQ(fController->Get(4), nullptr);
    EXPECT_TRUE(fController->Add(4));
    EXPECT_EQ(fController->Get(4)->ID(), 4);
    // Adding a listed key again succeeds without a duplicate: the size is 4 and not 5.
    EXPECT_TRUE(fController->Add(4));
    EXPECT_EQ(fController->All().size(), 4);
    EXPECT_FALSE(fController->Add(77));
    EXPECT_FALSE(fController->Add(QStringLiteral("x")));
    EXPECT_FALSE(fController->IsLoading());

    // Only drops the list. The next Get fetches it again, which is why the count is taken after
    // this call and then grows by one.
    fController->FullRefresh();
    EXPECT_FALSE(fController->HasList());
    const qint64 afterRefresh = Statements();
    EXPECT_NE(fController->Get(4), nullptr);
    EXPECT_EQ(Statements(), afterRefresh + 1);
}

TEST_F(OrmControllerTest, AddNeedsAListedTable)
{
    const qint64 before = Statements();
    // With no list there is nothing to add to: the answer is false, and the call neither runs a
    // statement nor fetches the list.
    EXPECT_FALSE(fController->Add(1));
    EXPECT_EQ(Statements(), before);
    TTAB_IVAS loose;
    EXPECT_FALSE(fController->Add(&loose));
    EXPECT_FALSE(fController->HasList());
}

TEST_F(OrmControllerTest, RemoveKeepsTheRow)
{
    TTAB_IVAS *removed = fController->Get(1);
    ASSERT_NE(removed, nullptr);
    fController->Remove(removed);
    EXPECT_EQ(fController->Get(1), nullptr);
    // The object is detached from the manager as well as taken off the list. The row itself stays,
    // so it comes back after a full refresh.
    EXPECT_FALSE(fController->OrmManager()->IsAttached(removed));
    fController->FullRefresh();
    TTAB_IVAS *again = fController->Get(1);
    ASSERT_NE(again, nullptr);
    // The removed object is still alive, so its address cannot have been reused and a different
    // pointer proves a newly read object.
    EXPECT_NE(again, removed);
    // The removed object stays valid while the controller lives.
    EXPECT_EQ(removed->ID(), 1);
}

TEST_F(OrmControllerTest, ListingErrorsReachTheCallerWithTheFlagDown)
{
    fController->fExtraCondition = QStringLiteral("NO_SUCH_COLUMN = 1");
    // Listing lets the database error through, unlike Load, which answers false when the server
    // refuses. The loading flag has to be cleared on the way out, and no half-made list may
    // remain.
    EXPECT_ANY_THROW(fController->Get(1));
    EXPECT_FALSE(fController->IsLoading());
    EXPECT_FALSE(fController->HasList());
}

TEST_F(OrmControllerTest, SavingWritesOnlyWhatChanged)
{
    EXPECT_FALSE(fController->SaveOrUpdate()); // nothing loaded
    ASSERT_TRUE(fController->Load(1));
    const qint64 before = Statements();
    // Saving an unchanged entity counts as success even though no statement is sent.
    EXPECT_TRUE(fController->SaveOrUpdate());
    EXPECT_EQ(Statements(), before); // unchanged: no UPDATE, the change trigger stays quiet
    EXPECT_FALSE(fController->IsSaving());

    fController->Entity()->SetTAXA(22.5);
    EXPECT_TRUE(fController->SaveOrUpdate());
    EXPECT_GT(Statements(), before);
    EXPECT_DOUBLE_EQ(Stored(QStringLiteral("SELECT TAXA FROM TAB_IVAS WHERE ID = 1")).toDouble(), 22.5);

    // A value the column cannot hold: false, and nothing stored.
    fController->Entity()->SetDESIGNACAO(QString(300, u'x'));
    EXPECT_FALSE(fController->SaveOrUpdate());
    EXPECT_FALSE(fController->IsSaving());
    EXPECT_EQ(Stored(QStringLiteral("SELECT DESIGNACAO FROM TAB_IVAS WHERE ID = 1")).toString(),
              QStringLiteral("Normal"));
}

TEST_F(OrmControllerTest, SavedTextsKeepTheirCharactersOrTheSaveFails)
{
    // The fixture speaks ISO8859_1, which carries the ERP's Windows-1252 bytes.
    ASSERT_TRUE(fController->Load(1));
    fController->Entity()->SetDESIGNACAO(QStringLiteral("Taxa 10 € ção"));
    EXPECT_TRUE(fController->SaveOrUpdate());
    EXPECT_EQ(Stored(QStringLiteral("SELECT DESIGNACAO FROM TAB_IVAS WHERE ID = 1")).toString(),
              QStringLiteral("Taxa 10 € ção"));
    // The cast to OCTETS returns the bytes as stored, without conversion to a character set. The
    // euro sign must be the single byte 80, and "ção" the three bytes e7 e3 6f.
    EXPECT_EQ(Stored(QStringLiteral(
                         "SELECT CAST(DESIGNACAO AS VARCHAR(100) CHARACTER SET OCTETS) FROM TAB_IVAS WHERE ID = 1"))
                  .toByteArray()
                  .toHex(),
              QByteArray("54617861203130208020e7e36f"));

    // A character it cannot carry fails the save; the stored text stays.
    fController->Entity()->SetDESIGNACAO(QStringLiteral("Taxa Ω"));
    // Omega does not exist in that character set. The save has to fail, because storing a
    // substitute character would lose text without notice.
    EXPECT_FALSE(fController->SaveOrUpdate());
    EXPECT_EQ(Stored(QStringLiteral("SELECT DESIGNACAO FROM TAB_IVAS WHERE ID = 1")).toString(),
              QStringLiteral("Taxa 10 € ção"));
}

TEST_F(OrmControllerTest, NewEntitiesAreSavedThroughTheReadManager)
{
    // The seed rows came with their IDs: the generator catches up first.
    fController->SetDBSequenceName(QStringLiteral("GEN_TAB_IVAS_ID"));
    // The highest seeded ID is 3, so the next generated one is 4. Without this step the generator
    // could hand out an ID that is already taken.
    ASSERT_TRUE(fController->UpdateDatabaseSequence(true));
    std::unique_ptr<TTAB_IVAS> created;
    ASSERT_TRUE(fController->CreateEntity(created));
    ASSERT_NE(created, nullptr);
    created->SetDESIGNACAO(QStringLiteral("Nova"));
    created->SetTAXA(5);
    ASSERT_TRUE(fController->SaveOrUpdate(created.get()));
    // The generated ID is written back into the object, so the caller can use it without loading
    // the entity again.
    EXPECT_EQ(created->ID(), 4);
    EXPECT_EQ(Stored(QStringLiteral("SELECT COUNT(*) FROM TAB_IVAS WHERE DESIGNACAO = 'Nova'")).toInt(), 1);
    // The read manager owns what it inserted.
    EXPECT_TRUE(fController->OrmManager()->IsAttached(created.get()));
    // The manager deletes the entity, so the unique_ptr has to give it up, or it would be deleted
    // twice.
    static_cast<void>(created.release());
}

// Save answers False when the write fails on the database; a fault of the program is no failed
// save and must stay loud.
TEST_F(OrmControllerTest, SaveAnswersFalseOnlyForFailuresOnTheDatabase)
{
    struct TCase
    {
        const char *Name;
        std::function<bool(TIvasByIdController &)> Save; // true when it answered at all
        bool Throws;
    };
    // The first two cases fail in the database and answer false. The third is a mistake in the use
    // of the manager and must throw.
    const TCase cases[] = {
        {"a value the server refuses",
         [](TIvasByIdController &c) {
             c.Entity()->SetDESIGNACAO(QString(300, u'x'));
             return c.SaveOrUpdate();
         },
         false},
        {"a row another connection deleted",
         [this](TIvasByIdController &c) {
             fDb->Execute(QStringLiteral("DELETE FROM TAB_IVAS WHERE ID = 1"));
             // The row was deleted after the load, so the update finds nothing to change, and that
             // must not pass as a successful save.
             c.Entity()->SetTAXA(21);
             return c.SaveOrUpdate();
         },
         false},
        {"a second object for a managed key",
         [](TIvasByIdController &c) {
             // The controller already manages an object with ID 1. A second one for the same key
             // would leave two versions of one row, so the manager raises an error.
             TTAB_IVAS twin;
             twin.SetID(1);
             twin.SetTAXA(21);
             return c.SaveOrUpdate(&twin);
         },
         true},
    };
    for (const TCase &c : cases) {
        // Puts row 1 back to its starting values, because one of the cases deletes it. Each pass
        // also gets a new controller, so no state carries over.
        fDb->Execute(QStringLiteral("UPDATE OR INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA) VALUES (1, 'Normal', 23) "
                                    "MATCHING (ID)"));
        TIvasByIdController controller(fDb.get());
        ASSERT_TRUE(controller.Load(1)) << c.Name;
        if (c.Throws) {
            EXPECT_THROW(c.Save(controller), EObjectManagerError) << c.Name;
        } else {
            EXPECT_FALSE(c.Save(controller)) << c.Name;
        }
        EXPECT_FALSE(controller.IsSaving()) << c.Name;
        // The rate 21 appears in no seed row. If it is found, one of the refused saves was stored
        // after all.
        EXPECT_EQ(Stored(QStringLiteral("SELECT COUNT(*) FROM TAB_IVAS WHERE TAXA = 21")).toInt(), 0) << c.Name;
    }
}

// A connection the server ended is no failed load or save: the caller must know that nothing
// more can be read or written on it.
TEST_F(OrmControllerTest, ALostConnectionIsNoFalseAnswer)
{
    const struct
    {
        const char *Name;
        std::function<bool(TIvasByIdController &)> Work;
    } cases[] = {
        {"a load", [](TIvasByIdController &c) { return c.Load(3); }},
        {"a save",
         [](TIvasByIdController &c) {
             c.Entity()->SetTAXA(21);
             return c.SaveOrUpdate();
         }},
    };
    for (const auto &c : cases) {
        // The controller works on a connection of its own, so that it can be ended from fDb while
        // fDb itself stays usable.
        std::unique_ptr<TpFIBDatabase> victim(tltest::ConnectErpDatabase(fErp.path()));
        TIvasByIdController controller(victim.get());
        ASSERT_TRUE(controller.Load(1)) << c.Name;
        const QVariant id = victim->QueryValue(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
        // Deleting its row from MON$ATTACHMENTS makes Firebird end that connection. The client
        // notices only when it next uses it, which is inside the work under test.
        fDb->Execute(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"), {id});
        EXPECT_THROW(c.Work(controller), EFIBLostConnect) << c.Name;
        EXPECT_FALSE(controller.IsLoading()) << c.Name;
        EXPECT_FALSE(controller.IsSaving()) << c.Name;
    }
    EXPECT_EQ(Stored(QStringLiteral("SELECT COUNT(*) FROM TAB_IVAS WHERE TAXA = 21")).toInt(), 0);
}

// Fault injection: a subclass whose re-read raises the silent abort, which no look-up may turn
// into a failed load.
TEST_F(OrmControllerTest, TheSilentAbortIsNoFailedLoad)
{
    // Overriding one Refresh hides its other overloads, so the using declaration keeps them
    // reachable. The second using takes over the constructors.
    class TAbortingController : public TIvasByIdController
    {
    public:
        using TIvasByIdController::Refresh;
        using TIvasByIdController::TIvasByIdController;
        void Refresh(TEntity *) override { throw EAbort(); }
    } controller(fDb.get());
    // The first load of a key looks the entity up and does not pass through Refresh, so it
    // succeeds in spite of the fault.
    ASSERT_TRUE(controller.Load(2));
    EXPECT_THROW(controller.Load(2), EAbort); // the same key re-reads the loaded entity
    EXPECT_FALSE(controller.IsLoading());
    EXPECT_EQ(controller.Entity()->ID(), 2);
}

TEST_F(OrmControllerTest, ExistsInDBAnswersFalseWhenTheServerRefusesTheQuery)
{
    // The conversion fails only when rows are fetched, after the statement was prepared.
    fDb->Execute(QStringLiteral("CREATE VIEW TL_FAILING (ID) AS SELECT CAST('x' || ID AS INTEGER) FROM TAB_IVAS"));
    fController->SetDBTableName(QStringLiteral("TL_FAILING"));
    // The view turns ID 1 into 'x1', which is no integer. An error while fetching is answered with
    // false, whereas one while preparing is thrown, and the query must be closed afterwards.
    EXPECT_FALSE(fController->ExistsInDB(2));
    EXPECT_FALSE(fController->IsLoading());
    EXPECT_FALSE(fController->ReadQry()->Active());
}

TEST_F(OrmControllerTest, ExistsInDBAsksTheTable)
{
    EXPECT_TRUE(fController->ExistsInDB(2));
    EXPECT_FALSE(fController->ExistsInDB(42));
    EXPECT_FALSE(fController->ExistsInDB(-3));
    EXPECT_FALSE(fController->ExistsInDB(QVariant()));
    EXPECT_FALSE(fController->IsLoading());
    EXPECT_FALSE(fController->ReadQry()->Active());

    fController->SetDBTableName(QStringLiteral("NO_SUCH_TABLE"));
    EXPECT_ANY_THROW(fController->ExistsInDB(2)); // a preparing error reaches the caller
    EXPECT_FALSE(fController->IsLoading());
    // An empty table name answers false, whereas a name that does not exist raises the server's
    // error.
    fController->SetDBTableName(QString());
    EXPECT_FALSE(fController->ExistsInDB(2));
}

TEST_F(OrmControllerTest, MembersByName)
{
    TTAB_IVAS *iva = fController->Get(3);
    ASSERT_NE(iva, nullptr);
    TObjectManager *manager = fController->OrmManager();
    EXPECT_DOUBLE_EQ(GetEntityMemberValue(manager, iva, QStringLiteral("TAXA")).toDouble(), 6.0);
    // Member names are found regardless of case. An unknown member, a null manager or a null
    // entity gives an invalid QVariant and no exception.
    EXPECT_DOUBLE_EQ(fController->GetEntityValue(iva, QStringLiteral("taxa")).toDouble(), 6.0);
    EXPECT_FALSE(GetEntityMemberValue(manager, iva, QStringLiteral("NO_MEMBER")).isValid());
    EXPECT_FALSE(GetEntityMemberValue(nullptr, iva, QStringLiteral("TAXA")).isValid());
    EXPECT_FALSE(GetEntityMemberValue(manager, nullptr, QStringLiteral("TAXA")).isValid());

    EXPECT_TRUE(SetEntityMemberValue(manager, iva, QStringLiteral("TAXA"), 7.5));
    EXPECT_DOUBLE_EQ(iva->TAXA().value_or(0), 7.5);
    // An empty value is refused and does not clear the member. The last check shows that none of
    // the refused calls changed the 7.5 set before.
    EXPECT_FALSE(SetEntityMemberValue(manager, iva, QStringLiteral("TAXA"), QVariant()));
    EXPECT_FALSE(SetEntityMemberValue(manager, iva, QStringLiteral("NO_MEMBER"), 1));
    EXPECT_FALSE(SetEntityMemberValue(nullptr, iva, QStringLiteral("TAXA"), 1));
    EXPECT_DOUBLE_EQ(iva->TAXA().value_or(0), 7.5);
}

TEST_F(OrmControllerTest, TheWriteManagerDoesNotOwnItsEntities)
{
    EXPECT_TRUE(fController->OrmManager()->OwnsObjects());
    // The read manager owns the entities. If the write manager owned them too, the same object
    // would be deleted twice.
    EXPECT_FALSE(fController->OrmWriteManager()->OwnsObjects());
    EXPECT_TRUE(fController->OrmWriteManager()->UseTransactions());
}

TEST_F(OrmControllerTest, SequenceOfTheControlledTable)
{
    fController->SetDBSequenceName(QStringLiteral("GEN_TAB_IVAS_ID"));
    ASSERT_TRUE(fController->UpdateDatabaseSequence(true));
    EXPECT_EQ(Stored(QStringLiteral("SELECT NEXT VALUE FOR GEN_TAB_IVAS_ID FROM RDB$DATABASE")).toInt(), 4);
}

} // namespace
