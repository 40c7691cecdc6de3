/*
 * Gives entity objects access to their members by column name or position, through the metadata of
 * their class instead of code per class. A lookup finds the TEntityColumn, whose Read and Write
 * use the accessors stored in it; Write ends in the ConvertValue overload for the member's plain
 * type. Each overload sets its output only on success, so a failed conversion leaves the member as
 * it was. SameValue compares two values by column type, and AddColumnTo fills the metadata while a
 * class mapping is being built.
 */
#include "platform/orm/tlEntity.h"

#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"

#include <cmath>
#include <limits>

// Walks Columns in declaration order and takes the first match, so the cost grows with the number
// of columns. The position returned is of the same kind that KeyColumns holds and ColumnValue
// takes.
int TEntityClass::IndexOfColumn(QStringView AName) const
{
    for (size_t i = 0; i < Columns.size(); ++i)
        if (Columns[i].Name.compare(AName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

const TEntityColumn *TEntityClass::FindColumn(QStringView AName) const
{
    const int index = IndexOfColumn(AName);
    // The pointer goes into Columns, so it holds only as long as that vector is neither changed
    // nor destroyed.
    return index < 0 ? nullptr : &Columns[size_t(index)];
}

// No flag is looked at, so key columns and columns filled by the database are reset too. An
// invalid QVariant skips conversion, which is why the result of Write needs no check here.
void TEntity::Clear()
{
    for (const TEntityColumn &column : EntityClass().Columns)
        column.Write(*this, QVariant());
}

// AValue keeps its old content when the name is not mapped; GetMemberValue relies on this to hand
// back its fresh, invalid QVariant.
bool TEntity::TryGetMemberValue(QStringView AName, QVariant &AValue) const
{
    const TEntityColumn *column = EntityClass().FindColumn(AName);
    if (!column)
        return false;
    AValue = column->Read(*this);
    return true;
}

QVariant TEntity::GetMemberValue(QStringView AName) const
{
    QVariant value;
    TryGetMemberValue(AName, value);
    return value;
}

// A null is refused here although the column's own Write accepts one, so emptying a member takes
// that Write or Clear. Flags are not checked: key columns and columns filled by the database can
// be set as well.
bool TEntity::SetMemberValue(QStringView AName, const QVariant &AValue)
{
    const TEntityColumn *column = EntityClass().FindColumn(AName);
    if (!column || !AValue.isValid() || AValue.isNull())
        return false;
    return column->Write(*this, AValue);
}

QVariant TEntity::ColumnValue(int AIndex) const
{
    // at() throws std::out_of_range for a position outside Columns, a negative one included, as
    // the cast turns it into a huge size_t.
    return EntityClass().Columns.at(size_t(AIndex)).Read(*this);
}

// The values follow the order of KeyColumns. A null key member stays in the list as an invalid
// QVariant, so the list has one entry per key column.
QVariantList TEntity::KeyValues() const
{
    QVariantList values;
    for (int index : EntityClass().KeyColumns)
        values.append(ColumnValue(index));
    return values;
}

QString TEntity::DumpText() const
{
    const TEntityClass &info = EntityClass();
    QStringList parts;
    for (const TEntityColumn &column : info.Columns) {
        const QVariant value = column.Read(*this);
        // The order of the tests matters: null comes first, so a secret column still shows whether
        // it is set, and the secret test precedes those on the type so that none of them prints
        // its value. Doubles get 17 significant digits, enough to read the same value back: 0.1
        // shows as 0.10000000000000001.
        QString text;
        if (!value.isValid())
            text = QStringLiteral("null");
        else if (column.IsSecret())
            text = QStringLiteral("***");
        else if (column.Type == TColumnType::ctBlob)
            text = QStringLiteral("<%1 bytes>").arg(value.toByteArray().size());
        else if (column.Type == TColumnType::ctString)
            text = u'"' + value.toString() + u'"';
        else if (column.Type == TColumnType::ctDateTime)
            text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        else if (column.Type == TColumnType::ctDate)
            text = value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        else if (column.Type == TColumnType::ctGuid)
            text = value.toUuid().toString(QUuid::WithoutBraces);
        else if (column.Type == TColumnType::ctFloat)
            text = QString::number(value.toDouble(), 'g', 17);
        else
            text = value.toString();
        parts.append(column.Name + u'=' + text);
    }
    return info.ClassName + u'(' + parts.join(QStringLiteral(", ")) + u')';
}

QDebug operator<<(QDebug ADebug, const TEntity &AEntity)
{
    // Restores the stream's quoting on return, so that noquote does not carry over to what the
    // caller writes next.
    QDebugStateSaver saver(ADebug);
    ADebug.noquote() << AEntity.DumpText();
    return ADebug;
}

namespace tlentity {

namespace {

// Bool counts as a number, so true converts to 1 for an integer column. Text does not; the
// overloads that accept it parse it themselves.
bool IsNumeric(const QVariant &AValue)
{
    switch (AValue.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return IsDecimal(AValue); // a NUMERIC column's exact value
    }
}

bool IsText(const QVariant &AValue)
{
    return AValue.typeId() == QMetaType::QString || AValue.typeId() == QMetaType::QByteArray;
}

// An integer of any width, from a number without a fraction or a decimal text.
bool ConvertInteger(const QVariant &AValue, qint64 AMin, qint64 AMax, qint64 &AOut)
{
    bool ok = false;
    qint64 value = 0;
    if (AValue.typeId() == QMetaType::Double || AValue.typeId() == QMetaType::Float) {
        const double d = AValue.toDouble();
        // A fraction is refused, not rounded: 3.0 gives 3, while 3.5, NaN and the infinities fail.
        if (!std::isfinite(d) || d != std::trunc(d) || d < double(AMin) || d > double(AMax))
            return false;
        value = qint64(d);
        ok = true;
    } else if (IsDecimal(AValue)) {
        const TDecimal d = AValue.value<TDecimal>();
        std::int64_t raw = 0;
        ok = RescaleDecimal(d, 0, raw) == TDecimalStatus::Ok; // a whole number only
        value = raw;
    } else if (AValue.typeId() == QMetaType::ULongLong) {
        const quint64 u = AValue.toULongLong();
        // Checked before the cast, as a larger value would turn negative: 9223372036854775808 is
        // refused instead of becoming the smallest qint64.
        ok = u <= quint64(std::numeric_limits<qint64>::max());
        value = qint64(u);
    } else if (IsNumeric(AValue)) {
        value = AValue.toLongLong(&ok);
    } else if (AValue.typeId() == QMetaType::QString) {
        value = AValue.toString().trimmed().toLongLong(&ok);
    }
    // The text "3000000000" parses as a qint64 but lies above the qint32 maximum of 2147483647, so
    // it fails here for a qint32 member.
    if (!ok || value < AMin || value > AMax)
        return false;
    AOut = value;
    return true;
}

} // namespace

bool ConvertValue(const QVariant &AValue, QString &AOut)
{
    // Bytes are text in the program's 8-bit character set. QVariant's own conversion would read
    // them as UTF-8 and spoil accented letters, so they must be handled before toString.
    if (AValue.typeId() == QMetaType::QByteArray) {
        AOut = FromAnsi(AValue.toByteArray());
        return true;
    }
    if (!AValue.canConvert<QString>())
        return false;
    AOut = AValue.toString();
    return true;
}

bool ConvertValue(const QVariant &AValue, qint32 &AOut)
{
    qint64 value = 0;
    if (!ConvertInteger(AValue, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), value))
        return false;
    AOut = qint32(value);
    return true;
}

bool ConvertValue(const QVariant &AValue, qint64 &AOut)
{
    return ConvertInteger(AValue, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), AOut);
}

bool ConvertValue(const QVariant &AValue, bool &AOut)
{
    if (AValue.typeId() == QMetaType::Bool) {
        AOut = AValue.toBool();
        return true;
    }
    if (IsNumeric(AValue)) {
        AOut = IsDecimal(AValue) ? AValue.value<TDecimal>().Raw != 0 : AValue.toDouble() != 0;
        return true;
    }
    if (IsText(AValue)) {
        const QString text = AValue.toString().trimmed();
        // Text is held to these four spellings, so "2" and "yes" fail, although the number 2
        // counts as true above.
        if (text == u"1" || text.compare(u"true", Qt::CaseInsensitive) == 0) {
            AOut = true;
            return true;
        }
        if (text == u"0" || text.compare(u"false", Qt::CaseInsensitive) == 0) {
            AOut = false;
            return true;
        }
    }
    return false;
}

bool ConvertValue(const QVariant &AValue, double &AOut)
{
    bool ok = false;
    double value = 0;
    if (IsNumeric(AValue))
        value = AValue.toDouble(&ok);
    else if (AValue.typeId() == QMetaType::QString)
        value = AValue.toString().trimmed().toDouble(&ok); // C locale: "." always
    if (!ok)
        return false;
    AOut = value;
    return true;
}

bool ConvertValue(const QVariant &AValue, QDateTime &AOut)
{
    // Date-times of the database are wall-clock values (see tlConvert.h).
    QDateTime value;
    if (AValue.typeId() == QMetaType::QDateTime)
        value = ToWallClock(AValue.toDateTime());
    else if (AValue.typeId() == QMetaType::QDate)
        value = WallClock(AValue.toDate());
    else if (AValue.typeId() == QMetaType::QString) {
        // The SQL form is tried first, and ISO 8601 such as 2024-03-05T10:20:30 only when that
        // gives nothing valid.
        value = ParseSQLDateTime(AValue.toString());
        if (!value.isValid())
            value = QDateTime::fromString(AValue.toString().trimmed(), Qt::ISODateWithMs);
    }
    if (!value.isValid())
        return false;
    AOut = value;
    return true;
}

// A date-time loses its time of day: 2024-03-05 23:59 gives 2024-03-05, without rounding up.
bool ConvertValue(const QVariant &AValue, QDate &AOut)
{
    QDate value;
    if (AValue.typeId() == QMetaType::QDate)
        value = AValue.toDate();
    else if (AValue.typeId() == QMetaType::QDateTime)
        value = AValue.toDateTime().date();
    else if (AValue.typeId() == QMetaType::QString)
        value = QDate::fromString(AValue.toString().trimmed(), Qt::ISODate);
    if (!value.isValid())
        return false;
    AOut = value;
    return true;
}

// Text is encoded with ToAnsi, the counterpart of FromAnsi in the QString overload. Numbers and
// dates have no byte form here and are refused.
bool ConvertValue(const QVariant &AValue, QByteArray &AOut)
{
    if (AValue.typeId() == QMetaType::QByteArray)
        AOut = AValue.toByteArray();
    else if (AValue.typeId() == QMetaType::QString)
        AOut = ToAnsi(AValue.toString());
    else
        return false;
    return true;
}

bool ConvertValue(const QVariant &AValue, QUuid &AOut)
{
    QUuid value;
    // Bytes must be exactly 16 and are read in RFC 4122 order, the order in which ToParam of the
    // object manager writes them. A GUID spelled out in a QByteArray fails; as a QString it is
    // parsed.
    if (AValue.typeId() == QMetaType::QUuid)
        value = AValue.toUuid();
    else if (AValue.typeId() == QMetaType::QByteArray && AValue.toByteArray().size() == 16)
        value = QUuid::fromRfc4122(AValue.toByteArray());
    else if (AValue.typeId() == QMetaType::QString)
        value = QUuid::fromString(AValue.toString().trimmed());
    else
        return false;
    // fromString reports unreadable text by returning a null QUuid, so a null result from text
    // counts as a failure.
    if (value.isNull() && AValue.typeId() == QMetaType::QString)
        return false;
    AOut = value;
    return true;
}

bool SameValue(TColumnType AType, const QVariant &A, const QVariant &B)
{
    if (!A.isValid() || !B.isValid())
        return A.isValid() == B.isValid();
    // The column type picks the comparison, not the types inside the variants, so an int 5 equals
    // a qint64 5. Text compares with case and doubles compare exactly, without a tolerance.
    switch (AType) {
    case TColumnType::ctString: return A.toString() == B.toString();
    case TColumnType::ctInteger:
    case TColumnType::ctLargeInt: return A.toLongLong() == B.toLongLong();
    case TColumnType::ctBoolean: return A.toBool() == B.toBool();
    case TColumnType::ctFloat: return A.toDouble() == B.toDouble();
    case TColumnType::ctDateTime: {
        // Wall-clock values: equal when they show the same date and time, whatever their spec.
        const QDateTime a = A.toDateTime(), b = B.toDateTime();
        return a.date() == b.date() && a.time() == b.time();
    }
    case TColumnType::ctDate: return A.toDate() == B.toDate();
    case TColumnType::ctBlob: return A.toByteArray() == B.toByteArray();
    case TColumnType::ctGuid: return A.toUuid() == B.toUuid();
    }
    return false;
}

TEntityColumn &AddColumnTo(TEntityClass &AClass, const char *AName, TColumnType AType, int ASize, int APrecision,
                           int AScale, unsigned AFlags)
{
    TEntityColumn column;
    column.Name = QString::fromLatin1(AName);
    column.Type = AType;
    column.Size = ASize;
    column.Precision = APrecision;
    column.Scale = AScale;
    column.Flags = AFlags;
    // The position is taken before push_back, when the size is still the index the new column will
    // get: with three columns present, a key column is recorded as 3.
    if (column.IsKey())
        AClass.KeyColumns.push_back(int(AClass.Columns.size()));
    AClass.Columns.push_back(std::move(column));
    // This reference is valid only until the next column is appended, which may move the vector's
    // storage. The builder therefore sets the accessors right away; until then ReadMember and
    // WriteMember are null.
    return AClass.Columns.back();
}

} // namespace tlentity
