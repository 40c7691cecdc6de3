#include "platform/dataset/RowStore.h"

#include "platform/core/tlConvert.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <algorithm>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>

// A block: its size (4 bytes), a flag byte (some value is kept apart), the value count and the
// values, each a tag and its bytes.

namespace {

enum TTag : unsigned char {
    kNull,
    kFalse,
    kTrue,
    kInt32,     // zigzag varint
    kInt64,     // zigzag varint
    kDouble,    // 8 bytes
    kDecimal,   // zigzag varint raw, zigzag varint scale
    kDate,      // zigzag varint Julian day
    kTime,      // varint msecs since midnight
    kWallClock, // zigzag varint msecs since the epoch, Qt::UTC
    kLatin1,    // varint length, the characters
    kUtf16,     // varint length in units, the units
    kNullText,
    kBytes, // varint length, the bytes
    kNullBytes,
    kApart, // a QVariant * (8 bytes): any other value
};

constexpr size_t kHeader = 5;
constexpr unsigned char kHasApart = 1;
// Larger blobs and texts are kept apart: a read shares them rather than copying them.
constexpr qsizetype kInlineBytes = 2048;
// Except a text of Latin-1 characters up to this length: kept apart it would take two bytes a
// character, twice what it takes in the row (the long notes of an exchange are such texts).
constexpr qsizetype kInlineLatin1Chars = 64 * 1024;

const int kDecimalType = qMetaTypeId<TDecimal>();

// Writes into a block known to have the room (RoomFor).
struct TWriter
{
    unsigned char *p;
    void push_back(unsigned char b) { *p++ = b; }
};

// Bytes enough for the value packed, whatever its kind.
Q_ALWAYS_INLINE size_t RoomFor(const QVariant &value)
{
    // A tag and two varints at most, or a pointer to a value kept apart; bytes or a UTF-16 text
    // inline no more than kInlineBytes, a Latin-1 text no more than kInlineLatin1Chars.
    const QtPrivate::QMetaTypeInterface *type = value.data_ptr().typeInterface();
    qsizetype bytes = 0;
    if (type == QMetaType::fromType<QString>().iface()) {
        const qsizetype n = static_cast<const QString *>(value.constData())->size();
        bytes = std::min(2 * n, kInlineBytes);
        if (n <= kInlineLatin1Chars)
            bytes = std::max(bytes, n);
    } else if (type == QMetaType::fromType<QByteArray>().iface()) {
        bytes = std::min(static_cast<const QByteArray *>(value.constData())->size(), kInlineBytes);
    }
    return 24 + static_cast<size_t>(bytes);
}

Q_ALWAYS_INLINE void PutVarint(TWriter &out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<unsigned char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<unsigned char>(v));
}

Q_ALWAYS_INLINE void PutSigned(TWriter &out, std::int64_t v)
{
    PutVarint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

Q_ALWAYS_INLINE std::uint64_t GetVarint(const unsigned char *&p)
{
    if (*p < 0x80) // most lengths and small numbers
        return *p++;
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *p++;
        v |= std::uint64_t(b & 0x7f) << shift;
        if (b < 0x80)
            return v;
    }
}

Q_ALWAYS_INLINE std::int64_t GetSigned(const unsigned char *&p)
{
    const std::uint64_t v = GetVarint(p);
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void PutBytes(TWriter &out, const void *data, size_t size)
{
    std::memcpy(out.p, data, size);
    out.p += size;
}

void PutApart(TWriter &out, const QVariant &value, bool &apart)
{
    out.push_back(kApart);
    auto *kept = new QVariant(value);
    PutBytes(out, &kept, sizeof kept);
    apart = true;
}

void PutText(TWriter &out, const QString &text, const QVariant &value, bool &apart)
{
    if (text.isNull()) {
        out.push_back(kNullText);
        return;
    }
    const qsizetype n = text.size();
    if (n > kInlineLatin1Chars)
        return PutApart(out, value, apart);
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    char16_t high = 0;
    for (qsizetype i = 0; i < n; ++i)
        high |= units[i];
    if (high >= 0x100 && n * 2 > kInlineBytes)
        return PutApart(out, value, apart);
    if (high < 0x100) {
        out.push_back(kLatin1);
        PutVarint(out, static_cast<std::uint64_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            out.p[i] = static_cast<unsigned char>(units[i]);
        out.p += n;
    } else {
        out.push_back(kUtf16);
        PutVarint(out, static_cast<std::uint64_t>(n));
        PutBytes(out, units, static_cast<size_t>(n) * 2);
    }
}

void PutValue(TWriter &out, const QVariant &value, bool &apart)
{
    const int type = value.typeId();
    switch (type) {
    case QMetaType::UnknownType: out.push_back(kNull); return;
    case QMetaType::Bool: out.push_back(value.toBool() ? kTrue : kFalse); return;
    case QMetaType::Int:
        out.push_back(kInt32);
        PutSigned(out, *static_cast<const qint32 *>(value.constData()));
        return;
    case QMetaType::LongLong:
        out.push_back(kInt64);
        PutSigned(out, *static_cast<const qint64 *>(value.constData()));
        return;
    case QMetaType::Double: out.push_back(kDouble); PutBytes(out, value.constData(), sizeof(double)); return;
    case QMetaType::QDate: {
        const QDate &d = *static_cast<const QDate *>(value.constData());
        if (!d.isValid())
            break;
        out.push_back(kDate);
        PutSigned(out, d.toJulianDay());
        return;
    }
    case QMetaType::QTime: {
        const QTime &t = *static_cast<const QTime *>(value.constData());
        if (!t.isValid())
            break;
        out.push_back(kTime);
        PutVarint(out, static_cast<std::uint64_t>(t.msecsSinceStartOfDay()));
        return;
    }
    case QMetaType::QDateTime: {
        const QDateTime &dt = *static_cast<const QDateTime *>(value.constData());
        if (!dt.isValid() || dt.timeSpec() != Qt::UTC)
            break;
        out.push_back(kWallClock);
        PutSigned(out, dt.toMSecsSinceEpoch());
        return;
    }
    case QMetaType::QString: PutText(out, *static_cast<const QString *>(value.constData()), value, apart); return;
    case QMetaType::QByteArray: {
        const QByteArray &b = *static_cast<const QByteArray *>(value.constData());
        if (b.isNull()) {
            out.push_back(kNullBytes);
            return;
        }
        if (b.size() > kInlineBytes)
            break;
        out.push_back(kBytes);
        PutVarint(out, static_cast<std::uint64_t>(b.size()));
        PutBytes(out, b.constData(), static_cast<size_t>(b.size()));
        return;
    }
    default:
        if (type == kDecimalType) {
            const TDecimal &d = *static_cast<const TDecimal *>(value.constData());
            out.push_back(kDecimal);
            PutSigned(out, d.Raw);
            PutSigned(out, d.Scale);
            return;
        }
        break;
    }
    PutApart(out, value, apart);
}

// Latin-1 characters widened to UTF-16.
void Widen(char16_t *units, const unsigned char *chars, qsizetype n)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + i), _mm_unpacklo_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + i + 8), _mm_unpackhi_epi8(c, zero));
    }
#endif
    for (; i < n; ++i)
        units[i] = chars[i];
}

// The value at p; p moves past it.
QVariant GetValue(const unsigned char *&p)
{
    switch (static_cast<TTag>(*p++)) {
    case kNull: return {};
    case kFalse: return QVariant(false);
    case kTrue: return QVariant(true);
    case kInt32: return QVariant(static_cast<qint32>(GetSigned(p)));
    case kInt64: return QVariant(static_cast<qint64>(GetSigned(p)));
    case kDouble: {
        double d;
        std::memcpy(&d, p, sizeof d);
        p += sizeof d;
        return QVariant(d);
    }
    case kDecimal: {
        TDecimal d;
        d.Raw = GetSigned(p);
        d.Scale = static_cast<int>(GetSigned(p));
        return DecimalVariant(d);
    }
    case kDate: return QVariant(QDate::fromJulianDay(GetSigned(p)));
    case kTime: return QVariant(QTime::fromMSecsSinceStartOfDay(static_cast<int>(GetVarint(p))));
    case kWallClock: return QVariant(QDateTime::fromMSecsSinceEpoch(GetSigned(p), Qt::UTC));
    case kLatin1: {
        const auto n = static_cast<qsizetype>(GetVarint(p));
        if (n == 0)
            return QVariant(QString::fromLatin1("", 0)); // an empty text, not a null one
        QString text(n, Qt::Uninitialized);
        Widen(reinterpret_cast<char16_t *>(text.data()), p, n);
        p += n;
        return QVariant(text);
    }
    case kUtf16: {
        const auto n = static_cast<qsizetype>(GetVarint(p));
        QString text(n, Qt::Uninitialized);
        std::memcpy(text.data(), p, static_cast<size_t>(n) * 2);
        p += n * 2;
        return QVariant(text);
    }
    case kNullText: return QVariant(QString());
    case kBytes: {
        const auto n = static_cast<qsizetype>(GetVarint(p));
        QByteArray bytes(reinterpret_cast<const char *>(p), n); // an empty array, not a null one
        p += n;
        return QVariant(bytes);
    }
    case kNullBytes: return QVariant(QByteArray());
    case kApart: {
        const QVariant *kept;
        std::memcpy(&kept, p, sizeof kept);
        p += sizeof kept;
        return *kept;
    }
    }
    Q_UNREACHABLE();
    return {};
}

// The value of type T the slot holds, for writing over it; null when it holds another type
// (or shares its value, which only a text or a date-time can).
template <class T> Q_ALWAYS_INLINE T *Held(QVariant &slot)
{
    // Values of these types live inside the QVariant, never in a block it shares.
    static_assert(QVariant::Private::CanUseInternalSpace<T>);
    QVariant::Private &d = slot.data_ptr();
    return !d.is_shared && d.typeInterface() == QMetaType::fromType<T>().iface() ? reinterpret_cast<T *>(d.data.data)
                                                                                : nullptr;
}

// The value at p into slot, p past it. A value goes into the one of its type the slot holds, a
// text into its block when no one shares it and it has the room: a walk over the rows reuses
// the values of the row before rather than making and dropping a QVariant a value.
void GetValueInto(const unsigned char *&p, QVariant &slot)
{
    const unsigned char *q = p + 1;
    switch (static_cast<TTag>(*p)) {
    case kInt32:
        if (auto *v = Held<qint32>(slot)) {
            *v = static_cast<qint32>(GetSigned(q));
            p = q;
            return;
        }
        break;
    case kInt64:
        if (auto *v = Held<qint64>(slot)) {
            *v = GetSigned(q);
            p = q;
            return;
        }
        break;
    case kDouble:
        if (auto *v = Held<double>(slot)) {
            std::memcpy(v, q, sizeof *v);
            p = q + sizeof *v;
            return;
        }
        break;
    case kDecimal:
        if (auto *v = Held<TDecimal>(slot)) {
            v->Raw = GetSigned(q);
            v->Scale = static_cast<int>(GetSigned(q));
            p = q;
            return;
        }
        break;
    case kDate:
        if (auto *v = Held<QDate>(slot)) {
            *v = QDate::fromJulianDay(GetSigned(q));
            p = q;
            return;
        }
        break;
    case kWallClock:
        if (auto *v = Held<QDateTime>(slot)) {
            *v = QDateTime::fromMSecsSinceEpoch(GetSigned(q), Qt::UTC);
            p = q;
            return;
        }
        break;
    case kLatin1:
    case kUtf16:
        if (auto *text = Held<QString>(slot)) {
            const auto n = static_cast<qsizetype>(GetVarint(q));
            if (n > 0 && text->isDetached() && text->capacity() >= n) {
                text->resize(n);
                auto *units = reinterpret_cast<char16_t *>(text->data());
                if (*p == kLatin1) {
                    Widen(units, q, n);
                    p = q + n;
                } else {
                    std::memcpy(units, q, static_cast<size_t>(n) * 2);
                    p = q + n * 2;
                }
                return;
            }
        }
        break;
    default: break;
    }
    slot = GetValue(p);
}

// Past the value at p, reading only its length; the QVariant kept apart, if any, in apart.
const unsigned char *SkipValue(const unsigned char *p, QVariant **apart = nullptr)
{
    switch (static_cast<TTag>(*p++)) {
    case kNull:
    case kFalse:
    case kTrue:
    case kNullText:
    case kNullBytes: return p;
    case kInt32:
    case kInt64:
    case kDate:
    case kTime:
    case kWallClock: GetVarint(p); return p;
    case kDecimal:
        GetVarint(p);
        GetVarint(p);
        return p;
    case kDouble: return p + sizeof(double);
    case kLatin1:
    case kBytes: {
        const std::uint64_t n = GetVarint(p);
        return p + n;
    }
    case kUtf16: {
        const std::uint64_t n = GetVarint(p);
        return p + n * 2;
    }
    case kApart:
        if (apart)
            std::memcpy(apart, p, sizeof *apart);
        return p + sizeof(QVariant *);
    }
    Q_UNREACHABLE();
    return p;
}

std::uint32_t BlockSize(const unsigned char *block)
{
    std::uint32_t size;
    std::memcpy(&size, block, sizeof size);
    return size;
}

} // namespace

TRowStore::TBlock TRowStore::Pack(const TRecordBuffer &row) const
{
    size_t room = kHeader + 10;
    for (const QVariant &value : row)
        room += RoomFor(value);
    if (fScratch.size() < room)
        fScratch.resize(room);
    TWriter out{fScratch.data() + kHeader};
    bool apart = false;
    PutVarint(out, static_cast<std::uint64_t>(row.size()));
    for (const QVariant &value : row)
        PutValue(out, value, apart);
    const auto size = static_cast<size_t>(out.p - fScratch.data());
    if (size > UINT32_MAX)
        throw std::bad_alloc(); // not reached: large values are kept apart
    const auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(fScratch.data(), &size32, sizeof size32);
    fScratch[4] = apart ? kHasApart : 0;
    auto *block = static_cast<unsigned char *>(std::malloc(size));
    if (!block)
        throw std::bad_alloc();
    std::memcpy(block, fScratch.data(), size);
    fPackedBytes += size;
    return block;
}

void TRowStore::Free(TBlock block)
{
    if (!block)
        return;
    fPackedBytes -= BlockSize(block);
    if (block[4] & kHasApart) {
        const unsigned char *p = block + kHeader;
        const std::uint64_t count = GetVarint(p);
        for (std::uint64_t i = 0; i < count; ++i) {
            QVariant *apart = nullptr;
            p = SkipValue(p, &apart);
            delete apart;
        }
    }
    std::free(block);
}

void TRowStore::Seal() const
{
    if (!fAdopted)
        return;
    fAdopted = false;
    for (TBlock &block : fRows)
        if (!block)
            block = Pack(fCache);
    Forget();
}

void TRowStore::clear()
{
    for (TBlock block : fRows)
        Free(block);
    fRows.clear();
    fAdopted = false;
    fCache = TRecordBuffer();
    Forget();
}

void TRowStore::insert(size_t at, const TRecordBuffer &row)
{
    Seal();
    TBlock block = Pack(row);
    fRows.insert(fRows.begin() + static_cast<std::ptrdiff_t>(at), block);
    Forget();
}

void TRowStore::replace(size_t at, const TRecordBuffer &row)
{
    Seal();
    TBlock block = Pack(row);
    Free(fRows[at]);
    fRows[at] = block;
    Forget();
}

void TRowStore::erase(size_t at)
{
    Seal();
    Free(fRows[at]);
    fRows.erase(fRows.begin() + static_cast<std::ptrdiff_t>(at));
    Forget();
}

void TRowStore::Adopt(TRecordBuffer &&row)
{
    clear();
    fRows.push_back(nullptr);
    fCache = std::move(row);
    fNextValue = fCache.size();
    fCacheRow = 0;
    fAdopted = true;
}

TRecordBuffer TRowStore::TakeAdopted()
{
    TRecordBuffer row;
    if (fAdopted && fRows.size() == 1)
        row = std::move(fCache);
    clear();
    return row;
}

int TRowStore::ValueCount(size_t at) const
{
    if (!fRows[at])
        return static_cast<int>(fCache.size());
    const unsigned char *p = fRows[at] + kHeader;
    return static_cast<int>(GetVarint(p));
}

const unsigned char *TRowStore::Place(size_t at, int field) const
{
    const unsigned char *p = fRows[at] + kHeader;
    const std::uint64_t count = GetVarint(p);
    if (field < 0 || static_cast<std::uint64_t>(field) >= count)
        return nullptr;
    for (int i = 0; i < field; ++i)
        p = SkipValue(p);
    return p;
}

QVariant TRowStore::Value(size_t at, int field) const
{
    if (at == fCacheRow)
        return CursorValue(at, field);
    const unsigned char *p = Place(at, field);
    return p ? GetValue(p) : QVariant();
}

void TRowStore::Keep(size_t at) const
{
    if (at == fCacheRow)
        return;
    Seal();
    const unsigned char *p = fRows[at] + kHeader;
    const auto count = static_cast<qsizetype>(GetVarint(p));
    // A copy a caller took keeps its values: the buffer is refilled only when no one shares it.
    if (!fCache.isDetached() || fCache.size() != count)
        fCache = TRecordBuffer(count);
    fNextValue = 0;
    fNextPlace = static_cast<std::uint32_t>(p - fRows[at]);
    fCacheRow = at;
}

void TRowStore::UnpackTo(qsizetype field) const
{
    if (field < fNextValue)
        return;
    const unsigned char *block = fRows[fCacheRow];
    const unsigned char *p = block + fNextPlace;
    QVariant *values = fCache.data();
    for (; fNextValue <= field; ++fNextValue)
        GetValueInto(p, values[fNextValue]);
    fNextPlace = static_cast<std::uint32_t>(p - block);
}

QVariant TRowStore::UnpackedValue(size_t at, int field) const
{
    Keep(at);
    if (field < 0 || field >= fCache.size())
        return {};
    UnpackTo(field);
    return fCache.at(field);
}

const TRecordBuffer &TRowStore::Row(size_t at) const
{
    Keep(at);
    UnpackTo(fCache.size() - 1);
    return fCache;
}
