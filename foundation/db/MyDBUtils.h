#pragma once

// Factories of the Firebird components (one fixed set of settings for every connection,
// transaction, dataset, query and stored procedure) and the small routines shared by the SQL
// and dataset code: condition texts, parameter copying, persistent fields, blob saving, the
// grid filter of a dataset, a list that closes and frees datasets and the last database error.

#include "foundation/db/FilterCriteria.h"
#include "platform/core/tlConvert.h" // SQLDateTimeFormat, SQLDateFormat, SQLTimeFormat
#include "platform/core/tlErrors.h"
#include "platform/dataset/DataSet.h"
#include "platform/firebird/FIBError.h" // GLastDBErrorKind, GLastDBErrorText
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBStoredProc.h"

#include <QList>
#include <QString>
#include <QStringList>

// Display layouts of numeric fields; the date and time ones are the platform's fixed texts.
inline const QString FloatDisplayFormat = QStringLiteral("#,##0.00");
inline const QString FloatEditFormat = QStringLiteral("0.00");

// The timeout action every transaction of the program gets.
TTransactionAction DefaultTimeoutAction();

// The database administrator password that CreateFIBDatabase puts into the connection
// parameters. An installation setting: empty until the program sets it (embedded connections
// on plain file paths do not check it).
void SetDBAdminPassword(const QString &APassword);
QString DBAdminPassword();
// The administrator's user name, also an installation setting; "SYSDBA" until set (an empty
// name sets it back).
void SetDBAdminUser(const QString &AUserName);
QString DBAdminUser();

// Connections: not connected; lc_ctype, password and user lines, dialect 3.
TpFIBDatabase *CreateFIBDatabase(QObject *AOwner, const QString &ADBName, TpFIBTransaction *AReadTransaction,
                                 TpFIBTransaction *AWriteTransaction);
TpFIBDatabase *CloneFIBDatabase(QObject *AOwner, TpFIBDatabase *ASource, TpFIBTransaction *AReadTransaction,
                                TpFIBTransaction *AWriteTransaction);

// Transactions: write ones with "write", "wait", "rec_version", "read_committed"; read ones
// with the read-committed preset and never an owner.
TpFIBTransaction *CreateFIBWriteTransaction(TpFIBDatabase *ADatabase, TTransactionAction ATimeoutAction);
TpFIBTransaction *CreateFIBWriteTransaction(QObject *AOwner, TpFIBDatabase *ADatabase,
                                            TTransactionAction ATimeoutAction);
TpFIBTransaction *CreateFIBReadTransaction(TpFIBDatabase *ADatabase, TTransactionAction ATimeoutAction);

// Datasets: nil transactions mean the database's defaults; automatic commit on; generated
// modify statements that write only changed fields; field origins by table alias.
TpFIBDataSet *CreateFIBDataSet(TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction,
                               TpFIBTransaction *AUpdateTransaction);
TpFIBDataSet *CreateFIBDataSet(QObject *AOwner, TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction,
                               TpFIBTransaction *AUpdateTransaction);
// A factory dataset on the source's owner, database and transactions, with its SQL texts.
TpFIBDataSet *CloneFIBDataSet(TpFIBDataSet *ASource);
// Select, refresh, insert and update texts (not delete); nothing for nil, the same object or
// an open target.
void CopyFIBDataSetSQL(TpFIBDataSet *ASource, TpFIBDataSet *ATarget);

// Queries (the database's default transaction for nil) and stored procedures (no default):
// both start their transaction when needed and never commit on their own.
TpFIBQuery *CreateFIBQuery(TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction);
TpFIBQuery *CreateFIBQuery(QObject *AOwner, TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction);
TpFIBQuery *CloneFIBQuery(TpFIBQuery *ASource);
TpFIBStoredProc *CreateFIBStoredProc(TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction);
TpFIBStoredProc *CreateFIBStoredProc(QObject *AOwner, TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction);

// A plain or double-quoted SQL name, optionally qualified ("A.NOME"): what may be written
// into SQL text as a column or table name.
bool IsSafeSQLName(const QString &AName);

// Condition texts. Names that are no SQL names raise EDatabaseError.
bool StrInArray(const QString &S, const QStringList &AArray);
// "(A=:A AND B=:B)"; empty for a list without names.
QString BuildKeyParamsWhere(const QString &AKeyFields);
// "(A=1 AND B=2)" over the current row, unquoted (a text for logs); names the dataset lacks
// are left out.
QString BuildKeyValuesWhere(const QString &AKeyFields, TDataSet *ADataSet);
// "((F='A') OR (F='B'))" with AEqual, "((F<>'A') AND (F<>'B'))" without; values as comma text.
QString BuildValueListFilter(const QString &AFieldName, const QString &AValues, bool AEqual);

// Clears every parameter, then gives each one not skipped the value of the dataset's field of
// the same name (or at position ParamNameToIndex with AByIndex). False when either is missing
// or an error occurs (the parameters set so far keep their values).
bool AssignParamsFromDataSet(TFIBXSQLDA *AParams, TDataSet *ADataSet, bool AByIndex, const QStringList &ASkipNames,
                             bool ASkipReadOnly, bool ASkipCalculated);
// The integer in characters 2 to 6 of the name ("F00012" gives 12); -1 for an empty name;
// EConvertError for any other text.
int ParamNameToIndex(const QString &AName);
// On a closed dataset: one persistent field per column, with its table origin; float fields
// get FloatDisplayFormat. An open dataset is left alone.
void CreateFIBFields(TpFIBDataSet *ADataSet);
// Writes the field's content of the current row to the file (replaced); true when the file
// is not empty. EStreamError when the file cannot be written.
bool SaveBlobFieldToFile(TField *AField, const QString &AFileName);
QStringList DataSetSelectSQL(TpFIBDataSet *ADataSet);

// Sets the translated grid filter as the dataset's condition "cxFilter" and remembers the
// filter text in its Description; reopens the dataset when it was open.
void ApplyFilterCriteria(const TcxDBDataFilterCriteria *ACriteria, TpFIBDataSet *ADataSet, const QString &AFilterText);
// The same for any dataset; EDatabaseError when it is no TpFIBDataSet.
void ApplyFilterCriteria(const TcxDBDataFilterCriteria *ACriteria, TDataSet *ADataSet, const QString &AFilterText);

void ClearLastDBError();

// Datasets to be closed and freed together; with AOwnsObjects, removing a dataset frees it.
class TDataSetsList
{
public:
    explicit TDataSetsList(bool AOwnsObjects = true) : fOwnsObjects(AOwnsObjects) {}
    ~TDataSetsList();
    TDataSetsList(const TDataSetsList &) = delete;
    TDataSetsList &operator=(const TDataSetsList &) = delete;

    int Add(TDataSet *AObject);
    int Count() const { return static_cast<int>(fItems.size()); }
    TDataSet *Items(int AIndex) const;
    int IndexOf(TDataSet *AObject) const { return static_cast<int>(fItems.indexOf(AObject)); }
    bool OwnsObjects() const { return fOwnsObjects; }
    void CloseAll();
    bool CloseAndFree(int AIndex);
    // False for nil; EListError (after closing it) for a dataset that is not in the list.
    bool CloseAndFree(TDataSet *AObject);
    bool CloseAndFree();

private:
    QList<TDataSet *> fItems;
    bool fOwnsObjects;
};
