#pragma once

// The rows of one table changed at this site since its last export, which the next export will
// send, held while an import writes the same table. An arriving row that meets one of them (the
// same key) was changed at both sites between two exchanges: the sender cannot have seen this
// site's change, which has not left yet.
//
// One rule settles such a meeting, the same whichever site applies it: the change with the
// later TL$STAMP stands; at the same stamp, the one whose change identifier (TL$UUID_UPDATE,
// random, carried by the row) is the greater. The site that keeps its own value sends it with
// its next export, and the sender, whose change has left, takes it; the site that takes the
// arriving value writes it as an import, which the next export does not send. Either way both
// end with the same value. The stamps are each site's server clock (a wall-clock time with no
// zone): "later" is later by those clocks.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TDataSet;
class TField;

class TtlUnsentChanges
{
public:
    struct TChange
    {
        QDateTime Stamp;  // TL$STAMP; invalid when the row carries none
        QString Version;  // TL$UUID_UPDATE as text, upper case; empty when the row carries none
    };
    enum class TWinner : std::uint8_t { None, Local, Arriving };
    // What an arriving row met: nothing (Winner None), or a local change and which one stands.
    struct TMeeting
    {
        TWinner Winner = TWinner::None;
        QString Key;
        TChange Local, Arriving;
    };

    // Starts over, empty, for ATable, whose rows are matched on AKeyColumns.
    void Reset(const QString &ATable, const QStringList &AKeyColumns);
    const QString &Table() const { return fTable; }
    bool IsEmpty() const { return fChanges.isEmpty(); }
    // Adds the current row of ALocal (a selection of the table holding the key columns and the
    // change columns); false, and nothing added, when it lacks one of them.
    bool Add(TDataSet &ALocal);
    // The arriving rows are ADataSet's from now on: its fields are looked up once. False when
    // it lacks a key column: none of its rows can meet a local one.
    bool Bind(TDataSet &ADataSet);
    // The current row of the bound dataset against the local changes.
    TMeeting Meet() const;
    // The local change of AKey was replaced by the arriving row: it no longer leaves.
    void Forget(const QString &AKey) { fChanges.remove(AKey); }

    // Which of the two stands by the rule above; None when they are one change.
    static TWinner Winner(const TChange &ALocal, const TChange &AArriving);

private:
    struct TFields
    {
        std::vector<const TField *> Key;
        const TField *Stamp = nullptr;
        const TField *Version = nullptr;
    };
    bool Find(TDataSet &ADataSet, TFields &AFields) const;
    static QString KeyText(const TFields &AFields);
    static TChange ChangeOf(const TFields &AFields);

    QString fTable;
    QStringList fKeyColumns;
    QHash<QString, TChange> fChanges;
    TFields fArriving;
    bool fBound = false;
};
