// The options dialog, driven through its real widgets as the operator uses it.

#include "shell/ufrmOptions.h"

#include "engine/TrovelinkDM.h"
#include "foundation/dialogs/tlWidgetOperatorDialogs.h"
#include "foundation/dialogs/MessageBoxDlg.h"
#include "platform/core/Win1252.h"
#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

using tltest::ReadFileBytes;
using tltest::WriteFileBytes;

// Execute() blocks until the dialog closes, so each test queues the operator's steps first and
// then calls it. The settings path and XDG_CONFIG_HOME point to temporary folders, which keeps the
// user's own settings and auto-start entry out of reach. Both are process-wide, so they are put
// back after each test.
class OptionsForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fSavedIni = GIniFileName;
        GIniFileName = fDir.filePath(QStringLiteral("trovelink.ini"));
        fSavedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", fConfig.path().toLocal8Bit());
        ASSERT_TRUE(EnsureOptionsForm());
        // The blank in the path is deliberate: the auto-start entry has to quote it. The form must
        // exist before this call, hence the assertion above.
        tlOptionsForm->SetExecutablePath(QStringLiteral("/opt/trovelink app/trovelink"));
    }
    void TearDown() override
    {
        // The forms go first, while the paths still point to the temporary folders and fDialogs is
        // still alive; the fixture's members are destroyed only after TearDown.
        FreeOptionsForm();
        FreeMessageBoxForm();
        GIniFileName = fSavedIni;
        qputenv("XDG_CONFIG_HOME", fSavedConfig);
    }
    static TtlOptionsForm &Form() { return *tlOptionsForm; }
    // What the operator does once the dialog is up; the step may leave it open for the next.
    static void WhenShown(std::function<void(TtlOptionsForm &)> AStep)
    {
        // A zero timer fires only once an event loop runs, which here is the one inside Execute(),
        // so this must be called before Execute(). The step is moved into the lambda because the
        // timer outlives this call.
        QTimer::singleShot(0, qApp, [AStep = std::move(AStep)] {
            ASSERT_TRUE(tlOptionsForm->isVisible());
            AStep(*tlOptionsForm);
        });
    }
    // Closes the message box the dialog shows, remembering its text.
    void AnswerMessageBox()
    {
        // Must be queued before the click that brings up the box: that click does not return until
        // the box is closed, and this timer runs in the box's own event loop. Pressing OK then
        // lets the interrupted step go on.
        QTimer::singleShot(0, qApp, [this] {
            ASSERT_NE(MessageBoxForm, nullptr);
            ASSERT_TRUE(MessageBoxForm->isVisible());
            fMessages << MessageBoxForm->lblMessageText->text();
            QTest::mouseClick(MessageBoxForm->btnOk, Qt::LeftButton);
        });
    }
    // A fresh object read from the file shows what was really saved, whatever the dialog still
    // holds in memory.
    TtlOptions FileOptions() const
    {
        TtlOptions options;
        options.LoadFromINI();
        return options;
    }
    QString EntryText() const { return QString::fromUtf8(ReadFileBytes(AutoStartFileName())); }

    tltest::TTempFolder fDir;
    tltest::TTempFolder fConfig;
    QString fSavedIni;
    QByteArray fSavedConfig;
    TWidgetOperatorDialogs fDialogs;
    // Declared after fDialogs, so it is destroyed first and never points to dialogs that are gone.
    TOperatorDialogsScope fScope{&fDialogs};
    QStringList fMessages;
};

TEST_F(OptionsForm, ShowsTheStoredOptionsWithThePasswordMasked)
{
    // The form was already created in SetUp, so these values can only reach its controls if
    // opening the dialog reads the file.
    TtlOptions stored;
    stored.SetRunMinimized(true);
    stored.SetPasswordOnRestore(true);
    stored.SetPasswordOnExecute(true);
    stored.SetAdminPassword(QStringLiteral("Segredo"));
    ASSERT_TRUE(stored.SaveToINI());

    WhenShown([](TtlOptionsForm &AForm) {
        EXPECT_EQ(AForm.windowTitle(), QStringLiteral("Configuração do Trovelink"));
        EXPECT_FALSE(AForm.ckbAutoRun->isChecked());
        EXPECT_TRUE(AForm.ckbRunMinimized->isChecked());
        EXPECT_TRUE(AForm.ckbPass_Restaurar->isChecked());
        EXPECT_FALSE(AForm.ckbPass_Fechar->isChecked());
        EXPECT_FALSE(AForm.ckbPass_Configurar->isChecked());
        EXPECT_TRUE(AForm.ckbPass_TaskExecute->isChecked());
        EXPECT_EQ(AForm.teAdminPassword->echoMode(), QLineEdit::Password);
        // displayText() gives the mask characters, while text() would still return the password
        // itself.
        EXPECT_NE(AForm.teAdminPassword->displayText(), QStringLiteral("Segredo"));
        EXPECT_EQ(AForm.teAdminPassword->contextMenuPolicy(), Qt::NoContextMenu);
        // Every step has to close the dialog in the end, or Execute() would never return.
        QTest::mouseClick(AForm.btnCancelar, Qt::LeftButton);
    });
    EXPECT_FALSE(Form().Execute());
}

TEST_F(OptionsForm, GuardarSavesTheControlsAndWritesTheAutoStartEntry)
{
    WhenShown([](TtlOptionsForm &AForm) {
        // A click toggles, so these turn the options on only because no settings file exists yet
        // and the boxes start unchecked.
        QTest::mouseClick(AForm.ckbAutoRun, Qt::LeftButton);
        QTest::mouseClick(AForm.ckbPass_Fechar, Qt::LeftButton);
        QTest::mouseClick(AForm.ckbPass_TaskExecute, Qt::LeftButton);
        AForm.teAdminPassword->setFocus();
        QTest::keyClicks(AForm.teAdminPassword, QStringLiteral("Chave 9"));
        QTest::mouseClick(AForm.btnGuardar, Qt::LeftButton);
    });
    EXPECT_TRUE(Form().Execute());
    const TtlOptions saved = FileOptions();
    EXPECT_TRUE(saved.AutoRun());
    EXPECT_TRUE(saved.PasswordOnClose());
    EXPECT_TRUE(saved.PasswordOnExecute());
    EXPECT_FALSE(saved.PasswordOnConfig());
    EXPECT_EQ(saved.AdminPassword(), QStringLiteral("Chave 9"));
    // The password reads back intact above, yet its plain text must not appear in the file.
    EXPECT_FALSE(FromAnsi(ReadFileBytes(GIniFileName)).contains(QStringLiteral("Chave 9")));
    ASSERT_TRUE(AutoStartEntryExists());
    // The line breaks on both sides pin the whole line, and the quotes keep the path with its
    // blank as one program name.
    EXPECT_TRUE(EntryText().contains(QStringLiteral("\nExec=\"/opt/trovelink app/trovelink\"\n")));
}

TEST_F(OptionsForm, CancelarSavesNothingAndTheNextOpeningShowsTheFileAgain)
{
    WhenShown([](TtlOptionsForm &AForm) {
        QTest::mouseClick(AForm.ckbAutoRun, Qt::LeftButton);
        QTest::keyClicks(AForm.teAdminPassword, QStringLiteral("x"));
        QTest::mouseClick(AForm.btnCancelar, Qt::LeftButton);
    });
    EXPECT_FALSE(Form().Execute());
    // No settings file existed before, so its absence shows that cancelling wrote nothing at all.
    EXPECT_FALSE(QFile::exists(GIniFileName));
    EXPECT_FALSE(AutoStartEntryExists());
    // The same form object opens again, so both controls must be reloaded rather than keep the
    // click and the typed "x".
    WhenShown([](TtlOptionsForm &AForm) {
        EXPECT_FALSE(AForm.ckbAutoRun->isChecked()) << "the unsaved change is gone";
        EXPECT_TRUE(AForm.teAdminPassword->text().isEmpty());
        AForm.reject();
    });
    EXPECT_FALSE(Form().Execute());
}

TEST_F(OptionsForm, TheEntryFollowsOnlyAChangeOfAutoRun)
{
    // AutoRun is stored as on but no entry is created, which stands for an entry removed by hand.
    TtlOptions stored;
    stored.SetAutoRun(true);
    ASSERT_TRUE(stored.SaveToINI());
    // Removed meanwhile: saving with the option unchanged does not bring it back.
    WhenShown([](TtlOptionsForm &AForm) {
        QTest::mouseClick(AForm.ckbRunMinimized, Qt::LeftButton);
        QTest::mouseClick(AForm.btnGuardar, Qt::LeftButton);
    });
    EXPECT_TRUE(Form().Execute());
    EXPECT_FALSE(AutoStartEntryExists());
    EXPECT_TRUE(FileOptions().RunMinimized());

    // The entry is put back directly, so that the next save has something to remove. The file
    // still says AutoRun is on, and one click takes it from on to off.
    WriteAutoStartEntry(QStringLiteral("/opt/trovelink app/trovelink"));
    WhenShown([](TtlOptionsForm &AForm) {
        QTest::mouseClick(AForm.ckbAutoRun, Qt::LeftButton);
        QTest::mouseClick(AForm.btnGuardar, Qt::LeftButton);
    });
    EXPECT_TRUE(Form().Execute());
    EXPECT_FALSE(FileOptions().AutoRun());
    EXPECT_FALSE(AutoStartEntryExists()) << "turning it off removes the entry";
}

TEST_F(OptionsForm, APasswordThatCannotBeStoredKeepsTheDialogOpen)
{
    const QByteArray before = "[Trovelink]\r\nMINIMIZED=1\r\n";
    ASSERT_TRUE(WriteFileBytes(GIniFileName, before));
    WhenShown([this](TtlOptionsForm &AForm) {
        QTest::mouseClick(AForm.ckbAutoRun, Qt::LeftButton);
        // Windows-1252 has a code for "ó" but none for "Ł" or "ź", so this text cannot be stored,
        // while the plain "Lodz" further down can.
        AForm.teAdminPassword->setText(QStringLiteral("Łódź"));
        AnswerMessageBox();
        QTest::mouseClick(AForm.btnGuardar, Qt::LeftButton);
        EXPECT_TRUE(AForm.isVisible()) << "the dialog stays open";
        // The operator chooses another one and saves.
        AForm.teAdminPassword->setText(QStringLiteral("Lodz"));
        QTest::mouseClick(AForm.btnGuardar, Qt::LeftButton);
    });
    EXPECT_TRUE(Form().Execute());
    // Exactly one message: the first save failed and the second went through silently.
    ASSERT_EQ(fMessages.size(), 1);
    EXPECT_TRUE(fMessages.first().startsWith(QStringLiteral("Erro ao guardar configurações.")))
        << fMessages.first().toStdString();
    EXPECT_EQ(FileOptions().AdminPassword(), QStringLiteral("Lodz"));
    EXPECT_TRUE(AutoStartEntryExists()) << "the entry is written with the save that succeeded";
}

TEST_F(OptionsForm, AnEntryThatCannotBeWrittenIsTriedAgainAtTheNextSave)
{
    // "autostart" is a file: the folder cannot be made.
    const QString blocker = fConfig.filePath(QStringLiteral("autostart"));
    ASSERT_TRUE(WriteFileBytes(blocker, "x"));
    WhenShown([this, blocker](TtlOptionsForm &AForm) {
        QTest::mouseClick(AForm.ckbAutoRun, Qt::LeftButton);
        AnswerMessageBox();
        QTest::mouseClick(AForm.btnGuardar, Qt::LeftButton);
        EXPECT_TRUE(AForm.isVisible());
        // The settings are written before the entry, so a failure with the entry leaves AutoRun
        // already on in the file.
        EXPECT_TRUE(FileOptions().AutoRun()) << "the settings file is already saved";
        QFile::remove(blocker);
        // Nothing is toggled before this second save, and the file already has AutoRun on.
        // Comparing with the file alone would find no change and skip the entry, so the dialog has
        // to remember that it is still owed.
        QTest::mouseClick(AForm.btnGuardar, Qt::LeftButton);
    });
    EXPECT_TRUE(Form().Execute());
    ASSERT_EQ(fMessages.size(), 1);
    // This wording tells the failed entry apart from a failure to save the settings, which has its
    // own message in the test above.
    EXPECT_TRUE(fMessages.first().contains(QStringLiteral("arranque automático"))) << fMessages.first().toStdString();
    EXPECT_TRUE(AutoStartEntryExists());
}

} // namespace
