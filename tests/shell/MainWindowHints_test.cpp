// What the main window tells a user who meets something that does not work (yet): an inactive
// task looks inactive and a run asked for it says why nothing ran, a missing task is named, a
// log line longer than its column is readable whole, commands whose windows are not built say
// so, and the window at its smallest still shows every command.

#include "shell/TrovelinkMainForm.h"

#include "platform/firebird/pFIBDatabase.h"
#include "tests/common/TestPaths.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <QTableView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tltest::TShellInstall;

namespace {

bool LooksInactive(const TTrovelinkMainForm &AForm, int ARow)
{
    const QListWidgetItem *item = AForm.lvTarefas->item(ARow);
    return item->foreground().color() == AForm.palette().color(QPalette::Disabled, QPalette::Text)
           && item->toolTip() == u"Tarefa inativa"_s;
}

// Whether a label shows its text as markup, by the rule QLabel follows.
bool ShownAsMarkup(const QLabel &ALabel)
{
    return ALabel.textFormat() == Qt::RichText
           || (ALabel.textFormat() == Qt::AutoText && Qt::mightBeRichText(ALabel.text()));
}

// Log lines carry what peers sent (file names, server replies): the status bar shows a line
// as it is, never as markup that could load a picture or hide its words.
TEST(MainWindowHints, TheStatusBarShowsALineAsItIs)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();
    ASSERT_EQ(form->TaskCount(), 1);
    for (const QString &line :
         {u"<b>Tarefa</b> concluída com sucesso."_s, u"O ficheiro <img src=\"/tmp/x.png\">a.7z não foi copiado."_s}) {
        SCOPED_TRACE(line.toStdString());
        form->TaskExecuteEventLog(*form->Task(0), line);
        EXPECT_EQ(form->StatusActivity->text(), line);
        EXPECT_FALSE(ShownAsMarkup(*form->StatusActivity));
    }
}

TEST(MainWindowHints, AnInactiveTaskIsGreyedAndARunAskedForItSaysWhyNothingRan)
{
    TShellInstall shell;
    shell.StoreTask(u"Ativa"_s);
    shell.StoreTask(u"Parada"_s, [](TtlSyncTask &ATask) { ATask.SetActive(false); });
    auto form = shell.NewForm();
    EXPECT_FALSE(LooksInactive(*form, 0));
    EXPECT_TRUE(LooksInactive(*form, 1));

    const QString why = u"A tarefa \"Parada\" está inativa: não foi executada."_s;
    form->lvTarefas->setCurrentRow(1);
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::NotRun);
    EXPECT_EQ(shell.Dialogs.MessageTexts(), QStringList{why});
    EXPECT_EQ(form->StatusActivity->text(), why);

    // The scheduler passes over it without a word.
    shell.Dialogs.ClearAsked();
    form->RunTask(1, false, tlttBoth);
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty());

    // A missing task asked for by name (as the command line does) is named.
    form->RunTask(u"Nenhuma"_s, true, tlttBoth);
    EXPECT_EQ(shell.Dialogs.MessageTexts(), QStringList{u"A tarefa \"Nenhuma\" não existe."_s});

    // Made active elsewhere (the editor of another copy): the next scheduler pass shows it so.
    TtlSyncTask stored;
    stored.SetID(form->Task(1)->ID());
    ASSERT_TRUE(stored.LoadFromDB(false));
    stored.SetActive(true);
    stored.SaveToDB(true);
    form->MainTimerTimer();
    EXPECT_FALSE(LooksInactive(*form, 1));
}

// A task that holds a child table alone (a task of an earlier build) sends nothing of it: the
// window marks the task and says in its tooltip what to tick, from the stored list as the window
// loads it and as the editor hands it back.
TEST(MainWindowHints, ATaskHoldingAChildTableAloneIsMarkedWithWhatToTick)
{
    TShellInstall shell;
    const auto tick = [](TtlSyncTask &ATask, const QStringList &ANames) {
        for (const QString &name : ANames)
            ATask.Tables().Add(name).SetActive(true);
    };
    shell.StoreTask(u"Moradas"_s, [&](TtlSyncTask &ATask) { tick(ATask, {u"CLIENTES_MORADAS"_s, u"TAB_ARMAZENS"_s}); });
    shell.StoreTask(u"Clientes"_s, [&](TtlSyncTask &ATask) { tick(ATask, {u"CLIENTES"_s, u"CLIENTES_MORADAS"_s}); });
    shell.StoreTask(u"Parada"_s, [&](TtlSyncTask &ATask) {
        tick(ATask, {u"ARTIGOS_FAMILIAS1"_s});
        ATask.SetActive(false);
    });
    auto form = shell.NewForm();
    ASSERT_EQ(form->TaskCount(), 3);
    const auto picture = [&](int ARow) { return form->lvTarefas->item(ARow)->icon().pixmap(48, 48).toImage(); };
    const QString line =
        u"A tabela CLIENTES_MORADAS não se sincroniza sozinha: marque CLIENTES, a tabela da sua família, para que "
        "siga com ela."_s;
    EXPECT_EQ(form->lvTarefas->item(0)->toolTip(), line);
    EXPECT_TRUE(form->lvTarefas->item(1)->toolTip().isEmpty()) << "it travels with its master";
    EXPECT_NE(picture(0), picture(1)) << "marked";
    EXPECT_EQ(form->lvTarefas->item(2)->toolTip(),
              u"Tarefa inativa\nA tabela ARTIGOS_FAMILIAS1 não se sincroniza sozinha: marque ARTIGOS, a tabela da sua "
              "família, para que siga com ela."_s);

    // Its master ticked in the editor: the mark goes.
    shell.Forms.Editor = [&](TtlSyncTask &ATask) {
        tick(ATask, {u"CLIENTES"_s});
        return true;
    };
    form->lvTarefas->setCurrentRow(0);
    form->actEditarTarefa->trigger();
    EXPECT_TRUE(form->lvTarefas->item(0)->toolTip().isEmpty());
    EXPECT_EQ(picture(0), picture(1));
}

TEST(MainWindowHints, ALogLineLongerThanItsColumnIsReadWholeInItsTooltip)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();
    const QString text = u"Erro ao ler <ficheiro> "_s + QString(300, u'x') + u" & o resto da razão."_s;
    form->TaskExecuteEventLog(*form->Task(0), text);
    const QAbstractItemModel &shown = *form->mclbTaskLogs->model();
    ASSERT_EQ(shown.rowCount(), 1);
    EXPECT_EQ(shown.index(0, 2).data().toString(), text);
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(shown.index(0, column).data(Qt::ToolTipRole).toString(), u"<p>"_s + text.toHtmlEscaped() + u"</p>"_s)
            << column;
}

class TFormsNotBuilt : public tltest::TScriptedShellForms
{
public:
    bool Provides(TtlShellForm) const override { return false; }
};

TEST(MainWindowHints, CommandsWhoseWindowsAreNotBuiltSaySo)
{
    TShellInstall shell;
    TFormsNotBuilt forms;
    auto form = shell.NewForm(&forms);
    for (QAction *action : {form->actNovaTarefa, form->actEditarTarefa, form->actVerLogs, form->actExecutarEntreDatas,
                            form->actDefinicoes}) {
        EXPECT_FALSE(action->isEnabled());
        EXPECT_EQ(action->toolTip(), action->text() + u": ainda não está disponível."_s);
    }
    EXPECT_EQ(form->actExecutarTarefa->toolTip(), u"Executar Tarefa"_s) << "an offered command keeps its own";
}

TEST(MainWindowHints, TheSmallestWindowShowsEveryCommand)
{
    TShellInstall shell;
    auto form = shell.NewForm();
    form->resize(form->minimumSize());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QToolBar *ribbon = form->findChild<QToolBar *>(u"rbTarefas"_s);
    ASSERT_NE(ribbon, nullptr);
    for (QAction *action : ribbon->actions()) {
        if (!action->isVisible() || action->isSeparator())
            continue;
        const QWidget *button = ribbon->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << action->text().toStdString() << " hides behind the extension";
    }
}

// The server restarted under the open window (here: every attachment to the task's databases
// cut on the server, as a restart cuts them): the next run opens new connections and works.
TEST(MainWindowHints, TheRunAfterTheServerCutTheConnectionsOpensNewOnes)
{
    TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();
    form->actExecutarTarefa->trigger();
    ASSERT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded);

    auto cutEveryConnection = [&] {
        for (const QString &file : {shell.Install.FilePath(u"trovelink_tasks.fdb"_s),
                                    shell.Install.FilePath(u"trovelink_logs.fdb"_s), shell.Erp.path()}) {
            auto db = tltest::ServerConnection(file);
            db->Open();
            db->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                        "AND MON$SYSTEM_FLAG = 0"_s);
        }
    };
    // The scheduler's pass reads every task again: no box either.
    cutEveryConnection();
    form->MainTimerTimer();
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty()) << shell.Dialogs.MessageTexts().join(u'\n').toStdString();

    cutEveryConnection();
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded)
        << form->TaskLines(0).join(u'\n').toStdString();
    EXPECT_TRUE(shell.Dialogs.Asked().isEmpty()) << shell.Dialogs.MessageTexts().join(u'\n').toStdString();
    EXPECT_TRUE(form->TaskLines(0).join(u'\n').contains(u"Tarefa concluída com sucesso."_s));
}

// The picture of an inactive task after "Executar Tarefa" on it (under Xvfb, ShellUnderXvfb).
TEST(Screenshot, AnInactiveTaskAndWhyItDidNotRun)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "needs an X display";
    TShellInstall shell;
    shell.StoreTask(u"Loja Norte"_s);
    shell.StoreTask(u"Loja Sul (parada)"_s, [](TtlSyncTask &ATask) { ATask.SetActive(false); });
    auto form = shell.NewForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->actExecutarTarefa->trigger();
    form->lvTarefas->setCurrentRow(1);
    form->actExecutarTarefa->trigger();
    EXPECT_TRUE(form->StatusActivity->text().contains(u"inativa"_s));
    // The active one selected again, so that the picture shows the inactive one greyed.
    form->lvTarefas->setCurrentRow(0);
    QTest::qWait(200);
    ASSERT_TRUE(QDir().mkpath(tltest::ScreenshotsDir()));
    EXPECT_TRUE(form->grab().save(tltest::ScreenshotsDir() + QStringLiteral("/inactive-task.png"), "PNG"));
}

// The picture of a run that failed, its reason in the status bar and the log pane (under
// Xvfb, ShellUnderXvfb).
TEST(Screenshot, AFailedRunWithItsReason)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "needs an X display";
    TShellInstall shell;
    shell.StoreTask(u"Loja Norte (sem base)"_s, [&](TtlSyncTask &ATask) {
        tltest::UseLocalDatabase(ATask, shell.Erp.folder() + u"/nao-existe.fdb"_s);
    });
    auto form = shell.NewForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->actExecutarTarefa->trigger();
    EXPECT_EQ(form->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Failed);
    EXPECT_TRUE(form->StatusActivity->text().startsWith(u"A tarefa falhou: "_s)) << form->StatusActivity->text().toStdString();
    QTest::qWait(200);
    ASSERT_TRUE(QDir().mkpath(tltest::ScreenshotsDir()));
    EXPECT_TRUE(form->grab().save(tltest::ScreenshotsDir() + QStringLiteral("/failed-run.png"), "PNG"));
}

} // namespace
