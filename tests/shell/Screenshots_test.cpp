// Pictures of the windows as a desktop shows them, for a person to look at: run under Xvfb
// (the shell_screenshots test of ctest).

#include "shell/DBUpgradeDlg.h"
#include "shell/ufrmOptions.h"

#include "engine/TrovelinkDM.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "tests/common/TestSupport.h"
#include "tests/shell/ShellTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool OnADesktop()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

QString SavePicture(QWidget &AWindow, const QString &AName)
{
    QDir().mkpath(QStringLiteral(TROVELINK_SCREENSHOTS_DIR));
    const QString path = QStringLiteral(TROVELINK_SCREENSHOTS_DIR "/") + AName;
    const QPixmap picture = AWindow.grab();
    EXPECT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
    return path;
}

// A picture that holds more than one colour: the window was really drawn.
void ExpectDrawn(const QString &APath)
{
    const QImage image(APath);
    ASSERT_FALSE(image.isNull()) << APath.toStdString();
    const QRgb first = image.pixel(0, 0);
    int other = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            other += image.pixel(x, y) != first ? 1 : 0;
    EXPECT_GT(other, 50) << APath.toStdString();
}

TEST(Screenshots, OptionsDialog)
{
    ASSERT_TRUE(OnADesktop()) << "run under Xvfb with QT_QPA_PLATFORM=xcb";
    tltest::TTempFolder folder;
    const QString savedIni = GIniFileName;
    GIniFileName = folder.filePath(QStringLiteral("trovelink.ini"));
    TtlOptions options;
    options.SetRunMinimized(true);
    options.SetPasswordOnConfig(true);
    options.SetPasswordOnClose(true);
    options.SetAdminPassword(QStringLiteral("segredo"));
    ASSERT_TRUE(options.SaveToINI());
    ASSERT_TRUE(EnsureOptionsForm());
    QString path;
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
    QString sql = QStringLiteral("CREATE TABLE T_PICTURE (I INTEGER);\nCOMMIT WORK;\n");
    for (int i = 0; i < 20; ++i)
        sql += QStringLiteral("INSERT INTO T_PICTURE VALUES (%1);\n").arg(i);
    program.AddScript(QStringLiteral("UPDATES_TASKS"), QDate::currentDate(), QStringLiteral("B"), sql);
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    TDBUpgradeForm form(program.Data());
    QString path;
    auto shown = form.Upgrade().OnProgress;
    form.Upgrade().OnProgress = [&](int APosition) {
        shown(APosition);
        if (path.isEmpty() && APosition >= 60) {
            // Let the window manager-less display settle before the picture.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            path = SavePicture(form, QStringLiteral("upgrade.png"));
        }
    };
    EXPECT_TRUE(form.Execute()) << dialogs.MessageTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_FALSE(path.isEmpty());
    ExpectDrawn(path);
}

} // namespace
