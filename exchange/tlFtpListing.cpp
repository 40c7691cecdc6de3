#include "exchange/tlFtpListing.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

int MonthOf(const QString &AName)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString name = AName.toLower();
    for (int i = 0; i < 12; ++i)
        if (name == QLatin1StringView(months[i]))
            return i + 1;
    return 0;
}

} // namespace

QDateTime ParseMlsdTime(const QByteArray &AText)
{
    if (AText.size() < 14)
        return {};
    for (int i = 0; i < 14; ++i)
        if (AText.at(i) < '0' || AText.at(i) > '9')
            return {};
    const auto number = [&](int AFrom, int ALength) { return AText.mid(AFrom, ALength).toInt(); };
    int msecs = 0;
    if (AText.size() > 14) {
        if (AText.at(14) != '.' || AText.size() == 15)
            return {};
        const QByteArray fraction = AText.mid(15, 3);
        for (const char c : AText.mid(15))
            if (c < '0' || c > '9')
                return {};
        msecs = fraction.leftJustified(3, '0').toInt();
    }
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2), msecs);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

bool ParseMlsdLine(const QByteArray &ALine, TtlFtpListEntry &AEntry)
{
    AEntry = TtlFtpListEntry();
    QByteArray line = ALine;
    if (line.endsWith('\r'))
        line.chop(1);
    // The facts end at the first blank; the name is all that follows it.
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0 || blank + 1 >= line.size())
        return false;
    AEntry.Name = QString::fromUtf8(line.mid(blank + 1));
    bool typed = false;
    for (const QByteArray &fact : line.left(blank).split(';')) {
        const qsizetype eq = fact.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = fact.left(eq).toLower();
        const QByteArray value = fact.mid(eq + 1);
        if (key == "type") {
            typed = true;
            const QByteArray type = value.toLower();
            AEntry.IsFile = type == "file";
            AEntry.IsDirectory = type == "dir";
        } else if (key == "size") {
            bool ok = false;
            const qlonglong size = value.toLongLong(&ok);
            AEntry.Size = ok && size >= 0 ? size : -1;
        } else if (key == "modify") {
            AEntry.ModifiedAt = ParseMlsdTime(value);
        } else if (key == "create") {
            AEntry.CreatedAt = ParseMlsdTime(value);
        }
    }
    return typed;
}

QList<TtlFtpListEntry> ParseMlsdListing(const QByteArray &AText)
{
    QList<TtlFtpListEntry> entries;
    for (const QByteArray &line : AText.split('\n')) {
        TtlFtpListEntry entry;
        if (ParseMlsdLine(line, entry))
            entries << entry;
    }
    return entries;
}

QDateTime ParseListTime(const QString &AText, const QDateTime &ANow)
{
    static const QRegularExpression unixForm(u"^([A-Za-z]{3})\\s+(\\d{1,2})\\s+(?:(\\d{1,2}):(\\d{2})|(\\d{4}))$"_s);
    static const QRegularExpression windowsForm(u"^(\\d{2})-(\\d{2})-(\\d{2}|\\d{4})\\s+(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?$"_s);
    const QString text = AText.trimmed();
    if (const QRegularExpressionMatch m = unixForm.match(text); m.hasMatch()) {
        const int month = MonthOf(m.captured(1));
        const int day = m.captured(2).toInt();
        if (month == 0)
            return {};
        if (!m.captured(5).isEmpty()) {
            const QDate date(m.captured(5).toInt(), month, day);
            return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
        }
        const QTime time(m.captured(3).toInt(), m.captured(4).toInt());
        QDate date(ANow.date().year(), month, day);
        if (!time.isValid() || !QDate::isValid(date.year(), month, day))
            return {};
        QDateTime result(date, time);
        if (result > ANow.addDays(1)) {
            date = QDate(date.year() - 1, month, day);
            if (!date.isValid())
                return {};
            result = QDateTime(date, time);
        }
        return result;
    }
    if (const QRegularExpressionMatch m = windowsForm.match(text); m.hasMatch()) {
        int year = m.captured(3).toInt();
        if (m.captured(3).size() == 2)
            year += year < 70 ? 2000 : 1900;
        int hour = m.captured(4).toInt();
        const QString half = m.captured(6).toUpper();
        if (!half.isEmpty()) {
            if (hour < 1 || hour > 12)
                return {};
            hour = hour % 12 + (half == u"PM"_s ? 12 : 0);
        }
        const QDate date(year, m.captured(1).toInt(), m.captured(2).toInt());
        const QTime time(hour, m.captured(5).toInt());
        return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
    }
    return {};
}
