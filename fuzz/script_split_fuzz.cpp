// Feeds arbitrary text to the script runner's statement splitting. When the script parses,
// its statements, read in order from the script, must cover it: before each statement only
// blanks, comments and terminators of empty statements; after it blanks and the terminator in
// force (or the end of the script). No statement may hold that terminator outside its strings
// and comments, each must start on the line it reports, and after "SET TERM" the next
// terminator is the word that follows TERM.

#include "platform/firebird/FIBSQLText.h"
#include "platform/firebird/pFIBScripter.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool StartsWithAt(const QString &s, qsizetype i, const QString &what)
{
    return QStringView(s).mid(i).startsWith(what, Qt::CaseInsensitive);
}

// The words of a statement outside comments, split at blanks.
QStringList WordsOutsideComments(const QString &text)
{
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        const qsizetype skipped = SkipSQLQuoted(text, i);
        if (skipped != i && (c == u'-' || c == u'/')) {
            i = skipped;
            continue;
        }
        if (c.isSpace()) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += c;
        }
        ++i;
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

// Skips blanks, comments and terminators from i; the index of what follows.
qsizetype SkipGap(const QString &s, qsizetype i, const QString &terminator)
{
    while (i < s.size()) {
        if (s.at(i).isSpace()) {
            ++i;
            continue;
        }
        const qsizetype skipped = SkipSQLQuoted(s, i);
        if (skipped != i && (s.at(i) == u'-' || s.at(i) == u'/')) {
            i = skipped;
            continue;
        }
        if (skipped == i && StartsWithAt(s, i, terminator)) {
            i += terminator.size();
            continue;
        }
        break;
    }
    return i;
}

void CheckNoTerminatorInside(const QString &text, const QString &terminator)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype skipped = SkipSQLQuoted(text, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        if (StartsWithAt(text, i, terminator))
            std::abort();
        ++i;
    }
}

void CheckSplit(const QString &script, const TFIBScriptParseResult &result)
{
    QString terminator = QStringLiteral(";");
    qsizetype pos = SkipGap(script, 0, terminator);
    for (const TFIBScriptStatement &st : result.Statements) {
        if (st.Text.isEmpty() || !QStringView(script).mid(pos).startsWith(st.Text))
            std::abort();
        if (st.LineIndex != QStringView(script).left(pos).count(u'\n'))
            std::abort();
        CheckNoTerminatorInside(st.Text, terminator);
        pos += st.Text.size();
        while (pos < script.size() && script.at(pos).isSpace())
            ++pos;
        if (pos < script.size()) {
            if (!StartsWithAt(script, pos, terminator))
                std::abort();
            pos += terminator.size();
        }
        if (st.Kind == sskSetTerm) {
            const QStringList words = WordsOutsideComments(st.Text);
            if (words.size() < 3 || words.at(2).isEmpty())
                std::abort();
            terminator = words.at(2);
        }
        pos = SkipGap(script, pos, terminator);
    }
    if (pos != script.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QString script = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    const TFIBScriptParseResult result = ParseFIBScript(script);
    if (result.Ok)
        CheckSplit(script, result);
    else if (result.Error.isEmpty() || result.ErrorLine < 0 || result.ErrorLine > script.count(u'\n'))
        std::abort();
    return 0;
}
