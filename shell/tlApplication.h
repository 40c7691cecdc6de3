#pragma once

// Start-up of the program: one copy per user, the data modules, the upgrade of the program's
// own databases, the options, the main window and the command line.

#include "engine/tlTaskClasses.h"

#include <QString>
#include <QtGlobal>
#include <QStringList>

// The exit status of the program.
enum TtlExitCode : int {
    tlecOk = 0,             // the window was closed; or the task of "t=" ran and succeeded
    tlecRunFailed = 1,      // the task of "t=" ran and did not succeed, or SIGTERM or SIGINT
                            // came before it could start
    tlecTaskNotRun = 2,     // "t=" names no loaded task, or the task is inactive or refused;
                            // or an argument is none of the program's
    tlecAlreadyRunning = 3, // another copy runs for this user
    tlecStartFailed = 4,    // the databases, their upgrade or the window could not be made,
                            // or the session is a remote one the settings refuse
};

// What "t=" and "r=" ask for. Parameters are read in order, the later of two equal switches
// wins, the prefix in any letter case; the value is the rest of the parameter, untrimmed.
struct TtlCommandLineRun
{
    QString TaskName;               // empty: no run
    TtlTaskType RunType = tlttBoth; // "I" import, "E" export, anything else both
    bool EmptyTaskName = false;     // the last "t=" named no task: the window opens
};
// AParams without the program path.
TtlCommandLineRun ReadCommandLineRun(const QStringList &AParams);
// The line that refuses the first argument of AParams that is none of the program's forms
// (t=, r=, ini=, the ERP's a=, s=, f= and e=, in any letter case, and --scramble-password
// alone), such as the second word of a task name left outside its quotes; empty when every
// argument is known. AParams as Qt leaves them: its own options (-platform ...) are taken.
QString RefusedArgumentsLine(const QStringList &AParams);

// The exit status of a "t=" run from what the window says of it.
int ExitCodeOfRun(bool AStarted, bool ASucceeded);

// Without a display (no DISPLAY nor WAYLAND_DISPLAY) and no platform chosen, Qt is told to use
// the offscreen platform, so that "t=" runs from cron or an SSH session.
void ChooseDefaultPlatform();

// Qt's routine notes of a run without a desktop ("XDG_RUNTIME_DIR not set", the offscreen
// platform's "does not support raise()"): dropped, so that standard error carries only real
// messages. InstallQtMessageFilter passes every other message on to Qt's own handler.
bool IsRoutineQtNote(QtMsgType AType, const QString &AText);
void InstallQtMessageFilter();

// Qt's own texts (the file chooser's "Look in", "Save", the buttons of its boxes) in
// Portuguese, from Qt's translations (Debian's qt6-translations-l10n). False when none loaded.
class QCoreApplication;
bool InstallQtTranslations(QCoreApplication &AApp);

// "trovelink --scramble-password": reads a password from standard input (one line) and prints
// its scrambled form as trovelink.ini stores it (DB_PASSWORD), in the file's character set
// (Windows-1252). Returns the exit status: 0, or 1 with the reason on standard error.
inline const QString kScramblePasswordSwitch = QStringLiteral("--scramble-password");
int PrintScrambledPassword();

// Registers the executer classes of the build in the program-wide registries.
void RegisterExecuterClasses();

class TTrovelinkMainForm;
// The window at the end of a start without "t=": shown, or (ARunMinimized) hidden in the
// notification area with the scheduler timer running.
void ShowMainForm(TTrovelinkMainForm &AForm, bool ARunMinimized);

// Everything main() does.
int RunTrovelink(int argc, char *argv[]);
