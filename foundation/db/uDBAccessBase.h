#pragma once

// Base of every class that works on the ERP database: given a connection, it builds a kit of
// read and write components with their own transactions, keeps the caller's transactions
// apart or shared, commits and rolls back per side and re-synchronises sequences. It frees
// what it created and never what it was given.

#include "foundation/db/MyDBUtils.h"

#include <exception>

// The silent abort: construction stopped without a message.
class EAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

// A subclass puts what its argument-less Create adds into its own constructors: they run after
// the kit is built and the state is cleared, as the override of that Create would.
class TDBAccessBase
{
public:
    // A base without database objects.
    TDBAccessBase();
    // Builds the kit on ADatabase (EAbort without one). Given transactions stay the caller's;
    // missing ones are created here and freed here. With AShareTransactions the write
    // components work in the write transaction, else in one of their own.
    TDBAccessBase(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                  TFIBTransaction *AWriteTransaction, bool AShareTransactions);
    virtual ~TDBAccessBase();
    TDBAccessBase(const TDBAccessBase &) = delete;
    TDBAccessBase &operator=(const TDBAccessBase &) = delete;

    bool IsWorking() const { return fIsWorking > 0; }
    bool IsModified() const { return fIsModified; }
    bool IsLoading() const { return fIsLoading; }
    bool IsSaving() const { return fIsSaving; }
    bool InstanceDestroyed() const { return fInstanceDestroyed; }
    bool SQLError() const { return fSQLError; }
    void SetSQLError(bool AValue) { fSQLError = AValue; }
    const QString &SQLErrorText() const { return fSQLErrorText; }
    void SetSQLErrorText(const QString &AValue) { fSQLErrorText = AValue; }

    TpFIBDatabase *DataBase() const { return fDataBase; }
    // The components are the object's: one set through a setter is freed with the object, the
    // one it replaces goes back to the caller.
    TpFIBDataSet *ReadQry() const { return fReadQry; }
    void SetReadQry(TpFIBDataSet *AValue) { fReadQry = AValue; }
    TpFIBQuery *ReadSql() const { return fReadSQL; }
    void SetReadSql(TpFIBQuery *AValue) { fReadSQL = AValue; }
    TpFIBStoredProc *ReadSP() const { return fReadSP; }
    TpFIBDataSet *WriteQry() const { return fWriteQry; }
    void SetWriteQry(TpFIBDataSet *AValue) { fWriteQry = AValue; }
    TpFIBQuery *WriteSQL() const { return fWriteSQL; }
    void SetWriteSQL(TpFIBQuery *AValue) { fWriteSQL = AValue; }
    TpFIBStoredProc *WriteSP() const { return fWriteSP; }
    TFIBTransaction *ReadTransaction() const { return fTrRead; }
    TFIBTransaction *WriteTransaction() const { return fTrWrite; }
    TDataSetsList *DataSetsToFree() const { return fDataSetsToFree; }
    void SetDataSetsToFree(TDataSetsList *AValue) { fDataSetsToFree = AValue; }

    virtual void CommitRead();
    virtual void CommitWrite();
    virtual void RollbackRead();
    virtual void RollbackWrite();
    void BeginWorking() { ++fIsWorking; }
    void EndWorking();

    // Restarts the sequence so that its next value lies above the table's highest ID. False
    // for an empty name or a sequence, table or ID column the database does not have.
    bool UpdateDatabaseSequence(const QString &ASequenceName, const QString &ATableName,
                                bool ADoCommit);

protected:
    void SetDatabaseObjects(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                            TFIBTransaction *AWriteTransaction, bool AShareTransactions);
    void FreeObjects();
    // The teardown of the destructor, run once; a subclass may run it earlier from its own
    // destructor once its objects no longer need the kit.
    void DestroyInstance();

    qint32 fIsWorking = 0;
    bool fIsModified = false;
    bool fIsLoading = false;
    bool fIsSaving = false;
    bool fInstanceDestroyed = false;
    bool fSQLError = false;
    QString fSQLErrorText;
    TpFIBDatabase *fDataBase = nullptr;
    TpFIBDataSet *fReadQry = nullptr;
    TpFIBQuery *fReadSQL = nullptr;
    TpFIBStoredProc *fReadSP = nullptr;
    TpFIBDataSet *fWriteQry = nullptr;
    TpFIBQuery *fWriteSQL = nullptr;
    TpFIBStoredProc *fWriteSP = nullptr;
    TFIBTransaction *fTrRead = nullptr;
    TFIBTransaction *fTrWrite = nullptr;
    bool fIsTRFreeNeeded = false;
    bool fIsTWFreeNeeded = false;
    TFIBTransaction *fTrQryRead = nullptr;
    TFIBTransaction *fTrQryWrite = nullptr;
    bool fShareTransactions = false;
    TDataSetsList *fDataSetsToFree = nullptr;

private:
    void InitializeState();
};
