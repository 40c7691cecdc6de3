/*
 * Holds the tree of filter groups and items and renders it as the one-line text shown to the user.
 * A group owns its entries, and both add methods hand back a reference to the new entry, so that a
 * caller can go on to set date bounds or fill a nested group. The display text comes from a
 * recursive walk that starts at the root group. Its operator words are the ones the SQL translator
 * uses too.
 */
#include "foundation/db/FilterCriteria.h"

// A range test on the enum order: a new period operator must be declared between foYesterday and
// foInFuture, and nothing else may be put there.
bool IsDatePeriodOperator(TcxFilterOperatorKind kind)
{
    return kind >= foYesterday && kind <= foInFuture;
}

QString FilterOperatorWord(TcxFilterOperatorKind kind)
{
    switch (kind) {
    case foEqual: return QStringLiteral("=");
    case foNotEqual: return QStringLiteral("<>");
    case foLess: return QStringLiteral("<");
    case foLessEqual: return QStringLiteral("<=");
    case foGreater: return QStringLiteral(">");
    case foGreaterEqual: return QStringLiteral(">=");
    // The pattern operators share one word; they differ only in where LikePattern of the
    // translator puts the wildcards.
    case foLike:
    case foContains:
    case foBeginsWith:
    case foEndsWith: return QStringLiteral("LIKE");
    case foNotLike:
    case foNotContains: return QStringLiteral("NOT LIKE");
    case foBetween: return QStringLiteral("BETWEEN");
    case foNotBetween: return QStringLiteral("NOT BETWEEN");
    default: return {};
    }
}

TcxFilterCriteriaItem &TcxFilterCriteriaItemList::AddItem(const QString &fieldName, TcxFilterOperatorKind kind,
                                                          const QVariant &value, const QString &displayValue)
{
    auto item = std::make_unique<TcxFilterCriteriaItem>();
    item->FieldName = fieldName;
    item->OperatorKind = kind;
    item->Value = value;
    item->DisplayValue = displayValue.isEmpty() ? value.toString() : displayValue;
    // Taken before the move empties the pointer. The entry lives on the heap, so the reference
    // outlasts growth of the vector, until Clear or the end of the list.
    auto &ref = *item;
    fItems.push_back(std::move(item));
    return ref;
}

TcxFilterCriteriaItemList &TcxFilterCriteriaItemList::AddItemList(TcxFilterBoolOperatorKind kind)
{
    auto list = std::make_unique<TcxFilterCriteriaItemList>(kind);
    auto &ref = *list;
    fItems.push_back(std::move(list));
    return ref;
}

namespace {

QString ListDisplayText(const TcxFilterCriteriaItemList &list)
{
    QStringList parts;
    for (int i = 0; i < list.Count(); ++i) {
        const auto *entry = list.Items(i);
        if (entry->IsItemList()) {
            const QString inner = ListDisplayText(static_cast<const TcxFilterCriteriaItemList &>(*entry));
            if (!inner.isEmpty())
                parts << QLatin1Char('(') + inner + QLatin1Char(')');
            continue;
        }
        const auto &item = static_cast<const TcxFilterCriteriaItem &>(*entry);
        QString word = FilterOperatorWord(item.OperatorKind);
        if (item.OperatorKind == foInList)
            word = QStringLiteral("IN");
        else if (item.OperatorKind == foNotInList)
            word = QStringLiteral("NOT IN");
        QStringList words{item.FieldName, word, item.DisplayValue};
        // A period operator has no word; without this step its empty string would leave a double
        // blank in the text.
        words.removeAll(QString());
        parts << words.join(QLatin1Char(' '));
    }
    const bool isOr = list.BoolOperatorKind == fboOr || list.BoolOperatorKind == fboNotOr;
    QString text = parts.join(isOr ? QStringLiteral(" OR ") : QStringLiteral(" AND "));
    // The negation covers the whole group: fboNotOr over A = 1 and B = 2 reads "NOT (A = 1 OR B =
    // 2)".
    if (!text.isEmpty() && (list.BoolOperatorKind == fboNotAnd || list.BoolOperatorKind == fboNotOr))
        text = QStringLiteral("NOT (") + text + QLatin1Char(')');
    return text;
}

} // namespace

QString TcxDBDataFilterCriteria::FilterText() const
{
    return ListDisplayText(Root);
}
