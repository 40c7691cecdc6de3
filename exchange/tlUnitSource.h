#pragma once

// Where an import takes its exchange units from. An import reads, writes and finishes one unit
// at a time: an archive, or the bare files of one fetch, from a folder or FTP inbox; a message
// from a mailbox. A unit source knows its units: it lists them in the sender's order, restores
// one unit's files into a folder, and finishes a unit as the import decided (stored: it goes;
// refused: it is set aside, with its lines; kept: it stays for a later run). The one import
// loop over a source (TtlExchangeExecuter::ExecuteImport) holds every rule of receiving and
// answers each unit's outcome.

#include "exchange/tlTaskPacker.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// One exchange unit as its source offers it.
struct TtlExchangeUnit
{
    // The source's own name for it, as its lines name it: an archive's file name (the first
    // name of bare files), a message's braced identifier.
    QString Key;
    // The sending site and the sender's UTC stamp ("yyyymmdd_hhnnsszzz") that the name it came
    // under carries (an archive's or file's name, a message's first attachment); empty when it
    // carries none. Whoever holds a copy can change them: the import takes the sender from the
    // names of the files inside, where there are such names, and orders nothing by either.
    QString Sender;
    QString Stamp;
    // The exchange files it holds, bare names.
    QStringList Files;
    // The peer it came from, when the source knows its peers otherwise than by the sites the
    // files name: a message's sender, an address of the task's list. Empty for an inbox, whose
    // senders are the sites of the files' names (one of the task's destination folders, any
    // site when the task lists none).
    QString Peer;
    // The source's own handle of it (a message's row); 0 when it has none.
    qint64 Handle = 0;
};

// How a unit ended.
enum class TtlUnitOutcomeKind : std::uint8_t {
    Stored,  // every table of it written, and it is gone from its source (deleted, read)
    Refused, // it can never be stored as it is: its source sets it aside for a person
    Kept,    // not stored for a passing cause: it stays at its source, and the import stops there
    Applied, // applied by an earlier import: it goes from its source as a stored one does, and
             // nothing of it is written again
};

struct TtlUnitOutcome
{
    QString Key;
    TtlUnitOutcomeKind Kind = TtlUnitOutcomeKind::Kept;
    // Why it was not stored, or what failed once it was, in short (the run's lines say it in
    // full); empty when all went well.
    QString Reason;
    // Rows of it were written: all of them when stored, some when refused for refused rows.
    bool Written = false;
    // Refused because it did not read whole (an archive that does not unpack, a file that does
    // not parse): a copy of it that comes again whole may be read.
    bool Unreadable = false;
};

// What a source offers: its units in the sender's order, and whether they are everything that
// waits (not when a fetch fell short, a message stayed on the server, the source could not be
// read).
struct TtlUnitListing
{
    std::vector<TtlExchangeUnit> Units;
    bool Whole = true;
};

class TtlUnitSource
{
public:
    TtlUnitSource() = default;
    virtual ~TtlUnitSource() = default;
    TtlUnitSource(const TtlUnitSource &) = delete;
    TtlUnitSource &operator=(const TtlUnitSource &) = delete;

    // The units waiting, oldest first. AArchivesOnly: the task takes only archives encrypted
    // with its password, and the source fetches nothing else; what else waits is still listed,
    // unfetched, so that the import refuses it.
    virtual TtlUnitListing ListUnits(bool AArchivesOnly) = 0;
    // Puts the unit's files into AFolder under their own names: Read when every one is there,
    // Refused when they can never be (a name that may not become a path, a file not kept),
    // Later for a passing cause. A line says why it is not Read.
    virtual TtlUnitRead Restore(const TtlExchangeUnit &AUnit, const QString &AFolder) = 0;
    // Does at the source what AOutcome says, with the lines that say so: a stored unit goes, a
    // refused one is set aside, a kept one stays. False when that could not be done (a line
    // says why); the unit then stays where it is.
    virtual bool Finish(const TtlExchangeUnit &AUnit, const TtlUnitOutcome &AOutcome) = 0;
};
