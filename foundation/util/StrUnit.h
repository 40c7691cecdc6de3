#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// Free routines on texts. "8-bit" texts are QByteArray; the code page is Windows-1252.

// Value of each byte as a hexadecimal digit; 255 for every byte that is not one.
extern const std::array<std::uint8_t, 256> HexDigitValues;

// Text preceded by FillChar up to Width characters; never shortened.
QString PadLeft(const QString &Text, int Width, QChar FillChar);
// IgnoreCase folds only the ASCII letters a-z; accented letters compare exactly.
bool StrStartsWith(const QString &S, const QString &Prefix, bool IgnoreCase);
// Removes the space character (code 32) only.
QString RemoveSpaces(const QString &Text);
// The ASCII digits 0-9 of Text, in order.
QString DigitsOnly(const QString &Text);
// True when Text is not empty and holds a character that is no decimal digit.
bool HasNonDigit(const QString &Text);
// True for an empty text and for a text of decimal digits only.
bool IsAllDigits(const QString &Text);
// True when every character is a hexadecimal digit; True for an empty text.
bool IsHexText(const QString &Text);
bool IsHexText(const QByteArray &Text);

// Appends the non-empty parts of Text, without enclosing quotes, to List. Delimiters inside
// a double-quoted run do not cut. An empty Delimiters means ";", "," and " ".
void SplitText(const QString &Text, const QList<QChar> &Delimiters, QStringList &List);
// The items of a comma text: separated by commas or blanks; double quotes hold either.
QStringList SplitCommaText(const QString &AText);
// Text without its first and last character when both are the same quote (" or ').
QString StripQuotes(const QString &Text);

// Decodes 2 x Count hexadecimal digits of Hex into Count bytes of Buffer. False when a
// pointer is null or a digit is not hexadecimal (the bytes decoded before it stay written).
bool HexToBytes(const char *Hex, std::uint8_t *Buffer, int Count);
// Hexadecimal text as a 32-bit two's-complement number; 0 when it is empty, not
// hexadecimal or longer than 8 significant digits.
std::int32_t HexToInt(const QByteArray &Hex);
// The four bytes of Value, little-endian, through BufferToHexStr: 255 -> "FF", 0 -> "".
QByteArray IntToHexStr(std::int32_t Value);
// Upper-case digits of the bytes of Buffer, the last byte first, leading zero digits removed.
QByteArray BufferToHexStr(const void *Buffer, int Size);
// Two upper-case digits per byte, in byte order.
QByteArray AnsiToHex(const QByteArray &Data);
// Text in Windows-1252, then AnsiToHex.
QString TextToHex(const QString &Text);
// Stores the number written in Hex into Size bytes of Buffer, least significant byte first
// (Size 0: one byte per hex pair). Pairs beyond Size (the most significant) are dropped.
bool HexStrToBuffer(const QByteArray &Hex, void *Buffer, int Size);
// The bytes of the hex pairs in order (an odd text gets a leading 0; a bad pair gives 0).
// False, with Text untouched, when Hex is empty.
bool TryHexToAnsi(const QByteArray &Hex, QByteArray &Text);
QByteArray HexToAnsi(const QByteArray &Hex);

// The code of a check-list item "code - description": the text before the first " - ".
QString ExtractItemCode(const QString &Item);
// Text as an SQL string literal: in single quotes, embedded single quotes doubled.
QString QuoteText(const QString &Text);
