#pragma once

// Catalogue look-ups on the RDB$ tables. Names compare without regard to case and trailing
// blanks. Each call runs in the given transaction or in a read-only transaction of its own.

#include "platform/firebird/pFIBDatabase.h"

#include <QString>
#include <QStringList>

#include <vector>

struct TFIBColumnInfo
{
    QString Name;
    int Position = 0;
    bool NotNull = false;
    bool Computed = false; // COMPUTED BY column: never written
    bool HasDefault = false;
    int FieldType = 0; // RDB$FIELD_TYPE
    int SubType = 0;
    int Length = 0;     // bytes
    int CharLength = 0; // characters of texts
    int Scale = 0;
    int CharSetId = -1;
};

bool TableExists(TpFIBDatabase &db, const QString &tableName, TpFIBTransaction *tr = nullptr);
bool ViewExists(TpFIBDatabase &db, const QString &viewName, TpFIBTransaction *tr = nullptr);
bool FieldExists(TpFIBDatabase &db, const QString &tableName, const QString &fieldName, TpFIBTransaction *tr = nullptr);
bool GeneratorExists(TpFIBDatabase &db, const QString &generatorName, TpFIBTransaction *tr = nullptr);
bool ProcedureExists(TpFIBDatabase &db, const QString &procedureName, TpFIBTransaction *tr = nullptr);
bool TriggerExists(TpFIBDatabase &db, const QString &triggerName, TpFIBTransaction *tr = nullptr);
bool IndexExists(TpFIBDatabase &db, const QString &indexName, TpFIBTransaction *tr = nullptr);
bool ExceptionExists(TpFIBDatabase &db, const QString &exceptionName, TpFIBTransaction *tr = nullptr);
bool DomainExists(TpFIBDatabase &db, const QString &domainName, TpFIBTransaction *tr = nullptr);

// Column names of a table or view, in position order, blanks trimmed.
QStringList GetTableFields(TpFIBDatabase &db, const QString &tableName, TpFIBTransaction *tr = nullptr);
std::vector<TFIBColumnInfo> GetTableColumns(TpFIBDatabase &db, const QString &tableName,
                                            TpFIBTransaction *tr = nullptr);
// Primary-key columns in key order; empty when the table has none.
QStringList GetPrimaryKeyFields(TpFIBDatabase &db, const QString &tableName, TpFIBTransaction *tr = nullptr);
// Names of the user tables (no system tables, no views), sorted.
QStringList GetTableNames(TpFIBDatabase &db, TpFIBTransaction *tr = nullptr);
// Parameter names of a procedure in position order; output is false for inputs.
QStringList GetProcedureParams(TpFIBDatabase &db, const QString &procedureName, bool output,
                               TpFIBTransaction *tr = nullptr);
