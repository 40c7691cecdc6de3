#pragma once

// The forms that the start-up and the main window open and that live in units of their own:
// the database upgrade, the options with the administrator-password gate, the task editor,
// the log viewer, the document-sequence check and the date-interval dialog. The window reaches
// them through this interface, so that each can be built, replaced and tested on its own.

#include <QDateTime>
#include <QString>

#include <memory>

class QWidget;
class TpFIBDatabase;
class TtlData;
class TLogsForm;
class TtlSyncTask;
class TTrovelnkDateTimeIntervalForm;

// Which option flag a protected command passes to the administrator-password gate; OnExecute
// guards the run commands of the window.
enum class TtlPasswordGate { OnConfig, OnRestore, OnClose, OnExecute };

// The forms whose commands the window offers only when the form is there.
enum class TtlShellForm { TaskEditor, LogViewer, DocumentSequence, DateTimeInterval, Options };

class ItlShellForms
{
public:
    virtual ~ItlShellForms() = default;

    virtual bool Provides(TtlShellForm AForm) const = 0;

    // The program options (tlOptions) read again from the settings file.
    virtual void LoadOptions() = 0;
    virtual bool RunMinimized() const = 0;
    // True when the command may go on: no password asked for that flag, or the right one typed.
    virtual bool CheckAdminPassword(TtlPasswordGate AGate) = 0;

    // Brings the tasks and logs databases up to date; false when either upgrade failed.
    virtual bool UpgradeDatabases(TtlData &AData, QWidget *AParent) = 0;

    // The task editor on ATask; true when it was closed with OK.
    virtual bool EditTask(TtlSyncTask &ATask, QWidget *AParent) = 0;
    virtual void ShowLogs(TpFIBDatabase &ALogsDB, TtlSyncTask &ATask, QWidget *AParent) = 0;
    virtual void CheckDocumentSequence(TtlSyncTask &ATask, QWidget *AParent) = 0;
    // The interval dialog; true when accepted, the two values then written.
    virtual bool AskDateTimeInterval(const QString &ACaption, QDateTime &ASince, QDateTime &AUntil,
                                     QWidget *AParent) = 0;
    // The options dialog, modal.
    virtual void EditOptions(QWidget *AParent) = 0;
};

// The forms of this build. A form whose unit is not part of it is not offered: its command
// stays disabled, and the calls that need an answer give the one that changes nothing.
class TtlShellForms : public ItlShellForms
{
public:
    TtlShellForms();
    ~TtlShellForms() override;
    TtlShellForms(const TtlShellForms &) = delete;
    TtlShellForms &operator=(const TtlShellForms &) = delete;

    bool Provides(TtlShellForm AForm) const override;
    void LoadOptions() override;
    bool RunMinimized() const override;
    bool CheckAdminPassword(TtlPasswordGate AGate) override;
    bool UpgradeDatabases(TtlData &AData, QWidget *AParent) override;
    bool EditTask(TtlSyncTask &ATask, QWidget *AParent) override;
    void ShowLogs(TpFIBDatabase &ALogsDB, TtlSyncTask &ATask, QWidget *AParent) override;
    void CheckDocumentSequence(TtlSyncTask &ATask, QWidget *AParent) override;
    bool AskDateTimeInterval(const QString &ACaption, QDateTime &ASince, QDateTime &AUntil, QWidget *AParent) override;
    void EditOptions(QWidget *AParent) override;

private:
    std::unique_ptr<TTrovelnkDateTimeIntervalForm> fTrovelnkDateTimeIntervalForm;
    std::unique_ptr<TLogsForm> fLogsForm;
};
