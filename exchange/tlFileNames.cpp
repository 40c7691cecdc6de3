#include "exchange/tlFileNames.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

bool IsSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

} // namespace

QString ExtractFileNamePart(const QString &APath)
{
    qsizetype i = APath.size();
    while (i > 0 && !IsSeparator(APath.at(i - 1)))
        --i;
    return APath.mid(i);
}

QString ExtractFileExt(const QString &APath)
{
    const QString name = ExtractFileNamePart(APath);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString ExtractSafeFileName(const QString &AName)
{
    const QString name = ExtractFileNamePart(AName);
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        return {};
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    return name;
}

bool IsSafeFileName(const QString &AName)
{
    return !AName.isEmpty() && ExtractSafeFileName(AName) == AName;
}

bool HasLineBreakOrNul(const QString &AName)
{
    return AName.contains(u'\r') || AName.contains(u'\n') || AName.contains(QChar(0));
}

QString EscapeControlCharacters(const QString &AName)
{
    QString result;
    result.reserve(AName.size());
    for (const QChar c : AName) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            result += u"\\n"_s;
        else if (u == u'\r')
            result += u"\\r"_s;
        else if (u == u'\t')
            result += u"\\t"_s;
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            result += u"\\x%1"_s.arg(int(u), 2, 16, QChar(u'0'));
        else if (u == 0x2028 || u == 0x2029)
            result += u"\\u%1"_s.arg(int(u), 4, 16, QChar(u'0'));
        else
            result += c;
    }
    return result;
}

bool MatchesFileMask(const QString &AName, const QString &AMask)
{
    if (AMask.isEmpty())
        return true;
    // Greedy matching with one back-track point for the last "*": linear for the masks the
    // program uses ("*", "*.7z") and never exponential.
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < AName.size()) {
        if (m < AMask.size() && AMask.at(m) == u'*') {
            starM = m++;
            starN = n;
        } else if (m < AMask.size()
                   && (AMask.at(m) == u'?' || AMask.at(m).toCaseFolded() == AName.at(n).toCaseFolded())) {
            ++m;
            ++n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < AMask.size() && AMask.at(m) == u'*')
        ++m;
    return m == AMask.size();
}

QString JoinPath(const QString &AFolder, const QString &AName)
{
    if (AFolder.isEmpty())
        return AName;
    if (IsSeparator(AFolder.back()))
        return AFolder + AName;
    return AFolder + u'/' + AName;
}

QString ExchangeStampOf(const QString &AFileName)
{
    static const QRegularExpression stamp(u"\\A(\\d{8}_\\d{9})-"_s);
    const QRegularExpressionMatch match = stamp.match(AFileName);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString ExchangeSenderOf(const QString &AFileName)
{
    static const QRegularExpression sender(u"\\A\\d{8}_\\d{9}-\\d+-([^-]+)-"_s);
    const QRegularExpressionMatch match = sender.match(AFileName);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString ExchangeSiteOf(const QString &AIdLocal)
{
    QString site = AIdLocal;
    site.replace(u' ', u'_');
    return site.left(site.indexOf(u'-'));
}
