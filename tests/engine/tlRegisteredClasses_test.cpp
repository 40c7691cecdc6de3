/*
 * Checks a registry that maps names to classes and the factories that build them, first with small
 * local classes, then with the name lists and global registries of the engine. Registering treats
 * names that differ only in case as the same, while look-ups and removal by name compare exactly,
 * so the spelling first registered is the one callers must use. Table look-up adds a fallback on
 * top: an exact name first, then the "*" entry. The last tests hold the engine's own lists to the
 * rules this needs, and check that the global registries exist only between their create and free
 * calls.
 */
#include "engine/tlRegisteredClasses.h"

#include "engine/families/tlTableExecuterClasses.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Stand-ins for executer classes: a base made from one argument and two subclasses.
struct TBase
{
    // The counter is the registry's extra factory argument; taken by reference, it shows both that
    // the argument reaches the constructor and how many objects were built.
    explicit TBase(int &ACreated) { ++ACreated; }
    virtual ~TBase() = default;
    virtual QString Kind() const { return QStringLiteral("base"); }
};
struct TFirst : TBase
{
    using TBase::TBase;
    QString Kind() const override { return QStringLiteral("first"); }
};
struct TSecond : TBase
{
    using TBase::TBase;
    QString Kind() const override { return QStringLiteral("second"); }
};
using TRegistry = TtlRegisteredClasses<TBase, int &>;

TEST(RegisteredClasses, FirstRegistrationOfANameWinsWhateverItsCase)
{
    TRegistry r;
    r.Register<TFirst>(QStringLiteral("CLIENTES"));
    // This differs from the first registration in case and class, the next one in class alone;
    // both are dropped, so the count stays 1.
    r.Register<TSecond>(QStringLiteral("clientes"));
    r.Register<TSecond>(QStringLiteral("CLIENTES"));
    EXPECT_EQ(r.Count(), 1);
    int created = 0;
    auto made = r.Create(QStringLiteral("CLIENTES"), created);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Kind(), QStringLiteral("first"));
    EXPECT_EQ(created, 1);
    // Look-ups compare exactly.
    EXPECT_EQ(r.FindByName(QStringLiteral("clientes")), nullptr);
    // A failed look-up must not construct anything, hence the counter still at 1 below.
    EXPECT_EQ(r.Create(QStringLiteral("clientes"), created), nullptr);
    EXPECT_EQ(created, 1);
}

TEST(RegisteredClasses, EmptyNamesAndNoClassFindNothing)
{
    TRegistry r;
    r.Register<TFirst>(QString());
    r.Register<TFirst>(QStringLiteral("A"));
    EXPECT_EQ(r.FindByName(QString()), nullptr);
    EXPECT_EQ(r.FindByClass(nullptr), -1);
    EXPECT_EQ(r.FindByClassAndName(nullptr, QStringLiteral("A")), -1);
    EXPECT_EQ(r.FindByClassAndName(&typeid(TFirst), QString()), -1);
    EXPECT_EQ(r.FindByClassAndName(&typeid(TFirst), QStringLiteral("a")), -1);
    // Any valid index will do here, because the test does not fix whether the empty name
    // registered above takes a place.
    EXPECT_GE(r.FindByClassAndName(&typeid(TFirst), QStringLiteral("A")), 0);
}

TEST(RegisteredClasses, UnregisterByClassRemovesEveryNameOfThatClassOnly)
{
    TRegistry r;
    r.Register<TFirst>(QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")});
    r.Register<TSecond>(QStringLiteral("D"));
    // Kept in name order.
    EXPECT_EQ(r.Items(0).Name, QStringLiteral("A"));
    // Sorted, the names are A, B, C, D, so the only entry of TSecond is at index 3 although TFirst
    // was registered as B, A, C.
    EXPECT_EQ(r.FindByClass(&typeid(TSecond)), 3);
    r.Unregister(&typeid(TSecond), QStringLiteral("d"));
    EXPECT_EQ(r.Count(), 4) << "the two-argument form compares the name exactly";
    // One call drops A, B and C, taking the count from 4 to 1.
    r.Unregister<TFirst>();
    ASSERT_EQ(r.Count(), 1);
    EXPECT_EQ(r.Items(0).Name, QStringLiteral("D"));
    EXPECT_EQ(r.FindByClass(&typeid(TFirst)), -1);
    r.Unregister(&typeid(TSecond), QStringLiteral("D"));
    EXPECT_EQ(r.Count(), 0);
}

TEST(RegisteredClasses, TableLookUpFallsBackToTheGenericExecuter)
{
    TRegistry r;
    r.Register<TFirst>(kAnyTableName);
    r.Register<TSecond>(QStringLiteral("CLIENTES"));
    // Builds the object through the entry's factory and returns its kind, or a null string when no
    // entry was found; the counter only satisfies the factory's signature.
    auto find = [&](const QString &AName) -> QString {
        const TRegistry::TEntry *e = FindTableExecuter(r, AName);
        int created = 0;
        return e ? e->Factory(created)->Kind() : QString();
    };
    EXPECT_EQ(find(QStringLiteral("CLIENTES")), QStringLiteral("second"));
    EXPECT_EQ(find(QStringLiteral("ARTIGOS")), QStringLiteral("first"));
    // TFirst was registered only under "*", so this removes the fallback and leaves CLIENTES in
    // place.
    r.Unregister<TFirst>();
    EXPECT_EQ(find(QStringLiteral("ARTIGOS")), QString()) << "without \"*\" a table has no executer";
}

// The names the executer families register: one class per name, "*" first.
TEST(RegisteredClasses, TableExecuterNamesAreUniqueAndComplete)
{
    const QList<TtlRegisteredNames> &names = TableExecuterNames();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first().ClassName, QStringLiteral("TtlTableExecuter"));
    EXPECT_EQ(names.first().Names, QStringList{kAnyTableName});
    // Shared by the whole list, not reset per class: a name repeated in two families would lose
    // its second registration without notice.
    QSet<QString> seen;
    int total = 0;
    for (const TtlRegisteredNames &entry : names)
        for (const QString &name : entry.Names) {
            ++total;
            EXPECT_FALSE(seen.contains(name.toUpper())) << name.toStdString();
            // Names must be stored in upper case because look-ups are exact.
            EXPECT_EQ(name, name.toUpper()) << name.toStdString();
            seen.insert(name.toUpper());
        }
    EXPECT_EQ(names.size(), 18);
    // One term per class, 18 in all, adding up to 107 names. A new name changes one term; a new
    // class adds a term and raises the size above.
    EXPECT_EQ(total, 1 + 7 + 6 + 13 + 1 + 10 + 6 + 7 + 5 + 2 + 6 + 1 + 6 + 1 + 7 + 9 + 4 + 15);
    EXPECT_EQ(RegisteredNamesOf(names, QStringLiteral("TtlTEStockMovimentos")),
              QStringList{QStringLiteral("STOCK_MOVIMENTOS")});
    EXPECT_TRUE(
        RegisteredNamesOf(names, QStringLiteral("TtlTEVETConsultas")).contains(QStringLiteral("VET_HOSPITAL_LINHAS")));
    EXPECT_TRUE(RegisteredNamesOf(names, QStringLiteral("TtlTENada")).isEmpty());

    const QList<TtlRegisteredNames> &tasks = TaskExecuterNames();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(RegisteredNamesOf(tasks, QStringLiteral("TtlEMAILExecuter")), QStringList{QStringLiteral("EMAIL")});
    EXPECT_EQ(RegisteredNamesOf(tasks, QStringLiteral("TtlFTPExecuter")),
              (QStringList{QStringLiteral("FTP"), QStringLiteral("NET")}));
}

TEST(RegisteredClasses, GlobalRegistriesLiveBetweenCreateAndFree)
{
    // Needs any earlier test in the same process to have freed the registries.
    EXPECT_EQ(RegisteredTableExecuters, nullptr);
    CreateRegisteredClasses();
    ASSERT_NE(RegisteredTableExecuters, nullptr);
    ASSERT_NE(RegisteredTaskExecuters, nullptr);
    // Creating the registries registers nothing; filling them is a separate step.
    EXPECT_EQ(RegisteredTableExecuters->Count(), 0);
    FreeRegisteredClasses();
    EXPECT_EQ(RegisteredTableExecuters, nullptr);
    EXPECT_EQ(RegisteredTaskExecuters, nullptr);
}

} // namespace
