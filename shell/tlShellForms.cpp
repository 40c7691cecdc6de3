#include "shell/tlShellForms.h"

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "shell/DBUpgradeDlg.h"
#include "shell/DocSequencesDlg.h"
#include "shell/TrovelinkLogsDlg.h"
#include "shell/TrovelinkTaskDlg.h"
#include "shell/tlOptions.h"
#include "shell/ufrmDateTimeInterval.h"
#include "shell/ufrmOptions.h"

// A form whose unit has not joined the build yet is not offered, and nothing is asked of it.

TtlShellForms::TtlShellForms() = default;
TtlShellForms::~TtlShellForms() = default;

bool TtlShellForms::Provides(TtlShellForm AForm) const
{
    return AForm == TtlShellForm::Options || AForm == TtlShellForm::DateTimeInterval
           || AForm == TtlShellForm::TaskEditor || AForm == TtlShellForm::DocumentSequence
           || AForm == TtlShellForm::LogViewer;
}

void TtlShellForms::LoadOptions()
{
    tlOptions->LoadFromINI();
}

bool TtlShellForms::RunMinimized() const
{
    return tlOptions->RunMinimized();
}

bool TtlShellForms::CheckAdminPassword(TtlPasswordGate AGate)
{
    switch (AGate) {
    case TtlPasswordGate::OnConfig: return ::CheckAdminPassword(tlOptions->PasswordOnConfig());
    case TtlPasswordGate::OnRestore: return ::CheckAdminPassword(tlOptions->PasswordOnRestore());
    case TtlPasswordGate::OnClose: return ::CheckAdminPassword(tlOptions->PasswordOnClose());
    case TtlPasswordGate::OnExecute: return CheckManualRunPassword();
    }
    return false;
}

bool TtlShellForms::UpgradeDatabases(TtlData &AData, QWidget *AParent)
{
    return ExecuteDBUpgrade(AData, AParent);
}

bool TtlShellForms::EditTask(TtlSyncTask &ATask, QWidget *AParent)
{
    // One editor per command, freed after it.
    TTrovelinkTaskForm editor(AParent);
    return editor.Execute(ATask) == mrOk;
}

void TtlShellForms::ShowLogs(TpFIBDatabase &ALogsDB, TtlSyncTask &ATask, QWidget *AParent)
{
    Q_UNUSED(AParent);
    // Made on first use and kept, without owner, until the program ends.
    if (!fLogsForm)
        fLogsForm = std::make_unique<TLogsForm>();
    fLogsForm->Execute(&ALogsDB, &ATask);
}

void TtlShellForms::CheckDocumentSequence(TtlSyncTask &ATask, QWidget *AParent)
{
    Q_UNUSED(AParent);
    // One dialog, without owner, kept until the program ends.
    if (EnsureDocSequencesForm())
        DocSequencesForm->Execute(&ATask);
}

bool TtlShellForms::AskDateTimeInterval(const QString &ACaption, QDateTime &ASince, QDateTime &AUntil, QWidget *AParent)
{
    Q_UNUSED(AParent);
    // One dialog, without owner, kept for the next use.
    if (!fTrovelnkDateTimeIntervalForm)
        fTrovelnkDateTimeIntervalForm = std::make_unique<TTrovelnkDateTimeIntervalForm>();
    return fTrovelnkDateTimeIntervalForm->Execute(ACaption, ASince, AUntil);
}

void TtlShellForms::EditOptions(QWidget *AParent)
{
    Q_UNUSED(AParent);
    if (EnsureOptionsForm())
        tlOptionsForm->Execute();
}
