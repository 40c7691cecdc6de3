// The connection kit the task and both executers hold: their datasets read and write alike, and
// the task's kept connection, cut by the server, is found lost and opened again.

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlTableExecuter.h"
#include "engine/tlTaskExecuter.h"

#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/common/ErpDatabase.h"
#include "tests/engine/EngineTestSupport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Checks three things against a temporary ERP database: datasets writing through their owners'
// transactions, a kit destroyed with writes pending, and a task reconnecting. A second connection,
// separate from the objects under test, sees just what has been committed, so its counts tell a
// post from a commit. In the last test such a connection also ends the task's attachment. The
// derived class republishes two accessors so that the tests can call them from outside the
// executer.
class TKitTableExecuter : public TtlTableExecuter
{
public:
    using TtlTableExecuter::TtlTableExecuter;
    using TtlTableExecuter::DS1Local;
    using TtlTableExecuter::TW1Local;
};

TEST(ConnectionKit, TheTaskAndBothExecutersReadAndWriteAlike)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    auto other = tltest::ServerConnection(erp.path());
    other->Open();
    other->Execute(u"CREATE TABLE TL_KIT (ID BIGINT NOT NULL PRIMARY KEY, NOME VARCHAR(20))"_s);
    // The server changes the row as it is stored, so 'ana' still in the dataset and 'ANA' in the
    // table tell a value kept by the client from one read back.
    other->Execute(u"CREATE TRIGGER TL_KIT_BI FOR TL_KIT BEFORE INSERT AS BEGIN NEW.NOME = UPPER(NEW.NOME); END"_s);

    TtlSyncTask task;
    tltest::UseLocalDatabase(task, erp.path());
    ASSERT_TRUE(task.OpenLocalDB());
    // The executers are built on one another, run on the task and table on run, so this
    // declaration order also makes them go in reverse, before the task.
    TtlTaskExecuter run(task);
    TKitTableExecuter table(run);
    struct THolder
    {
        const char *Name;
        TpFIBDataSet *DataSet;
        TpFIBTransaction *Write;
    };
    const THolder holders[] = {
        {"task", task.DS1Local(), task.TRLocal()},
        {"task executer", run.DS1Local(), run.TW1Local()},
        {"table executer", table.DS1Local(), table.TW1Local()},
    };
    // Above the 32-bit maximum of 2147483647, so a narrowed key would show. The increment before
    // use gives 5000000001, 5000000002 and 5000000003, one unused key per holder.
    qint64 id = 5000000000;
    for (const THolder &h : holders) {
        SCOPED_TRACE(h.Name);
        TpFIBDataSet &ds = *h.DataSet;
        ds.SetSelectSQL(u"SELECT ID, NOME FROM TL_KIT"_s);
        ds.Open();
        EXPECT_EQ(ds.FieldByName(u"ID"_s)->DataType(), ftLargeint) << "a BIGINT stays a whole number";
        ds.Append();
        ds.FieldByName(u"ID"_s)->SetValue(++id);
        ds.FieldByName(u"NOME"_s)->SetValue(u"ana"_s);
        ds.Post();
        EXPECT_EQ(ds.FieldByName(u"NOME"_s)->AsString(), u"ana"_s) << "a post does not read the row back";
        EXPECT_EQ(other->QueryValue(u"SELECT COUNT(*) FROM TL_KIT WHERE ID = ?"_s, {id}).toInt(), 0)
            << "nothing is committed on its own";
        CommitWhenActive(h.Write);
        EXPECT_EQ(other->QueryValue(u"SELECT NOME FROM TL_KIT WHERE ID = ?"_s, {id}).toString(), u"ANA"_s)
            << "written on the write transaction";
        ds.Close();
        // Ends the dataset's own transaction too, after the close, so that nothing stays open when
        // the next holder uses the table.
        CommitWhenActive(ds.Transaction());
    }
}

// Work is committed by whoever did it: a kit that goes with a write still open takes it back,
// on every one of its write transactions.
TEST(ConnectionKit, AKitDestroyedWithOpenWritesLeavesNothingWritten)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    auto other = tltest::ServerConnection(erp.path());
    other->Open();
    other->Execute(u"CREATE TABLE TL_KIT (ID BIGINT NOT NULL PRIMARY KEY, NOME VARCHAR(20))"_s);
    {
        // The inner block destroys the kit before the final count, while the observing connection
        // lives on.
        TtlConnectionKit kit(tltest::ServerConnection(erp.path()));
        ASSERT_TRUE(kit.Open());
        qint64 id = 0;
        // Each write transaction inserts its own key, 1 then 2; a shared key would make the second
        // insert conflict with the first, still uncommitted.
        for (TpFIBTransaction *write : {kit.TW1.get(), kit.TW2.get()}) {
            std::unique_ptr<TpFIBQuery> query = kit.CreateQuery(write);
            query->SetSQL(u"INSERT INTO TL_KIT (ID, NOME) VALUES (?, 'aberta')"_s);
            write->EnsureActive();
            query->ExecWP({++id});
            query->Close();
        }
        // Both must still be open here, or the count of zero would say nothing about what
        // destruction does.
        ASSERT_TRUE(kit.TW1->Active() && kit.TW2->Active());
    }
    EXPECT_EQ(other->QueryValue(u"SELECT COUNT(*) FROM TL_KIT"_s).toInt(), 0);
}

TEST(ConnectionKit, TheTasksKeptConnectionCutByTheServerIsOpenedAgain)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    TtlSyncTask task;
    tltest::UseLocalDatabase(task, erp.path());
    ASSERT_TRUE(task.OpenLocalDB());
    TpFIBDatabase &db = *task.DBLocal();
    // The server's number for this attachment: it selects the one to end, and later shows that the
    // new connection is a different one.
    const QVariant attachment = db.QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);

    // The server ends the attachment, as a restart does.
    auto killer = tltest::ServerConnection(erp.path());
    killer->Open();
    killer->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {attachment});
    QDeadlineTimer limit(std::chrono::seconds(60));
    // Ending an attachment is not immediate, so the row is polled every 10 ms, for up to 60
    // seconds, until it has gone.
    while (killer->QueryValue(u"SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {attachment})
               .toInt()
           > 0) {
        ASSERT_FALSE(limit.hasExpired()) << "the server kept the attachment";
        QThread::msleep(10);
    }
    // The loss has to be unnoticed at this point, otherwise the next call would have nothing to
    // discover.
    ASSERT_TRUE(db.Connected()) << "nothing has told the client yet";

    task.DropLostConnections();
    EXPECT_FALSE(db.Connected());
    ASSERT_TRUE(task.OpenLocalDB());
    EXPECT_EQ(task.DBLocal(), &db) << "the same kit, connected again";
    EXPECT_NE(db.QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s), attachment);
    EXPECT_FALSE(task.GetTablePrimaryKey(u"STOCK_ARMAZENS"_s).isEmpty()) << "its statements work again";
}

} // namespace
