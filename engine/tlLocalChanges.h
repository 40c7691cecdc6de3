#pragma once

// The change each row of a table holds at this site, for the rows an import is about to write.
// A row carries its change with it: its TL$STAMP (the time of the change, kept by every site
// that writes it) inside the exchange file. An arriving row is written only when its change is
// newer than the one the site holds, whoever made that one (this site, an earlier import,
// another task), so that every site ends with the same row whatever order the exchanges come
// in: the last-writer-wins register of replicated stores.
//
// The order of two changes is their stamps' to the millisecond (the exchange files carry no
// more). A later change made at a site after it received another is later whatever the clocks
// say: the change-tracking trigger stamps a change at least a millisecond after the change it
// replaces. At the same stamp, a change made here and an arriving one made elsewhere are told
// apart by their identifiers (TL$UUID_UPDATE, a new one for every change), the greater winning,
// which both sites see the same way; a row an import wrote here at that stamp is the arriving
// change itself, come again. A row that carries no stamp (a file of a program that writes no
// change columns, or an exporter's that left them out) says nothing of when it changed: it stands
// against a local row that has one, and is written over a local row without one or none.
//
// Only the local rows that can stand against an arriving row are read, of the keys that arrived
// (tlLocalChangesReader.h): those stamped no earlier than the oldest arriving row, every stamped
// one when a row arrived without a stamp, and, for the line that names them, the changes here a
// task of this site still sends.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TDataSet;
class TField;

class TtlLocalChanges
{
public:
    struct TChange
    {
        QDateTime Stamp;    // TL$STAMP; invalid when the row carries none
        bool Local = false; // made at this site (TL$UUID_UPDATE is not TL$UUID_CREATE), not written by an import
        QString Id;         // TL$UUID_UPDATE as text, upper case; empty when the row carries none
        bool ToSend = false; // made here, and a task of this site still sends it
    };
    // An arriving change against the local one.
    enum class TOrder : std::uint8_t { Newer, Older, Same };

    // Starts over, empty, for ATable, whose rows are matched on AKeyColumns.
    void Reset(const QString &ATable, const QStringList &AKeyColumns);
    const QString &Table() const { return fTable; }
    const QStringList &KeyColumns() const { return fKeyColumns; }

    // The arriving rows are ADataSet's from now on: its fields are looked up once. False when
    // it lacks a key column: its rows cannot be matched, and are written as they come.
    bool Bind(TDataSet &ADataSet);
    bool Bound() const { return fBound; }
    // The key and the change of the bound dataset's current row.
    QString ArrivingKey() const;
    TChange ArrivingChange() const;
    // Notes the bound dataset's current row as one to look up.
    void Expect();
    bool Expects(const QString &AKey) const { return fExpected.contains(AKey); }
    // AKey was expected more than once (the key comes twice in the table).
    bool Repeated(const QString &AKey) const { return fRepeated.contains(AKey); }
    bool ExpectsAny() const { return !fExpected.isEmpty(); }
    // The oldest stamp among the rows expected; invalid when one of them carries none (every
    // local change may stand against it).
    QDateTime OldestExpected() const { return fUnstamped ? QDateTime() : fOldest; }

    // The local row of AKey holds AChange.
    void AddLocal(const QString &AKey, const TChange &AChange) { fLocal.insert(AKey, AChange); }
    // The local change of AKey; nullptr when none was read (no row, one without a stamp, or one
    // older than every arriving row and not a change the task still sends).
    const TChange *FindLocal(const QString &AKey) const;

    // The key text of the current row of a dataset holding AFields (CHAR padding dropped; a
    // null column matches a null one, as the update-or-insert matches it).
    static QString KeyText(const std::vector<const TField *> &AFields);
    // AArriving against ALocal by their stamps, at the same millisecond by their identifiers
    // when ALocal is a change made here; Same when they are one change; Newer when either
    // carries no stamp (which of them stands then is the judgement's: tlRowJudgement.h).
    static TOrder Compare(const TChange &ALocal, const TChange &AArriving);
    // The stamp as the exchange files carry it, to the millisecond.
    static qint64 StampMilliseconds(const QDateTime &AStamp);

private:
    QString fTable;
    QStringList fKeyColumns;
    std::vector<const TField *> fKey;
    const TField *fStamp = nullptr;
    const TField *fId = nullptr;
    bool fBound = false;
    QSet<QString> fExpected;
    QSet<QString> fRepeated;
    QDateTime fOldest;
    bool fUnstamped = false;
    QHash<QString, TChange> fLocal;
};
