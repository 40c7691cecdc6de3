#pragma once

// Which arriving rows of one table an import writes, and in which units: the units of work its
// rows make (a row of its own, or the rows a family groups), this site's own changes of their
// keys, and each row's verdict against them (tlRowJudgement.h), as a value the row loop follows.
// A table whose rows carry no change here (not tracked), or arrive without their key, is not
// judged: every row is written, as the statement takes it. Each step calls its ABetweenRows
// between two rows (the program's end is looked at there: on a large exchange a step takes
// seconds).

#include "engine/tlLocalChangesReader.h"
#include "engine/tlRowJudgement.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class TkbmMemTable;
class TtlLocalChanges;
class TtlTableRun;

class TtlImportJudge
{
public:
    explicit TtlImportJudge(TtlTableRun &ARun) : fRun(ARun) {}

    // The units of ARows in the order of their first row into AJudgement (Positions, Ends): each
    // row a unit of its own, or the rows alike in AColumns. The column ARows lacks, when one does.
    static std::optional<QString> Units(TkbmMemTable &ARows, const QStringList &AColumns,
                                        TtlImportJudgement &AJudgement,
                                        const std::function<void()> &ABetweenRows = [] {});
    // The local changes that may stand against the rows of ARows its filter lets through,
    // matched on AKey (empty: the local table's primary key), read into ALocal on the import's
    // own transaction, not committed: ALocal is left unbound when the rows are not judged. The
    // reason, after its lines, when they cannot be read.
    std::optional<QString> ReadLocalChanges(const QString &ATableName, TkbmMemTable &ARows, QStringList AKey,
                                            const TtlLocalChangesReader::TSending &ASending, TtlLocalChanges &ALocal,
                                            const std::function<void()> &ABetweenRows);
    // Each row's verdict of AJudgement's units against ALocal (bound), with the lines to say.
    void Judge(const QString &ATableName, TkbmMemTable &ARows, const TtlLocalChanges &ALocal,
               TtlImportJudgement &AJudgement, const std::function<void()> &ABetweenRows);

private:
    // The latest stamp this site takes: a day past the server's clock at the run's start.
    QDateTime LatestTaken();

    TtlTableRun &fRun;
};
