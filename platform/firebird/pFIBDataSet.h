#pragma once

// An updatable dataset over a SELECT. Rows are fetched on demand in the read transaction; posts
// and deletes go through the update transaction with statements generated from the select and
// the key fields (or the explicit InsertSQL/UpdateSQL/DeleteSQL texts, whose parameters are
// field names, "OLD_" + name for the values before the edit). Only the changed fields are
// written; the row is read again after posting when poRefreshAfterPost is set.

#include "platform/dataset/DataSet.h"
#include "platform/firebird/pFIBQuery.h"

#include <QFlags>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

enum TpFIBDsOption {
    poTrimCharFields = 0x1,   // trailing blanks of CHAR values are removed
    poRefreshAfterPost = 0x2, // the posted row is read again from the database
    poStartTransaction = 0x4, // transactions are started when needed
    poAutoFormatFields = 0x8, // fields get the default display formats
    poFetchAll = 0x10,        // every row is fetched at open
};
Q_DECLARE_FLAGS(TpFIBDsOptions, TpFIBDsOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TpFIBDsOptions)

enum TpPrepareOption {
    pfSetRequiredFields = 0x1, // NOT NULL columns give required fields
    pfSetReadOnlyFields = 0x2, // expressions and computed columns give read-only fields
    psUseGuidField = 0x4,      // CHAR(16) OCTETS columns give ftGuid fields (raw 16 bytes)
    psUseLargeIntField = 0x8,  // BIGINT gives ftLargeint (otherwise ftBCD with scale 0)
    pfImportDefaultValues = 0x10,
    psUseBooleanField = 0x20, // BOOLEAN gives ftBoolean (always so here)
};
Q_DECLARE_FLAGS(TpPrepareOptions, TpPrepareOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TpPrepareOptions)

enum TpFIBUpdateKind { ukModify = 0x1, ukInsert = 0x2, ukDelete = 0x4 };
Q_DECLARE_FLAGS(TpFIBUpdateKinds, TpFIBUpdateKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(TpFIBUpdateKinds)

enum TFieldOriginRule { forNoRule, forTableAndFieldName, forClientFieldName, forTableAliasAndFieldName };
enum TTransactionKind { tkReadTransaction, tkUpdateTransaction };

struct TAutoUpdateOptions
{
    bool AutoReWriteSqls = false;          // regenerate the modify statements when the select changes
    bool CanChangeSQLs = false;            // generated statements replace empty texts
    bool UpdateOnlyModifiedFields = false; // UPDATE/INSERT name only the assigned fields
    QString UpdateTableName;               // the table written; the select's first table when empty
    QString KeyFields;                     // ";"-separated; the table's primary key when empty
};

struct TDefaultFormats
{
    QString DateTimeDisplayFormat;
    QString DisplayFormatDate;
    QString DisplayFormatTime;
    QString NumericDisplayFormat;
    QString NumericEditFormat;
};

// A named condition that is added to the select's WHERE clause while applied and enabled.
struct TFIBCondition
{
    QString Name;
    QString Value;
    bool Enabled = false;
};

class TFIBConditions
{
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    TFIBCondition &operator[](int index) { return fItems.at(std::size_t(index)); }
    TFIBCondition *FindCondition(const QString &name); // case-insensitive
    TFIBCondition &AddCondition(const QString &name, const QString &value, bool enabled);
    void Remove(const QString &name);
    void Clear() { fItems.clear(); }
    // The enabled conditions joined by " AND ", each in parentheses.
    QString EnabledText() const;

private:
    std::vector<TFIBCondition> fItems;
};

class TpFIBDataSet : public TDataSet, public TFIBConnectionClient, public TFIBTransactionClient
{
    Q_OBJECT
public:
    explicit TpFIBDataSet(QObject *owner = nullptr);
    ~TpFIBDataSet() override;

    TpFIBDatabase *Database() const { return fDatabase; }
    void SetDatabase(TpFIBDatabase *value);
    TpFIBTransaction *Transaction() const { return fTransaction; }
    void SetTransaction(TpFIBTransaction *value);
    TpFIBTransaction *UpdateTransaction() const { return fUpdateTransaction; }
    void SetUpdateTransaction(TpFIBTransaction *value) { fUpdateTransaction = value; }
    TTransactionKind RefreshTransactionKind() const { return fRefreshTransactionKind; }
    void SetRefreshTransactionKind(TTransactionKind value) { fRefreshTransactionKind = value; }

    // SQL texts as lines. A new SelectSQL closes the dataset; with AutoReWriteSqls the
    // generated statements are made again.
    const QStringList &SelectSQL() const { return fSelectSQL; }
    void SetSelectSQL(const QString &text);
    void SetSelectSQL(const QStringList &lines) { SetSelectSQL(lines.join(QLatin1Char('\n'))); }
    const QStringList &InsertSQL() const { return fInsertSQL; }
    void SetInsertSQL(const QString &text) { fInsertSQL = SplitLines(text); }
    void SetInsertSQL(const QStringList &lines) { fInsertSQL = lines; }
    const QStringList &UpdateSQL() const { return fUpdateSQL; }
    void SetUpdateSQL(const QString &text) { fUpdateSQL = SplitLines(text); }
    void SetUpdateSQL(const QStringList &lines) { fUpdateSQL = lines; }
    const QStringList &DeleteSQL() const { return fDeleteSQL; }
    void SetDeleteSQL(const QString &text) { fDeleteSQL = SplitLines(text); }
    void SetDeleteSQL(const QStringList &lines) { fDeleteSQL = lines; }
    const QStringList &RefreshSQL() const { return fRefreshSQL; }
    void SetRefreshSQL(const QString &text) { fRefreshSQL = SplitLines(text); }
    void SetRefreshSQL(const QStringList &lines) { fRefreshSQL = lines; }

    // The main condition and the named conditions are added to the select's WHERE clause.
    const QString &MainWhereClause() const { return fMainWhereClause; }
    void SetMainWhereClause(const QString &value); // closes the dataset
    TFIBConditions &Conditions() { return fConditions; }
    void ApplyConditions();  // the enabled conditions take part from the next open
    void CancelConditions(); // no condition takes part
    bool ConditionsApplied() const { return fConditionsApplied; }
    // The SELECT text that is sent (with the conditions).
    QString EffectiveSelectSQL() const;

    bool AutoCommit() const { return fAutoCommit; }
    void SetAutoCommit(bool value) { fAutoCommit = value; }
    TpFIBDsOptions Options() const { return fOptions; }
    void SetOptions(TpFIBDsOptions value) { fOptions = value; }
    TpPrepareOptions PrepareOptions() const { return fPrepareOptions; }
    void SetPrepareOptions(TpPrepareOptions value) { fPrepareOptions = value; }
    TAutoUpdateOptions &AutoUpdateOptions() { return fAutoUpdateOptions; }
    TFieldOriginRule FieldOriginRule() const { return fFieldOriginRule; }
    void SetFieldOriginRule(TFieldOriginRule value) { fFieldOriginRule = value; }
    TDefaultFormats &DefaultFormats() { return fDefaultFormats; }
    TpFIBUpdateKinds AllowedUpdateKinds() const { return fAllowedUpdateKinds; }
    void SetAllowedUpdateKinds(TpFIBUpdateKinds value) { fAllowedUpdateKinds = value; }

    // Parameters of the select text.
    TFIBXSQLDA &Params();
    TFIBXSQLVAR *ParamByName(const QString &name);
    TFIBXSQLVAR *FindParam(const QString &name);

    // Prepares the select (field definitions become known without opening).
    void Prepare();
    void UpdateFieldDefs() override;
    // Reads the current row again from the database.
    void Refresh();
    // Closes and opens again, staying on the same row number where possible.
    void FullRefresh();
    using TDataSet::FetchAll;

    // The statements in effect for posts, as generated or given (for inspection and tests).
    QString GeneratedUpdateSQL(const std::vector<bool> &modified);
    QString GeneratedInsertSQL(const std::vector<bool> &modified);
    QString GeneratedDeleteSQL();
    QString GeneratedRefreshSQL();
    QStringList KeyFieldNames();

    void ConnectionClosing(bool lost) override;
    void TransactionEnding(bool retaining) override;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool FetchRecord(TRecordBuffer &buffer) override;
    void InternalPost(TRecordBuffer &buffer, const TRecordBuffer *oldBuffer,
                      const std::vector<bool> &modified) override;
    void InternalDelete(const TRecordBuffer &buffer) override;

private:
    static QStringList SplitLines(const QString &text);
    void DescribeFields();
    void SyncSelect();
    void ResolveTable();
    int DefOfColumn(const QString &column) const;
    QStringList WritableColumns(const std::vector<bool> *modified, std::vector<int> &defs);
    TpFIBTransaction *StartedTransaction(TpFIBTransaction *transaction);
    QString UpdateTableName();
    void ExecuteWrite(const QString &sql, const TRecordBuffer &buffer, const TRecordBuffer *oldBuffer,
                      TRecordBuffer *returning);
    bool RefreshRecord(TRecordBuffer &buffer);
    void AfterWrite();
    void InitField(TField &field) override;

    QPointer<TpFIBDatabase> fDatabase;
    QPointer<TpFIBTransaction> fTransaction;
    QPointer<TpFIBTransaction> fUpdateTransaction;
    TTransactionKind fRefreshTransactionKind = tkReadTransaction;
    QStringList fSelectSQL, fInsertSQL, fUpdateSQL, fDeleteSQL, fRefreshSQL;
    QString fMainWhereClause;
    TFIBConditions fConditions;
    bool fConditionsApplied = false;
    bool fAutoCommit = false;
    TpFIBDsOptions fOptions;
    TpPrepareOptions fPrepareOptions = pfSetRequiredFields | pfSetReadOnlyFields;
    TAutoUpdateOptions fAutoUpdateOptions;
    TFieldOriginRule fFieldOriginRule = forTableAndFieldName;
    TDefaultFormats fDefaultFormats;
    TpFIBUpdateKinds fAllowedUpdateKinds = ukModify | ukInsert | ukDelete;
    std::unique_ptr<TpFIBQuery> fSelect; // the select, in the read transaction
    std::unique_ptr<TpFIBQuery> fWriter; // statements of posts, in the update transaction
    std::unique_ptr<TpFIBQuery> fRefresher;
    QStringList fKeyFields; // resolved at the first write
    QString fTableName;     // resolved at the first write
    bool fResolved = false;
    bool fPendingRow = false;        // the select's current row is not delivered yet
    std::vector<QString> fQualified; // "ALIAS.COLUMN" of each field definition, for refreshes
    std::vector<bool> fValueCoerced; // field values that need conversion to their def type
};
