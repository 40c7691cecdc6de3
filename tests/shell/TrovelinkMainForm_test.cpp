// The main window on a real installation: the task list, the scheduler pass with the test's
// clock, the run commands, the log lines of the running task, the task commands and their
// gates, closing and the notification area. Widgets are driven through their own actions.

#include "shell/TrovelinkMainForm.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskExecuter.h"
#include "engine/tlTaskRun.h"
#include "foundation/datamodule/MainModule.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/tlConvert.h"
#include "platform/memtable/MemTable.h"
#include "shell/tlApplication.h"
#include "shell/tlLogLinesModel.h"
#include "shell/tlTrayIcon.h"
#include "tests/common/TestSupport.h"
#include "tests/exchange/ExchangeLoopSupport.h"
#include "tests/exchange/MailTestServer.h"
#include "tests/platform/FBTestDatabase.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using tltest::At;
using tltest::TShellInstall;

namespace {

// The %1 takes the task's name, and the closing " - " ends it: the pattern for "Loja" gives "A
// iniciar a tarefa: Loja - ", which a line about "Loja Norte" does not begin with. Event lines of
// the logs database and the text column of the log view are both matched against it.
const QString kStarted = u"A iniciar a tarefa: %1 - "_s;
const QString kSucceeded = u"Tarefa concluída com sucesso."_s;

// Due every hour from 08:00 on 2025-03-10.
void Hourly(TtlSyncTask &ATask)
{
    // The first and the next run are set to the same moment, so a clock at or past 08:00 finds the
    // task due at once. Delphi date values count in days, which makes 1.0 / 24 one hour: a run at
    // 08:00 moves the next one to 09:00.
    ATask.SetExecuteFirstRun(DateTimeToDelphi(At(u"2025-03-10 08:00:00"_s)));
    ATask.SetExecuteNextRun(DateTimeToDelphi(At(u"2025-03-10 08:00:00"_s)));
    ATask.SetExecuteRepeatEvery(1.0 / 24);
    ATask.SetExecuteWeekDays(127);
}

// The names of the tasks whose runs started, in order, as the logs database holds them.
QStringList Started(const TShellInstall &AInstall, const QStringList &ANames)
{
    // The log lines drive the outer loop, so the result follows the order in which the runs
    // started and not the order of ANames. A task that started twice is listed twice, which lets
    // the tests count runs by the size of the list. Runs of tasks not in ANames are left out.
    QStringList started;
    for (const QString &line : AInstall.EventLines())
        for (const QString &name : ANames)
            if (line.startsWith(kStarted.arg(name)))
                started << name;
    return started;
}

// Lets events run until ACondition holds or ATimeout milliseconds have passed; what it then says.
// (The QTRY_ macros of Qt Test report to Qt Test, not to this test.)
template <class TCondition> bool WaitFor(TCondition ACondition, int ATimeout = 5000)
{
    // The condition is tried before the first wait, so one that already holds costs no time. It is
    // evaluated once more on return, so a change made by the events of the last 10 ms still
    // counts. ACondition therefore runs many times and must not change what it tests.
    QElapsedTimer timer;
    timer.start();
    while (!ACondition() && timer.elapsed() < ATimeout)
        QTest::qWait(10);
    return ACondition();
}

QStringList Captions(const QListWidget &AList)
{
    QStringList captions;
    for (int i = 0; i < AList.count(); ++i)
        captions << AList.item(i)->text();
    return captions;
}

QStringList Shown(const QAbstractItemView &ALog)
{
    // The three columns are joined with '|' into the same "date|time|text" form that TaskLines()
    // returns, so the two lists can be compared directly. The rows are read from the model, so
    // what is scrolled out of sight counts too.
    QStringList lines;
    const QAbstractItemModel &model = *ALog.model();
    for (int i = 0; i < model.rowCount(); ++i)
        lines << model.index(i, 0).data().toString() + u'|' + model.index(i, 1).data().toString() + u'|'
                     + model.index(i, 2).data().toString();
    return lines;
}

TEST(MainWindow, ListsTheStoredTasksInTableOrderAndShowsTheVersion)
{
    // The tasks are stored before NewForm(), since the window lists what it finds in the database
    // when it is made. The form is declared after the installation and so is destroyed before it,
    // while the files and databases it works on still exist. The other tests keep this order.
    TShellInstall shell;
    shell.StoreTask(u"Loja Norte"_s);
    shell.StoreTask(u"Armazém Sul"_s, [](TtlSyncTask &ATask) { ATask.SetTransportKind(tltkEmail); });
    auto form = shell.NewForm();
    ASSERT_EQ(form->TaskCount(), 2);
    // "Armazém Sul" was stored second and would come first in an alphabetical list, so this order
    // shows that the list is not sorted by name.
    EXPECT_EQ(Captions(*form->lvTarefas), (QStringList{u"Loja Norte"_s, u"Armazém Sul"_s}));
    EXPECT_EQ(form->SelectedIndex(), 0) << "the first task is selected after loading";
    EXPECT_EQ(form->StatusVersion->text(), u"22.1.4.0520"_s);
    EXPECT_EQ(form->TempFolder(), shell.Install.Folder() + u"Temp/"_s);
    // The program and its group work in it, no one else.
    EXPECT_EQ(QFileInfo(form->TempFolder()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(QFileInfo(form->TempFolder())
                    .permissions()
                    .testFlags(QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::WriteOwner));
    EXPECT_TRUE(form->Task(1)->TempFolder().startsWith(form->TempFolder()));
    EXPECT_EQ(form->Task(1)->TransportKind(), tltkEmail);
    EXPECT_EQ(form->MainTimer->interval(), 10000);
    EXPECT_TRUE(form->MainTimer->isActive());
    EXPECT_TRUE(form->actSequenciaDocumentos->isVisible()) << "shown once its form is provided";
    EXPECT_EQ(form->btnExecutarTarefa->menu()->actions().size(), 4) << "two runs, a separator, between dates";
    EXPECT_GE(form->minimumWidth(), 822);
}

// The four tasks share one schedule and differ in their flags alone, so whatever the timer leaves
// out is left out because of a flag. The pass is called directly and the clock is moved by hand
// between calls, which puts each check on a chosen second.
TEST(MainWindow, TheSchedulerRunsDueTasksInListOrderAndNotBeforeTheirTime)
{
    TShellInstall shell;
    shell.StoreTask(u"Primeira"_s, Hourly);
    shell.StoreTask(u"Manual"_s, [](TtlSyncTask &ATask) {
        Hourly(ATask);
        ATask.SetExecuteManual(true);
    });
    shell.StoreTask(u"Inativa"_s, [](TtlSyncTask &ATask) {
        Hourly(ATask);
        ATask.SetActive(false);
    });
    shell.StoreTask(u"Segunda"_s, Hourly);
    const QStringList names{u"Primeira"_s, u"Manual"_s, u"Inativa"_s, u"Segunda"_s};
    // One second before the tasks fall due, to catch a pass that rounds the time or compares it
    // loosely.
    shell.Now = At(u"2025-03-10 07:59:59"_s);
    auto form = shell.NewForm();

    form->MainTimerTimer();
    EXPECT_TRUE(Started(shell, names).isEmpty()) << "nothing is due before 08:00";

    shell.Now = At(u"2025-03-10 08:00:05"_s);
    form->MainTimerTimer();
    EXPECT_EQ(Started(shell, names), (QStringList{u"Primeira"_s, u"Segunda"_s}))
        << "the manual-only and the inactive task are never started by the timer";
    EXPECT_TRUE(form->TaskLines(0).constLast().endsWith(u"|Tarefa terminada."_s));
    // The line is compared whole, with date and time: the lines carry the test's clock (08:00:05)
    // and not the machine's.
    EXPECT_TRUE(form->TaskLines(0).contains(u"2025-03-10|08:00:05|"_s + kSucceeded));

    // The clock has not moved since the last pass. A schedule that stayed at 08:00 would start
    // both tasks again here and bring the count to 4.
    form->MainTimerTimer();
    EXPECT_EQ(Started(shell, names).size(), 2) << "the schedule moved on to 09:00";

    // The time is exactly the next run's, so the moment itself counts as due. Two more starts join
    // the two of 08:00, which makes 4.
    shell.Now = At(u"2025-03-10 09:00:00"_s);
    form->MainTimerTimer();
    EXPECT_EQ(Started(shell, names).size(), 4);
    EXPECT_FALSE(form->AreTasksRunning());
}

// The commands act on the selected row, while RunTask() takes a name or an index and ignores the
// selection. The test counts the starts in the logs database after each step: one for the plain
// command, two more for receive and send, and a fourth for the run by name.
TEST(MainWindow, ManualCommandsRunTheSelectedTaskInTheDirectionAsked)
{
    TShellInstall shell;
    shell.StoreTask(u"Manual"_s, [](TtlSyncTask &ATask) { ATask.SetExecuteManual(true); });
    shell.StoreTask(u"Inativa"_s, [](TtlSyncTask &ATask) { ATask.SetActive(false); });
    auto form = shell.NewForm();

    form->actExecutarTarefa->trigger();
    EXPECT_EQ(Started(shell, {u"Manual"_s}).size(), 1) << "a manual-only task runs on demand";
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded);
    EXPECT_EQ(Shown(*form->mclbTaskLogs), form->TaskLines(0)) << "the selected task's lines are shown";
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty()) << "a manual run shows no alert";

    form->actExecutarReceber->trigger();
    form->actExecutarEnviar->trigger();
    EXPECT_EQ(Started(shell, {u"Manual"_s}).size(), 3);

    form->lvTarefas->setCurrentRow(1);
    form->actExecutarTarefa->trigger();
    EXPECT_TRUE(Started(shell, {u"Inativa"_s}).isEmpty()) << "an inactive task never runs";
    // NotRun is kept apart from Failed: a request that is turned down before anything starts is
    // not a run that went wrong.
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::NotRun);
    // The name is in capitals although the task is stored as "Inativa". That names match in any
    // case is shown by the "manual" run below, so it is the inactive flag that stops this one.
    form->RunTask(u"INATIVA"_s, true, tlttBoth);
    EXPECT_TRUE(Started(shell, {u"Inativa"_s}).isEmpty());
    form->RunTask(u"manual"_s, true, tlttExport);
    EXPECT_EQ(Started(shell, {u"Manual"_s}).size(), 4) << "names compare without regard to case";
    // No task has this name. The run just before did start, so the outcome must be set again by
    // this request and not be left over from that run.
    form->RunTask(u"Nenhuma"_s, true, tlttBoth);
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::NotRun);
}

// Two ways of not succeeding are compared. The first task starts and cannot work, which gives
// Failed and "A tarefa falhou"; the second is turned down before its start, which gives NotRun and
// "A tarefa não foi executada". Both put their reason in the status bar.
TEST(MainWindow, ARunThatFailsIsReportedAsFailed)
{
    TShellInstall shell;
    // The local database is not there: the run starts and cannot do its work.
    shell.StoreTask(u"Sem base"_s, [&](TtlSyncTask &ATask) {
        tltest::UseLocalDatabase(ATask, shell.Erp.folder() + u"/nao-existe.fdb"_s);
    });
    // The FTP transport has no executer in this installation: the run does not start.
    shell.StoreTask(u"Sem transporte"_s, [](TtlSyncTask &ATask) { ATask.SetTransportKind(tltkFtp); });
    auto form = shell.NewForm();

    form->actExecutarTarefa->trigger();
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Failed);
    EXPECT_FALSE(form->AreTasksRunning());
    // The status bar and the log pane say so, with the reason, after "Tarefa terminada.".
    const QString failed = u"A tarefa falhou: Erro ao criar objecto executor da tarefa."_s;
    EXPECT_EQ(form->StatusActivity->text(), failed);
    // The checks below read the last line and the one before it, and at(size - 2) would be out of
    // range with fewer than two lines, so the test stops here if they are not there.
    ASSERT_GE(form->TaskLines(0).size(), 2);
    EXPECT_TRUE(form->TaskLines(0).constLast().endsWith(u'|' + failed)) << form->TaskLines(0).join(u'\n').toStdString();
    EXPECT_TRUE(form->TaskLines(0).at(form->TaskLines(0).size() - 2).endsWith(u"|Tarefa terminada."_s));
    EXPECT_EQ(Shown(*form->mclbTaskLogs), form->TaskLines(0));
    // The arguments say that the run started and that it did not succeed, the two facts from which
    // the command line's exit status is made.
    EXPECT_EQ(ExitCodeOfRun(true, false), tlecRunFailed);

    form->lvTarefas->setCurrentRow(1);
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::NotRun);
    EXPECT_EQ(form->StatusActivity->text(),
              u"A tarefa não foi executada: O transporte [FTP] da tarefa não tem executor: a tarefa não foi "
              "executada."_s);
}

// A transport whose exchange brings two rows, one of them refused by the receiver (a code
// longer than its column), through the program's one import loop.
tltest::TExchange RefusedRowExchange()
{
    // Row 1 carries "USD", which fits the column; row 2 carries eleven times 'X', which does not.
    // One row of each sort lets a test tell a run with a refused row from one that brought nothing
    // in.
    tltest::TExchange exchange;
    tltest::TExchange::TTable &table = exchange.Tables[u"TAB_CAMBIOS"_s];
    table.Columns = {u"ID"_s, u"CODIGO"_s};
    table.Rows = {{1, u"USD"_s}, {2, QString(11, u'X')}};
    return exchange;
}

// Success is the run's outcome, not a line of its log: a refused row makes the run fail (the
// command line's exit status 1) although the rest of the log reads as usual.
TEST(MainWindow, ARunWithARefusedRowIsNoSuccess)
{
    TShellInstall shell;
    // The usual executer is taken out first, so that the task below is served by the one
    // registered here under "NET". The factory holds the exchange by reference, so the exchange
    // has to live for as long as runs may be started.
    shell.TaskExecuters.Unregister<TtlTaskExecuter>();
    tltest::TExchange exchange = RefusedRowExchange();
    shell.TaskExecuters.Register(&typeid(tltest::TExchangeLoopExecuter), u"NET"_s, [&exchange](TtlSyncTask &ATask) {
        return std::make_unique<tltest::TExchangeLoopExecuter>(ATask, exchange);
    });
    shell.StoreTask(u"Receção"_s, [](TtlSyncTask &ATask) {
        EXPECT_NE(ATask.AddTable(u"TAB_CAMBIOS"_s), nullptr) << ATask.MetaDataErrorText().toStdString();
    });
    auto form = shell.NewForm();
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Failed);
    // The exit status is worked out from the outcome: Failed is not NotRun, so the run started,
    // and it is not Succeeded. That gives ExitCodeOfRun(true, false), the same pair as in the test
    // above.
    EXPECT_EQ(ExitCodeOfRun(form->LastRunOutcome() != TTrovelinkMainForm::TRunOutcome::NotRun,
                            form->LastRunOutcome() == TTrovelinkMainForm::TRunOutcome::Succeeded),
              tlecRunFailed);
    // The good row went in and is counted as one imported although the run failed: a refused row
    // does not take the accepted one with it, and the log alone would not show the failure.
    EXPECT_TRUE(form->TaskLines(0).filter(u"Importados [1] registos da tabela [TAB_CAMBIOS]."_s).size() == 1)
        << form->TaskLines(0).join(u'\n').toStdString();
    EXPECT_EQ(form->StatusActivity->text(), u"A tarefa falhou: A tarefa não foi importada."_s);
}

// The ERP server stops under the open window: the next run says the server does not answer,
// naming it and the database, in the start-up's words, not only that its clock was not read.
TEST(MainWindow, ARunWhoseServerStoppedSaysTheServerDoesNotAnswer)
{
    TShellInstall shell;
    // The server is reached through a relay; taking the relay away stops it for the window.
    auto relay = std::make_unique<tltest::TCutRelay>(tltest::TestFBServer().section(u'/', 1).toInt());
    ASSERT_NE(relay->Port(), 0);
    const QString server = u"127.0.0.1/%1"_s.arg(relay->Port());
    shell.StoreTask(u"Loja"_s, [&](TtlSyncTask &ATask) {
        ATask.SetTaskType(tlttBoth);
        ATask.SetLocalDBServerName(server);
    });
    auto form = shell.NewForm();
    form->actExecutarTarefa->trigger();
    // The first run has to succeed, otherwise the failure of the second could not be put down to
    // the relay being gone.
    ASSERT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded)
        << form->TaskLines(0).join(u'\n').toStdString();

    // Destroying the relay cuts the task off from its server, while the server itself goes on for
    // the other tests. The window and its stored settings stay as they were.
    relay.reset();
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Failed);
    const QString said = form->StatusActivity->text();
    EXPECT_TRUE(said.startsWith(u"A tarefa falhou: Não foi possível ler a hora do servidor da base de dados local"_s))
        << said.toStdString();
    EXPECT_TRUE(said.contains(u"O servidor de bases de dados %1 não responde: está parado, ou o seu endereço ou a "
                              "porta não estão certos. Base de dados: %2."_s.arg(server, shell.Erp.path())))
        << said.toStdString();

    // The same when it stops while the clock is read on a connection still open.
    relay = std::make_unique<tltest::TCutRelay>(tltest::TestFBServer().section(u'/', 1).toInt());
    TtlSyncTask task;
    task.SetLocalDBServerName(u"127.0.0.1/%1"_s.arg(relay->Port()));
    task.SetLocalDBFileName(shell.Erp.path());
    ASSERT_TRUE(task.OpenLocalDB());
    TtlTaskRun run(task);
    // A valid reading on the open connection comes first, so the next reading differs from it by
    // the cut alone. After the cut the clock comes back invalid and the reason is written to the
    // string passed in.
    ASSERT_TRUE(run.ReadServerClock().Clock.isValid());
    relay.reset();
    QString why;
    EXPECT_FALSE(run.ReadServerClock(&why).Clock.isValid());
    EXPECT_TRUE(why.startsWith(u"O servidor de bases de dados 127.0.0.1/"_s)) << why.toStdString();
}

// Commands that need a task fall into two groups when none is selected: the runs, the logs and the
// editor warn, while delete and duplicate simply return. The selection is cleared by hand because
// loading selects the first task.
TEST(MainWindow, CommandsThatNeedATaskWarnWhenNoneIsSelected)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();
    form->lvTarefas->clearSelection();
    for (QAction *action : {form->actExecutarTarefa, form->actExecutarReceber, form->actExecutarEnviar,
                            form->actExecutarEntreDatas, form->actVerLogs, form->actEditarTarefa}) {
        // The record of messages is emptied before each command, so the comparison below also
        // proves that the command gave exactly one warning.
        shell.Dialogs.ClearAsked();
        action->trigger();
        EXPECT_EQ(shell.Dialogs.MessageTexts(), QStringList{u"Escolha uma tarefa primeiro!"_s})
            << action->text().toStdString();
    }
    shell.Dialogs.ClearAsked();
    form->actEliminarTarefa->trigger();
    form->actDuplicarTarefa->trigger();
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty()) << "delete and duplicate do nothing, silently";
    EXPECT_TRUE(Started(shell, {u"Loja"_s}).isEmpty());
    EXPECT_FALSE(form->IsWindowActive()) << "the interval command clears its flag on the way out";
}

// Commands and windows that arrive while a task runs (the run processes events between its
// log lines) are kept out by the window's flags.
TEST(MainWindow, WhileARunIsInProgressNoOtherRunStartsAndTheWindowDoesNotClose)
{
    // OnDisplayLine is the way into a running task: it is called from within the run as a line is
    // shown, so whatever it triggers arrives in the middle of that run. Both tasks are due at
    // 08:30, so a pass that was let through would have something to start.
    TShellInstall shell;
    shell.StoreTask(u"Longa"_s, Hourly);
    shell.StoreTask(u"Outra"_s, Hourly);
    shell.Now = At(u"2025-03-10 08:30:00"_s);
    auto form = shell.NewForm();
    form->show();
    int lines = 0;
    // It starts as true, so the check below also fails if the callback never got as far as trying
    // to close the window.
    bool closed = true;
    form->OnDisplayLine = [&](const QString &) {
        // The commands are tried once, at the second line. The counter goes up before the test, so
        // lines shown by the commands themselves, or later by the run, find it past 2 and do not
        // set them off again.
        if (++lines != 2)
            return;
        form->actExecutarTarefa->trigger();
        form->RunTask(1, true, tlttBoth);
        form->MainTimerTimer();
        closed = form->close();
        form->actFechar->trigger();
    };
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(Started(shell, {u"Longa"_s, u"Outra"_s}), QStringList{u"Longa"_s});
    EXPECT_FALSE(closed) << "closing during a run is refused";
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty()) << "refusals are silent";
    EXPECT_FALSE(shell.Forms.Gates.contains(TtlPasswordGate::OnClose)) << "a refused close asks no password";
    EXPECT_FALSE(form->AreTasksRunning());
}

// The document-sequence check waits for a run and says why, rather than opening nothing.
TEST(MainWindow, TheSequenceCheckAskedDuringARunSaysWhyItDoesNotOpen)
{
    TShellInstall shell;
    shell.StoreTask(u"Longa"_s, Hourly);
    shell.Now = At(u"2025-03-10 08:30:00"_s);
    auto form = shell.NewForm();
    int lines = 0;
    form->OnDisplayLine = [&](const QString &) {
        if (++lines == 2)
            form->actSequenciaDocumentos->trigger();
    };
    // A scheduled run, as the timer starts it.
    form->MainTimerTimer();
    // The test stops here if the scheduled run did not start, because without it the callback
    // would not have been called and the checks below would say nothing about a refusal during a
    // run.
    ASSERT_EQ(Started(shell, {u"Longa"_s}), QStringList{u"Longa"_s});
    EXPECT_TRUE(shell.Forms.SequenceFor.isEmpty());
    EXPECT_EQ(shell.Dialogs.MessageTexts(),
              QStringList{u"A tarefa \"Longa\" está em execução: a sequência de documentos pode ser verificada quando "
                          "ela terminar."_s});
    EXPECT_FALSE(shell.Forms.Gates.contains(TtlPasswordGate::OnConfig)) << "nothing is asked for a refused check";

    form->OnDisplayLine = {};
    shell.Dialogs.ClearAsked();
    form->actSequenciaDocumentos->trigger();
    EXPECT_EQ(shell.Forms.SequenceFor, QStringList{u"Longa"_s}) << "once the run is over it opens";
    EXPECT_TRUE(shell.Dialogs.MessageTexts().isEmpty());
}

// The operator's yes is prepared before the run, so the question is answered at once when the
// callback asks for the deletion. The two messages show the order: the question comes first, and
// the refusal follows the answer.
TEST(MainWindow, ARunningTaskCannotBeDeleted)
{
    TShellInstall shell;
    shell.StoreTask(u"Longa"_s);
    auto form = shell.NewForm();
    shell.Dialogs.AnswerMessageBox(mrYes);
    bool asked = false;
    form->OnDisplayLine = [&](const QString &) {
        // std::exchange() returns the old value and sets the flag in the same step, before the
        // command is triggered. The first line asks for the deletion; any line shown after that,
        // even from within the command, finds the flag set.
        if (!std::exchange(asked, true))
            form->actEliminarTarefa->trigger();
    };
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(shell.Dialogs.MessageTexts(), (QStringList{u"Quer mesmo eliminar esta tarefa?\rTarefa: \"Longa\""_s,
                                                         u"A tarefa está em execução e não pode ser eliminada!"_s}));
    EXPECT_EQ(form->TaskCount(), 1);
    EXPECT_EQ(shell.StoredTaskCount(), 1);
}

// The run reads the task again before the task's own flag is up, and that reading can already
// log and so let commands in: here the task's ERP database does not open.
TEST(MainWindow, ATaskCannotBeDeletedWhileItsRunIsStillReadingIt)
{
    TShellInstall shell;
    shell.StoreTask(u"Sem base"_s, [&](TtlSyncTask &ATask) {
        tltest::UseLocalDatabase(ATask, shell.Install.Folder() + u"nao existe.fdb"_s);
    });
    auto form = shell.NewForm();
    shell.Dialogs.AnswerMessageBox(mrYes);
    QString firstLine;
    // The first line is kept and serves as the mark that the command was already given. The check
    // further down that it is not the "A iniciar a tarefa" line is what places the deletion in the
    // reading phase, before the run proper.
    form->OnDisplayLine = [&](const QString &ALine) {
        if (!firstLine.isEmpty())
            return;
        firstLine = ALine;
        form->actEliminarTarefa->trigger();
    };
    form->actExecutarTarefa->trigger();
    ASSERT_FALSE(firstLine.isEmpty());
    EXPECT_FALSE(firstLine.contains(kStarted.arg(u"Sem base"_s))) << "the line comes before the run proper";
    EXPECT_EQ(shell.Dialogs.MessageTexts(), (QStringList{u"Quer mesmo eliminar esta tarefa?\rTarefa: \"Sem base\""_s,
                                                         u"A tarefa está em execução e não pode ser eliminada!"_s}));
    EXPECT_EQ(form->TaskCount(), 1);
    EXPECT_EQ(shell.StoredTaskCount(), 1);
    EXPECT_FALSE(form->AreTasksRunning());
}

// The second row is selected, so a command that took the first task by mistake would show up in
// the names left over. The deletion is checked in three places: the list, the window's own tasks
// and the database.
TEST(MainWindow, DeletingAsksFirstAndRemovesTheTaskEverywhere)
{
    TShellInstall shell;
    shell.StoreTask(u"Fica"_s);
    shell.StoreTask(u"Sai"_s);
    auto form = shell.NewForm();
    form->lvTarefas->setCurrentRow(1);

    shell.Dialogs.AnswerMessageBox(mrNo);
    form->actEliminarTarefa->trigger();
    EXPECT_EQ(form->TaskCount(), 2);

    shell.Dialogs.AnswerMessageBox(mrYes);
    form->actEliminarTarefa->trigger();
    // The messages of both attempts are still in the record, so the second question is at index 1.
    // value() gives an empty string when there is no such entry, which makes the check fail
    // without an access out of range.
    EXPECT_EQ(shell.Dialogs.MessageTexts().value(1), u"Quer mesmo eliminar esta tarefa?\rTarefa: \"Sai\""_s);
    EXPECT_EQ(Captions(*form->lvTarefas), QStringList{u"Fica"_s});
    EXPECT_EQ(form->TaskCount(), 1);
    EXPECT_EQ(shell.StoredTaskNames(), QStringList{u"Fica"_s});
}

// The command is given twice on the same original, so that the two copies get the same name. What
// tells them apart is the identifier, compared pair by pair below. The server and the transport
// kind show that the settings come along.
TEST(MainWindow, DuplicatingStoresACopyUnderANewIdentifierAtOnce)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s, [](TtlSyncTask &ATask) {
        ATask.SetTransportKind(tltkFtp);
        ATask.SetFTPServer(u"ftp.exemplo.pt"_s);
    });
    auto form = shell.NewForm();
    form->actDuplicarTarefa->trigger();
    // The first row is selected again, so the second copy is made from "Loja" whatever the first
    // command left selected. A copy of the copy would have another name than the expected second
    // "Loja_nova".
    form->lvTarefas->setCurrentRow(0);
    form->actDuplicarTarefa->trigger();
    EXPECT_EQ(Captions(*form->lvTarefas), (QStringList{u"Loja"_s, u"Loja_nova"_s, u"Loja_nova"_s}))
        << "names are not unique";
    EXPECT_EQ(shell.StoredTaskNames(), (QStringList{u"Loja"_s, u"Loja_nova"_s, u"Loja_nova"_s}));
    EXPECT_NE(form->Task(1)->ID(), form->Task(0)->ID());
    EXPECT_NE(form->Task(2)->ID(), form->Task(1)->ID());
    EXPECT_EQ(form->Task(2)->FTPServer(), u"ftp.exemplo.pt"_s);
    EXPECT_EQ(form->Task(2)->TransportKind(), tltkFtp);
    EXPECT_FALSE(form->IsWindowActive());
}

// A copy takes its files where its original does: it would take the original's exchanges from its
// first run on. It is stored inactive, and the window says so at once, with the shared-inbox
// warning; a copy of a task that only sends stays as its original is.
TEST(MainWindow, ACopyOnItsOriginalsInboxIsStoredInactiveAndWarnedOfAtOnce)
{
    TShellInstall shell;
    tltest::TTempFolder share;
    // The folder on disk is "LOJA1" while the tasks write "loja1". The expected message has the
    // folder's own spelling after the root, and the root ends in '/' because the two are simply
    // joined.
    ASSERT_TRUE(QDir(share.path()).mkdir(u"LOJA1"_s));
    const QString root = share.path() + u'/';
    shell.StoreTask(u"Câmbios"_s, [&](TtlSyncTask &ATask) {
        ATask.SetFTPPath(root);
        ATask.SetIDLocal(u"loja1"_s);
    });
    shell.StoreTask(u"Só envia"_s, [&](TtlSyncTask &ATask) {
        ATask.SetFTPPath(root);
        ATask.SetIDLocal(u"loja1"_s);
        ATask.SetTaskType(tlttExport);
    });
    auto form = shell.NewForm();
    form->lvTarefas->setCurrentRow(0);
    form->actDuplicarTarefa->trigger();
    ASSERT_EQ(form->TaskCount(), 3);
    EXPECT_EQ(shell.Dialogs.MessageTexts(),
              QStringList{u"A tarefa \"Câmbios_nova\" recebe na mesma pasta de entrada (%1LOJA1) que: \"Câmbios\". "
                          "Cada uma vai buscar todos os ficheiros da pasta e põe de parte os da outra; dê a cada "
                          "tarefa uma pasta de entrada sua (outra \"Identificação deste Local:\" ou outro caminho). A "
                          "cópia ficou inativa, para que não leve as trocas das outras: dê-lhe uma pasta de entrada "
                          "sua e marque \"Activa:\" no editor."_s.arg(root)});
    EXPECT_FALSE(form->Task(2)->Active());
    EXPECT_TRUE(form->Task(0)->Active()) << "the original runs on";
    // The copy is read back from the database into a new object by its identifier, so the check is
    // on what was stored and not on the window's own task.
    TtlSyncTask stored;
    stored.SetID(form->Task(2)->ID());
    ASSERT_TRUE(stored.LoadFromDB(true));
    EXPECT_FALSE(stored.Active()) << "stored so";
    EXPECT_EQ(form->lvTarefas->item(2)->toolTip(), u"Tarefa inativa"_s);

    shell.Dialogs.ClearAsked();
    // Row 1 shares the folder with the other tasks but has the type tlttExport, so its copy takes
    // nothing from the inbox. No message is expected, and the copy, now the fourth task, stays
    // active.
    form->lvTarefas->setCurrentRow(1);
    form->actDuplicarTarefa->trigger();
    ASSERT_EQ(form->TaskCount(), 4);
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty()) << shell.Dialogs.MessageTexts().join(u'|').toStdString();
    EXPECT_TRUE(form->Task(3)->Active());
}

// The editor is played by a function: it receives the task, changes it as an operator would, and
// returns true for OK. While none is set, the editor counts as cancelled, as the first step shows.
// The function runs while the editor is open, so it can also check the window's flags at that
// moment.
TEST(MainWindow, NewAndEditedTasksAreStoredOnlyWhenTheEditorSaysOk)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();

    form->actNovaTarefa->trigger();
    EXPECT_EQ(shell.Forms.EditorOpened, 1);
    EXPECT_EQ(form->TaskCount(), 1) << "a cancelled editor adds nothing";

    shell.Forms.Editor = [&](TtlSyncTask &ATask) {
        EXPECT_TRUE(form->IsWindowActive());
        ATask.SetName(u"Nova"_s);
        ATask.SetTransportKind(tltkEmail);
        tltest::UseLocalDatabase(ATask, shell.Erp.path());
        return true;
    };
    form->actNovaTarefa->trigger();
    EXPECT_EQ(Captions(*form->lvTarefas), (QStringList{u"Loja"_s, u"Nova"_s}));
    EXPECT_EQ(shell.StoredTaskNames(), (QStringList{u"Loja"_s, u"Nova"_s}));
    EXPECT_TRUE(form->Task(1)->TempFolder().startsWith(form->TempFolder())) << "a new task runs in its own folder";

    shell.Forms.Editor = [&](TtlSyncTask &ATask) {
        EXPECT_TRUE(form->IsEditingTask());
        ATask.SetName(u"Loja Centro"_s);
        return true;
    };
    form->lvTarefas->setCurrentRow(0);
    // The signal is emitted directly in place of a mouse double click, which takes the same way
    // into the editor without depending on where the row lies on the screen.
    emit form->lvTarefas->itemDoubleClicked(form->lvTarefas->item(0));
    EXPECT_EQ(form->lvTarefas->item(0)->text(), u"Loja Centro"_s);
    EXPECT_EQ(shell.StoredTaskNames().first(), u"Loja Centro"_s);
    EXPECT_FALSE(form->IsEditingTask());
    EXPECT_FALSE(form->IsWindowActive());
    form->RunTask(u"loja centro"_s, true, tlttBoth);
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded) << "the new name runs by name";
}

// Two tasks that import from one inbox fetch each other's archives (the program fetches every
// archive there) and set them aside: the window says so once the editor saves such a task, new
// or edited, naming the other; tasks of other inboxes, or that do not import, are no concern.
TEST(MainWindow, ATaskSavedOnTheInboxOfAnotherIsWarnedOf)
{
    TShellInstall shell;
    shell.StoreTask(u"Câmbios"_s, [](TtlSyncTask &ATask) {
        ATask.SetFTPPath(u"/srv/troca/"_s);
        ATask.SetIDLocal(u"LOJA1"_s);
    });
    shell.StoreTask(u"Só envia"_s, [](TtlSyncTask &ATask) {
        ATask.SetFTPPath(u"/srv/troca/"_s);
        ATask.SetIDLocal(u"LOJA1"_s);
        ATask.SetTaskType(tlttExport);
    });
    auto form = shell.NewForm();
    // Messages are filtered by a phrase of the shared-inbox warning, so other messages do not
    // disturb the counts. It is a function because the record changes from case to case and has to
    // be read again each time.
    const auto warnings = [&] { return shell.Dialogs.MessageTexts().filter(u"mesma pasta de entrada"_s); };
    struct TCase
    {
        const char *Name;
        TtlTransportKind Kind;
        const char *Path, *IdLocal;
        bool Warned;
    };
    // The stored task has "/srv/troca/" and "LOJA1". The first case writes "\srv\Troca" and
    // "loja1": other separators, other letters and no closing slash, and still the same inbox.
    // Each of the others differs in one thing that matters, the site or the kind of transport.
    const TCase cases[] = {
        {"the same inbox, in other letters and separators", tltkNetwork, "\\srv\\Troca", "loja1", true},
        {"another site's inbox", tltkNetwork, "/srv/troca/", "LOJA2", false},
        {"the same path on an FTP server", tltkFtp, "/srv/troca/", "LOJA1", false},
        {"by e-mail", tltkEmail, "/srv/troca/", "LOJA1", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        shell.Dialogs.ClearAsked();
        shell.Forms.Editor = [&](TtlSyncTask &ATask) {
            ATask.SetName(QString::fromUtf8(c.Name));
            ATask.SetTransportKind(c.Kind);
            ATask.SetFTPPath(QString::fromUtf8(c.Path));
            ATask.SetIDLocal(QString::fromUtf8(c.IdLocal));
            return true;
        };
        form->actNovaTarefa->trigger();
        const QStringList said = warnings();
        if (!c.Warned) {
            EXPECT_TRUE(said.isEmpty()) << said.join(u'|').toStdString();
            continue;
        }
        ASSERT_EQ(said.size(), 1) << shell.Dialogs.MessageTexts().join(u'|').toStdString();
        EXPECT_TRUE(said[0].startsWith(u"A tarefa \"%1\" recebe na mesma pasta de entrada"_s.arg(
            QString::fromUtf8(c.Name))))
            << said[0].toStdString();
        // The full stop right after "Câmbios" matters: it shows that the list of names ends there,
        // so "Só envia", which has the same path and site but sends only, is not named.
        EXPECT_TRUE(said[0].contains(u"que: \"Câmbios\"."_s)) << said[0].toStdString();
    }
    // Two stored tasks and one from each of the four cases make 6, so the task that was warned of
    // has been kept as well.
    EXPECT_EQ(form->TaskCount(), 6) << "a warning, not a refusal";

    // Editing the first task says it too, of the one made on its inbox.
    shell.Dialogs.ClearAsked();
    // The editor changes nothing and says OK: the check is made on saving, not on a change of
    // path. This time the warning is given from the side of the first task and names the one added
    // in the first case.
    shell.Forms.Editor = [](TtlSyncTask &) { return true; };
    form->lvTarefas->setCurrentRow(0);
    emit form->lvTarefas->itemDoubleClicked(form->lvTarefas->item(0));
    ASSERT_EQ(warnings().size(), 1) << shell.Dialogs.MessageTexts().join(u'|').toStdString();
    EXPECT_TRUE(warnings()[0].contains(u"\"the same inbox, in other letters and separators\""_s))
        << warnings()[0].toStdString();
}

// The warning names the inbox as the shared folder holds it, whatever letters the task typed.
TEST(MainWindow, TheSharedInboxWarningNamesTheFolderAsItIsOnDisk)
{
    TShellInstall shell;
    tltest::TTempFolder share;
    // The folder is "Loja1", one task writes "LOJA1" and the other "loja1". The message can have
    // its spelling from the disk alone, since neither task uses it.
    ASSERT_TRUE(QDir(share.path()).mkdir(u"Loja1"_s));
    const QString root = share.path() + u'/';
    shell.StoreTask(u"Câmbios"_s, [&](TtlSyncTask &ATask) {
        ATask.SetFTPPath(root);
        ATask.SetIDLocal(u"LOJA1"_s);
    });
    auto form = shell.NewForm();
    shell.Forms.Editor = [&](TtlSyncTask &ATask) {
        ATask.SetName(u"Nova"_s);
        ATask.SetTransportKind(tltkNetwork);
        ATask.SetFTPPath(root);
        ATask.SetIDLocal(u"loja1"_s);
        return true;
    };
    form->actNovaTarefa->trigger();
    EXPECT_EQ(shell.Dialogs.MessageTexts(),
              QStringList{u"A tarefa \"Nova\" recebe na mesma pasta de entrada (%1Loja1) que: \"Câmbios\". Cada uma "
                          "vai buscar todos os ficheiros da pasta e põe de parte os da outra; dê a cada tarefa uma "
                          "pasta de entrada sua (outra \"Identificação deste Local:\" ou outro caminho)."_s.arg(root)});
}

// A new task starts on the ERP database that the site's ERP settings name, not on "localhost".
TEST(MainWindow, ANewTaskStartsOnTheErpDatabaseOfTheSitesSettings)
{
    TShellInstall shell;
    auto form = shell.NewForm();
    QStringList seen;
    // The function notes the database the new task was given and then cancels, so no task is added
    // and the second case starts from the same window as the first.
    shell.Forms.Editor = [&](TtlSyncTask &ATask) {
        seen << ATask.GetLocalDBServerName() + u" "_s + ATask.LocalDBFileName();
        return false;
    };
    struct TCase
    {
        const char *Name;
        QByteArray Settings;
        QString Expected;
    };
    // In the first case the server name is put in small letters, and the company completes the
    // path: "/dados/ledgora" and "loja1" become "/dados/ledgora/loja1.fdb". In the second there is
    // no company, so the folder is passed on as it is, with its closing slash.
    const TCase cases[] = {
        {"a server, a folder and a company",
         "[Ledgora]\r\nSERVER_NAME=Servidor/3051\r\nSERVER_PATH=/dados/ledgora\r\nSERVER_LINUX=1\r\n"
         "[BackOffice]\r\nEmpresa=loja1\r\n",
         u"servidor/3051 /dados/ledgora/loja1.fdb"_s},
        {"no company: the folder, for the operator to finish",
         "[Ledgora]\r\nSERVER_NAME=127.0.0.1/31040\r\nSERVER_PATH=/dados/ledgora/\r\nSERVER_LINUX=1\r\n",
         u"127.0.0.1/31040 /dados/ledgora/"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        seen.clear();
        ASSERT_TRUE(tltest::WriteFileBytes(shell.Install.FilePath(u"Ledgora.ini"_s), c.Settings));
        // The settings are opened after the file of this case is written, so that they hold its
        // values, and the data module is initialised after that.
        CreateErpIniFile({}, shell.Install.Folder());
        TMyDM dm;
        dm.SetProgDir(shell.Install.Folder());
        dm.SetCommandLine({});
        dm.InitializeVars(nullptr);
        MyDM = &dm;
        form->actNovaTarefa->trigger();
        // MyDM points to an object that lives for one pass of the loop, so it is cleared before
        // that object is destroyed. The settings are freed as well, so the next case opens the
        // file it has just written.
        MyDM = nullptr;
        FreeErpIniFile();
        EXPECT_EQ(seen, QStringList{c.Expected});
    }
}

// Two windows of two sites are told apart by their titles.
TEST(MainWindow, TheTitleNamesTheSitesOfItsTasks)
{
    TShellInstall shell;
    {
        // The inner block destroys this window before the tasks are stored, so the second window
        // is made from a database that already has them.
        auto empty = shell.NewForm();
        EXPECT_TRUE(empty->windowTitle().startsWith(u"Corvane - Trovelink v22 - "_s))
            << empty->windowTitle().toStdString();
        EXPECT_TRUE(empty->windowTitle().endsWith(QDir(shell.Install.Folder()).absolutePath()))
            << "without a site, its program folder: " << empty->windowTitle().toStdString();
    }
    // "LOJA1" and "loja1" are one site: the title names it once, in the spelling of the first
    // task. When the second task moves to "SEDE", the title is made again with both, in the order
    // of the tasks.
    shell.StoreTask(u"Câmbios"_s, [](TtlSyncTask &ATask) { ATask.SetIDLocal(u"LOJA1"_s); });
    shell.StoreTask(u"Clientes"_s, [](TtlSyncTask &ATask) { ATask.SetIDLocal(u"loja1"_s); });
    auto form = shell.NewForm();
    EXPECT_EQ(form->windowTitle(), u"Corvane - Trovelink v22 - LOJA1"_s);
    shell.Forms.Editor = [](TtlSyncTask &ATask) {
        ATask.SetIDLocal(u"SEDE"_s);
        return true;
    };
    form->lvTarefas->setCurrentRow(1);
    form->actEditarTarefa->trigger();
    EXPECT_EQ(form->windowTitle(), u"Corvane - Trovelink v22 - LOJA1, SEDE"_s);
}

// Every protected command asks the gate of its option flag; a wrong password ends it silently.
TEST(MainWindow, ProtectedCommandsPassTheirPasswordGate)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();
    shell.Forms.PasswordAnswer = false;
    // This editor would accept, so if a command got past its gate the number of tasks or the count
    // of opened editors would give it away.
    shell.Forms.Editor = [](TtlSyncTask &) { return true; };
    for (QAction *action : {form->actNovaTarefa, form->actEditarTarefa, form->actEliminarTarefa,
                            form->actDuplicarTarefa, form->actVerLogs, form->actDefinicoes}) {
        // The record of gates is emptied before each command, so the comparison below means one
        // question, at this gate and no other.
        shell.Forms.Gates.clear();
        action->trigger();
        EXPECT_EQ(shell.Forms.Gates, QList<TtlPasswordGate>{TtlPasswordGate::OnConfig}) << action->text().toStdString();
    }
    EXPECT_EQ(shell.Forms.EditorOpened, 0);
    EXPECT_EQ(shell.Forms.OptionsOpened, 0);
    EXPECT_TRUE(shell.Forms.LogsShownFor.isEmpty());
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty());
    EXPECT_EQ(form->TaskCount(), 1);
    EXPECT_EQ(shell.StoredTaskCount(), 1);

    // With a date set, the interval dialog would be accepted. Without it the run between dates
    // would count as cancelled, and that it did not start would prove nothing about the password.
    shell.Forms.IntervalSince = tltest::At(u"2025-01-01 00:00:00"_s);
    for (QAction *action :
         {form->actExecutarTarefa, form->actExecutarReceber, form->actExecutarEnviar, form->actExecutarEntreDatas}) {
        shell.Forms.Gates.clear();
        action->trigger();
        EXPECT_EQ(shell.Forms.Gates, QList<TtlPasswordGate>{TtlPasswordGate::OnExecute})
            << action->text().toStdString();
    }
    EXPECT_TRUE(Started(shell, {u"Loja"_s}).isEmpty()) << "no run without the password of manual runs";
    // The second argument is false here, where the runs on demand pass true. The password is still
    // being answered wrongly, so a run that asked for it would not start.
    form->RunTask(0, false, tlttBoth);
    EXPECT_EQ(Started(shell, {u"Loja"_s}).size(), 1) << "the scheduler asks no one";

    shell.Forms.Gates.clear();
    form->show();
    EXPECT_FALSE(form->close()) << "the close gate refused";
    EXPECT_EQ(shell.Forms.Gates, QList<TtlPasswordGate>{TtlPasswordGate::OnClose});

    shell.Forms.PasswordAnswer = true;
    form->actVerLogs->trigger();
    EXPECT_EQ(shell.Forms.LogsShownFor, QStringList{u"Loja"_s});
    EXPECT_TRUE(form->close());
}

// WhileOptionsOpen is called while the options dialog is open, which is where the scheduler pass
// is tried. The clock stays at 08:00:10 throughout, so the later start shows that the refused pass
// left the task due and did not move its schedule on.
TEST(MainWindow, DueTasksWaitWhileTheOptionsAreOpenAndRunAtTheNextPass)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s, Hourly);
    shell.Now = At(u"2025-03-10 08:00:10"_s);
    auto form = shell.NewForm();
    // Taken after the window is made, so the readings done while it was being set up do not count
    // and the dialog accounts for exactly one more.
    const int loadsBefore = shell.Forms.OptionsLoads;
    shell.Forms.WhileOptionsOpen = [&] {
        form->MainTimerTimer();
        EXPECT_TRUE(Started(shell, {u"Loja"_s}).isEmpty()) << "refused while the dialog is open";
    };
    form->actDefinicoes->trigger();
    EXPECT_EQ(shell.Forms.OptionsOpened, 1);
    EXPECT_EQ(shell.Forms.OptionsLoads, loadsBefore + 1) << "the options are read again after the dialog";
    form->MainTimerTimer();
    EXPECT_EQ(Started(shell, {u"Loja"_s}).size(), 1);
}

TEST(MainWindow, TheTimerFiresOnItsOwnAndRunsTheDueTask)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s, Hourly);
    shell.Now = At(u"2025-03-10 08:00:10"_s);
    auto form = shell.NewForm();
    // The timer already runs once the window is made. It is stopped first, so that finding it
    // active afterwards is the work of CheckTimer().
    form->MainTimer->stop();
    form->CheckTimer();
    EXPECT_TRUE(form->MainTimer->isActive());
    form->MainTimer->setInterval(10); // the real period is ten seconds
    // Many passes may fire at this interval, yet one start is expected: the clock stands still at
    // 08:00:10 and the first run moves the schedule to 09:00. The long limit leaves room for a
    // slow machine and costs nothing when the run comes early.
    EXPECT_TRUE(WaitFor([&] { return Started(shell, {u"Loja"_s}).size() == 1; }, 20000));
}

// While no starting date is set, the interval dialog counts as cancelled; once IntervalSince and
// IntervalUntil are set, it is accepted with them. The dates are then read back from the task as
// Delphi day values, compared as doubles because they are fractions of a day.
TEST(MainWindow, ARunBetweenTwoDatesUsesTheDatesOfTheIntervalDialog)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();

    form->actExecutarEntreDatas->trigger();
    EXPECT_EQ(shell.Forms.IntervalCaption, u"Indique o periodo de execução da tarefa!"_s);
    EXPECT_EQ(shell.Forms.IntervalStart, shell.Now) << "both dates start at the current time";
    EXPECT_TRUE(Started(shell, {u"Loja"_s}).isEmpty()) << "cancelled";

    shell.Forms.IntervalSince = At(u"2025-01-01 00:00:00"_s);
    shell.Forms.IntervalUntil = At(u"2025-01-31 23:59:59"_s);
    form->actExecutarEntreDatas->trigger();
    EXPECT_EQ(Started(shell, {u"Loja"_s}).size(), 1);
    EXPECT_DOUBLE_EQ(form->Task(0)->ExecuteSince(), DateTimeToDelphi(shell.Forms.IntervalSince));
    EXPECT_DOUBLE_EQ(form->Task(0)->ExecuteUntil(), DateTimeToDelphi(shell.Forms.IntervalUntil));
    EXPECT_FALSE(form->IsWindowActive());
}

// A long run's lines all reach the view, in order, the newest in sight; the view hears of
// them in batches, not line by line (each of which costs it what it already holds).
TEST(MainWindow, TheLogShowsEveryLineOfALongRunInOrderInBatches)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();
    // The size is kept small so that 20000 lines cannot fit, which gives the scroll bar a range.
    // The check on the bar's position needs that range: a bar with a maximum of 0 would be at its
    // end whatever happened.
    form->resize(900, 500);
    form->show();
    QAbstractItemModel &shown = *form->mclbTaskLogs->model();
    int told = 0;
    QObject::connect(&shown, &QAbstractItemModel::rowsInserted, form.get(), [&] { ++told; });
    constexpr int kLines = 20000;
    // No task is executed: the flag puts the window in the state of a run, and the lines are
    // handed in one by one through the method that takes a task's log lines. That gives an exact
    // count and lines numbered from 0.
    form->SetAreTasksRunning(true);
    QElapsedTimer clock;
    clock.start();
    bool inOrder = true;
    for (int i = 0; i < kLines; ++i) {
        form->TaskExecuteEventLog(*form->Task(0), u"A incorporar registo: [TAB_CAMBIOS]: (ID=%1)."_s.arg(i));
        // What the view holds meanwhile is the run's lines from the first, none missing.
        if (i % 5000 == 4999 && shown.rowCount() > 0) {
            // Row n must hold the line "(ID=n).", so the number in the last row tells whether a
            // line was lost or added before it. The view may be behind the lines handed in, so the
            // row comes from its own count and not from i.
            const int last = shown.rowCount() - 1;
            inOrder = inOrder && shown.index(last, 2).data().toString().endsWith(u"(ID=%1)."_s.arg(last));
        }
    }
    form->SetAreTasksRunning(false);
    EXPECT_TRUE(WaitFor([&] { return shown.rowCount() == kLines; })) << shown.rowCount();
    // Whole tenths of a second since the first line: 2340 ms give 23, which allows 25 batches
    // below. The two extra leave room for a batch at either end of the period.
    const qint64 tenths = clock.elapsed() / 100;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(Shown(*form->mclbTaskLogs), form->TaskLines(0));
    // At most ten batches a second, however long the lines took to come (a loaded machine
    // takes longer, and has more batches), and far fewer batches than lines.
    EXPECT_LE(told, tenths + 2) << "the view is told of the lines at most ten times a second";
    EXPECT_LT(told, kLines / 10) << "the view is told of the lines in batches";
    QScrollBar *bar = form->mclbTaskLogs->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line is in view";
    EXPECT_GT(bar->maximum(), 0);
}

// A display line is "yyyy-MM-dd|HH:mm:ss|text" as the patterns write it, at the edges of each
// field too, and for a date and time the four-digit form cannot hold.
TEST(MainWindow, DisplayLinesWriteTheDateAndTimeAsTheirPatterns)
{
    // The dates stand at the edges: midnight, a last second with 999 ms that must not round up,
    // and the years 1000 and 9999. Just outside the four digits are 999, 10000 and a year before
    // Christ. A date without a time and an empty QDateTime close the list; the empty one writes
    // nothing before either '|'.
    const QDateTime cases[] = {
        QDateTime(QDate(2025, 3, 1), QTime(0, 0, 0)),       QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(1000, 1, 9), QTime(9, 5, 7)),       QDateTime(QDate(9999, 10, 10), QTime(10, 10, 10)),
        QDateTime(QDate(999, 12, 31), QTime(12, 0, 0)),     QDateTime(QDate(10000, 1, 1), QTime(1, 2, 3)),
        QDateTime(QDate(-44, 3, 15), QTime(11, 0, 0)),      QDateTime(QDate(2025, 3, 10), QTime()),
        QDateTime(),
    };
    for (const QDateTime &when : cases) {
        for (const QString &text : {QString(), u"Câmbio | € 😀"_s}) {
            // The expected line is written by QDateTime::toString() with the patterns, so
            // DisplayLine() is held to Qt's own result even where the year does not have four
            // digits.
            const QString expected = when.toString(u"yyyy-MM-dd"_s) + u'|' + when.toString(u"HH:mm:ss"_s) + u'|' + text;
            EXPECT_EQ(TTrovelinkMainForm::DisplayLine(when, text), expected) << when.toString().toStdString();
        }
    }
}

// The window keeps a task's lines compactly (one byte a Latin-1 character, in shared blocks,
// compressed when full): every line comes back whole and in order, whatever its characters or
// length, read in order or as a view reads them, here and there.
TEST(MainWindow, KeptLinesComeBackWholeAndInOrder)
{
    // The euro sign lies outside Latin-1, the emoji takes two UTF-16 units, and the third text
    // begins with half of such a pair. That half is not valid text, so a detour through UTF-8
    // would not bring it back unchanged.
    const QString wide[] = {u"Preço 10 €"_s, u"😀 emoji"_s, QString(QChar(0xD800)) + u" meio par"_s};
    QStringList lines;
    for (int i = 0; i < 20000; ++i) {
        switch (i % 7) {
        case 0: lines << u"2025-03-10|08:00:05|A incorporar registo: [TAB_CAMBIOS]: (ID=%1)."_s.arg(i); break;
        case 1: lines << u"2025-03-10|08:00:05|Câmbio «ação» nº %1 | ; \\ ç"_s.arg(i); break;
        case 2: lines << wide[(i / 7) % 3] + QString::number(i); break;
        case 3: lines << QString(); break;
        case 4: lines << QString(i % 5000 == 4 ? 70000 : 40, QChar(u'a' + i % 26)); break;
        case 5: lines << QString(i % 5000 == 5 ? 70000 : 3, QChar(0x20AC)) + QString::number(i); break;
        default: lines << QString(QChar(0xFF)) + QString(QChar(0x100)); break;
        }
    }
    TtlLogLineList kept;
    for (const QString &line : lines)
        kept.Append(line);
    ASSERT_EQ(kept.Size(), lines.size());
    EXPECT_EQ(kept.ToStringList(), lines);
    EXPECT_EQ(kept.Last(), lines.constLast());
    // Scattered over the blocks (more of them than the unpacked ones kept), and back to some
    // read before.
    qsizetype wrong = 0;
    // The step 7919 shares no factor with 20000, so the 3000 positions are all different and far
    // apart: 0, 7919, 15838, then 23757 - 20000 = 3757. The mirrored position is read each time as
    // well, which makes the reads jump between distant blocks.
    for (qsizetype k = 0; k < 3000; ++k) {
        const qsizetype i = (k * 7919) % lines.size();
        wrong += kept.At(i) != lines[i] || kept.At(lines.size() - 1 - i) != lines[lines.size() - 1 - i];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_THROW(kept.At(lines.size()), std::out_of_range);

    TtlLogLinesModel model;
    // The model is given a pointer to the list, so the list must outlive its use there. The model
    // keeps its own row count: the line appended below is in the list at once but becomes a row at
    // ShowPending(), which returns true because there was something to show.
    model.SetLines(&kept);
    ASSERT_EQ(model.rowCount(), lines.size());
    EXPECT_EQ(model.index(1, 2).data().toString(), TtlLogLinesModel::Part(lines[1], 2));
    kept.Append(u"2025-03-10|08:00:06|Tarefa terminada."_s);
    EXPECT_EQ(model.rowCount(), lines.size()) << "a line reaches the view at ShowPending";
    EXPECT_TRUE(model.ShowPending());
    EXPECT_EQ(model.index(int(lines.size()), 2).data().toString(), u"Tarefa terminada."_s);
    // The list is emptied behind the model's back, so SetLines() is called again to make it take
    // its row count anew.
    kept.Clear();
    model.SetLines(&kept);
    EXPECT_EQ(model.rowCount(), 0);
}

// A long import's lines, one a row, alike but for the row's key and the time: each costs the
// window a few bytes, not the eighty of its characters, and reading them back (the view scrolled
// from the top to the bottom) keeps no more than a few blocks unpacked.
TEST(MainWindow, ALongImportsLinesTakeAFewBytesEach)
{
    constexpr int kLines = 50000;
    TtlLogLineList kept;
    // Fifty lines share each second and 3000 each minute, as in a real import. The lines run from
    // 08:00:00 with ID = 1000 to 08:16:39 with ID = 50999.
    for (int i = 0; i < kLines; ++i)
        kept.Append(u"2025-03-10|08:%1:%2|A incorporar registo: [TAB_CAMBIOS]: ID = %3."_s
                        .arg(i / 3000 % 60, 2, 10, QChar(u'0'))
                        .arg(i / 50 % 60, 2, 10, QChar(u'0'))
                        .arg(1000 + i));
    ASSERT_EQ(kept.Size(), kLines);
    // The limit is 8 bytes a line, 400000 bytes in all.
    EXPECT_LT(kept.MemoryUsage(), 8 * kLines) << kept.MemoryUsage();
    for (int i = 0; i < kLines; i += 37)
        ASSERT_TRUE(kept.At(i).endsWith(u"ID = %1."_s.arg(1000 + i))) << i;
    // Reading unpacks blocks, so the limit is raised by six blocks of 64 KiB: 400000 + 393216 =
    // 793216 bytes. If every block read stayed unpacked, the 1352 reads from top to bottom would
    // go past it.
    EXPECT_LT(kept.MemoryUsage(), 8 * kLines + 6 * 64 * 1024) << kept.MemoryUsage();
}

// The second task runs while the first is selected. Its lines are kept under its own index and
// stay out of the view, but the status bar follows the run whichever task is selected. Selecting
// the task then fills the view from the kept lines.
TEST(MainWindow, LinesOfATaskThatIsNotSelectedAppearWhenItIsSelected)
{
    TShellInstall shell;
    shell.StoreTask(u"Vista"_s);
    shell.StoreTask(u"Escondida"_s);
    auto form = shell.NewForm();
    form->RunTask(1, true, tlttBoth);
    ASSERT_FALSE(form->TaskLines(1).isEmpty());
    EXPECT_TRUE(form->mclbTaskLogs->model()->rowCount() == 0) << "the selected task has no lines";
    EXPECT_EQ(form->StatusActivity->text(), u"Tarefa terminada."_s);

    form->lvTarefas->setCurrentRow(1);
    EXPECT_EQ(Shown(*form->mclbTaskLogs), form->TaskLines(1));
    const QAbstractItemModel &shown = *form->mclbTaskLogs->model();
    EXPECT_EQ(shown.index(0, 0).data().toString(), u"2025-03-10"_s);
    EXPECT_EQ(shown.index(0, 1).data().toString(), u"09:00:00"_s);
    EXPECT_TRUE(shown.index(0, 2).data().toString().startsWith(kStarted.arg(u"Escondida"_s)));

    form->RunTask(1, true, tlttBoth);
    EXPECT_EQ(Shown(*form->mclbTaskLogs), form->TaskLines(1)) << "each run starts its lines afresh";
}

// The window is never shown here and the run comes from the scheduler, so the alert is the
// operator's one sign of it. The manual run tested further up ends without an alert.
TEST(MainWindow, AScheduledRunWhileHiddenShowsTheAlert)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s, Hourly);
    shell.Now = At(u"2025-03-10 08:00:10"_s);
    auto form = shell.NewForm();
    ASSERT_FALSE(form->isVisible());
    form->MainTimerTimer();
    ASSERT_EQ(shell.Dialogs.Asked().size(), 1);
    EXPECT_EQ(shell.Dialogs.Asked().first().Kind, TScriptedOperatorDialogs::TQuestionKind::Alert);
}

// With no icon to click, hiding the window would leave the operator no way back, so minimising has
// to leave it on the task bar. RestoreFromTray() still passes its password gate there, and a wrong
// password leaves the window minimised.
TEST(MainWindow, WithoutANotificationAreaMinimisingKeepsTheWindowReachable)
{
    TShellInstall shell;
    auto form = shell.NewForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a notification area";
    form->actMinimizar->trigger();
    EXPECT_TRUE(form->isVisible()) << "the window is not hidden where no icon can bring it back";
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(form->TrayIcon()->IsVisible());

    shell.Forms.PasswordAnswer = false;
    form->RestoreFromTray();
    EXPECT_EQ(shell.Forms.Gates, QList<TtlPasswordGate>{TtlPasswordGate::OnRestore});
    EXPECT_TRUE(form->isMinimized());
    shell.Forms.PasswordAnswer = true;
    form->RestoreFromTray();
    EXPECT_FALSE(form->isMinimized());

    // A start minimised: the window waits on the task bar and the timer runs.
    auto hidden = shell.NewForm();
    // Stopped first, so that an active timer afterwards is due to ShowMainForm(). The scheduler
    // has to run even if the operator never opens the window.
    hidden->MainTimer->stop();
    ShowMainForm(*hidden, true);
    EXPECT_TRUE(hidden->isMinimized());
    EXPECT_TRUE(hidden->MainTimer->isActive());
}

// The window is built directly and not through NewForm(), so nothing has initialised the
// databases. The constructor tells the operator and then throws EAbort, so no window object comes
// into being.
TEST(MainWindow, TheWindowDoesNotOpenWithoutItsDatabases)
{
    TShellInstall shell;
    EXPECT_THROW(TTrovelinkMainForm(nullptr, shell.Forms), EAbort);
    EXPECT_EQ(shell.Dialogs.MessageTexts(), QStringList{u"As bases de dados do Trovelink não estão inicializadas!"_s});
}

} // namespace
