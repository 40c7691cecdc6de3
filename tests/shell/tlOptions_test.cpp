// The program's options in its settings file, the administrator-password gate and the
// auto-start entry.

#include "shell/tlOptions.h"

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

using tltest::ReadFileBytes;
using tltest::WriteFileBytes;

// Each test works on a settings file in a temporary folder of its own. Load writes the exact bytes
// given and reads them into a new TtlOptions, so what a test sees comes from the file and not from
// values set earlier. Tests of saving go the other way: they set options, save, and read the bytes
// back or load them into a second object.
class OptionsFile : public ::testing::Test
{
protected:
    QString IniPath() const { return fDir.filePath(QStringLiteral("trovelink.ini")); }
    TtlOptions Load(const QByteArray &AText)
    {
        // EXPECT and not ASSERT, since Load returns a value and a fatal assertion needs a void
        // function.
        EXPECT_TRUE(WriteFileBytes(IniPath(), AText));
        TtlOptions options(IniPath());
        EXPECT_TRUE(options.LoadFromINI());
        return options;
    }
    tltest::TTempFolder fDir;
};

TEST_F(OptionsFile, AFreshFileGivesNoFlagsAndNoPassword)
{
    // No file has been written yet. Loading still reports success and leaves the defaults.
    TtlOptions options(IniPath());
    ASSERT_TRUE(options.LoadFromINI());
    EXPECT_FALSE(options.AutoRun());
    EXPECT_FALSE(options.RunMinimized());
    EXPECT_FALSE(options.PasswordOnConfig());
    EXPECT_FALSE(options.PasswordOnRestore());
    EXPECT_FALSE(options.PasswordOnClose());
    EXPECT_FALSE(options.PasswordOnExecute());
    EXPECT_TRUE(options.AdminPassword().isEmpty());
}

// The manual-run key holds the negation of its option; Booleans are integers, non-zero true.
TEST_F(OptionsFile, KeysAreReadAsIntegersWithTheirDefaults)
{
    struct TCase
    {
        QByteArray Value;
        bool Key; // the Boolean the key holds
    };
    // Blanks around the number, a minus sign and the $ form all count as integers. For the three
    // values that are no integers Key plays no part, as the checks below test integer first.
    const TCase cases[] = {{"1", true},   {"0", false},  {"2", true},   {"-1", true}, {"$10", true},
                           {" 1 ", true}, {"yes", true}, {"1.0", true}, {"", true}};
    for (const TCase &c : cases) {
        // "yes", "1.0" and the empty value are no integers: the defaults (False, and True for
        // the negated key) apply.
        const bool integer = c.Value != "yes" && c.Value != "1.0" && !c.Value.isEmpty();
        const TtlOptions options = Load("[trovelink]\r\nAUTORUN=" + c.Value + "\r\nPW_ON_TASKEXECUTE=" + c.Value
                                        + "\r\nPW_ON_CLOSE=" + c.Value + "\r\n");
        EXPECT_EQ(options.AutoRun(), integer && c.Key) << c.Value.constData();
        EXPECT_EQ(options.PasswordOnClose(), integer && c.Key) << c.Value.constData();
        // The option is the opposite of its key: 1 gives false and 0 gives true. An unreadable
        // value makes the key True by default, so the option is false again.
        EXPECT_EQ(options.PasswordOnExecute(), integer ? !c.Key : false) << c.Value.constData();
    }
}

TEST_F(OptionsFile, SectionAndKeysAreFoundInAnyLetterCase)
{
    const TtlOptions options = Load("[TROVELINK]\r\nminimized=1\r\nPw_On_Restore=1\r\npw_on_config=1\r\n");
    EXPECT_TRUE(options.RunMinimized());
    EXPECT_TRUE(options.PasswordOnRestore());
    EXPECT_TRUE(options.PasswordOnConfig());
}

TEST_F(OptionsFile, SavingWritesTheKeysInOrderAndKeepsTheOtherSettings)
{
    ASSERT_TRUE(WriteFileBytes(IniPath(), "[trovelink]\r\nPathLedgora=1\r\nBlock_RDP=0\r\n"));
    // This object never loads the file, so the two other settings can only survive if saving keeps
    // what is already there.
    TtlOptions options(IniPath());
    options.SetAutoRun(true);
    options.SetPasswordOnConfig(true);
    options.SetPasswordOnExecute(true);
    options.SetAdminPassword(QStringLiteral("Segredo"));
    ASSERT_TRUE(options.SaveToINI());

    const QString text = FromAnsi(ReadFileBytes(IniPath()));
    EXPECT_TRUE(text.contains(QStringLiteral("PathLedgora=1"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Block_RDP=0")));
    qsizetype at = 0;
    for (const QString &key : {kAutoRunKey, kMinimizedKey, kAdminPasswordKey, kPasswordOnCloseKey,
                               kPasswordOnRestoreKey, kPasswordOnConfigKey, kPasswordOnTaskExecuteKey}) {
        // Each search starts where the previous key was found, so a key written before its
        // predecessor is not found.
        const qsizetype next = text.indexOf(key + QLatin1Char('='), at);
        // A missing key gives -1. For the first key at is 0, so the result must be greater than -1
        // and position 0 still passes; later keys must lie at or after the one before.
        ASSERT_GT(next, at - 1) << key.toStdString() << " missing or out of order";
        at = next;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("AUTORUN=1")));
    // MINIMIZED was never set here: options at their default are written as well.
    EXPECT_TRUE(text.contains(QStringLiteral("MINIMIZED=0")));
    EXPECT_TRUE(text.contains(QStringLiteral("PW_ON_TASKEXECUTE=0"))) << "the negation of the option";
    EXPECT_FALSE(text.contains(QStringLiteral("Segredo"))) << "the password is never stored in clear";

    // Read into a second object, so that the values can only come from the file.
    TtlOptions back(IniPath());
    back.LoadFromINI();
    EXPECT_TRUE(back.AutoRun());
    EXPECT_TRUE(back.PasswordOnConfig());
    EXPECT_TRUE(back.PasswordOnExecute());
    EXPECT_EQ(back.AdminPassword(), QStringLiteral("Segredo"));
}

TEST_F(OptionsFile, ThePasswordIsStoredScrambledAndReadsBackExactly)
{
    // Blanks at the ends, letter case and a character beyond Latin-1 that the code page holds.
    for (const QString &password :
         {QStringLiteral("abc"), QStringLiteral(" Palavra Chave  "), QStringLiteral("€uro-ção")}) {
        // All passwords go through the same file, so each save after the first also replaces an
        // earlier password.
        TtlOptions options(IniPath());
        options.SetAdminPassword(password);
        try {
            options.SaveToINI();
        } catch (const EStreamError &e) {
            // A scrambled form that an INI line cannot carry is refused, never stored altered.
            ADD_FAILURE() << password.toStdString() << ": " << e.Message().toStdString();
            // On to the next password, so one refusal does not hide the results of the others.
            continue;
        }
        const QString text = FromAnsi(ReadFileBytes(IniPath()));
        EXPECT_FALSE(text.contains(password)) << password.toStdString();
        TtlOptions back(IniPath());
        back.LoadFromINI();
        // The comparison is exact, so blanks lost at either end would be noticed.
        EXPECT_EQ(back.AdminPassword(), password);
    }
}

TEST_F(OptionsFile, APasswordTheFileCannotKeepIsRefusedAndTheFileStaysAsItWas)
{
    const QByteArray before = "[Trovelink]\r\nAUTORUN=1\r\n";
    ASSERT_TRUE(WriteFileBytes(IniPath(), before));
    // A character outside the code page, and one whose scrambled form is a line break
    // (byte 86 shifted by 172 lands on 0x0A).
    for (const QString &password : {QStringLiteral("Łódź"), QString(85, QLatin1Char('x')) + QLatin1Char('^')}) {
        // In the second password the 85 fillers make the last character byte 86. Its code is 94;
        // 94 plus 172 is 266, which wraps round at 256 to 10, the line feed.
        TtlOptions options(IniPath());
        options.SetAdminPassword(password);
        EXPECT_THROW(options.SaveToINI(), EStreamError) << password.size();
        // Compared byte for byte: a refused save must leave even the spelling of the section name
        // as it was.
        EXPECT_EQ(ReadFileBytes(IniPath()), before);
    }
}

// The file holds the administrator password in a form anyone can turn back: made by the first
// save, it is the user's alone, whatever the umask; one that exists keeps the mode given it.
TEST_F(OptionsFile, TheFileIsMadeReadableByItsOwnerOnly)
{
    // Under this mask a file made in the ordinary way would be 0644. Finding 0600 therefore shows
    // that the save sets the mode itself.
    const mode_t savedMask = ::umask(022);
    // The mask belongs to the whole process. The guard puts it back on every way out, a failed
    // assertion included.
    auto restoreMask = Finally([savedMask] { ::umask(savedMask); });
    const auto mode = [this] {
        struct stat info = {};
        EXPECT_EQ(::stat(QFile::encodeName(IniPath()).constData(), &info), 0);
        // Keeps the permission bits and drops the file type that st_mode also holds.
        return info.st_mode & 07777;
    };
    struct TCase
    {
        const char *What;
        std::function<void()> Before;
        mode_t Mode;
    } cases[] = {
        {"no file", [] {}, 0600},
        // A save cut short left its new file behind, open to others.
        {"no file, a new file left behind",
         [this] {
             ASSERT_TRUE(WriteFileBytes(IniPath() + QStringLiteral(".new"), "x"));
             // Opening an existing file for writing does not change its mode, so a save that
             // simply reused this one would end up with 0644.
             ASSERT_EQ(::chmod(QFile::encodeName(IniPath() + QStringLiteral(".new")).constData(), 0644), 0);
         },
         0600},
        {"a file of mode 0640",
         [this] {
             ASSERT_TRUE(WriteFileBytes(IniPath(), "[Trovelink]\r\n"));
             // Set explicitly, because the mask would otherwise have a say in the mode.
             ASSERT_EQ(::chmod(QFile::encodeName(IniPath()).constData(), 0640), 0);
         },
         0640},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        // The cases share one path. Without this the second would find the file saved by the
        // first.
        QFile::remove(IniPath());
        c.Before();
        TtlOptions options(IniPath());
        options.SetAdminPassword(QStringLiteral("Segredo"));
        ASSERT_TRUE(options.SaveToINI());
        EXPECT_EQ(mode(), c.Mode);
        // The side file must be gone after a successful save, whether this save made it or found
        // it there.
        EXPECT_FALSE(QFileInfo::exists(IniPath() + QStringLiteral(".new")));
    }
}

// ---------------------------------------------------------------- the password gate

class PasswordGate : public ::testing::Test
{
protected:
    // The gate reads the global tlOptions, so the tests have to change that object. It is copied
    // whole and put back in TearDown, or a test password would carry over into other tests.
    void SetUp() override { fSaved = *tlOptions; }
    void TearDown() override { *tlOptions = fSaved; }
    TScriptedOperatorDialogs fDialogs;
    TtlOptions fSaved;
};

TEST_F(PasswordGate, AsksOnlyWhenTheFlagIsSetAndAPasswordExists)
{
    TOperatorDialogsScope scope(&fDialogs);
    tlOptions->SetAdminPassword(QString());
    // The flag alone does not ask: without a password there is nothing to compare with.
    EXPECT_TRUE(CheckAdminPassword(true));
    tlOptions->SetAdminPassword(QStringLiteral("x"));
    // The other half: a password exists, but the flag is off.
    EXPECT_TRUE(CheckAdminPassword(false));
    EXPECT_TRUE(fDialogs.Asked().isEmpty()) << "nothing asked";
}

TEST_F(PasswordGate, OnlyTheExactPasswordPasses)
{
    struct TCase
    {
        QVariant Typed; // invalid: cancelled
        bool Passes;
    };
    // The password ends with a blank, which has to be typed as well. The rows after the first try
    // it without the blank, with a small first letter, empty and cancelled.
    const TCase cases[] = {{QStringLiteral("Admin 1 "), true},
                           {QStringLiteral("Admin 1"), false},
                           {QStringLiteral("admin 1 "), false},
                           {QStringLiteral(""), false},
                           {QVariant(), false}};
    TOperatorDialogsScope scope(&fDialogs);
    tlOptions->SetAdminPassword(QStringLiteral("Admin 1 "));
    for (const TCase &c : cases) {
        // Cleared so that the count below is of this case alone: one question per attempt, with no
        // second try after a wrong answer.
        fDialogs.ClearAsked();
        if (c.Typed.isValid())
            fDialogs.AnswerInput(c.Typed);
        else
            fDialogs.CancelInput();
        EXPECT_EQ(CheckAdminPassword(true), c.Passes) << c.Typed.toString().toStdString();
        ASSERT_EQ(fDialogs.Asked().size(), 1);
        const auto &question = fDialogs.Asked().first();
        EXPECT_EQ(question.InputKind, TInputKind::Password);
        EXPECT_EQ(question.Caption, QStringLiteral("Password de Administrador"));
        EXPECT_EQ(question.Text, QStringLiteral("Indique a Password"));
    }
    EXPECT_TRUE(fDialogs.MessageTexts().isEmpty()) << "no message for a wrong password";
}

TEST_F(PasswordGate, WithoutAPromptTheGateStaysShut)
{
    // With no dialogs installed nobody can be asked. The gate then refuses, although it passes
    // without asking when no password is needed.
    TOperatorDialogsScope scope(nullptr);
    tlOptions->SetAdminPassword(QStringLiteral("x"));
    EXPECT_FALSE(CheckAdminPassword(true));
}

TEST_F(PasswordGate, ManualRunsAskWhenTheirOptionIsSet)
{
    TOperatorDialogsScope scope(&fDialogs);
    tlOptions->SetAdminPassword(QStringLiteral("x"));
    tlOptions->SetPasswordOnExecute(false);
    // The option is off, so the run is let through unasked although a password exists.
    EXPECT_TRUE(CheckManualRunPassword());
    EXPECT_TRUE(fDialogs.Asked().isEmpty());
    tlOptions->SetPasswordOnExecute(true);
    fDialogs.AnswerInput(QStringLiteral("y"));
    EXPECT_FALSE(CheckManualRunPassword());
    fDialogs.AnswerInput(QStringLiteral("x"));
    EXPECT_TRUE(CheckManualRunPassword());
    // Two questions in all, one for each run with the option on.
    EXPECT_EQ(fDialogs.Asked().size(), 2);
}

// ---------------------------------------------------------------- the auto-start entry

class AutoStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The variable is pointed at a temporary folder so that the tests do not touch the
        // auto-start entries of the user who runs them.
        fSaved = qgetenv("XDG_CONFIG_HOME");
        // qgetenv gives an empty result both for a variable that is empty and for one that is not
        // set. This flag lets TearDown restore the right one of the two.
        fHad = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", fDir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (fHad)
            qputenv("XDG_CONFIG_HOME", fSaved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    tltest::TTempFolder fDir;
    QByteArray fSaved;
    bool fHad = false;
};

TEST_F(AutoStart, TheEntryLivesInTheUsersAutostartFolder)
{
    EXPECT_EQ(AutoStartFileName(), fDir.path() + QStringLiteral("/autostart/trovelink.desktop"));
    // A relative XDG_CONFIG_HOME is no base folder: the home one applies.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    // Only the path is asked for while the variable is relative; nothing is written to the home
    // folder.
    EXPECT_EQ(AutoStartFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
}

TEST_F(AutoStart, TheEntryStartsTheExecutableWhateverItsPathHolds)
{
    // The path holds each character that needs care. The quote around v22 gets one backslash from
    // the quoting and that backslash is doubled for the file, giving two. The backslash before bin
    // is doubled twice, giving four. The percent sign is doubled once.
    const QString exe = QStringLiteral("/opt/Corvane Apps/trovelink \"v22\"/100%$HOME\\bin/trovelink");
    WriteAutoStartEntry(exe);
    ASSERT_TRUE(AutoStartEntryExists());
    const QString text = QString::fromUtf8(ReadFileBytes(AutoStartFileName()));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    // Quoted, with ", $ and \ escaped inside the quotes, then \ and % escaped for the file.
    EXPECT_TRUE(text.contains(
        QStringLiteral("\nExec=\"/opt/Corvane Apps/trovelink \\\\\"v22\\\\\"/100%%\\\\$HOME\\\\\\\\bin/trovelink\"\n")))
        << text.toStdString();
    DeleteAutoStartEntry();
    EXPECT_FALSE(AutoStartEntryExists());
    EXPECT_NO_THROW(DeleteAutoStartEntry()) << "removing an absent entry is no error";
    // An entry is one line of the file, so a path with a line break is refused by an exception.
    EXPECT_THROW(WriteAutoStartEntry(QStringLiteral("/bin/a\nb")), EStreamError);
}

TEST_F(AutoStart, AFolderThatCannotBeMadeIsAClearError)
{
    // A plain file takes the name the folder needs. This makes the creation fail even for a user
    // whom permissions would not stop.
    ASSERT_TRUE(WriteFileBytes(fDir.filePath(QStringLiteral("autostart")), "not a folder"));
    EXPECT_THROW(WriteAutoStartEntry(QStringLiteral("/bin/trovelink")), EStreamError);
}

} // namespace
