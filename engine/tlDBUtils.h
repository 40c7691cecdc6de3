#pragma once

// The SQL texts the table executers build from a dataset's columns: the select that reads
// every data column of a table and the insert that writes every writable one. The identifier
// columns of the change tracking are 16 raw bytes in the database and travel as their
// 36-character text, converted by the server's uuid_to_char and char_to_uuid. Names are
// written as SQL identifiers (quoted where a plain name would not do).

#include <QString>
#include <QStringList>

#include <vector>

class TDataSet;
class TField;
class TpFIBTransaction;

// Commits a transaction that is active (nothing for none or an idle one).
void CommitWhenActive(TpFIBTransaction *ATransaction);
// The same for destructors and teardown: a commit that fails is left to the rollback the
// transaction gets when it or its connection goes.
void QuietlyCommit(TpFIBTransaction *ATransaction) noexcept;
// Rolls back a transaction that is active; one that fails is left to the server, which rolls
// back what a closed connection left.
void QuietlyRollback(TpFIBTransaction *ATransaction) noexcept;

// GUID, UUID, TL$UUID_CREATE and TL$UUID_UPDATE, exactly (letter case included).
bool IsIdentifierColumn(const QString &AName);

// "SELECT A,uuid_to_char(GUID) as GUID,... FROM TABLE": the dataset's data fields in order,
// without those named in ASkip (exact comparison). Empty when the dataset has no fields.
QString BuildSelectSQL(const QString &ATableName, const TDataSet *ADataSet, const QStringList &ASkip);
// "INSERT INTO TABLE (A,GUID,...) VALUES (:A,char_to_uuid(:GUID),...)": the data fields that
// are not read-only and not in ASkip (exact comparison); empty when none is left.
QString BuildInsertSQL(const QString &ATableName, const TDataSet *ADataSet, const QStringList &ASkip);

// A table name for SQL: a plain name in upper case, as the database folds it ("clientes" is
// CLIENTES), quoted when it is a reserved word; any other name quoted as it stands.
QString SQLTableName(const QString &ATableName);
// ":NAME" for a parameter named after a column (":"NAME"" when the name needs quotes).
QString ParamReference(const QString &AColumnName);

// The values of AFields as one text that tells rows apart: each value followed by U+001F, a
// null as U+0001 (not the empty text). ATrimTrailingBlanks drops the blanks (' ') that end a
// value.
QString FieldsKeyText(const std::vector<const TField *> &AFields, bool ATrimTrailingBlanks);
