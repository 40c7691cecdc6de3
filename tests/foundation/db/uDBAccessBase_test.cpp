#include "foundation/db/uDBAccessBase.h"

#include "tests/common/ErpDatabase.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

namespace {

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
        return fDb->QueryValue(QStringLiteral("SELECT NEXT VALUE FOR ") + QString::fromLatin1(sequence)
                               + QStringLiteral(" FROM RDB$DATABASE")).toLongLong();
    }

    int CountRows(const QString &where = {})
    {
        std::unique_ptr<TpFIBDatabase> other(tltest::ConnectErpDatabase(fErp.path()));
        return other->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TL_SEQ") + where).toInt();
    }

    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

TEST_F(DBAccessBaseTest, GivenTransactionsStayTheCallers)
{
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), TACommit));
    std::unique_ptr<TpFIBTransaction> write(CreateFIBWriteTransaction(fDb.get(), TACommit));
    read->StartTransaction();
    write->StartTransaction();
    QPointer<TpFIBTransaction> qryWrite;
    {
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
        base.CommitWrite();
        EXPECT_FALSE(qryWrite->Active());
        EXPECT_FALSE(write->Active());
        EXPECT_EQ(CountRows(), 1);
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
    EXPECT_NE(base.ReadTransaction(), nullptr);

    base.WriteSQL()->SetSQL(QStringLiteral("INSERT INTO TL_SEQ VALUES (1, 'a')"));
    base.WriteSQL()->ExecQuery();
    EXPECT_TRUE(write->Active());
    base.RollbackWrite();
    EXPECT_FALSE(write->Active());
    EXPECT_EQ(CountRows(), 0);
}

TEST_F(DBAccessBaseTest, CreatedTransactionsAreCommittedAndFreed)
{
    QPointer<TpFIBTransaction> read, write, qryRead;
    {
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
        read->StartTransaction();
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
    TpFIBTransaction *own = base.ReadQry()->Transaction();
    EXPECT_TRUE(own->Active());
    base.CommitRead();
    EXPECT_FALSE(own->Active());
    EXPECT_FALSE(read->Active());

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
    base.EndWorking();
    EXPECT_FALSE(base.IsWorking());
    base.BeginWorking();
    base.BeginWorking();
    base.EndWorking();
    EXPECT_TRUE(base.IsWorking());
    base.EndWorking();
    EXPECT_FALSE(base.IsWorking());
    EXPECT_FALSE(base.IsModified() || base.IsLoading() || base.IsSaving() || base.SQLError());
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("S"), QStringLiteral("T"), true));
}

TEST(DBAccessBaseState, NoDatabaseAbortsSilently)
{
    EXPECT_THROW(TDBAccessBase(nullptr, nullptr, nullptr, false), EAbort);
}

TEST_F(DBAccessBaseTest, SequenceRestartsAboveTheHighestWideId)
{
    const qint64 high = Q_INT64_C(5000000000); // above 2^32
    fDb->Execute(QStringLiteral("INSERT INTO TL_SEQ VALUES (?, 'x')"), {high});
    fDb->Execute(QStringLiteral("INSERT INTO TL_SEQ VALUES (7, 'y')"));
    TDBAccessBase base(fDb.get(), nullptr, nullptr, false);
    ASSERT_TRUE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_SEQ"), true));
    EXPECT_FALSE(base.WriteSQL()->Transaction()->Active());
    EXPECT_EQ(NextValue(), high + 1);

    // Run again: still just above the highest ID, never below.
    ASSERT_TRUE(base.UpdateDatabaseSequence(QStringLiteral("gen_tl_seq"), QStringLiteral("tl_seq"), true));
    EXPECT_EQ(NextValue(), high + 1);
}

TEST_F(DBAccessBaseTest, SequenceOfAnEmptyTableStartsAtOne)
{
    fDb->QueryValue(QStringLiteral("SELECT GEN_ID(GEN_TL_SEQ, 40) FROM RDB$DATABASE"));
    TDBAccessBase base(fDb.get(), nullptr, nullptr, false);
    ASSERT_TRUE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_SEQ"), false));
    EXPECT_TRUE(base.WriteSQL()->Transaction()->Active());
    base.CommitWrite();
    EXPECT_EQ(NextValue(), 1);
}

TEST_F(DBAccessBaseTest, SequenceNamesAreChecked)
{
    fDb->QueryValue(QStringLiteral("SELECT GEN_ID(GEN_TL_SEQ, 40) FROM RDB$DATABASE"));
    TDBAccessBase base(fDb.get(), nullptr, nullptr, false);
    EXPECT_FALSE(base.UpdateDatabaseSequence(QString(), QStringLiteral("TL_SEQ"), true));
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QString(), true));
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("GEN_NONE"), QStringLiteral("TL_SEQ"), true));
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_SEQ; DROP TABLE X"), true));
    EXPECT_FALSE(base.UpdateDatabaseSequence(QStringLiteral("GEN_TL_SEQ"), QStringLiteral("TL_TEST_RESULTS"), true));
    EXPECT_EQ(NextValue(), 41);
}

} // namespace
