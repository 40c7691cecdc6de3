/*
 * Loads, tracks and writes entities of a Firebird database, managing one object per class and key.
 * Find and List read rows into new entities and hand them to Adopt, which returns the object
 * already managed for the key or registers the new one. Attach records an entity in fIdentityMap,
 * fStates and fOrder together with its loaded values; Flush compares the members with those values
 * and updates only the columns that differ. Save inserts a new row, and SaveOrUpdate chooses
 * between inserting and attaching. Statements come from the cache in Query and run inside
 * InTransaction.
 */
#include "platform/orm/tlObjectManager.h"

#include "platform/core/Win1252.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <algorithm>

namespace {

// Statements the manager keeps prepared; past this many the cache starts again.
constexpr int MaxCachedQueries = 64;

// Firebird compares quoted names with case, so the names in the class metadata must be spelled as
// in the database.
QString Identifier(const QString &AName)
{
    return u'"' + AName + u'"';
}

// LoadRow reads the fields by position, so the select list must keep the order of Columns.
QString SelectList(const TEntityClass &AClass)
{
    QStringList names;
    for (const TEntityColumn &column : AClass.Columns)
        names.append(Identifier(column.Name));
    return QStringLiteral("SELECT ") + names.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
           + Identifier(AClass.TableName);
}

// "K1" = :K0 AND "K2" = :K1 ...
QString KeyCondition(const TEntityClass &AClass)
{
    // The parameters are numbered by position in the key, not by column, and BindKey fills them
    // under the same names. The two must change together.
    QStringList terms;
    for (size_t i = 0; i < AClass.KeyColumns.size(); ++i)
        terms.append(Identifier(AClass.Columns[size_t(AClass.KeyColumns[i])].Name) + QStringLiteral(" = :K")
                     + QString::number(i));
    return terms.join(QStringLiteral(" AND "));
}

// A value as the Firebird layer binds it to the column's database type.
QVariant ToParam(const TEntityColumn &AColumn, const QVariant &AValue)
{
    // A null has no type to convert and goes through as it is. A value that does not convert below
    // is also passed on unchanged, leaving the database layer to deal with it.
    if (!AValue.isValid())
        return AValue;
    switch (AColumn.Type) {
    case TColumnType::ctGuid: {
        QUuid uuid;
        return tlentity::ConvertValue(AValue, uuid) ? QVariant(uuid.toRfc4122()) : AValue;
    }
    case TColumnType::ctBoolean: {
        bool flag = false;
        return tlentity::ConvertValue(AValue, flag) ? QVariant(flag ? 1 : 0) : AValue;
    }
    default: return AValue;
    }
}

// AKey must hold one value per key column, in key order, as NormalizeKey, LoadedKey and KeyValues
// produce it.
void BindKey(TpFIBQuery &AQuery, const TEntityClass &AClass, const QVariantList &AKey)
{
    for (size_t i = 0; i < AClass.KeyColumns.size(); ++i)
        AQuery.ParamByName(QStringLiteral("K") + QString::number(i))
            ->SetValue(ToParam(AClass.Columns[size_t(AClass.KeyColumns[i])], AKey.at(qsizetype(i))));
}

// For messages only: text values may contain the separator, so two different keys can read the
// same. Look-ups use KeyText.
QString KeyTextForMessage(const QVariantList &AKey)
{
    QStringList parts;
    for (const QVariant &value : AKey)
        parts.append(value.typeId() == QMetaType::QUuid ? value.toUuid().toString(QUuid::WithoutBraces)
                                                        : value.toString());
    return parts.join(QStringLiteral(", "));
}

// Tells whether a key member still has the value of a new object. Zero, an empty text and a null
// GUID count as unset, because a not-nullable member cannot hold a null.
bool IsUnsetKeyValue(const QVariant &AValue)
{
    if (!AValue.isValid())
        return true;
    switch (AValue.typeId()) {
    case QMetaType::QString: return AValue.toString().isEmpty();
    case QMetaType::QUuid: return AValue.toUuid().isNull();
    case QMetaType::Int:
    case QMetaType::LongLong: return AValue.toLongLong() == 0;
    default: return false;
    }
}

} // namespace

// --- TCriteria

TCriteria &TCriteria::Add(const QString &AColumn, const QVariant &AValue)
{
    // An invalid or null AValue is allowed and becomes an IS NULL test in List.
    fTerms.append({AColumn, AValue});
    return *this;
}

TCriteria &TCriteria::Where(const QString &ACondition, const QVariantMap &AParams)
{
    fConditions.append(ACondition);
    // Parameters of all conditions share one map, so a name used again in a later Where replaces
    // the earlier value for both conditions.
    for (auto it = AParams.begin(); it != AParams.end(); ++it)
        fParams.insert(it.key(), it.value());
    return *this;
}

TCriteria &TCriteria::OrderBy(const QString &AColumn, bool ADescending)
{
    fOrders.append({AColumn, ADescending});
    return *this;
}

// --- TObjectManager

TObjectManager::TObjectManager(TpFIBDatabase *ADatabase, TpFIBTransaction *AReadTransaction,
                               TpFIBTransaction *AWriteTransaction)
    : fDatabase(ADatabase), fReadTransaction(AReadTransaction), fWriteTransaction(AWriteTransaction)
{}

// Changes that were not flushed are dropped, as Clear writes nothing.
TObjectManager::~TObjectManager()
{
    Clear();
    fQueries.clear(); // statements go before a transaction of our own
}

// Picks the transaction given to the constructor, then the database's default one, and creates its
// own only when both are missing. It is not started here; InTransaction does that.
TpFIBTransaction *TObjectManager::ReadTransaction()
{
    if (!fDatabase)
        throw EObjectManagerError(QStringLiteral("O gestor de objectos não tem base de dados."));
    if (fReadTransaction)
        return fReadTransaction;
    if (fDatabase->DefaultTransaction())
        return fDatabase->DefaultTransaction();
    if (!fOwnTransaction) {
        fOwnTransaction = std::make_unique<TpFIBTransaction>();
        fOwnTransaction->SetDefaultDatabase(fDatabase);
        // It must allow writing, because WriteTransaction falls back to this transaction when no
        // other is set.
        fOwnTransaction->TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                                       QStringLiteral("read_committed")};
    }
    return fOwnTransaction.get();
}

// Falls back to the read transaction, so reads and writes may share one. Without a database and a
// write transaction of its own, the call ends in the exception of ReadTransaction.
TpFIBTransaction *TObjectManager::WriteTransaction()
{
    if (fWriteTransaction)
        return fWriteTransaction;
    if (fDatabase && fDatabase->DefaultUpdateTransaction())
        return fDatabase->DefaultUpdateTransaction();
    return ReadTransaction();
}

TpFIBQuery &TObjectManager::Query(const QString &ASQL, TpFIBTransaction *ATransaction)
{
    // The transaction is part of the key, so the same SQL used in two transactions gives two
    // prepared statements.
    const QString key = QString::number(quintptr(ATransaction)) + u'|' + ASQL;
    auto it = fQueries.find(key);
    // A transaction made later at the address of a freed one must not reuse its statements.
    if (it != fQueries.end() && (*it)->Transaction() == ATransaction)
        return **it;
    // Emptying the cache destroys the statements handed out before, so a reference returned by
    // Query must not be used after the next call to Query.
    if (fQueries.size() >= MaxCachedQueries)
        fQueries.clear();
    auto query = std::make_shared<TpFIBQuery>();
    query->SetDatabase(fDatabase);
    query->SetTransaction(ATransaction);
    query->SetSQL(ASQL);
    fQueries.insert(key, query);
    return *query;
}

void TObjectManager::Execute(TpFIBQuery &AQuery)
{
    // Counted before the call, so statements that fail are included.
    ++fStatementCount;
    AQuery.ExecQuery();
}

// Runs AWork in ATransaction, started when idle; with AEndIt, a transaction started here is
// committed after the work and rolled back on error.
template <typename F> void TObjectManager::InTransaction(TpFIBTransaction *ATransaction, bool AEndIt, F &&AWork)
{
    // Must be worked out before StartTransaction, after which the transaction would look like one
    // that was already running. A running transaction is never ended here, whatever AEndIt says;
    // with AEndIt false, one started here stays open for the caller to end.
    const bool end = AEndIt && !ATransaction->Active();
    if (!ATransaction->Active())
        ATransaction->StartTransaction();
    // Active is asked again because the work, or a failed commit, may already have ended the
    // transaction.
    auto undo = OnFailure([&] {
        if (end && ATransaction->Active())
            ATransaction->Rollback();
    });
    AWork(ATransaction);
    if (end)
        ATransaction->Commit();
}

QVariantList TObjectManager::NormalizeKey(const TEntityClass &AClass, const QVariant &AKey) const
{
    // A single value stands for a key of one column; a key of several columns needs a QVariantList
    // in key order.
    const QVariantList given = AKey.typeId() == QMetaType::QVariantList ? AKey.toList() : QVariantList{AKey};
    if (given.size() != qsizetype(AClass.KeyColumns.size()))
        throw EObjectManagerError(QStringLiteral("A chave de %1 tem %2 valores; são precisos %3.")
                                      .arg(AClass.ClassName)
                                      .arg(given.size())
                                      .arg(AClass.KeyColumns.size()));
    // The values take the key members' own types, so that 5, 5LL and "5" name one row.
    std::unique_ptr<TEntity> scratch = AClass.Create();
    QVariantList key;
    for (size_t i = 0; i < AClass.KeyColumns.size(); ++i) {
        const TEntityColumn &column = AClass.Columns[size_t(AClass.KeyColumns[i])];
        const QVariant &value = given.at(qsizetype(i));
        // A null key is a mistake of the caller, whereas a value that does not convert cannot name
        // any row: "abc" for an integer key is reported as EObjectNotFound.
        if (!value.isValid() || value.isNull())
            throw EObjectManagerError(
                QStringLiteral("Valor inválido para a chave %1 de %2.").arg(column.Name, AClass.ClassName));
        if (!column.Write(*scratch, value))
            throw EObjectNotFound(
                QStringLiteral("Valor inválido para a chave %1 de %2.").arg(column.Name, AClass.ClassName));
        key.append(column.Read(*scratch));
    }
    return key;
}

// Builds the look-up key of fIdentityMap. Values should have the key members' own types, as from
// NormalizeKey or KeyValues, so that one row has one text.
QString TObjectManager::KeyText(const QVariantList &AValues)
{
    QStringList parts;
    for (const QVariant &value : AValues) {
        switch (value.typeId()) {
        case QMetaType::QUuid: parts.append(value.toUuid().toString(QUuid::WithoutBraces)); break;
        case QMetaType::QDateTime: parts.append(value.toDateTime().toString(Qt::ISODateWithMs)); break;
        case QMetaType::Bool: parts.append(value.toBool() ? QStringLiteral("1") : QStringLiteral("0")); break;
        default: parts.append(value.toString()); break;
        }
    }
    // A control character separates the parts, so the keys ("1", "23") and ("12", "3") do not both
    // become "123".
    return parts.join(QChar(0x1F));
}

void TObjectManager::LoadRow(TEntity &AEntity, TpFIBQuery &AQuery) const
{
    const TEntityClass &info = AEntity.EntityClass();
    for (size_t i = 0; i < info.Columns.size(); ++i) {
        const TEntityColumn &column = info.Columns[i];
        // Field i belongs to column i, which holds only for a statement built with SelectList.
        QVariant value = AQuery.Fields()[int(i)]->Value();
        // Text blobs come as text of the connection's 8-bit character set: keep their bytes.
        if (column.Type == TColumnType::ctBlob && value.typeId() == QMetaType::QString) {
            QByteArray bytes;
            if (!TryToAnsi(value.toString(), bytes))
                throw EObjectManagerError(QStringLiteral("O texto da coluna %1.%2 não cabe em Windows-1252.")
                                              .arg(info.TableName, column.Name));
            value = bytes;
        }
        if (!column.Write(AEntity, value))
            throw EObjectManagerError(QStringLiteral("O valor da coluna %1.%2 não se converte no tipo do membro.")
                                          .arg(info.TableName, column.Name));
    }
}

// The list has one value per column in the order of Columns, so a column's index also finds its
// loaded value; LoadedKey and ChangedColumns depend on that.
QVariantList TObjectManager::ValuesOf(const TEntity &AEntity)
{
    QVariantList values;
    for (const TEntityColumn &column : AEntity.EntityClass().Columns)
        values.append(column.Read(AEntity));
    return values;
}

// The row of AKey as a new entity, or null when there is none.
std::unique_ptr<TEntity> TObjectManager::ReadEntity(const TEntityClass &AClass, const QVariantList &AKey)
{
    std::unique_ptr<TEntity> entity;
    // Inside a running transaction the read joins it and sees its uncommitted changes. Otherwise a
    // transaction is opened for this read alone and committed afterwards.
    InTransaction(ReadTransaction(), true, [&](TpFIBTransaction *ATransaction) {
        TpFIBQuery &query = Query(SelectList(AClass) + QStringLiteral(" WHERE ") + KeyCondition(AClass), ATransaction);
        BindKey(query, AClass, AKey);
        Execute(query);
        if (!query.Eof()) {
            entity = AClass.Create();
            LoadRow(*entity, query);
        }
        query.Close();
    });
    return entity;
}

// AEntity must not be attached yet, and its key members must already hold their final values, as
// the identity key is taken from them. ALoaded is what the database holds, which may differ from
// the members, as in SaveOrUpdate.
void TObjectManager::Attach(TEntity *AEntity, QVariantList ALoaded)
{
    const TEntityClass &info = AEntity->EntityClass();
    TState state;
    state.Class = &info;
    state.Key = KeyText(AEntity->KeyValues());
    state.Loaded = std::move(ALoaded);
    fIdentityMap[&info].insert(state.Key, AEntity);
    fStates.insert(AEntity, state);
    fOrder.push_back(AEntity);
}

TEntity *TObjectManager::Adopt(std::unique_ptr<TEntity> AEntity)
{
    const TEntityClass &info = AEntity->EntityClass();
    // The managed object wins: the freshly read copy is destroyed on return, and unsaved changes
    // in the managed object are kept.
    if (TEntity *managed = fIdentityMap.value(&info).value(KeyText(AEntity->KeyValues())))
        return managed;
    TEntity *entity = AEntity.release();
    Attach(entity, ValuesOf(*entity));
    return entity;
}

TEntity *TObjectManager::Find(const TEntityClass &AClass, const QVariant &AKey)
{
    const QVariantList key = NormalizeKey(AClass, AKey);
    // No statement runs for a managed key, so the object comes back with its unsaved changes and
    // without news from the database; Refresh is there for that.
    if (TEntity *managed = fIdentityMap.value(&AClass).value(KeyText(key)))
        return managed;
    std::unique_ptr<TEntity> entity = ReadEntity(AClass, key);
    return entity ? Adopt(std::move(entity)) : nullptr;
}

QList<TEntity *> TObjectManager::List(const TEntityClass &AClass, const TCriteria &ACriteria)
{
    // Resolves the caller's name to the declared column. The SQL then gets the declared spelling,
    // so "id" works for a column ID in spite of the quoted names, and an unknown name fails before
    // any SQL runs.
    auto columnOf = [&](const QString &AName) -> const TEntityColumn & {
        const TEntityColumn *column = AClass.FindColumn(AName);
        if (!column)
            throw EObjectManagerError(QStringLiteral("%1 não tem a coluna %2.").arg(AClass.ClassName, AName));
        return *column;
    };

    QStringList conditions;
    QList<QPair<QString, QVariant>> params;
    for (const TCriteria::TTerm &term : ACriteria.Terms()) {
        const TEntityColumn &column = columnOf(term.Column);
        // In SQL "= NULL" is true for no row, so a null term needs its own form and takes no
        // parameter.
        if (!term.Value.isValid() || term.Value.isNull()) {
            conditions.append(Identifier(column.Name) + QStringLiteral(" IS NULL"));
        } else {
            // Numbered by the parameters so far, not by the terms: for a value, a null and another
            // value the names are TLOM_W0 and TLOM_W1. Parameters passed to Where must not use
            // these names.
            const QString name = QStringLiteral("TLOM_W") + QString::number(params.size());
            conditions.append(Identifier(column.Name) + QStringLiteral(" = :") + name);
            params.append({name, ToParam(column, term.Value)});
        }
    }
    // The brackets keep an OR inside a condition from reaching past the AND that joins it to the
    // others.
    for (const QString &condition : ACriteria.Conditions())
        conditions.append(u'(' + condition + u')');
    for (auto it = ACriteria.Params().begin(); it != ACriteria.Params().end(); ++it)
        params.append({it.key(), it.value()});
    QStringList orders;
    for (const TCriteria::TOrder &order : ACriteria.Orders())
        orders.append(Identifier(columnOf(order.Column).Name)
                      + (order.Descending ? QStringLiteral(" DESC") : QString()));

    QString sql = SelectList(AClass);
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (!orders.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orders.join(QStringLiteral(", "));

    std::vector<std::unique_ptr<TEntity>> rows;
    InTransaction(ReadTransaction(), true, [&](TpFIBTransaction *ATransaction) {
        TpFIBQuery &query = Query(sql, ATransaction);
        // The statement may come from the cache and still hold the values of its last run.
        query.Params().ClearValues();
        for (const auto &[name, value] : params)
            query.ParamByName(name)->SetValue(value);
        Execute(query);
        while (!query.Eof()) {
            auto entity = AClass.Create();
            LoadRow(*entity, query);
            rows.push_back(std::move(entity));
            query.Next();
        }
        query.Close();
    });

    // Rows are adopted only after all of them have been read, so an error halfway registers
    // nothing and the unique_ptrs free what was read. For rows already managed the result holds
    // the existing objects, whose unsaved values may no longer match the criteria.
    QList<TEntity *> result;
    for (auto &row : rows)
        result.append(Adopt(std::move(row)));
    return result;
}

// Turns an unknown or null entity into an exception. The reference points into fStates and should
// not be kept across a call that adds or removes entities.
TObjectManager::TState &TObjectManager::StateOf(const TEntity *AEntity)
{
    auto it = fStates.find(AEntity);
    if (it == fStates.end())
        throw EObjectManagerError(QStringLiteral("O objecto %1 não pertence a este gestor.")
                                      .arg(AEntity ? AEntity->EntityClass().ClassName : QStringLiteral("nulo")));
    return *it;
}

// Takes the key from the loaded values, not from the members, so the row is still found after the
// program has changed a key member.
QVariantList TObjectManager::LoadedKey(const TState &AState) const
{
    QVariantList key;
    for (int index : AState.Class->KeyColumns)
        key.append(AState.Loaded.at(index));
    return key;
}

void TObjectManager::Refresh(TEntity *AEntity)
{
    TState &state = StateOf(AEntity);
    const QVariantList key = LoadedKey(state);
    std::unique_ptr<TEntity> fresh = ReadEntity(*state.Class, key);
    if (!fresh)
        throw EObjectNotFound(QStringLiteral("O registo de %1 com a chave %2 já não existe.")
                                  .arg(state.Class->TableName, KeyTextForMessage(key)));
    // Every member is overwritten, so unsaved changes are lost, a changed key included. A missing
    // row throws before this point and leaves the entity untouched.
    for (const TEntityColumn &column : state.Class->Columns)
        column.Write(*AEntity, column.Read(*fresh));
    StateOf(AEntity).Loaded = ValuesOf(*AEntity);
}

void TObjectManager::Save(TEntity *AEntity)
{
    if (!AEntity)
        throw EObjectManagerError(QStringLiteral("Não há objecto para gravar."));
    if (fStates.contains(AEntity))
        throw EObjectManagerError(
            QStringLiteral("O objecto %1 já pertence ao gestor.").arg(AEntity->EntityClass().ClassName));
    const TEntityClass &info = AEntity->EntityClass();
    // One key column filled by the database is enough: the full key is then unknown until the
    // INSERT returns, and the check for a duplicate below would compare a provisional value.
    bool keyFromDatabase = false;
    for (int index : info.KeyColumns)
        keyFromDatabase = keyFromDatabase || !info.Columns[size_t(index)].IsWritable();
    if (!keyFromDatabase && fIdentityMap.value(&info).contains(KeyText(AEntity->KeyValues())))
        throw EObjectManagerError(QStringLiteral("Já há no gestor um objecto %1 com a chave %2.")
                                      .arg(info.ClassName, KeyTextForMessage(AEntity->KeyValues())));

    QStringList names, values, returning;
    std::vector<const TEntityColumn *> written, filled;
    for (const TEntityColumn &column : info.Columns) {
        if (column.IsWritable()) {
            // The parameter number is the position in written, not in Columns, so columns filled
            // by the database leave no gap. The loop that binds the values relies on this order.
            values.append(QStringLiteral(":I") + QString::number(written.size()));
            names.append(Identifier(column.Name));
            written.push_back(&column);
        } else {
            returning.append(Identifier(column.Name));
            filled.push_back(&column);
        }
    }
    QString sql = QStringLiteral("INSERT INTO ") + Identifier(info.TableName) + QStringLiteral(" (")
                  + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + values.join(QStringLiteral(", "))
                  + u')';
    if (!returning.isEmpty())
        sql += QStringLiteral(" RETURNING ") + returning.join(QStringLiteral(", "));

    InTransaction(WriteTransaction(), fUseTransactions, [&](TpFIBTransaction *ATransaction) {
        TpFIBQuery &query = Query(sql, ATransaction);
        for (size_t i = 0; i < written.size(); ++i)
            query.Params()[int(i)]->SetValue(ToParam(*written[i], written[i]->Read(*AEntity)));
        Execute(query);
        // Returned fields arrive in the order of filled, and this is how a generated key gets into
        // the object before Attach reads it.
        for (size_t i = 0; i < filled.size(); ++i) {
            QVariant value = query.Fields()[int(i)]->Value();
            if (!filled[i]->Write(*AEntity, value))
                throw EObjectManagerError(QStringLiteral("O valor da coluna %1.%2 não se converte no tipo do membro.")
                                              .arg(info.TableName, filled[i]->Name));
        }
        query.Close();
    });
    // Comes after the transaction's work, so if the insert or its commit throws, the entity is not
    // managed and stays with the caller. Once attached, Clear deletes it when fOwnsObjects is set.
    Attach(AEntity, ValuesOf(*AEntity));
}

// For a row that exists nothing is written here: the entity is attached and its differences wait
// for the next Flush. An entity already managed is left alone for the same reason.
void TObjectManager::SaveOrUpdate(TEntity *AEntity)
{
    if (!AEntity)
        throw EObjectManagerError(QStringLiteral("Não há objecto para gravar."));
    if (fStates.contains(AEntity))
        return;
    const TEntityClass &info = AEntity->EntityClass();
    const QVariantList key = AEntity->KeyValues();
    // A key the database assigns and that is still unset cannot match a stored row, so the look-up
    // is skipped.
    for (int index : info.KeyColumns)
        if (!info.Columns[size_t(index)].IsWritable() && IsUnsetKeyValue(AEntity->ColumnValue(index))) {
            Save(AEntity);
            return;
        }
    std::unique_ptr<TEntity> stored = ReadEntity(info, key);
    if (!stored) {
        Save(AEntity);
        return;
    }
    // Another object already stands for this row, and attaching a second would replace it in the
    // identity map.
    if (fIdentityMap.value(&info).contains(KeyText(key)))
        throw EObjectManagerError(QStringLiteral("Já há no gestor um objecto %1 com a chave %2.")
                                      .arg(info.ClassName, KeyTextForMessage(key)));
    // The columns the database fills take its values; the others are compared at Flush.
    for (const TEntityColumn &column : info.Columns)
        if (!column.IsWritable())
            column.Write(*AEntity, column.Read(*stored));
    // The stored row, not the entity, becomes the loaded state. With a stored name "A" and "B" in
    // the object, ChangedColumns then reports the name and Flush updates just that column.
    Attach(AEntity, ValuesOf(*stored));
}

QStringList TObjectManager::ChangedColumns(const TEntity *AEntity) const
{
    QStringList names;
    auto it = fStates.find(AEntity);
    if (it == fStates.end())
        return names;
    const TEntityClass &info = *it->Class;
    for (size_t i = 0; i < info.Columns.size(); ++i) {
        const TEntityColumn &column = info.Columns[i];
        // Columns filled by the database are passed over even when their members were changed, so
        // such changes are never sent. An entity that is not managed gives an empty list, not an
        // error.
        if (column.IsWritable()
            && !tlentity::SameValue(column.Type, column.Read(*AEntity), it->Loaded.at(qsizetype(i))))
            names.append(column.Name);
    }
    return names;
}

void TObjectManager::Flush()
{
    // Entities are updated in the order in which they were attached.
    FlushEntities(fOrder);
}

void TObjectManager::Flush(TEntity *AEntity)
{
    // Called for its exception only: an entity of no manager would otherwise show no changes and
    // be skipped without notice.
    StateOf(AEntity);
    FlushEntities({AEntity});
}

void TObjectManager::FlushEntities(const std::vector<TEntity *> &AEntities)
{
    struct TPending
    {
        TEntity *Entity;
        QStringList Changed;
    };
    // The changes are collected first, so a Flush with nothing to write starts no transaction, and
    // the same column lists serve for building the SQL and binding the values.
    std::vector<TPending> pending;
    for (TEntity *entity : AEntities) {
        QStringList changed = ChangedColumns(entity);
        if (!changed.isEmpty())
            pending.push_back({entity, std::move(changed)});
    }
    if (pending.empty())
        return;

    InTransaction(WriteTransaction(), fUseTransactions, [&](TpFIBTransaction *ATransaction) {
        for (const TPending &item : pending) {
            const TState &state = StateOf(item.Entity);
            const TEntityClass &info = *state.Class;
            QStringList sets;
            for (qsizetype i = 0; i < item.Changed.size(); ++i)
                sets.append(Identifier(item.Changed[i]) + QStringLiteral(" = :S") + QString::number(i));
            // The SQL depends on the class and the set of changed columns, so entities changed in
            // the same columns share one prepared statement.
            TpFIBQuery &query = Query(QStringLiteral("UPDATE ") + Identifier(info.TableName) + QStringLiteral(" SET ")
                                          + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ")
                                          + KeyCondition(info),
                                      ATransaction);
            for (qsizetype i = 0; i < item.Changed.size(); ++i) {
                const TEntityColumn &column = *info.FindColumn(item.Changed[i]);
                query.ParamByName(QStringLiteral("S") + QString::number(i))
                    ->SetValue(ToParam(column, column.Read(*item.Entity)));
            }
            // The WHERE part uses the loaded key, while a changed key member is among the SET
            // values: for an ID changed from 5 to 7, :S0 is 7 and :K0 is 5.
            const QVariantList key = LoadedKey(state);
            BindKey(query, info, key);
            Execute(query);
            const qint64 rows = query.RowsAffected();
            // An UPDATE that matches no row is no error to Firebird, so a row deleted meanwhile
            // shows only in this count. The exception leaves InTransaction, which rolls back if it
            // started the transaction and was to end it.
            if (rows == 0)
                throw EObjectNotFound(QStringLiteral("O registo de %1 com a chave %2 já não existe.")
                                          .arg(info.TableName, KeyTextForMessage(key)));
            if (rows != 1)
                throw EObjectManagerError(QStringLiteral("A chave %2 de %1 identifica %3 registos.")
                                              .arg(info.TableName, KeyTextForMessage(key))
                                              .arg(rows));
        }
    });

    // Only once the writes stand: the written values become the loaded state.
    for (const TPending &item : pending) {
        // When a write above throws, this loop is not reached. Loaded then keeps the old values
        // for all entities of the batch, and the next Flush finds the same changes again.
        TState &state = StateOf(item.Entity);
        const QString newKey = KeyText(item.Entity->KeyValues());
        if (newKey != state.Key) {
            fIdentityMap[state.Class].remove(state.Key);
            fIdentityMap[state.Class].insert(newKey, item.Entity);
            state.Key = newKey;
        }
        state.Loaded = ValuesOf(*item.Entity);
    }
}

// The entity is not deleted, even when fOwnsObjects is set: from here on it belongs to the caller,
// and its unsaved changes will not be flushed. Only the pointer is looked up, and an unknown one
// is ignored.
void TObjectManager::Evict(TEntity *AEntity)
{
    auto it = fStates.find(AEntity);
    if (it == fStates.end())
        return;
    fIdentityMap[it->Class].remove(it->Key);
    fStates.erase(it);
    fOrder.erase(std::remove(fOrder.begin(), fOrder.end(), AEntity), fOrder.end());
}

void TObjectManager::Clear()
{
    std::vector<TEntity *> entities;
    // The containers are emptied before the objects are deleted, so none of them holds a dangling
    // pointer while the destructors run. Pointers obtained from Find or List are invalid
    // afterwards if fOwnsObjects is set.
    entities.swap(fOrder);
    fIdentityMap.clear();
    fStates.clear();
    if (fOwnsObjects)
        for (TEntity *entity : entities)
            delete entity;
}

bool TObjectManager::IsAttached(const TEntity *AEntity) const
{
    return fStates.contains(AEntity);
}
