// The main window on a real X display (Xvfb): a picture of it with two tasks and the lines of
// a run, and the notification-area icon with its menu once a tray runs on that display. On
// other platforms these tests step aside; ctest runs them under xvfb-run.

#include "shell/TrovelinkMainForm.h"

#include "shell/tlApplication.h"
#include "shell/tlTrayIcon.h"
#include "tests/common/TestPaths.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTableView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

bool OnXDisplay()
{
    return QGuiApplication::platformName() == u"xcb"_s;
}

// A notification area on the display for the life of the object.
class TTray
{
public:
    TTray()
    {
        // Without the trayer program no process is started, and WaitUntilAvailable then reports
        // whether some other tray is on the display.
        const QString trayer = QStandardPaths::findExecutable(u"trayer"_s);
        if (trayer.isEmpty())
            return;
        fProcess.start(trayer, {u"--edge"_s, u"bottom"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"pixel"_s,
                                u"--width"_s, u"120"_s});
        fProcess.closeWriteChannel();
    }
    ~TTray()
    {
        // kill() only asks for the end, so the wait follows: the QProcess must not be destroyed
        // while its child still runs, and the next test should not meet this tray.
        fProcess.kill();
        fProcess.waitForFinished(5000);
    }
    bool WaitUntilAvailable()
    {
        // Polls up to 100 times, 100 ms apart, so a tray that never comes costs about 10 seconds.
        // qWait keeps events running meanwhile.
        for (int i = 0; i < 100 && !QSystemTrayIcon::isSystemTrayAvailable(); ++i)
            QTest::qWait(100);
        return QSystemTrayIcon::isSystemTrayAvailable();
    }

private:
    QProcess fProcess;
};

TEST(Screenshot, MainWindowWithTwoTasksAndTheLinesOfARun)
{
    if (!OnXDisplay())
        GTEST_SKIP() << "needs an X display";
    tltest::TShellInstall shell;
    shell.StoreTask(u"Loja Norte"_s);
    shell.StoreTask(u"Armazém Sul"_s, [](TtlSyncTask &ATask) { ATask.SetTransportKind(tltkEmail); });
    auto form = shell.NewForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // No row is chosen first: the run goes to the task the window selected by itself. The lines
    // are counted straight after, so the run has to be over when trigger() returns.
    form->actExecutarTarefa->trigger();
    ASSERT_GE(form->mclbTaskLogs->model()->rowCount(), 3);
    QTest::qWait(200);

    const QString folder = tltest::ScreenshotsDir();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + u"/main-window.png"_s;
    const QPixmap picture = form->grab();
    ASSERT_TRUE(picture.save(file, "PNG"));
    // The picture is read back from disk, so the size checks cover the written file and not just
    // the pixmap in memory.
    const QImage saved(file);
    EXPECT_GE(saved.width(), 822);
    EXPECT_GE(saved.height(), 300);
}

TEST(TrayIcon, HidingToTheNotificationAreaAndComingBackThroughItsMenu)
{
    if (!OnXDisplay())
        GTEST_SKIP() << "needs an X display";
    // Declared before the installation and the window, so the tray outlives the window's icon.
    TTray tray;
    ASSERT_TRUE(tray.WaitUntilAvailable()) << "no notification area on the display (is trayer installed?)";
    tltest::TShellInstall shell;
    shell.StoreTask(u"Loja"_s);
    auto form = shell.NewForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_FALSE(form->TrayIcon()->IsVisible()) << "hidden until the window is first hidden";

    form->actMinimizar->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon()->IsVisible());
    const QList<QAction *> menu = form->TrayIcon()->Menu()->actions();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[0]->text(), u"Restaurar"_s);
    EXPECT_EQ(menu[2]->text(), u"Fechar o Programa"_s);

    // A refused restore has to leave the window hidden; the second try, with the password
    // accepted, brings it back.
    shell.Forms.PasswordAnswer = false;
    form->TrayIcon()->actRestaurar->trigger();
    EXPECT_FALSE(form->isVisible()) << "the restore gate refused";
    shell.Forms.PasswordAnswer = true;
    form->TrayIcon()->actRestaurar->trigger();
    EXPECT_TRUE(form->isVisible());
    // The scripted forms note the gate before they answer, so the refused try counts too: two
    // tries, two entries. Hiding the window asked for no password, or the list would be longer.
    EXPECT_EQ(shell.Forms.Gates, (QList<TtlPasswordGate>{TtlPasswordGate::OnRestore, TtlPasswordGate::OnRestore}));
    EXPECT_TRUE(form->TrayIcon()->IsVisible()) << "the icon stays once shown";

    // The closing command of the menu closes the window from the notification area.
    form->actMinimizar->trigger();
    // The window is hidden already, so the OnClose gate noted last is what shows that the command
    // reached the closing path.
    form->TrayIcon()->actFechar->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(shell.Forms.Gates.constLast(), TtlPasswordGate::OnClose);
}

} // namespace

namespace {

TEST(TrayIcon, AStartMinimisedShowsOnlyTheIconAndRunsTheTimer)
{
    if (!OnXDisplay())
        GTEST_SKIP() << "needs an X display";
    TTray tray;
    ASSERT_TRUE(tray.WaitUntilAvailable()) << "no notification area on the display (is trayer installed?)";
    tltest::TShellInstall shell;
    auto form = shell.NewForm();
    // Stopped first, so that an active timer afterwards is the work of ShowMainForm.
    form->MainTimer->stop();
    ShowMainForm(*form, true);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon()->IsVisible());
    EXPECT_TRUE(form->MainTimer->isActive());
    // Emits the icon's own signal in place of a real double-click, which takes the same path into
    // the window's handler.
    emit form->TrayIcon()->Icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form->isVisible()) << "a double-click on the icon brings the window back";
    EXPECT_EQ(shell.Forms.Gates, QList<TtlPasswordGate>{TtlPasswordGate::OnRestore});
}

} // namespace
