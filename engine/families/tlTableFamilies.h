#pragma once

// The table families of the program's executer classes, as each class states its own, and
// where an ERP table stands in them. The task editor shows a family as one thing from these:
// a family's other tables travel with its master and are never a task's tables of their own.

#include "engine/tlMasterDetailExecuter.h"

#include <QList>
#include <QString>

struct TtlClassFamily
{
    QString ClassName;
    TtlFamily Family;
};

// Every master-detail class of TableExecuterNames() with its family, in that list's order.
const QList<TtlClassFamily> &TableFamilies();

// The family of the class the program registers under ATableName (the first of
// TableExecuterNames() that lists it, by the exact name, as the registry finds it): for its
// master, its child tables and the names it answers for beyond its tables. nullptr for a table
// with an executer of its own (DOC_STOCKS_ESTADOS, a child of DOC_STOCKS) and every other table.
const TtlFamily *TableFamily(const QString &ATableName);
// A table that is one of its family's other tables: it travels with the master, never alone.
bool TravelsWithItsMaster(const QString &ATableName);
