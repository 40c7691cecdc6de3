/*
 * Checks TStringList, a list of texts that each may carry an object, above all who frees those
 * objects. The counting types record each construction and destruction in static counters, and the
 * fixture resets them before a test and expects no live object after it. An owning list must free
 * an object when its entry is deleted, when the list is cleared or destroyed, and when a duplicate
 * is refused; a list without ownership must never free one. The other tests fix the order, search,
 * index and copy rules that callers rely on.
 */
#include "foundation/util/Utils.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Counts live objects and how often each was destroyed.
struct TCounted
{
    // Shared by all instances, TDerived included, so the counts mean something only after Reset.
    static inline int sAlive = 0;
    static inline int sDestroyed = 0;
    static void Reset() { sAlive = sDestroyed = 0; }

    TCounted() { ++sAlive; }
    explicit TCounted(QString AName) : fName(std::move(AName)) { ++sAlive; }
    // Virtual, so that deleting a TDerived through a TCounted pointer runs the right destructor.
    virtual ~TCounted()
    {
        --sAlive;
        ++sDestroyed;
    }
    // Gives the entry its text when an object is added without one. Objects without a name share
    // "unnamed" and so count as duplicates of each other.
    QString ToString() const { return fName.isEmpty() ? u"unnamed"_s : fName; }
    QString fName;
};

struct TDerived : TCounted
{
    using TCounted::TCounted;
};

// Has no relation to TCounted and keeps its own counter. The fixture does not reset that counter,
// so a test that reads it must set it to zero first.
struct TUnrelated
{
    virtual ~TUnrelated() { ++sDestroyed; }
    static inline int sDestroyed = 0;
};

class StringListTest : public ::testing::Test
{
protected:
    void SetUp() override { TCounted::Reset(); }
    // Runs after the locals of the test body are gone. A count above zero means a leak, one below
    // zero a second destruction.
    void TearDown() override { EXPECT_EQ(TCounted::sAlive, 0) << "an object leaked or was freed twice"; }
};

std::unique_ptr<TStringList<TCounted>> SortedIgnoring(bool AOwns)
{
    auto list = std::make_unique<TStringList<TCounted>>(AOwns);
    // The rule for duplicates acts only on a sorted list, so both settings are needed.
    list->SetSorted(true);
    list->SetDuplicates(dupIgnore);
    return list;
}

} // namespace

TEST_F(StringListTest, OwningListFreesEachObjectOnce)
{
    {
        TStringList<TCounted> list(true);
        list.Add(new TCounted(u"a"_s));
        list.Add(new TCounted(u"b"_s));
        list.Add(new TCounted(u"c"_s));
        // An entry without an object adds nothing to the counts: Delete frees "a", Clear frees "b"
        // and "c", and the destructor frees "d", four in all.
        list.Add(u"text only"_s);
        list.Delete(0);
        EXPECT_EQ(TCounted::sDestroyed, 1);
        list.Clear();
        EXPECT_EQ(TCounted::sDestroyed, 3);
        list.Add(new TCounted(u"d"_s));
    }
    EXPECT_EQ(TCounted::sDestroyed, 4);
}

TEST_F(StringListTest, ListWithoutOwnershipFreesNothing)
{
    // These live on the stack and outlast the list, so a delete by the list would be an error.
    TCounted a(u"a"_s), b(u"b"_s);
    {
        TStringList<TCounted> list;
        EXPECT_FALSE(list.OwnsObjects());
        list.Add(&a);
        list.Add(&b);
        list.Delete(0);
        list.Clear();
        list.Add(&a);
    }
    EXPECT_EQ(TCounted::sDestroyed, 0);
}

TEST_F(StringListTest, RefusedDuplicateIsFreedByAnOwningList)
{
    auto list = SortedIgnoring(true);
    auto *first = new TCounted(u"k"_s);
    EXPECT_EQ(list->Add(new TCounted(u"a"_s)), 0);
    EXPECT_EQ(list->Add(first), 1);
    // "K" equals "k" when case is ignored. The call returns the index of the stored entry and
    // frees the new object, so the caller must not use that pointer afterwards.
    EXPECT_EQ(list->Add(u"K"_s, new TCounted(u"second"_s)), 1);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(TCounted::sDestroyed, 1);
    EXPECT_EQ(list->GetObject(1), first);
    // The very object already in the list stays alive.
    EXPECT_EQ(list->Add(first), 1);
    EXPECT_EQ(TCounted::sDestroyed, 1);
    list.reset();
    EXPECT_EQ(TCounted::sDestroyed, 3);
}

TEST_F(StringListTest, RefusedDuplicateStaysWithTheCallerWithoutOwnership)
{
    auto list = SortedIgnoring(false);
    TCounted first(u"k"_s), second(u"k"_s);
    list->Add(&first);
    // The index returned is that of the first entry. The caller still holds the refused object and
    // must free it when it came from new.
    EXPECT_EQ(list->Add(&second), 0);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(list->GetObject(0), &first);
    EXPECT_EQ(TCounted::sDestroyed, 0);
}

TEST_F(StringListTest, DuplicateRules)
{
    TStringList<TCounted> list;
    list.SetSorted(true);
    list.SetDuplicates(dupError);
    list.Add(u"b"_s);
    EXPECT_THROW(list.Add(u"B"_s), EStringListError);
    list.SetDuplicates(dupAccept);
    list.Add(u"B"_s);
    list.Add(u"a"_s);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], u"a"_s);
    // An unsorted list takes duplicates whatever Duplicates says.
    TStringList<TCounted> plain;
    plain.SetDuplicates(dupError);
    plain.Add(u"x"_s);
    plain.Add(u"x"_s);
    EXPECT_EQ(plain.Count(), 2);
}

TEST_F(StringListTest, SortingAndSearch)
{
    TStringList<TCounted> list;
    for (const QString &s : {u"pera"_s, u"Banana"_s, u"maçã"_s, u"abacate"_s})
        list.Add(s);
    EXPECT_EQ(list.IndexOf(u"BANANA"_s), 1);
    // Turning sorting on also reorders the entries already there.
    list.SetSorted(true);
    EXPECT_EQ(list[0], u"abacate"_s);
    EXPECT_EQ(list[1], u"Banana"_s);
    EXPECT_EQ(list.IndexOf(u"banana"_s), 1);
    EXPECT_EQ(list.IndexOf(u"kiwi"_s), -1);
    int at = -1;
    EXPECT_FALSE(list.Find(u"kiwi"_s, at));
    // On a miss Find gives the place where the text would go: after abacate and Banana, before
    // maçã.
    EXPECT_EQ(at, 2);
    // The change sorts the list again: by exact letters a capital B comes before a small a.
    list.SetCaseSensitive(true);
    EXPECT_EQ(list[0], u"Banana"_s);
    EXPECT_EQ(list.IndexOf(u"banana"_s), -1);
    // The order decides the place in a sorted list, so a caller may not choose a position or
    // change a text there.
    EXPECT_THROW(list.Insert(0, u"x"_s), EStringListError);
    EXPECT_THROW(list.SetString(0, u"x"_s), EStringListError);
}

TEST_F(StringListTest, IndexErrors)
{
    TStringList<TCounted> list;
    list.Add(u"a"_s);
    EXPECT_THROW(list.GetObject(1), EStringListError);
    EXPECT_THROW(list.GetObject(-1), EStringListError);
    EXPECT_THROW(list.Delete(1), EStringListError);
    EXPECT_THROW(list.Strings(5), EStringListError);
    // An index equal to Count appends; only a larger one is an error.
    EXPECT_NO_THROW(list.Insert(1, u"b"_s));
    EXPECT_THROW(list.Insert(3, u"c"_s), EStringListError);
}

TEST_F(StringListTest, ObjectsOfAnotherClass)
{
    TStringList<TCounted> list(true);
    TUnrelated::sDestroyed = 0;
    auto *derived = new TDerived(u"d"_s);
    list.Add(new TCounted(u"base"_s));
    // The list accepts and owns an object of another class, but GetObject gives null for it, so
    // null does not prove that an entry is empty.
    list.AddObject(u"other"_s, new TUnrelated());
    list.Add(derived);
    list.Add(u"none"_s);
    EXPECT_EQ(list.GetObject(1), nullptr);
    EXPECT_EQ(list.GetObject(2), derived);
    EXPECT_EQ(list.ToObjectArray(), (QList<TCounted *>{list.GetObject(0), nullptr, derived, nullptr}));
    EXPECT_EQ(list.GetObject(u"D"_s), derived);
    EXPECT_EQ(list.GetObject(u"missing"_s), nullptr);

    // True asks for exactly that class, false also accepts derived ones; the second argument is
    // where the search starts. From index 1 only the TDerived at 2 matches, and only with false.
    EXPECT_EQ(list.FindInstanceOf<TCounted>(true), 0);
    EXPECT_EQ(list.FindInstanceOf<TDerived>(true), 2);
    EXPECT_EQ(list.FindInstanceOf<TCounted>(true, 1), -1);
    EXPECT_EQ(list.FindInstanceOf<TCounted>(false, 1), 2);
    EXPECT_EQ(list.FindInstanceOf<TUnrelated>(true), 1);
    EXPECT_EQ(list.FindInstanceOf<TCounted>(false, list.Count()), -1);
    list.Clear();
    EXPECT_EQ(TUnrelated::sDestroyed, 1);
}

TEST_F(StringListTest, PutObjectDoesNotFreeTheReplacedObject)
{
    TCounted kept(u"kept"_s);
    TStringList<TCounted> list(true);
    list.AddObject(u"x"_s, &kept);
    // The stack object has to leave the owning list before Clear, which would otherwise delete it.
    // PutObject frees nothing, so whoever replaces an object must look after the old one.
    list.PutObject(0, new TCounted(u"new"_s));
    EXPECT_EQ(TCounted::sDestroyed, 0);
    list.Clear();
    EXPECT_EQ(TCounted::sDestroyed, 1);
}

TEST_F(StringListTest, CopyFromSharesObjects)
{
    TStringList<TCounted> source(true);
    source.Add(new TCounted(u"a"_s));
    source.Add(new TCounted(u"b"_s));
    source.SetTag(7);

    // This list does not own, so the shared objects stay valid only while source keeps them.
    TStringList<TCounted> copy;
    copy.Add(u"old"_s);
    // A null source changes nothing, even when the flag asks to clear first.
    copy.CopyFrom(nullptr, true);
    EXPECT_EQ(copy.Count(), 1);
    copy.CopyFrom(&source, false);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.GetObject(2), source.GetObject(1));
    copy.CopyFrom(&source, true);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Tag(), 0);

    // Copying a list into itself doubles its entries once; the shared objects are freed once.
    source.CopyFrom(&source, false);
    EXPECT_EQ(source.Count(), 4);
    source.CopyFrom(&source, true);
    EXPECT_EQ(source.Count(), 4);

    // Two owners would free each object twice: refused, and nothing changes.
    TStringList<TCounted> owner(true);
    owner.Add(new TCounted(u"z"_s));
    // The refusal comes before the clearing, so the list keeps its one entry.
    EXPECT_THROW(owner.CopyFrom(&source, true), EStringListError);
    EXPECT_EQ(owner.Count(), 1);
}

TEST_F(StringListTest, AddCreatesAnObject)
{
    TStringList<TCounted> list(true);
    TCounted *made = list.Add();
    EXPECT_EQ(list.GetObject(0), made);
    EXPECT_EQ(list[0], u"unnamed"_s);

    auto sorted = SortedIgnoring(true);
    TCounted *first = sorted->Add();
    // The text is "unnamed" again, so the duplicate rule hands back the stored object. A caller
    // cannot count on a new one from a sorted list.
    EXPECT_EQ(sorted->Add(), first);
    EXPECT_EQ(sorted->Count(), 1);
}

TEST_F(StringListTest, ListsOfLists)
{
    // The log lines of each task: one list of texts per key.
    TStringList<QStringList> logs(true);
    logs.SetSorted(true);
    logs.AddObject(u"task2"_s, new QStringList{u"b"_s});
    logs.AddObject(u"task1"_s, new QStringList{u"a"_s});
    // GetObject returns the stored list itself, so the append changes it in place.
    logs.GetObject(u"TASK2"_s)->append(u"c"_s);
    EXPECT_EQ(*logs.GetObject(1), (QStringList{u"b"_s, u"c"_s}));
}
