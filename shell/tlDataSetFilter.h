#pragma once

// The logic of the data-set filter dialog, without widgets: which fields a filter may name,
// the filter syntax of a kind of dataset, one condition as filter text, and how a built
// filter is applied to a Firebird dataset (a named condition of its WHERE clause) or to any
// other dataset (its filter text).

#include <QString>
#include <QStringList>

class TDataSet;

// The change-tracking columns, never part of a filter.
bool IsChangeTrackingField(const QString &AFieldName);
// The dataset's field names a filter may use, sorted, without the change-tracking columns.
QStringList FilterFieldNames(TDataSet &ADataSet);

struct TtlFilterSyntax
{
    bool OffersBetweenInLike = false;
    QChar AnyChars;
    QChar OneChar;
};
// Firebird datasets: BETWEEN, IN and LIKE with "%" and "_"; others: none of them, "*".
TtlFilterSyntax FilterSyntaxOf(TDataSet &ADataSet);
// The operators offered for the dataset, in order.
QStringList FilterOperators(TDataSet &ADataSet);

// One condition: AField AOperator AValue, the value written for the field's type (texts and
// dates quoted with quotes doubled). BETWEEN takes two values separated by ";", IN a list
// separated by ",". EDatabaseError for a field the dataset lacks or may not filter, an
// operator the dataset does not offer, or a number that is none.
QString FilterConditionText(TDataSet &ADataSet, const QString &AField, const QString &AOperator, const QString &AValue);

// The filter the dataset carries now ("cxFilter" of a Firebird dataset, else its filter text).
QString CurrentFilterText(TDataSet &ADataSet);
// Applies AFilterText (empty: no filter) and opens the dataset, its controls disabled meanwhile.
void ApplyDataSetFilter(TDataSet &ADataSet, const QString &AFilterText);
