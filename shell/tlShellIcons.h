#pragma once

// The pictures of the main window, drawn by the program: the transport of a task (48 × 48),
// the commands (32 × 32) and the program's own icon (window and notification area).

#include "engine/tlTaskClasses.h"

#include <QIcon>

enum class TtlCommandIcon {
    NewTask,
    EditTask,
    DeleteTask,
    CloneTask,
    RunTask,
    Receive,
    Send,
    Interval,
    Logs,
    Sequence,
    Settings,
    Minimise,
    Close
};

QIcon TransportIcon(TtlTransportKind AKind);
// The transport's picture with a red "!" badge: the task holds something that does not work as
// stored (its tooltip says what).
QIcon WarnedTransportIcon(TtlTransportKind AKind);
QIcon CommandIcon(TtlCommandIcon AIcon);
QIcon TrovelinkIcon();
