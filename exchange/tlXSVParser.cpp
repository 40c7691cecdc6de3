#include "exchange/tlXSVParser.h"

#include "foundation/util/StrUnit.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/dataset/DataSet.h"
#include "platform/memtable/MemTable.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <cmath>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr char kLF = '\n';
const QByteArray kNoBytes;
constexpr char kNullMark = '0';
constexpr qsizetype kMaxTableName = 63;
constexpr int kRowsToEstimate = 64;
const QString kCarrierNames[] = {u"GUID"_s, u"UUID"_s, u"TL$UUID_CREATE"_s, u"TL$UUID_UPDATE"_s};

bool IsCarriedAsBase64(const QString &AFieldName)
{
    if (const qsizetype n = AFieldName.size(); n != 4 && n != 14) // the names' lengths, for every value
        return false;
    for (const QString &name : kCarrierNames)
        if (AFieldName == name)
            return true;
    return false;
}

// The storage size of a field's value, as the field line reports it.
int DataSize(const TField &AField)
{
    switch (AField.DataType()) {
    case ftString:
    case ftFixedChar: return AField.Size() + 1;
    case ftWideString:
    case ftFixedWideChar: return (AField.Size() + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftShortint:
    case ftByte: return 1;
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftDate:
    case ftTime:
    case ftSingle: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return 8;
    case ftExtended: return 10;
    case ftTimeStamp: return 16;
    case ftBCD:
    case ftFMTBcd: return 34;
    case ftGuid: return 39;
    case ftBytes: return AField.Size();
    case ftVarBytes: return AField.Size() + 2;
    default: return 0;
    }
}

char HexDigit(int AValue)
{
    return "0123456789ABCDEF"[AValue & 0xF];
}

// A table or field name goes on its line unescaped: one the lines cannot carry is refused.
QByteArray NameBytes(const QString &AName)
{
    QByteArray bytes;
    qsizetype at = -1;
    if (!TryToAnsi(AName, bytes, &at))
        throw EXSVError(
            u"O nome %1 tem o carácter %2, que o Windows-1252 não tem."_s.arg(AName, DescribeCharAt(AName, at)));
    for (const char c : std::as_const(bytes))
        if (static_cast<unsigned char>(c) < 0x20 || c == '|' || c == ';' || c == '\\')
            throw EXSVError(u"O nome %1 não pode ser escrito num ficheiro XSV."_s.arg(AName));
    return bytes;
}

QByteArray TextBytes(const TField &AField, const QString &AText)
{
    QByteArray bytes;
    qsizetype at = -1;
    if (!TryToAnsi(AText, bytes, &at))
        throw EXSVError(u"O campo %1 tem o carácter %2, que o Windows-1252 não tem."_s.arg(AField.FieldName(),
                                                                                           DescribeCharAt(AText, at)));
    return bytes;
}

QByteArray Utf16LE(const QString &AText)
{
    QByteArray bytes;
    bytes.reserve(AText.size() * 2);
    for (const QChar c : AText) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

bool IsWideType(TFieldType AType)
{
    return AType == ftWideString || AType == ftFixedWideChar || AType == ftWideMemo;
}

// The four types whose empty token is an empty text rather than no value.
bool KeepsEmptyText(TFieldType AType)
{
    return AType == ftString || AType == ftMemo || AType == ftFixedChar || AType == ftWideString;
}

// Appends to a byte array through a pointer, growing it by doubling; Finish cuts it to what
// was written.
class TByteWriter
{
public:
    explicit TByteWriter(QByteArray &AOut) : fOut(AOut), fSize(AOut.size()) { fData = fOut.data(); }
    void Put(const char *AData, qsizetype ASize)
    {
        if (fOut.size() - fSize < ASize)
            Grow(ASize);
        std::memcpy(fData + fSize, AData, static_cast<size_t>(ASize));
        fSize += ASize;
    }
    void Put(const QByteArray &AData) { Put(AData.constData(), AData.size()); }
    void Put(char AChar)
    {
        if (fOut.size() == fSize)
            Grow(1);
        fData[fSize++] = AChar;
    }
    void Finish() { fOut.resize(fSize); }
    qsizetype Size() const { return fSize; }
    // Room for ASize bytes in all.
    void Reserve(qsizetype ASize)
    {
        if (ASize > fOut.size()) {
            fOut.resize(ASize);
            fData = fOut.data();
        }
    }

private:
    void Grow(qsizetype AAtLeast)
    {
        fOut.resize(std::max(fOut.size() * 2, fSize + AAtLeast + 4096));
        fData = fOut.data();
    }
    QByteArray &fOut;
    qsizetype fSize;
    char *fData;
};

// The bytes a value may carry unescaped are all but these.
struct TEscapeTable
{
    bool Special[256] = {};
    constexpr TEscapeTable()
    {
        for (int b = 0; b < 0x20; ++b)
            Special[b] = true;
        for (const int b : {0x3B, 0x5C, 0x7C, 0xA7, 0xF8})
            Special[b] = true;
    }
};
constexpr TEscapeTable kEscapeTable;

// The escape of a byte the table marks, other than 0x00 (which ends a value).
char *PutEscaped(unsigned char AByte, char *AOut)
{
    char second = 0;
    switch (AByte) {
    case 0x08: second = 'b'; break;
    case 0x09: second = 't'; break;
    case 0x0A: second = 'l'; break;
    case 0x0D: second = 'r'; break;
    case 0x3B: second = 'c'; break;
    case 0x5C: second = 'e'; break;
    case 0x7C: second = 'p'; break;
    default: // below 0x20, 0xA7, 0xF8
        *AOut++ = '\\';
        *AOut++ = char(0xF8);
        *AOut++ = HexDigit(AByte >> 4);
        *AOut++ = HexDigit(AByte);
        return AOut;
    }
    *AOut++ = '\\';
    *AOut++ = second;
    return AOut;
}

// A text whose characters all lie where Windows-1252 equals Latin-1 (below 0x80, 0xA0 to
// 0xFF), written escaped straight into AData. False for any other character or a 0x00: the
// general way then converts it and names the fault.
bool PutLatinText(const QString &AText, QByteArray &AData)
{
    AData.resize(AText.size() * 4);
    char *const begin = AData.data();
    char *out = begin;
    for (const QChar c : AText) {
        const char16_t u = c.unicode();
        if (u >= 0x100 || (u >= 0x80 && u < 0xA0) || u == 0)
            return false;
        const auto b = static_cast<unsigned char>(u);
        if (kEscapeTable.Special[b])
            out = PutEscaped(b, out);
        else
            *out++ = static_cast<char>(b);
    }
    AData.resize(out - begin);
    return true;
}

bool NeedsEscape(QByteArrayView AValue)
{
    for (const char c : AValue)
        if (kEscapeTable.Special[static_cast<unsigned char>(c)])
            return true;
    return false;
}

// AData holds the bytes; its room is kept for the next value.
void SetBytes(QByteArray &AData, const char *ABegin, const char *AEnd)
{
    AData.resize(AEnd - ABegin);
    std::memcpy(AData.data(), ABegin, static_cast<size_t>(AEnd - ABegin));
}

char *PutDigits(char *AOut, int AValue, int AWidth)
{
    for (int i = AWidth - 1; i >= 0; --i) {
        AOut[i] = static_cast<char>('0' + AValue % 10);
        AValue /= 10;
    }
    return AOut + AWidth;
}

constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01

// The day ADays after 1970-01-01 in the proleptic Gregorian calendar, as QDate reckons it
// (Howard Hinnant's civil_from_days).
void CivilFromDays(qint64 ADays, int &AYear, int &AMonth, int &ADay)
{
    const qint64 z = ADays + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    ADay = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    AMonth = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    AYear = static_cast<int>(static_cast<qint64>(yearOfEra) + era * 400 + (AMonth <= 2 ? 1 : 0));
}

// "yyyy-MM-dd", "HH:mm:ss.zzz" and both with a space, as QDateTime::toString writes them, for
// the years of four digits; false for others (the caller asks Qt).
bool PutDate(const QDate &ADate, char *&AOut)
{
    int y = 0, m = 0, d = 0;
    CivilFromDays(ADate.toJulianDay() - kEpochJulianDay, y, m, d);
    if (y < 1 || y > 9999)
        return false;
    AOut = PutDigits(AOut, y, 4);
    *AOut++ = '-';
    AOut = PutDigits(AOut, m, 2);
    *AOut++ = '-';
    AOut = PutDigits(AOut, d, 2);
    return true;
}

// A time of day given as its milliseconds since midnight.
void PutClock(int AMsecs, char *&AOut)
{
    AOut = PutDigits(AOut, AMsecs / 3600000, 2);
    *AOut++ = ':';
    AOut = PutDigits(AOut, AMsecs / 60000 % 60, 2);
    *AOut++ = ':';
    AOut = PutDigits(AOut, AMsecs / 1000 % 60, 2);
    *AOut++ = '.';
    AOut = PutDigits(AOut, AMsecs % 1000, 3);
}

void PutTime(const QTime &ATime, char *&AOut)
{
    PutClock(ATime.msecsSinceStartOfDay(), AOut);
}

// A wall clock given as its milliseconds since the epoch (a Qt::UTC date-time's), as
// FormatDateTime writes it; false for a year of other than four digits.
bool PutWallClock(qint64 AMsecs, char *&AOut)
{
    constexpr qint64 kMsecsPerDay = 86400000;
    qint64 days = AMsecs / kMsecsPerDay;
    qint64 msecs = AMsecs % kMsecsPerDay;
    if (msecs < 0) {
        msecs += kMsecsPerDay;
        --days;
    }
    if (!PutDate(QDate::fromJulianDay(kEpochJulianDay + days), AOut))
        return false;
    *AOut++ = ' ';
    PutClock(static_cast<int>(msecs), AOut);
    return true;
}

void FormatDate(const QDate &ADate, QByteArray &AData)
{
    char text[16];
    char *end = text;
    if (ADate.isValid() && PutDate(ADate, end))
        SetBytes(AData, text, end);
    else
        AData = ADate.toString(u"yyyy-MM-dd"_s).toLatin1();
}

void FormatTime(const QTime &ATime, QByteArray &AData)
{
    char text[16];
    char *end = text;
    if (ATime.isValid()) {
        PutTime(ATime, end);
        SetBytes(AData, text, end);
    } else {
        AData = ATime.toString(u"HH:mm:ss.zzz"_s).toLatin1();
    }
}

void FormatDateTime(const QDateTime &AValue, QByteArray &AData)
{
    char text[32];
    char *end = text;
    const QDate date = AValue.date();
    const QTime time = AValue.time();
    if (date.isValid() && time.isValid() && PutDate(date, end)) {
        *end++ = ' ';
        PutTime(time, end);
        SetBytes(AData, text, end);
    } else {
        AData = AValue.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s).toLatin1();
    }
}

QString ShowToken(const QByteArray &AToken)
{
    constexpr qsizetype kShown = 40;
    QString text = FromAnsi(AToken.left(kShown));
    if (AToken.size() > kShown)
        text += u"..."_s;
    return text;
}

// The bytes that end a run of plain value bytes.
struct TScanTable
{
    bool Special[256] = {};
    constexpr TScanTable()
    {
        for (const int b : {0x00, 0x0A, 0x7C, 0x3B, 0x5C})
            Special[b] = true;
    }
};
constexpr TScanTable kScanTable;

// The bytes of a text that may end a run of plain value bytes: those of kScanTable, and (where
// sixteen bytes are compared at once) the control bytes below 0x0B, which a file of ours never
// holds raw; callers look at the byte they are given. Sixteen bytes are compared with three
// comparisons, and the last sixteen are kept: the short values of a record often end within
// the same sixteen bytes.
class TRunEnds
{
public:
    TRunEnds(const char *AText, qsizetype ASize) : fText(AText), fSize(ASize) {}

    // The first such byte from AFrom, or the size.
    Q_ALWAYS_INLINE qsizetype Next(qsizetype AFrom)
    {
        if (static_cast<size_t>(AFrom - fAt) < 16) {
            if (const unsigned rest = fEnds >> (AFrom - fAt); rest != 0)
                return AFrom + std::countr_zero(rest);
            AFrom = fAt + 16;
        }
#if defined(__SSE2__)
        const __m128i lowest = _mm_set1_epi8(0x0A);  // 0x00 and LF are the bytes at or below it
        const __m128i caseBit = _mm_set1_epi8(0x20); // "\\" (0x5C) and "|" (0x7C) differ in it alone
        const __m128i bar = _mm_set1_epi8('|');
        const __m128i semicolon = _mm_set1_epi8(';');
        for (; AFrom + 16 <= fSize; AFrom += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fText + AFrom));
            const __m128i ends = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, lowest), bytes),
                             _mm_cmpeq_epi8(_mm_or_si128(bytes, caseBit), bar)),
                _mm_cmpeq_epi8(bytes, semicolon));
            if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(ends)); mask != 0) {
                fAt = AFrom;
                fEnds = mask;
                return AFrom + std::countr_zero(mask);
            }
        }
#endif
        while (AFrom < fSize && !kScanTable.Special[static_cast<unsigned char>(fText[AFrom])])
            ++AFrom;
        return AFrom;
    }

private:
    const char *fText;
    qsizetype fSize;
    qsizetype fAt = -16; // the sixteen bytes compared last, and the mask of those that end a run
    unsigned fEnds = 0;
};

// One pass over the text of a file, given whole or in blocks: what a block leaves unfinished
// (a value, an escape, a mark, a line) goes on in the next one.
class TXSVReader
{
public:
    TXSVReader(TtlXSVParser &AParser, TDataSet *ADataSet, const QString &ATableName)
        : fParser(AParser), fDataSet(ADataSet), fExpectedTable(ATableName), fMaxValueSize(AParser.MaxValueSize())
    {}

    // Reads the blocks ANextBlock gives until it gives an empty one; ATotalSize is the bytes
    // expected in all. False (or an exception) leaves no row open: the one being read is
    // cancelled.
    bool Run(const std::function<QByteArrayView()> &ANextBlock, qsizetype ATotalSize);

    int Posted() const { return fPosted; }
    const QString &Error() const { return fError; }
    const QStringList &Skipped() const { return fSkipped; }

private:
    bool Fail(const QString &AText)
    {
        if (fError.isEmpty())
            fError = u"Linha %1: %2"_s.arg(fLine).arg(AText);
        return false;
    }
    bool EndToken();
    bool EndLine();
    bool EndTableName();
    bool EndFieldCount();
    // Stores a value of the record being read; false ends the reading. Inline, as the reader
    // comes here for every value; what fails goes out of its way.
    bool EndValue(const QByteArray &AToken)
    {
        if (fColumn >= static_cast<int>(fFields.size()) || fPart > 0)
            return ValueOutOfPlace();
        const TtlXSVFieldInfo &info = fFields[static_cast<size_t>(fColumn)];
        if (!info.Field)
            return true;
        if (!fRowBegun && !BeginRow())
            return false;
        return ImportValue(info, AToken);
    }
    bool ImportValue(const TtlXSVFieldInfo &AInfo, const QByteArray &AToken);
    // EndValue for a value without marks that lies in the text, for ReadValues, which catches
    // what ImportField refuses for all its values at once (PlainValueRefused).
    bool PlainValue(const char *AData, qsizetype ASize)
    {
        if (fColumn >= static_cast<int>(fFields.size()) || fPart > 0)
            return ValueOutOfPlace();
        const TtlXSVFieldInfo &info = fFields[static_cast<size_t>(fColumn)];
        if (!info.Field)
            return true;
        if (!fRowBegun && !BeginRow())
            return false;
        const QByteArray token = QByteArray::fromRawData(AData, ASize);
        fPlainValue = AData;
        // An empty token reaches the field as a null array, as it always has.
        fParser.ImportField(*info.Field, ASize == 0 ? kNoBytes : token, xsvPlain);
        fPlainValue = nullptr;
        return true;
    }
    // The refusal of the value PlainValue was storing, as ImportValue reports it; anything
    // else goes on.
    bool PlainValueRefused(const EtlError &AError, qsizetype ASize);
    // The failures of EndValue, out of its way.
    bool ValueOutOfPlace();
    bool BeginRow();
    bool ValueRefused(const TtlXSVFieldInfo &AInfo, const QByteArray &AToken, const EtlError &AError);
    // Reads the record values from APos, a value's start, as long as each is ended by its
    // separator or line end and holds no escape, or only those EscapedValue reads; APos becomes
    // the start of the first value it leaves to the byte loop (or the end). False ends the
    // reading.
    bool ReadValues(QByteArrayView AText, qsizetype &APos);
    // Room in the table for the rows of the text of ASize bytes after ANext, from those posted
    // since fRowsStart.
    void ReserveRows(qsizetype ASize, qsizetype ANext);
    // A value from APos whose escapes are all of one byte, or a NULL or Base64 one, read whole:
    // AEnd becomes the separator or line end after it. False, nothing read, for any other
    // value, which the byte loop then reads; a value read that cannot be kept sets the error.
    bool EscapedValue(QByteArrayView AText, qsizetype APos, qsizetype &AEnd);
    void Decode(char AChar, QByteArrayView AText, qsizetype &APos);
    // Reads one block; Finish checks that the text ended where a file may end.
    bool Scan(QByteArrayView AText);
    bool Finish();
    bool ValueTooLarge();
    void CancelRow();

    TtlXSVParser &fParser;
    TRunEnds fRunEnds{nullptr, 0}; // over the text Scan reads
    TDataSet *fDataSet;
    QString fExpectedTable;

    int fSection = 0;
    bool fTableLineDone = false;
    int fColumn = 0;
    int fPart = 0;
    QByteArray fToken;
    QByteArray fRoom;    // fToken's own room while fToken reads a value in the text
    QByteArray fDecoded; // where EscapedValue decodes a value, at the largest size it took
    const char *fPlainValue = nullptr; // the value PlainValue stores, while it does
    bool fBorrowed = false;
    bool fEscape = false;
    int fHexLeft = 0; // the digits of a "\ø" escape the block before did not hold
    int fHexHigh = 0; // the first of them, when it held it (16 and more: no digit)
    bool fNullMark = false;
    bool fBase64Mark = false;
    std::vector<TtlXSVFieldInfo> fFields;
    int fFieldEntries = 0;
    bool fRowBegun = false;
    int fPosted = 0;
    qsizetype fRowsStart = -1; // where the first record begins
    qsizetype fBase = 0;       // where the block being read begins in the text
    qsizetype fTotalSize = 0;  // the bytes of the whole text, as expected
    qint64 fLine = 1;
    QString fError;
    QStringList fSkipped;
    qsizetype fMaxValueSize;
};

bool TXSVReader::Run(const std::function<QByteArrayView()> &ANextBlock, qsizetype ATotalSize)
{
    // Whatever ends the read early, the row it was reading is not left for a later Post.
    bool ok = false;
    auto cancel = Finally([&] {
        if (!ok)
            CancelRow();
    });
    fTotalSize = ATotalSize;
    for (QByteArrayView block = ANextBlock(); !block.isEmpty(); block = ANextBlock()) {
        if (!Scan(block))
            return false;
        fBase += block.size();
    }
    ok = Finish();
    return ok;
}

bool TXSVReader::ValueTooLarge()
{
    const QString what = fSection == 3 && fColumn < static_cast<int>(fFields.size())
                             ? u"o valor do campo %1"_s.arg(MessageExcerpt(fFields[static_cast<size_t>(fColumn)].Name))
                             : u"um nome"_s;
    return Fail(u"%1 tem mais de %2 bytes, o maior valor que a leitura aceita."_s.arg(what).arg(fMaxValueSize));
}

bool TXSVReader::Scan(QByteArrayView AText)
{
    fRunEnds = TRunEnds(AText.data(), AText.size());
    const qsizetype size = AText.size();
    qsizetype pos = 0;
    // The digits of an escape the block before ended in; they are taken whatever they are.
    for (; fHexLeft > 0 && pos < size; ++pos) {
        const int digit = HexDigitValues[static_cast<unsigned char>(AText[pos])];
        if (--fHexLeft == 1) {
            fHexHigh = digit;
        } else {
            if (fHexHigh < 16 && digit < 16)
                fToken.append(static_cast<char>(fHexHigh * 16 + digit));
            if (fToken.size() > fMaxValueSize)
                return ValueTooLarge();
        }
    }
    for (; pos < size; ++pos) {
        // Records' values are read at once as long as they can be (ReadValues); any other goes
        // byte by byte below.
        if (fSection == 3 && !fEscape && fToken.isEmpty() && !fNullMark && !fBase64Mark) {
            if (!ReadValues(AText, pos))
                return false;
            if (pos >= size)
                break;
        }
        const char c = AText[pos];
        if (c == '\0')
            return Fail(u"o ficheiro tem um byte 0x00 na posição %1."_s.arg(fBase + pos));
        if (c == kLF) {
            if (!EndToken() || !EndLine())
                return false;
            ++fLine;
            if (fSection == 3 && fRowsStart < 0)
                fRowsStart = fBase + pos + 1;
        } else if (c == '|' || c == ';') {
            if (!EndToken())
                return false;
            if (c == '|') {
                ++fColumn;
                fPart = 0;
            } else {
                ++fPart;
            }
        } else if (c == TtlXSVParser::kEscape && !fEscape) {
            fEscape = true;
        } else if (fEscape) {
            fEscape = false;
            // A mark starts its line afresh, whatever separators came before it.
            if (c == 'T' && fSection == 0) {
                fToken.resize(0);
                fSection = 1;
                fColumn = fPart = 0;
            } else if (c == 'F' && fSection == 1) {
                fToken.resize(0);
                fSection = 2;
                fColumn = fPart = 0;
            } else {
                Decode(c, AText, pos);
                if (fToken.size() > fMaxValueSize)
                    return ValueTooLarge();
            }
        } else {
            // The run of plain bytes up to the next mark, separator or line end, in one go.
            const qsizetype end = fRunEnds.Next(pos + 1);
            if (fToken.isEmpty() && end < size && (AText[end] == '|' || AText[end] == ';' || AText[end] == kLF)) {
                // The whole value, ended by the separator or line end that comes next: it is
                // read where it lies, without a copy; EndToken gives the token its room back.
                if (end - pos > fMaxValueSize)
                    return ValueTooLarge();
                fRoom.swap(fToken);
                fToken = QByteArray::fromRawData(AText.data() + pos, end - pos);
                fBorrowed = true;
                pos = end - 1;
                continue;
            }
            const qsizetype at = fToken.size();
            fToken.resize(at + (end - pos)); // within the room the last tokens left
            std::memcpy(fToken.data() + at, AText.data() + pos, static_cast<size_t>(end - pos));
            pos = end - 1;
            if (fToken.size() > fMaxValueSize)
                return ValueTooLarge();
        }
    }
    return true;
}

bool TXSVReader::Finish()
{
    // Every line ends with LF: bytes after the last one are a row cut short.
    if (fSection == 3 && (fRowBegun || fColumn > 0 || !fToken.isEmpty() || fNullMark || fBase64Mark)) {
        CancelRow();
        return Fail(u"o ficheiro termina a meio de um registo."_s);
    }
    if (fSection < 1)
        return Fail(u"o ficheiro não tem a linha da tabela."_s);
    if (fSection < 2)
        return Fail(u"o ficheiro não tem a linha dos campos."_s);
    if (fSection < 3)
        return Fail(u"a linha dos campos não termina."_s);
    return true;
}

void TXSVReader::Decode(char AChar, QByteArrayView AText, qsizetype &APos)
{
    switch (AChar) {
    case kNullMark:
        fToken.resize(0);
        fNullMark = true;
        return;
    case TtlXSVParser::kBase64Mark:
        fToken.resize(0);
        fBase64Mark = true;
        return;
    case TtlXSVParser::kHexMark: {
        // Two hexadecimal digits; both are consumed even when they are no digits. Those the
        // block does not hold are the next block's first (none when the text ends before).
        if (APos + 2 < AText.size()) {
            const int high = HexDigitValues[static_cast<unsigned char>(AText[APos + 1])];
            const int low = HexDigitValues[static_cast<unsigned char>(AText[APos + 2])];
            if (high < 16 && low < 16)
                fToken.append(static_cast<char>(high * 16 + low));
            APos += 2;
            return;
        }
        fHexLeft = static_cast<int>(2 - (AText.size() - 1 - APos));
        if (fHexLeft == 1)
            fHexHigh = HexDigitValues[static_cast<unsigned char>(AText[APos + 1])];
        APos = AText.size() - 1;
        return;
    }
    case 'b': fToken.append('\b'); return;
    case 't': fToken.append('\t'); return;
    case 'l': fToken.append('\n'); return;
    case 'r': fToken.append('\r'); return;
    case 'c': fToken.append(';'); return;
    case 'e': fToken.append('\\'); return;
    case 'p': fToken.append('|'); return;
    default: fNullMark = false; return;
    }
}

bool TXSVReader::EndToken()
{
    bool ok = true;
    switch (fSection) {
    case 1:
        if (fTableLineDone)
            ok = Fail(u"a linha dos campos não começa por \\F."_s);
        else if (fPart == 0)
            ok = EndTableName();
        else if (fPart == 1)
            ok = EndFieldCount();
        break;
    case 2: {
        if (!fDataSet) {
            ok = Fail(u"a linha da tabela não tem o nome da tabela."_s);
            break;
        }
        if (fColumn >= static_cast<int>(fFields.size())) {
            ok = Fail(u"a linha dos campos tem mais campos do que a tabela anuncia (%1)."_s.arg(fFields.size()));
            break;
        }
        TtlXSVFieldInfo &info = fFields[static_cast<size_t>(fColumn)];
        fFieldEntries = std::max(fFieldEntries, fColumn + 1);
        if (fPart == 0) {
            info.Name = FromAnsi(fToken);
            info.DataSize = 0;
            info.DataType = 0;
            info.Field = fDataSet->FindField(info.Name);
            if (info.Field && info.Field->ReadOnly())
                info.Field = nullptr; // the database computes it
            if (!info.Field)
                fSkipped << info.Name;
        } else if (fPart == 1) {
            info.DataSize = fToken.toInt();
        } else if (fPart == 2) {
            info.DataType = static_cast<quint8>(fToken.toInt() & 0xFF);
        }
        break;
    }
    case 3: ok = EndValue(fToken); break;
    default: break;
    }
    if (fBorrowed) {
        fToken.swap(fRoom);
        fBorrowed = false;
    }
    fToken.resize(0); // the room stays for the next token
    fNullMark = false;
    fBase64Mark = false;
    return ok;
}

bool TXSVReader::EndTableName()
{
    const QString name = FromAnsi(fToken).toUpper();
    if (!fExpectedTable.isEmpty() && name != fExpectedTable)
        return Fail(u"o ficheiro é da tabela %1 e não da tabela %2."_s.arg(MessageExcerpt(name), fExpectedTable));
    // No table has a longer name (Firebird's names have at most 63 characters); nor does it go
    // on into the messages of those who look the table up.
    if (!fDataSet && name.size() > kMaxTableName)
        return Fail(u"não há tabela para %1."_s.arg(MessageExcerpt(name)));
    if (!fDataSet)
        fDataSet = fParser.FindDataSet(name);
    if (!fDataSet)
        return Fail(u"não há tabela para %1."_s.arg(MessageExcerpt(name)));
    if (!fDataSet->Active())
        fDataSet->Open();
    return true;
}

bool TXSVReader::EndFieldCount()
{
    bool ok = false;
    const int count = fToken.trimmed().toInt(&ok);
    if (!ok || count < 1 || count > TtlXSVParser::kMaxFieldCount)
        return Fail(u"o número de campos %1 não é de um ficheiro XSV (1 a %2)."_s.arg(ShowToken(fToken))
                        .arg(TtlXSVParser::kMaxFieldCount));
    fFields.assign(static_cast<size_t>(count), TtlXSVFieldInfo());
    return true;
}

bool TXSVReader::ReadValues(QByteArrayView AText, qsizetype &APos)
{
    const char *const text = AText.data();
    const qsizetype size = AText.size();
    qsizetype pos = APos;
    qsizetype end = pos;
    try {
        while (pos < size) {
            end = fRunEnds.Next(pos);
            if (end >= size)
                break;
            if (text[end] == '|' || text[end] == kLF) {
                // No escape: read where it lies.
                if (end - pos > fMaxValueSize)
                    return ValueTooLarge();
                if (!PlainValue(text + pos, end - pos))
                    return false;
            } else if (text[end] == TtlXSVParser::kEscape && EscapedValue(AText, pos, end)) {
                if (!fError.isEmpty())
                    return false;
            } else {
                break;
            }
            if (text[end] == '|') {
                ++fColumn;
                fPart = 0;
            } else {
                if (!EndLine())
                    return false;
                ++fLine;
                if (fPosted == kRowsToEstimate)
                    ReserveRows(fTotalSize, fBase + end + 1);
            }
            pos = end + 1;
        }
    } catch (const EXSVError &e) {
        return PlainValueRefused(e, end - pos);
    } catch (const EDatabaseError &e) {
        return PlainValueRefused(e, end - pos);
    }
    APos = pos;
    return true;
}

bool TXSVReader::PlainValueRefused(const EtlError &AError, qsizetype ASize)
{
    if (!fPlainValue)
        throw; // not a value's refusal
    const char *const value = std::exchange(fPlainValue, nullptr);
    return ValueRefused(fFields[static_cast<size_t>(fColumn)], QByteArray::fromRawData(value, ASize), AError);
}

void TXSVReader::ReserveRows(qsizetype ASize, qsizetype ANext)
{
    if (fRowsStart < 0 || fPosted < 1)
        return;
    const qsizetype perRow = std::max<qsizetype>((ANext - fRowsStart) / fPosted, 1);
    const qsizetype left = ASize - ANext;
    if (left < 0)
        return; // the file grew while it was read
    // As many again as the bytes left hold rows of the size so far, and an eighth; short rows
    // before a long value never reserve more than a slot for every eight bytes left.
    const qsizetype rows = std::min(left / perRow * 9 / 8 + 1, left / 8 + 1);
    fDataSet->ReserveRecords(static_cast<int>(std::min<qsizetype>(rows, std::numeric_limits<int>::max())));
}

bool TXSVReader::EscapedValue(QByteArrayView AText, qsizetype APos, qsizetype &AEnd)
{
    const qsizetype size = AText.size();
    const auto separator = [&](qsizetype AAt) { return AAt < size && (AText[AAt] == '|' || AText[AAt] == kLF); };
    const auto plainTo = [&](qsizetype AFrom) { return fRunEnds.Next(AFrom); };
    if (APos + 1 < size && AText[APos] == TtlXSVParser::kEscape) {
        // "\0" alone, and "\§" with the Base64 text after it.
        if (AText[APos + 1] == kNullMark && separator(APos + 2)) {
            fNullMark = true;
            AEnd = APos + 2;
            const bool ok = EndValue(QByteArray());
            fNullMark = false;
            return ok || !fError.isEmpty();
        }
        if (AText[APos + 1] == TtlXSVParser::kBase64Mark) {
            const qsizetype end = plainTo(APos + 2);
            if (!separator(end))
                return false;
            if (end - APos - 2 > fMaxValueSize)
                return ValueTooLarge() || true;
            fBase64Mark = true;
            AEnd = end;
            const bool ok = EndValue(QByteArray::fromRawData(AText.data() + APos + 2, end - APos - 2));
            fBase64Mark = false;
            return ok || !fError.isEmpty();
        }
    }
    // Plain runs and the one-byte escapes, decoded through a pointer into a room of their own
    // that grows by doubling and keeps its size for the next value; the value is the part of it
    // written.
    qsizetype written = 0;
    // Room for the run, and sixteen bytes more: a short run of the text goes over in one copy
    // of sixteen bytes (those past the run are written over or left out of the value).
    const auto room = [&](qsizetype ASize) {
        if (fDecoded.size() - written < ASize + 16)
            fDecoded.resize(std::max(fDecoded.size() * 2, written + ASize + 64));
        return fDecoded.data() + written;
    };
    qsizetype at = APos;
    while (true) {
        const qsizetype end = plainTo(at);
        const qsizetype run = end - at;
        if (written + run > fMaxValueSize)
            return false;
        char *const out = room(run);
        if (run <= 16 && at + 16 <= size)
            std::memcpy(out, AText.data() + at, 16);
        else
            std::memcpy(out, AText.data() + at, static_cast<size_t>(run));
        written += run;
        if (separator(end)) {
            AEnd = end;
            return EndValue(QByteArray::fromRawData(fDecoded.constData(), written)) || !fError.isEmpty();
        }
        char decoded = 0;
        if (end + 1 < size && AText[end] == TtlXSVParser::kEscape) {
            switch (AText[end + 1]) {
            case 'b': decoded = '\b'; break;
            case 't': decoded = '\t'; break;
            case 'l': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 'c': decoded = ';'; break;
            case 'e': decoded = '\\'; break;
            case 'p': decoded = '|'; break;
            default: break;
            }
        }
        if (decoded == 0)
            return false; // another escape, a part separator, a 0x00 or the end: byte by byte
        *room(1) = decoded;
        ++written;
        at = end + 2;
    }
}

bool TXSVReader::ImportValue(const TtlXSVFieldInfo &AInfo, const QByteArray &AToken)
{
    const TXSVValueType type = fNullMark ? xsvNull : fBase64Mark ? xsvBase64 : xsvPlain;
    try {
        // An empty token reaches the field as a null array, as it always has.
        fParser.ImportField(*AInfo.Field, AToken.isEmpty() ? kNoBytes : AToken, type);
    } catch (const EXSVError &e) {
        return ValueRefused(AInfo, AToken, e);
    } catch (const EDatabaseError &e) {
        return ValueRefused(AInfo, AToken, e);
    }
    return true;
}

bool TXSVReader::ValueOutOfPlace()
{
    CancelRow();
    if (fColumn >= static_cast<int>(fFields.size()))
        return Fail(u"o registo tem mais valores do que campos (%1)."_s.arg(fFields.size()));
    return Fail(u"o registo tem um ';' por escapar."_s);
}

bool TXSVReader::BeginRow()
{
    try {
        fDataSet->Append();
    } catch (const EDatabaseError &e) {
        return Fail(u"não foi possível acrescentar o registo: %1"_s.arg(e.Message()));
    }
    fRowBegun = true;
    return true;
}

bool TXSVReader::ValueRefused(const TtlXSVFieldInfo &AInfo, const QByteArray &AToken, const EtlError &AError)
{
    CancelRow();
    return Fail(
        u"o valor %1 do campo %2 não pode ser guardado: %3"_s.arg(ShowToken(AToken), AInfo.Name, AError.Message()));
}

bool TXSVReader::EndLine()
{
    if (fSection == 1) {
        fTableLineDone = true;
    } else if (fSection == 2) {
        if (fFieldEntries != static_cast<int>(fFields.size()))
            return Fail(
                u"a linha dos campos tem %1 campos e a tabela anuncia %2."_s.arg(fFieldEntries).arg(fFields.size()));
        fSection = 3;
    } else if (fSection == 3) {
        if (fColumn + 1 != static_cast<int>(fFields.size())) {
            CancelRow();
            return Fail(u"o registo tem %1 valores e a tabela tem %2 campos."_s.arg(fColumn + 1).arg(fFields.size()));
        }
        if (fRowBegun) {
            try {
                fDataSet->Post();
            } catch (const EDatabaseError &e) {
                CancelRow();
                return Fail(u"o registo não pode ser guardado: %1"_s.arg(e.Message()));
            }
            fRowBegun = false;
            ++fPosted;
        }
    }
    fColumn = 0;
    fPart = 0;
    return true;
}

void TXSVReader::CancelRow()
{
    if (fRowBegun && fDataSet && (fDataSet->State() == dsInsert || fDataSet->State() == dsEdit))
        fDataSet->Cancel();
    fRowBegun = false;
}

} // namespace

TtlXSVParser::TtlXSVParser() = default;

TtlXSVParser::~TtlXSVParser() = default;

void TtlXSVParser::Clear()
{
    fBuffer.clear();
}

// ---------------------------------------------------------------- writing

QByteArray TtlXSVParser::EscapeBytes(QByteArrayView AValue)
{
    // At most four bytes for one; written through a pointer and cut to size.
    QByteArray out(AValue.size() * 4, Qt::Uninitialized);
    char *at = out.data();
    for (const char c : AValue) {
        const auto b = static_cast<unsigned char>(c);
        if (!kEscapeTable.Special[b]) {
            *at++ = c;
        } else if (b == 0x00) {
            break; // ends the value
        } else {
            at = PutEscaped(b, at);
        }
    }
    out.resize(at - out.constData());
    return out;
}

namespace {

// The general number form: the significant digits positional for powers of ten from -5 to 14,
// one digit, a point and an "E" exponent beyond.
// The longest general form: a sign, 20 digits, a point and "E-308" or "0.0000".
constexpr qsizetype kGeneralFormRoom = 48;

// Writes the general form at AOut (room for kGeneralFormRoom bytes); the end.
char *PutGeneralForm(char *AOut, bool ANegative, std::string_view ADigits, int AExponent)
{
    const auto put = [&AOut](std::string_view AText) {
        std::memcpy(AOut, AText.data(), AText.size());
        AOut += AText.size();
    };
    const auto zeros = [&AOut](size_t ACount) {
        std::memset(AOut, '0', ACount);
        AOut += ACount;
    };
    if (ANegative)
        *AOut++ = '-';
    if (AExponent >= 15 || AExponent < -5) {
        put(ADigits.substr(0, 1));
        if (ADigits.size() > 1) {
            *AOut++ = '.';
            put(ADigits.substr(1));
        }
        *AOut++ = 'E';
        AOut = std::to_chars(AOut, AOut + 8, AExponent).ptr;
    } else if (AExponent < 0) {
        put("0.");
        zeros(static_cast<size_t>(-AExponent - 1));
        put(ADigits);
    } else if (ADigits.size() <= static_cast<size_t>(AExponent) + 1) {
        put(ADigits);
        zeros(static_cast<size_t>(AExponent) + 1 - ADigits.size());
    } else {
        put(ADigits.substr(0, static_cast<size_t>(AExponent) + 1));
        *AOut++ = '.';
        put(ADigits.substr(static_cast<size_t>(AExponent) + 1));
    }
    return AOut;
}

QByteArray GeneralForm(bool ANegative, const QByteArray &ADigits, int AExponent)
{
    char text[kGeneralFormRoom];
    const char *end = PutGeneralForm(text, ANegative,
                                     std::string_view(ADigits.constData(), static_cast<size_t>(ADigits.size())),
                                     AExponent);
    return QByteArray(text, end - text);
}

// FormatDecimalValue into AData, the digits without a buffer of their own.
void PutDecimal(const TDecimal &AValue, QByteArray &AData)
{
    const bool negative = AValue.Raw < 0;
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(AValue.Raw)
                                             : std::uint64_t(AValue.Raw);
    if (magnitude == 0) {
        AData.resize(0);
        AData.append('0');
        return;
    }
    char digits[24];
    qsizetype size = std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits;
    const int exponent = int(size) - 1 - AValue.Scale;
    while (size > 1 && digits[size - 1] == '0')
        --size;
    char text[kGeneralFormRoom];
    const char *end = PutGeneralForm(text, negative, std::string_view(digits, static_cast<size_t>(size)), exponent);
    SetBytes(AData, text, end);
}

} // namespace

QByteArray TtlXSVParser::FormatFloatValue(double AValue)
{
    if (!std::isfinite(AValue))
        throw EXSVError(u"O número %1 não pode ser escrito num ficheiro XSV."_s.arg(AValue));
    if (AValue == 0)
        return "0";
    // The shortest digits that read back to the same double, then the general form.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::scientific);
    const QByteArray sci(buffer, r.ptr - buffer); // "-1.2345e+06"
    const qsizetype e = sci.indexOf('e');
    const bool negative = sci.startsWith('-');
    QByteArray digits = sci.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.replace(".", "");
    return GeneralForm(negative, digits, sci.mid(e + 1).toInt());
}

QByteArray TtlXSVParser::FormatDecimalValue(const TDecimal &AValue)
{
    bool negative = false;
    QByteArray digits;
    int exponent = 0;
    DecimalDigits(AValue, negative, digits, exponent);
    if (digits.isEmpty())
        return "0";
    return GeneralForm(negative, digits, exponent);
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The Base64 mark and the bytes in Base64 (padded, as QByteArray::toBase64 writes them).
void PutBase64(const unsigned char *ABytes, qsizetype ASize, QByteArray &AData)
{
    AData.resize(2 + (ASize + 2) / 3 * 4);
    char *out = AData.data();
    *out++ = TtlXSVParser::kEscape;
    *out++ = TtlXSVParser::kBase64Mark;
    qsizetype i = 0;
    for (; i + 3 <= ASize; i += 3) {
        const unsigned v = unsigned(ABytes[i]) << 16 | unsigned(ABytes[i + 1]) << 8 | ABytes[i + 2];
        *out++ = kBase64Alphabet[v >> 18];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = kBase64Alphabet[(v >> 6) & 63];
        *out++ = kBase64Alphabet[v & 63];
    }
    if (const qsizetype rest = ASize - i; rest > 0) {
        const unsigned v = unsigned(ABytes[i]) << 16 | (rest > 1 ? unsigned(ABytes[i + 1]) << 8 : 0u);
        *out++ = kBase64Alphabet[v >> 18];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = rest > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
}

// Latin-1 characters that are Windows-1252 bytes as they stand (none from 0x80 to 0x9F).
bool SameInAnsi(const unsigned char *AChars, qsizetype ACount)
{
    for (qsizetype i = 0; i < ACount; ++i)
        if (AChars[i] >= 0x80 && AChars[i] < 0xA0)
            return false;
    return true;
}

// The bytes of a value as AsBytes gives them, in Base64: a blob's, a text's of Latin-1
// characters that Windows-1252 holds as they are; false for any other value.
bool PutPackedBase64(const TPackedValue &AValue, QByteArray &AData)
{
    switch (AValue.Kind) {
    case TPackedValue::NullBytes:
    case TPackedValue::NullText: PutBase64(nullptr, 0, AData); return true;
    case TPackedValue::Latin1:
        if (!SameInAnsi(AValue.Chars(), AValue.Number))
            return false;
        [[fallthrough]];
    case TPackedValue::Bytes: PutBase64(AValue.Chars(), AValue.Number, AData); return true;
    default: return false;
    }
}

// A text's characters (a byte each, or UTF-16 units of two bytes in the machine's order) as
// Windows-1252, escaped, as the general way writes them; false for a character the code page
// lacks or a 0x00, whose fault the general way names.
template <int UnitBytes> bool PutPackedText(const unsigned char *AChars, qsizetype ACount, QByteArray &AData)
{
    AData.resize(ACount * 4);
    char *const begin = AData.data();
    char *out = begin;
    for (qsizetype i = 0; i < ACount; ++i) {
        char16_t c;
        if constexpr (UnitBytes == 1) {
            c = AChars[i];
        } else {
            std::memcpy(&c, AChars + i * 2, sizeof c);
        }
        int b = c;
        if (c >= 0x80 && (c < 0xA0 || c > 0xFF) && (b = ToAnsiChar(c)) < 0)
            return false;
        if (b == 0)
            return false;
        if (kEscapeTable.Special[b])
            out = PutEscaped(static_cast<unsigned char>(b), out);
        else
            *out++ = static_cast<char>(b);
    }
    AData.resize(out - begin);
    return true;
}

// The text of a value as the row store holds it, written as ExportField's general way writes
// the same value, into AData (whatever it held); false for the kinds of value and field it leaves to that
// way (a value of a kind the field does not keep, a text or blob kept beside the row, a text
// beyond Latin-1 in Base64).
bool PutPacked(const TField &AField, const TPackedValue &AValue, QByteArray &AData)
{
    char text[kGeneralFormRoom];
    char *end = text;
    if (AValue.Kind == TPackedValue::Null) {
        *end++ = TtlXSVParser::kEscape;
        *end++ = kNullMark;
        SetBytes(AData, text, end);
        return true;
    }
    const TFieldType type = AField.DataType();
    switch (type) {
    case ftBoolean:
        if (AValue.Kind != TPackedValue::False && AValue.Kind != TPackedValue::True)
            return false;
        *end++ = AValue.Kind == TPackedValue::True ? '1' : '0';
        SetBytes(AData, text, end);
        return true;
    case ftDate:
        if (AValue.Kind != TPackedValue::Date || !PutDate(QDate::fromJulianDay(AValue.Number), end))
            return false;
        SetBytes(AData, text, end);
        return true;
    case ftTime:
        if (AValue.Kind != TPackedValue::Time)
            return false;
        PutClock(static_cast<int>(AValue.Number), end);
        SetBytes(AData, text, end);
        return true;
    case ftDateTime:
    case ftTimeStamp:
        if (AValue.Kind != TPackedValue::UtcStamp || !PutWallClock(AValue.Number, end))
            return false;
        SetBytes(AData, text, end);
        return true;
    case ftBCD:
        if (AValue.Kind != TPackedValue::Decimal)
            return false;
        PutDecimal(TDecimal{AValue.Number, static_cast<int>(AValue.Scale)}, AData);
        return true;
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftSingle:
        if (AValue.Kind != TPackedValue::Double)
            return false;
        AData = TtlXSVParser::FormatFloatValue(AValue.AsDouble());
        return true;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: return PutPackedBase64(AValue, AData);
    default: break;
    }
    const bool text8 = AValue.Kind == TPackedValue::Latin1 || AValue.Kind == TPackedValue::NullText;
    if (IsCarriedAsBase64(AField.FieldName())) {
        if (type == ftString || type == ftFixedChar)
            return text8 && PutPackedBase64(AValue, AData);
        return !IsWideType(type) && PutPackedBase64(AValue, AData);
    }
    if (type == ftBytes || type == ftVarBytes)
        return PutPackedBase64(AValue, AData);
    switch (AValue.Kind) {
    case TPackedValue::Int32:
    case TPackedValue::Int64: {
        if (!IsIntegerFieldType(type))
            return false;
        const auto r = std::to_chars(text, text + sizeof text, AValue.Number);
        SetBytes(AData, text, r.ptr);
        return true;
    }
    case TPackedValue::NullText: AData.resize(0); return true;
    case TPackedValue::Latin1: return PutPackedText<1>(AValue.Chars(), AValue.Number, AData);
    case TPackedValue::Utf16: return PutPackedText<2>(AValue.Chars(), AValue.Number, AData);
    default: return false;
    }
}

} // namespace

void TtlXSVParser::ExportField(TField &AField, QByteArray &AData)
{
    if (OnExportFieldEvent) {
        AData.resize(0);
        bool done = false;
        OnExportFieldEvent(AField, AData, done);
        if (done)
            return;
    }
    // The value as the row store holds it, formatted from there; what that does not serve takes
    // the general way below.
    if (const TDataSet *dataSet = AField.DataSet()) {
        TPackedValue packed;
        if (dataSet->ActivePacked(AField.Index(), packed) && PutPacked(AField, packed, AData))
            return;
    }
    AData.resize(0);
    const QVariant value = AField.Value();
    if (!value.isValid()) {
        AData.append("\\0");
        return;
    }
    const TFieldType type = AField.DataType();
    const auto base64 = [&AData](const QByteArray &ABytes) {
        AData.resize(0);
        AData.append(kEscape);
        AData.append(kBase64Mark);
        AData.append(ABytes.toBase64());
    };
    switch (type) {
    case ftBoolean: AData.append(AField.AsBoolean() ? '1' : '0'); return;
    case ftDate: FormatDate(AField.AsDate(), AData); return;
    case ftTime: FormatTime(AField.AsTime(), AData); return;
    case ftDateTime:
    case ftTimeStamp:
        if (value.typeId() == QMetaType::QDateTime) {
            // What AsDateTime gives, without reading the value again.
            const QDateTime when = ToWallClock(value.toDateTime());
            FormatDateTime(when.isValid() ? when : QDateTime(), AData);
        } else {
            FormatDateTime(AField.AsDateTime(), AData);
        }
        return;
    case ftBCD:
        // Every digit of a decimal, in the form a double of the same value has.
        if (IsDecimal(value))
            PutDecimal(value.value<TDecimal>(), AData);
        else
            AData = FormatFloatValue(AField.AsFloat());
        return;
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftSingle: AData = FormatFloatValue(AField.AsFloat()); return;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: base64(AField.AsBytes()); return;
    default: break;
    }
    if (IsCarriedAsBase64(AField.FieldName())) {
        if (type == ftString || type == ftFixedChar)
            base64(TextBytes(AField, AField.AsString()));
        else if (IsWideType(type))
            base64(Utf16LE(AField.AsString()));
        else
            base64(AField.AsBytes());
        return;
    }
    if (type == ftBytes || type == ftVarBytes) {
        // Raw bytes hold 0x00 and every other byte: as text they would be cut at the first
        // 0x00, so they travel as Base64, which every reader of the format takes for any type.
        base64(AField.AsBytes());
        return;
    }
    // An integer's text is its digits, which need no escape.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        if (IsIntegerFieldType(type)) {
            char text[24];
            const auto r = std::to_chars(text, text + sizeof text, value.toLongLong());
            SetBytes(AData, text, r.ptr);
            return;
        }
        break;
    default: break;
    }
    // A text value is its own text (AsString gives it as it stands).
    if (value.typeId() == QMetaType::QString
        && PutLatinText(*static_cast<const QString *>(value.constData()), AData))
        return;
    const QByteArray bytes = TextBytes(AField, AField.AsString());
    if (!NeedsEscape(bytes)) {
        AData = bytes;
        return;
    }
    if (bytes.contains('\0'))
        throw EXSVError(u"O campo %1 tem um carácter 0x00, que um ficheiro XSV não leva."_s.arg(AField.FieldName()));
    AData = EscapeBytes(bytes);
}

namespace {

// What a failed write of an exchange file says.
EStreamError FileNotWritten(const QString &AFileName, const QFileDevice &AFile)
{
    return EStreamError(u"Não foi possível escrever o ficheiro %1: %2"_s.arg(AFileName, AFile.errorString()));
}

// Writes into a block of a fixed size and passes each full one on to a file: the writer of a
// file holds a block of its text, not the whole.
class TBlockWriter
{
public:
    TBlockWriter(QFileDevice &AFile, const QString &AFileName, qsizetype ABlockSize, const TXSVOnBlock &AOnBlock)
        : fFile(AFile), fFileName(AFileName), fBlock(ABlockSize, Qt::Uninitialized), fOnBlock(AOnBlock)
    {
        fData = fBlock.data();
    }
    void Put(const char *AData, qsizetype ASize)
    {
        if (fBlock.size() - fSize < ASize) {
            Full();
            if (ASize >= fBlock.size()) { // a value larger than a block goes on as it is
                Write(AData, ASize);
                return;
            }
        }
        std::memcpy(fData + fSize, AData, static_cast<size_t>(ASize));
        fSize += ASize;
    }
    void Put(const QByteArray &AData) { Put(AData.constData(), AData.size()); }
    void Put(char AChar)
    {
        if (fSize == fBlock.size())
            Full();
        fData[fSize++] = AChar;
    }
    void Reserve(qsizetype) {}
    qsizetype Size() const { return fWritten + fSize; }
    void Flush()
    {
        Write(fData, fSize);
        fSize = 0;
    }

private:
    // A block more is written: between two blocks, the handler may end the write.
    void Full()
    {
        if (fOnBlock)
            fOnBlock(true);
        Flush();
    }
    void Write(const char *AData, qsizetype ASize)
    {
        if (ASize > 0 && fFile.write(AData, ASize) != ASize)
            throw FileNotWritten(fFileName, fFile);
        fWritten += ASize;
    }
    QFileDevice &fFile;
    const QString &fFileName;
    QByteArray fBlock;
    const TXSVOnBlock &fOnBlock;
    char *fData;
    qsizetype fSize = 0;
    qsizetype fWritten = 0;
};

// The dataset at its first row; false for none, or no rows.
bool AtFirstRow(TDataSet *ADataSet)
{
    if (!ADataSet)
        return false;
    if (!ADataSet->Active())
        ADataSet->Open();
    ADataSet->First();
    return !ADataSet->Eof();
}

// The table line and the field line.
QByteArray HeaderLines(TDataSet &ADataSet, const QString &ATableName)
{
    const int fieldCount = ADataSet.FieldCount();
    QByteArray header = "\\T" + NameBytes(ATableName) + ';' + QByteArray::number(fieldCount) + kLF + "\\F";
    for (int i = 0; i < fieldCount; ++i) {
        const TField &field = *ADataSet.Fields()[i];
        if (i > 0)
            header += '|';
        header += NameBytes(field.FieldName()) + ';' + QByteArray::number(DataSize(field)) + ';'
                  + QByteArray::number(static_cast<int>(field.DataType()));
    }
    header += kLF;
    return header;
}

// The row lines from the current row to the end, into AOut (a TByteWriter or a TBlockWriter);
// the rows written.
template <class TWriter>
int PutRows(TtlXSVParser &AParser, TDataSet &ADataSet, const QString &ATableName, TWriter &AOut)
{
    const int fieldCount = ADataSet.FieldCount();
    int rows = 0;
    QByteArray value;
    while (!ADataSet.Eof()) {
        for (int i = 0; i < fieldCount; ++i) {
            if (i > 0)
                AOut.Put('|');
            TField &field = *ADataSet.Fields()[i];
            try {
                AParser.ExportField(field, value);
            } catch (const EXSVError &e) {
                throw EXSVError(u"Tabela %1, registo %2: %3"_s.arg(ATableName).arg(rows + 1).arg(e.Message()));
            } catch (const EDatabaseError &e) {
                throw EXSVError(u"Tabela %1, registo %2, campo %3: %4"_s.arg(ATableName)
                                    .arg(rows + 1)
                                    .arg(field.FieldName(), e.Message()));
            }
            AOut.Put(value);
        }
        AOut.Put(kLF);
        ++rows;
        // The room the whole table needs, from its first rows: one block, not one doubling after
        // another (each a copy of all before, into memory touched for the first time).
        if (rows == kRowsToEstimate)
            if (auto *table = dynamic_cast<TkbmMemTable *>(&ADataSet))
                AOut.Reserve(AOut.Size() / rows * (qint64(table->RecordCount()) + 1) * 9 / 8);
        ADataSet.Next();
    }
    return rows;
}

} // namespace

int TtlXSVParser::ExportDataSet(TDataSet *ADataSet, const QString &ATableName)
{
    fBuffer = QByteArray();
    if (!AtFirstRow(ADataSet))
        return 0;
    fDataSet = ADataSet;
    fTableName = ATableName;
    QByteArray buffer = HeaderLines(*ADataSet, ATableName);
    TByteWriter out(buffer);
    const int rows = PutRows(*this, *ADataSet, ATableName, out);
    out.Finish();
    fBuffer = std::move(buffer);
    return rows;
}

int TtlXSVParser::ExportDataSet(TDataSet *ADataSet, const QString &ATableName, const QString &AFileName)
{
    fBuffer = QByteArray();
    if (!AtFirstRow(ADataSet))
        return 0;
    fDataSet = ADataSet;
    fTableName = ATableName;
    const QByteArray header = HeaderLines(*ADataSet, ATableName);
    // Written under a temporary name beside it, which the file takes only when it is whole: a
    // failure (a full disk, a value refused) leaves nothing of that name, nor the temporary file.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileNotWritten(AFileName, file);
    TBlockWriter out(file, AFileName, fBlockSize, OnBlockEvent);
    out.Put(header);
    const int rows = PutRows(*this, *ADataSet, ATableName, out);
    out.Flush();
    if (!file.commit())
        throw FileNotWritten(AFileName, file);
    return rows;
}

bool TtlXSVParser::SaveToFile(const QString &AFileName)
{
    if (fBuffer.isEmpty())
        return false;
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(fBuffer) != fBuffer.size() || !file.commit())
        throw FileNotWritten(AFileName, file);
    return QFile::exists(AFileName);
}

// ---------------------------------------------------------------- reading

bool TtlXSVParser::ImportBlocks(const std::function<QByteArrayView()> &ANextBlock, qsizetype ATotalSize,
                                TDataSet *ADataSet, const QString &ATableName)
{
    fLastError.clear();
    fSkippedFields.clear();
    fImportedRecordCount = 0;
    TXSVReader reader(*this, ADataSet, ATableName);
    bool ok = false;
    {
        // What was read stays counted whether the read ends or throws.
        auto counts = Finally([&] {
            fImportedRecordCount = reader.Posted();
            fSkippedFields = reader.Skipped();
        });
        ok = reader.Run(ANextBlock, ATotalSize);
    }
    fLastError = reader.Error();
    if (ok && fImportedRecordCount == 0) {
        fLastError = u"O ficheiro não tem registos que a tabela possa receber."_s;
        ok = false;
    }
    return ok;
}

bool TtlXSVParser::ImportText(QByteArrayView AText, TDataSet *ADataSet, const QString &ATableName)
{
    bool given = false;
    return ImportBlocks(
        [&] {
            // The whole text as one block, then the end.
            return std::exchange(given, true) ? QByteArrayView() : AText;
        },
        AText.size(), ADataSet, ATableName);
}

bool TtlXSVParser::ImportDataSet(TDataSet *ADataSet, const QString &ATableName)
{
    if (fBuffer.isEmpty()) {
        fLastError = u"O ficheiro está vazio."_s;
        fImportedRecordCount = 0;
        return false;
    }
    return ImportText(fBuffer, ADataSet, ATableName);
}

bool TtlXSVParser::ImportDataSet(TDataSet *ADataSet, const QString &ATableName, const QString &AFileName)
{
    fBuffer = QByteArray();
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EStreamError(u"Não foi possível abrir o ficheiro %1: %2"_s.arg(AFileName, file.errorString()));
    QByteArray block(fBlockSize, Qt::Uninitialized);
    bool more = false; // a block was read before: the next is read between two
    const auto read = [&] {
        if (std::exchange(more, true) && OnBlockEvent)
            OnBlockEvent(false);
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0 || file.error() != QFileDevice::NoError)
            throw EStreamError(u"Não foi possível ler o ficheiro %1: %2"_s.arg(AFileName, file.errorString()));
        return QByteArrayView(block.constData(), got);
    };
    QByteArrayView first = read();
    if (first.isEmpty()) {
        fLastError = u"O ficheiro está vazio."_s;
        fImportedRecordCount = 0;
        return false;
    }
    return ImportBlocks(
        [&] {
            // The block read first, then each next one.
            return first.isEmpty() ? read() : std::exchange(first, QByteArrayView());
        },
        file.size(), ADataSet, ATableName);
}

bool TtlXSVParser::ImportDataSetB(TDataSet *ADataSet, const QString &ATableName)
{
    return ImportDataSet(ADataSet, ATableName);
}

bool TtlXSVParser::ImportDataSetB(TDataSet *ADataSet, const QString &ATableName, const QString &AFileName)
{
    return ImportDataSet(ADataSet, ATableName, AFileName);
}

TDataSet *TtlXSVParser::FindDataSet(const QString &ATableName)
{
    Q_UNUSED(ATableName);
    return nullptr;
}

namespace {

bool IsFloatValueType(TFieldType AType)
{
    return AType == ftFloat || AType == ftCurrency || AType == ftExtended || AType == ftSingle;
}

bool IsDecimalValueType(TFieldType AType)
{
    return AType == ftBCD || AType == ftFMTBcd;
}

constexpr quint64 kPow10[] = {1,
                              10,
                              100,
                              1000,
                              10000,
                              100000,
                              1000000,
                              10000000,
                              100000000,
                              1000000000,
                              10000000000,
                              100000000000,
                              1000000000000,
                              10000000000000,
                              100000000000000,
                              1000000000000000,
                              10000000000000000,
                              100000000000000000,
                              1000000000000000000};

// The value of the decimal digits from ABegin to AEnd, at most 18 of them (0 for none); false
// when a byte is no digit. Eight digits at a time where eight follow.
Q_ALWAYS_INLINE bool DigitsValue(const char *ABegin, const char *AEnd, quint64 &AValue)
{
    quint64 value = 0;
    for (; AEnd - ABegin >= 8; ABegin += 8) {
        // Each byte's digit, the first in the lowest byte: a byte below '0' leaves its high bit
        // set, one above '9' sets it in digits + 0x76.
        quint64 digits = qFromLittleEndian<quint64>(ABegin) - 0x3030303030303030;
        if (((digits | (digits + 0x7676767676767676)) & 0x8080808080808080) != 0)
            return false;
        // Pairs, fours, then the eight.
        digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FF;
        digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFF;
        digits = (digits * 10000 + (digits >> 32)) & 0xFFFFFFFF;
        value = value * 100000000 + digits;
    }
    for (; ABegin != AEnd; ++ABegin) {
        const unsigned digit = static_cast<unsigned char>(*ABegin) - unsigned('0');
        if (digit > 9)
            return false;
        value = value * 10 + digit;
    }
    AValue = value;
    return true;
}

// "-" and 1 to 18 digits: a value of a 64-bit integer.
bool PlainInteger(QByteArrayView AText, qint64 &AValue)
{
    const char *begin = AText.data();
    const char *const end = begin + AText.size();
    const bool negative = begin != end && *begin == '-';
    begin += negative ? 1 : 0;
    quint64 value = 0;
    if (end - begin < 1 || end - begin > 18 || !DigitsValue(begin, end, value))
        return false;
    AValue = negative ? -qint64(value) : qint64(value);
    return true;
}

// A decimal in its plain form, "-" then at most 18 digits with "." among them; false for any
// other text, which the general reading then takes.
bool PlainDecimal(QByteArrayView AText, TDecimal &AValue)
{
    const char *begin = AText.data();
    const char *const end = begin + AText.size();
    const bool negative = begin != end && *begin == '-';
    begin += negative ? 1 : 0;
    const char *wholeEnd = begin;
    while (wholeEnd != end && *wholeEnd != '.')
        ++wholeEnd;
    const char *const point = wholeEnd != end ? wholeEnd : nullptr;
    const qsizetype scale = point ? end - point - 1 : 0;
    const qsizetype digits = (wholeEnd - begin) + scale;
    quint64 whole = 0, fraction = 0;
    if (digits < 1 || digits > 18 || (point && scale == 0) || !DigitsValue(begin, wholeEnd, whole)
        || (point && !DigitsValue(point + 1, end, fraction)))
        return false;
    const auto raw = static_cast<qint64>(whole * kPow10[scale] + fraction);
    AValue = TDecimal{negative ? -raw : raw, static_cast<int>(scale)};
    return true;
}

// A value already in the form the field keeps goes into the row as it is.
template <class T> void Keep(TField &AField, T &&AValue)
{
    if (TDataSet *dataSet = AField.DataSet())
        dataSet->SetFieldValueAsKept(AField, std::forward<T>(AValue));
    else
        AField.SetValue(QVariant::fromValue(AValue)); // refused: a field of no dataset
}

// No value: what Clear leaves (SetValue keeps an invalid QVariant as it is).
void KeepNull(TField &AField)
{
    if (TDataSet *dataSet = AField.DataSet())
        dataSet->SetFieldNullAsKept(AField);
    else
        AField.Clear();
}

// A number of a float or scaled field: finite doubles, and decimals exactly as written (a field
// that cannot keep every digit refuses the value; nothing is rounded).
void ImportNumber(TField &AField, const QByteArray &AData)
{
    if (const int scale = AField.Scale(); AField.DataType() == ftBCD && scale >= 0) {
        TDecimal value;
        std::int64_t raw = 0;
        if (PlainDecimal(AData, value)) {
            // Fewer decimals than the field keeps, as the writer gives them: zeros appended.
            const int up = scale - value.Scale;
            const bool scaled = up >= 0 && up < static_cast<int>(std::size(kPow10))
                                        ? !__builtin_mul_overflow(value.Raw, static_cast<qint64>(kPow10[up]), &raw)
                                        : RescaleDecimal(value, scale, raw) == TDecimalStatus::Ok;
            if (scaled) {
                Keep(AField, TDecimal{raw, scale});
                return;
            }
        }
    }
    if (IsDecimalValueType(AField.DataType())) {
        TDecimal value;
        // The text as UTF-16 without a string of its own for the short ones.
        char16_t text[64];
        QString longText;
        QStringView view;
        if (AData.size() <= qsizetype(std::size(text))) {
            for (qsizetype i = 0; i < AData.size(); ++i)
                text[i] = static_cast<unsigned char>(AData[i]);
            view = QStringView(text, AData.size());
        } else {
            longText = QString::fromLatin1(AData);
            view = longText;
        }
        switch (ParseDecimal(view, value)) {
        case TDecimalStatus::Ok: AField.SetValue(DecimalVariant(value)); return;
        case TDecimalStatus::NotANumber: throw EXSVError(u"não é um número."_s);
        case TDecimalStatus::OutOfRange:
        case TDecimalStatus::Inexact: throw EXSVError(u"o número não cabe num campo decimal."_s);
        }
    }
    bool ok = false;
    const double value = AData.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw EXSVError(u"não é um número."_s);
    AField.SetAsFloat(value);
}

// A NULL, a Base64 value, or an empty one the field takes as no value.
void StoreMarkedValue(TField &AField, const QByteArray &AData, TXSVValueType AValueType, TFieldType AType)
{
    if (AValueType != xsvBase64) {
        KeepNull(AField);
        return;
    }
    const auto decoded = QByteArray::fromBase64Encoding(AData, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw EXSVError(u"o valor Base64 não se lê."_s);
    const QByteArray &bytes = *decoded;
    if (bytes.isEmpty() && !KeepsEmptyText(AType)) {
        KeepNull(AField);
    } else if (AType == ftMemo || AType == ftFmtMemo) {
        Keep(AField, FromAnsi(bytes)); // the memo's text, as its bytes give it
    } else if (IsWideType(AType)) {
        if (bytes.size() % 2 != 0)
            throw EXSVError(u"o valor Base64 não é texto UTF-16."_s);
        AField.SetAsString(QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2));
    } else if (IsBlobFieldType(AType) || AType == ftBytes || AType == ftVarBytes || AType == ftGuid) {
        AField.SetAsBytes(bytes);
    } else if (IsFloatValueType(AType) || IsDecimalValueType(AType)) {
        // The same numbers as the plain form takes: no NaN, no infinities.
        ImportNumber(AField, bytes);
    } else {
        AField.SetValue(QVariant(FromAnsi(bytes)));
    }
}

void StoreText(TField &AField, const QByteArray &AData)
{
    Keep(AField, FromAnsi(AData));
}

void StoreDateTime(TField &AField, const QByteArray &AData, TFieldType AType)
{
    QDateTime value;
    if (!TtlXSVParser::ParseDateTime(AData, value))
        throw EXSVError(u"não é uma data ou hora."_s);
    if (AType == ftDateTime || AType == ftTimeStamp)
        Keep(AField, value); // a valid wall-clock date-time, as the field keeps it
    else
        AField.SetAsDateTime(value);
}

// Plain digits go to an integer field as the number its text gives, as the field keeps it: 64
// bits for the two wide types, 32 for the others; any other text takes the field's own reading
// of a text.
void StoreInteger(TField &AField, const QByteArray &AData, TFieldType AType)
{
    qint64 number = 0;
    if (!PlainInteger(AData, number))
        AField.SetValue(QVariant(FromAnsi(AData)));
    else if (AType == ftLargeint)
        Keep(AField, number);
    else if (AType != ftLongWord && IntegerFitsFieldType(number, AType))
        Keep(AField, qint32(number));
    else
        AField.SetValue(QVariant(number)); // as wide as it is, or refused with the field's reason
}

// Stores one value read, as ImportField does without a handler. Each kind of value in a
// function of its own, so that the common ones pass through here without a frame.
void StoreValue(TField &AField, const QByteArray &AData, TXSVValueType AValueType)
{
    const TFieldType type = AField.DataType();
    if (AValueType != xsvPlain || (AData.isEmpty() && !KeepsEmptyText(type)))
        return StoreMarkedValue(AField, AData, AValueType, type);
    switch (type) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return StoreDateTime(AField, AData, type);
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo: return StoreText(AField, AData);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
    case ftSingle: return ImportNumber(AField, AData);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte: return StoreInteger(AField, AData, type);
    default: AField.SetValue(QVariant(FromAnsi(AData))); // the field's own reading of a text
    }
}

// The handler may change the value: it gets a copy of its own, as the bytes given may lie in
// the text being read.
Q_NEVER_INLINE void ImportThroughHandler(const TXSVOnImportField &AHandler, TField &AField, const QByteArray &AData,
                                         TXSVValueType AValueType)
{
    QByteArray changed = AData.isEmpty() ? AData : QByteArray(AData.constData(), AData.size());
    bool accept = true;
    bool done = false;
    AHandler(AField, changed, accept, done, AValueType);
    if (accept && !done)
        StoreValue(AField, changed, AValueType);
}

} // namespace

void TtlXSVParser::ImportField(TField &AField, const QByteArray &AData, TXSVValueType AValueType)
{
    if (OnImportFieldEvent)
        return ImportThroughHandler(OnImportFieldEvent, AField, AData, AValueType);
    StoreValue(AField, AData, AValueType);
}

namespace {

// The forms the writer gives, "yyyy-mm-dd HH:mm:ss.zzz" and "yyyy-mm-dd", read at once; false
// for any other text (the lenient reading then takes it, and reads these forms the same).
bool WriterDateTime(QByteArrayView AText, QDateTime &AResult, bool &AValid)
{
    const bool full = AText.size() == 23;
    if (!full && AText.size() != 10)
        return false;
    // Eight bytes at a time, the first in the lowest byte: each digit's value where a digit
    // stands, each mark as it is. A byte below '0' leaves the high bit of its digit set, one
    // above '9' sets it in digit + 0x76; a borrow that a byte below '0' takes from the next
    // one changes only a digit the check refuses already.
    const auto word = [&](qsizetype AAt, quint64 ADigits, quint64 AMarks, quint64 AMarkBytes, quint64 &AValue) {
        const quint64 bytes = qFromLittleEndian<quint64>(AText.data() + AAt);
        AValue = bytes - (0x3030303030303030 & ADigits);
        return ((AValue | (AValue + 0x7676767676767676)) & 0x8080808080808080 & ADigits) == 0
               && ((bytes ^ AMarkBytes) & AMarks) == 0;
    };
    constexpr auto digitAt = [](quint64 AValue, int AByte) { return static_cast<int>((AValue >> (AByte * 8)) & 0xFF); };
    // "yyyy-mm-" and "dd HH:mm" / "dd" and ":ss.zzz" (the last eight bytes, from the 16th).
    quint64 date = 0, middle = 0, last = 0;
    if (!word(0, 0x00FFFF00FFFFFFFF, 0xFF0000FF00000000, 0x2D00002D00000000, date))
        return false;
    int day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    if (full) {
        if (!word(8, 0xFFFF00FFFF00FFFF, 0x0000FF0000FF0000, 0x00003A0000200000, middle)
            || !word(15, 0xFFFFFF00FFFF00FF, 0x000000FF0000FF00, 0x0000002E00003A00, last))
            return false;
        day = digitAt(middle, 0) * 10 + digitAt(middle, 1);
        hour = digitAt(middle, 3) * 10 + digitAt(middle, 4);
        minute = digitAt(middle, 6) * 10 + digitAt(middle, 7);
        second = digitAt(last, 2) * 10 + digitAt(last, 3);
        msec = digitAt(last, 5) * 100 + digitAt(last, 6) * 10 + digitAt(last, 7);
    } else {
        const unsigned tens = static_cast<unsigned char>(AText[8]) - unsigned('0');
        const unsigned ones = static_cast<unsigned char>(AText[9]) - unsigned('0');
        if (tens > 9 || ones > 9)
            return false;
        day = static_cast<int>(tens * 10 + ones);
    }
    const int year = digitAt(date, 0) * 1000 + digitAt(date, 1) * 100 + digitAt(date, 2) * 10 + digitAt(date, 3);
    const int month = digitAt(date, 5) * 10 + digitAt(date, 6);
    // The date of the proleptic Gregorian calendar and the time of a day, as QDate and QTime
    // take them; none of the numbers is negative.
    constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    AValid = year >= 1 && month >= 1 && month <= 12 && day >= 1
             && day <= kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0) && hour < 24 && minute < 60
             && second < 60 && msec < 1000;
    if (AValid)
        AResult = WallClockAt(year, month, day, hour, minute, second, msec);
    return true;
}

} // namespace

bool TtlXSVParser::ParseDateTime(QByteArrayView AText, QDateTime &AResult)
{
    if (bool valid = false; WriterDateTime(AText, AResult, valid))
        return valid;
    // Date numbers in the order year, month, day; time numbers hours, minutes, seconds,
    // milliseconds. "-", " " and "T" end a date number, ":" a time number, "." the seconds.
    int date[3] = {0, 0, 0};
    int time[4] = {0, 0, 0, 0};
    int dateIndex = 0;
    int timeIndex = 0;
    bool hasDate = false;
    bool hasTime = false;
    // The number read so far is the bytes since the last mark; its value while they are digits.
    qsizetype numberStart = 0;
    qsizetype numberSize = 0;
    int digitsValue = 0;
    bool onlyDigits = true;
    const auto take = [&](int &ATarget) {
        if (numberSize == 0) {
            ATarget = 0;
            return true;
        }
        if (numberSize > 9)
            return false;
        bool ok = true;
        if (onlyDigits) {
            ATarget = digitsValue;
        } else {
            // What QByteArray::toInt takes beyond digits (a sign, blanks around them).
            ATarget = QByteArray(AText.data() + numberStart, numberSize).toInt(&ok);
        }
        numberSize = 0;
        return ok && ATarget >= 0;
    };
    qsizetype pos = 0;
    const auto restart = [&] {
        numberSize = 0;
        numberStart = pos + 1;
        digitsValue = 0;
        onlyDigits = true;
    };
    for (; pos < AText.size(); ++pos) {
        const char c = AText[pos];
        if (c == '\0')
            break;
        if (c == '-' || c == ' ' || c == 'T') {
            hasDate = true;
            if (dateIndex < 3 && !take(date[dateIndex]))
                return false;
            restart();
            ++dateIndex;
        } else if (c == ':') {
            hasTime = true;
            if (timeIndex < 4 && !take(time[timeIndex]))
                return false;
            restart();
            ++timeIndex;
        } else if (c == '.') {
            hasTime = true;
            if (!take(time[2]))
                return false;
            restart();
            timeIndex = 3;
        } else {
            if (numberSize == 0)
                numberStart = pos;
            ++numberSize;
            if (c >= '0' && c <= '9')
                digitsValue = numberSize <= 9 ? digitsValue * 10 + (c - '0') : digitsValue;
            else
                onlyDigits = false;
        }
    }
    if (numberSize > 0) {
        if (hasTime) {
            if (timeIndex < 4 && !take(time[timeIndex]))
                return false;
        } else if (dateIndex < 3 && !take(date[dateIndex])) {
            return false;
        }
    }
    // A text with neither a date nor a time mark is no date-time at all.
    if (!hasDate && !hasTime)
        return false;
    QDate d = DelphiEpoch();
    if (hasDate) {
        d = QDate(date[0], date[1], date[2]);
        if (!d.isValid() || date[0] < 1 || date[0] > 9999)
            return false;
    }
    QTime t(0, 0);
    if (hasTime) {
        if (!QTime::isValid(time[0], time[1], time[2], time[3]))
            return false;
        t = QTime(time[0], time[1], time[2], time[3]);
    }
    AResult = WallClock(d, t);
    return true;
}
