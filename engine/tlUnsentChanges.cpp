#include "engine/tlUnsentChanges.h"

#include "engine/tlDBUtils.h"
#include "platform/dataset/DataSet.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString kStamp = u"TL$STAMP"_s;
const QString kVersion = u"TL$UUID_UPDATE"_s;

// A wall-clock value as milliseconds, whatever time spec it came with: both sites' stamps are
// plain server times, to the millisecond as the exchange files carry them.
qint64 WallMilliseconds(const QDateTime &AStamp)
{
    return AStamp.date().toJulianDay() * 86'400'000 + AStamp.time().msecsSinceStartOfDay();
}

} // namespace

void TtlUnsentChanges::Reset(const QString &ATable, const QStringList &AKeyColumns)
{
    fTable = ATable;
    fKeyColumns = AKeyColumns;
    fChanges.clear();
    fArriving = {};
    fBound = false;
}

bool TtlUnsentChanges::Find(TDataSet &ADataSet, TFields &AFields) const
{
    AFields = {};
    if (fKeyColumns.isEmpty())
        return false;
    for (const QString &column : fKeyColumns) {
        const TField *field = ADataSet.FindField(column);
        if (!field)
            return false;
        AFields.Key.push_back(field);
    }
    AFields.Stamp = ADataSet.FindField(kStamp);
    AFields.Version = ADataSet.FindField(kVersion);
    return true;
}

QString TtlUnsentChanges::KeyText(const TFields &AFields)
{
    // A CHAR key comes padded from one side and maybe not from the other; a null key column
    // matches a null one, as the update-or-insert matches it.
    return FieldsKeyText(AFields.Key, true);
}

TtlUnsentChanges::TChange TtlUnsentChanges::ChangeOf(const TFields &AFields)
{
    TChange change;
    if (AFields.Stamp && !AFields.Stamp->IsNull())
        change.Stamp = AFields.Stamp->AsDateTime();
    if (AFields.Version && !AFields.Version->IsNull())
        change.Version = AFields.Version->AsString().trimmed().toUpper();
    return change;
}

bool TtlUnsentChanges::Add(TDataSet &ALocal)
{
    TFields fields;
    if (!Find(ALocal, fields) || !fields.Stamp || !fields.Version)
        return false;
    fChanges.insert(KeyText(fields), ChangeOf(fields));
    return true;
}

bool TtlUnsentChanges::Bind(TDataSet &ADataSet)
{
    fBound = Find(ADataSet, fArriving);
    return fBound;
}

TtlUnsentChanges::TMeeting TtlUnsentChanges::Meet() const
{
    TMeeting meeting;
    if (!fBound || fChanges.isEmpty())
        return meeting;
    meeting.Key = KeyText(fArriving);
    const auto local = fChanges.constFind(meeting.Key);
    if (local == fChanges.cend())
        return meeting;
    meeting.Local = *local;
    meeting.Arriving = ChangeOf(fArriving);
    meeting.Winner = Winner(meeting.Local, meeting.Arriving);
    return meeting;
}

TtlUnsentChanges::TWinner TtlUnsentChanges::Winner(const TChange &ALocal, const TChange &AArriving)
{
    // A row without a stamp or an identifier says nothing of when it changed: it gives way.
    const auto order = [](const TChange &AChange) {
        return AChange.Stamp.isValid() ? WallMilliseconds(AChange.Stamp) : std::numeric_limits<qint64>::min();
    };
    const qint64 local = order(ALocal), arriving = order(AArriving);
    if (local != arriving)
        return arriving > local ? TWinner::Arriving : TWinner::Local;
    if (ALocal.Version == AArriving.Version)
        return TWinner::None; // this site's own change, come back
    return AArriving.Version > ALocal.Version ? TWinner::Arriving : TWinner::Local;
}
