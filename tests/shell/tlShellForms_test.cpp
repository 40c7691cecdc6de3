// The window's gates on the program's real options: the settings file decides which commands
// ask for the administrator password, and only the exact password lets them through.

#include "shell/tlShellForms.h"

#include "shell/TrovelinkMainForm.h"
#include "shell/tlOptions.h"
#include "shell/ufrmDateTimeInterval.h"
#include "platform/core/tlConvert.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QTimer>
#include <QListWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The count runs over the dialogs' whole life, so the tests compare totals rather than resetting:
// the second test goes 1, 2, 3 as its commands ask, and stays level when a command asks nothing.
// Prompts of another kind or caption are left out.
int PasswordPrompts(const TScriptedOperatorDialogs &ADialogs)
{
    int prompts = 0;
    for (const auto &question : ADialogs.Asked())
        if (question.Kind == TScriptedOperatorDialogs::TQuestionKind::InputQuery
            && question.InputKind == TInputKind::Password && question.Caption == u"Password de Administrador"_s)
            ++prompts;
    return prompts;
}

// Loading first keeps the stored values of the options not set here. A failed save marks the test
// as failed but returns only from this helper, so the caller carries on.
void SaveOptions(const QString &APassword, bool AOnConfig, bool AOnExecute)
{
    TtlOptions options;
    options.LoadFromINI();
    options.SetAdminPassword(APassword);
    options.SetPasswordOnConfig(AOnConfig);
    options.SetPasswordOnExecute(AOnExecute);
    ASSERT_TRUE(options.SaveToINI());
}

TEST(ShellForms, WithoutAPasswordNoCommandAsksWhateverTheFlagsSay)
{
    tltest::TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    SaveOptions(QString(), true, true);
    TtlShellForms forms;
    auto form = shell.NewForm(&forms);
    // One stored task becomes two, which shows that the command really ran and that zero prompts
    // does not just mean nothing happened.
    form->actDuplicarTarefa->trigger();
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(PasswordPrompts(shell.Dialogs), 0);
    EXPECT_EQ(form->TaskCount(), 2);
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded);
}

TEST(ShellForms, EachCommandAsksWhenItsFlagIsSetAndOnlyTheExactPasswordPasses)
{
    tltest::TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    SaveOptions(u"Segredo 1 "_s, true, false);
    TtlShellForms forms;
    auto form = shell.NewForm(&forms);

    // The reply has to be scripted before the trigger, because the prompt is answered while
    // trigger() is still running.
    shell.Dialogs.AnswerInput(u"Segredo 1"_s);
    form->actDuplicarTarefa->trigger();
    EXPECT_EQ(PasswordPrompts(shell.Dialogs), 1);
    EXPECT_EQ(form->TaskCount(), 1) << "the blank at the end counts";

    shell.Dialogs.AnswerInput(u"Segredo 1 "_s);
    form->actDuplicarTarefa->trigger();
    EXPECT_EQ(form->TaskCount(), 2);

    // The row is chosen explicitly, so the run does not depend on what duplicating left selected.
    form->lvTarefas->setCurrentRow(0);
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(PasswordPrompts(shell.Dialogs), 2) << "a manual run asks nothing while its flag is off";
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded);

    SaveOptions(u"Segredo 1 "_s, false, true);
    // The window already works with the earlier flags; rereading the file makes the swapped ones
    // apply without building a new form.
    forms.LoadOptions();
    shell.Dialogs.CancelInput();
    // LastRunOutcome() already reads Succeeded from the earlier run and could not show that a new
    // one started, so the event lines are counted instead.
    const qsizetype lines = shell.EventLines().size();
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(PasswordPrompts(shell.Dialogs), 3);
    EXPECT_EQ(shell.EventLines().size(), lines) << "cancelled: no run";
    form->actDuplicarTarefa->trigger();
    EXPECT_EQ(PasswordPrompts(shell.Dialogs), 3) << "configuring no longer asks";
    EXPECT_EQ(form->TaskCount(), 3);
}

TEST(ShellForms, ARunBetweenTwoDatesTakesThePeriodOfTheIntervalDialog)
{
    tltest::TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    TtlShellForms forms;
    auto form = shell.NewForm(&forms);
    // Triggering a disabled action does nothing, so the dialog would never open and the later
    // checks would fail for a misleading reason.
    ASSERT_TRUE(form->actExecutarEntreDatas->isEnabled());
    const QDateTime since = tltest::At(u"2025-02-01 00:00:00"_s);
    const QDateTime until = tltest::At(u"2025-02-28 23:59:00"_s);
    QString caption;
    // The trigger does not return until the modal dialog closes, so a timer started beforehand
    // fills it in from inside the dialog's event loop. It repeats every 20 ms until the dialog is
    // the active modal widget.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<TTrovelnkDateTimeIntervalForm *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the dialog is touched, so that no later tick answers twice.
        answer.stop();
        caption = dialog->windowTitle();
        EXPECT_EQ(dialog->deFrom->dateTime(), shell.Now) << "both start at the current time";
        dialog->deFrom->setDateTime(since);
        dialog->deTo->setDateTime(until);
        dialog->btnAceitar->click();
    });
    answer.start();
    form->actExecutarEntreDatas->trigger();
    // The caption stays empty unless the timer found the dialog, so this also proves that it
    // opened.
    EXPECT_EQ(caption, u"Indique o periodo de execução da tarefa!"_s);
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded);
    EXPECT_DOUBLE_EQ(form->Task(0)->ExecuteSince(), DateTimeToDelphi(since));
    EXPECT_DOUBLE_EQ(form->Task(0)->ExecuteUntil(), DateTimeToDelphi(until));
}

} // namespace
