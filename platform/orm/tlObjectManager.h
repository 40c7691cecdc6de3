#pragma once

// The object manager of the entity classes: loads entities into an identity map (one object
// per class and key), lists them by criteria, re-reads them, and writes them back with only the
// columns that changed since they were loaded or last written. An entity with no change sends
// no statement: every UPDATE fires the ERP table's change-tracking trigger and marks the row for
// export. Column and table names in its SQL come only from the entity mappings; every value is
// a bound parameter.

#include "platform/orm/tlEntity.h"
#include "platform/dataset/DataSet.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class TpFIBDatabase;
class TpFIBQuery;
class TpFIBTransaction;

// A mapping or usage fault of the object manager (unknown column, a column value that does not
// convert into its member, entity not managed, a second object for a managed key). Database
// errors reach the caller as the layer raises them.
class EObjectManagerError : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// No row has the key: another connection deleted the row or changed its key, or the key is no
// value of the key column's type. A state of the data, not a fault of the program, so the
// controllers answer it with False like a statement the server refused.
class EObjectNotFound : public EObjectManagerError
{
public:
    using EObjectManagerError::EObjectManagerError;
};

// Conditions of a listing: equality terms on mapped columns (a null value means IS NULL), an
// optional condition written by the program itself with its own named parameters, and the
// order. Column names are checked against the entity's mapping when the listing runs.
class TCriteria
{
public:
    TCriteria &Add(const QString &AColumn, const QVariant &AValue);
    // ACondition is SQL text of the program, never outside input; values go in AParams, named
    // as ":NAME" in the text. Several conditions are joined by AND.
    TCriteria &Where(const QString &ACondition, const QVariantMap &AParams = {});
    TCriteria &OrderBy(const QString &AColumn, bool ADescending = false);

    struct TTerm
    {
        QString Column;
        QVariant Value;
    };
    struct TOrder
    {
        QString Column;
        bool Descending = false;
    };
    const QList<TTerm> &Terms() const { return fTerms; }
    const QStringList &Conditions() const { return fConditions; }
    const QVariantMap &Params() const { return fParams; }
    const QList<TOrder> &Orders() const { return fOrders; }

private:
    QList<TTerm> fTerms;
    QStringList fConditions;
    QVariantMap fParams;
    QList<TOrder> fOrders;
};

class TObjectManager
{
public:
    // Reads go through AReadTransaction, writes through AWriteTransaction; null ones fall back
    // to the database's default (update) transaction, then to a read-committed transaction the
    // manager makes. The database and given transactions must outlive the manager.
    explicit TObjectManager(TpFIBDatabase *ADatabase, TpFIBTransaction *AReadTransaction = nullptr,
                            TpFIBTransaction *AWriteTransaction = nullptr);
    ~TObjectManager();
    TObjectManager(const TObjectManager &) = delete;
    TObjectManager &operator=(const TObjectManager &) = delete;

    // With OwnsObjects (the default) the manager frees the entities it holds when they leave
    // it (Clear, destruction); without, their owner does. Evict never frees.
    bool OwnsObjects() const { return fOwnsObjects; }
    void SetOwnsObjects(bool AValue) { fOwnsObjects = AValue; }
    // With UseTransactions (the default) every write runs in the write transaction, started
    // when idle and then committed (rolled back on error); a transaction the caller already
    // started is joined and left to the caller, who refreshes or clears the entities when
    // rolling it back (written values count as stored). Without it, writes start the write
    // transaction when idle and leave it open.
    bool UseTransactions() const { return fUseTransactions; }
    void SetUseTransactions(bool AValue) { fUseTransactions = AValue; }

    TpFIBDatabase *Database() const { return fDatabase; }

    // The entity of AClass with the key AKey (one value, or a QVariantList for a composite key
    // in key order); the managed object when there is one (no statement), else read from the
    // database; null when no row has the key.
    TEntity *Find(const TEntityClass &AClass, const QVariant &AKey);
    template <class T> T *Find(const QVariant &AKey) { return static_cast<T *>(Find(T::ClassInfo(), AKey)); }

    // Every entity of AClass matching ACriteria, in the order asked (else the database's).
    // Rows whose key is already managed give the managed object as it is.
    QList<TEntity *> List(const TEntityClass &AClass, const TCriteria &ACriteria = {});
    template <class T> QList<T *> List(const TCriteria &ACriteria = {})
    {
        QList<T *> result;
        for (TEntity *entity : List(T::ClassInfo(), ACriteria))
            result.append(static_cast<T *>(entity));
        return result;
    }

    // Reads a managed entity again from the database; its unsaved changes are lost.
    void Refresh(TEntity *AEntity);

    // Inserts a new entity; the columns the database fills are read back. Once the insert
    // stands the entity is managed (and owned, with OwnsObjects); on error the caller keeps it.
    void Save(TEntity *AEntity);
    // A managed entity: nothing until Flush. Otherwise: a new row (an unset generated key, or
    // no row with its key) is inserted; an existing row is taken as the entity's loaded state,
    // so that Flush writes the columns in which the entity differs from it.
    void SaveOrUpdate(TEntity *AEntity);
    // Writes the changed columns of every managed entity (one entity: only that one).
    void Flush();
    void Flush(TEntity *AEntity);

    // Lets an entity go without freeing it; the caller owns it afterwards.
    void Evict(TEntity *AEntity);
    // Lets every entity go, freeing them when the manager owns them.
    void Clear();

    bool IsAttached(const TEntity *AEntity) const;
    // Columns a Flush would write for a managed entity, in declaration order.
    QStringList ChangedColumns(const TEntity *AEntity) const;
    // Statements sent to the database since the manager was made.
    qint64 StatementCount() const { return fStatementCount; }

private:
    struct TState
    {
        const TEntityClass *Class = nullptr;
        QString Key;
        QVariantList Loaded; // column values as last read or written
    };

    TpFIBTransaction *ReadTransaction();
    TpFIBTransaction *WriteTransaction();
    TpFIBQuery &Query(const QString &ASQL, TpFIBTransaction *ATransaction);
    void Execute(TpFIBQuery &AQuery);
    template <typename F> void InTransaction(TpFIBTransaction *ATransaction, bool AEndIt, F &&AWork);

    QVariantList NormalizeKey(const TEntityClass &AClass, const QVariant &AKey) const;
    static QString KeyText(const QVariantList &AValues);
    void LoadRow(TEntity &AEntity, TpFIBQuery &AQuery) const;
    static QVariantList ValuesOf(const TEntity &AEntity);
    std::unique_ptr<TEntity> ReadEntity(const TEntityClass &AClass, const QVariantList &AKey);
    // The managed object of the entity's key when there is one (AEntity is dropped), else
    // AEntity, now managed.
    TEntity *Adopt(std::unique_ptr<TEntity> AEntity);
    void Attach(TEntity *AEntity, QVariantList ALoaded);
    TState &StateOf(const TEntity *AEntity);
    QVariantList LoadedKey(const TState &AState) const;
    void FlushEntities(const std::vector<TEntity *> &AEntities);

    QPointer<TpFIBDatabase> fDatabase;
    QPointer<TpFIBTransaction> fReadTransaction;
    QPointer<TpFIBTransaction> fWriteTransaction;
    std::unique_ptr<TpFIBTransaction> fOwnTransaction;
    bool fOwnsObjects = true;
    bool fUseTransactions = true;
    qint64 fStatementCount = 0;

    QHash<const TEntityClass *, QHash<QString, TEntity *>> fIdentityMap;
    QHash<const TEntity *, TState> fStates;
    std::vector<TEntity *> fOrder;                        // managed entities in the order they came in
    QHash<QString, std::shared_ptr<TpFIBQuery>> fQueries; // by transaction and text
};
