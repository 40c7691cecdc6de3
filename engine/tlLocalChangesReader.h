#pragma once

// The changes this site holds of the keys an import is about to write, read in one statement:
// the local rows of the keys TtlLocalChanges expects that can stand against an arriving row
// (stamped no earlier than the oldest of them; every stamped one when one of them carries no
// stamp) and, for the line that names them, the changes made here that a task of this site
// still sends (this task's own export selection of the row, or a stamp from where another
// task's next export starts). The statement runs on the transaction it is given, the import's
// own, and is not committed: the read costs the import no transaction of its own.

#include "engine/tlLocalChanges.h"

#include <QString>

#include <functional>
#include <optional>

class TtlConnectionKit;
class TpFIBTransaction;

class TtlLocalChangesReader
{
public:
    // Which changes made here a task of this site still sends.
    struct TSending
    {
        // This task's export selection of the table (a condition on its rows), from ThisTaskSince
        // on; empty when this task does not send the table.
        QString ThisTask;
        double ThisTaskSince = 0;
        // Where the next export of another task of this site that sends the table starts (the
        // earliest of them; 0: one never sent); nullopt when none does.
        std::optional<double> OtherSince;
    };

    // Adds to ALocal (bound, its rows expected) the local changes of ATableName it looks up, on
    // AKit's connection in ATransaction, calling ABetweenRows between two rows read. The server's
    // refusal (EFIBRefusedError) and a value that does not read (EValueError) raise; a lost
    // connection raises, and what ABetweenRows raises.
    static void Read(TtlConnectionKit &AKit, TpFIBTransaction &ATransaction, const QString &ATableName,
                     const TSending &ASending, TtlLocalChanges &ALocal,
                     const std::function<void()> &ABetweenRows = [] {});
};
