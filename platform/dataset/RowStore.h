#pragma once

// The rows a dataset holds, each packed into one byte block about the size of its values: a tag
// byte per value, integers, dates and times as variable-length numbers, doubles in 8 bytes,
// decimals as their raw integer and scale, texts in Latin-1 when every character fits there
// (UTF-16 otherwise), bytes as they are. A row of QVariants would take 32 bytes a value and a
// heap block per text, several times the row's own size.
//
// Every value reads back as it was stored: the same type, NULL (an invalid QVariant) apart from
// a null or an empty text, a wall clock as the same wall clock. A value of any other kind (a
// time zone's date-time, an unsigned integer, a list) and a text or blob too large to copy at
// each read is kept as a QVariant of its own, which the row points to.
//
// Reading: Value decodes one value; Row decodes a whole row into a buffer the store keeps (one
// row at a time: the next Row of another row, or any change, reuses it). One row may be held
// unpacked, as a reader that passes each row once hands it in (Adopt): it is packed only when
// another row needs the room.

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
    // The same for reading every value of one row in turn: its values' places are found once.
    QVariant CursorValue(size_t at, int field) const;
    // The whole row, valid until the next Row of another row or any change of the store.
    const TRecordBuffer &Row(size_t at) const;

    // Bytes the rows hold (blocks and values kept apart, not the allocator's own overhead).
    size_t PackedBytes() const { return fPackedBytes; }

private:
    using TBlock = unsigned char *;
    TBlock Pack(const TRecordBuffer &row) const;
    void Free(TBlock block);
    void Seal() const; // packs an adopted row before another row is touched
    void Forget() const
    {
        fCacheRow = kNone;
        fPlacesRow = kNone;
    }
    const unsigned char *Place(size_t at, int field) const;

    static constexpr size_t kNone = ~size_t(0);
    // A null entry is the adopted row, held in fCache.
    mutable std::vector<TBlock> fRows;
    mutable TRecordBuffer fCache;
    mutable size_t fCacheRow = kNone;
    mutable bool fAdopted = false;
    mutable std::vector<std::uint32_t> fPlaces; // offsets of the values of fPlacesRow
    mutable size_t fPlacesRow = kNone;
    mutable size_t fPackedBytes = 0;
    mutable std::vector<unsigned char> fScratch;
};
