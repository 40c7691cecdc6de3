/*
 * Pads, tests, splits and quotes texts, and turns bytes into hexadecimal digits and back, in free
 * functions that share no changing state. Decoding takes two paths: HexToBytes looks digits up in
 * HexDigitValues and stops at a bad one, while HexStrToBuffer and TryHexToAnsi complete the text
 * with EvenHex and read it through HexToInt, where a bad pair counts as 0. BufferToHexStr and
 * HexStrToBuffer treat the bytes as a number, last byte first; AnsiToHex and TryHexToAnsi keep
 * byte order, so a text must be read by the counterpart of its writer.
 */
#include "foundation/util/StrUnit.h"

#include "platform/core/Win1252.h"

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array<std::uint8_t, 256> BuildHexDigitValues()
{
    std::array<std::uint8_t, 256> values{};
    // Must come before the digits are filled in; callers recognise a non-digit by a value above
    // 15.
    values.fill(255);
    for (std::size_t d = 0; d < 10; ++d)
        values['0' + d] = std::uint8_t(d);
    for (std::size_t l = 0; l < 6; ++l) {
        values['A' + l] = std::uint8_t(10 + l);
        values['a' + l] = std::uint8_t(10 + l);
    }
    return values;
}

char16_t FoldAsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

const char kUpperHexDigits[] = "0123456789ABCDEF";

// An odd number of digits reads as if a leading zero stood in front.
QByteArray EvenHex(const QByteArray &Hex)
{
    return (Hex.size() % 2) ? '0' + Hex : Hex;
}

std::uint8_t PairValue(const QByteArray &Hex, qsizetype Pos)
{
    // The two digits give at most 255, so the cast loses nothing.
    return std::uint8_t(HexToInt(Hex.mid(Pos, 2)));
}

} // namespace

// Built by a constexpr function, so the table is ready before any static object that needs it is
// constructed.
const std::array<std::uint8_t, 256> HexDigitValues = BuildHexDigitValues();

QString PadLeft(const QString &Text, int Width, QChar FillChar)
{
    if (Text.size() >= Width)
        return Text;
    return QString(Width - Text.size(), FillChar) + Text;
}

bool StrStartsWith(const QString &S, const QString &Prefix, bool IgnoreCase)
{
    if (S.size() < Prefix.size())
        return false;
    for (qsizetype i = 0; i < Prefix.size(); ++i) {
        char16_t a = S.at(i).unicode();
        char16_t b = Prefix.at(i).unicode();
        if (IgnoreCase) {
            a = FoldAsciiUpper(a);
            b = FoldAsciiUpper(b);
        }
        if (a != b)
            return false;
    }
    return true;
}

QString RemoveSpaces(const QString &Text)
{
    QString result = Text;
    result.remove(u' ');
    return result;
}

QString DigitsOnly(const QString &Text)
{
    QString result;
    for (QChar c : Text)
        if (c >= u'0' && c <= u'9')
            result.append(c);
    return result;
}

// isDigit also accepts the decimal digits of other scripts, which DigitsOnly drops. An empty text
// gives false here and so true in IsAllDigits.
bool HasNonDigit(const QString &Text)
{
    // Decimal digits outside the BMP do not occur in the numbers this is asked about.
    for (QChar c : Text)
        if (!c.isDigit())
            return true;
    return false;
}

bool IsAllDigits(const QString &Text)
{
    return !HasNonDigit(Text);
}

bool IsHexText(const QString &Text)
{
    for (QChar c : Text) {
        const char16_t u = c.unicode();
        if (!c.isDigit() && !((u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

bool IsHexText(const QByteArray &Text)
{
    for (char c : Text)
        if (HexDigitValues[static_cast<unsigned char>(c)] > 15)
            return false;
    return true;
}

QStringList SplitCommaText(const QString &AText)
{
    QStringList items;
    const qsizetype n = AText.size();
    // Every character up to code 32 counts as blank, tabs and line breaks included; the bounds
    // test comes first so that the loops can run up to the end.
    auto isBlank = [&](qsizetype i) { return i < n && AText.at(i) <= QLatin1Char(' '); };
    qsizetype i = 0;
    while (isBlank(i))
        ++i;
    while (i < n) {
        QString item;
        if (AText.at(i) == QLatin1Char('"')) {
            // A quoted item; a doubled quote inside stands for one.
            ++i;
            // Without a closing quote the item runs to the end of the text.
            while (i < n) {
                if (AText.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && AText.at(i + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += AText.at(i++);
            }
        } else {
            const qsizetype start = i;
            while (i < n && AText.at(i) > QLatin1Char(' ') && AText.at(i) != QLatin1Char(','))
                ++i;
            item = AText.mid(start, i - start);
        }
        items << item;
        while (isBlank(i))
            ++i;
        if (i < n && AText.at(i) == QLatin1Char(',')) {
            // A comma as the very last character announces one more, empty item: "a," gives "a"
            // and "". In "a,,b" the empty item comes from the next round, which starts on the
            // second comma and reads no characters.
            if (i + 1 == n)
                items << QString();
            do
                ++i;
            while (isBlank(i));
        }
    }
    return items;
}

void SplitText(const QString &Text, const QList<QChar> &Delimiters, QStringList &List)
{
    // The list separator of the program's locale settings is ";", already in the default set.
    static const QList<QChar> kDefault = {u';', u',', u' '};
    const QList<QChar> &delimiters = Delimiters.isEmpty() ? kDefault : Delimiters;
    QString part;
    bool quoted = false;
    auto flush = [&] {
        // Tested before the quotes come off: "a;;b" gives two parts, but a quoted empty part still
        // adds an empty text.
        if (!part.isEmpty())
            List.append(StripQuotes(part));
        part.clear();
    };
    for (QChar c : Text) {
        // The quote character is kept in the part, because StripQuotes needs to see both ends.
        // With the default delimiters, a;"b;c" gives a and b;c.
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && delimiters.contains(c)) {
            flush();
            continue;
        }
        part.append(c);
    }
    // The last part has no delimiter behind it to flush it.
    flush();
}

QString StripQuotes(const QString &Text)
{
    if (Text.isEmpty())
        return Text;
    const QChar first = Text.front();
    if ((first == u'"' || first == u'\'') && Text.back() == first)
        return Text.mid(1, Text.size() - 2);
    return Text;
}

bool HexToBytes(const char *Hex, std::uint8_t *Buffer, int Count)
{
    if (!Hex || !Buffer)
        return false;
    for (int i = 0; i < Count; ++i) {
        const std::uint8_t hi = HexDigitValues[static_cast<unsigned char>(Hex[2 * i])];
        // Checked before the second digit is read: the terminator of a text that is too short is
        // no digit, so reading stops there and not beyond it.
        if (hi > 15)
            return false;
        const std::uint8_t lo = HexDigitValues[static_cast<unsigned char>(Hex[2 * i + 1])];
        if (lo > 15)
            return false;
        Buffer[i] = std::uint8_t(hi * 16 + lo);
    }
    return true;
}

std::int32_t HexToInt(const QByteArray &Hex)
{
    if (Hex.isEmpty() || !IsHexText(Hex))
        return 0;
    qsizetype start = 0;
    // Leading zeros do not count towards the 8 digits, but the last digit stays even when it is 0:
    // "00000000FF" gives 255.
    while (start < Hex.size() - 1 && Hex.at(start) == '0')
        ++start;
    if (Hex.size() - start > 8)
        return 0;
    // Unsigned, so that eight digits fit without signed overflow; "FFFFFFFF" becomes -1 in the
    // final cast.
    std::uint32_t value = 0;
    for (qsizetype i = start; i < Hex.size(); ++i)
        value = value * 16 + HexDigitValues[static_cast<unsigned char>(Hex.at(i))];
    return std::int32_t(value);
}

QByteArray IntToHexStr(std::int32_t Value)
{
    const std::uint32_t v = std::uint32_t(Value);
    // Split by shifts, so the order does not depend on the machine. For 255 the bytes are FF 00 00
    // 00, which BufferToHexStr reads backwards as 000000FF and shortens to "FF".
    const std::uint8_t bytes[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    return BufferToHexStr(bytes, 4);
}

QByteArray BufferToHexStr(const void *Buffer, int Size)
{
    const auto *bytes = static_cast<const std::uint8_t *>(Buffer);
    QByteArray digits;
    digits.reserve(2 * Size);
    for (int i = Size - 1; i >= 0; --i) {
        digits.append(kUpperHexDigits[bytes[i] >> 4]);
        digits.append(kUpperHexDigits[bytes[i] & 15]);
    }
    qsizetype zeros = 0;
    // Single digits are removed, not whole bytes, so the result can have an odd length (byte 0A
    // gives "A"); EvenHex restores the missing zero when the text is read back.
    while (zeros < digits.size() && digits.at(zeros) == '0')
        ++zeros;
    return digits.mid(zeros);
}

QByteArray AnsiToHex(const QByteArray &Data)
{
    return Data.toHex().toUpper();
}

QString TextToHex(const QString &Text)
{
    return QString::fromLatin1(AnsiToHex(ToAnsi(Text)));
}

bool HexStrToBuffer(const QByteArray &Hex, void *Buffer, int Size)
{
    const QByteArray hex = EvenHex(Hex);
    const int pairs = int(hex.size() / 2);
    // With Size 0 the caller's buffer must hold one byte per pair, an odd digit counting as a
    // pair.
    if (Size == 0)
        Size = pairs;
    // Starts zeroed and is copied whole, so bytes above the number are cleared: "1234" into 4
    // bytes gives 34 12 00 00, into 1 byte just 34.
    QByteArray area(Size, '\0');
    for (int k = 0; k < pairs && k < Size; ++k)
        area[k] = char(PairValue(hex, hex.size() - 2 * (k + 1)));
    std::memcpy(Buffer, area.constData(), size_t(Size));
    return true;
}

bool TryHexToAnsi(const QByteArray &Hex, QByteArray &Text)
{
    if (Hex.isEmpty())
        return false;
    const QByteArray hex = EvenHex(Hex);
    QByteArray result(hex.size() / 2, '\0');
    for (qsizetype k = 0; k < result.size(); ++k)
        result[k] = char(PairValue(hex, 2 * k));
    Text = result;
    return true;
}

QByteArray HexToAnsi(const QByteArray &Hex)
{
    QByteArray result;
    // The result can be ignored: on failure the text stays empty.
    TryHexToAnsi(Hex, result);
    return result;
}

QString ExtractItemCode(const QString &Item)
{
    const qsizetype pos = Item.indexOf(" - "_L1);
    // Cuts at the first separator, so "12 - A - B" gives "12"; without one the whole item is the
    // code.
    return pos < 0 ? Item : Item.left(pos);
}

QString QuoteText(const QString &Text)
{
    QString result = Text;
    // Doubled before the outer quotes are added, or those would be doubled too: d'Or becomes
    // 'd''Or'.
    result.replace(u'\'', "''"_L1);
    return QChar(u'\'') + result + QChar(u'\'');
}
