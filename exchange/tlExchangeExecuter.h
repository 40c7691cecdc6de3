#pragma once

// The executers of the transports that carry exchange files between the sites: the shared
// folder and the FTP server (tlTaskExecuter_FTP.h), e-mail (tlTaskExecuter_EMAIL.h). Export: the
// in-memory tables become exchange files (XSV, packed into a 7z archive when the task packs),
// whose names the convert step returns and the deliver step of each transport takes and
// delivers its way. Import: the one import loop over the transport's unit source
// (tlUnitSource.h), which reads the task's columns once a run before the first file and holds
// every rule of receiving:
//
// - The units go one at a time in the order their source gives (the sender's, oldest first).
//   Each is read whole into emptied in-memory tables
//   (every file by the converter of its extension), written, and finished at its source (a
//   file deleted, a message marked read) only once every table of it was written.
// - A task with packing and a password takes only archives whose header is encrypted with it
//   (the member list the sender made, which a plain header lets anyone change): any other file
//   refuses its unit unread, so that nobody who can write the inbox, or mail the site, writes
//   rows, or takes a member out of an archive, without the password.
// - A unit that can never be stored as it is (it does not unpack or read, a table or rows of
//   it were refused, it came without the password) is refused: its source sets it aside with
//   the lines that say why, and the loop goes on with the next.
// - One that fails for a passing cause (a cut fetch, a full disk, a source that cannot finish
//   it) is kept at its source and stops the loop; the next run takes it again. Whatever else
//   leaves a unit half-way (a lost connection, in fetching, reading, looking up, writing or
//   acknowledging it) keeps it the same way, and fails the run.
// - Late is not wrong: each row is written only when its change is newer than the row the site
//   holds (tlTableExecuter.h), so a unit that comes after newer ones writes its newer rows and
//   skips the others, and no name or stamp of a unit orders anything.
// - Applied once (tlAppliedUnits.h), by what a unit carries, never by the names it came under:
//   each unit is opened (unpacked) before anything of it is written, and each of its files known
//   by the digest of its bytes. A unit whose every file was applied before goes from its source
//   unwritten, with an event line; any other is read whole. One applied in part (rows of it
//   refused) is read again. A sender that is none of the task's sites (its destination folders,
//   when it names any) is refused. Without the record (the logs database does not open or read)
//   nothing is read.

#include "engine/tlTaskExecuter.h"
#include "exchange/tlUnitSource.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class TtlAppliedUnits;
class TtlConverterRegistry;
struct TtlAppliedFile;
struct TtlOpenedUnit;

class TtlExchangeExecuter : public TtlTaskExecuter
{
public:
    explicit TtlExchangeExecuter(TtlSyncTask &ASyncTask);
    ~TtlExchangeExecuter() override;

    // The base's run; it leaves no folder of an archive it read, nor (a task with a password)
    // any plain exchange file, in the task's temporary folder when it ends.
    TtlExecution Execute(TtlTaskType AExecuteType) override;
    // The import loop over UnitSource(). True when the source offered everything that waits,
    // every unit of it was stored and the stock jobs of its documents did not fail; a lost
    // connection raises, after the unit's line.
    bool ExecuteImport() override;
    // The in-memory tables written as XSV files (packed when the task packs): their names.
    std::optional<QStringList> ExportConvertTask() override;

    // The converters by extension (the program's formats unless set; not owned).
    void SetConverters(const TtlConverterRegistry &ARegistry) { fConverters = &ARegistry; }
    const TtlConverterRegistry &Converters() const;
    // A task with packing and a password, which takes only archives encrypted with it.
    bool TakesEncryptedArchivesOnly() const;

protected:
    // The units of the transport; the executer's for its life.
    virtual TtlUnitSource &UnitSource() = 0;
    // Removes the exchange files of these names from the task's temporary folder.
    void RemoveTempFiles(const QStringList &AFiles) const;

private:
    // One unit: read and written, then finished at its source.
    TtlUnitOutcome ImportUnit(TtlUnitSource &ASource, const TtlExchangeUnit &AUnit, bool AArchivesOnly);
    // What the rules of receiving say of an opened unit before it is read: nothing (read
    // AToRead, all its files, each with the sender the record takes it from), or how it ends
    // unread (a copy of what was applied, a sender the task does not take).
    std::optional<TtlUnitOutcome> CheckUnit(const TtlExchangeUnit &AUnit, const QList<TtlAppliedFile> &AFiles,
                                            QList<TtlAppliedFile> &AToRead);
    // ASite is one of the task's peers: a destination folder (another site's inbox) names it, or
    // the task names none.
    bool IsPeerSite(const QString &ASite) const;
    // Records the files of a unit whose rows were written; a line and a reason in AOutcome when
    // it cannot be.
    void RecordApplied(const TtlExchangeUnit &AUnit, const QList<TtlAppliedFile> &AFiles, TtlUnitOutcome &AOutcome);
    TtlUnitOutcome ReadAndWrite(TtlUnitSource &ASource, const TtlExchangeUnit &AUnit, bool AArchivesOnly);
    // The folders of the archives read, and with a password every plain exchange file, out of
    // the temporary folder.
    void RemoveReadFiles() const;

    const TtlConverterRegistry *fConverters = nullptr;
    // The record of applied units, open during an import (nullptr when it did not open).
    std::unique_ptr<TtlAppliedUnits> fApplied;
};
