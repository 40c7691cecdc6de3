#pragma once

// Translates a grid's filter criteria into the text of an SQL condition for Firebird, so that
// the filter runs on the server as part of the dataset's WHERE clause.

#include "foundation/db/FilterCriteria.h"
#include "platform/dataset/DataSet.h"

#include <QString>

// A value the translation cannot write (a list that is not a list, a number that is no number).
class EFilterCriteriaError : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

class TFilterCriteriaParser
{
public:
    // The condition text of the criteria's root group over the dataset's fields; empty when
    // nothing can be translated. Items whose field the dataset lacks contribute nothing.
    // Throws EFilterCriteriaError for a value that does not fit its operator or field.
    QString GetFilterText(const TcxDBDataFilterCriteria *ACriteria, TDataSet *ADataSet);

private:
    QString ItemListText(const TcxFilterCriteriaItemList &AList);
    static QString BoolOperatorText(TcxFilterBoolOperatorKind AKind);
    QString ItemText(const TcxFilterCriteriaItem &AItem);
    bool ResolveField(const TcxFilterCriteriaItem &AItem);
    QString DateRangeText(const TcxFilterCriteriaItem &AItem);
    QString FormatFilterValue(const QVariant &AValue);
    QString LikePattern(const TcxFilterCriteriaItem &AItem);

    TField *fField = nullptr;
    QString fFieldName;
    const TcxDBDataFilterCriteria *fCriteria = nullptr;
    TDataSet *fDataSet = nullptr;
};

// The process-wide translator (window thread only: it keeps per-call state).
TFilterCriteriaParser *GetFilterCriteriaParser();
