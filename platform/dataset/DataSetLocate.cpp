// Locate and the hash indexes behind it. An index is built on the first Locate for a set of key
// fields and kept up to date by posts and deletes; rows fetched later join it at its next use.

#include "platform/dataset/DataSet.h"
#include "platform/dataset/RowHashTable.h"
#include "platform/core/tlConvert.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr size_t kNullHash = 0x6e756c6c;

// The values of a stored row, one at a time, for the index's hashing and comparing.
auto Stored(const TRowStore &records, int row)
{
    return [&records, row](int field) { return records.Value(static_cast<size_t>(row), field); };
}

// The values of a row buffer.
auto Buffered(const TRecordBuffer &buffer)
{
    return [&buffer](int field) { return field < buffer.size() ? buffer.at(field) : QVariant(); };
}

// A hash that two values share whenever QVariant::compare finds them equivalent. Numbers of every
// width compare by value (as doubles at worst), so they hash by their double value. False for
// types whose comparison it does not follow: texts, which compare as numbers against numbers,
// and 64-bit unsigned values past the signed range, which compare by wrapping.
bool ValueHash(const QVariant &value, size_t &hash)
{
    switch (value.typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return false;
        [[fallthrough]];
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Float:
    case QMetaType::Double: {
        double d = value.toDouble();
        if (d == 0 || std::isnan(d))
            d = 0; // -0 equals 0; NaN equals nothing
        hash = qHash(d);
        return true;
    }
    case QMetaType::QByteArray: hash = qHash(value.toByteArray()); return true;
    case QMetaType::QDate: hash = qHash(value.toDate().toJulianDay()); return true;
    case QMetaType::QTime: hash = qHash(value.toTime().msecsSinceStartOfDay()); return true;
    case QMetaType::QDateTime: // equal date-times are the same instant
        hash = qHash(value.toDateTime().toMSecsSinceEpoch());
        return true;
    default:
        if (IsDecimal(value)) { // decimals compare with decimals only, by value
            hash = qHash(value.value<TDecimal>());
            return true;
        }
        return false;
    }
}

void CombineHash(size_t &seed, size_t hash)
{
    seed ^= hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

// What one Locate looks for. A field compares as text when it is a text field or the value
// sought is a text; otherwise by value, with the value converted to the field's type once.
struct TDataSet::TLocateKey
{
    struct TPart
    {
        int Field = -1; // position in Fields()
        bool AsText = false;
        QVariant Want;
        QString Text;   // Want as text, when compared as text
        QVariant Typed; // Want converted to the field's type, when compared by value
    };
    std::vector<TPart> Parts;
    bool CaseInsensitive = false;
    bool Partial = false;
    bool Unmatchable = false; // a value does not convert to its field's type: no row matches
};

// A hash index over the first Covered stored rows on one set of key fields, compared one way
// (which fields as text, letter case or not). The rows of a hash are in ascending store order,
// so the first visible one that matches is the row a scan finds. Rows fetched after
// the last use are added at the next; posts and deletes keep the covered rows up to date.
struct TDataSet::TRowIndex
{
    std::vector<int> Fields;
    std::vector<bool> AsText;
    bool CaseInsensitive = false;
    int Covered = 0;
    bool Usable = true; // false once a stored value has a type the hash does not follow
    TRowHashTable Table;

    // value(i): the value of field position i of the row.
    template <class TValueOf> bool RowHash(const TFields &fields, const TValueOf &value, size_t &hash) const
    {
        hash = 0;
        for (size_t k = 0; k < Fields.size(); ++k) {
            const TField *f = fields[Fields[k]];
            const QVariant have = value(f->Index());
            size_t h = kNullHash;
            if (have.isValid()) {
                if (AsText[k]) {
                    const QString text = LocateText(f->DataType(), have);
                    h = qHash(CaseInsensitive ? text.toCaseFolded() : text);
                } else if (!ValueHash(have, h)) {
                    return false;
                }
            }
            CombineHash(hash, h);
        }
        return true;
    }

    // Rows a and b compare alike with every value sought: the same texts (letter case aside
    // when so compared), or values of one type that are equal.
    template <class TValueOfA, class TValueOfB>
    bool SameKey(const TFields &fields, const TValueOfA &a, const TValueOfB &b) const
    {
        for (size_t k = 0; k < Fields.size(); ++k) {
            const TField *f = fields[Fields[k]];
            const QVariant x = a(f->Index());
            const QVariant y = b(f->Index());
            if (x.isValid() != y.isValid())
                return false;
            if (!x.isValid())
                continue;
            if (AsText[k]) {
                if (LocateText(f->DataType(), x)
                        .compare(LocateText(f->DataType(), y),
                                 CaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive)
                    != 0)
                    return false;
            } else if (x.typeId() != y.typeId() || !(x == y)) {
                return false;
            }
        }
        return true;
    }

    void Add(const TFields &fields, const TRowStore &records, size_t hash, int row)
    {
        Table.Add(hash, row, [&](int a, int b) { return SameKey(fields, Stored(records, a), Stored(records, b)); });
    }

    void Disable()
    {
        Usable = false;
        Table = {};
    }
};

struct TDataSet::TIndexes
{
    std::vector<std::unique_ptr<TRowIndex>> Items; // one per set of key fields, compared one way
    QString LocateFieldNames;
    std::vector<int> LocateFields;
};

void TDataSet::TIndexesDeleter::operator()(TIndexes *indexes) const
{
    delete indexes;
}

TDataSet::TLocateKey TDataSet::ParseLocateKey(const QString &keyFields, const QVariant &keyValues,
                                              TLocateOptions options)
{
    if (!fIndexes)
        fIndexes.reset(new TIndexes);
    // A Locate per row of another table names the same fields each time.
    std::vector<int> &positions = fIndexes->LocateFields;
    if (keyFields != fIndexes->LocateFieldNames || positions.empty()) {
        std::vector<int> fields;
        for (const QString &name : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const int field = fFields.IndexOf(name.trimmed());
            if (field < 0)
                throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name.trimmed()));
            fields.push_back(field);
        }
        fIndexes->LocateFieldNames = keyFields;
        positions = std::move(fields);
    }
    TLocateKey key;
    const size_t count = positions.size();
    if (count == 0)
        return key;
    key.Parts.resize(count);
    if (count == 1) {
        key.Parts[0].Want = keyValues;
    } else {
        const QVariantList values = keyValues.toList();
        if (values.size() != static_cast<qsizetype>(count))
            throw EDatabaseError(QStringLiteral("Locate: %1 values for %2 fields").arg(values.size()).arg(count));
        for (size_t k = 0; k < count; ++k)
            key.Parts[k].Want = values.at(static_cast<qsizetype>(k));
    }
    key.CaseInsensitive = options.testFlag(loCaseInsensitive);
    key.Partial = options.testFlag(loPartialKey);
    for (size_t k = 0; k < count; ++k) {
        TLocateKey::TPart &part = key.Parts[k];
        part.Field = positions[k];
        const TField *f = fFields[part.Field];
        part.AsText = IsTextFieldType(f->DataType()) || f->DataType() == ftMemo
                      || part.Want.typeId() == QMetaType::QString;
        if (part.AsText) {
            part.Text = part.Want.toString();
        } else if (part.Want.isValid()) {
            try {
                part.Typed = TFieldValue::Coerce(part.Want, f->DataType(), f->FieldName());
            } catch (const EDatabaseError &) {
                key.Unmatchable = true;
            }
        }
    }
    return key;
}

bool TDataSet::RowMatches(int row, const TLocateKey &key) const
{
    const Qt::CaseSensitivity cs = key.CaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const TLocateKey::TPart &part : key.Parts) {
        const TField *f = fFields[part.Field];
        const QVariant have = fRecords.Value(static_cast<size_t>(row), f->Index());
        if (!part.Want.isValid() || !have.isValid()) {
            if (part.Want.isValid() != have.isValid())
                return false;
            continue;
        }
        if (part.AsText) {
            const QString a = LocateText(f->DataType(), have);
            if (key.Partial ? !a.startsWith(part.Text, cs) : a.compare(part.Text, cs) != 0)
                return false;
            continue;
        }
        if (QVariant::compare(have, part.Typed) != QPartialOrdering::Equivalent)
            return false;
    }
    return true;
}

TDataSet::TRowIndex *TDataSet::IndexFor(const TLocateKey &key)
{
    if (!fIndexes)
        fIndexes.reset(new TIndexes);
    const auto asText = [](const TLocateKey::TPart &part) { return part.AsText; };
    const bool caseInsensitive = key.CaseInsensitive && std::any_of(key.Parts.begin(), key.Parts.end(), asText);
    const auto sameKey = [&](const TRowIndex &index) {
        if (index.CaseInsensitive != caseInsensitive || index.Fields.size() != key.Parts.size())
            return false;
        for (size_t k = 0; k < key.Parts.size(); ++k)
            if (index.Fields[k] != key.Parts[k].Field || index.AsText[k] != key.Parts[k].AsText)
                return false;
        return true;
    };
    TRowIndex *index = nullptr;
    for (const auto &candidate : fIndexes->Items)
        if (sameKey(*candidate)) {
            index = candidate.get();
            break;
        }
    if (!index) {
        auto made = std::make_unique<TRowIndex>();
        for (const TLocateKey::TPart &part : key.Parts) {
            made->Fields.push_back(part.Field);
            made->AsText.push_back(part.AsText);
        }
        made->CaseInsensitive = caseInsensitive;
        made->Table.Reserve(fRecords.size());
        index = made.get();
        fIndexes->Items.push_back(std::move(made));
    }
    if (!index->Usable)
        return nullptr;
    for (; index->Covered < static_cast<int>(fRecords.size()); ++index->Covered) {
        size_t hash;
        if (!index->RowHash(fFields, Stored(fRecords, index->Covered), hash)) {
            index->Disable();
            return nullptr;
        }
        index->Add(fFields, fRecords, hash, index->Covered);
    }
    return index;
}

bool TDataSet::IndexedCandidates(const TLocateKey &key, TIndexedRows &rows)
{
    rows = {};
    if (key.Partial)
        return false;
    size_t hash = 0;
    for (const TLocateKey::TPart &part : key.Parts) {
        size_t h = kNullHash;
        if (part.Want.isValid()) {
            if (part.AsText)
                h = qHash(key.CaseInsensitive ? part.Text.toCaseFolded() : part.Text);
            else if (!ValueHash(part.Typed, h))
                return false;
        }
        CombineHash(hash, h);
    }
    const TRowIndex *index = IndexFor(key);
    if (!index)
        return false;
    const TRowHashTable::TRows found = index->Table.Rows(hash);
    rows.Rows = found.Rows;
    rows.SameKey = found.SameKey;
    return true;
}

void TDataSet::IndexRowInserted(int row)
{
    if (!fIndexes)
        return;
    for (const auto &index : fIndexes->Items) {
        if (!index->Usable || row >= index->Covered)
            continue; // rows past the covered ones are added at the next use
        index->Table.Shift(row, 1);
        size_t hash;
        if (!index->RowHash(fFields, Stored(fRecords, row), hash)) {
            index->Disable();
            continue;
        }
        index->Add(fFields, fRecords, hash, row);
        ++index->Covered;
    }
}

void TDataSet::IndexRowDeleted(int row)
{
    if (!fIndexes)
        return;
    for (const auto &index : fIndexes->Items) {
        if (!index->Usable || row >= index->Covered)
            continue;
        size_t hash;
        if (index->RowHash(fFields, Stored(fRecords, row), hash))
            index->Table.Remove(hash, row);
        if (row < index->Covered - 1)
            index->Table.Shift(row + 1, -1);
        --index->Covered;
    }
}

void TDataSet::IndexRowChanged(int row, const TRecordBuffer &before)
{
    if (!fIndexes)
        return;
    for (const auto &index : fIndexes->Items) {
        if (!index->Usable || row >= index->Covered)
            continue;
        size_t oldHash, newHash;
        if (!index->RowHash(fFields, Stored(fRecords, row), newHash)) {
            index->Disable();
            continue;
        }
        index->RowHash(fFields, Buffered(before), oldHash); // hashed when it was added
        if (oldHash == newHash && index->SameKey(fFields, Buffered(before), Stored(fRecords, row)))
            continue;
        index->Table.Remove(oldHash, row);
        index->Add(fFields, fRecords, newHash, row);
    }
}

void TDataSet::DropIndexes()
{
    fIndexes.reset(); // with the field positions: the fields may be others at the next open
}

bool TDataSet::FindIndexedRows(const QString &keyFields, const QVariant &keyValues, TLocateOptions options,
                               std::vector<int> &rows)
{
    CheckActive();
    rows.clear();
    const TLocateKey key = ParseLocateKey(keyFields, keyValues, options);
    if (key.Parts.empty())
        return false;
    if (key.Unmatchable)
        return true;
    TIndexedRows candidates;
    if (!IndexedCandidates(key, candidates))
        return false;
    if (candidates.SameKey) {
        if (!candidates.Rows.empty() && RowMatches(candidates.Rows.front(), key))
            rows.assign(candidates.Rows.begin(), candidates.Rows.end());
        return true;
    }
    for (int row : candidates.Rows)
        if (RowMatches(row, key))
            rows.push_back(row);
    return true;
}

bool TDataSet::Locate(const QString &keyFields, const QVariant &keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    const TLocateKey key = ParseLocateKey(keyFields, keyValues, options);
    if (key.Parts.empty() || key.Unmatchable)
        return false;
    int found = -1; // visible position
    TIndexedRows candidates;
    if (IndexedCandidates(key, candidates)) {
        // The candidates are in store order and the visible rows are too: the first visible
        // match is the first a scan meets. Rows not fetched yet come after every fetched one.
        for (int row : candidates.Rows) {
            const int visible = VisibleIndexOf(row);
            if (visible < 0)
                continue;
            if (RowMatches(row, key)) {
                found = visible;
                break;
            }
            if (candidates.SameKey)
                break; // the others hold the same key
        }
        while (found < 0 && FetchOne()) {
            const int row = static_cast<int>(fRecords.size()) - 1;
            const int visible = VisibleIndexOf(row);
            if (visible >= 0 && RowMatches(row, key))
                found = visible;
        }
    } else {
        for (int i = 0; found < 0; ++i) {
            while (i >= VisibleCount() && FetchOne()) {
            }
            if (i >= VisibleCount())
                break;
            if (RowMatches(StoreRow(i), key))
                found = i;
        }
    }
    if (found < 0)
        return false;
    SetCurrent(found);
    fEof = fBof = false;
    DoScroll();
    return true;
}
