/*
 * Turns a filter tree into the text of an SQL condition, working down from the root group. For
 * each item the field is resolved first, and then the value is written as a literal that suits the
 * type of that field. The current field, its SQL name and the criteria sit in members that the
 * helpers read, so ResolveField must have succeeded before a literal is formatted, and one parser
 * cannot serve two translations at once. An item without a usable field yields empty text and
 * drops out, while a value that cannot be written ends the translation with EFilterCriteriaError.
 */
#include "foundation/db/FilterCriteriaParser.h"

#include "foundation/db/MyDBUtils.h"
#include "foundation/util/MyUtils.h"
#include "foundation/util/StrUnit.h"

#include <cmath>
#include <memory>

namespace {

bool IsTextLike(TFieldType type)
{
    return type == ftString || type == ftMemo || type == ftFixedChar || type == ftWideString || type == ftFixedWideChar
           || type == ftWideMemo;
}

bool IsList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

[[noreturn]] void RaiseBadValue(const QString &field, const QVariant &value)
{
    throw EFilterCriteriaError(QStringLiteral("Valor de filtro inválido no campo %1: %2").arg(field, value.toString()));
}

// A failed conversion can show as an invalid result or as a database error; both leave here as
// EFilterCriteriaError naming the field and the value.
QVariant Coerced(const QVariant &value, TFieldType type, const QString &field)
{
    try {
        const QVariant result = TFieldValue::Coerce(value, type, field);
        if (!result.isValid())
            RaiseBadValue(field, value);
        return result;
    } catch (const EFilterCriteriaError &) {
        // EFilterCriteriaError derives from EDatabaseError, so this handler must stay first, or
        // the error raised above would be caught by the next one and built again.
        throw;
    } catch (const EDatabaseError &) {
        RaiseBadValue(field, value);
    }
}

} // namespace

// The two pointers are borrowed: both objects must live until the call returns. Field state from
// an earlier call is reset before anything else.
QString TFilterCriteriaParser::GetFilterText(const TcxDBDataFilterCriteria *ACriteria, TDataSet *ADataSet)
{
    fCriteria = ACriteria;
    fDataSet = ADataSet;
    fField = nullptr;
    fFieldName.clear();
    if (!ACriteria || !ADataSet)
        return {};
    return ItemListText(ACriteria->Root);
}

QString TFilterCriteriaParser::ItemListText(const TcxFilterCriteriaItemList &AList)
{
    QString result;
    for (int i = 0; i < AList.Count(); ++i) {
        const auto *entry = AList.Items(i);
        const QString text = entry->IsItemList() ? ItemListText(static_cast<const TcxFilterCriteriaItemList &>(*entry))
                                                 : ItemText(static_cast<const TcxFilterCriteriaItem &>(*entry));
        if (text.isEmpty())
            continue;
        // The joiner is written only once there is text before it, so a dropped entry leaves no
        // stray operator: A = 1, an unknown field and C = 3 under fboAnd give "(A = 1) AND (C =
        // 3)".
        if (!result.isEmpty())
            result += QLatin1Char(' ') + BoolOperatorText(AList.BoolOperatorKind) + QLatin1Char(' ');
        result += QLatin1Char('(') + text + QLatin1Char(')');
    }
    if (!result.isEmpty() && (AList.BoolOperatorKind == fboNotAnd || AList.BoolOperatorKind == fboNotOr))
        result = QStringLiteral("NOT (") + result + QLatin1Char(')');
    return result;
}

QString TFilterCriteriaParser::BoolOperatorText(TcxFilterBoolOperatorKind AKind)
{
    return AKind == fboOr || AKind == fboNotOr ? QStringLiteral("OR") : QStringLiteral("AND");
}

// Looks the field up by its own name, then by the filter name, then by an origin equal to the
// filter name in any letter case. The SQL name is the origin of the field found, or the filter
// name if it has none: a field CITY with origin C.NAME is filtered as C.NAME.
bool TFilterCriteriaParser::ResolveField(const TcxFilterCriteriaItem &AItem)
{
    fField = nullptr;
    fFieldName = AItem.FilterFieldName.isEmpty() ? AItem.FieldName : AItem.FilterFieldName;
    fField = fDataSet->FindField(AItem.FieldName);
    if (!fField)
        fField = fDataSet->FindField(fFieldName);
    if (!fField) {
        for (int i = 0; i < fDataSet->FieldCount() && !fField; ++i) {
            TField *candidate = fDataSet->Fields()[i];
            if (!candidate->Origin().isEmpty() && candidate->Origin().compare(fFieldName, Qt::CaseInsensitive) == 0)
                fField = candidate;
        }
    }
    if (!fField)
        return false;
    if (!fField->Origin().isEmpty())
        fFieldName = fField->Origin();
    // The name goes into the SQL text as it stands.
    if (!IsSafeSQLName(fFieldName)) {
        // Only this item is lost; the rest of the group is still translated.
        fField = nullptr;
        return false;
    }
    // Goes together with the upper-casing of text literals in FormatFilterValue. With only one of
    // the two, a stored "Ana" would not match a typed "ana".
    if (IsTextLike(fField->DataType()) && fCriteria->CaseInsensitive())
        fFieldName = QStringLiteral("UPPER(") + fFieldName + QLatin1Char(')');
    return true;
}

// The pattern of the LIKE-style operators: a trailing wildcard in the value is the user's
// own and is dropped before the operator's wildcards are added.
QString TFilterCriteriaParser::LikePattern(const TcxFilterCriteriaItem &AItem)
{
    const QString wildcard(fCriteria->PercentWildcard);
    QString value = AItem.Value.toString();
    if (value.endsWith(wildcard))
        value.chop(wildcard.size());
    // foLike and foNotLike fall under the default and so search anywhere in the column. With "%"
    // as wildcard, a value "ab%" becomes "ab%" for foBeginsWith, "%ab" for foEndsWith and "%ab%"
    // for the others.
    switch (AItem.OperatorKind) {
    case foBeginsWith: return value + wildcard;
    case foEndsWith: return wildcard + value;
    default: return wildcard + value + wildcard;
    }
}

QString TFilterCriteriaParser::ItemText(const TcxFilterCriteriaItem &AItem)
{
    if (!ResolveField(AItem))
        return {};
    const TcxFilterOperatorKind kind = AItem.OperatorKind;
    // Periods branch off before the switch because they have no operator word and take their
    // limits from the bounds, not from Value.
    if (IsDatePeriodOperator(kind))
        return DateRangeText(AItem);

    const QString &F = fFieldName;
    QString op = FilterOperatorWord(kind);
    const QVariant &V = AItem.Value;
    switch (kind) {
    case foEqual:
    case foNotEqual:
    case foLike:
    case foNotLike:
    case foContains:
    case foNotContains:
    case foBeginsWith:
    case foEndsWith:
        if (fCriteria->IsValueNull(V)) {
            // In SQL a comparison with NULL by = or <> is never true, so equality changes to "A is
            // null" and inequality to "A is not null".
            if (op == QLatin1String("="))
                op = QStringLiteral("is");
            else if (op == QLatin1String("<>"))
                op = QStringLiteral("is not");
            return F + QLatin1Char(' ') + op + QStringLiteral(" null");
        }
        // Equality compares the value as it stands: a wildcard means something only to LIKE.
        if (kind == foEqual || kind == foNotEqual)
            return F + QLatin1Char(' ') + op + QLatin1Char(' ') + FormatFilterValue(V);
        return F + QLatin1Char(' ') + op + QLatin1Char(' ') + FormatFilterValue(LikePattern(AItem));
    case foBetween:
    case foNotBetween:
        if (IsList(V)) {
            const QVariantList bounds = V.toList();
            // Two bounds are required, and elements after the second are ignored: 1 and 5 give "A
            // BETWEEN 1 AND 5".
            if (bounds.size() < 2)
                RaiseBadValue(fField->FieldName(), V);
            return F + QLatin1Char(' ') + op + QLatin1Char(' ') + FormatFilterValue(bounds.at(0))
                   + QStringLiteral(" AND ") + FormatFilterValue(bounds.at(1));
        }
        return F + QLatin1Char(' ') + op + QLatin1Char(' ') + FormatFilterValue(V);
    case foInList:
    case foNotInList: {
        const QVariantList values = V.toList();
        // An empty list is an error, since it would leave no comparison to write.
        if (!IsList(V) || values.isEmpty())
            RaiseBadValue(fField->FieldName(), V);
        QString text;
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                text += QStringLiteral(" OR ");
            // The list is spelled out as equalities: 1 and 2 under foNotInList give "NOT ((A = 1)
            // OR (A = 2))".
            text += QLatin1Char('(') + F + QStringLiteral(" = ") + FormatFilterValue(values.at(i)) + QLatin1Char(')');
        }
        return kind == foNotInList ? QStringLiteral("NOT (") + text + QLatin1Char(')') : text;
    }
    default: return F + QLatin1Char(' ') + op + QLatin1Char(' ') + FormatFilterValue(V);
    }
}

// Writes a half-open range, so a period of one day runs from its midnight up to, but not
// including, the next one, and times late in the day still count. With one bound the range is open
// on the other side; with none the text is empty and the item drops out.
QString TFilterCriteriaParser::DateRangeText(const TcxFilterCriteriaItem &AItem)
{
    QString text;
    // By their dates: a bound in a summer-time gap is an invalid local time, yet a bound.
    if (AItem.DateBound1.date().isValid())
        text = QLatin1Char('(') + fFieldName + QStringLiteral(" >= ") + FormatFilterValue(AItem.DateBound1)
               + QLatin1Char(')');
    if (AItem.DateBound2.date().isValid()) {
        if (!text.isEmpty())
            text += QStringLiteral(" AND ");
        text += QLatin1Char('(') + fFieldName + QStringLiteral(" < ") + FormatFilterValue(AItem.DateBound2)
                + QLatin1Char(')');
    }
    return text;
}

// The type of the field, not that of the value, decides how the literal is written. ResolveField
// must have set fField before.
QString TFilterCriteriaParser::FormatFilterValue(const QVariant &AValue)
{
    if (fCriteria->IsValueNull(AValue))
        return QStringLiteral("NULL");
    const TFieldType type = fField->DataType();
    const QString &name = fField->FieldName();

    if (IsFloatFieldType(type)) {
        // The decimal point is always "."; whatever is written must be a finite number:
        // "nan" or "inf" would read as a column name in the SQL text.
        const QString text = CommaToPoint(AValue.toString().trimmed());
        bool ok = false;
        // The number serves only for the check; the text itself is returned, so no digits are lost
        // to rounding.
        const double number = text.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            RaiseBadValue(name, AValue);
        return text;
    }
    if (type == ftBoolean)
        return Coerced(AValue, ftBoolean, name).toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (type == ftDate)
        return QuoteText(FormatSQLDate(Coerced(AValue, ftDate, name).toDate()));
    if (type == ftTime) {
        // A date-time value gives up its date part directly; other values must convert to a time
        // or are refused.
        const QTime time = AValue.typeId() == QMetaType::QDateTime ? AValue.toDateTime().time()
                                                                   : Coerced(AValue, ftTime, name).toTime();
        const bool shortForm = fField->DisplayFormat().compare(QLatin1String("HH:nn"), Qt::CaseInsensitive) == 0;
        return QuoteText(FormatSQLTime(time, !shortForm));
    }
    if (type == ftDateTime || type == ftTimeStamp) {
        // A bare time is written without a date, even for a column that holds both.
        if (AValue.typeId() == QMetaType::QTime)
            return QuoteText(FormatSQLTime(AValue.toTime()));
        // A value on the Delphi epoch is a pure time, as the grid hands them over.
        const QDateTime stamp = Coerced(AValue, ftDateTime, name).toDateTime();
        if (stamp.date() == DelphiEpoch())
            return QuoteText(FormatSQLTime(stamp.time()));
        return QuoteText(FormatSQLDateTime(stamp));
    }
    if (IsTextLike(type)) {
        const QString quoted = QuoteText(AValue.toString());
        // Upper-casing after quoting is harmless to the quotes and matches the UPPER that
        // ResolveField puts around the column.
        return fCriteria->CaseInsensitive() ? quoted.toUpper() : quoted;
    }
    // The converted number is written, not the incoming text, so a value that is no integer raises
    // an error instead of entering the SQL.
    if (IsIntegerFieldType(type))
        return Coerced(AValue, type, name).toString();
    // Anything else (GUIDs, blobs, ...) is compared as a text literal, never written bare.
    return QuoteText(AValue.toString());
}

// The instance is created at the first call and destroyed at program exit; callers must not delete
// it.
TFilterCriteriaParser *GetFilterCriteriaParser()
{
    static const std::unique_ptr<TFilterCriteriaParser> instance = std::make_unique<TFilterCriteriaParser>();
    return instance.get();
}
