/*
 * Turns a SELECT into an editable set of rows by running three queries: fSelect reads, fWriter
 * carries out posts and deletes, and fRefresher reads single rows again. Opening builds the
 * effective text, prepares it, derives the field definitions and then executes; later fetches copy
 * columns into record buffers by position. Posts and deletes use a given statement text or
 * generate one from the resolved table and key fields, and bind parameters by field name. The
 * field definitions, fQualified and fValueCoerced share one index, so they are rebuilt together at
 * each prepare. fResolved guards the cached table and keys, which depend on the select text and
 * the database.
 */
#include "platform/firebird/pFIBDataSet.h"

#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/FIBSQLText.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace {

// The field name becomes the parameter name, which is how ExecuteWrite and RefreshRecord later
// find the value to bind.
QString ParamRef(const QString &name)
{
    return QLatin1Char(':') + QuoteIdentifier(name);
}

} // namespace

// ---------------------------------------------------------------- conditions

TFIBCondition *TFIBConditions::FindCondition(const QString &name)
{
    for (TFIBCondition &c : fItems)
        if (c.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

// Names are unique regardless of case: adding "filter" after "Filter" overwrites the value and
// flag of the first entry and keeps its position and spelling. The returned reference points into
// a vector, so a later add or removal can invalidate it.
TFIBCondition &TFIBConditions::AddCondition(const QString &name, const QString &value, bool enabled)
{
    if (TFIBCondition *c = FindCondition(name)) {
        c->Value = value;
        c->Enabled = enabled;
        return *c;
    }
    fItems.push_back({name, value, enabled});
    return fItems.back();
}

void TFIBConditions::Remove(const QString &name)
{
    std::erase_if(fItems, [&](const TFIBCondition &c) { return c.Name.compare(name, Qt::CaseInsensitive) == 0; });
}

// The parentheses keep an OR inside one condition from mixing with the others: "A = 1 OR B = 2"
// and "C = 3" give "(A = 1 OR B = 2) AND (C = 3)". Enabled conditions with blank text are left
// out, since "()" would not be valid SQL. The result is empty when nothing qualifies.
QString TFIBConditions::EnabledText() const
{
    QStringList parts;
    for (const TFIBCondition &c : fItems)
        if (c.Enabled && !c.Value.trimmed().isEmpty())
            parts << QLatin1Char('(') + c.Value.trimmed() + QLatin1Char(')');
    return parts.join(QStringLiteral(" AND "));
}

// ---------------------------------------------------------------- TpFIBDataSet

TpFIBDataSet::TpFIBDataSet(QObject *owner)
    : TDataSet(owner), fSelect(std::make_unique<TpFIBQuery>()), fWriter(std::make_unique<TpFIBQuery>()),
      fRefresher(std::make_unique<TpFIBQuery>())
{
    fCheckRequired = false;
}

TpFIBDataSet::~TpFIBDataSet()
{
    try {
        // Closing has to happen here, while this class's InternalClose override and the queries
        // still exist; in the base destructor a virtual call would no longer reach them.
        Close();
    } catch (...) {
        // a destructor never throws; the queries let go of their handles below
    }
}

// Splitting an empty string would give a list with one empty line. Returning an empty list instead
// matters because the isEmpty() tests on the statement texts decide between a given statement and
// a generated one.
QStringList TpFIBDataSet::SplitLines(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TpFIBDataSet::SetDatabase(TpFIBDatabase *value)
{
    if (value == fDatabase)
        return;
    // The cursor belongs to the old connection, so it is closed before the queries are moved to
    // the new one.
    Close();
    fDatabase = value;
    fSelect->SetDatabase(value);
    fWriter->SetDatabase(value);
    fRefresher->SetDatabase(value);
    // The primary key was read from the old database, so table and keys must be looked up again.
    fResolved = false;
}

// The queries are not told here: SyncSelect hands the transaction to fSelect before its next use,
// and the writer and refresher receive theirs at each run.
void TpFIBDataSet::SetTransaction(TpFIBTransaction *value)
{
    if (value == fTransaction)
        return;
    Close();
    fTransaction = value;
}

void TpFIBDataSet::SetSelectSQL(const QString &text)
{
    const QStringList lines = SplitLines(text);
    // Setting the same text again leaves an open dataset open and keeps the resolved table and
    // keys.
    if (lines == fSelectSQL)
        return;
    Close();
    fSelectSQL = lines;
    fResolved = false;
}

// The resolved table and keys stay valid, because ResolveTable looks at the plain select text and
// the fields, not at the added conditions.
void TpFIBDataSet::SetMainWhereClause(const QString &value)
{
    if (value == fMainWhereClause)
        return;
    Close();
    fMainWhereClause = value;
}

// Only the flag changes. EffectiveSelectSQL builds its text on each call and reads the flag then.
void TpFIBDataSet::ApplyConditions()
{
    fConditionsApplied = true;
}

void TpFIBDataSet::CancelConditions()
{
    fConditionsApplied = false;
}

// The main clause is wrapped in its own parentheses and joined with the named conditions, so "A =
// 1" and an applied condition "B = 2" add "(A = 1) AND (B = 2)". With nothing to add, the select
// text is returned unchanged.
QString TpFIBDataSet::EffectiveSelectSQL() const
{
    QString select = fSelectSQL.join(QLatin1Char('\n'));
    QStringList parts;
    if (!fMainWhereClause.trimmed().isEmpty())
        parts << QLatin1Char('(') + fMainWhereClause.trimmed() + QLatin1Char(')');
    if (fConditionsApplied) {
        const QString conditions = fConditions.EnabledText();
        if (!conditions.isEmpty())
            parts << conditions;
    }
    if (parts.isEmpty())
        return select;
    return AddWhereCondition(select, parts.join(QStringLiteral(" AND ")));
}

// Gives back a transaction that is active, or throws. fOptions starts out empty, so unless
// poStartTransaction is set the caller must have started the transaction beforehand.
TpFIBTransaction *TpFIBDataSet::StartedTransaction(TpFIBTransaction *transaction)
{
    if (!transaction)
        throw EFIBClientError(QStringLiteral("Dataset has no transaction"));
    if (!transaction->Active()) {
        if (!fOptions.testFlag(poStartTransaction))
            throw EFIBClientError(QStringLiteral("Transaction is not active"));
        transaction->StartTransaction();
    }
    return transaction;
}

// Brings fSelect in line with the dataset's current properties. Params, Prepare and InternalOpen
// all come through here, so property changes need no forwarding of their own.
void TpFIBDataSet::SyncSelect()
{
    if (!fDatabase)
        throw EFIBClientError(QStringLiteral("Dataset has no database"));
    fSelect->SetDatabase(fDatabase);
    fSelect->SetTransaction(fTransaction);
    // Params() reaches this line on every access, so the parameters have to survive the text being
    // set again; otherwise setting a second parameter would lose the first.
    fSelect->SetSQLKeepingParams(EffectiveSelectSQL());
    TpFIBQueryOptions options;
    if (fOptions.testFlag(poTrimCharFields))
        options |= qoTrimCharFields;
    fSelect->SetOptions(options);
}

TFIBXSQLDA &TpFIBDataSet::Params()
{
    SyncSelect();
    return fSelect->Params();
}

TFIBXSQLVAR *TpFIBDataSet::ParamByName(const QString &name)
{
    return Params().ByName(name);
}

TFIBXSQLVAR *TpFIBDataSet::FindParam(const QString &name)
{
    return Params().FindByName(name);
}

void TpFIBDataSet::Prepare()
{
    SyncSelect();
    fSelect->Prepare();
    DescribeFields();
}

void TpFIBDataSet::UpdateFieldDefs()
{
    // An open dataset already has its definitions from InternalOpen, and preparing again would
    // disturb the query its cursor runs on.
    if (!Active())
        Prepare();
}

// Rebuilds the field definitions and the two vectors that run parallel to them from the prepared
// columns of fSelect. The select must be prepared first, and the vectors must be sized before the
// first FetchRecord, which indexes fValueCoerced.
void TpFIBDataSet::DescribeFields()
{
    TFIBXSQLDA &cols = fSelect->Fields();
    FieldDefs().Clear();
    fQualified.assign(static_cast<size_t>(cols.Count()), QString());
    fValueCoerced.assign(static_cast<size_t>(cols.Count()), false);

    // Computed columns of the tables read, for read-only flags.
    QHash<QString, QSet<QString>> computed;
    // The metadata is read once per table, not once per column. Without this option the map stays
    // empty, and the read-only flag below is false for every field.
    if (fPrepareOptions.testFlag(pfSetReadOnlyFields)) {
        QSet<QString> relations;
        for (int i = 0; i < cols.Count(); ++i)
            if (!cols[i]->RelationName().isEmpty())
                relations.insert(cols[i]->RelationName());
        for (const QString &rel : relations) {
            QSet<QString> names;
            for (const TFIBColumnInfo &c : GetTableColumns(
                     *fDatabase, rel, fTransaction && fTransaction->Active() ? fTransaction.data() : nullptr))
                if (c.Computed)
                    names.insert(c.Name);
            computed.insert(rel, names);
        }
    }
    const QStringList relationAliases = fSelect->RelationAliasesOfFields();
    for (int i = 0; i < cols.Count(); ++i) {
        const TFIBXSQLVAR *c = cols[i];
        TFieldDef def;
        def.Name = c->Name();
        def.DataType = c->DataType();
        def.Size = c->Size();
        def.Precision = def.DataType == ftBCD ? 18 : 0;
        if (def.DataType == ftGuid && !fPrepareOptions.testFlag(psUseGuidField))
            def.DataType = ftBytes;
        // Without psUseLargeIntField a BIGINT column is declared as a BCD with scale 0. The column
        // still delivers its own value type, so the field is marked for FetchRecord to convert.
        if (def.DataType == ftLargeint && !fPrepareOptions.testFlag(psUseLargeIntField)) {
            def.DataType = ftBCD;
            def.Size = 0;
            fValueCoerced[static_cast<size_t>(i)] = true;
        }
        def.RelationName = c->RelationName();
        def.FieldOriginName = c->FieldOriginName();
        // Only a column that comes straight from a table can be addressed and written. Expressions
        // have no origin, and DB_KEY is treated like an expression: never required, read-only
        // under pfSetReadOnlyFields, and without a qualified name.
        const bool fromTable = !def.RelationName.isEmpty() && !def.FieldOriginName.isEmpty()
                               && def.FieldOriginName != u"DB_KEY";
        def.Required = fPrepareOptions.testFlag(pfSetRequiredFields) && fromTable && c->Required();
        def.ReadOnly = fPrepareOptions.testFlag(pfSetReadOnlyFields)
                       && (!fromTable || computed.value(def.RelationName).contains(def.FieldOriginName));
        const QString alias = relationAliases.value(i);
        // An alias equal to the table name adds nothing, so it counts as no alias.
        const bool hasAlias = !alias.isEmpty() && alias != def.RelationName;
        // SQL requires a table with an alias to be addressed through that alias: for column NAME
        // of EMPLOYEE with alias E the qualified name is built from E and NAME, not from EMPLOYEE.
        // The qualifier also keeps a key column unambiguous in a join.
        if (fromTable)
            fQualified[static_cast<size_t>(i)] = QuoteIdentifier(hasAlias ? alias : def.RelationName) + QLatin1Char('.')
                                                 + QuoteIdentifier(def.FieldOriginName);
        switch (fFieldOriginRule) {
        case forTableAliasAndFieldName:
            def.Origin = fromTable ? (hasAlias ? alias + QLatin1Char('.') + def.FieldOriginName : def.FieldOriginName)
                                   : QString();
            break;
        case forTableAndFieldName:
            def.Origin = fromTable ? def.RelationName + QLatin1Char('.') + def.FieldOriginName : QString();
            break;
        case forClientFieldName: def.Origin = def.Name; break;
        case forNoRule: break;
        }
        FieldDefs().Add(def);
    }
}

// Fields declared as BCD in place of BIGINT get the numeric formats too, since the choice follows
// the definition's type. Types not listed keep the format they have.
void TpFIBDataSet::InitField(TField &field)
{
    switch (field.DataType()) {
    case ftDateTime:
    case ftTimeStamp: field.SetDisplayFormat(fDefaultFormats.DateTimeDisplayFormat); break;
    case ftDate: field.SetDisplayFormat(fDefaultFormats.DisplayFormatDate); break;
    case ftTime: field.SetDisplayFormat(fDefaultFormats.DisplayFormatTime); break;
    case ftFloat:
    case ftBCD:
    case ftCurrency:
        field.SetDisplayFormat(fDefaultFormats.NumericDisplayFormat);
        field.SetEditFormat(fDefaultFormats.NumericEditFormat);
        break;
    default: break;
    }
}

void TpFIBDataSet::InternalOpen()
{
    SyncSelect();
    StartedTransaction(fTransaction);
    fSelect->Prepare();
    // This runs before the first fetch because it sizes the vectors FetchRecord relies on.
    DescribeFields();
    fSelect->ExecQuery();
    // Executing already places the query on its first row. The flag makes FetchRecord deliver that
    // row before it moves on; without it the first row would be skipped. It must be set before
    // FetchAll.
    fPendingRow = !fSelect->Eof();
    if (fOptions.testFlag(poFetchAll))
        FetchAll();
}

void TpFIBDataSet::InternalClose()
{
    fPendingRow = false;
    fSelect->Close();
}

// The first call after opening delivers the waiting row, and later calls advance the cursor first.
// For three rows that makes two successful Next() calls, and a third that reports the end.
bool TpFIBDataSet::FetchRecord(TRecordBuffer &buffer)
{
    if (!fPendingRow) {
        if (!fSelect->Next())
            return false;
    }
    fPendingRow = false;
    TFIBXSQLDA &cols = fSelect->Fields();
    // The smaller count wins, so neither the columns nor the buffer is indexed past its end.
    const int n = std::min<int>(cols.Count(), static_cast<int>(buffer.size()));
    for (int i = 0; i < n; ++i) {
        const QVariant v = cols[i]->Value();
        buffer[i] = fValueCoerced[static_cast<size_t>(i)]
                        ? TFieldValue::Coerce(v, FieldDefs()[i].DataType, FieldDefs()[i].Name)
                        : v;
    }
    return true;
}

// Finds the table to write and its key columns, and keeps them until the select text or the
// database changes. The table is the configured name, else the origin of the first field that has
// one, else the first table in the FROM clause. Configured keys such as "ID; LINE_NO" become ID
// and LINE_NO; with none given, the primary key is read from the database.
void TpFIBDataSet::ResolveTable()
{
    if (fResolved)
        return;
    if (FieldDefs().Count() == 0)
        Prepare();
    fTableName = fAutoUpdateOptions.UpdateTableName.trimmed();
    if (fTableName.isEmpty()) {
        for (int i = 0; i < FieldDefs().Count() && fTableName.isEmpty(); ++i)
            fTableName = FieldDefs()[i].RelationName;
        if (fTableName.isEmpty())
            fTableName = FirstFromTable(fSelectSQL.join(QLatin1Char('\n'))).Table;
    }
    fKeyFields.clear();
    for (const QString &k : fAutoUpdateOptions.KeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        fKeyFields << k.trimmed();
    if (fKeyFields.isEmpty() && !fTableName.isEmpty())
        fKeyFields = GetPrimaryKeyFields(*fDatabase, fTableName);
    fResolved = true;
}

QStringList TpFIBDataSet::KeyFieldNames()
{
    ResolveTable();
    return fKeyFields;
}

QString TpFIBDataSet::UpdateTableName()
{
    ResolveTable();
    return fTableName;
}

// Maps a table column to its field index, which is needed because a field may carry another name:
// for "SELECT ID AS CODE" column ID finds the field CODE. The origin is tried first and the plain
// field name after that; a negative result means the column is not selected.
int TpFIBDataSet::DefOfColumn(const QString &column) const
{
    const TFieldDefs &defs = FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        const TFieldDef &d = defs[i];
        if (d.RelationName.compare(fTableName, Qt::CaseInsensitive) == 0
            && d.FieldOriginName.compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return defs.IndexOf(column);
}

// Returns the columns a statement may assign and fills defs with the matching field indexes, so
// columns[k] belongs to defs[k]. It also resolves the table, and the statement builders count on
// that before they read fTableName and fKeyFields.
QStringList TpFIBDataSet::WritableColumns(const std::vector<bool> *modified, std::vector<int> &defs)
{
    ResolveTable();
    QStringList columns;
    defs.clear();
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef &d = FieldDefs()[i];
        if (d.ReadOnly || d.FieldOriginName.isEmpty() || d.RelationName.compare(fTableName, Qt::CaseInsensitive) != 0)
            continue;
        if (modified && fAutoUpdateOptions.UpdateOnlyModifiedFields && !(*modified)[static_cast<size_t>(i)])
            continue;
        // SQL does not allow one column to be assigned twice in a statement, so the first field
        // that passed the tests above wins. If a column is selected twice and only the second
        // field was modified, the second one is used when only modified fields are written.
        if (columns.contains(d.FieldOriginName, Qt::CaseInsensitive))
            continue;
        columns << d.FieldOriginName;
        defs.push_back(i);
    }
    return columns;
}

// Joins one equality per key column, so keys A and B give "A = :OLD_A AND B = :OLD_B". The
// callbacks supply both sides because a refresh needs qualified column names while an update or
// delete names a single table.
static QString KeyCondition(const QStringList &keys, const std::function<QString(const QString &)> &column,
                            const std::function<QString(const QString &)> &param)
{
    QStringList terms;
    for (const QString &k : keys)
        terms << column(k) + QStringLiteral(" = ") + param(k);
    return terms.join(QStringLiteral(" AND "));
}

// For table EMPLOYEE with key ID and NAME to write, the result is, quoting aside, "UPDATE EMPLOYEE
// SET NAME = :NAME WHERE ID = :OLD_ID". The OLD_ prefix finds the row by its key before the edit,
// even if the key itself was changed. Empty text means there is no column to set or no key.
QString TpFIBDataSet::GeneratedUpdateSQL(const std::vector<bool> &modified)
{
    std::vector<int> defs;
    const QStringList columns = WritableColumns(&modified, defs);
    if (columns.isEmpty() || fKeyFields.isEmpty())
        return {};
    QStringList sets;
    for (size_t k = 0; k < defs.size(); ++k)
        sets << QuoteIdentifier(columns[static_cast<qsizetype>(k)]) + QStringLiteral(" = ")
                    + ParamRef(FieldDefs()[defs[k]].Name);
    return QStringLiteral("UPDATE ") + QuoteIdentifier(fTableName) + QStringLiteral(" SET ")
           + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ")
           + KeyCondition(
               fKeyFields, [](const QString &k) { return QuoteIdentifier(k); },
               [this](const QString &k) {
                   return ParamRef(QStringLiteral("OLD_") + FieldDefs()[std::max(0, DefOfColumn(k))].Name);
               });
}

QString TpFIBDataSet::GeneratedInsertSQL(const std::vector<bool> &modified)
{
    std::vector<int> defs;
    const QStringList columns = WritableColumns(&modified, defs);
    if (fTableName.isEmpty())
        return {};
    QString sql = QStringLiteral("INSERT INTO ") + QuoteIdentifier(fTableName);
    if (columns.isEmpty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList cols, values;
        for (size_t k = 0; k < defs.size(); ++k) {
            cols << QuoteIdentifier(columns[static_cast<qsizetype>(k)]);
            values << ParamRef(FieldDefs()[defs[k]].Name);
        }
        sql += QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
               + values.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // Key values filled in by the server, for example by a trigger, come back this way.
    // ExecuteWrite stores them in the record, and a refresh after the post needs them to find the
    // new row.
    if (!fKeyFields.isEmpty()) {
        QStringList returning;
        for (const QString &k : fKeyFields)
            returning << QuoteIdentifier(k);
        sql += QStringLiteral(" RETURNING ") + returning.join(QStringLiteral(", "));
    }
    return sql;
}

QString TpFIBDataSet::GeneratedDeleteSQL()
{
    ResolveTable();
    if (fTableName.isEmpty() || fKeyFields.isEmpty())
        return {};
    return QStringLiteral("DELETE FROM ") + QuoteIdentifier(fTableName) + QStringLiteral(" WHERE ")
           + KeyCondition(
               fKeyFields, [](const QString &k) { return QuoteIdentifier(k); },
               [this](const QString &k) {
                   return ParamRef(QStringLiteral("OLD_") + FieldDefs()[std::max(0, DefOfColumn(k))].Name);
               });
}

QString TpFIBDataSet::GeneratedRefreshSQL()
{
    ResolveTable();
    if (fKeyFields.isEmpty())
        return {};
    // Every key column must be among the selected fields, or there would be no value to look the
    // row up with.
    for (const QString &k : fKeyFields)
        if (DefOfColumn(k) < 0)
            return {};
    const QString condition = KeyCondition(
        fKeyFields,
        [this](const QString &k) {
            const int d = DefOfColumn(k);
            const QString &q = fQualified[static_cast<size_t>(d)];
            return q.isEmpty() ? QuoteIdentifier(k) : q;
        },
        [this](const QString &k) { return ParamRef(QStringLiteral("OLD_") + FieldDefs()[DefOfColumn(k)].Name); });
    // The condition is added to the full select, so joined and computed columns are refreshed too.
    // A row that no longer meets the dataset's conditions is therefore not found.
    return AddWhereCondition(EffectiveSelectSQL(), condition);
}

void TpFIBDataSet::ExecuteWrite(const QString &sql, const TRecordBuffer &buffer, const TRecordBuffer *oldBuffer,
                                TRecordBuffer *returning)
{
    // Without a separate update transaction, writes go through the read transaction.
    TpFIBTransaction *tr = StartedTransaction(fUpdateTransaction ? fUpdateTransaction.data() : fTransaction.data());
    fWriter->SetDatabase(fDatabase);
    fWriter->SetTransaction(tr);
    fWriter->SetSQL(sql);
    TFIBXSQLDA &params = fWriter->Params();
    for (int i = 0; i < params.Count(); ++i) {
        TFIBXSQLVAR *p = params[i];
        const QString name = p->Name();
        int def = FieldDefs().IndexOf(name);
        const TRecordBuffer *source = &buffer;
        // The exact name is tried first, so a field really named OLD_PRICE gets its own value.
        // Otherwise four characters are dropped, and OLD_ID reads field ID from the record before
        // the edit. An insert has no such record and uses the new values.
        if (def < 0 && name.startsWith(QStringLiteral("OLD_"), Qt::CaseInsensitive)) {
            def = FieldDefs().IndexOf(name.mid(4));
            source = oldBuffer ? oldBuffer : &buffer;
        }
        // A parameter that matches no field is bound as null.
        p->SetValue(def >= 0 ? source->value(def) : QVariant());
    }
    fWriter->ExecQuery();
    // Runs only for statements that give columns back, such as the generated insert with
    // RETURNING. Values are matched by column origin first and converted to the field's type.
    if (returning && fWriter->FieldCount() > 0) {
        for (int i = 0; i < fWriter->FieldCount(); ++i) {
            const TFIBXSQLVAR *f = fWriter->Fields()[i];
            const int def = DefOfColumn(f->FieldOriginName().isEmpty() ? f->Name() : f->FieldOriginName());
            if (def >= 0)
                (*returning)[def] = TFieldValue::Coerce(f->Value(), FieldDefs()[def].DataType, f->Name());
        }
    }
    fWriter->Close();
}

// Reads one row again and overwrites the buffer with it; returns false and leaves the buffer alone
// when there is no statement or no row.
bool TpFIBDataSet::RefreshRecord(TRecordBuffer &buffer)
{
    const QString sql = fRefreshSQL.isEmpty() ? GeneratedRefreshSQL() : fRefreshSQL.join(QLatin1Char('\n'));
    if (sql.isEmpty())
        return false;
    TpFIBTransaction *tr = fRefreshTransactionKind == tkUpdateTransaction && fUpdateTransaction
                               ? fUpdateTransaction.data()
                               : fTransaction.data();
    fRefresher->SetDatabase(fDatabase);
    fRefresher->SetTransaction(StartedTransaction(tr));
    TpFIBQueryOptions options;
    if (fOptions.testFlag(poTrimCharFields))
        options |= qoTrimCharFields;
    fRefresher->SetOptions(options);
    fRefresher->SetSQL(sql);
    TFIBXSQLDA &params = fRefresher->Params();
    for (int i = 0; i < params.Count(); ++i) {
        QString name = params[i]->Name();
        // OLD_ parameters take their value from the same buffer, which after a post already holds
        // the new key. If ID was changed from 5 to 7, the row is looked up with 7.
        if (FieldDefs().IndexOf(name) < 0 && name.startsWith(QStringLiteral("OLD_"), Qt::CaseInsensitive))
            name = name.mid(4);
        const int def = FieldDefs().IndexOf(name);
        if (def >= 0) {
            params[i]->SetValue(buffer.value(def));
        } else {
            // Parameters of the select itself keep the values the select was opened with.
            const TFIBXSQLVAR *selectParam = fSelect->Prepared() ? fSelect->FindParam(params[i]->Name()) : nullptr;
            params[i]->SetValue(selectParam ? selectParam->Value() : QVariant());
        }
    }
    fRefresher->ExecQuery();
    const bool found = !fRefresher->Eof();
    if (found) {
        for (int i = 0; i < fRefresher->FieldCount(); ++i) {
            const int def = FieldDefs().IndexOf(fRefresher->Fields()[i]->Name());
            if (def >= 0)
                buffer[def] = TFieldValue::Coerce(fRefresher->Fields()[i]->Value(), FieldDefs()[def].DataType,
                                                  FieldDefs()[def].Name);
        }
    }
    fRefresher->Close();
    return found;
}

void TpFIBDataSet::AfterWrite()
{
    // Without auto-commit the change stays pending in its transaction until the application ends
    // it.
    if (!fAutoCommit)
        return;
    TpFIBTransaction *tr = fUpdateTransaction ? fUpdateTransaction.data() : fTransaction.data();
    if (!tr || !tr->Active())
        return;
    // Committing the read transaction would end the open cursor: keep it with a retaining commit.
    if (tr == fTransaction)
        tr->CommitRetaining();
    else
        tr->Commit();
}

void TpFIBDataSet::InternalPost(TRecordBuffer &buffer, const TRecordBuffer *oldBuffer,
                                const std::vector<bool> &modified)
{
    // A missing old record is what marks an insert; an update always brings the values before the
    // edit.
    const bool inserting = oldBuffer == nullptr;
    if (!fAllowedUpdateKinds.testFlag(inserting ? ukInsert : ukModify))
        throw EFIBClientError(inserting ? QStringLiteral("Insert is not allowed on this dataset")
                                        : QStringLiteral("Update is not allowed on this dataset"));
    QString sql;
    if (inserting)
        sql = fInsertSQL.isEmpty() ? GeneratedInsertSQL(modified) : fInsertSQL.join(QLatin1Char('\n'));
    else
        sql = fUpdateSQL.isEmpty() ? GeneratedUpdateSQL(modified) : fUpdateSQL.join(QLatin1Char('\n'));
    if (sql.trimmed().isEmpty()) {
        // An empty statement is an error only if there was something to write and the table, or
        // for an update the key, is unknown. Otherwise the post ends without touching the
        // database.
        if (inserting || std::find(modified.begin(), modified.end(), true) != modified.end()) {
            ResolveTable();
            if (fTableName.isEmpty() || (!inserting && fKeyFields.isEmpty()))
                throw EFIBClientError(QStringLiteral("Cannot write: no table or key fields for the dataset"));
        }
        return; // nothing changed
    }
    // The buffer is both source and target: its values are bound before the statement runs, and
    // returned values are stored afterwards.
    ExecuteWrite(sql, buffer, oldBuffer, &buffer);
    const bool refresh = fOptions.testFlag(poRefreshAfterPost);
    // A refresh in the update transaction goes before the commit, while that transaction is still
    // active and sees its own change. A refresh in the read transaction comes after it, because
    // another transaction cannot see uncommitted rows.
    const bool refreshFirst = refresh && fRefreshTransactionKind == tkUpdateTransaction;
    if (refreshFirst)
        RefreshRecord(buffer);
    AfterWrite();
    if (refresh && !refreshFirst)
        RefreshRecord(buffer);
}

void TpFIBDataSet::InternalDelete(const TRecordBuffer &buffer)
{
    if (!fAllowedUpdateKinds.testFlag(ukDelete))
        throw EFIBClientError(QStringLiteral("Delete is not allowed on this dataset"));
    const QString sql = fDeleteSQL.isEmpty() ? GeneratedDeleteSQL() : fDeleteSQL.join(QLatin1Char('\n'));
    if (sql.trimmed().isEmpty())
        throw EFIBClientError(QStringLiteral("Cannot delete: no table or key fields for the dataset"));
    // The buffer also serves as the old record, so OLD_ parameters and plain field names both read
    // the row being deleted.
    ExecuteWrite(sql, buffer, &buffer, nullptr);
    AfterWrite();
}

void TpFIBDataSet::Refresh()
{
    CheckBrowseMode();
    if (IsEmpty())
        return;
    // Works on a copy, so the current record stays as it was when the row is not found or the read
    // throws.
    TRecordBuffer buffer = ActiveBuffer();
    if (RefreshRecord(buffer))
        ReplaceCurrentRecord(buffer);
}

void TpFIBDataSet::FullRefresh()
{
    // The row number is taken before closing, since the position is lost with the cursor. Rows 0
    // and 1 need no move after opening.
    const int recNo = RecNo();
    Close();
    Open();
    if (recNo > 1)
        SetRecNo(recNo);
}

void TpFIBDataSet::ConnectionClosing(bool lost)
{
    Q_UNUSED(lost);
    // The waiting row goes away with the cursor, so it must not be delivered any more.
    fPendingRow = false;
}

void TpFIBDataSet::TransactionEnding(bool retaining)
{
    // A retaining commit or rollback keeps the cursor open, so a first row still waiting stays
    // deliverable; AfterWrite relies on this when it commits the read transaction.
    if (!retaining)
        fPendingRow = false;
}
