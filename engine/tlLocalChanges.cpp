#include "engine/tlLocalChanges.h"

#include "engine/tlDBUtils.h"
#include "platform/dataset/DataSet.h"

using namespace Qt::StringLiterals;

void TtlLocalChanges::Reset(const QString &ATable, const QStringList &AKeyColumns)
{
    fTable = ATable;
    fKeyColumns = AKeyColumns;
    fKey.clear();
    fStamp = nullptr;
    fId = nullptr;
    fBound = false;
    fExpected.clear();
    fRepeated.clear();
    fOldest = {};
    fUnstamped = false;
    fLocal.clear();
}

bool TtlLocalChanges::Bind(TDataSet &ADataSet)
{
    fKey.clear();
    fStamp = nullptr;
    fId = nullptr;
    fBound = false;
    if (fKeyColumns.isEmpty())
        return false;
    for (const QString &column : std::as_const(fKeyColumns)) {
        const TField *field = ADataSet.FindField(column);
        if (!field) {
            fKey.clear();
            return false;
        }
        fKey.push_back(field);
    }
    fStamp = ADataSet.FindField(u"TL$STAMP"_s);
    fId = ADataSet.FindField(u"TL$UUID_UPDATE"_s);
    fBound = true;
    return true;
}

QString TtlLocalChanges::KeyText(const std::vector<const TField *> &AFields)
{
    return FieldsKeyText(AFields, true);
}

QString TtlLocalChanges::ArrivingKey() const
{
    return KeyText(fKey);
}

TtlLocalChanges::TChange TtlLocalChanges::ArrivingChange() const
{
    TChange change;
    if (fStamp && !fStamp->IsNull())
        change.Stamp = fStamp->AsDateTime();
    if (fId && !fId->IsNull())
        change.Id = fId->AsString().trimmed().toUpper();
    return change;
}

void TtlLocalChanges::Expect()
{
    if (!fBound)
        return;
    const QDateTime stamp = ArrivingChange().Stamp;
    const QString key = ArrivingKey();
    if (fExpected.contains(key))
        fRepeated.insert(key);
    else
        fExpected.insert(key);
    if (!stamp.isValid())
        fUnstamped = true;
    else if (!fOldest.isValid() || StampMilliseconds(stamp) < StampMilliseconds(fOldest))
        fOldest = stamp;
}

const TtlLocalChanges::TChange *TtlLocalChanges::FindLocal(const QString &AKey) const
{
    const auto found = fLocal.constFind(AKey);
    return found == fLocal.cend() || !found->Stamp.isValid() ? nullptr : &*found;
}

qint64 TtlLocalChanges::StampMilliseconds(const QDateTime &AStamp)
{
    // Both sites' stamps are plain server times (wall-clock values with no zone): the same
    // reading whatever time spec the value came with.
    return AStamp.date().toJulianDay() * 86'400'000 + AStamp.time().msecsSinceStartOfDay();
}

TtlLocalChanges::TOrder TtlLocalChanges::Compare(const TChange &ALocal, const TChange &AArriving)
{
    // A change without a stamp says nothing of when it was made: the stamps order nothing
    // (whether such a row stands is the judgement's, tlRowJudgement.h).
    if (!AArriving.Stamp.isValid() || !ALocal.Stamp.isValid())
        return TOrder::Newer;
    const qint64 l = StampMilliseconds(ALocal.Stamp), a = StampMilliseconds(AArriving.Stamp);
    if (a != l)
        return a > l ? TOrder::Newer : TOrder::Older;
    // Two changes at one millisecond, one of them made here: the other site weighs the same two
    // identifiers. A row an import wrote here is the arriving change come again (the import
    // keeps no identifier of its own for it).
    if (!ALocal.Local || ALocal.Id.isEmpty() || AArriving.Id.isEmpty() || ALocal.Id == AArriving.Id)
        return TOrder::Same;
    return AArriving.Id > ALocal.Id ? TOrder::Newer : TOrder::Older;
}
