#pragma once

// The rows a dataset holds, each packed into one byte block about the size of its values: a tag
// byte per value, integers, dates and times as variable-length numbers, doubles in 8 bytes,
// decimals as their raw integer and scale, texts in Latin-1 when every character fits there
// (UTF-16 otherwise), bytes as they are. A row of QVariants would take 32 bytes a value and a
// heap block per text, several times the row's own size.
//
// Every value reads back as it was stored: the same type, NULL (an invalid QVariant) apart from
// a null or an empty text, a wall clock as the same wall clock. A value of any other kind (a
// time zone's date-time, an unsigned integer, a list), a blob over 2 KiB and a text too large to
// copy at each read (over 2 KiB in UTF-16, over 64 Ki characters in Latin-1) is kept as a
// QVariant of its own, which the row points to.
//
// The format is a table of the tags' shapes (RowStore.cpp, kShapes: the numbers after a tag and
// the bytes that follow them) and one decoder that reads any value by it into a TPackedValue;
// the QVariant of a value, its unpacking over the value of the row before and the skipping of
// it are built on that decoder, and a row is packed from the same value form.
//
// Reading: the store keeps one row unpacked, from its first value to the last one read (the
// cursor's row): CursorValue unpacks up to the value asked for, Row the rest, each value once;
// Value reads a value of any row, unpacking it without keeping it when that row is not the one
// kept; Packed reads a value where it lies, for a reader that formats the values itself. One row
// may be held unpacked as given, as a reader that passes each row once hands it in (Adopt): it
// is packed only when another row needs the room.

#include <QList>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using TRecordBuffer = QList<QVariant>;

// One value as its row holds it, read in place: what the tag says and the numbers and bytes
// after it. Valid until the store changes.
struct TPackedValue
{
    // The tags of the format, in the order they are stored.
    enum TKind : unsigned char {
        Null,
        False,
        True,
        Int32,    // Number
        Int64,    // Number
        Double,   // Data: the 8 bytes of the double (not aligned)
        Decimal,  // Number the raw value, Scale
        Date,     // Number the Julian day
        Time,     // Number the milliseconds since midnight
        UtcStamp, // Number the milliseconds since the epoch of a Qt::UTC date-time
        Latin1,   // Number characters at Data, a byte each
        Utf16,    // Number UTF-16 units at Data (not aligned)
        NullText,
        Bytes, // Number bytes at Data
        NullBytes,
        Apart, // Data: the QVariant kept apart, of any other kind
    };
    static constexpr int kKinds = Apart + 1;

    TKind Kind = Null;
    qint64 Number = 0;
    qint64 Scale = 0;
    const void *Data = nullptr;

    const unsigned char *Chars() const { return static_cast<const unsigned char *>(Data); }
    double AsDouble() const
    {
        double d;
        std::memcpy(&d, Data, sizeof d);
        return d;
    }
    const QVariant &ApartValue() const { return *static_cast<const QVariant *>(Data); }
    // The value as Value gives it.
    QVariant ToVariant() const;
};

class TRowStore
{
public:
    TRowStore() = default;
    ~TRowStore() { clear(); }
    TRowStore(const TRowStore &) = delete;
    TRowStore &operator=(const TRowStore &) = delete;

    size_t size() const { return fRows.size(); }
    bool empty() const { return fRows.empty(); }
    void clear();
    void reserve(size_t count) { fRows.reserve(count); }

    void push_back(const TRecordBuffer &row) { insert(fRows.size(), row); }
    void insert(size_t at, const TRecordBuffer &row);
    void replace(size_t at, const TRecordBuffer &row);
    void erase(size_t at);
    // Drops every row and holds row, unpacked, as the only one.
    void Adopt(TRecordBuffer &&row);
    // The unpacked row of the last Adopt while it is still the only row, moved out (for the next
    // fetch to fill again); an empty buffer otherwise. The store is left empty.
    TRecordBuffer TakeAdopted();

    // The number of values of a row.
    int ValueCount(size_t at) const;
    // One value of a row; NULL past its values.
    QVariant Value(size_t at, int field) const;
    // The same through the row kept unpacked, which becomes this row.
    QVariant CursorValue(size_t at, int field) const
    {
        if (at == fCacheRow && field >= 0 && field < fNextValue) // a walk's second read of a value
            return fCache.at(field);
        return UnpackedValue(at, field);
    }
    // The whole row, valid until another row is kept unpacked or the store changes.
    const TRecordBuffer &Row(size_t at) const;
    // One value of a row where it lies (a Null past its values), read cheaply when the values of
    // a row are read in their order; false for the row held unpacked as given (Adopt), which
    // Value reads.
    bool Packed(size_t at, int field, TPackedValue &value) const;

    // Bytes the rows hold (blocks and values kept apart, not the allocator's own overhead).
    size_t PackedBytes() const { return fPackedBytes; }

private:
    using TBlock = unsigned char *;
    TBlock Pack(const TRecordBuffer &row) const;
    void Free(TBlock block);
    void Seal() const; // packs an adopted row before another row is touched
    void Forget() const { fCacheRow = fPlaceRow = kNone; }
    void Keep(size_t at) const;           // makes row at the one kept unpacked
    void UnpackTo(qsizetype field) const; // unpacks the kept row up to field
    QVariant UnpackedValue(size_t at, int field) const;
    const unsigned char *Place(size_t at, int field) const;

    static constexpr size_t kNone = ~size_t(0);
    // A null entry is the adopted row, held in fCache.
    mutable std::vector<TBlock> fRows;
    // The row kept unpacked: its values before fNextValue, and where that value lies in the block.
    // fHeld: the tag each value of fCache was last unpacked from (Null for one the store did not
    // unpack), which tells the type of the value, for unpacking the next row over it.
    mutable TRecordBuffer fCache;
    mutable std::vector<TPackedValue::TKind> fHeld;
    mutable size_t fCacheRow = kNone;
    mutable qsizetype fNextValue = 0;
    mutable std::uint32_t fNextPlace = 0;
    mutable bool fAdopted = false;
    mutable size_t fPackedBytes = 0;
    mutable std::vector<unsigned char> fScratch; // the room a row is packed into first
    // Where Packed read last: the row, the value after, and where that lies in the block.
    mutable size_t fPlaceRow = kNone;
    mutable int fPlaceValue = 0;
    mutable int fPlaceCount = 0;
    mutable std::uint32_t fPlace = 0;
};
