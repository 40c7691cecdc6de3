#include "shell/tlShellForms.h"

// Until a form's unit joins the build, its command is not offered and nothing is asked.

bool TtlShellForms::Provides(TtlShellForm AForm) const
{
    Q_UNUSED(AForm);
    return false;
}

void TtlShellForms::LoadOptions() {}

bool TtlShellForms::RunMinimized() const
{
    return false;
}

bool TtlShellForms::CheckAdminPassword(TtlPasswordGate AGate)
{
    Q_UNUSED(AGate);
    return true; // no administrator password can be set without the options
}

bool TtlShellForms::UpgradeDatabases(TtlData &AData, QWidget *AParent)
{
    Q_UNUSED(AData);
    Q_UNUSED(AParent);
    return true; // the databases are those the installation shipped, at their newest version
}

bool TtlShellForms::EditTask(TtlSyncTask &ATask, QWidget *AParent)
{
    Q_UNUSED(ATask);
    Q_UNUSED(AParent);
    return false;
}

void TtlShellForms::ShowLogs(TpFIBDatabase &ALogsDB, TtlSyncTask &ATask, QWidget *AParent)
{
    Q_UNUSED(ALogsDB);
    Q_UNUSED(ATask);
    Q_UNUSED(AParent);
}

void TtlShellForms::CheckDocumentSequence(TtlSyncTask &ATask, QWidget *AParent)
{
    Q_UNUSED(ATask);
    Q_UNUSED(AParent);
}

bool TtlShellForms::AskDateTimeInterval(const QString &ACaption, QDateTime &ASince, QDateTime &AUntil,
                                        QWidget *AParent)
{
    Q_UNUSED(ACaption);
    Q_UNUSED(ASince);
    Q_UNUSED(AUntil);
    Q_UNUSED(AParent);
    return false;
}

void TtlShellForms::EditOptions(QWidget *AParent)
{
    Q_UNUSED(AParent);
}
