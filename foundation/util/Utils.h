#pragma once

#include "platform/core/tlErrors.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

enum TDuplicates { dupIgnore, dupAccept, dupError };

// The untyped part of TStringList<T>: entries of a text and an object, optionally sorted
// (binary search, duplicates ignored, accepted or refused) and owning their objects.
// Errors raise EStringListError.
class TStringListBase
{
public:
    TStringListBase(const TStringListBase &) = delete;
    TStringListBase &operator=(const TStringListBase &) = delete;

    int Count() const { return int(fEntries.size()); }
    const QString &Strings(int Index) const;
    const QString &operator[](int Index) const { return Strings(Index); }
    // Not allowed on a sorted list.
    void SetString(int Index, const QString &S);

    // Adds an entry without an object; see AddObject for sorted lists.
    int Add(const QString &S);
    // Not allowed on a sorted list.
    void Insert(int Index, const QString &S);
    // Frees the entry's object when the list owns it.
    void Delete(int Index);
    void Clear();
    // Entry of the text (CaseSensitive decides), by binary search in a sorted list; -1 if none.
    int IndexOf(const QString &S) const;
    // Binary search of a sorted list: True when found; Index is the place of S either way.
    bool Find(const QString &S, int &Index) const;
    void Sort();

    bool Sorted() const { return fSorted; }
    void SetSorted(bool AValue);
    TDuplicates Duplicates() const { return fDuplicates; }
    void SetDuplicates(TDuplicates AValue) { fDuplicates = AValue; }
    bool CaseSensitive() const { return fCaseSensitive; }
    void SetCaseSensitive(bool AValue);
    bool OwnsObjects() const { return fOwnsObjects; }
    void SetOwnsObjects(bool AValue) { fOwnsObjects = AValue; }
    std::int32_t Tag() const { return fTag; }
    void SetTag(std::int32_t AValue) { fTag = AValue; }

protected:
    // An entry's object with what the typed list needs of it: its class, how to delete it,
    // and the pointer as the list's element class (null when of another class).
    struct TObjectRef
    {
        void *fObject = nullptr;
        void *fTyped = nullptr;
        const std::type_info *fType = nullptr;
        void (*fDelete)(void *) = nullptr;
    };

    explicit TStringListBase(bool AOwnsObjects) : fOwnsObjects(AOwnsObjects) {}
    virtual ~TStringListBase();

    // Adds as a sorted or unsorted list does; with dupIgnore an equal text adds nothing and
    // gives the existing index, and an owning list then frees AObject.
    int AddRef(const QString &S, const TObjectRef &AObject);
    void InsertRef(int Index, const QString &S, const TObjectRef &AObject);
    const TObjectRef &RefAt(int Index) const;
    // Replaces the object without freeing the one it replaces.
    void PutRef(int Index, const TObjectRef &AObject);
    void CheckIndex(int Index) const;

private:
    struct TEntry
    {
        QString fText;
        TObjectRef fObject;
    };

    int Compare(const QString &A, const QString &B) const;
    // Frees an owned object unless another entry still holds it.
    void FreeObject(const TObjectRef &AObject, int AExceptIndex);

    QList<TEntry> fEntries;
    bool fSorted = false;
    TDuplicates fDuplicates = dupIgnore;
    bool fCaseSensitive = false;
    bool fOwnsObjects;
    std::int32_t fTag = 0;
};

// A string list whose objects are of the class T (or derived from it).
template <class T> class TStringList : public TStringListBase
{
public:
    TStringList() : TStringListBase(false) {}
    explicit TStringList(bool AOwnsObjects) : TStringListBase(AOwnsObjects) {}
    ~TStringList() override = default;

    using TStringListBase::Add;

    // The object of the entry when it is a T; null for none or an object of another class.
    virtual T *GetObject(int Index) const { return static_cast<T *>(RefAt(Index).fTyped); }
    // Sets the object of the entry; the object it replaces is not freed.
    virtual void PutObject(int Index, T *AObject) { PutRef(Index, MakeRef(AObject)); }

    // Under the text of AObject->ToString().
    int Add(T *AObject) { return AddObject(AObject->ToString(), AObject); }
    int Add(const QString &S, T *AObject) { return AddObject(S, AObject); }
    // A new T added under its ToString(). When a sorted list that ignores duplicates and owns
    // its objects refuses it, the object of the existing entry is returned.
    T *Add()
    {
        T *object = new T();
        const int index = Add(object);
        return OwnsObjects() ? GetObject(index) : object;
    }
    // U may be any class: an object of a class other than T (or derived) is kept but
    // GetObject gives null for it.
    template <class U> int AddObject(const QString &S, U *AObject) { return AddRef(S, MakeRef(AObject)); }
    template <class U> void InsertObject(int Index, const QString &S, U *AObject)
    {
        InsertRef(Index, S, MakeRef(AObject));
    }

    QList<T *> ToObjectArray() const
    {
        QList<T *> objects;
        objects.reserve(Count());
        for (int i = 0; i < Count(); ++i)
            objects.append(GetObject(i));
        return objects;
    }

    // Adds every entry of ASource; the objects are shared, so both lists may not own them
    // (raises EStringListError before changing anything).
    void CopyFrom(const TStringList<T> *ASource, bool AClear)
    {
        if (!ASource)
            return;
        if (OwnsObjects() && ASource->OwnsObjects() && ASource != this && ASource->Count() > 0)
            throw EStringListError(QStringLiteral("Two lists cannot own the same objects"));
        if (ASource == this && AClear)
            return;
        if (AClear)
            Clear();
        const int count = ASource->Count();
        for (int i = 0; i < count; ++i)
            AddRef(ASource->Strings(i), ASource->RefAt(i));
    }

    T *GetObject(const QString &S) const
    {
        const int index = IndexOf(S);
        return index < 0 ? nullptr : GetObject(index);
    }

    // First entry from AStartAt whose object is exactly a C (AExact) or a C or derived.
    template <class C> int FindInstanceOf(bool AExact, int AStartAt = 0) const
    {
        for (int i = std::max(AStartAt, 0); i < Count(); ++i) {
            const TObjectRef &ref = RefAt(i);
            if (!ref.fObject)
                continue;
            if (*ref.fType == typeid(C))
                return i;
            if (AExact || !ref.fTyped)
                continue;
            if constexpr (std::is_polymorphic_v<T> && std::is_polymorphic_v<C>) {
                if (dynamic_cast<const C *>(static_cast<const T *>(ref.fTyped)))
                    return i;
            }
        }
        return -1;
    }

private:
    template <class U> static TObjectRef MakeRef(U *AObject)
    {
        TObjectRef ref;
        if (!AObject)
            return ref;
        ref.fObject = const_cast<std::remove_const_t<U> *>(AObject);
        if constexpr (std::is_polymorphic_v<U>)
            ref.fType = &typeid(*AObject);
        else
            ref.fType = &typeid(U);
        ref.fDelete = [](void *AObj) { delete static_cast<U *>(AObj); };
        if constexpr (std::is_convertible_v<U *, T *>)
            ref.fTyped = static_cast<T *>(AObject);
        else if constexpr (std::is_polymorphic_v<U> && std::is_polymorphic_v<T>)
            ref.fTyped = dynamic_cast<T *>(AObject);
        return ref;
    }
};
