/*
 * Turns a field, an operator and a typed value into filter text and puts such text on a dataset.
 * FilterConditionText checks the field against the dataset and the operator against
 * FilterOperators, then lets ValueText write the value for the field's type. Whether the dataset
 * is a TpFIBDataSet decides both the syntax and where the filter is kept; CurrentFilterText reads
 * the place that ApplyDataSetFilter writes, so the two must change together.
 */
#include "shell/tlDataSetFilter.h"

#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/dataset/DataSet.h"
#include "platform/firebird/pFIBDataSet.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kFilterCondition = u"cxFilter"_s;

TpFIBDataSet *AsFirebird(TDataSet &ADataSet)
{
    return dynamic_cast<TpFIBDataSet *>(&ADataSet);
}

// The type of a field, from the fields or, on a closed dataset, from its definitions.
bool FindFieldType(TDataSet &ADataSet, const QString &AName, TFieldType &AType)
{
    if (const TField *field = ADataSet.FindField(AName)) {
        AType = field->DataType();
        return true;
    }
    const int index = ADataSet.FieldDefs().IndexOf(AName);
    if (index < 0)
        return false;
    AType = ADataSet.FieldDefs()[index].DataType;
    return true;
}

QString Quoted(const QString &AText)
{
    return u'\'' + QString(AText).replace(u"'"_s, u"''"_s) + u'\'';
}

// A decimal comma becomes a point: "1,5" gives 1.5, while "1.234,5" turns into "1.234.5" and is
// refused, as is an empty value. Texts keep their outer blanks, which may be part of the stored
// value; dates lose them.
QString ValueText(TFieldType AType, const QString &AValue)
{
    const QString value = AValue.trimmed();
    if (IsIntegerFieldType(AType) || IsFloatFieldType(AType)) {
        bool ok = false;
        QString(value).replace(u',', u'.').toDouble(&ok);
        if (!ok)
            throw EDatabaseError(u"O valor \"%1\" não é um número."_s.arg(AValue));
        return QString(value).replace(u',', u'.');
    }
    return Quoted(IsDateTimeFieldType(AType) ? value : AValue);
}

} // namespace

bool IsChangeTrackingField(const QString &AFieldName)
{
    static const QStringList names = {u"TL$UUID_CREATE"_s, u"TL$UUID_UPDATE"_s, u"TL$FLAG"_s, u"TL$STAMP"_s};
    return names.contains(AFieldName, Qt::CaseInsensitive);
}

QStringList FilterFieldNames(TDataSet &ADataSet)
{
    QStringList names;
    if (ADataSet.FieldCount() > 0) {
        names = ADataSet.Fields().Names();
    } else {
        // A dataset without fields falls back on its definitions, which are fetched only if none
        // are known yet.
        if (ADataSet.FieldDefs().Count() == 0)
            ADataSet.UpdateFieldDefs();
        for (int i = 0; i < ADataSet.FieldDefs().Count(); ++i)
            names << ADataSet.FieldDefs()[i].Name;
    }
    names.erase(std::remove_if(names.begin(), names.end(), IsChangeTrackingField), names.end());
    names.sort(Qt::CaseInsensitive);
    return names;
}

TtlFilterSyntax FilterSyntaxOf(TDataSet &ADataSet)
{
    if (AsFirebird(ADataSet))
        return {true, u'%', u'_'};
    return {false, u'*', u'*'};
}

QStringList FilterOperators(TDataSet &ADataSet)
{
    QStringList operators = {u"="_s, u"<>"_s, u"<"_s, u"<="_s, u">"_s, u">="_s};
    if (FilterSyntaxOf(ADataSet).OffersBetweenInLike)
        operators << u"LIKE"_s << u"NOT LIKE"_s << u"BETWEEN"_s << u"IN"_s;
    operators << u"IS NULL"_s << u"IS NOT NULL"_s;
    return operators;
}

QString FilterConditionText(TDataSet &ADataSet, const QString &AField, const QString &AOperator, const QString &AValue)
{
    TFieldType type = ftUnknown;
    // Field and operator enter the text as they are, without quotes, so both must match a known
    // name first.
    if (IsChangeTrackingField(AField) || !FindFieldType(ADataSet, AField, type))
        throw EDatabaseError(u"O campo \"%1\" não pode ser filtrado."_s.arg(AField));
    const QString op = AOperator.toUpper();
    if (!FilterOperators(ADataSet).contains(op))
        throw EDatabaseError(u"O operador \"%1\" não é permitido neste filtro."_s.arg(AOperator));
    if (op == u"IS NULL" || op == u"IS NOT NULL")
        return AField + u' ' + op;
    if (op == u"BETWEEN") {
        // "1,5;2,5" on a numeric field gives BETWEEN 1.5 AND 2.5. The semicolon leaves the comma
        // free as a decimal sign; IN splits at commas, so there "1,5" means the two values 1 and
        // 5.
        const QStringList bounds = AValue.split(u';');
        if (bounds.size() != 2)
            throw EDatabaseError(u"Indique os dois limites separados por \";\"."_s);
        return AField + u" BETWEEN "_s + ValueText(type, bounds[0]) + u" AND "_s + ValueText(type, bounds[1]);
    }
    if (op == u"IN") {
        QStringList items;
        for (const QString &item : AValue.split(u','))
            items << ValueText(type, item.trimmed());
        return AField + u" IN ("_s + items.join(u", "_s) + u')';
    }
    return AField + u' ' + op + u' ' + ValueText(type, AValue);
}

QString CurrentFilterText(TDataSet &ADataSet)
{
    if (TpFIBDataSet *fib = AsFirebird(ADataSet)) {
        const TFIBCondition *condition = fib->Conditions().FindCondition(kFilterCondition);
        // A condition that is switched off or not applied does not limit the rows, so its stored
        // text is not reported.
        return condition && condition->Enabled && fib->ConditionsApplied() ? condition->Value : QString();
    }
    return ADataSet.Filtered() ? ADataSet.Filter() : QString();
}

void ApplyDataSetFilter(TDataSet &ADataSet, const QString &AFilterText)
{
    ADataSet.DisableControls();
    // Balances DisableControls even when opening the dataset throws.
    auto enable = Finally([&] { ADataSet.EnableControls(); });
    if (TpFIBDataSet *fib = AsFirebird(ADataSet)) {
        TFIBCondition *condition = fib->Conditions().FindCondition(kFilterCondition);
        if (!condition)
            condition = &fib->Conditions().AddCondition(kFilterCondition, QString(), false);
        if (!AFilterText.isEmpty()) {
            // The dataset is closed before the conditions are applied, and the Open() below runs
            // it with the new condition. For an empty filter text the condition is only switched
            // off, and its old text stays in Value.
            condition->Value = AFilterText;
            condition->Enabled = true;
            fib->Close();
            fib->ApplyConditions();
        } else if (fib->ConditionsApplied()) {
            condition->Enabled = false;
            fib->Close();
            fib->ApplyConditions();
        }
        fib->Open();
        return;
    }
    ADataSet.SetFilter(AFilterText);
    ADataSet.SetFiltered(true);
    ADataSet.Open();
}
