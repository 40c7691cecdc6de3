// Feeds arbitrary text to the rewriting of named parameters and to the WHERE clause helpers.
// The rewritten text must be the input with each parameter replaced by one "?" and nothing
// else changed; the names must be the distinct parameter names in order of first use; a
// condition added to a statement that closes its strings and comments must stand outside
// them; a quoted identifier must unquote to the name it came from.

#include "platform/firebird/FIBSQLText.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool IsIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// The index after the parameter at in[i] when it is the one named name; -1 when it is not.
qsizetype ParameterEnd(const QString &in, qsizetype i, const QString &name)
{
    if (name.isEmpty())
        return in.at(i) == u'?' ? i + 1 : -1;
    if (in.at(i) != u':' || i + 1 >= in.size())
        return -1;
    if (in.at(i + 1) == u'"') {
        bool unterminated = false;
        const qsizetype e = SkipSQLQuoted(in, i + 1, &unterminated);
        if (unterminated)
            return -1;
        QString quoted = in.mid(i + 2, e - i - 3);
        return quoted.replace(QStringLiteral("\"\""), QStringLiteral("\"")) == name ? e : -1;
    }
    qsizetype j = i + 1;
    while (j < in.size() && IsIdentChar(in.at(j)))
        ++j;
    return in.mid(i + 1, j - i - 1).toUpper() == name ? j : -1;
}

void CheckRewrite(const QString &in, const TPositionalSQL &r)
{
    const QString &out = r.SQL;
    qsizetype i = 0; // in the input
    qsizetype k = 0; // in the output
    qsizetype p = 0; // the next parameter
    while (k < out.size()) {
        const qsizetype skipped = SkipSQLQuoted(out, k);
        if (skipped != k) {
            if (QStringView(in).mid(i, skipped - k) != QStringView(out).mid(k, skipped - k))
                std::abort();
            i += skipped - k;
            k = skipped;
            continue;
        }
        if (out.at(k) == u'?' && p < r.Positions.size()) {
            if (i >= in.size())
                std::abort();
            const qsizetype e = ParameterEnd(in, i, r.Positions.at(p));
            if (e < 0)
                std::abort();
            i = e;
            ++k;
            ++p;
            continue;
        }
        if (i >= in.size() || in.at(i) != out.at(k))
            std::abort();
        ++i;
        ++k;
    }
    if (i != in.size() || p != r.Positions.size())
        std::abort();

    QStringList names;
    for (const QString &name : r.Positions)
        if (name.isEmpty() || !names.contains(name))
            names << name;
    if (names != r.Names)
        std::abort();
}

const QString kCondition = QStringLiteral("X = 1");

// Whether a string literal, quoted name or block comment runs to the end of the text.
bool HasUnclosedText(const QString &sql)
{
    for (qsizetype i = 0; i < sql.size();) {
        bool unterminated = false;
        const qsizetype skipped = SkipSQLQuoted(sql, i, &unterminated);
        if (unterminated)
            return true;
        i = skipped != i ? skipped : i + 1;
    }
    return false;
}

// Whether "(X = 1)" stands in the statement outside its strings and comments.
bool HasConditionOutsideComments(const QString &sql)
{
    const QString wanted = QLatin1Char('(') + kCondition + QLatin1Char(')');
    for (qsizetype i = 0; i < sql.size();) {
        const qsizetype skipped = SkipSQLQuoted(sql, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        if (QStringView(sql).mid(i).startsWith(wanted))
            return true;
        ++i;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    CheckRewrite(sql, ConvertNamedParams(sql));

    if (!HasUnclosedText(sql) && !HasConditionOutsideComments(AddWhereCondition(sql, kCondition)))
        std::abort();
    (void)FirstFromTable(sql);

    const QString quoted = QuoteIdentifier(sql);
    if (quoted != sql) {
        if (quoted.size() < 2 || !quoted.startsWith(u'"') || !quoted.endsWith(u'"'))
            std::abort();
        if (quoted.mid(1, quoted.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\"")) != sql)
            std::abort();
    }
    return 0;
}
