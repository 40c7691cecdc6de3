#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>
#include <functional>

// General routines: fixed-layout dates, Boolean words, flags, password scrambling, price
// rounding, GS1 check digits and the session, folders and names of the workstation.
// Dates never follow the locale; numbers are written with a decimal point.

// The Delphi date (DateTimeFromDelphi, DateTimeToDelphi), the Boolean words (kBoolTrueWord,
// kBoolFalseWord, BoolToSimNao, TextToBool, BoolToStr, TryStrToBool) and the fixed SQL date
// texts live in the platform's one conversion helper; they are part of this unit's interface.
#include "platform/core/tlConvert.h"

// --- Fixed layouts.
QString FormatDateYMD(const QDate &ADate);            // yyyymmdd
QString FormatDateISO(const QDate &ADate);            // yyyy-mm-dd
QString FormatTimeHMS(const QTime &ATime);            // HHnnss
QString FormatDateTimeStamp(const QDateTime &AValue); // yyyy-mm-dd HH:nn:ss:zzz
// A compact (yyyymmdd, yymmdd) or dashed (yyyy-mm-dd, yy-mm-dd) date; unreadable parts take
// today's, month and day are clamped into range, a two-digit year stays as written. An empty
// text gives today. Raises EConvertError for a year below 1.
QDate TextToDateYMD(const QString &AText);

// --- Booleans and flags.
int BoolToInt(bool AValue);
bool HasFlag(std::int32_t AValue, std::int32_t AFlags);
void IncludeFlag(std::int32_t &AValue, std::int32_t AFlags);

// Both values are evaluated by the caller beforehand.
template <typename T> T IIf(bool ACondition, const T &ATrueValue, const T &AFalseValue)
{
    return ACondition ? ATrueValue : AFalseValue;
}

// --- Texts and numbers.
// The stored form of passwords: byte i (from 1) shifted by 2 x i, wrapping at 256.
QByteArray ScrambleText(const QByteArray &AText);
QByteArray UnscrambleText(const QByteArray &AText);
// Characters in reverse order; a surrogate pair stays one character.
QString ReverseText(const QString &AText);
QByteArray ReverseAnsiText(const QByteArray &AText);
QString CommaToPoint(const QString &AText);
// The price rounding of the ERP, on the value's shortest decimal form: to whole numbers a
// fraction above 0.49 rounds up; to decimals a remainder of 0.499 of the last place or more.
double RoundValue(double AValue, int ADecimals);
// Check digit of a GTIN-8/12/13/14 or SSCC body (7, 11, 12, 13 or 17 digits); 0 otherwise.
int GS1CheckDigit(const QString &ABody);
QString AddGS1CheckDigit(const QString &ABody);

// --- Session, folders and environment of the workstation.
// Where the values come from; the process's own environment unless a test gives another.
struct TSessionSource
{
    // Value of an environment variable; empty when not set.
    std::function<QString(const QString &AName)> fVariable;
    // The "Remote" property of the login session as loginctl gives it ("yes", "no" or empty).
    std::function<QString()> fLoginSessionRemote;
    // The host name of the computer.
    std::function<QString()> fHostName;

    static const TSessionSource &System();
};

// Remote when SSH_CONNECTION or XRDP_SESSION is set or the login session is remote.
bool IsRemoteSession(const TSessionSource &ASource = TSessionSource::System());

enum class TSpecialFolder { LocalAppData, CommonAppData, Desktop };
// The folder with a trailing "/"; empty when the system cannot give it.
QString GetSpecialFolder(TSpecialFolder AFolder);
QString GetLocalAppDataFolder();  // per-user data: ~/.local/share/
QString GetCommonAppDataFolder(); // data shared by all users: first system XDG data folder
QString GetDesktopFolder();

QString GetEnvLogonServer(const TSessionSource &ASource = TSessionSource::System());
QString GetEnvSessionName(const TSessionSource &ASource = TSessionSource::System());
QString GetEnvUserDomain(const TSessionSource &ASource = TSessionSource::System());
QString GetEnvComputerName(const TSessionSource &ASource = TSessionSource::System());
QString GetEnvUserName(const TSessionSource &ASource = TSessionSource::System());
// The workstation where the user sits: in a remote session CLIENTNAME when set; else the
// computer name.
QString GetClientComputerName(const TSessionSource &ASource = TSessionSource::System());
QString GetPathDelimiter(bool AForLinux);
