#include "foundation/util/MyUtils.h"

#include "platform/core/tlErrors.h"
#include "foundation/util/StrUnit.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

QString WithTrailingSlash(const QString &APath)
{
    if (APath.isEmpty() || APath.endsWith(u'/'))
        return APath;
    return APath + u'/';
}

QString FirstNonEmpty(std::initializer_list<QString> AValues)
{
    for (const QString &value : AValues)
        if (!value.isEmpty())
            return value;
    return {};
}

QString AskLoginctlRemote()
{
    // loginctl names the caller's own session "self" when XDG_SESSION_ID is not set.
    QString session = qEnvironmentVariable("XDG_SESSION_ID");
    if (session.isEmpty())
        session = u"self"_s;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(u"loginctl"_s, {u"show-session"_s, session, u"-p"_s, u"Remote"_s, u"--value"_s});
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(500);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace

QString FormatDateYMD(const QDate &ADate)
{
    return ADate.toString(u"yyyyMMdd"_s);
}

QString FormatDateISO(const QDate &ADate)
{
    return FormatSQLDate(ADate);
}

QString FormatTimeHMS(const QTime &ATime)
{
    return ATime.toString(u"HHmmss"_s);
}

QString FormatDateTimeStamp(const QDateTime &AValue)
{
    // Through date() and time(): a local time in a summer-time gap is still a time on the wall.
    if (!AValue.date().isValid())
        return {};
    return FormatSQLDate(AValue.date()) + u' ' + AValue.time().toString(u"HH:mm:ss:zzz"_s);
}

QDate TextToDateYMD(const QString &AText)
{
    const QDate today = QDate::currentDate();
    if (AText.isEmpty())
        return today;
    // Positions (from 0) and lengths of year, month and day for each layout.
    int yearLen = 4, monthPos = 4, dayPos = 6;
    if (AText.contains(u'-')) {
        if (AText.size() >= 9)
            monthPos = 5, dayPos = 8;
        else
            yearLen = 2, monthPos = 3, dayPos = 6;
    } else if (AText.size() < 7) {
        yearLen = 2, monthPos = 2, dayPos = 4;
    }
    auto part = [&](int APos, int ALen, int AToday) {
        bool ok = false;
        const int value = AText.mid(APos, ALen).toInt(&ok, 10);
        return ok ? value : AToday;
    };
    const int year = part(0, yearLen, today.year());
    const int month = std::clamp(part(monthPos, 2, today.month()), 1, 12);
    if (year < 1)
        throw EConvertError(u"'%1' is not a valid date"_s.arg(AText));
    const int lastDay = QDate(year, month, 1).daysInMonth();
    const int day = std::clamp(part(dayPos, 2, today.day()), 1, lastDay);
    return QDate(year, month, day);
}

int BoolToInt(bool AValue)
{
    return AValue ? 1 : 0;
}

bool HasFlag(std::int32_t AValue, std::int32_t AFlags)
{
    return (AValue & AFlags) == AFlags;
}

void IncludeFlag(std::int32_t &AValue, std::int32_t AFlags)
{
    AValue |= AFlags;
}

namespace {

QByteArray ShiftBytes(const QByteArray &AText, int ASign)
{
    QByteArray result(AText.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const int shift = int(2 * (i + 1) % 256);
        result[i] = char((static_cast<unsigned char>(AText.at(i)) + ASign * shift + 256) % 256);
    }
    return result;
}

} // namespace

QByteArray ScrambleText(const QByteArray &AText)
{
    return ShiftBytes(AText, +1);
}

QByteArray UnscrambleText(const QByteArray &AText)
{
    return ShiftBytes(AText, -1);
}

QString ReverseText(const QString &AText)
{
    QString result(AText.size(), Qt::Uninitialized);
    qsizetype out = AText.size();
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (AText.at(i).isHighSurrogate() && i + 1 < AText.size() && AText.at(i + 1).isLowSurrogate()) {
            result[out - 2] = AText.at(i);
            result[out - 1] = AText.at(i + 1);
            out -= 2;
            ++i;
        } else {
            result[--out] = AText.at(i);
        }
    }
    return result;
}

QByteArray ReverseAnsiText(const QByteArray &AText)
{
    QByteArray result = AText;
    std::reverse(result.begin(), result.end());
    return result;
}

QString CommaToPoint(const QString &AText)
{
    QString result = AText;
    return result.replace(u',', u'.');
}

namespace {

// Compares the decimal fractions 0.<A> and 0.<B>.
int CompareFraction(std::string_view A, std::string_view B)
{
    for (std::size_t i = 0; i < std::max(A.size(), B.size()); ++i) {
        const char a = i < A.size() ? A[i] : '0';
        const char b = i < B.size() ? B[i] : '0';
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

// Adds one to a decimal digit text that starts with a zero.
void IncrementDigits(std::string &ADigits)
{
    for (auto it = ADigits.rbegin(); it != ADigits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
}

} // namespace

double RoundValue(double AValue, int ADecimals)
{
    if (std::isnan(AValue) || std::trunc(AValue) == AValue)
        return AValue;
    // The rule reads the digits the value is written with, its shortest exact decimal form:
    // in binary 2.49 lies above and 16.49 below the decimal, and the sums of a binary rule
    // land on either side of its thresholds.
    char buffer[512]; // the longest fixed form of a double has about 330 characters
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(AValue), std::chars_format::fixed);
    const std::string_view text(buffer, std::size_t(written.ptr - buffer));
    const std::size_t point = text.find('.'); // present: the value has a fraction
    std::string digits{text.substr(0, point)};
    digits.append(text.substr(point + 1));
    // Digits kept: the whole part and ADecimals decimals (whole places dropped when negative).
    const long long keep = (long long)point + ADecimals;
    if (keep >= (long long)digits.size())
        return AValue;
    if (keep < 0) // a place above the first digit: the value is under a tenth of it
        return AValue < 0 ? -0.0 : 0.0;
    // A leading zero takes the carry of a round up from all nines.
    std::string kept(1, '0');
    kept.append(digits, 0, std::size_t(keep));
    const std::string_view rest = std::string_view(digits).substr(std::size_t(keep));
    // Whole numbers: the fraction plus 0.01, a half going to the even 0, so above 0.49 rounds
    // up. Decimals: the value plus 0.501 of the last place, cut, so 0.499 of it rounds up.
    const bool up = ADecimals == 0 ? CompareFraction(rest, "49") > 0 : CompareFraction(rest, "499") >= 0;
    if (up)
        IncrementDigits(kept);
    kept.push_back('e');
    kept.append(std::to_string(-ADecimals));
    double result = 0;
    std::from_chars(kept.data(), kept.data() + kept.size(), result);
    return AValue < 0 ? -result : result;
}

namespace {

// The data lengths of GTIN-8, GTIN-12, GTIN-13, GTIN-14 and SSCC, all ASCII digits.
bool IsGS1Body(const QString &ABody)
{
    static const QList<qsizetype> kLengths = {7, 11, 12, 13, 17};
    return kLengths.contains(ABody.size()) && DigitsOnly(ABody).size() == ABody.size();
}

} // namespace

int GS1CheckDigit(const QString &ABody)
{
    if (!IsGS1Body(ABody))
        return 0;
    int sum = 0;
    int weight = 3;
    for (qsizetype i = ABody.size() - 1; i >= 0; --i) {
        sum += (ABody.at(i).unicode() - u'0') * weight;
        weight = 4 - weight;
    }
    const int digit = 10 - sum % 10;
    return digit == 10 ? 0 : digit;
}

QString AddGS1CheckDigit(const QString &ABody)
{
    if (!IsGS1Body(ABody))
        return ABody;
    return ABody + QString::number(GS1CheckDigit(ABody));
}

const TSessionSource &TSessionSource::System()
{
    static const TSessionSource source{
        [](const QString &AName) { return qEnvironmentVariable(AName.toLocal8Bit().constData()); },
        [] {
            // The login session does not change while the program runs: ask once.
            static std::once_flag once;
            static QString remote;
            std::call_once(once, [] { remote = AskLoginctlRemote(); });
            return remote;
        },
        [] { return QSysInfo::machineHostName(); }};
    return source;
}

bool IsRemoteSession(const TSessionSource &ASource)
{
    if (!ASource.fVariable(u"SSH_CONNECTION"_s).isEmpty() || !ASource.fVariable(u"XRDP_SESSION"_s).isEmpty())
        return true;
    return ASource.fLoginSessionRemote().compare("yes"_L1, Qt::CaseInsensitive) == 0;
}

QString GetSpecialFolder(TSpecialFolder AFolder)
{
    switch (AFolder) {
    case TSpecialFolder::LocalAppData:
        return WithTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    case TSpecialFolder::CommonAppData: {
        const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        for (const QString &folder : all)
            if (folder != own)
                return WithTrailingSlash(folder);
        return {};
    }
    case TSpecialFolder::Desktop:
        return WithTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    }
    return {};
}

QString GetLocalAppDataFolder()
{
    return GetSpecialFolder(TSpecialFolder::LocalAppData);
}

QString GetCommonAppDataFolder()
{
    return GetSpecialFolder(TSpecialFolder::CommonAppData);
}

QString GetDesktopFolder()
{
    return GetSpecialFolder(TSpecialFolder::Desktop);
}

QString GetEnvLogonServer(const TSessionSource &ASource)
{
    return ASource.fVariable(u"LOGONSERVER"_s);
}

QString GetEnvSessionName(const TSessionSource &ASource)
{
    return ASource.fVariable(u"SESSIONNAME"_s);
}

QString GetEnvUserDomain(const TSessionSource &ASource)
{
    return ASource.fVariable(u"USERDOMAIN"_s);
}

QString GetEnvComputerName(const TSessionSource &ASource)
{
    // A COMPUTERNAME set by hand names the workstation as the ERP's settings know it.
    return FirstNonEmpty({ASource.fVariable(u"COMPUTERNAME"_s), ASource.fHostName()});
}

QString GetEnvUserName(const TSessionSource &ASource)
{
    return FirstNonEmpty(
        {ASource.fVariable(u"USERNAME"_s), ASource.fVariable(u"USER"_s), ASource.fVariable(u"LOGNAME"_s)});
}

QString GetClientComputerName(const TSessionSource &ASource)
{
    // The name goes into audit rows and is matched against the terminals' computer names:
    // without CLIENTNAME it is the computer name, never an address.
    if (IsRemoteSession(ASource)) {
        const QString client = ASource.fVariable(u"CLIENTNAME"_s);
        if (!client.isEmpty())
            return client;
    }
    return GetEnvComputerName(ASource);
}

QString GetPathDelimiter(bool AForLinux)
{
    return AForLinux ? u"/"_s : u"\\"_s;
}
