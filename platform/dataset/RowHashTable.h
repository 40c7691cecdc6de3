#pragma once

// Row positions by key hash for the dataset's indexes: one flat array with open addressing, so
// that looking up a key with one row touches one slot; a hash with several rows keeps them,
// ascending, in a list, which also knows whether all its rows hold the same key (not merely the
// same hash): then one row answers for all.

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

class TRowHashTable
{
public:
    struct TRows
    {
        std::span<const int> Rows;
        bool SameKey = true;
    };

    void Reserve(size_t rows)
    {
        if ((rows + 1) * 2 > fSlots.size())
            Rehash(rows + 1);
    }

    TRows Rows(size_t hash) const
    {
        const TSlot *slot = Find(hash);
        if (!slot)
            return {};
        if (slot->Row >= 0)
            return {{&slot->Row, 1}, true};
        const size_t list = static_cast<size_t>(slot->List);
        return {fLists[list], !fMixed[list]};
    }

    // sameKey(a, b): rows a and b hold the same key.
    template <class TSameKey> void Add(size_t hash, int row, const TSameKey &sameKey)
    {
        if ((fUsed + fDead + 1) * 2 > fSlots.size())
            Rehash(fUsed + 1);
        const size_t mask = fSlots.size() - 1;
        size_t i = Mix(hash) & mask;
        size_t dead = fSlots.size();
        for (;; i = (i + 1) & mask) {
            TSlot &slot = fSlots[i];
            if (slot.Row == kEmpty)
                break;
            if (slot.Row == kDead) {
                if (dead == fSlots.size())
                    dead = i;
            } else if (slot.Hash == hash) {
                AddToSlot(slot, row, sameKey);
                return;
            }
        }
        if (dead != fSlots.size()) {
            i = dead;
            --fDead;
        }
        fSlots[i] = {hash, row, -1};
        ++fUsed;
    }

    void Remove(size_t hash, int row)
    {
        TSlot *slot = Find(hash);
        if (!slot)
            return;
        if (slot->Row >= 0) {
            if (slot->Row == row) {
                slot->Row = kDead;
                --fUsed;
                ++fDead;
            }
            return;
        }
        std::vector<int> &list = fLists[static_cast<size_t>(slot->List)];
        const auto pos = std::lower_bound(list.begin(), list.end(), row);
        if (pos != list.end() && *pos == row)
            list.erase(pos);
        if (list.size() == 1) {
            slot->Row = list.front();
            list.clear();
            fFreeLists.push_back(slot->List);
            slot->List = -1;
        }
    }

    // Store positions from `from` on move by delta.
    void Shift(int from, int delta)
    {
        for (TSlot &slot : fSlots)
            if (slot.Row >= from)
                slot.Row += delta;
        for (std::vector<int> &list : fLists)
            for (auto it = std::lower_bound(list.begin(), list.end(), from); it != list.end(); ++it)
                *it += delta;
    }

private:
    static constexpr int kEmpty = -1;
    static constexpr int kDead = -2;
    static constexpr int kList = -3;
    struct TSlot
    {
        size_t Hash;
        int Row;  // the one row, or kEmpty, kDead, kList
        int List; // index into fLists when Row is kList
    };

    static size_t Mix(size_t h)
    {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

    const TSlot *Find(size_t hash) const
    {
        if (fSlots.empty())
            return nullptr;
        const size_t mask = fSlots.size() - 1;
        for (size_t i = Mix(hash) & mask;; i = (i + 1) & mask) {
            const TSlot &slot = fSlots[i];
            if (slot.Row == kEmpty)
                return nullptr;
            if (slot.Row != kDead && slot.Hash == hash)
                return &slot;
        }
    }
    TSlot *Find(size_t hash) { return const_cast<TSlot *>(std::as_const(*this).Find(hash)); }

    template <class TSameKey> void AddToSlot(TSlot &slot, int row, const TSameKey &sameKey)
    {
        if (slot.Row >= 0) {
            int list = -1;
            if (fFreeLists.empty()) {
                list = static_cast<int>(fLists.size());
                fLists.emplace_back();
                fMixed.push_back(false);
            } else {
                list = fFreeLists.back();
                fFreeLists.pop_back();
            }
            fLists[static_cast<size_t>(list)] = {std::min(slot.Row, row), std::max(slot.Row, row)};
            fMixed[static_cast<size_t>(list)] = !sameKey(slot.Row, row);
            slot.Row = kList;
            slot.List = list;
            return;
        }
        const size_t list = static_cast<size_t>(slot.List);
        std::vector<int> &rows = fLists[list];
        if (!fMixed[list] && !sameKey(rows.front(), row))
            fMixed[list] = true; // stays so until the list goes: a row fewer does not prove the rest alike
        rows.insert(std::lower_bound(rows.begin(), rows.end(), row), row);
    }

    // Room for `keys` keys at half load at most; drops the tombstones.
    void Rehash(size_t keys)
    {
        size_t size = 16;
        while (size < keys * 2)
            size *= 2;
        std::vector<TSlot> old(size, TSlot{0, kEmpty, -1});
        old.swap(fSlots);
        fDead = 0;
        const size_t mask = size - 1;
        for (const TSlot &slot : old) {
            if (slot.Row == kEmpty || slot.Row == kDead)
                continue;
            size_t i = Mix(slot.Hash) & mask;
            while (fSlots[i].Row != kEmpty)
                i = (i + 1) & mask;
            fSlots[i] = slot;
        }
    }

    std::vector<TSlot> fSlots;
    std::vector<std::vector<int>> fLists;
    std::vector<char> fMixed; // per list: its rows hold different keys that share the hash
    std::vector<int> fFreeLists;
    size_t fUsed = 0;
    size_t fDead = 0;
};
