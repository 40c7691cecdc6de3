#pragma once

// The program's table-executer classes, in the order they register, each under the ERP tables
// it answers for as the class itself states them: a family's master, children and extra names
// come from its TtlFamily (tlMasterDetailExecuter.h), so a child table is named in one place
// only, and the program and the tests register from the same list. A class of one table (or
// two, the current accounts) is listed with its tables here. The task editor shows a family as
// one thing from the same list: a family's other tables travel with its master and are never a
// task's tables of their own.

#include "engine/tlMasterDetailExecuter.h"
#include "engine/tlRegisteredClasses.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TtlTableExecuterClass
{
    QString ClassName;
    QStringList Names;
    std::optional<TtlFamily> Family; // of a master-detail class
    // Registers the class under ANames.
    void (*Register)(TtlTableExecuterRegistry &ARegistry, const QStringList &ANames) = nullptr;
};

// TtlTableExecuter under "*" first, then the table families.
const QList<TtlTableExecuterClass> &TableExecuterClasses();
// The classes and names of TableExecuterClasses, in its order.
const QList<TtlRegisteredNames> &TableExecuterNames();
// Every class of TableExecuterClasses under its names, in that order.
void RegisterTableExecuters(TtlTableExecuterRegistry &ARegistry);

// The master-detail classes of TableExecuterClasses, in its order.
const QList<const TtlTableExecuterClass *> &TableFamilies();
// The family of the class the program registers under ATableName (the first class listed with
// it, by the exact name, as the registry finds it): for its master, its child tables and the
// names it answers for beyond its tables. nullptr for a table with an executer of its own
// (DOC_STOCKS_ESTADOS, a child of DOC_STOCKS) and every other table.
const TtlFamily *TableFamily(const QString &ATableName);
// A table that is one of its family's other tables: it travels with the master, never alone.
bool TravelsWithItsMaster(const QString &ATableName);
