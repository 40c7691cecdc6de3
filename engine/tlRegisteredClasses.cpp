/*
 * Owns the two global registries, created empty and freed here, and the fixed table that gives
 * each task executer class its transport names, which RegisteredNamesOf searches by exact class
 * name.
 */
#include "engine/tlRegisteredClasses.h"

TtlTableExecuterRegistry *RegisteredTableExecuters = nullptr;
TtlTaskExecuterRegistry *RegisteredTaskExecuters = nullptr;

const QList<TtlRegisteredNames> &TaskExecuterNames()
{
    static const QList<TtlRegisteredNames> kNames = {
        {QStringLiteral("TtlEMAILExecuter"), {QStringLiteral("EMAIL")}},
        {QStringLiteral("TtlFTPExecuter"), {QStringLiteral("FTP"), QStringLiteral("NET")}},
    };
    return kNames;
}

QStringList RegisteredNamesOf(const QList<TtlRegisteredNames> &AList, const QString &AClassName)
{
    for (const TtlRegisteredNames &entry : AList)
        if (entry.ClassName == AClassName)
            return entry.Names;
    return {};
}

void CreateRegisteredClasses()
{
    // Each registry is tested on its own, so a repeated call keeps the ones that exist, with their
    // entries.
    if (!RegisteredTableExecuters)
        RegisteredTableExecuters = new TtlTableExecuterRegistry();
    if (!RegisteredTaskExecuters)
        RegisteredTaskExecuters = new TtlTaskExecuterRegistry();
}

void FreeRegisteredClasses()
{
    // Cleared before freeing, so that nothing finds a registry on its way out.
    TtlTaskExecuterRegistry *tasks = std::exchange(RegisteredTaskExecuters, nullptr);
    TtlTableExecuterRegistry *tables = std::exchange(RegisteredTableExecuters, nullptr);
    // Deleting nullptr does nothing, so this also works before creation or when called twice.
    delete tasks;
    delete tables;
}
