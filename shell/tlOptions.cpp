/*
 * Loads and saves the program's options in the settings file, asks for the administrator password
 * where an option demands it, and manages the desktop entry that starts the program at login. The
 * options live in one object that tlOptions points to, and the password checks read it, so they
 * follow what LoadFromINI last read or the program has since set. Failed writes and removals are
 * thrown as EStreamError.
 */
#include "shell/tlOptions.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/util/tlIniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

TtlOptions gOptions;

// An integer as the settings file holds it ("12", "-1", "$1F", "0x1F"); false when it is none.
bool ReadIniInteger(const TMyIniFile &AIni, const QString &AKey, int &AValue)
{
    // "$1F" and "0x1F" both give 31. Text that is no number, or one too large for an int, gives
    // false.
    const QString text = AIni.ReadKey(AKey, kOptionsIniSection).trimmed();
    if (text.isEmpty())
        return false;
    bool ok = false;
    int value = 0;
    if (text.startsWith(u'$'))
        value = text.mid(1).toInt(&ok, 16);
    else if (text.startsWith(u"0x"_s, Qt::CaseInsensitive))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    // AValue is left as it was on failure.
    if (ok)
        AValue = value;
    return ok;
}

bool ReadIniBool(const TMyIniFile &AIni, const QString &AKey, bool ADefault)
{
    int value = 0;
    // Any number but 0 is true, -1 included; a missing key or a word such as "yes" gives the
    // default.
    return ReadIniInteger(AIni, AKey, value) ? value != 0 : ADefault;
}

QString BoolText(bool AValue)
{
    return AValue ? u"1"_s : u"0"_s;
}

} // namespace

TtlOptions *tlOptions = &gOptions;

// A name set on the object comes first, then the global one, then the standard file in the
// program's folder. Loading and saving both ask here, so they use the same file.
QString TtlOptions::IniFileName() const
{
    if (!fIniFileName.isEmpty())
        return fIniFileName;
    return GIniFileName.isEmpty() ? AppFolder() + kTrovelinkIniFile : GIniFileName;
}

bool TtlOptions::LoadFromINI()
{
    const TMyIniFile ini(IniFileName(), kOptionsIniSection);
    fAutoRun = ReadIniBool(ini, kAutoRunKey, false);
    fRunMinimized = ReadIniBool(ini, kMinimizedKey, false);
    fPasswordOnClose = ReadIniBool(ini, kPasswordOnCloseKey, false);
    fPasswordOnRestore = ReadIniBool(ini, kPasswordOnRestoreKey, false);
    fPasswordOnConfig = ReadIniBool(ini, kPasswordOnConfigKey, false);
    // The key holds the negation: a missing key means no password for manual runs.
    fPasswordOnExecute = !ReadIniBool(ini, kPasswordOnTaskExecuteKey, true);
    fAdminPassword = UnscramblePassword(ini.ReadKey(kAdminPasswordKey, kOptionsIniSection));
    return true;
}

bool TtlOptions::SaveToINI()
{
    QString scrambled;
    try {
        // Done before the settings file is touched, so a password that can't be scrambled leaves
        // the file as it was.
        scrambled = ScramblePassword(fAdminPassword, u"administrador"_s);
    } catch (const EtlError &e) {
        // Kept as typed or not at all: never a password that reads back as another one.
        throw EStreamError(e.Message());
    }
    TMyIniFile ini(IniFileName(), kOptionsIniSection);
    ini.SetKey(kAutoRunKey, BoolText(fAutoRun));
    ini.SetKey(kMinimizedKey, BoolText(fRunMinimized));
    ini.SetKey(kAdminPasswordKey, scrambled);
    ini.SetKey(kPasswordOnCloseKey, BoolText(fPasswordOnClose));
    ini.SetKey(kPasswordOnRestoreKey, BoolText(fPasswordOnRestore));
    ini.SetKey(kPasswordOnConfigKey, BoolText(fPasswordOnConfig));
    // Negated to match LoadFromINI: a password wanted for manual runs is stored as "0", and one
    // not wanted as "1".
    ini.SetKey(kPasswordOnTaskExecuteKey, BoolText(!fPasswordOnExecute));
    if (!ini.UpdateFile())
        throw EStreamError(u"Não foi possível escrever o ficheiro %1: %2"_s.arg(ini.FileName(), ini.LastError()));
    return true;
}

// True when no password is asked for or none is set. Otherwise the typed text must match exactly,
// letter case included, and a dialog that returns false counts as a refusal.
bool CheckAdminPassword(bool AAsk)
{
    if (!AAsk || tlOptions->AdminPassword().isEmpty())
        return true;
    QString typed;
    if (!InputQueryPassword(u"Password de Administrador"_s, u"Indique a Password"_s, typed, 0))
        return false;
    return typed == tlOptions->AdminPassword();
}

bool CheckManualRunPassword()
{
    return CheckAdminPassword(tlOptions->PasswordOnExecute());
}

// ---------------------------------------------------------------- auto-start entry

QString AutoStartFolder()
{
    // The XDG base directory rule: a relative XDG_CONFIG_HOME is invalid and ignored.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + u"/.config"_s;
    return QDir::cleanPath(config + u"/autostart"_s);
}

QString AutoStartFileName()
{
    return AutoStartFolder() + u"/trovelink.desktop"_s;
}

// Works in two passes, and their order matters: the backslashes added by the quoting must
// themselves be doubled by the escaping. So /opt/a$b%c becomes "/opt/a\\$b%%c", outer quotes
// included, and one backslash in the path ends as four.
QString DesktopExecArgument(const QString &AExecutable)
{
    // Quoted as the desktop entry rules want an argument, then escaped as a string value.
    QString quoted;
    for (const QChar c : AExecutable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    QString value;
    // The percent sign is doubled because a single one begins a field code in an Exec line.
    for (const QChar c : u'"' + quoted + u'"') {
        if (c == u'\\')
            value += u"\\\\"_s;
        else if (c == u'%')
            value += u"%%"_s;
        else
            value += c;
    }
    return value;
}

void WriteAutoStartEntry(const QString &AExecutable)
{
    // A line break in the path would end the Exec line and turn the rest into another line of the
    // entry, so control characters are refused before anything is written.
    for (const QChar c : AExecutable)
        if (c.unicode() < 0x20)
            throw EStreamError(u"O caminho do programa não pode ser escrito na entrada de arranque automático."_s);
    const QString folder = AutoStartFolder();
    // The folder may not exist yet in a new account; mkpath also succeeds when it is already
    // there.
    if (!QDir().mkpath(folder))
        throw EStreamError(u"Não foi possível criar a pasta %1 da entrada de arranque automático."_s.arg(folder));
    const QString text = u"[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Trovelink\n"
                         "Comment=Corvane - Trovelink v22\n"
                         "Exec="_s
                         + DesktopExecArgument(AExecutable)
                         + u"\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n"_s;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier entry whole.
    QSaveFile file(AutoStartFileName());
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw EStreamError(u"Não foi possível escrever a entrada de arranque automático %1: %2"_s.arg(
            AutoStartFileName(), file.errorString()));
}

void DeleteAutoStartEntry()
{
    QFile file(AutoStartFileName());
    // An entry that is not there counts as removed, so calling this twice is no error.
    if (QFileInfo::exists(file.fileName()) && !file.remove())
        throw EStreamError(u"Não foi possível remover a entrada de arranque automático %1: %2"_s.arg(
            file.fileName(), file.errorString()));
}

bool AutoStartEntryExists()
{
    return QFileInfo::exists(AutoStartFileName());
}
