#pragma once

// An installation of the program for the window tests: fresh copies of its three databases
// reached through the private test server, the data module opened on them, a stand-in ERP
// database for the tasks, a clock the test sets, and the real generic task executer under the
// transport name "NET" (it reads no files and delivers nothing, so a run of a task without
// tables does the whole round and succeeds).

#include "engine/TrovelinkDM.h"
#include "engine/tlRegisteredClasses.h"
#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "shell/tlShellForms.h"
#include "tests/common/ErpDatabase.h"
#include "tests/engine/EngineTestSupport.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

class TTrovelinkMainForm;

namespace tltest {

// The forms of other units as the window sees them, answered by the test. These units are
// built and tested on their own; the window needs only their answers here.
class TScriptedShellForms : public ItlShellForms
{
public:
    bool Provides(TtlShellForm) const override { return true; }
    void LoadOptions() override { ++OptionsLoads; }
    bool RunMinimized() const override { return Minimized; }
    bool CheckAdminPassword(TtlPasswordGate AGate) override
    {
        Gates << AGate;
        return PasswordAnswer;
    }
    bool UpgradeDatabases(TtlData &, QWidget *) override { return true; }
    bool EditTask(TtlSyncTask &ATask, QWidget *) override
    {
        ++EditorOpened;
        return Editor ? Editor(ATask) : false;
    }
    void ShowLogs(TpFIBDatabase &, TtlSyncTask &ATask, QWidget *) override { LogsShownFor << ATask.Name(); }
    void CheckDocumentSequence(TtlSyncTask &ATask, QWidget *) override { SequenceFor << ATask.Name(); }
    bool AskDateTimeInterval(const QString &ACaption, QDateTime &ASince, QDateTime &AUntil, QWidget *) override
    {
        IntervalCaption = ACaption;
        IntervalStart = ASince;
        if (!IntervalSince.isValid())
            return false;
        ASince = IntervalSince;
        AUntil = IntervalUntil;
        return true;
    }
    void EditOptions(QWidget *) override
    {
        ++OptionsOpened;
        if (WhileOptionsOpen)
            WhileOptionsOpen();
    }

    bool Minimized = false;
    bool PasswordAnswer = true;
    QList<TtlPasswordGate> Gates;
    int OptionsLoads = 0;
    int OptionsOpened = 0;
    int EditorOpened = 0;
    std::function<bool(TtlSyncTask &)> Editor; // nullptr: cancelled
    std::function<void()> WhileOptionsOpen;
    QStringList LogsShownFor;
    QStringList SequenceFor;
    QString IntervalCaption;
    QDateTime IntervalStart;
    QDateTime IntervalSince; // invalid: the dialog is cancelled
    QDateTime IntervalUntil;
};

class TShellInstall
{
public:
    TShellInstall();
    ~TShellInstall();

    // A task stored in the tasks database, on the stand-in ERP database, transport "NET",
    // import only, active, without a schedule.
    std::unique_ptr<TtlSyncTask> NewTask(const QString &AName);
    void StoreTask(const QString &AName, const std::function<void(TtlSyncTask &)> &AConfigure = {});
    // The window on the installation, its tasks loaded, with the test's clock and executers;
    // on the scripted forms unless given others.
    std::unique_ptr<TTrovelinkMainForm> NewForm(ItlShellForms *AForms = nullptr);

    // The texts of the EVENTS lines of every task, oldest first.
    QStringList EventLines() const;
    int StoredTaskCount() const;
    QStringList StoredTaskNames() const;

    TProgramInstall Install;
    TErpDatabase Erp;
    std::unique_ptr<TtlData> Data;
    TScriptedShellForms Forms;
    TScriptedOperatorDialogs Dialogs;
    QDateTime Now;
    TtlTaskExecuterRegistry TaskExecuters;
    TtlTableExecuterRegistry TableExecuters;

private:
    TOperatorDialogsScope fDialogsScope;
};

// A wall-clock time in the past that every test schedule is laid on.
QDateTime At(const QString &AText);

} // namespace tltest
