#pragma once

// Name-to-class registries: the transport of a task picks its task executer, the name of an
// ERP table its table executer. An entry is a name, the class it stands for and a factory
// that makes an instance. Names are kept sorted and unique without regard to case: the first
// registration of a name stays, later ones under the same letters are dropped. FindByName
// compares exactly, letter case included.
//
// The registries are filled by explicit Register... calls at start-up (static registration
// objects would vanish from static libraries); the order matters only for which class keeps a
// name registered twice.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

template <class TBase, class... TArgs> class TtlRegisteredClasses
{
public:
    using TFactory = std::function<std::unique_ptr<TBase>(TArgs...)>;
    // The class an entry stands for; nullptr is no class.
    using TClassRef = const std::type_info *;

    struct TEntry
    {
        QString Name;
        TClassRef Class = nullptr;
        TFactory Factory;
    };

    TtlRegisteredClasses() = default;
    TtlRegisteredClasses(const TtlRegisteredClasses &) = delete;
    TtlRegisteredClasses &operator=(const TtlRegisteredClasses &) = delete;

    int Count() const { return static_cast<int>(fItems.size()); }
    const TEntry &Items(int AIndex) const { return fItems.at(static_cast<size_t>(AIndex)); }
    void Clear()
    {
        fItems.clear();
        fCarried.clear();
    }

    // Adds the entry unless the name (any letter case) is already there.
    void Register(TClassRef AClass, const QString &AName, TFactory AFactory)
    {
        if (!AClass || !AFactory)
            return;
        const auto at = LowerBound(AName);
        if (at != fItems.end() && at->Name.compare(AName, Qt::CaseInsensitive) == 0)
            return;
        fItems.insert(at, TEntry{AName, AClass, std::move(AFactory)});
    }

    // TClass is made from the registry's arguments.
    template <class TClass> void Register(const QString &AName)
    {
        Register(&typeid(TClass), AName, [](TArgs... AArgs) -> std::unique_ptr<TBase> {
            return std::make_unique<TClass>(std::forward<TArgs>(AArgs)...);
        });
    }

    template <class TClass> void Register(const QStringList &ANames)
    {
        for (const QString &name : ANames)
            Register<TClass>(name);
    }

    // Every entry of the class.
    void Unregister(TClassRef AClass)
    {
        std::erase_if(fItems, [&](const TEntry &AEntry) { return SameClass(AEntry.Class, AClass); });
    }

    void Unregister(TClassRef AClass, const QString &AName)
    {
        const int index = FindByClassAndName(AClass, AName);
        if (index >= 0)
            fItems.erase(fItems.begin() + index);
    }

    template <class TClass> void Unregister() { Unregister(&typeid(TClass)); }

    // The entry whose name equals AName exactly; nullptr for an empty name or none.
    const TEntry *FindByName(const QString &AName) const
    {
        if (AName.isEmpty())
            return nullptr;
        for (const TEntry &entry : fItems)
            if (entry.Name == AName)
                return &entry;
        return nullptr;
    }

    // Index of the first entry of the class; -1 for nullptr or none.
    int FindByClass(TClassRef AClass) const
    {
        if (!AClass)
            return -1;
        for (size_t i = 0; i < fItems.size(); ++i)
            if (SameClass(fItems[i].Class, AClass))
                return static_cast<int>(i);
        return -1;
    }

    // Index of the entry of the class under exactly that name; -1 for nullptr, an empty name
    // or none.
    int FindByClassAndName(TClassRef AClass, const QString &AName) const
    {
        if (!AClass || AName.isEmpty())
            return -1;
        for (size_t i = 0; i < fItems.size(); ++i)
            if (SameClass(fItems[i].Class, AClass) && fItems[i].Name == AName)
                return static_cast<int>(i);
        return -1;
    }

    // The names that go with AName although a class of their own is registered under them (a
    // family's child table with an executer of its own goes with the family's master), without
    // regard to case.
    void RegisterCarried(const QString &AName, const QStringList &ANames) { fCarried.insert(AName.toUpper(), ANames); }
    QStringList Carried(const QString &AName) const { return fCarried.value(AName.toUpper()); }

    // A new instance of the class registered under AName; nullptr when there is none.
    std::unique_ptr<TBase> Create(const QString &AName, TArgs... AArgs) const
    {
        const TEntry *entry = FindByName(AName);
        return entry ? entry->Factory(std::forward<TArgs>(AArgs)...) : nullptr;
    }

private:
    static bool SameClass(TClassRef A, TClassRef B) { return A && B && *A == *B; }

    typename std::vector<TEntry>::iterator LowerBound(const QString &AName)
    {
        return std::lower_bound(fItems.begin(), fItems.end(), AName, [](const TEntry &AEntry, const QString &ANameArg) {
            return AEntry.Name.compare(ANameArg, Qt::CaseInsensitive) < 0;
        });
    }

    std::vector<TEntry> fItems;
    QHash<QString, QStringList> fCarried;
};

class TtlSyncTask;
class TtlTableExecuter;
class TtlTableRun;
class TtlTaskExecuter;

// A table executer is made for one run (the task executer's); a task executer for one task.
using TtlTableExecuterRegistry = TtlRegisteredClasses<TtlTableExecuter, TtlTableRun &>;
using TtlTaskExecuterRegistry = TtlRegisteredClasses<TtlTaskExecuter, TtlSyncTask &>;

// The name under which the generic table executer serves every table without its own.
inline const QString kAnyTableName = QStringLiteral("*");

// The names an executer class registers under, in registration order.
struct TtlRegisteredNames
{
    QString ClassName;
    QStringList Names;
};

// The table-executer classes with their ERP table names are the families' own
// (engine/families/tlTableExecuterClasses.h).
// TtlEMAILExecuter under "EMAIL", then TtlFTPExecuter under "FTP" and "NET".
const QList<TtlRegisteredNames> &TaskExecuterNames();
// The names of one class of the list; empty when the class is not in it.
QStringList RegisteredNamesOf(const QList<TtlRegisteredNames> &AList, const QString &AClassName);

// The program-wide registries: nullptr until CreateRegisteredClasses, which start-up calls
// before it registers the executer classes; FreeRegisteredClasses at shutdown.
extern TtlTableExecuterRegistry *RegisteredTableExecuters;
extern TtlTaskExecuterRegistry *RegisteredTaskExecuters;
void CreateRegisteredClasses();
void FreeRegisteredClasses();

// The table executer class for a table: the one registered under its name, else the one
// under "*"; nullptr when neither is there.
template <class TRegistry>
const typename TRegistry::TEntry *FindTableExecuter(const TRegistry &ARegistry, const QString &ATableName)
{
    if (const auto *entry = ARegistry.FindByName(ATableName))
        return entry;
    return ARegistry.FindByName(kAnyTableName);
}
