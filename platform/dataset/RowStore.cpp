#include "platform/dataset/RowStore.h"

#include "platform/core/tlConvert.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <algorithm>
#include <array>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>
#include <type_traits>

// A block: its size (4 bytes), a flag byte (some value is kept apart), the value count and the
// values, each a tag and what its shape says follows it.

namespace {

using TKind = TPackedValue::TKind;

// What follows a tag, as SQLite's record format has a type code give a value's width: up to two
// variable-length numbers (zigzag-coded when signed), then, when Unit is set, as many units of
// Unit bytes as the first number says, then Fixed bytes.
struct TShape
{
    unsigned char Numbers = 0;
    bool Signed = false;
    unsigned char Unit = 0;
    unsigned char Fixed = 0;
};

constexpr std::array<TShape, TPackedValue::kKinds> kShapes = [] {
    std::array<TShape, TPackedValue::kKinds> s{}; // Null, False, True, NullText, NullBytes: the tag alone
    s[TPackedValue::Int32] = {1, true, 0, 0};
    s[TPackedValue::Int64] = {1, true, 0, 0};
    s[TPackedValue::Double] = {0, false, 0, sizeof(double)};
    s[TPackedValue::Decimal] = {2, true, 0, 0}; // raw, scale
    s[TPackedValue::Date] = {1, true, 0, 0};
    s[TPackedValue::Time] = {1, false, 0, 0};
    s[TPackedValue::UtcStamp] = {1, true, 0, 0};
    s[TPackedValue::Latin1] = {1, false, 1, 0};
    s[TPackedValue::Utf16] = {1, false, 2, 0};
    s[TPackedValue::Bytes] = {1, false, 1, 0};
    s[TPackedValue::Apart] = {0, false, 0, sizeof(QVariant *)};
    return s;
}();

constexpr size_t kHeader = 5;
constexpr unsigned char kHasApart = 1;
// Larger blobs and texts are kept apart: a read shares them rather than copying them.
constexpr qsizetype kInlineBytes = 2048;
// Except a text of Latin-1 characters up to this length: kept apart it would take two bytes a
// character, twice what it takes in the row (the long notes of an exchange are such texts).
constexpr qsizetype kInlineLatin1Chars = 64 * 1024;

const int kDecimalType = qMetaTypeId<TDecimal>();

Q_ALWAYS_INLINE std::uint64_t Zigzag(std::int64_t v)
{
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

Q_ALWAYS_INLINE std::int64_t Unzigzag(std::uint64_t v)
{
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

Q_ALWAYS_INLINE void PutVarint(unsigned char *&p, std::uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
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

// ---------------------------------------------------------------- the decoder

// The value at p, whose tag is K, p moved past it: the one reading of the format, by the shape
// of its tag.
template <TKind K> Q_ALWAYS_INLINE TPackedValue DecodeAs(const unsigned char *&p)
{
    constexpr TShape s = kShapes[K];
    TPackedValue v;
    v.Kind = K;
    ++p;
    if constexpr (s.Numbers > 0) {
        const std::uint64_t n = GetVarint(p);
        v.Number = s.Signed ? Unzigzag(n) : static_cast<qint64>(n);
        if constexpr (s.Numbers > 1)
            v.Scale = Unzigzag(GetVarint(p));
    }
    if constexpr (K == TPackedValue::Apart)
        std::memcpy(&v.Data, p, sizeof v.Data);
    else if constexpr (s.Unit > 0 || s.Fixed > 0)
        v.Data = p;
    if constexpr (s.Unit > 0)
        p += static_cast<size_t>(v.Number) * s.Unit;
    p += s.Fixed;
    return v;
}

template <TKind K> using TKindConstant = std::integral_constant<TKind, K>;

// f(the kind as a constant): the one switch over the tags, so that the decoding and encoding of
// a value are made for its tag where f is inlined.
template <class F> Q_ALWAYS_INLINE decltype(auto) Dispatch(TKind kind, F &&f)
{
    switch (kind) {
    case TPackedValue::Null: return f(TKindConstant<TPackedValue::Null>());
    case TPackedValue::False: return f(TKindConstant<TPackedValue::False>());
    case TPackedValue::True: return f(TKindConstant<TPackedValue::True>());
    case TPackedValue::Int32: return f(TKindConstant<TPackedValue::Int32>());
    case TPackedValue::Int64: return f(TKindConstant<TPackedValue::Int64>());
    case TPackedValue::Double: return f(TKindConstant<TPackedValue::Double>());
    case TPackedValue::Decimal: return f(TKindConstant<TPackedValue::Decimal>());
    case TPackedValue::Date: return f(TKindConstant<TPackedValue::Date>());
    case TPackedValue::Time: return f(TKindConstant<TPackedValue::Time>());
    case TPackedValue::UtcStamp: return f(TKindConstant<TPackedValue::UtcStamp>());
    case TPackedValue::Latin1: return f(TKindConstant<TPackedValue::Latin1>());
    case TPackedValue::Utf16: return f(TKindConstant<TPackedValue::Utf16>());
    case TPackedValue::NullText: return f(TKindConstant<TPackedValue::NullText>());
    case TPackedValue::Bytes: return f(TKindConstant<TPackedValue::Bytes>());
    case TPackedValue::NullBytes: return f(TKindConstant<TPackedValue::NullBytes>());
    case TPackedValue::Apart: return f(TKindConstant<TPackedValue::Apart>());
    }
    Q_UNREACHABLE();
    return f(TKindConstant<TPackedValue::Null>());
}

template <class F> struct TDecodeThen
{
    const unsigned char *&P;
    F &Then;
    template <class TKindC> Q_ALWAYS_INLINE decltype(auto) operator()(TKindC) const
    {
        return Then(DecodeAs<TKindC::value>(P));
    }
};

// f(the value at p), p moved past it.
template <class F> Q_ALWAYS_INLINE decltype(auto) Visit(const unsigned char *&p, F &&f)
{
    return Dispatch(static_cast<TKind>(*p), TDecodeThen<F>{p, f});
}

Q_ALWAYS_INLINE TPackedValue Decode(const unsigned char *&p)
{
    return Visit(p, [](const TPackedValue &v) { return v; });
}

Q_ALWAYS_INLINE const unsigned char *Skip(const unsigned char *p)
{
    Visit(p, [](const TPackedValue &) {});
    return p;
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

// UTF-16 units below 0x100 narrowed to Latin-1 characters.
void Narrow(unsigned char *chars, const char16_t *units, qsizetype n)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(chars + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i)
        chars[i] = static_cast<unsigned char>(units[i]);
}

// The units ORed together: below 0x100 when every one is a Latin-1 character.
char16_t UnitsOr(const char16_t *units, qsizetype n)
{
    qsizetype i = 0;
    char16_t high = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128i all = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8)
            all = _mm_or_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i)));
        all = _mm_or_si128(all, _mm_srli_si128(all, 8));
        all = _mm_or_si128(all, _mm_srli_si128(all, 4));
        all = _mm_or_si128(all, _mm_srli_si128(all, 2));
        high = static_cast<char16_t>(_mm_cvtsi128_si32(all));
    }
#endif
    for (; i < n; ++i)
        high |= units[i];
    return high;
}

// The text of a Latin1 or Utf16 value into units (room for v.Number).
Q_ALWAYS_INLINE void PutUnits(char16_t *units, const TPackedValue &v)
{
    if (v.Kind == TPackedValue::Latin1)
        Widen(units, v.Chars(), v.Number);
    else
        std::memcpy(units, v.Data, static_cast<size_t>(v.Number) * 2);
}

// The value of type T the slot holds, for writing over it: the slot's value was last unpacked
// from a value of the same kind (held), and no one shares the QVariant (the case in which
// setValue writes over its value). Null otherwise.
template <class T> Q_ALWAYS_INLINE T *Over(QVariant &slot, bool sameKind)
{
    return sameKind && slot.isDetached() ? static_cast<T *>(const_cast<void *>(slot.constData())) : nullptr;
}

// A QVariant of the value into slot, out of the way of SetInto's own path.
Q_NEVER_INLINE void SetAnew(QVariant &slot, const TPackedValue &v)
{
    slot = v.ToVariant();
}

// The value into slot, over the value of its type the slot holds when it can be (held: the tag
// the slot's value came from, updated): a walk over the rows reuses the values of the row before,
// a text its block when no one shares it and it has the room, rather than making and dropping a
// QVariant a value; a text is written into a QString of the slot's own, a NULL over a NULL left.
Q_ALWAYS_INLINE void SetInto(QVariant &slot, TKind &held, const TPackedValue &v)
{
    const TKind was = held;
    const bool same = was == v.Kind;
    held = v.Kind;
    switch (v.Kind) {
    case TPackedValue::Int32:
        if (auto *x = Over<qint32>(slot, same))
            return void(*x = static_cast<qint32>(v.Number));
        break;
    case TPackedValue::Int64:
        if (auto *x = Over<qint64>(slot, same))
            return void(*x = v.Number);
        break;
    case TPackedValue::Double:
        if (auto *x = Over<double>(slot, same))
            return void(*x = v.AsDouble());
        break;
    case TPackedValue::Decimal:
        if (auto *x = Over<TDecimal>(slot, same))
            return void(*x = TDecimal{v.Number, static_cast<int>(v.Scale)});
        break;
    case TPackedValue::Date:
        if (auto *x = Over<QDate>(slot, same))
            return void(*x = QDate::fromJulianDay(v.Number));
        break;
    case TPackedValue::Time:
        if (auto *x = Over<QTime>(slot, same))
            return void(*x = QTime::fromMSecsSinceStartOfDay(static_cast<int>(v.Number)));
        break;
    case TPackedValue::UtcStamp:
        if (auto *x = Over<QDateTime>(slot, same))
            return void(*x = QDateTime::fromMSecsSinceEpoch(v.Number, Qt::UTC));
        break;
    case TPackedValue::Latin1:
    case TPackedValue::Utf16: {
        if (v.Number == 0)
            break;
        auto *text = Over<QString>(slot, was == TPackedValue::Latin1 || was == TPackedValue::Utf16);
        if (!text) { // a QString of the slot's own, that nothing shares
            slot = QVariant(QString());
            text = static_cast<QString *>(const_cast<void *>(slot.constData()));
        }
        if (text->isDetached() && text->capacity() >= v.Number)
            text->resize(v.Number);
        else
            *text = QString(v.Number, Qt::Uninitialized);
        PutUnits(reinterpret_cast<char16_t *>(text->data()), v);
        return;
    }
    case TPackedValue::Null:
        if (!slot.isValid())
            return;
        break;
    default: break;
    }
    SetAnew(slot, v);
}

// ---------------------------------------------------------------- the encoder

// The value as the row will hold it. A Latin1 text's Data are its UTF-16 units, narrowed as
// written; an Apart value's Data the QVariant to copy.
TPackedValue Classify(const QVariant &value)
{
    TPackedValue v;
    const auto apart = [&v, &value] {
        v.Kind = TPackedValue::Apart;
        v.Data = &value;
        return v;
    };
    const int type = value.typeId();
    switch (type) {
    case QMetaType::UnknownType: return v;
    case QMetaType::Bool:
        v.Kind = *static_cast<const bool *>(value.constData()) ? TPackedValue::True : TPackedValue::False;
        return v;
    case QMetaType::Int:
        v.Kind = TPackedValue::Int32;
        v.Number = *static_cast<const qint32 *>(value.constData());
        return v;
    case QMetaType::LongLong:
        v.Kind = TPackedValue::Int64;
        v.Number = *static_cast<const qint64 *>(value.constData());
        return v;
    case QMetaType::Double:
        v.Kind = TPackedValue::Double;
        v.Data = value.constData();
        return v;
    case QMetaType::QDate: {
        const QDate &d = *static_cast<const QDate *>(value.constData());
        if (!d.isValid())
            return apart();
        v.Kind = TPackedValue::Date;
        v.Number = d.toJulianDay();
        return v;
    }
    case QMetaType::QTime: {
        const QTime &t = *static_cast<const QTime *>(value.constData());
        if (!t.isValid())
            return apart();
        v.Kind = TPackedValue::Time;
        v.Number = t.msecsSinceStartOfDay();
        return v;
    }
    case QMetaType::QDateTime: {
        const QDateTime &dt = *static_cast<const QDateTime *>(value.constData());
        if (!dt.isValid() || dt.timeSpec() != Qt::UTC)
            return apart();
        v.Kind = TPackedValue::UtcStamp;
        v.Number = dt.toMSecsSinceEpoch();
        return v;
    }
    case QMetaType::QString: {
        const QString &text = *static_cast<const QString *>(value.constData());
        if (text.isNull()) {
            v.Kind = TPackedValue::NullText;
            return v;
        }
        const qsizetype n = text.size();
        if (n > kInlineLatin1Chars)
            return apart();
        const auto *units = reinterpret_cast<const char16_t *>(text.constData());
        const char16_t high = UnitsOr(units, n);
        if (high >= 0x100 && n * 2 > kInlineBytes)
            return apart();
        v.Kind = high < 0x100 ? TPackedValue::Latin1 : TPackedValue::Utf16;
        v.Number = n;
        v.Data = units;
        return v;
    }
    case QMetaType::QByteArray: {
        const QByteArray &b = *static_cast<const QByteArray *>(value.constData());
        if (b.isNull()) {
            v.Kind = TPackedValue::NullBytes;
            return v;
        }
        if (b.size() > kInlineBytes)
            return apart();
        v.Kind = TPackedValue::Bytes;
        v.Number = b.size();
        v.Data = b.constData();
        return v;
    }
    default:
        if (type == kDecimalType) {
            const TDecimal &d = *static_cast<const TDecimal *>(value.constData());
            v.Kind = TPackedValue::Decimal;
            v.Number = d.Raw;
            v.Scale = d.Scale;
            return v;
        }
        return apart();
    }
}

Q_ALWAYS_INLINE std::uint64_t Coded(std::int64_t n, const TShape &s)
{
    return s.Signed ? Zigzag(n) : static_cast<std::uint64_t>(n);
}

// Bytes enough for the value, whatever its numbers: the room it is written into before the
// row's block is made to the size written.
Q_ALWAYS_INLINE size_t Room(const TPackedValue &v)
{
    const TShape &s = kShapes[v.Kind];
    return 1 + size_t(10) * s.Numbers + static_cast<size_t>(v.Number) * s.Unit + s.Fixed;
}

// Writes the value, whose tag is K, at p (Room(v) there), p moved past it: the one writing of
// the format, by the shape of its tag. An Apart value is copied here.
template <TKind K> Q_ALWAYS_INLINE void EncodeAs(unsigned char *&p, const TPackedValue &v)
{
    constexpr TShape s = kShapes[K];
    *p++ = K;
    if constexpr (s.Numbers > 0)
        PutVarint(p, Coded(v.Number, s));
    if constexpr (s.Numbers > 1)
        PutVarint(p, Zigzag(v.Scale));
    if constexpr (K == TPackedValue::Latin1) {
        Narrow(p, static_cast<const char16_t *>(v.Data), v.Number);
        p += v.Number;
    } else if constexpr (K == TPackedValue::Apart) {
        auto *kept = new QVariant(*static_cast<const QVariant *>(v.Data));
        std::memcpy(p, &kept, sizeof kept);
        p += sizeof kept;
    } else {
        if constexpr (s.Unit > 0) {
            std::memcpy(p, v.Data, static_cast<size_t>(v.Number) * s.Unit);
            p += static_cast<size_t>(v.Number) * s.Unit;
        }
        if constexpr (s.Fixed > 0) {
            std::memcpy(p, v.Data, s.Fixed);
            p += s.Fixed;
        }
    }
}

struct TEncode
{
    unsigned char *&P;
    const TPackedValue &V;
    template <class TKindC> Q_ALWAYS_INLINE void operator()(TKindC) const { EncodeAs<TKindC::value>(P, V); }
};

Q_ALWAYS_INLINE void Encode(unsigned char *&p, const TPackedValue &v)
{
    Dispatch(v.Kind, TEncode{p, v});
}

// Deletes the values kept apart among the first count values at p.
void DropApart(const unsigned char *p, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
        if (const TPackedValue v = Decode(p); v.Kind == TPackedValue::Apart)
            delete &v.ApartValue();
}

std::uint32_t BlockSize(const unsigned char *block)
{
    std::uint32_t size;
    std::memcpy(&size, block, sizeof size);
    return size;
}

} // namespace

QVariant TPackedValue::ToVariant() const
{
    switch (Kind) {
    case Null: return {};
    case False: return QVariant(false);
    case True: return QVariant(true);
    case Int32: return QVariant(static_cast<qint32>(Number));
    case Int64: return QVariant(static_cast<qint64>(Number));
    case Double: return QVariant(AsDouble());
    case Decimal: return DecimalVariant(TDecimal{Number, static_cast<int>(Scale)});
    case Date: return QVariant(QDate::fromJulianDay(Number));
    case Time: return QVariant(QTime::fromMSecsSinceStartOfDay(static_cast<int>(Number)));
    case UtcStamp: return QVariant(QDateTime::fromMSecsSinceEpoch(Number, Qt::UTC));
    case Latin1:
    case Utf16: {
        if (Number == 0)
            return QVariant(QString::fromLatin1("", 0)); // an empty text, not a null one
        QString text(Number, Qt::Uninitialized);
        PutUnits(reinterpret_cast<char16_t *>(text.data()), *this);
        return QVariant(text);
    }
    case NullText: return QVariant(QString());
    case Bytes: return QVariant(QByteArray(static_cast<const char *>(Data), Number)); // empty, not null
    case NullBytes: return QVariant(QByteArray());
    case Apart: return ApartValue();
    }
    Q_UNREACHABLE();
    return {};
}

TRowStore::TBlock TRowStore::Pack(const TRecordBuffer &row) const
{
    // The values are written into the scratch room as they are read, then the row's block is
    // made to the size they took.
    const qsizetype count = row.size();
    constexpr size_t kCountRoom = kHeader + 10;
    if (fScratch.size() < kCountRoom)
        fScratch.resize(4096);
    unsigned char *p = fScratch.data() + kHeader;
    PutVarint(p, static_cast<std::uint64_t>(count));
    const size_t first = static_cast<size_t>(p - fScratch.data());
    bool apart = false;
    qsizetype written = 0;
    try {
        for (; written < count; ++written) {
            const TPackedValue v = Classify(row.at(written));
            const size_t at = static_cast<size_t>(p - fScratch.data());
            if (const size_t room = Room(v); fScratch.size() - at < room) {
                fScratch.resize(std::max(fScratch.size() * 2, at + room));
                p = fScratch.data() + at;
            }
            apart |= v.Kind == TPackedValue::Apart;
            Encode(p, v);
        }
    } catch (...) { // a copy of a value kept apart failed
        DropApart(fScratch.data() + first, static_cast<std::uint64_t>(written));
        throw;
    }
    const auto size = static_cast<size_t>(p - fScratch.data());
    auto *block = size <= UINT32_MAX ? static_cast<unsigned char *>(std::malloc(size)) : nullptr;
    if (!block) { // (a size past 4 GiB is not reached: large values are kept apart)
        DropApart(fScratch.data() + first, static_cast<std::uint64_t>(count));
        throw std::bad_alloc();
    }
    const auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(fScratch.data(), &size32, sizeof size32);
    fScratch[4] = apart ? kHasApart : 0;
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
        DropApart(p, count);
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
    fHeld.clear();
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
    fHeld.assign(static_cast<size_t>(fCache.size()), TPackedValue::Null);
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
        p = Skip(p);
    return p;
}

QVariant TRowStore::Value(size_t at, int field) const
{
    if (at == fCacheRow)
        return CursorValue(at, field);
    const unsigned char *p = Place(at, field);
    return p ? Decode(p).ToVariant() : QVariant();
}

bool TRowStore::Packed(size_t at, int field, TPackedValue &value) const
{
    const unsigned char *block = fRows[at];
    if (!block)
        return false;
    const unsigned char *p;
    if (at == fPlaceRow && field >= fPlaceValue) {
        p = block + fPlace;
    } else {
        p = block + kHeader;
        fPlaceCount = static_cast<int>(GetVarint(p));
        fPlaceRow = at;
        fPlaceValue = 0;
    }
    if (field < 0 || field >= fPlaceCount) {
        value = TPackedValue();
        return true;
    }
    for (; fPlaceValue < field; ++fPlaceValue)
        p = Skip(p);
    value = Decode(p);
    fPlaceValue = field + 1;
    fPlace = static_cast<std::uint32_t>(p - block);
    return true;
}

void TRowStore::Keep(size_t at) const
{
    if (at == fCacheRow)
        return;
    Seal();
    const unsigned char *p = fRows[at] + kHeader;
    const auto count = static_cast<qsizetype>(GetVarint(p));
    // A copy a caller took keeps its values: the buffer is refilled only when no one shares it.
    if (!fCache.isDetached() || fCache.size() != count) {
        fCache = TRecordBuffer(count);
        fHeld.assign(static_cast<size_t>(count), TPackedValue::Null);
    }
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
    TKind *held = fHeld.data();
    // SetInto inlined where each tag is decoded: its switch over the tag falls away.
    for (; fNextValue <= field; ++fNextValue)
        Visit(p, [&](const TPackedValue &v) { SetInto(values[fNextValue], held[fNextValue], v); });
    fNextPlace = static_cast<std::uint32_t>(p - block);
}

QVariant TRowStore::UnpackedValue(size_t at, int field) const
{
    if (at != fCacheRow) // a walk reads the values of one row in turn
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
