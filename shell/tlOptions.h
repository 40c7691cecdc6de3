#pragma once

// The program's own options: start with the desktop session, start hidden in the notification
// area, the administrator password and which groups of commands ask for it. They live in the
// settings file "trovelink.ini"; the auto-start is an XDG autostart entry of the user.
// Nothing here is a widget: the password prompt goes through the operator dialogs.

#include <QString>

// Keys of the options in the settings file, in the order they are written.
inline const QString kOptionsIniSection = QStringLiteral("Trovelink");
inline const QString kAutoRunKey = QStringLiteral("AUTORUN");
inline const QString kMinimizedKey = QStringLiteral("MINIMIZED");
inline const QString kAdminPasswordKey = QStringLiteral("ADMIN_PASSWORD");
inline const QString kPasswordOnCloseKey = QStringLiteral("PW_ON_CLOSE");
inline const QString kPasswordOnRestoreKey = QStringLiteral("PW_ON_RESTORE");
inline const QString kPasswordOnConfigKey = QStringLiteral("PW_ON_CONFIG");
inline const QString kPasswordOnTaskExecuteKey = QStringLiteral("PW_ON_TASKEXECUTE");

class TtlOptions
{
public:
    // AIniFileName empty: the program's settings file (GIniFileName, else the one beside the
    // executable), looked up at each load and save.
    explicit TtlOptions(QString AIniFileName = {}) : fIniFileName(std::move(AIniFileName)) {}

    // Reads the seven keys; missing keys and values that are no integer take the defaults.
    // An unreadable file raises EStreamError.
    bool LoadFromINI();
    // Writes the seven keys and the file. EStreamError when the file cannot be written, or
    // when the password holds a character the settings file cannot keep; the file is then
    // left as it was.
    bool SaveToINI();

    QString IniFileName() const;

    bool AutoRun() const { return fAutoRun; }
    void SetAutoRun(bool AValue) { fAutoRun = AValue; }
    bool RunMinimized() const { return fRunMinimized; }
    void SetRunMinimized(bool AValue) { fRunMinimized = AValue; }
    bool PasswordOnConfig() const { return fPasswordOnConfig; }
    void SetPasswordOnConfig(bool AValue) { fPasswordOnConfig = AValue; }
    bool PasswordOnRestore() const { return fPasswordOnRestore; }
    void SetPasswordOnRestore(bool AValue) { fPasswordOnRestore = AValue; }
    bool PasswordOnClose() const { return fPasswordOnClose; }
    void SetPasswordOnClose(bool AValue) { fPasswordOnClose = AValue; }
    // Empty: no password, nothing asks.
    const QString &AdminPassword() const { return fAdminPassword; }
    void SetAdminPassword(const QString &AValue) { fAdminPassword = AValue; }
    bool PasswordOnExecute() const { return fPasswordOnExecute; }
    void SetPasswordOnExecute(bool AValue) { fPasswordOnExecute = AValue; }

private:
    QString fIniFileName;
    bool fAutoRun = false;
    bool fRunMinimized = false;
    bool fPasswordOnConfig = false;
    bool fPasswordOnRestore = false;
    bool fPasswordOnClose = false;
    QString fAdminPassword;
    bool fPasswordOnExecute = false;
};

// The options the program reads; loaded at start-up, after the main window is made and after
// every use of the options dialog.
extern TtlOptions *tlOptions;

// The gate in front of protected commands: true without asking when AAsk is false or no
// administrator password is set; otherwise the password prompt, true only for the exact
// password (case and blanks count). Cancelled, wrong, or no prompt possible: false, silently.
bool CheckAdminPassword(bool AAsk);
// The gate of the manual run commands ("Executar Tarefa" and its variants): asks when
// PasswordOnExecute is set.
bool CheckManualRunPassword();

// The auto-start entry: "trovelink.desktop" in the user's XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
QString AutoStartFolder();
QString AutoStartFileName();
// Writes the entry that starts AExecutable; EStreamError when it cannot be written.
void WriteAutoStartEntry(const QString &AExecutable);
// Removes the entry when present; EStreamError when it exists and cannot be removed.
void DeleteAutoStartEntry();
bool AutoStartEntryExists();
// AExecutable as one argument of a desktop entry's Exec key.
QString DesktopExecArgument(const QString &AExecutable);
