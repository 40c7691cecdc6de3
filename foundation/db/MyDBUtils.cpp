/*
 * Creates FIB databases, transactions, datasets, queries and stored procedures with common
 * settings, builds conditions for SQL text, fills parameters from fields and applies a grid's
 * filter to a dataset. The administrator's name and password are read when a database is created,
 * so they must be set before that; a cloned database takes its source's parameters instead. The
 * state of a filter is kept in the dataset itself: a named condition holds the SQL, and the
 * description holds the display text that shows on the next call whether anything changed.
 * Datasets gathered in a list can be closed together, or closed and deleted.
 */
#include "foundation/db/MyDBUtils.h"

#include "foundation/db/FilterCriteriaParser.h"
#include "foundation/util/StrUnit.h"
#include "platform/core/tlScopeGuard.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// Shared by the whole process and not locked. A change reaches only databases created afterwards
// by CreateFIBDatabase.
QString gDBAdminPassword;
QString gDBAdminUser;

// Marks the grid's filter among the other conditions of a dataset; every lookup must use this same
// name.
const QString FilterConditionName = QStringLiteral("cxFilter");
constexpr qsizetype BlobBlockSize = 1024 * 1024;

// Key lists are split at every ";"; empty pieces are dropped and pieces are not trimmed.
QStringList SplitKeyFields(const QString &AKeyFields)
{
    const QStringList names = AKeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        // The names go into SQL text as they stand, so one bad name rejects the whole list. As
        // pieces are not trimmed, "ID; NO" fails on the blank before NO.
        if (!IsSafeSQLName(name))
            throw EDatabaseError(QStringLiteral("Nome de campo inválido: %1").arg(name));
    }
    return names;
}

} // namespace

TTransactionAction DefaultTimeoutAction()
{
    return TACommit;
}

void SetDBAdminPassword(const QString &APassword)
{
    gDBAdminPassword = APassword;
}

QString DBAdminPassword()
{
    return gDBAdminPassword;
}

void SetDBAdminUser(const QString &AUserName)
{
    gDBAdminUser = AUserName;
}

QString DBAdminUser()
{
    // SYSDBA is Firebird's built-in administrator; setting an empty name brings it back.
    return gDBAdminUser.isEmpty() ? QStringLiteral("SYSDBA") : gDBAdminUser;
}

// Only sets the connection up; opening it is left to the caller. Without an owner, the caller must
// also delete it.
TpFIBDatabase *CreateFIBDatabase(QObject *AOwner, const QString &ADBName, TpFIBTransaction *AReadTransaction,
                                 TpFIBTransaction *AWriteTransaction)
{
    auto *db = new TpFIBDatabase(AOwner);
    db->SetDBName(ADBName);
    db->DBParams().clear();
    db->DBParams() << QStringLiteral("lc_ctype=ISO8859_1") << QStringLiteral("password=") + DBAdminPassword()
                   << QStringLiteral("user_name=") + DBAdminUser();
    db->SetDefaultTransaction(AReadTransaction);
    db->SetDefaultUpdateTransaction(AWriteTransaction);
    // In dialect 3 double quotes enclose identifiers, which the quoted names accepted by
    // IsSafeSQLName depend on.
    db->SetSQLDialect(3);
    db->SetTimeout(0);
    db->SetLibraryName(QStringLiteral("fbclient.dll"));
    db->SetLibraryName64(QStringLiteral("fbclient.dll"));
    db->SetWaitForRestoreConnect(10);
    return db;
}

// Copies the connection settings, credentials included, but not the source's transactions: the
// clone works with the two passed in.
TpFIBDatabase *CloneFIBDatabase(QObject *AOwner, TpFIBDatabase *ASource, TpFIBTransaction *AReadTransaction,
                                TpFIBTransaction *AWriteTransaction)
{
    auto *db = new TpFIBDatabase(AOwner);
    db->DBParams() = ASource->DBParams();
    db->SetSQLDialect(ASource->SQLDialect());
    db->SetDBName(ASource->DBName());
    db->SetLibraryName(ASource->LibraryName());
    db->SetLibraryName64(ASource->LibraryName64());
    db->SetWaitForRestoreConnect(ASource->WaitForRestoreConnect());
    db->SetDefaultTransaction(AReadTransaction);
    db->SetDefaultUpdateTransaction(AWriteTransaction);
    return db;
}

TpFIBTransaction *CreateFIBWriteTransaction(TpFIBDatabase *ADatabase, TTransactionAction ATimeoutAction)
{
    return CreateFIBWriteTransaction(nullptr, ADatabase, ATimeoutAction);
}

TpFIBTransaction *CreateFIBWriteTransaction(QObject *AOwner, TpFIBDatabase *ADatabase,
                                            TTransactionAction ATimeoutAction)
{
    auto *tr = new TpFIBTransaction(AOwner);
    tr->SetDefaultDatabase(ADatabase);
    tr->SetTimeoutAction(ATimeoutAction);
    tr->SetTPBMode(tpbDefault);
    // Replaces whatever the list held. In Firebird, "wait" makes a conflicting update wait for the
    // other transaction instead of failing at once, and "rec_version" lets a read take the last
    // committed version of a row while someone else is changing it.
    tr->TRParams().clear();
    tr->TRParams() << QStringLiteral("write") << QStringLiteral("wait") << QStringLiteral("rec_version")
                   << QStringLiteral("read_committed");
    return tr;
}

TpFIBTransaction *CreateFIBReadTransaction(TpFIBDatabase *ADatabase, TTransactionAction ATimeoutAction)
{
    // Created without an owner, so the caller has to free it.
    auto *tr = new TpFIBTransaction(nullptr);
    tr->SetDefaultDatabase(ADatabase);
    tr->SetTimeoutAction(ATimeoutAction);
    tr->SetTPBMode(tpbReadCommitted);
    return tr;
}

TpFIBDataSet *CreateFIBDataSet(TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction,
                               TpFIBTransaction *AUpdateTransaction)
{
    return CreateFIBDataSet(nullptr, ADatabase, ATransaction, AUpdateTransaction);
}

TpFIBDataSet *CreateFIBDataSet(QObject *AOwner, TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction,
                               TpFIBTransaction *AUpdateTransaction)
{
    auto *ds = new TpFIBDataSet(AOwner);
    ds->SetDatabase(ADatabase);
    // A null transaction stands for the database's default one, so in that case the database
    // itself must not be null.
    ds->SetTransaction(ATransaction ? ATransaction : ADatabase->DefaultTransaction());
    ds->SetUpdateTransaction(AUpdateTransaction ? AUpdateTransaction : ADatabase->DefaultUpdateTransaction());
    // With separate transactions, the reading one might not see a row just posted but not yet
    // committed, so rows are refreshed through the updating one.
    if (ATransaction != AUpdateTransaction)
        ds->SetRefreshTransactionKind(tkUpdateTransaction);
    ds->SetAutoCommit(true);
    ds->AutoUpdateOptions().AutoReWriteSqls = true;
    ds->AutoUpdateOptions().CanChangeSQLs = true;
    ds->AutoUpdateOptions().UpdateOnlyModifiedFields = true;
    // The origins made under this rule matter later: CreateFIBFields shortens them, and the filter
    // translator uses them as column names.
    ds->SetFieldOriginRule(forTableAliasAndFieldName);
    TDefaultFormats &formats = ds->DefaultFormats();
    formats.DateTimeDisplayFormat = SQLDateTimeFormat;
    formats.DisplayFormatDate = SQLDateFormat;
    formats.DisplayFormatTime = SQLTimeFormat;
    formats.NumericDisplayFormat = FloatDisplayFormat;
    formats.NumericEditFormat = FloatEditFormat;
    // The flags are added to those already set, so defaults of the component stay in force.
    ds->SetOptions(ds->Options() | poTrimCharFields | poRefreshAfterPost | poStartTransaction);
    ds->SetPrepareOptions(ds->PrepareOptions() | pfSetRequiredFields | pfSetReadOnlyFields | psUseGuidField
                          | psUseLargeIntField);
    return ds;
}

// The clone shares the source's parent and transactions and receives its SQL, but its options are
// the defaults of CreateFIBDataSet. It is returned closed, even if the source is open.
TpFIBDataSet *CloneFIBDataSet(TpFIBDataSet *ASource)
{
    TpFIBDataSet *ds = CreateFIBDataSet(ASource->parent(), ASource->Database(), ASource->Transaction(),
                                        ASource->UpdateTransaction());
    CopyFIBDataSetSQL(ASource, ds);
    return ds;
}

void CopyFIBDataSetSQL(TpFIBDataSet *ASource, TpFIBDataSet *ATarget)
{
    // An open target is left as it is without an error, so callers must close it first.
    if (!ASource || !ATarget || ASource == ATarget || ATarget->Active())
        return;
    ATarget->SetSelectSQL(ASource->SelectSQL());
    ATarget->SetRefreshSQL(ASource->RefreshSQL());
    ATarget->SetInsertSQL(ASource->InsertSQL());
    ATarget->SetUpdateSQL(ASource->UpdateSQL());
}

TpFIBQuery *CreateFIBQuery(TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction)
{
    return CreateFIBQuery(nullptr, ADatabase, ATransaction);
}

TpFIBQuery *CreateFIBQuery(QObject *AOwner, TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction)
{
    auto *q = new TpFIBQuery(AOwner);
    q->SetDatabase(ADatabase);
    q->SetTransaction(ATransaction ? ATransaction : ADatabase->DefaultTransaction());
    // With auto commit masked out, changes made by the query stay pending until the caller ends
    // the transaction. The other options are kept.
    q->SetOptions((q->Options() | qoStartTransaction) & ~TpFIBQueryOptions(qoAutoCommit));
    return q;
}

TpFIBQuery *CloneFIBQuery(TpFIBQuery *ASource)
{
    TpFIBQuery *q = CreateFIBQuery(ASource->parent(), ASource->Database(), ASource->Transaction());
    // Overrides the defaults just set, so a source that commits by itself yields a clone that does
    // too.
    q->SetOptions(ASource->Options());
    return q;
}

TpFIBStoredProc *CreateFIBStoredProc(TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction)
{
    return CreateFIBStoredProc(nullptr, ADatabase, ATransaction);
}

TpFIBStoredProc *CreateFIBStoredProc(QObject *AOwner, TpFIBDatabase *ADatabase, TpFIBTransaction *ATransaction)
{
    auto *sp = new TpFIBStoredProc(AOwner);
    sp->SetDatabase(ADatabase);
    // Handed over as given: unlike CreateFIBQuery, there is no fall-back to the database's default
    // transaction.
    sp->SetTransaction(ATransaction);
    sp->SetOptions((sp->Options() | qoStartTransaction) & ~TpFIBQueryOptions(qoAutoCommit));
    return sp;
}

bool IsSafeSQLName(const QString &AName)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(?:(?:[A-Za-z_][A-Za-z0-9_$]*|"[^"]+")\.)?(?:[A-Za-z_][A-Za-z0-9_$]*|"[^"]+")$)"));
    return re.match(AName).hasMatch();
}

bool StrInArray(const QString &S, const QStringList &AArray)
{
    return AArray.contains(S, Qt::CaseSensitive);
}

// Each parameter bears the name of its field: "ID;NO" gives "(ID=:ID AND NO=:NO)". A list without
// names gives empty text, not an empty pair of brackets.
QString BuildKeyParamsWhere(const QString &AKeyFields)
{
    QStringList terms;
    for (const QString &name : SplitKeyFields(AKeyFields))
        terms << name + QStringLiteral("=:") + name;
    if (terms.isEmpty())
        return {};
    return QLatin1Char('(') + terms.join(QStringLiteral(" AND ")) + QLatin1Char(')');
}

QString BuildKeyValuesWhere(const QString &AKeyFields, TDataSet *ADataSet)
{
    QStringList terms;
    for (const QString &name : SplitKeyFields(AKeyFields)) {
        if (TField *field = ADataSet->FindField(name))
            terms << name + QLatin1Char('=') + field->AsString();
    }
    if (terms.isEmpty())
        return {};
    return QLatin1Char('(') + terms.join(QStringLiteral(" AND ")) + QLatin1Char(')');
}

QString BuildValueListFilter(const QString &AFieldName, const QString &AValues, bool AEqual)
{
    if (AFieldName.isEmpty() || AValues.isEmpty())
        return {};
    if (!IsSafeSQLName(AFieldName))
        throw EDatabaseError(QStringLiteral("Nome de campo inválido: %1").arg(AFieldName));
    const QString op = AEqual ? QStringLiteral("=") : QStringLiteral("<>");
    QStringList terms;
    for (const QString &item : SplitCommaText(AValues))
        terms << QLatin1Char('(') + AFieldName + op + QuoteText(item) + QLatin1Char(')');
    if (terms.isEmpty())
        return {};
    // Equality needs one match, inequality must hold against every value, hence the different
    // joiners: for "a,b" on F the results are "((F='a') OR (F='b'))" and "((F<>'a') AND
    // (F<>'b'))".
    return QLatin1Char('(') + terms.join(AEqual ? QStringLiteral(" OR ") : QStringLiteral(" AND ")) + QLatin1Char(')');
}

// Skips the first character and reads up to five more as a number, so "F12" gives 12. An empty
// name gives -1, which AssignParamsFromDataSet treats as out of range; anything that is no number
// throws.
int ParamNameToIndex(const QString &AName)
{
    if (AName.isEmpty())
        return -1;
    bool ok = false;
    const int index = AName.mid(1, 5).toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' não é um número inteiro válido").arg(AName.mid(1, 5)));
    return index;
}

// Fills the parameters by field name, or by the field number within the parameter's name if
// AByIndex is set. After a false result some parameters may be filled and others empty, so the
// statement should not be run with them.
bool AssignParamsFromDataSet(TFIBXSQLDA *AParams, TDataSet *ADataSet, bool AByIndex, const QStringList &ASkipNames,
                             bool ASkipReadOnly, bool ASkipCalculated)
{
    if (!AParams || !ADataSet)
        return false;
    try {
        // Parameters skipped below thus stay cleared instead of carrying a value from the previous
        // row.
        AParams->ClearValues();
        for (int i = 0; i < AParams->Count(); ++i) {
            TFIBXSQLVAR *param = AParams->Vars(i);
            if (StrInArray(param->Name(), ASkipNames))
                continue;
            TField *field = nullptr;
            if (AByIndex) {
                const int index = ParamNameToIndex(param->Name());
                if (index < 0 || index >= ADataSet->FieldCount())
                    throw EListError(QStringLiteral("Índice de campo fora dos limites (%1)").arg(index));
                field = ADataSet->Fields()[index];
            } else {
                field = ADataSet->FindField(param->Name());
            }
            if (!field || (ASkipReadOnly && field->ReadOnly())
                || (ASkipCalculated && field->FieldKind() == fkCalculated))
                continue;
            param->SetValue(field->Value());
            // A boolean field without a value is passed on as false, not as null.
            if (field->DataType() == ftBoolean && param->IsNull())
                param->SetValue(false);
        }
    } catch (const EConvertError &) { // a name that is no field number
        return false;
    } catch (const EListError &) { // a field number outside the fields
        return false;
    } catch (const EDatabaseError &) { // a value the parameter refuses
        return false;
    }
    return true;
}

// Rebuilds the fields of a closed dataset and gives each its origin, which the filter translator
// later writes into SQL. An open dataset is left alone.
void CreateFIBFields(TpFIBDataSet *ADataSet)
{
    if (!ADataSet || ADataSet->Active())
        return;
    // The order matters: the old fields go first, and the new ones are created from the
    // definitions just renewed.
    ADataSet->ClearFields();
    ADataSet->UpdateFieldDefs();
    ADataSet->CreateFields();
    TFieldDefs &defs = ADataSet->FieldDefs();
    for (int i = 0; i < ADataSet->FieldCount(); ++i) {
        TField *field = ADataSet->Fields()[i];
        const int d = defs.IndexOf(field->FieldName());
        if (d >= 0) {
            const TFieldDef &def = defs[d];
            // For a table CLIENTS used without an alias, "CLIENTS.NAME" is cut to "NAME"; with the
            // alias C, "C.NAME" stays whole.
            QString origin = def.Origin;
            // Under the alias rule a column of a table without alias is named alone.
            if (ADataSet->FieldOriginRule() == forTableAliasAndFieldName && !def.RelationName.isEmpty()
                && origin.compare(def.RelationName + QLatin1Char('.') + def.FieldOriginName, Qt::CaseInsensitive) == 0)
                origin = def.FieldOriginName;
            field->SetOrigin(origin);
        }
        if (field->DataType() == ftFloat)
            field->SetDisplayFormat(FloatDisplayFormat);
    }
}

// Overwrites an existing file. An empty field gives false and leaves an empty file behind, while
// real failures throw.
bool SaveBlobFieldToFile(TField *AField, const QString &AFileName)
{
    if (!AField)
        throw EDatabaseError(QStringLiteral("Campo de dados em falta"));
    QFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EStreamError(QStringLiteral("Não é possível criar o ficheiro %1").arg(AFileName));
    const QByteArray content = AField->AsBytes();
    for (qsizetype pos = 0; pos < content.size(); pos += BlobBlockSize) {
        // The last block takes what remains: 2.5 MiB is written as 1, 1 and 0.5 MiB.
        const qsizetype len = qMin(BlobBlockSize, content.size() - pos);
        if (file.write(content.constData() + pos, len) != len)
            throw EStreamError(QStringLiteral("Erro ao escrever o ficheiro %1").arg(AFileName));
    }
    file.close();
    // Read after closing, when buffered data has been flushed and the size is that of the file on
    // disk.
    return file.size() > 0;
}

QStringList DataSetSelectSQL(TpFIBDataSet *ADataSet)
{
    return ADataSet->SelectSQL();
}

// Translates the criteria into the dataset's filter condition and requeries if the dataset was
// open. AFilterText is only the display text: it is never run as SQL but serves to detect a
// change, so it must differ whenever the criteria do.
void ApplyFilterCriteria(const TcxDBDataFilterCriteria *ACriteria, TpFIBDataSet *ADataSet, const QString &AFilterText)
{
    if (!ACriteria || !ADataSet)
        return;
    TFIBConditions &conditions = ADataSet->Conditions();
    // Added once, empty and disabled, so the lookups below always find it.
    if (!conditions.FindCondition(FilterConditionName))
        conditions.AddCondition(FilterConditionName, QString(), false);
    // The same text in the same state means nothing to do, which saves closing and reopening the
    // dataset.
    if (ADataSet->Description() == AFilterText
        && conditions.FindCondition(FilterConditionName)->Enabled == ACriteria->Active)
        return;

    const bool wasOpen = ADataSet->Active();
    ADataSet->DisableControls();
    // On every way out; after an error, one of reopening is dropped for the first.
    auto restore = Finally([&] {
        ADataSet->EnableControls();
        if (wasOpen)
            ADataSet->Open();
    });
    ADataSet->Close();
    QString text;
    // Runs on the closed dataset, so it sees only fields that remain after Close. If it throws,
    // the condition and description are still untouched and the dataset reopens with its earlier
    // filter.
    if (!AFilterText.isEmpty() && ACriteria->Active)
        text = GetFilterCriteriaParser()->GetFilterText(ACriteria, ADataSet);
    TFIBCondition *condition = conditions.FindCondition(FilterConditionName);
    if (!text.isEmpty()) {
        condition->Value = text;
        condition->Enabled = true;
        // Remembered for the comparison at the next call.
        ADataSet->SetDescription(AFilterText);
        ADataSet->ApplyConditions();
    } else {
        // Also for a filter that translates to nothing: an earlier condition must not stay.
        if (ADataSet->ConditionsApplied()) {
            // Disabled but not removed, so that the entry can be used again.
            condition->Enabled = false;
            ADataSet->ApplyConditions();
        }
        // An empty description records that no filter is in force.
        ADataSet->SetDescription(QString());
    }
}

void ApplyFilterCriteria(const TcxDBDataFilterCriteria *ACriteria, TDataSet *ADataSet, const QString &AFilterText)
{
    if (!ADataSet) {
        // The cast picks the other overload, which returns at once for a null dataset.
        ApplyFilterCriteria(ACriteria, static_cast<TpFIBDataSet *>(nullptr), AFilterText);
        return;
    }
    auto *fib = qobject_cast<TpFIBDataSet *>(ADataSet);
    // A dataset of another class has no conditions to set, so the caller gets an error instead of
    // unfiltered rows.
    if (!fib)
        throw EDatabaseError(QStringLiteral("Conversão de tipo inválida"));
    ApplyFilterCriteria(ACriteria, fib, AFilterText);
}

void ClearLastDBError()
{
    RecordLastDBError(keNoError, QString());
}

// Ownership counts only here; CloseAndFree deletes its dataset whether or not the list owns it.
TDataSetsList::~TDataSetsList()
{
    if (fOwnsObjects)
        qDeleteAll(fItems);
}

int TDataSetsList::Add(TDataSet *AObject)
{
    fItems.append(AObject);
    return Count() - 1;
}

TDataSet *TDataSetsList::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw EListError(QStringLiteral("Índice da lista fora dos limites (%1)").arg(AIndex));
    return fItems.at(AIndex);
}

void TDataSetsList::CloseAll()
{
    for (TDataSet *ds : std::as_const(fItems)) {
        // Null entries are allowed and passed over.
        if (ds && ds->Active())
            ds->Close();
    }
}

bool TDataSetsList::CloseAndFree(int AIndex)
{
    return CloseAndFree(Items(AIndex));
}

// Closes the dataset before looking it up, so one that is not in the list is closed but not
// deleted, and the call throws.
bool TDataSetsList::CloseAndFree(TDataSet *AObject)
{
    if (!AObject)
        return false;
    if (AObject->Active())
        AObject->Close();
    const int index = IndexOf(AObject);
    if (index < 0)
        throw EListError(QStringLiteral("Índice da lista fora dos limites (%1)").arg(index));
    // Taken out before the deletion, so the list does not keep a pointer to a dead dataset.
    fItems.removeAt(index);
    delete AObject;
    return true;
}

bool TDataSetsList::CloseAndFree()
{
    // Runs from the end because each call shortens the list; counting upwards would skip entries.
    for (int i = Count() - 1; i >= 0; --i)
        CloseAndFree(fItems.at(i));
    // Removes null entries, which the call above leaves in place.
    fItems.clear();
    return true;
}
