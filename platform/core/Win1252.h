#pragma once

#include <QByteArray>
#include <QString>

// The one Windows-1252 codec of the program: every "ANSI" or 8-bit text (ERP settings,
// scrambled passwords, hex texts, text files without a byte order mark) goes through it.

// Characters outside the code page become '?'.
QByteArray ToAnsi(const QString &AText);
// The same without a stand-in: false for text with a character outside the code page, whose
// position (in UTF-16 units) goes to AFailedAt; AResult is then left empty.
bool TryToAnsi(const QString &AText, QByteArray &AResult, qsizetype *AFailedAt = nullptr);
// "'Ω' (U+03A9)": the character at APos (a surrogate pair counts as one), for error messages.
QString DescribeCharAt(const QString &AText, qsizetype APos);
// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// control characters of the same number, so every byte reads back as it was.
QString FromAnsi(const QByteArray &AData);

// Each character the code page lacks written as its code ("U+03A9"), so that a text from
// outside is kept whole in a column of that code page.
QString WithCodesOutsideAnsi(const QString &AText);

// One character each way; ToAnsiChar returns -1 when the character has no byte.
int ToAnsiChar(char16_t AChar);
char16_t FromAnsiChar(unsigned char AByte);
