#pragma once

// The conversions that have one fixed form in the whole program: the Delphi date double, the
// Boolean words, and the date, time and number texts of SQL, datasets and exchange files.
// Nothing here follows the locale; decimals are always written with ".".
//
// Wall-clock date-times. Firebird TIMESTAMP, DATE and TIME values and the Delphi double carry
// no time zone: they hold what the clock on the wall showed. The program carries them as a
// QDateTime in the Qt::UTC spec, used as a plain wall clock: date() and time() are the values
// as stored, and no summer-time gap or repeated hour can make them invalid or move them. They
// are never converted with toLocalTime(), toUTC() or toMSecsSinceEpoch(). A QDateTime of another
// spec (a local QDateTime::currentDateTime(), say) is taken by its own date() and time(), also
// when it is invalid only because its local time falls into a summer-time gap.

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QTime>

#include <cstdint>

// --- Wall-clock date-times.
QDateTime WallClock(const QDate &ADate, const QTime &ATime = QTime(0, 0));
// WallClock(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond, AMsec)) for a date of
// the years 1 to 9999 and a time that exist (the caller has checked them), built without the
// two: for a reader of many date-times.
QDateTime WallClockAt(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMsec);
// AValue's own date and time as a wall-clock value; invalid when AValue has no date.
QDateTime ToWallClock(const QDateTime &AValue);
// What the local clock shows now.
QDateTime CurrentWallClock();

// --- The Delphi date: days since 1899-12-30, the fraction the time of day on the wall clock
// (before the epoch the whole part counts back while the fraction still runs forward).
// 0 means "not set" and converts to and from a QDateTime without date.
QDate DelphiEpoch();
QDateTime DateTimeFromDelphi(double AValue); // no date for 0, NaN and infinities
double DateTimeToDelphi(const QDateTime &AValue);

// --- Fixed date and time texts. The patterns are Delphi's ("nn" are minutes), as dataset
// display formats and settings name them.
inline const QString SQLDateTimeFormat = QStringLiteral("yyyy-mm-dd HH:nn:ss");
inline const QString SQLDateFormat = QStringLiteral("yyyy-mm-dd");
inline const QString SQLTimeFormat = QStringLiteral("HH:nn:ss");

QString FormatSQLDateTime(const QDateTime &AValue);              // "2024-03-31 01:30:00"; empty without date
QString FormatSQLDate(const QDate &ADate);                       // "2024-03-31"
QString FormatSQLTime(const QTime &ATime, bool ASeconds = true); // "01:30:00", or "01:30"
// "yyyy-mm-dd", "yyyy-mm-dd HH:nn", "yyyy-mm-dd HH:nn:ss", "yyyy-mm-dd HH:nn:ss.zzz" (also with
// "T" for the blank), surrounding blanks ignored: a wall-clock value; no date for any other text.
QDateTime ParseSQLDateTime(const QString &AText);
// "HH:nn", "HH:nn:ss", "HH:nn:ss.zzz" or the time of a date-time text; invalid otherwise.
QTime ParseSQLTime(const QString &AText);

// --- Numbers.
// A double as the dataset model shows floats: up to 15 significant digits.
QString FormatFloat(double AValue);
// The shortest text that reads back as the same double, always positional (no exponent):
// 0.1 is "0.1", 12345678901234.56 is "12345678901234.56", 1e20 is "100000000000000000000".
QString FormatDecimal(double AValue);

// Scaled decimals: the integer that a NUMERIC or DECIMAL column of AScale decimals (0 to 18)
// stores, 1235 for 12.35 at scale 2.
// Inexact: a digit other than 0 that the scale cannot keep (only the exact conversions).
enum class TDecimalStatus { Ok, NotANumber, OutOfRange, Inexact };
// A decimal text ("-12.345", "+.5", "1e-3"; blanks around it ignored), scaled by its own digits
// and rounded half away from zero, as the server rounds: "0.285" gives 29 at scale 2.
TDecimalStatus ScaleDecimalText(QStringView AText, int AScale, std::int64_t &ARaw);
// A double by its shortest exact decimal text (FormatDecimal), so 0.285 gives 29, not 28.
TDecimalStatus ScaleDouble(double AValue, int AScale, std::int64_t &ARaw);
// ARaw / 10^AScale as the nearest double; false when that double does not give ARaw back
// (more significant digits than a double holds).
bool ScaledToDouble(std::int64_t ARaw, int AScale, double &AValue);
// The exact text of a scaled value without trailing zeros after the point: 1250 at scale 2 is
// "12.5", 1200 is "12".
QString ScaledToText(std::int64_t ARaw, int AScale);

// An exact NUMERIC or DECIMAL value, ARaw / 10^Scale with Scale 0 to 18, as the database
// stores it: the dataset model carries scaled columns in a QVariant of this type, never as a
// double. QVariant's toDouble() (the nearest double), toString() (ScaledToText),
// toLongLong() and toInt() (rounded half away from zero) convert it. Comparisons are by value:
// 1.50 equals 1.5.
struct TDecimal
{
    std::int64_t Raw = 0;
    int Scale = 0;
};
bool operator==(const TDecimal &A, const TDecimal &B);
inline bool operator!=(const TDecimal &A, const TDecimal &B)
{
    return !(A == B);
}
bool operator<(const TDecimal &A, const TDecimal &B);
size_t qHash(const TDecimal &AValue, size_t ASeed = 0);
Q_DECLARE_METATYPE(TDecimal)

bool IsDecimal(const QVariant &AValue);
QVariant DecimalVariant(TDecimal AValue);
QString DecimalToText(const TDecimal &AValue);  // ScaledToText
double DecimalToDouble(const TDecimal &AValue); // the nearest double
// The value at AScale: OutOfRange past the int64 range, Inexact when a digit other than 0
// would be lost (never rounded).
TDecimalStatus RescaleDecimal(const TDecimal &AValue, int AScale, std::int64_t &ARaw);
// The integer nearest the value, halves away from zero (the value is within int64 at scale 0
// or it fails).
bool DecimalToInt64(const TDecimal &AValue, std::int64_t &AResult);
// A decimal text ("-12.345", "1E-5") exactly, at the scale of its own last digit other than 0
// (0 to 18): NotANumber for no number, OutOfRange past the int64 range, Inexact for a digit
// other than 0 past 18 decimals.
TDecimalStatus ParseDecimal(QStringView AText, TDecimal &AValue);
// The significant digits of the value without trailing zeros ("12345" for 123.450 at scale
// 3) and the power of ten of the first one (2); "" and 0 for zero.
void DecimalDigits(const TDecimal &AValue, bool &ANegative, QByteArray &ADigits, int &AExponent);

// --- Booleans. Settings texts hold the words "Sim" and "Não".
inline const QString kBoolTrueWord = QStringLiteral("Sim");
inline const QString kBoolFalseWord = QStringLiteral("Não");
QString BoolToSimNao(bool AValue);
// True for "S", "SIM", "Y", "YES", "1", "-1", "T", "TRUE" in any case; not trimmed.
bool TextToBool(const QString &AText);
// A Boolean written in any of the program's words, blanks around it ignored: the true words of
// TextToBool, or "N", "NÃO", "NAO", "NO", "F", "FALSE", "0" and the empty text for false; AOk
// tells whether the text was one of them.
bool ParseBoolText(const QString &AText, bool &AOk);
// The program-wide Boolean conversions: with AUseBoolWords "Sim"/"Não", else "-1"/"0".
QString BoolToStr(bool AValue, bool AUseBoolWords = false);
// Accepts "Sim"/"Não" in any case and numbers (non-zero is true, decimal point ".").
bool TryStrToBool(const QString &AText, bool &AValue);
