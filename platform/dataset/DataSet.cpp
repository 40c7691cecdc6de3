/*
 * Runs a cursor over rows that a subclass supplies one at a time, and converts field values
 * between their QVariant forms. InternalOpen prepares the source, FetchOne adds its rows to
 * fRecords as they are needed, and fCurrent counts visible rows, which StoreRow turns into
 * positions in the store. What a field reads depends on fState: the edit buffer, the row a filter
 * is judging, or the current row. A write is coerced to the field's type into fEditBuffer, and
 * Post hands the row to InternalPost before the store changes. The store, the ascending list
 * fVisible and the indexes describe the same rows and have to change together.
 */
#include "platform/dataset/DataSet.h"

#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Indexed by the TFieldType value, so the names have to stand in the order of the enum.
// FieldTypeCount fixes the length: a name left out would shift the ones behind it and leave a null
// pointer at the end.
const std::array<const char *, FieldTypeCount> kFieldTypeNames = {
    "ftUnknown",    "ftString",          "ftSmallint",      "ftInteger",     "ftWord",         "ftBoolean",
    "ftFloat",      "ftCurrency",        "ftBCD",           "ftDate",        "ftTime",         "ftDateTime",
    "ftBytes",      "ftVarBytes",        "ftAutoInc",       "ftBlob",        "ftMemo",         "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle",      "ftDBaseOle",      "ftTypedBinary", "ftCursor",       "ftFixedChar",
    "ftWideString", "ftLargeint",        "ftADT",           "ftArray",       "ftReference",    "ftDataSet",
    "ftOraBlob",    "ftOraClob",         "ftVariant",       "ftInterface",   "ftIDispatch",    "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",          "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",   "ftShortint",        "ftByte",          "ftExtended",    "ftConnection",   "ftParams",
    "ftStream",     "ftTimeStampOffset", "ftObject",        "ftSingle"};

// A value as an error message quotes it: a short prefix of its text.
QString Quoted(const QVariant &value)
{
    return MessageExcerpt(value.toString());
}

// This helper and the two after it leave only by throwing. Callers rely on that: they end a case
// or a whole function with such a call, without a break or a return behind it.
[[noreturn]] void ConversionError(const QVariant &value, const QString &name, const char *target)
{
    throw EValueError(
        QStringLiteral("'%1' is not a valid %2 value for field '%3'").arg(Quoted(value), QLatin1String(target), name));
}

[[noreturn]] void RangeError(const QVariant &value, const QString &name)
{
    throw EValueError(QStringLiteral("%1 is out of range for field '%2'").arg(Quoted(value), name));
}

[[noreturn]] void ScaleError(const QVariant &value, const QString &name, int scale)
{
    throw EValueError(
        QStringLiteral("%1 has more decimals than field '%2' keeps (%3)").arg(Quoted(value), name).arg(scale));
}

// An integer of a field type, rounded from floats and decimals; refused when it does not fit.
qint64 CoerceInteger(const QVariant &value, TFieldType type, const QString &name)
{
    // The limits of the field type are applied once, at the end. Each branch before that only has
    // to bring the value into int64 or throw.
    const TIntegerRange range = IntegerRangeOf(type);
    const int vt = value.typeId();
    qint64 v = 0;
    if (vt == QMetaType::Double || vt == QMetaType::Float) {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            ConversionError(value, name, "integer");
        // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The range test has to stand
        // between the rounding and the cast, because casting a double outside int64 is undefined.
        const double r = std::round(d);
        // 2^63 is the first double above the int64 range.
        if (!(r >= -0x1p63 && r < 0x1p63))
            RangeError(value, name);
        v = static_cast<qint64>(r);
    } else if (IsDecimal(value)) {
        // An exact value keeps every digit or is refused: no fraction is rounded away.
        std::int64_t i = 0;
        // 12.00 is accepted as 12, while 12.50 is refused as Inexact. AsInteger and AsInt64, which
        // do want rounding, pass the value through RoundedDecimal first.
        switch (RescaleDecimal(value.value<TDecimal>(), 0, i)) {
        case TDecimalStatus::Ok: break;
        case TDecimalStatus::Inexact: ScaleError(value, name, 0);
        case TDecimalStatus::NotANumber:
        case TDecimalStatus::OutOfRange: RangeError(value, name);
        }
        v = i;
    } else if (vt == QMetaType::Bool) {
        v = value.toBool() ? 1 : 0;
    } else if (vt == QMetaType::ULongLong) {
        const qulonglong u = value.toULongLong();
        // Without this test the cast would wrap: 2^64 - 1 would become -1 and could then pass the
        // range check as a small valid number.
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            RangeError(value, name);
        v = static_cast<qint64>(u);
    } else {
        bool ok = false;
        // A text has to be an integer as a whole: " 12 " gives 12, while "12.5" and the empty text
        // are conversion errors.
        v = vt == QMetaType::QString ? value.toString().trimmed().toLongLong(&ok) : value.toLongLong(&ok);
        if (!ok)
            ConversionError(value, name, "integer");
    }
    if (v < range.Low || v > range.High)
        RangeError(value, name);
    return v;
}

// A decimal at the field's scale: exact values (decimals, integers) only when no digit is lost,
// texts and doubles rounded half away from zero on their own decimal digits, as the server
// rounds them.
QVariant ScaledAt(const TDecimal &exact, const QVariant &value, const QString &name, int scale)
{
    std::int64_t raw = 0;
    // 1.5 at scale 2 is stored as raw 150. 1.255 at scale 2 is refused, since either neighbour
    // would change an exact value.
    switch (RescaleDecimal(exact, scale, raw)) {
    case TDecimalStatus::Ok: return DecimalVariant(TDecimal{raw, scale});
    case TDecimalStatus::Inexact: ScaleError(value, name, scale);
    case TDecimalStatus::NotANumber:
    case TDecimalStatus::OutOfRange: break;
    }
    RangeError(value, name);
}

// A text or a double with no scale known: its own decimals (at most 18, then rounded there).
TDecimal OwnScale(QStringView text, const QVariant &value, const QString &name)
{
    TDecimal d;
    switch (ParseDecimal(text, d)) {
    case TDecimalStatus::Ok: return d;
    case TDecimalStatus::NotANumber: ConversionError(value, name, "decimal");
    case TDecimalStatus::OutOfRange: RangeError(value, name);
    case TDecimalStatus::Inexact: break;
    }
    // More decimals than any column keeps: as many as fit.
    for (int scale = 18; scale >= 0; --scale) {
        std::int64_t raw = 0;
        // ParseDecimal refuses what it cannot keep, ScaleDecimalText rounds it.
        // 0.1234567890123456789 has 19 decimals, so at scale 18 it becomes raw 123456789012345679.
        // A text with a larger whole part overflows there and goes on to the next lower scale
        // until its raw value fits int64.
        if (ScaleDecimalText(text, scale, raw) == TDecimalStatus::Ok)
            return TDecimal{raw, scale};
    }
    RangeError(value, name);
}

QVariant CoerceScaled(const QVariant &value, const QString &name, int scale)
{
    const int vt = value.typeId();
    if (IsDecimal(value)) {
        const TDecimal d = value.value<TDecimal>();
        // A negative scale means that the field's scale is not known; a decimal then keeps the
        // scale it came with.
        return scale < 0 ? value : ScaledAt(d, value, name, scale);
    }
    if (vt == QMetaType::Bool)
        return ScaledAt(TDecimal{value.toBool() ? 1 : 0, 0}, value, name, std::max(scale, 0));
    // Integers enter as decimals of scale 0, so 7 becomes raw 700 at scale 2. An unknown scale
    // counts as 0 here, because an integer has no decimals to keep. One that no longer fits int64
    // after scaling is out of range.
    if (vt == QMetaType::LongLong || vt == QMetaType::ULongLong || vt == QMetaType::Int || vt == QMetaType::UInt
        || vt == QMetaType::Short || vt == QMetaType::UShort || vt == QMetaType::Long || vt == QMetaType::ULong)
        return ScaledAt(TDecimal{CoerceInteger(value, ftLargeint, name), 0}, value, name, std::max(scale, 0));
    QString text;
    if (vt == QMetaType::Double || vt == QMetaType::Float) {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            ConversionError(value, name, "decimal");
        text = FormatDecimal(d); // its shortest exact digits
    } else if (vt == QMetaType::QString) {
        text = value.toString();
    } else {
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            ConversionError(value, name, "decimal");
        text = FormatDecimal(d);
    }
    if (scale < 0)
        return DecimalVariant(OwnScale(text, value, name));
    std::int64_t raw = 0;
    // Rounding is accepted on this path, unlike in ScaledAt. The double 2.675 lies slightly below
    // its written value, but its text is "2.675", so at scale 2 it gives 268 and not 267.
    switch (ScaleDecimalText(text, scale, raw)) {
    case TDecimalStatus::NotANumber: ConversionError(value, name, "decimal");
    case TDecimalStatus::OutOfRange:
    case TDecimalStatus::Inexact: RangeError(value, name);
    case TDecimalStatus::Ok: break;
    }
    return DecimalVariant(TDecimal{raw, scale});
}

// A double of a float field: finite only (no column or exchange file takes NaN or infinities).
QVariant CoerceFloat(const QVariant &value, const QString &name)
{
    const int vt = value.typeId();
    if (vt == QMetaType::Bool)
        return QVariant(value.toBool() ? 1.0 : 0.0);
    double v = 0;
    if (IsDecimal(value)) {
        // A raw int64 divided by a power of ten lies far inside the range of a double, so this
        // branch needs no test for infinity.
        v = DecimalToDouble(value.value<TDecimal>());
    } else {
        bool ok = true;
        v = vt == QMetaType::QString ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            ConversionError(value, name, "floating point");
    }
    return QVariant(v);
}

// Text for byte values and back: the program's 8-bit code page.
QByteArray TextToBytes(const QVariant &value, const QString &name)
{
    const QString text = value.toString();
    QByteArray bytes;
    qsizetype at = -1;
    // A text that does not fit the code page is refused as a whole, and the message names the
    // character at the reported position. No substitute byte is stored in its place.
    if (!TryToAnsi(text, bytes, &at))
        throw EValueError(QStringLiteral("Field '%1': the character %2 has no byte in Windows-1252")
                              .arg(name, DescribeCharAt(text, at)));
    return bytes;
}

QString FloatText(double v)
{
    return FormatFloat(v);
}

} // namespace

QString FieldTypeName(TFieldType type)
{
    // A value outside the enum gives an empty name; the test also keeps the array index in range.
    if (type < 0 || type >= FieldTypeCount)
        return {};
    return QString::fromLatin1(kFieldTypeNames[static_cast<size_t>(type)]);
}

// The comparison ignores case. A name that is not in the table gives ftUnknown, the same answer as
// for "ftUnknown" itself, so a caller cannot tell the two apart.
TFieldType FieldTypeFromName(const QString &name)
{
    for (int i = 0; i < FieldTypeCount; ++i)
        if (name.compare(QLatin1String(kFieldTypeNames[static_cast<size_t>(i)]), Qt::CaseInsensitive) == 0)
            return static_cast<TFieldType>(i);
    return ftUnknown;
}

bool IsTextFieldType(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
}

// Binary blobs and text memos both count here. Coerce tells them apart: it stores bytes for ftBlob
// and text for ftMemo.
bool IsBlobFieldType(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftParadoxOle || t == ftDBaseOle
           || t == ftTypedBinary || t == ftOraBlob || t == ftOraClob || t == ftWideMemo;
}

bool IsIntegerFieldType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint || t == ftLongWord
           || t == ftShortint || t == ftByte;
}

bool IsFloatFieldType(TFieldType t)
{
    return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd || t == ftExtended || t == ftSingle;
}

bool IsDateTimeFieldType(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp || t == ftOraTimeStamp;
}

QString GuidBytesToText(const QByteArray &bytes)
{
    if (bytes.size() != 16)
        return {};
    // Sixteen bytes give 32 hex digits, cut into groups of 8, 4, 4, 4 and 12. The bytes keep their
    // stored order, without the swapped first groups of the Windows GUID layout, and
    // GuidTextToBytes reads them back in that same order.
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
           + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QByteArray GuidTextToBytes(const QString &text)
{
    QString t = text.trimmed();
    // The plain form has 36 characters, 32 digits and 4 hyphens. Braces make it 38, and both have
    // to be there to be taken off.
    if (t.size() == 38 && t.startsWith(QLatin1Char('{')) && t.endsWith(QLatin1Char('}')))
        t = t.mid(1, 36);
    if (t.size() != 36)
        return {};
    for (int pos : {8, 13, 18, 23})
        if (t.at(pos) != QLatin1Char('-'))
            return {};
    t.remove(QLatin1Char('-'));
    for (QChar c : t)
        if (!isxdigit(c.toLatin1()))
            return {};
    return QByteArray::fromHex(t.toLatin1());
}

// ---------------------------------------------------------------- TFieldValue

QVariant TFieldValue::Coerce(const QVariant &value, TFieldType type, const QString &name, int scale)
{
    // An invalid QVariant is NULL and stays NULL for every type. It has to be caught first,
    // because the conversions below would report it as a bad value or turn it into an empty one.
    if (!value.isValid())
        return {};
    const int vt = value.typeId();
    // Each group of field types has one form in which its values are held, and that form is
    // settled here. Readers such as AsString then go by the type the value holds.
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    // The cast to 32 bits relies on the range that CoerceInteger has just checked for this type.
    case ftByte: return QVariant(static_cast<qint32>(CoerceInteger(value, type, name)));
    case ftLargeint:
    // An unsigned 32-bit value reaches 4294967295, past the top of qint32, so ftLongWord is held
    // in 64 bits like ftLargeint.
    case ftLongWord: return QVariant(CoerceInteger(value, type, name));
    case ftBCD:
    case ftFMTBcd: return CoerceScaled(value, name, scale);
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftSingle: return CoerceFloat(value, name);
    case ftBoolean: {
        if (vt == QMetaType::QString) {
            bool ok = false;
            const bool b = ParseBoolText(value.toString(), ok);
            if (!ok)
                ConversionError(value, name, "boolean");
            return QVariant(b);
        }
        // The scale does not matter for this test: a decimal is zero exactly when its raw integer
        // is zero, so 0.5, raw 5 at scale 1, is true.
        if (IsDecimal(value))
            return QVariant(value.value<TDecimal>().Raw != 0);
        return QVariant(value.toBool());
    }
    case ftDate: {
        if (vt == QMetaType::QDate)
            return value;
        // date() of a local time in a summer-time gap is still its date.
        const QDate d = vt == QMetaType::QDateTime ? value.toDateTime().date()
                                                   : ParseSQLDateTime(value.toString()).date();
        // ParseSQLDateTime answers a text it cannot read, such as "2024-13-01", with a value
        // without date; here that becomes an error instead of a silent NULL.
        if (!d.isValid())
            ConversionError(value, name, "date");
        return QVariant(d);
    }
    case ftTime: {
        if (vt == QMetaType::QTime)
            return value;
        const QTime t = vt == QMetaType::QDateTime ? value.toDateTime().time() : ParseSQLTime(value.toString());
        if (!t.isValid())
            ConversionError(value, name, "time");
        return QVariant(t);
    }
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp: {
        if (vt == QMetaType::QDateTime) {
            // A date-time without date is no value at all, as SetAsDateTime takes it.
            const QDateTime dt = ToWallClock(value.toDateTime());
            return dt.isValid() ? QVariant(dt) : QVariant();
        }
        // A date alone becomes midnight of that day.
        if (vt == QMetaType::QDate)
            return QVariant(WallClock(value.toDate()));
        const QDateTime dt = ParseSQLDateTime(value.toString());
        if (!dt.isValid())
            ConversionError(value, name, "date and time");
        return QVariant(dt);
    }
    case ftGuid: {
        if (vt == QMetaType::QByteArray)
            return value;
        const QByteArray bytes = GuidTextToBytes(value.toString());
        if (bytes.isEmpty())
            ConversionError(value, name, "GUID");
        return QVariant(bytes);
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftOraBlob:
        if (vt == QMetaType::QByteArray)
            return value;
        if (vt == QMetaType::QString)
            return QVariant(TextToBytes(value, name));
        return QVariant(value.toByteArray());
    case ftUnknown:
    case ftVariant: return value;
    default: // texts and memos
        if (vt == QMetaType::QString)
            return value;
        if (vt == QMetaType::QByteArray)
            return QVariant(FromAnsi(value.toByteArray()));
        if (vt == QMetaType::Double || vt == QMetaType::Float)
            return QVariant(FloatText(value.toDouble()));
        if (IsDecimal(value))
            return QVariant(DecimalToText(value.value<TDecimal>()));
        // Dates and times get the program's fixed texts before the general toString() below can
        // see them. QVariant would write a date-time in ISO form with a "T" and milliseconds,
        // which is not the form FormatSQLDateTime gives.
        if (vt == QMetaType::QDateTime)
            return QVariant(FormatSQLDateTime(value.toDateTime()));
        if (vt == QMetaType::QDate)
            return QVariant(FormatSQLDate(value.toDate()));
        if (vt == QMetaType::QTime)
            return QVariant(FormatSQLTime(value.toTime()));
        return QVariant(value.toString());
    }
}

QString TFieldValue::AsString() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return {};
    const TFieldType type = DataType();
    if (IsDecimal(v)) // every digit the column holds, never an exponent
        return DecimalToText(v.value<TDecimal>());
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::QByteArray:
        if (type == ftGuid)
            return GuidBytesToText(v.toByteArray());
        return FromAnsi(v.toByteArray());
    case QMetaType::Double:
    case QMetaType::Float:
        if (type == ftBCD || type == ftFMTBcd) {
            // Every digit the column holds, never an exponent.
            std::int64_t raw = 0;
            // For a scaled column that holds a double: 12.5 at scale 2 becomes raw 1250 and reads
            // "12.5". A value that overflows int64 at this scale, such as 1e18 at scale 2, falls
            // through to FormatDecimal.
            if (Scale() > 0 && ScaleDouble(v.toDouble(), Scale(), raw) == TDecimalStatus::Ok)
                return ScaledToText(raw, Scale());
            return FormatDecimal(v.toDouble());
        }
        return FloatText(v.toDouble());
    case QMetaType::QDate: return FormatSQLDate(v.toDate());
    case QMetaType::QTime: return FormatSQLTime(v.toTime());
    case QMetaType::QDateTime:
        // The declared type decides how much of a date-time is shown: a date field holding one
        // gives only its date, a time field only its time.
        if (type == ftDate)
            return FormatSQLDate(v.toDateTime().date());
        if (type == ftTime)
            return FormatSQLTime(v.toDateTime().time());
        return FormatSQLDateTime(v.toDateTime());
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: return v.toString();
    }
}

QVariant TFieldValue::CoercedValue(TFieldType type) const
{
    return Coerce(Value(), type, Name()); // NULL stays an invalid QVariant: 0, false, no date
}

// A decimal read as an integer: rounded half away from zero, as a float is.
QVariant RoundedDecimal(const QVariant &value)
{
    std::int64_t i = 0;
    // Coerce refuses a decimal with a fraction, so the rounding has to happen before it: 2.5
    // becomes 3 and -2.5 becomes -3. Values of other types pass through unchanged and are left to
    // Coerce.
    if (IsDecimal(value) && DecimalToInt64(value.value<TDecimal>(), i))
        return QVariant(qint64(i));
    return value;
}

qint32 TFieldValue::AsInteger() const
{
    // NULL reads as 0, because toInt() of an invalid QVariant is 0. A text that is no integer, or
    // a number outside the ftInteger range, throws EValueError instead of being cut.
    return Coerce(RoundedDecimal(Value()), ftInteger, Name()).toInt();
}

qint64 TFieldValue::AsInt64() const
{
    return Coerce(RoundedDecimal(Value()), ftLargeint, Name()).toLongLong();
}

double TFieldValue::AsFloat() const
{
    const QVariant v = Value();
    if (v.typeId() == QMetaType::Double) // as held, also a value no field takes now
        return v.toDouble();
    return CoercedValue(ftFloat).toDouble();
}

QDateTime TFieldValue::AsDateTime() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return {};
    // A time alone is placed on day zero of the Delphi calendar, so as a Delphi double it is just
    // the fraction of the day: 06:00 is 0.25.
    if (v.typeId() == QMetaType::QTime)
        return WallClock(DelphiEpoch(), v.toTime());
    return Coerce(v, ftDateTime, Name()).toDateTime();
}

QDate TFieldValue::AsDate() const
{
    // Going through AsDateTime means that a value holding only a time gives 1899-12-30 here and
    // not an error.
    return AsDateTime().date();
}

QTime TFieldValue::AsTime() const
{
    return CoercedValue(ftTime).toTime();
}

bool TFieldValue::AsBoolean() const
{
    return CoercedValue(ftBoolean).toBool();
}

QByteArray TFieldValue::AsBytes() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return {};
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    // A value that is not held as bytes gives the bytes of its text, so the integer 12 gives the
    // two characters "1" and "2". A character outside the code page throws.
    return TextToBytes(AsString(), Name());
}

void TFieldValue::SetAsString(const QString &value)
{
    const TFieldType type = DataType();
    // An empty text clears typed values; text fields keep the empty text.
    if (value.isEmpty() && !IsTextFieldType(type) && type != ftMemo && type != ftFmtMemo && type != ftWideMemo
        && type != ftUnknown && type != ftVariant) {
        // Coerce would refuse the empty text for a number or a date, and would read it as false
        // for a Boolean. Writing NULL avoids both.
        SetValue(QVariant());
        return;
    }
    SetValue(QVariant(value));
}

// ---------------------------------------------------------------- fields

TFieldDef &TFieldDefs::Add(const QString &name, TFieldType type, int size, bool required)
{
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    fItems.push_back(def);
    // Precision, ReadOnly and Origin are not parameters; they keep their defaults unless the
    // caller sets them through the returned reference.
    return fItems.back();
}

// Of two definitions whose names differ only in case, the first one wins. Open binds persistent
// fields through this search, so they follow the same rule.
int TFieldDefs::IndexOf(const QString &name) const
{
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

// The constructor does not settle the field's position in the record. CreateFields and Open assign
// fIndex right afterwards, and Open may assign it again to a persistent field.
TField::TField(TDataSet *dataSet, const TFieldDef &def, TFieldKind kind)
    : fDataSet(dataSet), fDef(def), fFieldName(def.Name), fDataType(def.DataType), fFieldKind(kind), fSize(def.Size),
      fPrecision(def.Precision), fRequired(def.Required), fReadOnly(def.ReadOnly), fOrigin(def.Origin)
{}

QVariant TField::Value() const
{
    // Reading an unbound field gives NULL, while writing one throws: SetValue checks for the
    // dataset, and EditableIndex checks the index.
    if (!fDataSet || fIndex < 0)
        return {};
    return fDataSet->ActiveValue(fIndex);
}

void TField::SetValue(const QVariant &value)
{
    if (!fDataSet)
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(fFieldName));
    fDataSet->SetFieldValue(*this, value);
}

QVariant TField::OldValue() const
{
    // The stored row is not touched while fEditBuffer is being edited, so during an edit this is
    // the value from before it. During an insert there is no stored row and the result is NULL.
    return fDataSet ? fDataSet->StoredValue(fIndex) : QVariant();
}

bool TField::Modified() const
{
    return fDataSet && fDataSet->FieldModified(fIndex);
}

TField *TFields::FindField(const QString &name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : fItems[static_cast<size_t>(i)].get();
}

TField *TFields::FieldByName(const QString &name) const
{
    TField *f = FindField(name);
    if (!f)
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

int TFields::IndexOf(const QString &name) const
{
    // Case folding maps one UTF-16 unit to one: names of other lengths never match.
    for (size_t i = 0; i < fItems.size(); ++i) {
        const QString &field = fItems[i]->FieldName();
        if (field.size() == name.size() && field.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QStringList TFields::Names() const
{
    QStringList names;
    for (const auto &f : fItems)
        names << f->FieldName();
    return names;
}

// ---------------------------------------------------------------- TDataSet

const TRecordBuffer TDataSet::fEmptyBuffer;

TDataSet::TDataSet(QObject *owner) : QObject(owner)
{}

TDataSet::~TDataSet() = default;

void TDataSet::CheckActive() const
{
    if (fState == dsInactive)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::CheckEditing() const
{
    if (fState != dsEdit && fState != dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
}

void TDataSet::ClearFields()
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot change the fields of an open dataset"));
    fFields.fItems.clear();
    // From here on Open builds the fields from the definitions again, and Close drops them.
    fPersistentFields = false;
}

void TDataSet::CreateFields()
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot change the fields of an open dataset"));
    // The old fields are destroyed here, so TField pointers taken earlier are no longer valid
    // after this call.
    fFields.fItems.clear();
    for (int i = 0; i < fFieldDefs.Count(); ++i) {
        auto field = std::make_unique<TField>(this, fFieldDefs[i]);
        field->fIndex = i;
        InitField(*field);
        fFields.fItems.push_back(std::move(field));
    }
    // Marks the fields as made ahead of Open. Open then keeps these objects with their settings
    // and only binds them again, and Close leaves them in place.
    fPersistentFields = true;
}

void TDataSet::Open()
{
    if (Active())
        return;
    if (BeforeOpen)
        BeforeOpen(*this);
    fRecords.clear();
    fVisible.clear();
    fAllVisible = true; // rows fetched by InternalOpen are judged once the fields exist
    fFilterRow = -1;
    DropIndexes();
    fFetchedAll = false;
    // fState is still dsInactive at this point and changes only after the fields are bound. An
    // exception from here, or from the binding below, therefore leaves the dataset closed.
    InternalOpen();
    if (fPersistentFields) {
        // Persistent fields keep their settings; they are bound to the definitions by name.
        for (auto &f : fFields.fItems) {
            // The definitions may have come back in another order than at CreateFields, so the
            // name decides and the index is set anew. A definition without a persistent field is
            // still fetched with the row but has no TField.
            const int def = fFieldDefs.IndexOf(f->FieldName());
            if (def < 0) {
                // Close() would return at once, as the dataset is not active yet, so the source
                // has to be closed directly.
                InternalClose();
                throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(f->FieldName()));
            }
            f->fIndex = def;
        }
    } else {
        fFields.fItems.clear();
        for (int i = 0; i < fFieldDefs.Count(); ++i) {
            auto field = std::make_unique<TField>(this, fFieldDefs[i]);
            field->fIndex = i;
            InitField(*field);
            fFields.fItems.push_back(std::move(field));
        }
    }
    fState = dsBrowse;
    fModified = false;
    fCurrent = -1;
    try {
        // Needs the open state set above, because it does nothing on a closed dataset. It may call
        // the filter handler and fetch rows until one is visible; if that throws, the dataset is
        // closed again.
        RefreshVisible();
    } catch (...) {
        Close();
        throw;
    }
    SetCurrent(VisibleCount() == 0 ? -1 : 0);
    // SetCurrent clears both end marks when there are rows, so fBof has to be set after it.
    fBof = true;
    if (AfterOpen)
        AfterOpen(*this);
    DoScroll();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    if (BeforeClose)
        BeforeClose(*this);
    // A pending edit is dropped, not posted, and the cancel events do not run for it.
    if (fState == dsEdit || fState == dsInsert) {
        fState = dsBrowse;
        fEditBuffer = TRecordBuffer();
    }
    // The subclass closes its source while the stored rows and the fields still exist; they are
    // cleared only after it returns.
    InternalClose();
    fState = dsInactive;
    fRecords.clear();
    fSpare.clear();
    fFetched.clear();
    fVisible.clear();
    fAllVisible = true;
    DropIndexes();
    fCurrent = -1;
    fEof = fBof = true;
    fModified = false;
    // Fields that Open created end with the dataset, and with them the TField pointers a caller
    // has kept. Persistent fields survive.
    if (!fPersistentFields)
        fFields.fItems.clear();
    if (AfterClose)
        AfterClose(*this);
}

bool TDataSet::FetchRecord(TRecordBuffer &buffer)
{
    // The base class has no source, so its rows come from Append, Insert or what InternalOpen
    // stores. An override fills one value per field definition and returns false at the end.
    Q_UNUSED(buffer);
    return false;
}

bool TDataSet::FetchOne()
{
    if (fFetchedAll)
        return false;
    // The buffer is packed and used again: each fetch starts from a row of NULLs.
    const qsizetype count = fFieldDefs.Count();
    // Values are cleared in place only while this object is the buffer's sole owner. With a shared
    // buffer, writing to it would first copy the old values just to overwrite them, so a new one
    // is made.
    if (fFetched.size() != count || !fFetched.isDetached())
        fFetched = TRecordBuffer(count);
    else
        for (QVariant &value : fFetched)
            value = QVariant();
    if (!FetchRecord(fFetched)) {
        // Remembers the end, so that the source is not asked again after it has answered false.
        fFetchedAll = true;
        fFetched.clear();
        return false;
    }
    fRecords.push_back(fFetched);
    const int row = static_cast<int>(fRecords.size()) - 1;
    // The new row has the highest store position, so adding it at the end keeps fVisible
    // ascending. Without a filter no list is kept at all.
    if (!fAllVisible && IsVisible(row))
        fVisible.push_back(row);
    // True means that a row was stored, not that it is visible. Callers that need a visible row
    // loop and compare VisibleCount().
    return true;
}

// Forward only: the next visible row of the source becomes the only stored row, in the buffer
// of the row it replaces. False at the end, the current row kept.
bool TDataSet::FetchReplacing()
{
    while (!fFetchedAll) {
        fSpare.resize(fFieldDefs.Count());
        if (!FetchRecord(fSpare)) {
            fFetchedAll = true;
            fSpare.clear();
            return false;
        }
        if (!fAllVisible) {
            // The filter judges a stored row.
            fRecords.push_back(fSpare);
            const int row = static_cast<int>(fRecords.size()) - 1;
            const bool visible = IsVisible(row);
            // The row was stored only for the judgement and is removed whatever the answer. A
            // rejected row sends the loop back to the source, an accepted one is taken from fSpare
            // below.
            fRecords.erase(static_cast<size_t>(row));
            if (!visible)
                continue;
        }
        DropIndexes();
        // The row is held as fetched, not packed: it is read once, and its buffer is the next
        // fetch's.
        TRecordBuffer dropped = fRecords.TakeAdopted();
        fRecords.Adopt(std::move(fSpare));
        fSpare = std::move(dropped);
        // The store now holds one row, so the visible list is its position 0. Next sets fCurrent
        // to 0 to match.
        if (!fAllVisible)
            fVisible.assign(1, 0);
        return true;
    }
    return false;
}

void TDataSet::FetchAll()
{
    // Brings the rest of the source into memory. Last, RecordCount and Append pay this price
    // because they need to know where the rows end.
    while (FetchOne()) {
    }
}

bool TDataSet::IsVisible(int row)
{
    if (!fFiltered)
        return true;
    // Two filters apply in turn: the subclass's own test, then the handler, which sees only the
    // rows that passed the first.
    if (!FilterStoredRecord(row))
        return false;
    if (!OnFilterRecord)
        return true;
    // The handler reads the candidate row through the fields: in dsFilter the active buffer is
    // that row.
    const TDataSetState state = fState;
    const int savedRow = fFilterRow;
    fState = dsFilter;
    fFilterRow = row;
    // The state and the row are put back even when the handler throws; otherwise the dataset would
    // stay in dsFilter and fields would go on reading the candidate.
    auto restore = Finally([&] {
        fState = state;
        fFilterRow = savedRow;
    });
    // A handler that does not touch the flag keeps the row.
    bool accept = true;
    OnFilterRecord(*this, accept);
    return accept;
}

int TDataSet::VisibleIndexOf(int row) const
{
    if (fAllVisible)
        return row >= 0 && row < static_cast<int>(fRecords.size()) ? row : -1;
    // The reverse of StoreRow, and the reason why fVisible has to stay ascending. With {2, 5, 9},
    // row 5 gives 1; for row 6 the search stops at 9, which is not equal, so the result is -1.
    const auto it = std::lower_bound(fVisible.begin(), fVisible.end(), row);
    return it != fVisible.end() && *it == row ? static_cast<int>(it - fVisible.begin()) : -1;
}

void TDataSet::SetCurrent(int visibleIndex)
{
    // Resets both end marks to what the row count says: both true without rows, both false
    // otherwise. A method that lands on an end, such as First or Last, sets its mark after this
    // call.
    fCurrent = visibleIndex;
    const bool empty = VisibleCount() == 0;
    fEof = empty;
    fBof = empty;
}

void TDataSet::DoScroll()
{
    if (AfterScroll)
        AfterScroll(*this);
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    // Moving the cursor posts a pending edit. Post may throw, for a missing required value for
    // example, and then the calling method ends before it has moved.
    if (fState == dsEdit || fState == dsInsert)
        Post();
}

void TDataSet::First()
{
    CheckBrowseMode();
    // Fetches only until one row is visible. The source is not started again: on a forward-only
    // dataset this returns to the rows still held, not to those already replaced.
    while (VisibleCount() == 0 && FetchOne()) {
    }
    SetCurrent(VisibleCount() == 0 ? -1 : 0);
    fBof = true;
    DoScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    FetchAll();
    // Without rows this is -1, the value for no current row.
    SetCurrent(VisibleCount() - 1);
    fEof = true;
    DoScroll();
}

void TDataSet::Next()
{
    CheckBrowseMode();
    if (VisibleCount() == 0) {
        fEof = true;
        return;
    }
    fBof = false;
    if (fUniDirectional && fCurrent + 1 >= VisibleCount()) {
        // At the end of the held rows a forward-only dataset overwrites its row instead of adding
        // one, so memory use does not grow with the table. When the source has ended, the last row
        // stays current and only fEof changes.
        if (!FetchReplacing()) {
            fEof = true;
            return;
        }
        fCurrent = 0;
        fEof = false;
        DoScroll();
        return;
    }
    if (fCurrent + 1 >= VisibleCount()) {
        const int before = VisibleCount();
        // One fetch may not be enough, as the filter can reject any number of rows; the loop ends
        // when a visible one arrives or the source ends. In the second case the cursor stays on
        // the last row, so fEof becomes true on the step past it, not on reaching it.
        while (VisibleCount() == before && FetchOne()) {
        }
        if (VisibleCount() == before) {
            fEof = true;
            return;
        }
    }
    ++fCurrent;
    fEof = false;
    DoScroll();
}

void TDataSet::Prior()
{
    CheckBrowseMode();
    fEof = false;
    // On the first row, or without one, the cursor stays where it is and only fBof tells that
    // nothing comes before.
    if (fCurrent <= 0) {
        fBof = true;
        return;
    }
    --fCurrent;
    fBof = false;
    DoScroll();
}

int TDataSet::MoveBy(int distance)
{
    int moved = 0;
    while (distance > 0 && !Eof()) {
        const int before = fCurrent;
        Next();
        if (fCurrent != before)
            ++moved;
        --distance;
    }
    while (distance < 0 && !Bof()) {
        const int before = fCurrent;
        Prior();
        if (fCurrent != before)
            --moved;
        ++distance;
    }
    return moved;
}

bool TDataSet::IsEmpty()
{
    CheckActive();
    // Stops at the first visible row, so this is much cheaper than comparing RecordCount() with 0
    // on a large table. A row being inserted counts as content even before it is posted.
    while (VisibleCount() == 0 && FetchOne()) {
    }
    return VisibleCount() == 0 && fState != dsInsert;
}

int TDataSet::RecordCount()
{
    CheckActive();
    FetchAll();
    // Only rows that pass the filter are counted, whatever number is stored.
    return VisibleCount();
}

int TDataSet::RecNo() const
{
    if (fState == dsInactive || fCurrent < 0)
        return 0;
    return fCurrent + 1;
}

void TDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    // Fetches as far as the wanted number. A value below 1 or past the end leaves the cursor in
    // place without an error, although a pending edit has been posted by then.
    while (VisibleCount() < value && FetchOne()) {
    }
    if (value < 1 || value > VisibleCount())
        return;
    SetCurrent(value - 1);
    DoScroll();
}

const TRecordBuffer &TDataSet::ActiveBuffer() const
{
    // The row is chosen by state exactly as in ActiveValue, which does the same for a single
    // field. A change in one has to be made in the other, or whole rows and single fields would
    // disagree.
    if (fState == dsEdit || fState == dsInsert)
        return fEditBuffer;
    if (fState == dsFilter)
        return fFilterRow >= 0 && fFilterRow < static_cast<int>(fRecords.size())
                   ? fRecords.Row(static_cast<size_t>(fFilterRow))
                   : fEmptyBuffer;
    if (fCurrent < 0 || fCurrent >= VisibleCount())
        return fEmptyBuffer;
    return fRecords.Row(static_cast<size_t>(StoreRow(fCurrent)));
}

QVariant TDataSet::ActiveValue(int fieldIndex) const
{
    if (fieldIndex < 0)
        return {};
    if (fState == dsEdit || fState == dsInsert)
        return fieldIndex < fEditBuffer.size() ? fEditBuffer.at(fieldIndex) : QVariant();
    // A filter handler reads a value or two of each row: those alone are unpacked.
    if (fState == dsFilter)
        return fFilterRow >= 0 && fFilterRow < static_cast<int>(fRecords.size())
                   ? fRecords.Value(static_cast<size_t>(fFilterRow), fieldIndex)
                   : QVariant();
    if (fCurrent < 0 || fCurrent >= VisibleCount())
        return {};
    return fRecords.CursorValue(static_cast<size_t>(StoreRow(fCurrent)), fieldIndex);
}

bool TDataSet::ActivePacked(int fieldIndex, TPackedValue &value) const
{
    // Only the current row of the store has packed values to offer. For an edit, an insert or a
    // filter candidate the answer is false; ActiveValue covers those states.
    if (fieldIndex < 0 || fState == dsEdit || fState == dsInsert || fState == dsFilter || fCurrent < 0
        || fCurrent >= VisibleCount())
        return false;
    return fRecords.Packed(static_cast<size_t>(StoreRow(fCurrent)), fieldIndex, value);
}

QVariant TDataSet::StoredValue(int fieldIndex) const
{
    // A row being inserted has no stored values yet. While a filter runs, the candidate row is
    // read and fCurrent does not matter, so it is not checked in that state.
    if (fState == dsInsert || (fState != dsFilter && (fCurrent < 0 || fCurrent >= VisibleCount())))
        return {};
    const int row = fState == dsFilter ? fFilterRow : StoreRow(fCurrent);
    if (row < 0 || row >= static_cast<int>(fRecords.size()))
        return {};
    return fRecords.Value(static_cast<size_t>(row), fieldIndex);
}

bool TDataSet::FieldModified(int fieldIndex) const
{
    if (fState != dsEdit && fState != dsInsert)
        return false;
    return fieldIndex >= 0 && static_cast<size_t>(fieldIndex) < fEditModified.size()
           && fEditModified[static_cast<size_t>(fieldIndex)];
}

int TDataSet::EditableIndex(const TField &field) const
{
    // The state is tested first, then the field, then its binding. The index returned is valid for
    // fEditBuffer, so callers use it without another check.
    CheckEditing();
    if (field.ReadOnly())
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field.FieldName()));
    const int i = field.Index();
    if (i < 0 || i >= fEditBuffer.size())
        throw EDatabaseError(QStringLiteral("Field '%1' is not bound to a record").arg(field.FieldName()));
    return i;
}

void TDataSet::SetFieldValue(TField &field, const QVariant &value)
{
    const int i = EditableIndex(field);
    // A refused value throws before anything is stored, so the old value and the flags below stay
    // as they were. Writing an equal value still marks the field as modified.
    fEditBuffer[i] = TFieldValue::Coerce(value, field.DataType(), field.FieldName(), field.Scale());
    fEditModified[static_cast<size_t>(i)] = true;
    fModified = true;
}

void TDataSet::RefuseValue(const TField &field) const
{
    EditableIndex(field);
    // Not reached: the caller found one of the reasons EditableIndex refuses a field for.
    throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field.FieldName()));
}

void TDataSet::InitRecord(TRecordBuffer &buffer)
{
    // A block of its own, no larger than the row (fill would leave room to grow).
    buffer = TRecordBuffer(fFieldDefs.Count());
}

void TDataSet::StartEdit(TDataSetState newState, bool append)
{
    // Posts an edit still in progress. Two calls of Append in a row therefore store the first new
    // row before the second begins.
    CheckBrowseMode();
    if (newState == dsEdit) {
        if (fCurrent < 0 || fCurrent >= VisibleCount())
            throw EDatabaseError(QStringLiteral("Cannot edit: the dataset has no current record"));
        if (BeforeEdit)
            BeforeEdit(*this);
        // The copy is taken after BeforeEdit, so it has the row as the handler left it. Later
        // writes go to this copy until Post.
        fEditBuffer = fRecords.Row(static_cast<size_t>(StoreRow(fCurrent)));
    } else {
        if (BeforeInsert)
            BeforeInsert(*this);
        fEditBuffer = TRecordBuffer();
        InitRecord(fEditBuffer);
        if (append) {
            // The end of the table is known only once the source is exhausted; rows fetched later
            // would otherwise come to stand behind the appended one.
            if (!fFetchedAll)
                FetchAll();
            fInsertAt = VisibleCount();
        } else {
            // Only the place is noted here; Post puts the row there, before the current one, or
            // first when there is none.
            fInsertAt = fCurrent < 0 ? 0 : fCurrent;
        }
    }
    fEditModified.assign(static_cast<size_t>(fFieldDefs.Count()), false);
    fModified = false;
    fState = newState;
    if (newState == dsInsert) {
        // The state is already dsInsert, so handlers can give default values through the fields.
        // Such a write marks the field and the record as modified.
        if (OnNewRecord)
            OnNewRecord(*this);
        if (AfterInsert)
            AfterInsert(*this);
    } else if (AfterEdit) {
        AfterEdit(*this);
    }
}

void TDataSet::Edit()
{
    CheckActive();
    // An edit or insert in progress simply goes on, whereas Append and Insert post it and begin a
    // new row.
    if (fState == dsEdit || fState == dsInsert)
        return;
    StartEdit(dsEdit, false);
}

void TDataSet::Append()
{
    CheckActive();
    StartEdit(dsInsert, true);
}

void TDataSet::Insert()
{
    CheckActive();
    StartEdit(dsInsert, false);
}

void TDataSet::Post()
{
    CheckActive();
    if (fState != dsEdit && fState != dsInsert)
        return;
    // The handler can still fill in or change fields, as the state and the buffer are those of the
    // edit. The required check comes after it for that reason.
    if (BeforePost)
        BeforePost(*this);
    if (fCheckRequired) {
        // Required means not NULL: an empty text passes. Read-only fields are left out, because
        // SetFieldValue would not let a caller fill them.
        for (const auto &f : fFields.fItems) {
            if (f->Required() && f->FieldKind() == fkData && !f->ReadOnly() && f->Index() < fEditBuffer.size()
                && !fEditBuffer.at(f->Index()).isValid())
                throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->FieldName()));
        }
    }
    if (fState == dsEdit) {
        const int row = StoreRow(fCurrent);
        TRecordBuffer buffer = fEditBuffer;
        // A copy by value is needed, since replace() overwrites the row while IndexRowChanged
        // still has to know its old values.
        const TRecordBuffer old = fRecords.Row(static_cast<size_t>(row));
        InternalPost(buffer, &old, fEditModified);
        // Reached only when InternalPost has not thrown; until then the store and the edit are
        // untouched. The changed row is not judged by the filter here and stays visible until
        // RefreshVisible runs.
        fRecords.replace(static_cast<size_t>(row), buffer);
        IndexRowChanged(row, old);
    } else {
        // A copy shares the row: a failing InternalPost leaves the edit as it was.
        TRecordBuffer buffer = fPostsInMemoryOnly ? std::move(fEditBuffer) : fEditBuffer;
        InternalPost(buffer, nullptr, fEditModified);
        // A row inserted at a position goes before the row that was current there.
        const int count = VisibleCount();
        const int at = std::clamp(fInsertAt, 0, count);
        // With fVisible {2, 5, 9} and an insert at 1, the row goes to store position 5 and the
        // list becomes {2, 5, 6, 10}. Past the last visible row it goes to the end of the store,
        // behind any hidden rows. The new row is visible without being put to the filter.
        const int storeAt = at < count ? StoreRow(at) : static_cast<int>(fRecords.size());
        fRecords.insert(static_cast<size_t>(storeAt), buffer);
        if (!fAllVisible) {
            // The visible rows from there on move one place up in the store.
            for (size_t i = static_cast<size_t>(at); i < fVisible.size(); ++i)
                ++fVisible[i];
            fVisible.insert(fVisible.begin() + at, storeAt);
        }
        IndexRowInserted(storeAt);
        fCurrent = at;
    }
    fState = dsBrowse;
    fEditBuffer = TRecordBuffer(); // clear() would give a shared list a block of its own
    fModified = false; // fEditModified keeps its room for the next edit, which resets it
    fEof = fBof = false;
    if (AfterPost)
        AfterPost(*this);
}

void TDataSet::Cancel()
{
    if (fState != dsEdit && fState != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(*this);
    fState = dsBrowse;
    fEditBuffer = TRecordBuffer();
    fEditModified.clear();
    fModified = false;
    // StartEdit did not move the cursor, so cancelling an insert returns to the row that was
    // current before it. The limit covers the case that fewer rows are visible now.
    if (fCurrent >= VisibleCount())
        fCurrent = VisibleCount() - 1;
    SetCurrent(fCurrent);
    if (AfterCancel)
        AfterCancel(*this);
}

void TDataSet::Delete()
{
    CheckActive();
    if (fState == dsInsert) {
        // The new row is not in the store yet, so dropping it is the whole deletion and no delete
        // event runs. From dsEdit, by contrast, the changes are dropped and the stored row is
        // deleted.
        Cancel();
        return;
    }
    if (fState == dsEdit)
        Cancel();
    if (fCurrent < 0 || fCurrent >= VisibleCount())
        throw EDatabaseError(QStringLiteral("Cannot delete: the dataset has no current record"));
    if (BeforeDelete)
        BeforeDelete(*this);
    const int row = StoreRow(fCurrent);
    // Comes first, so a refusal by the source leaves the store as it was. The indexes follow while
    // the row still exists, and only then is it erased.
    InternalDelete(fRecords.Row(static_cast<size_t>(row)));
    IndexRowDeleted(row);
    fRecords.erase(static_cast<size_t>(row));
    if (!fAllVisible) {
        // With {2, 5, 9} and the cursor on 5, the list becomes {2, 9} and then {2, 8}, because the
        // store has closed the gap.
        fVisible.erase(fVisible.begin() + fCurrent);
        for (size_t i = static_cast<size_t>(fCurrent); i < fVisible.size(); ++i)
            --fVisible[i];
    }
    // The cursor now points at the row that followed. If none is held yet, the source is asked for
    // one; only at its end does the cursor fall back to the row before, or to -1 when nothing is
    // left.
    while (fCurrent >= VisibleCount() && FetchOne()) {
    }
    if (fCurrent >= VisibleCount())
        fCurrent = VisibleCount() - 1;
    SetCurrent(fCurrent);
    if (AfterDelete)
        AfterDelete(*this);
    DoScroll();
}

void TDataSet::ReplaceCurrentRecord(const TRecordBuffer &buffer)
{
    // Writes straight to the store, without an edit state, events or InternalPost, and does
    // nothing when there is no current row. The filter does not judge the new values.
    if (fCurrent < 0 || fCurrent >= VisibleCount())
        return;
    const int row = StoreRow(fCurrent);
    const TRecordBuffer before = fRecords.Row(static_cast<size_t>(row));
    fRecords.replace(static_cast<size_t>(row), buffer);
    IndexRowChanged(row, before);
}

TRowStore &TDataSet::Records()
{
    // The caller can change rows through this reference, which would leave the indexes wrong.
    // fVisible is not adjusted; Resync does that once rows have been added or removed.
    DropIndexes();
    return fRecords;
}

void TDataSet::Resync()
{
    DropIndexes();
    RefreshVisible();
}

// Judges every fetched row again (or only the subclass's candidates) and stays on the current
// row, or the first visible one after it.
void TDataSet::RefreshVisible()
{
    if (!Active())
        return;
    // The store position is remembered, because a visible index means another row as soon as the
    // list is rebuilt.
    const int currentRow = fCurrent >= 0 && fCurrent < VisibleCount() ? StoreRow(fCurrent) : -1;
    fVisible.clear();
    // Without a filter the list stays empty and visible indexes are store positions, so nothing
    // has to be judged.
    fAllVisible = !fFiltered;
    // A filter handler that throws leaves the rows judged so far, and a valid position.
    auto keepPosition = OnFailure([this] { SetCurrent(VisibleCount() == 0 ? -1 : 0); });
    int newCurrent = currentRow;
    if (fFiltered) {
        const int stored = static_cast<int>(fRecords.size());
        std::vector<int> candidates;
        // A subclass can name the rows worth testing; false means that all stored rows are tested.
        // Candidates still have to pass IsVisible, and they are sorted and stripped of duplicates
        // because fVisible has to be strictly ascending.
        if (FilterCandidates(candidates)) {
            if (!std::is_sorted(candidates.begin(), candidates.end()))
                std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            for (int row : candidates)
                if (row >= 0 && row < stored && IsVisible(row))
                    fVisible.push_back(row);
        } else {
            for (int row = 0; row < stored; ++row)
                if (IsVisible(row))
                    fVisible.push_back(row);
        }
        // If the cursor was on store row 5 and the list is now {2, 7, 9}, the search gives index
        // 1, which is row 7. With {2, 4} it gives 2, past the end, and the check further down
        // moves the cursor to the first row.
        newCurrent = currentRow < 0 ? -1
                                    : static_cast<int>(std::lower_bound(fVisible.begin(), fVisible.end(), currentRow)
                                                       - fVisible.begin());
    }
    // When no held row passes, the source may still have one that does, so fetching goes on until
    // the first visible row.
    if (VisibleCount() == 0)
        while (FetchOne() && VisibleCount() == 0) {
        }
    if (newCurrent < 0 || newCurrent >= VisibleCount())
        newCurrent = VisibleCount() == 0 ? -1 : 0;
    SetCurrent(newCurrent);
    if (VisibleCount() > 0)
        fEof = fBof = false;
}

void TDataSet::SetFiltered(bool value)
{
    if (fFiltered == value)
        return;
    if (Active())
        CheckBrowseMode();
    // Set only after the pending edit is posted, so a failing Post leaves the old setting in
    // force.
    fFiltered = value;
    RefreshVisible();
    // The position that RefreshVisible kept is given up on purpose of this call: switching the
    // filter lands on the first row and reports a scroll.
    if (Active())
        First();
}

void TDataSet::SetFilter(const QString &value)
{
    if (fFilter == value)
        return;
    if (Active())
        CheckBrowseMode();
    fFilter = value;
    // With filtering off, or on a closed dataset, only the text is kept; the rows are judged when
    // SetFiltered switches it on or Open runs.
    if (fFiltered && Active()) {
        RefreshVisible();
        First();
    }
}

QString TDataSet::LocateText(TFieldType type, const QVariant &value)
{
    // toString() would read the raw GUID bytes as UTF-8, so they are written in the hyphenated
    // form that AsString gives.
    if (value.typeId() == QMetaType::QByteArray && type == ftGuid)
        return GuidBytesToText(value.toByteArray());
    // Limited to 15 significant digits, so the sum of 0.1 and 0.2 gives "0.3" and not
    // "0.30000000000000004".
    if (value.typeId() == QMetaType::Double)
        return FloatText(value.toDouble());
    if (IsDecimal(value))
        return DecimalToText(value.value<TDecimal>());
    return value.toString();
}
