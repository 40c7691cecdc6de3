#pragma once

// The record of the exchanges a task applied, in APPLIED_UNITS of the logs database, so that a
// copy of one (a resend, a second delivery, a file put back into the inbox under any name) is
// known by what it carries and writes nothing. One row per exchange file it applied (an
// archive's member, a bare file), keyed by the digest of the file's bytes, with the file's name,
// the exchange it came in, its sender, the sender's UTC stamp its name carries (for the person
// who reads the record: nothing is ordered by it), and whether every row of the exchange was
// written. The import loop asks it once a unit is opened (were all its files applied before?)
// and writes it once the unit's rows are written, before the unit leaves its source. A file
// recorded as applied in part (rows of it refused) is read again when it comes again: a person
// brought it back once its cause was mended.
//
// The record only spares work and lines: each row that arrives is written only when it is newer
// than the row the site holds (tlLocalChanges.h), so a copy that comes after its record went
// writes nothing either. It stays bounded: a row is kept KeepDays(task) days, and at most the
// newest kMaxRecords rows of a task.

#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <QStringList>

class TpFIBDatabase;
class TtlSyncTask;

// The digest that tells content apart: BLAKE2b of 256 bits, a cryptographic hash several times
// faster here than SHA-256 (a unit's files are hashed whole before it is read).
inline constexpr QCryptographicHash::Algorithm kContentDigest = QCryptographicHash::Blake2b_256;

// One exchange file of a unit as the record knows it.
struct TtlAppliedFile
{
    QString Name;   // its name in the unit
    QString Digest; // kContentDigest of its bytes, 64 lower-case hex digits
    QString Site;   // the sending site its name carries; empty when none
    QString Stamp;  // the sender's UTC stamp its name carries, "yyyymmdd_hhnnsszzz"; empty when none
    QString Sender; // whom the record takes it from: the site, or a message's listed address
};

// The digest of the file's bytes as TtlAppliedFile keeps it; empty when the file cannot be
// read whole (AWhy then says why).
QString FileDigest(const QString &APath, QString &AWhy);

// What the record holds of one file.
struct TtlAppliedRecord
{
    QString Digest;
    bool Whole = true; // every row of its exchange written; false when some were refused
    QDateTime At;      // when (the logs database's clock)
    QString UnitName;  // the exchange it came in; empty in a row of an earlier version
};

class TtlAppliedUnits
{
public:
    explicit TtlAppliedUnits(TtlSyncTask &ATask);

    // Days a row is kept: 90, or ten times the task's ResendAfterHours when that is longer.
    static int KeepDays(const TtlSyncTask &ATask);
    // The most rows kept for one task.
    static constexpr int kMaxRecords = 100000;

    // False when the logs database does not open: nothing can be known.
    bool Open();
    // The record of each of ADigests that has one, in ADigests' order. A statement the
    // database refuses raises EFIBRefusedError; a lost connection EFIBLostConnect.
    QList<TtlAppliedRecord> Find(const QStringList &ADigests);
    // Records AFiles of the unit AUnitName as applied, each from its Sender, in one transaction.
    void Record(const QList<TtlAppliedFile> &AFiles, const QString &AUnitName, bool AWhole);
    // Drops the rows older than KeepDays, and the oldest beyond kMaxRecords.
    void Prune();

    // The form a sender is recorded and compared in (an address or a site, without regard to case).
    static QString SenderForm(const QString &ASender);

private:
    TpFIBDatabase &Db() const;

    TtlSyncTask &fTask;
    TpFIBDatabase *fDb = nullptr;
};
