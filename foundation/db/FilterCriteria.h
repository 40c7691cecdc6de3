#pragma once

// The filter a user builds over a grid: a tree of groups (AND/OR, each possibly negated) and
// items (a field, an operator and its value or values). The filter translator turns it into
// the text of an SQL condition; the grid builds and shows it.

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// Operator of an item, in the grid's order.
enum TcxFilterOperatorKind {
    foEqual,
    foNotEqual,
    foLess,
    foLessEqual,
    foGreater,
    foGreaterEqual,
    foLike,
    foNotLike,
    foBetween,
    foNotBetween,
    foInList,
    foNotInList,
    // Date periods: the item carries the period's bounds (TcxFilterCriteriaItem::DateBounds).
    foYesterday,
    foToday,
    foTomorrow,
    foLast7Days,
    foLastWeek,
    foLast14Days,
    foLastTwoWeeks,
    foLast30Days,
    foLastMonth,
    foLastYear,
    foInPast,
    foThisWeek,
    foThisMonth,
    foThisYear,
    foNext7Days,
    foNextWeek,
    foNext14Days,
    foNextTwoWeeks,
    foNext30Days,
    foNextMonth,
    foNextYear,
    foInFuture,
    foContains,
    foNotContains,
    foBeginsWith,
    foEndsWith
};

enum TcxFilterBoolOperatorKind { fboAnd, fboOr, fboNotAnd, fboNotOr };

enum TcxFilterCriteriaOption { fcoCaseInsensitive = 0x1 };

bool IsDatePeriodOperator(TcxFilterOperatorKind kind);
// The SQL word of an operator ("=", "LIKE", "NOT BETWEEN", ...); empty for list and period
// operators, which have none.
QString FilterOperatorWord(TcxFilterOperatorKind kind);

class TcxFilterCriteriaItemList;

class TcxCustomFilterCriteriaItem
{
public:
    virtual ~TcxCustomFilterCriteriaItem() = default;
    virtual bool IsItemList() const { return false; }
};

class TcxFilterCriteriaItem : public TcxCustomFilterCriteriaItem
{
public:
    // The dataset field the item filters.
    QString FieldName;
    // The name the grid gives the field for filtering; FieldName when empty.
    QString FilterFieldName;
    TcxFilterOperatorKind OperatorKind = foEqual;
    // One value; a QVariantList of two for the between operators and of every element for the
    // list operators.
    QVariant Value;
    // What the grid shows for the value.
    QString DisplayValue;
    // Date periods: the first bound belongs to the period, the second does not; an invalid
    // bound means no bound on that side.
    QDateTime DateBound1;
    QDateTime DateBound2;
};

class TcxFilterCriteriaItemList : public TcxCustomFilterCriteriaItem
{
public:
    explicit TcxFilterCriteriaItemList(TcxFilterBoolOperatorKind kind = fboAnd) : BoolOperatorKind(kind) {}
    bool IsItemList() const override { return true; }

    TcxFilterBoolOperatorKind BoolOperatorKind;

    int Count() const { return static_cast<int>(fItems.size()); }
    const TcxCustomFilterCriteriaItem *Items(int index) const { return fItems.at(std::size_t(index)).get(); }
    void Clear() { fItems.clear(); }

    TcxFilterCriteriaItem &AddItem(const QString &fieldName, TcxFilterOperatorKind kind, const QVariant &value,
                                   const QString &displayValue = {});
    TcxFilterCriteriaItemList &AddItemList(TcxFilterBoolOperatorKind kind);

private:
    std::vector<std::unique_ptr<TcxCustomFilterCriteriaItem>> fItems;
};

class TcxDBDataFilterCriteria
{
public:
    TcxFilterCriteriaItemList Root;
    int Options = 0; // TcxFilterCriteriaOption flags
    QChar PercentWildcard = QLatin1Char('%');
    bool Active = false;

    bool CaseInsensitive() const { return (Options & fcoCaseInsensitive) != 0; }
    // Null for filtering: an invalid or null variant.
    bool IsValueNull(const QVariant &value) const { return !value.isValid() || value.isNull(); }
    // The text the grid shows for the filter, as "NAME = value AND (...)".
    QString FilterText() const;
};
