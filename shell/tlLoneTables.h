#pragma once

// A family's other table that a task holds active while it does not hold the family's master
// active (a task of an earlier build, a list read with "Importar lista de INI"): it travels only
// with its master, so the task sends and receives nothing of it. The editor and the window show
// such a table with the line that says what to tick.

#include <QList>
#include <QString>
#include <QStringList>

class TtlTableCollection;

struct TtlLoneTable
{
    QString Table;
    QString Master;
};

// In the order of the collection.
QList<TtlLoneTable> LoneTables(const TtlTableCollection &ATables);
// The same of a task's stored table list (TASKS.TABLES); none when the text holds no list.
QList<TtlLoneTable> LoneTablesOfText(const QString &ATablesText);

// "não se sincroniza sozinha: marque CLIENTES, a tabela da sua família, para que siga com ela"
QString LoneTableReason(const TtlLoneTable &ATable);
// "A tabela CLIENTES_MORADAS " and the reason, as a sentence.
QString LoneTableLine(const TtlLoneTable &ATable);
QStringList LoneTableLines(const QList<TtlLoneTable> &ATables);
