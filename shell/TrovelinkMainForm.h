#pragma once

// The main window: the task list, the log lines of the selected task, the task and program
// commands, the status bar, the notification-area icon and the ten-second scheduler timer.
// It owns the loaded tasks and is the only place that starts task runs (scheduled, on demand
// or from the command line). Runs are synchronous on the window thread; the window stays
// alive because the run processes pending events (with each log line, between rows, and
// while a server keeps it waiting: TtlTransferWaitPump), and flags keep re-entry out.

#include "engine/tlRunContext.h"
#include "engine/tlTaskClasses.h"
#include "foundation/util/Utils.h"
#include "shell/tlLogLinesModel.h"
#include "shell/tlLoneTables.h"
#include "shell/tlShellForms.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QTimer;
class QTableView;
class QToolButton;
class TtlData;
class TtlLogLinesModel;
class TtlTrayIcon;

class TTrovelinkMainForm : public QMainWindow
{
    Q_OBJECT
public:
    // EAbort after "As bases de dados do Trovelink não estão inicializadas!" when the data
    // module lacks its logs or tasks database.
    TTrovelinkMainForm(TtlData *AData, ItlShellForms &AForms, QWidget *AParent = nullptr);
    ~TTrovelinkMainForm() override;

    // The services every task of the window runs with (the clock of the schedule above all);
    // empty slots are the program's own. Set before LoadTasks.
    void SetTaskRunServices(const TtlRunServices &AServices) { fTaskRunServices = AServices; }
    const TtlRunServices &TaskRunServices() const { return fTaskRunServices; }

    void LoadTasks();

    // Refused silently while a dialog of the window is open, for an index without a task,
    // while a run is in progress, for a running task, and for a manual-only or inactive task
    // the scheduler asks for; a manual run of an inactive task (or, by name, of a missing one)
    // says why it did not run. Dates are Delphi date-times, 0 for none.
    void RunTask(int ATaskIndex, bool AIsManualRun, TtlTaskType AExecuteType);
    void RunTask(int ATaskIndex, bool AIsManualRun, TtlTaskType AExecuteType, double AExecuteSince,
                 double AExecuteUntil);
    // The first task of that name, without regard to case.
    void RunTask(const QString &ATaskName, bool AIsManualRun, TtlTaskType AExecuteType);
    void RunTask(const QString &ATaskName, bool AIsManualRun, TtlTaskType AExecuteType, double AExecuteSince,
                 double AExecuteUntil);

    // What the last call of RunTask came to: the task's own outcome; NotRun also when the
    // window did not start the run.
    enum class TRunOutcome { NotRun, Failed, Succeeded };
    TRunOutcome LastRunOutcome() const { return fLastRunOutcome; }

    // Shows the notification-area icon and hides the window; where the desktop has no
    // notification area the window is minimised instead, so that it can still be reached.
    void HideWindowToTray();
    // Brings the window back (the restore gate first when it is hidden or minimised).
    void RestoreFromTray();
    void CheckTimer();
    void TaskExecuteEventLog(TtlSyncTask &ASender, const QString &AText);

    bool AreTasksRunning() const { return fTasksRunningCount > 0; }
    void SetAreTasksRunning(bool AValue);

    // Every display line as it is made (the console of a run from the command line).
    std::function<void(const QString &ALine)> OnDisplayLine;
    // What the window says of a run that did not succeed or did not run ("A tarefa falhou:
    // ..."), when set: the message goes there (standard error of a run from the command line)
    // in place of OnDisplayLine, and shows in the window as the other lines do.
    std::function<void(const QString &AText)> OnRunMessage;

    // "Corvane - Trovelink v22 - " and the sites the tasks name (IDLocal), else the program
    // folder: two windows of two sites are told apart.
    QString Caption() const;

    // --- what the window holds, for the program and its tests
    int TaskCount() const { return fTasksList.Count(); }
    TtlSyncTask *Task(int AIndex) const;
    // Index of the object in the task list; -1 when it is not there.
    int IndexOfTask(const TtlSyncTask *ATask) const;
    // The display lines of the task at AIndex.
    QStringList TaskLines(int AIndex) const;
    int SelectedIndex() const;
    const QString &TempFolder() const { return fTempFolder; }
    bool IsWindowActive() const { return fIsWindowActive; }
    bool IsEditingTask() const { return fIsEditingTask; }
    TtlTrayIcon *TrayIcon() const { return TrayIcon1; }

    // "yyyy-mm-dd|HH:nn:ss|text".
    static QString DisplayLine(const QDateTime &AWhen, const QString &AText);

    // --- controls
    QListWidget *lvTarefas;
    QGroupBox *gbTarefas;
    // The selected task's lines; a run's lines reach it in batches (ShowLogLines).
    QTableView *mclbTaskLogs;
    TtlLogLinesModel *fLogLines;
    QLabel *StatusVersion;
    QLabel *StatusActivity;
    QTimer *MainTimer;
    QToolButton *btnExecutarTarefa;
    QMenu *pmExecutarTarefa;
    QAction *actNovaTarefa;
    QAction *actEditarTarefa;
    QAction *actEliminarTarefa;
    QAction *actDuplicarTarefa;
    QAction *actExecutarTarefa;
    QAction *actExecutarReceber;
    QAction *actExecutarEnviar;
    QAction *actExecutarEntreDatas;
    QAction *actVerLogs;
    QAction *actSequenciaDocumentos;
    QAction *actDefinicoes;
    QAction *actMinimizar;
    QAction *actFechar;

    // --- event handlers
    void MainTimerTimer();
    void btnNovaTarefaClick();
    void btnEditarTarefaClick();
    void btnEliminarTarefaClick();
    void btnDuplicarTarefaClick();
    void btnExecutarTarefaClick();
    void btnExecutarReceberClick();
    void btnExecutarEnviarClick();
    void btnExecutarEntreDatasClick();
    void btnVerLogsClick();
    void btnSequenciaDocumentosClick();
    void btnDefinicoesClick();
    void btnMinimizarClick();
    void btnFecharClick();
    void TrayIcon1DblClick();

protected:
    void closeEvent(QCloseEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    void CreateControls();
    void CreateTempFolder();
    void NewTask();
    void EditTask(int AIndex);
    void CloneTask();
    bool CheckTaskSelected();
    bool CheckAdminPassword(TtlPasswordGate AGate);
    // The task's own flag, or the task of the window's run in progress: that run reads the task
    // again before the flag is up, and may already log (and so take commands) while it reads.
    bool IsTaskRunning(const TtlSyncTask &ATask) const;
    // Appends the task to both lists and the list view.
    void AppendTask(std::unique_ptr<TtlSyncTask> ATask);
    // The list item as the task is: greyed with a tooltip while it is inactive, marked with a
    // line a table in its tooltip while it holds family tables that travel with nothing.
    void ShowTaskState(int AIndex);
    // The family tables the task at AIndex holds alone, as its stored list has them.
    void ShowLoneTables(int AIndex, const QList<TtlLoneTable> &ATables);
    // Why an asked-for run did not start: the status bar and a warning.
    void TellNotRun(const QString &AText);
    // A run asked for while one is in progress: refused at once, before any question, with the
    // reason in the status bar (a box would hold the run up as long as it stayed open); true.
    bool RefusedWhileRunning();
    // The window's line on how a run ended (OnRunMessage).
    void TellRunEnd(TtlSyncTask &ATask, const QString &AText);
    void UpdateCaption();
    void PrepareTask(TtlSyncTask &ATask);
    void ShowTaskLines(int AIndex);
    // The shown task's list gained a line: the view hears of it in the next batch.
    void LogLineAdded();
    // Shows the lines kept since the last batch, the newest in view.
    void ShowLogLines();
    QDateTime Clock() const;
    // Runs a command; a failure it does not handle itself is shown in the error box, as the
    // application's error display would show it.
    void Guarded(const std::function<void()> &ACommand);

    TtlData *fData;
    ItlShellForms &fForms;
    TtlRunServices fTaskRunServices;
    QString fTempFolder;
    TStringList<TtlSyncTask> fTasksList{true};
    TStringList<TtlLogLineList> fLogsList{true};
    int fTasksRunningCount = 0;
    bool fIsEditingTask = false;
    bool fIsWindowActive = false;
    bool fMainTimerProcessing = false;
    bool fCentred = false;
    TRunOutcome fLastRunOutcome = TRunOutcome::NotRun;
    TtlSyncTask *fRunningTask = nullptr;
    TtlTrayIcon *TrayIcon1;
    QTimer *fLogLinesTimer; // the next batch of a run's lines
};
