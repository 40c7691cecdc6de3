#pragma once

// The program's table-executer classes, in the order they register, each under the ERP tables
// it answers for as the class itself states them: a family's master, children and extra names
// come from its TtlFamily (tlMasterDetailExecuter.h), so a child table is named in one place
// only, and the program and the tests register from the same list. A class of one table (or
// two, the current accounts) is listed with its tables here.

#include "engine/tlRegisteredClasses.h"

#include <QList>
#include <QString>
#include <QStringList>

struct TtlTableExecuterClass
{
    QString ClassName;
    QStringList Names;
    // Registers the class under ANames.
    void (*Register)(TtlTableExecuterRegistry &ARegistry, const QStringList &ANames) = nullptr;
};

// TtlTableExecuter under "*" first, then the table families.
const QList<TtlTableExecuterClass> &TableExecuterClasses();
// The classes and names of TableExecuterClasses, in its order.
const QList<TtlRegisteredNames> &TableExecuterNames();
// Every class of TableExecuterClasses under its names, in that order.
void RegisterTableExecuters(TtlTableExecuterRegistry &ARegistry);
