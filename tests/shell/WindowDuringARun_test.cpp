// The main window on a real X display (Xvfb) while a run waits on an FTP server that takes the
// connection and never greets (scripts/ftpserver --no-greeting): the window's event loop turns
// all along, the run's lines show as they come, the window paints what changes, and a click on
// a command that cannot run then is answered at once. The program's end then stops the run
// within moments. On other platforms the test steps aside; ctest runs it under xvfb-run.

#include "shell/TrovelinkMainForm.h"

#include "exchange/tlTaskExecuter_FTP.h"
#include "exchange/tlTransferBounds.h"
#include "platform/core/tlScopeGuard.h"
#include "tests/common/TestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/FtpTestServer.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

std::atomic<bool> gEnding{false};

// What the screen shows of AWidget, as the X server holds it.
QImage OnScreen(const QWidget &AWidget)
{
    const QPoint at = AWidget.mapTo(AWidget.window(), QPoint(0, 0));
    return AWidget.window()
        ->screen()
        ->grabWindow(AWidget.window()->winId(), at.x(), at.y(), AWidget.width(), AWidget.height())
        .toImage();
}

QStringList ShownLines(const QTableView &AView)
{
    QStringList lines;
    const QAbstractItemModel &model = *AView.model();
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.index(row, column).data().toString();
        lines << cells.join(u'|');
    }
    return lines;
}

TEST(WindowDuringARun, AnswersWhileAServerThatNeverGreetsKeepsTheRunWaiting)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "needs an X display";
    tltest::TFtpServer server({u"--no-greeting"_s});
    ASSERT_TRUE(server.IsRunning()) << server.Log().toStdString();
    tltest::TShellInstall shell;
    // A connection that waits long: the run is ended before it gives up.
    const QString ini = shell.Install.FilePath(u"trovelink.ini"_s);
    ASSERT_TRUE(tltest::WriteFileBytes(ini, tltest::ReadFileBytes(ini) + "FTP_CONNECT_TIMEOUT=20\r\n"));
    TtlFTPExecuter::Register(shell.TaskExecuters);
    shell.StoreTask(u"Loja"_s, [&](TtlSyncTask &ATask) {
        ATask.SetTransportKind(tltkFtp);
        ATask.SetFTPServer(u"127.0.0.1"_s);
        ATask.SetFTPPort(server.Endpoint().Port);
        ATask.SetFTPUserName(tltest::TestFtpUser());
        ATask.SetFTPPassWord(tltest::TestFtpPassword());
        ATask.SetFTPPassive(true);
        ATask.SetFTPPath(u"/"_s);
        ATask.SetTempFolder(shell.Install.Folder() + u"Temp/"_s);
    });
    auto form = shell.NewForm();
    form->MainTimer->stop();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::qWait(200);
    gEnding = false;
    SetRunStopCheck([]() noexcept { return gEnding.load(); });
    auto noCheck = Finally([] { SetRunStopCheck(nullptr); });

    // The event loop's turns, as a timer sees them while the run lasts.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(20);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (form->AreTasksRunning())
            longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });

    QToolBar *ribbon = form->findChild<QToolBar *>();
    ASSERT_NE(ribbon, nullptr);
    QWidget *sequenceButton = ribbon->widgetForAction(form->actSequenciaDocumentos);
    ASSERT_NE(sequenceButton, nullptr);
    QToolButton *runButton = form->btnExecutarTarefa;
    const QString refusal =
        u"A tarefa \"Loja\" está em execução: outra execução pode ser pedida quando ela terminar."_s;

    QElapsedTimer run;
    QImage statusBefore;
    bool runningAtClicks = false;
    QString statusAfterClick;
    QStringList messagesAfterClick;
    QStringList linesDuringTheWait;
    bool repainted = false;
    qint64 endAsked = -1;
    // Once the run waits on the server: a picture of the status line, two clicks, what the
    // screen shows then, and the program's end.
    QTimer::singleShot(1000, [&] {
        runningAtClicks = form->AreTasksRunning();
        statusBefore = OnScreen(*form->StatusActivity);
        shell.Dialogs.ClearAsked();
        QTest::mouseClick(runButton, Qt::LeftButton, {}, QPoint(runButton->width() / 3, runButton->height() / 2));
        statusAfterClick = form->StatusActivity->text();
        QTest::mouseClick(sequenceButton, Qt::LeftButton);
        messagesAfterClick = shell.Dialogs.MessageTexts();
        QTimer::singleShot(500, [&] {
            runningAtClicks = runningAtClicks && form->AreTasksRunning();
            repainted = OnScreen(*form->StatusActivity) != statusBefore;
            linesDuringTheWait = ShownLines(*form->mclbTaskLogs);
            endAsked = run.elapsed();
            gEnding = true;
        });
    });
    sinceTick.start();
    ticks.start();
    run.start();
    form->actExecutarTarefa->trigger();
    const qint64 took = run.elapsed();
    ticks.stop();

    EXPECT_TRUE(runningAtClicks) << "the run was over before the clicks";
    EXPECT_LT(longestGap, 500) << "the window did not answer for " << longestGap << " ms";
    EXPECT_EQ(statusAfterClick, refusal) << statusAfterClick.toStdString();
    EXPECT_EQ(messagesAfterClick,
              QStringList{u"A tarefa \"Loja\" está em execução: a sequência de documentos pode ser verificada quando "
                          "ela terminar."_s});
    EXPECT_TRUE(repainted) << "the screen kept the status line as it was";
    EXPECT_FALSE(linesDuringTheWait.filter(u"A iniciar a tarefa: Loja - "_s).isEmpty())
        << tltest::Dump(linesDuringTheWait);
    ASSERT_GE(endAsked, 0);
    EXPECT_LT(took - endAsked, 2000) << "the run went on after the program's end was asked";
    EXPECT_EQ(shell.Forms.SequenceFor, QStringList{});
    EXPECT_FALSE(form->AreTasksRunning());
    const QStringList events = shell.EventLines();
    EXPECT_EQ(events.filter(u"A iniciar a tarefa: Loja - "_s).size(), 1) << "a single run" << tltest::Dump(events);
}

} // namespace
