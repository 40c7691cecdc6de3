#pragma once

#include <QByteArray>
#include <QString>

// Base64 (RFC 4648, standard alphabet, "=" fill) for vCard photos. The encoder writes no line
// breaks; the decoder stops quietly at the first character outside the alphabet.

// The Base64 form of the bytes carried by AText, one byte per character (its low 8 bits).
QString Base64Encode(const QString &AText);
// Writes the four characters of one group of ACount (1 to 3) bytes; missing bytes count as 0.
void Base64EncodeGroup(const unsigned char ABytes[3], int ACount, QChar AOut[4]);
// The bytes of AText up to its first character outside the alphabet ("=" included).
QByteArray Base64Decode(const QByteArray &AText);
