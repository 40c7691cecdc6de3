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
// Reading: the store keeps one row unpacked, from its first value to the last one read (the
// cursor's row): CursorValue unpacks up to the value asked for, Row the rest, each value once; Value reads a value of any
// row, unpacking it without keeping it when that row is not the one kept. One row may be held
// unpacked as given, as a reader that passes each row once hands it in (Adopt): it is packed
// only when another row needs the room.

#include <QList>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <vector>

using TRecordBuffer = QList<QVariant>;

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

    // Bytes the rows hold (blocks and values kept apart, not the allocator's own overhead).
    size_t PackedBytes() const { return fPackedBytes; }

private:
    using TBlock = unsigned char *;
    TBlock Pack(const TRecordBuffer &row) const;
    void Free(TBlock block);
    void Seal() const; // packs an adopted row before another row is touched
    void Forget() const { fCacheRow = kNone; }
    void Keep(size_t at) const; // makes row at the one kept unpacked
    void UnpackTo(qsizetype field) const; // unpacks the kept row up to field
    QVariant UnpackedValue(size_t at, int field) const;
    const unsigned char *Place(size_t at, int field) const;

    static constexpr size_t kNone = ~size_t(0);
    // A null entry is the adopted row, held in fCache.
    mutable std::vector<TBlock> fRows;
    // The row kept unpacked: its values before fNextValue, and where that value lies in the block.
    mutable TRecordBuffer fCache;
    mutable size_t fCacheRow = kNone;
    mutable qsizetype fNextValue = 0;
    mutable std::uint32_t fNextPlace = 0;
    mutable bool fAdopted = false;
    mutable size_t fPackedBytes = 0;
    mutable std::vector<unsigned char> fScratch;
};
