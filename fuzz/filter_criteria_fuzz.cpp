// Builds grid filter criteria from the lines of the input and translates them against a
// dataset with a field of every kind the translator tells apart. Refusing a value with
// EFilterCriteriaError is expected; otherwise the condition must be SQL made only of column
// names (the dataset's or the items' own), the translator's own words, numbers and closed
// string literals, with balanced parentheses: a value that leaks out of its literal is a crash.
//
// Input, one line each (fields separated by tabs):
//   first line      options: "i" in it = case-insensitive; a "w" followed by a character
//                   sets the wildcard
//   "(" <k>         opens a group with bool operator k (0-3); ")" closes it
//   "!" <k>         sets the bool operator of the current group
//   anything else   an item: field, operator number, value, date bound 1, date bound 2,
//                   filter field name
// A value is "<type>:<text>": i (64-bit), I (32-bit), f (double), s (text), b (Boolean),
// d (date), t (time), T (date and time), B (bytes), n (null), l (a list of values separated
// by "|"), L (a list of texts separated by "|"); anything else is a text.

#include "foundation/db/FilterCriteriaParser.h"

#include <QSet>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kOperatorCount = foEndsWith + 1;
constexpr int kMaxDepth = 32;

class TFuzzDataSet : public TDataSet
{
public:
    TFuzzDataSet()
    {
        const std::pair<const char *, TFieldType> fields[] = {
            {"SMALL", ftSmallint},  {"NUM", ftInteger},    {"BIG", ftLargeint},   {"WORD", ftWord},
            {"AUTO", ftAutoInc},    {"FLAG", ftBoolean},   {"PRICE", ftFloat},    {"MONEY", ftCurrency},
            {"AMOUNT", ftBCD},      {"FMT", ftFMTBcd},     {"SINGLE", ftSingle},  {"EXT", ftExtended},
            {"DAY", ftDate},        {"HOUR", ftTime},      {"HOURS", ftTime},     {"STAMP", ftDateTime},
            {"TS", ftTimeStamp},    {"NAME", ftString},    {"NOTE", ftMemo},      {"CODE", ftFixedChar},
            {"WIDE", ftWideString}, {"WMEMO", ftWideMemo}, {"KEY", ftGuid},       {"DATA", ftBlob},
            {"RAW", ftBytes},       {"ANY", ftVariant},    {"ALIASED", ftString}, {"QUOTED", ftInteger},
            {"ODD", ftString},      {"LONGW", ftLongWord},
        };
        for (const auto &[name, type] : fields)
            FieldDefs().Add(QString::fromLatin1(name), type, type == ftString ? 40 : 0);
        CreateFields();
        FieldByName(QStringLiteral("HOUR"))->SetDisplayFormat(QStringLiteral("hh:nn"));
        FieldByName(QStringLiteral("ALIASED"))->SetOrigin(QStringLiteral("T.NOME"));
        FieldByName(QStringLiteral("QUOTED"))->SetOrigin(QStringLiteral("\"t\".\"a b\""));
        FieldByName(QStringLiteral("ODD"))->SetOrigin(QStringLiteral("T.X;DROP TABLE T"));
    }

protected:
    void InternalOpen() override {}
};

QVariant ScalarValue(QChar type, const QString &text)
{
    switch (type.unicode()) {
    case 'i': return QVariant(text.toLongLong());
    case 'I': return QVariant(text.toInt());
    case 'f': return QVariant(text.toDouble());
    case 's': return QVariant(text);
    case 'b': return QVariant(text == u"1");
    case 'd': return QVariant(QDate::fromString(text, Qt::ISODate));
    case 't': return QVariant(QTime::fromString(text, Qt::ISODateWithMs));
    case 'T': return QVariant(QDateTime::fromString(text, Qt::ISODateWithMs));
    case 'B': return QVariant(text.toLatin1());
    case 'n': return QVariant();
    default: return QVariant(text);
    }
}

QVariant Value(const QString &field)
{
    if (field.size() < 2 || field.at(1) != u':')
        return QVariant(field);
    const QChar type = field.at(0);
    const QString text = field.mid(2);
    if (type == u'L')
        return QVariant(text.split(u'|'));
    if (type == u'l') {
        QVariantList list;
        for (const QString &part : text.split(u'|'))
            list << (part.size() >= 2 && part.at(1) == u':' ? ScalarValue(part.at(0), part.mid(2)) : QVariant(part));
        return QVariant(list);
    }
    return ScalarValue(type, text);
}

TcxFilterBoolOperatorKind BoolKind(const QString &line)
{
    const int k = line.size() > 1 ? line.at(1).unicode() % 4 : 0;
    return static_cast<TcxFilterBoolOperatorKind>(k);
}

// Fills the criteria; adds the field names the items give to names (upper case).
void Build(const QStringList &lines, TcxDBDataFilterCriteria &criteria, QSet<QString> &names)
{
    const QString &options = lines.value(0);
    if (options.contains(u'i'))
        criteria.Options = fcoCaseInsensitive;
    const qsizetype w = options.indexOf(u'w');
    if (w >= 0 && w + 1 < options.size())
        criteria.PercentWildcard = options.at(w + 1);
    std::vector<TcxFilterCriteriaItemList *> groups{&criteria.Root};
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QString &line = lines.at(n);
        if (line.startsWith(u'(')) {
            if (groups.size() < kMaxDepth)
                groups.push_back(&groups.back()->AddItemList(BoolKind(line)));
            continue;
        }
        if (line.startsWith(u')')) {
            if (groups.size() > 1)
                groups.pop_back();
            continue;
        }
        if (line.startsWith(u'!')) {
            groups.back()->BoolOperatorKind = BoolKind(line);
            continue;
        }
        const QStringList f = line.split(u'\t');
        const auto kind = static_cast<TcxFilterOperatorKind>(f.value(1).toUInt() % kOperatorCount);
        TcxFilterCriteriaItem &item = groups.back()->AddItem(f.value(0), kind, Value(f.value(2)));
        item.DateBound1 = QDateTime::fromString(f.value(3), Qt::ISODateWithMs);
        item.DateBound2 = QDateTime::fromString(f.value(4), Qt::ISODateWithMs);
        item.FilterFieldName = f.value(5);
        names.insert(item.FieldName.toUpper());
        names.insert(item.FilterFieldName.toUpper());
    }
}

bool IsNameStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool IsNameChar(QChar c)
{
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The end of the name (plain or double-quoted parts joined by ".") that starts at i.
qsizetype NameEnd(const QString &s, qsizetype i)
{
    const qsizetype n = s.size();
    for (;;) {
        if (i < n && s.at(i) == u'"') {
            const qsizetype close = s.indexOf(u'"', i + 1);
            if (close < 0)
                std::abort();
            i = close + 1;
        } else {
            while (i < n && IsNameChar(s.at(i)))
                ++i;
        }
        if (i + 1 < n && s.at(i) == u'.' && (IsNameStart(s.at(i + 1)) || s.at(i + 1) == u'"'))
            ++i;
        else
            return i;
    }
}

// Aborts unless the condition is made of allowed names and words, numbers, string literals
// and operators, with balanced parentheses.
void CheckCondition(const QString &s, const QSet<QString> &allowedNames)
{
    static const QSet<QString> words = {QStringLiteral("AND"),  QStringLiteral("OR"),      QStringLiteral("NOT"),
                                        QStringLiteral("LIKE"), QStringLiteral("BETWEEN"), QStringLiteral("is"),
                                        QStringLiteral("not"),  QStringLiteral("null"),    QStringLiteral("NULL"),
                                        QStringLiteral("UPPER")};
    const qsizetype n = s.size();
    int depth = 0;
    for (qsizetype i = 0; i < n;) {
        const QChar c = s.at(i);
        if (c == u' ' || c == u'=' || c == u'<' || c == u'>' || c == u'+') {
            ++i;
        } else if (c == u'-') {
            // "--" would start a comment.
            if (i + 1 < n && s.at(i + 1) == u'-')
                std::abort();
            ++i;
        } else if (c == u'(') {
            ++depth;
            ++i;
        } else if (c == u')') {
            if (--depth < 0)
                std::abort();
            ++i;
        } else if (c == u'\'') {
            qsizetype j = i + 1;
            for (;; ++j) {
                if (j >= n)
                    std::abort();
                if (s.at(j) == u'\'') {
                    if (j + 1 < n && s.at(j + 1) == u'\'') {
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            i = j + 1;
        } else if (IsDigit(c) || c == u'.') {
            qsizetype j = i;
            bool digits = false;
            while (j < n && IsDigit(s.at(j))) {
                ++j;
                digits = true;
            }
            if (j < n && s.at(j) == u'.')
                ++j;
            while (j < n && IsDigit(s.at(j))) {
                ++j;
                digits = true;
            }
            if (digits && j < n && (s.at(j) == u'e' || s.at(j) == u'E')) {
                ++j;
                if (j < n && (s.at(j) == u'+' || s.at(j) == u'-'))
                    ++j;
                if (j >= n || !IsDigit(s.at(j)))
                    std::abort();
                while (j < n && IsDigit(s.at(j)))
                    ++j;
            }
            if (!digits || (j < n && IsNameChar(s.at(j))))
                std::abort();
            i = j;
        } else if (IsNameStart(c) || c == u'"') {
            const qsizetype j = NameEnd(s, i);
            const QString name = s.mid(i, j - i);
            if (!words.contains(name) && !allowedNames.contains(name.toUpper()))
                std::abort();
            i = j;
        } else {
            std::abort();
        }
    }
    if (depth != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    static TFuzzDataSet *const dataSet = new TFuzzDataSet;
    static const QSet<QString> fieldNames = [] {
        QSet<QString> set;
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            const TField *field = dataSet->Fields()[i];
            set.insert((field->Origin().isEmpty() ? field->FieldName() : field->Origin()).toUpper());
        }
        return set;
    }();

    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    TcxDBDataFilterCriteria criteria;
    QSet<QString> names = fieldNames;
    Build(input.split(u'\n'), criteria, names);
    (void)criteria.FilterText();
    QString condition;
    try {
        condition = GetFilterCriteriaParser()->GetFilterText(&criteria, dataSet);
    } catch (const EFilterCriteriaError &) {
        return 0;
    }
    CheckCondition(condition, names);
    return 0;
}
