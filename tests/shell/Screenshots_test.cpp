// Pictures of the windows as a desktop shows them, for a person to look at: run under Xvfb
// (the shell_screenshots test of ctest).

#include "shell/DBUpgradeDlg.h"
#include "shell/DocSequencesDlg.h"
#include "shell/TrovelinkLogsDlg.h"
#include "shell/TrovelinkTaskDlg.h"
#include "shell/ccTreeView.h"
#include "shell/ufrmOptions.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "tests/common/ErpDatabase.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/shell/ShellTestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QComboBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The tests assert this instead of skipping, so a run on another platform fails with a hint on how
// to start it.
bool OnADesktop()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// Returns the path even when the grab or the save failed. A function with a result cannot use the
// ASSERT macros, so failures are only noted here, and ExpectDrawn then fails on a file that cannot
// be read.
QString SavePicture(QWidget &AWindow, const QString &AName)
{
    QDir().mkpath(tltest::ScreenshotsDir());
    const QString path = tltest::ScreenshotsDir() + QStringLiteral("/") + AName;
    const QPixmap picture = AWindow.grab();
    EXPECT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
    return path;
}

// A picture that holds more than one colour: the window was really drawn.
void ExpectDrawn(const QString &APath)
{
    // Has to come before the first pixel is read: a null image has no pixel (0, 0). A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    const QImage image(APath);
    ASSERT_FALSE(image.isNull()) << APath.toStdString();
    const QRgb first = image.pixel(0, 0);
    int other = 0;
    // Looks at every fourth pixel of every fourth row and counts those that differ from the top
    // left corner. A picture of 400 by 300 gives 100 x 75 = 7500 samples, of which at least 51
    // must differ; a window filled with one colour gives 0.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            other += image.pixel(x, y) != first ? 1 : 0;
    EXPECT_GT(other, 50) << APath.toStdString();
}

TEST(Screenshots, OptionsDialog)
{
    ASSERT_TRUE(OnADesktop()) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    tltest::TTempFolder folder;
    // The ini path is a global shared with the other tests of the program, so it is put back at
    // the end, after the form is freed.
    const QString savedIni = GIniFileName;
    GIniFileName = folder.filePath(QStringLiteral("trovelink.ini"));
    TtlOptions options;
    options.SetRunMinimized(true);
    options.SetPasswordOnConfig(true);
    options.SetPasswordOnClose(true);
    options.SetAdminPassword(QStringLiteral("segredo"));
    ASSERT_TRUE(options.SaveToINI());
    // Comes after the options are saved, so the form is created when the ini file in the temporary
    // folder already holds them.
    ASSERT_TRUE(EnsureOptionsForm());
    QString path;
    // Set before Execute, which blocks in the dialog's own event loop: the timer fires inside that
    // loop, takes the picture and rejects the dialog, and so lets Execute return false. The
    // captured locals are still alive then, because the test waits in Execute.
    QTimer::singleShot(300, qApp, [&] {
        path = SavePicture(*tlOptionsForm, QStringLiteral("options.png"));
        tlOptionsForm->reject();
    });
    EXPECT_FALSE(tlOptionsForm->Execute());
    FreeOptionsForm();
    GIniFileName = savedIni;
    ExpectDrawn(path);
}

TEST(Screenshots, UpgradeWindow)
{
    ASSERT_TRUE(OnADesktop()) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    tltest::TOpenProgram program;
    // One table and twenty inserts give the upgrade enough statements to report progress in steps,
    // so that there is a moment part of the way through to picture.
    QString sql = QStringLiteral("CREATE TABLE T_PICTURE (I INTEGER);\nCOMMIT WORK;\n");
    for (int i = 0; i < 20; ++i)
        sql += QStringLiteral("INSERT INTO T_PICTURE VALUES (%1);\n").arg(i);
    program.AddScript(QStringLiteral("UPDATES_TASKS"), QDate::currentDate(), QStringLiteral("B"), sql);
    // Message boxes are answered by the script; a real one would wait for a user and hang the
    // test.
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    TDBUpgradeForm form(program.Data());
    QString path;
    // The form's own handler is kept and called first, so the window already shows the new
    // position when the picture is taken.
    auto shown = form.Upgrade().OnProgress;
    form.Upgrade().OnProgress = [&](int APosition) {
        shown(APosition);
        // Takes one picture, at the first position of 60 or more: with 55, 62 and 70 reported, it
        // is taken at 62, and at 70 the path is no longer empty.
        if (path.isEmpty() && APosition >= 60) {
            // Let the window manager-less display settle before the picture.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            path = SavePicture(form, QStringLiteral("upgrade.png"));
        }
    };
    EXPECT_TRUE(form.Execute()) << dialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    // Still empty if the upgrade never reported a position of 60 or more, in which case there is
    // no picture to check.
    ASSERT_FALSE(path.isEmpty());
    ExpectDrawn(path);
}

TEST(Screenshots, TaskEditor)
{
    ASSERT_TRUE(OnADesktop()) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    tltest::TOpenProgram program;
    tltest::TErpDatabase erp;
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    // The task is filled in memory and handed to the editor without being saved; the values below
    // are there to give each page something to show.
    TtlSyncTask task;
    task.SetName(QStringLiteral("Envio para a sede"));
    tltest::UseLocalDatabase(task, erp.path());
    task.SetTransportKind(tltkEmail);
    task.SetTaskType(tlttBoth);
    task.SetIDLocal(QStringLiteral("loja1"));
    // Dates read one way: "Última Execução" on the ribbon, "Iniciar em" on the schedule page.
    task.SetExecuteFirstRun(DateTimeToDelphi(QDateTime(QDate(2026, 12, 1), QTime(8, 30))));
    task.SetExecuteLastRun(DateTimeToDelphi(QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7))));
    task.SetSMTPServer(QStringLiteral("mail.example.org"));
    task.SetSMTPPort(587);
    task.SetSMTPSsl(2);
    task.SetPOP3Server(QStringLiteral("mail.example.org"));
    task.SetPOP3Port(110);
    task.SetLocalEmailAddress(QStringLiteral("loja1@example.org"));
    task.SMTPEmailsList() = {QStringLiteral("sede@example.org")};
    task.SetFTPPath(QStringLiteral("/trocas/"));
    task.FTPFolderList() = {QStringLiteral("sede"), QStringLiteral("loja2")};
    // One table with a filter, import switched off and a field left out, so that its branch in the
    // tree has settings to show when it is expanded below.
    TtlTableItem &item = task.Tables().Add(QStringLiteral("TAB_ARMAZENS"));
    item.SetActive(true);
    item.SetExportFilter(QStringLiteral("ID > 10"));
    item.SetAllowImport(false);
    item.AddDontExportField(QStringLiteral("NOME"));
    TTrovelinkTaskForm form;
    QStringList paths;
    // Runs inside the event loop of Execute below, walks through the pages and then closes the
    // dialog. With the form as context, the timer is dropped if the form goes first.
    QTimer::singleShot(300, &form, [&] {
        const struct
        {
            QWidget *Page;
            const char *Name;
        } pages[] = {{form.tsGeral, "editor-geral.png"},
                     {form.tsTabelas, "editor-tabelas.png"},
                     {form.tsAgendamento, "editor-agendamento.png"},
                     {form.tsEmails, "editor-emails.png"}};
        // The node is looked up by its text, as its place among the roots is not fixed here. If it
        // is not found, the pictures are still taken, with the tree as it stands.
        TccTreeNode *armazens = nullptr;
        for (int i = 0; i < form.tvTables->RootCount(); ++i)
            if (form.tvTables->Root(i)->Text() == QStringLiteral("TAB_ARMAZENS"))
                armazens = form.tvTables->Root(i);
        if (armazens) {
            form.tvTables->expand(form.tvTables->IndexFromNode(armazens));
            form.tvTables->scrollTo(form.tvTables->IndexFromNode(armazens));
        }
        for (const auto &page : pages) {
            form.pcPages->setCurrentWidget(page.Page);
            // Switching the page only queues the layout and paint events; a few rounds of the
            // event loop let them run before the grab.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            paths << SavePicture(form, QString::fromLatin1(page.Name));
        }
        // The enum value serves as the combo box index, so the entries must stand in the order of
        // the transport kinds. The task starts with e-mail for the pages above and is switched to
        // FTP for the network page.
        form.icbTipoSuporte->setCurrentIndex(tltkFtp);
        form.pcPages->setCurrentWidget(form.tsRede);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        paths << SavePicture(form, QStringLiteral("editor-rede.png"));
        form.pcPages->setCurrentWidget(form.tsTabelas);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        // Grabs the tree alone, not the whole window.
        paths << SavePicture(*form.tvTables, QStringLiteral("editor-tree.png"));
        // Called through the QDialog base, where done() is public; being virtual, it still runs an
        // override in the form. It ends Execute with mrCancel.
        static_cast<QDialog &>(form).done(mrCancel);
    });
    EXPECT_EQ(form.Execute(task), mrCancel);
    // Four pages from the table, then the network page and the tree: 4 + 1 + 1 = 6. Fewer means
    // the timer's work was cut short.
    ASSERT_EQ(paths.size(), 6);
    for (const QString &path : std::as_const(paths))
        ExpectDrawn(path);
}

TEST(Screenshots, LogViewer)
{
    ASSERT_TRUE(OnADesktop()) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    tltest::TOpenProgram program;
    TpFIBDatabase &logs = program.Data().tlLogsDB();
    TtlSyncTask task;
    task.SetName(QStringLiteral("Loja1"));
    // Every row below carries this id, which ties it to the task passed to the viewer; the task
    // itself is not saved.
    const QString id = task.IDWithoutBraces();
    const QDate today = QDate::currentDate();
    const QString run = QStringLiteral("0B6E4C1A-5D2F-4A8B-9C3D-7E1F2A3B4C5D");
    const QStringList events = {QStringLiteral("Tarefa iniciada."),
                                QStringLiteral("A receber ficheiros da pasta [/trocas/LOJA1/]."),
                                QStringLiteral("A incorporar registo: [TAB_CAMBIOS]: CODIGO = 'EUR'."),
                                QStringLiteral("A incorporar registo: [TAB_CAMBIOS]: CODIGO = 'USD'."),
                                QStringLiteral("Importados [2] registos da tabela [TAB_CAMBIOS]."),
                                QStringLiteral("Exportados [1] registos da tabela [TAB_CAMBIOS]."),
                                QStringLiteral("Tarefa concluída com sucesso."),
                                QStringLiteral("Tarefa terminada.")};
    // The first four events fall on yesterday and the last four on today, so the history spans two
    // days. The seconds are 5 * i, from 0 to 35; from a twelfth event on they would reach 60 and
    // make the QTime invalid.
    for (int i = 0; i < events.size(); ++i)
        logs.Execute(
            QStringLiteral("INSERT INTO EVENTS (TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, TEXT) VALUES (?, ?, ?, ?, ?)"),
            {id, run, today.addDays(i < 4 ? -1 : 0), QTime(9, 30, 5 * i), events[i]});
    // The text holds a line break on purpose: the errors tab has to show a row taller than one
    // line.
    logs.Execute(
        QStringLiteral("INSERT INTO ERRORS (TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, TEXT) VALUES (?, ?, ?, ?, ?)"),
        {id, run, today, QTime(9, 31, 2),
         QStringLiteral("Erro ao importar o ficheiro [20250310083000_0001_SEDE_Cambios.7z]: a palavra-passe "
                        "não é a do arquivo.\nO ficheiro foi posto de parte em [recusados].")});
    logs.Execute(QStringLiteral("INSERT INTO QUEUE (TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, STATUS, CONTENT, TEXT, "
                                "TASK_TO, MESSAGE_GUID) VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?)"),
                 {id, run, today, QTime(9, 32, 0), QStringLiteral("20250310093200_0001_LOJA1_Cambios.7z"),
                  QStringLiteral("À espera de confirmação"), QStringLiteral("sede@example.org"),
                  QStringLiteral("5A1B2C3D-0000-4000-8000-000000000001")});
    // Shared by the three messages below, whose values must follow this column order: one sent and
    // delivered, one sent to two addresses and not delivered yet, and one received.
    const QString messages = QStringLiteral(
        "INSERT INTO MESSAGES (GUID, TASK_ID, PROCESS_ID, AT_DATE, AT_TIME, IN_OUT, TASK_FROM, TASK_TO, TASK_OK, "
        "TASK_COMPLETE, DELIVERED_TO, TEXT, FILES) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    logs.Execute(messages, {QStringLiteral("M-1"), id, run, today, QTime(9, 32, 0), QStringLiteral("O"),
                            QStringLiteral("loja1@example.org"), QStringLiteral("sede@example.org"), 1, 1,
                            QStringLiteral("sede@example.org"), QStringLiteral("corpo"),
                            QStringLiteral("20250310093200_0001_LOJA1_Cambios.7z")});
    logs.Execute(messages,
                 {QStringLiteral("M-2"), id, run, today, QTime(9, 40, 0), QStringLiteral("O"),
                  QStringLiteral("loja1@example.org"), QStringLiteral("sede@example.org; loja2@example.org"), 0, 0,
                  QString(), QStringLiteral("corpo"), QStringLiteral("20250310094000_0002_LOJA1_Cambios.7z")});
    logs.Execute(messages, {QStringLiteral("M-3"), id, run, today, QTime(9, 30, 1), QStringLiteral("I"),
                            QStringLiteral("sede@example.org"), QStringLiteral("loja1@example.org"), 1, 1, QString(),
                            QStringLiteral("corpo"), QStringLiteral("20250310083000_0001_SEDE_Cambios.7z")});

    TLogsForm form;
    QStringList paths;
    QTimer::singleShot(300, &form, [&] {
        // Indexed by tab number, so the names must follow the order of the tabs, with one for each
        // tab up to kTabCount.
        const char *names[] = {"logs-historico.png", "logs-erros.png", "logs-pendentes.png", "logs-enviadas.png",
                               "logs-recebidas.png"};
        for (int tab = 0; tab < TLogsForm::kTabCount; ++tab) {
            form.cxLogGrid->setCurrentIndex(tab);
            // Only the errors tab has a text of two lines; its rows are fitted to their contents
            // so that the picture shows both.
            if (tab == 1)
                form.View(1)->resizeRowsToContents();
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            paths << SavePicture(form, QString::fromLatin1(names[tab]));
        }
        form.reject();
    });
    // Blocks until the timer's work rejects the form, so the paths are complete when they are
    // counted.
    form.Execute(&logs, &task);
    ASSERT_EQ(paths.size(), TLogsForm::kTabCount);
    for (const QString &path : std::as_const(paths))
        ExpectDrawn(path);
}

TEST(Screenshots, DocumentSequenceCheckAfterARunWithAGap)
{
    ASSERT_TRUE(OnADesktop()) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    tltest::TOpenProgram program;
    tltest::TErpDatabase erp;
    tltest::TTempFolder temp;
    {
        // The connection lives only in this block, so it is closed before the check opens the same
        // database.
        auto db = tltest::ServerConnection(erp.path());
        db->Open();
        db->Execute(QStringLiteral("INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO) VALUES ('A', 'Série A')"));
        db->Execute(QStringLiteral("INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO) VALUES ('B', 'Série B')"));
        db->Execute(
            QStringLiteral("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC) VALUES ('FT', 'Fatura', 0)"));
        db->Execute(
            QStringLiteral("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC) VALUES ('EN', 'Encomenda', 4)"));
        // Leaves two gaps in series A, 3 to 4 and 8 to 9. All the documents carry one date, which
        // lies inside the range set on the form below.
        for (int n : {1, 2, 5, 6, 7, 10})
            db->Execute(QStringLiteral("INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DATA) "
                                       "VALUES ('FT', 'A', ?, 2025, '2025-03-10')"),
                        {n});
    }
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    TtlSyncTask task;
    task.SetName(QStringLiteral("Loja"));
    tltest::UseLocalDatabase(task, erp.path());
    task.SaveToDB(false);
    TDocSequencesForm form;
    form.SetTempFolder(temp.path());
    ASSERT_TRUE(form.Prepare(&task));
    form.deFromDate->setDate(QDate(2025, 3, 1));
    form.deToDate->setDate(QDate(2025, 3, 31));
    // Sets every entry, ticked or not, so the choice does not depend on what the form ticks by
    // default. Of the two document types inserted above, only FT has documents.
    for (int i = 0; i < form.cbDocsToCheck->Count(); ++i)
        form.cbDocsToCheck->SetChecked(i, form.cbDocsToCheck->ItemText(i).startsWith(QStringLiteral("FT - ")));
    form.show();
    QEventLoop loop;
    // Connected before the click, so the signal cannot be missed. The check has to finish after
    // click() returns, because a quit() sent before exec() starts has no effect and the loop would
    // then wait for ever.
    QObject::connect(&form, &TDocSequencesForm::CheckFinished, &loop, &QEventLoop::quit);
    form.btnExecute->click();
    loop.exec();
    // The signal can arrive before the last lines are painted; these rounds let the window catch
    // up before the picture.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(form.LogLines().size(), 4) << form.LogLines().join(QLatin1Char('\n')).toStdString();
    ExpectDrawn(SavePicture(form, QStringLiteral("doc-sequences.png")));
}

} // namespace
