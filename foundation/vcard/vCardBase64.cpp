/*
 * Converts between bytes and Base64 text. Encoding cuts the input into groups of three and has the
 * group function fill four output characters in place. Decoding works as a bit stream instead, so
 * it needs neither whole groups nor padding.
 */
#include "foundation/vcard/vCardBase64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for any other byte.
int AlphabetValue(char AChar)
{
    if (AChar >= 'A' && AChar <= 'Z')
        return AChar - 'A';
    if (AChar >= 'a' && AChar <= 'z')
        return AChar - 'a' + 26;
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0' + 52;
    if (AChar == '+')
        return 62;
    if (AChar == '/')
        return 63;
    return -1;
}

} // namespace

void Base64EncodeGroup(const unsigned char ABytes[3], int ACount, QChar AOut[4])
{
    const unsigned b0 = ABytes[0];
    const unsigned b1 = ACount > 1 ? ABytes[1] : 0;
    const unsigned b2 = ACount > 2 ? ABytes[2] : 0;
    // A lone byte 0x41 gives index 16 twice, then fill: "QQ==".
    AOut[0] = QLatin1Char(kAlphabet[b0 >> 2]);
    AOut[1] = QLatin1Char(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    AOut[2] = ACount >= 2 ? QLatin1Char(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]) : QLatin1Char('=');
    AOut[3] = ACount >= 3 ? QLatin1Char(kAlphabet[b2 & 63]) : QLatin1Char('=');
}

QString Base64Encode(const QString &AText)
{
    const qsizetype n = AText.size();
    // Four characters need 4 + 4 = 8; the loop overwrites every uninitialized slot.
    QString result(4 * (n / 3) + (n % 3 ? 4 : 0), Qt::Uninitialized);
    QChar *out = result.data();
    for (qsizetype i = 0; i < n; i += 3, out += 4) {
        const int count = int(qMin<qsizetype>(3, n - i));
        unsigned char group[3] = {0, 0, 0};
        for (int k = 0; k < count; ++k)
            group[k] = static_cast<unsigned char>(AText.at(i + k).unicode() & 0xFF);
        Base64EncodeGroup(group, count, out);
    }
    return result;
}

QByteArray Base64Decode(const QByteArray &AText)
{
    QByteArray result;
    result.reserve(AText.size() * 3 / 4);
    unsigned accumulator = 0;
    int pending = 0;
    for (const char c : AText) {
        const int value = AlphabetValue(c);
        if (value < 0)
            break;
        accumulator = (accumulator << 6) | unsigned(value);
        pending += 6;
        // The pending count runs 6, 12 to 4, 10 to 2, 8 to 0; bits left at the end are dropped, so
        // "QQ" yields one byte.
        if (pending >= 8) {
            pending -= 8;
            result.append(char((accumulator >> pending) & 0xFF));
            // Keeps only the unwritten bits, at most four, so the next shift cannot overflow.
            accumulator &= (1u << pending) - 1;
        }
    }
    return result;
}
