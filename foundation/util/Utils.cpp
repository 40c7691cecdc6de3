/*
 * Keeps a list of texts with untyped object references, in insertion order or sorted. Entries come
 * in through AddRef and InsertRef, and Delete and Clear take them out and free owned objects
 * through the deleter stored with each reference. While fSorted is set, the entries must stay in
 * the order of Compare, because Find halves the range by it; operations that could break that
 * order are refused or followed by a new Sort.
 */
#include "foundation/util/Utils.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

TStringListBase::~TStringListBase()
{
    Clear();
}

void TStringListBase::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EStringListError(u"List index out of bounds (%1)"_s.arg(Index));
}

const QString &TStringListBase::Strings(int Index) const
{
    CheckIndex(Index);
    return fEntries.at(Index).fText;
}

void TStringListBase::SetString(int Index, const QString &S)
{
    if (fSorted)
        throw EStringListError(u"Operation not allowed on sorted list"_s);
    CheckIndex(Index);
    fEntries[Index].fText = S;
}

int TStringListBase::Add(const QString &S)
{
    return AddRef(S, TObjectRef());
}

void TStringListBase::Insert(int Index, const QString &S)
{
    InsertRef(Index, S, TObjectRef());
}

int TStringListBase::Compare(const QString &A, const QString &B) const
{
    return A.compare(B, fCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

bool TStringListBase::Find(const QString &S, int &Index) const
{
    // The first of equal texts, so that an accepted duplicate goes in front of its twins.
    int low = 0, high = Count() - 1;
    bool found = false;
    while (low <= high) {
        // Equality does not end the search; it goes on to the left. For "b" in a, b, b, c the
        // middle is 1 (equal), then 0 (smaller), and low ends at 1, the first "b".
        const int mid = (low + high) / 2;
        const int c = Compare(fEntries.at(mid).fText, S);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    // When nothing matched, low is the place where S keeps the order, which AddRef uses to insert.
    Index = low;
    return found;
}

int TStringListBase::IndexOf(const QString &S) const
{
    if (fSorted) {
        int index = -1;
        return Find(S, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(fEntries.at(i).fText, S) == 0)
            return i;
    return -1;
}

int TStringListBase::AddRef(const QString &S, const TObjectRef &AObject)
{
    int index = Count();
    // An unsorted list skips the search, so the entry goes to the end and fDuplicates has no say.
    if (fSorted && Find(S, index)) {
        if (fDuplicates == dupIgnore) {
            // The existing entry keeps its object; an object the list already holds stays.
            FreeObject(AObject, -1);
            return index;
        }
        if (fDuplicates == dupError) {
            // A refused object is the caller's again.
            throw EStringListError(u"String list does not allow duplicates"_s);
        }
    }
    fEntries.insert(index, {S, AObject});
    return index;
}

void TStringListBase::InsertRef(int Index, const QString &S, const TObjectRef &AObject)
{
    if (fSorted)
        throw EStringListError(u"Operation not allowed on sorted list"_s);
    // Count itself is allowed here, unlike in CheckIndex: it appends.
    if (Index < 0 || Index > Count())
        throw EStringListError(u"List index out of bounds (%1)"_s.arg(Index));
    fEntries.insert(Index, {S, AObject});
}

const TStringListBase::TObjectRef &TStringListBase::RefAt(int Index) const
{
    CheckIndex(Index);
    return fEntries.at(Index).fObject;
}

void TStringListBase::PutRef(int Index, const TObjectRef &AObject)
{
    CheckIndex(Index);
    fEntries[Index].fObject = AObject;
}

void TStringListBase::FreeObject(const TObjectRef &AObject, int AExceptIndex)
{
    // A reference without an object has no deleter to call either.
    if (!fOwnsObjects || !AObject.fObject)
        return;
    for (int i = 0; i < Count(); ++i)
        if (i != AExceptIndex && fEntries.at(i).fObject.fObject == AObject.fObject)
            return;
    AObject.fDelete(AObject.fObject);
}

void TStringListBase::Delete(int Index)
{
    CheckIndex(Index);
    // Taken out before FreeObject looks for other holders; otherwise the entry would count as one
    // and its object would never be freed.
    const TEntry entry = fEntries.takeAt(Index);
    FreeObject(entry.fObject, -1);
}

void TStringListBase::Clear()
{
    // Taken out first: a destructor that looks at the list sees it consistent.
    QList<TEntry> entries;
    entries.swap(fEntries);
    if (!fOwnsObjects)
        return;
    // An object held by several entries is freed once.
    QSet<void *> freed;
    for (const TEntry &entry : std::as_const(entries)) {
        void *object = entry.fObject.fObject;
        if (object && !freed.contains(object)) {
            freed.insert(object);
            entry.fObject.fDelete(object);
        }
    }
}

void TStringListBase::Sort()
{
    // Stable, so texts that compare equal, such as "b" and "B" without case sensitivity, keep
    // their relative order.
    std::stable_sort(fEntries.begin(), fEntries.end(),
                     [this](const TEntry &A, const TEntry &B) { return Compare(A.fText, B.fText) < 0; });
}

void TStringListBase::SetSorted(bool AValue)
{
    // A list already sorted is in order and needs no second pass. Equal texts present before
    // sorting stay, whatever fDuplicates says.
    if (AValue && !fSorted)
        Sort();
    fSorted = AValue;
}

void TStringListBase::SetCaseSensitive(bool AValue)
{
    if (AValue == fCaseSensitive)
        return;
    // Set before sorting, because Compare reads it. The old order may not hold under the new rule,
    // and Find would then miss entries.
    fCaseSensitive = AValue;
    if (fSorted)
        Sort();
}
