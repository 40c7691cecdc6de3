/*
 * Sets up a throw-away installation for the main window tests and reads back what a run left in
 * its databases. The constructor writes the ini file, creates the data module and fills the
 * executer registries; tasks and windows are made from that state afterwards. A window borrows the
 * data module, the forms, the clock and the registries, so it has to be destroyed before the
 * installation. Reading back uses connections of its own, so it sees committed rows only.
 */
#include "tests/shell/MainFormTestSupport.h"

#include "engine/tlTableExecuter.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/util/MyUtils.h"
#include "platform/core/Win1252.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "shell/TrovelinkMainForm.h"
#include "tests/common/TestSupport.h"
#include "foundation/stock/uStocks.h"
#include "tests/platform/FBTestDatabase.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tltest {

QDateTime At(const QString &AText)
{
    return QDateTime::fromString(AText, u"yyyy-MM-dd HH:mm:ss"_s);
}

// fDialogsScope is the last member declared, so it is set up once Dialogs exists and torn down
// before Dialogs goes.
TShellInstall::TShellInstall() : Now(At(u"2025-03-10 09:00:00"_s)), fDialogsScope(&Dialogs)
{
    const QByteArray ini = "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD="
                           + ToAnsi(ScramblePassword(TestFBPassword(), u"DB_PASSWORD"_s)) + "\r\n";
    EXPECT_TRUE(WriteFileBytes(Install.FilePath(u"trovelink.ini"_s), ini));
    TtlDataSettings settings;
    settings.AppDir = Install.Folder();
    settings.GetMainDBPath = [prefix = Install.PathPrefix()] { return prefix; };
    Data = std::make_unique<TtlData>(std::move(settings));

    TaskExecuters.Register(&typeid(TtlTaskExecuter), u"NET"_s,
                           [](TtlSyncTask &ATask) { return std::make_unique<TtlTaskExecuter>(ATask); });
    TtlTableExecuter::Register(TableExecuters);
}

TShellInstall::~TShellInstall()
{
    // Freed here, ahead of the members' own destruction, so that the data module is gone before
    // the stock queue is waited for and deleted.
    Data.reset();
    // An import readies the ERP data layer's stock queue; it goes with the installation.
    if (GThreadStockController) {
        EXPECT_TRUE(GThreadStockController->WaitUntilIdle(std::chrono::seconds(60)));
    }
    // The global is already null when the delete starts; with no queue this deletes null, which
    // does nothing.
    delete std::exchange(GThreadStockController, nullptr);
}

std::unique_ptr<TtlSyncTask> TShellInstall::NewTask(const QString &AName)
{
    auto task = std::make_unique<TtlSyncTask>();
    task->SetName(AName);
    task->SetTransportKind(tltkNetwork);
    task->SetTaskType(tlttImport);
    task->SetActive(true);
    UseLocalDatabase(*task, Erp.path());
    return task;
}

void TShellInstall::StoreTask(const QString &AName, const std::function<void(TtlSyncTask &)> &AConfigure)
{
    // AConfigure runs after the defaults and before the save, so it can override them.
    auto task = NewTask(AName);
    if (AConfigure)
        AConfigure(*task);
    task->SaveToDB(false);
}

std::unique_ptr<TTrovelinkMainForm> TShellInstall::NewForm(ItlShellForms *AForms)
{
    auto form = std::make_unique<TTrovelinkMainForm>(Data.get(), AForms ? *AForms : Forms);
    TtlRunServices services;
    // Now is read at each call, so a test can move the clock after the window is made.
    services.Clock = [this] { return Now; };
    services.TaskExecuters = &TaskExecuters;
    services.TableExecuters = &TableExecuters;
    form->SetTaskRunServices(services);
    form->LoadTasks();
    return form;
}

namespace {

// Gives the first field of each row as text, one value per row, so the list's size is the row
// count.
QVariantList Column(const TProgramInstall &AInstall, const QString &AFile, const QString &ASQL)
{
    auto db = AInstall.Connect(AFile);
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    tr.SetTPBMode(tpbReadCommitted);
    tr.StartTransaction();
    TpFIBQuery q;
    q.SetDatabase(db.get());
    q.SetTransaction(&tr);
    q.SetSQL(ASQL);
    q.ExecQuery();
    QVariantList values;
    for (; !q.Eof(); q.Next())
        values << q.Fields()[0]->AsString();
    q.Close();
    tr.Commit();
    return values;
}

QStringList Texts(const QVariantList &AValues)
{
    QStringList texts;
    for (const QVariant &value : AValues)
        texts << value.toString();
    return texts;
}

} // namespace

QStringList TShellInstall::EventLines() const
{
    return Texts(Column(Install, u"trovelink_logs.fdb"_s, u"SELECT TEXT FROM EVENTS ORDER BY ID"_s));
}

int TShellInstall::StoredTaskCount() const
{
    return int(Column(Install, u"trovelink_tasks.fdb"_s, u"SELECT TASK_ID FROM TASKS"_s).size());
}

QStringList TShellInstall::StoredTaskNames() const
{
    return Texts(Column(Install, u"trovelink_tasks.fdb"_s, u"SELECT NAME FROM TASKS ORDER BY ID"_s));
}

} // namespace tltest
