#pragma once

// Connections and transactions. A database name that is a plain file path opens the file
// through the embedded engine; "host:path", "host/port:path" and "localhost:path" go through
// the Firebird network server. Connection and transaction parameters are text lines, as
// "user_name=SYSDBA", "lc_ctype=ISO8859_1", "read_committed", "nowait".

#include "platform/firebird/FIBError.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

class TpFIBDatabase;
class TpFIBTransaction;

// Objects that hold server handles of a connection (statements, cursors): told before the
// connection goes away, so that they let go of their handles.
class TFIBConnectionClient
{
public:
    virtual ~TFIBConnectionClient() = default;
    // lost: the connection is already gone; release handles without calling the server.
    virtual void ConnectionClosing(bool lost) = 0;
};

// Objects with open cursors in a transaction: told before the transaction ends.
class TFIBTransactionClient
{
public:
    virtual ~TFIBTransactionClient() = default;
    // retaining: CommitRetaining/RollbackRetaining, cursors stay valid.
    virtual void TransactionEnding(bool retaining) = 0;
};

// Answers of the lost-connection event.
enum TOnLostConnectActions { laTerminateApp, laCloseConnect, laIgnore, laWaitRestore };

// Character sets the layer decodes; others are refused at connect. Text on Latin1 (ISO8859_1),
// Win1252 and None connections is read and written as Windows-1252 bytes, as the ERP writes it.
enum class TFIBCharSet { None, Octets, Ascii, Latin1, Utf8, Win1252 };

class TpFIBDatabase : public QObject
{
    Q_OBJECT
public:
    explicit TpFIBDatabase(QObject *owner = nullptr);
    ~TpFIBDatabase() override; // closes: active transactions are rolled back
    TpFIBDatabase(const TpFIBDatabase &) = delete;
    TpFIBDatabase &operator=(const TpFIBDatabase &) = delete;

    const QString &DBName() const { return fDBName; }
    void SetDBName(const QString &value); // closes an open connection first
    QStringList &DBParams() { return fDBParams; }
    const QStringList &DBParams() const { return fDBParams; }
    int SQLDialect() const { return fSQLDialect; }
    void SetSQLDialect(int value) { fSQLDialect = value; }
    int Timeout() const { return fTimeout; }
    void SetTimeout(int value) { fTimeout = value; }
    // Kept for the settings that name them; the process links one client library.
    const QString &LibraryName() const { return fLibraryName; }
    void SetLibraryName(const QString &value) { fLibraryName = value; }
    const QString &LibraryName64() const { return fLibraryName64; }
    void SetLibraryName64(const QString &value) { fLibraryName64 = value; }
    int WaitForRestoreConnect() const { return fWaitForRestoreConnect; }
    void SetWaitForRestoreConnect(int value) { fWaitForRestoreConnect = value; }
    bool UpperOldNames() const { return fUpperOldNames; }
    void SetUpperOldNames(bool value) { fUpperOldNames = value; }

    TpFIBTransaction *DefaultTransaction() const { return fDefaultTransaction; }
    void SetDefaultTransaction(TpFIBTransaction *value) { fDefaultTransaction = value; }
    TpFIBTransaction *DefaultUpdateTransaction() const { return fDefaultUpdateTransaction; }
    void SetDefaultUpdateTransaction(TpFIBTransaction *value) { fDefaultUpdateTransaction = value; }

    // Opens the connection. With raiseOnError false a failure returns false (the error is
    // still recorded as the last database error).
    bool Open(bool raiseOnError = true);
    void Close();
    bool Connected() const { return fAttachment != nullptr; }
    void SetConnected(bool value) { value ? (void)Open() : Close(); }
    // Creates the database file DBName with DBParams (lines such as "page_size=8192" and
    // "set_db_charset=ISO8859_1" apply) and leaves it connected with the connection parameters.
    void CreateDatabase();
    // Drops the connected database and closes.
    void DropDatabase();

    // True when DBName names a server ("host:path", "host/port:path").
    bool IsRemote() const;
    // The connection character set from the lc_ctype line (NONE without one).
    TFIBCharSet CharSet() const { return fCharSet; }

    // Convenience: runs one statement in a transaction of its own and commits it.
    void Execute(const QString &sql, const QVariantList &params = {});
    // The first column of the first row (NULL when none), in the given transaction or in a
    // read-only transaction of its own.
    QVariant QueryValue(const QString &sql, const QVariantList &params = {}, TpFIBTransaction *transaction = nullptr);
    // GEN_ID(generator, step).
    qint64 Gen_Id(const QString &generatorName, qint64 step);

    // Called when the layer finds the connection lost, before EFIBLostConnect is raised; the
    // handles are gone and the database is closed whatever the answer. laTerminateApp asks the
    // application to quit.
    std::function<void(TpFIBDatabase &, const EFIBError &, TOnLostConnectActions &)> OnLostConnect;
    std::function<void(TpFIBDatabase &)> AfterConnect;
    std::function<void(TpFIBDatabase &)> BeforeDisconnect;
    // Called with the text of each statement the connection is asked to prepare, before the
    // server sees it (what a run makes the server prepare, for a trace or a count).
    std::function<void(TpFIBDatabase &, const QString &)> OnPrepare;

    // For the layer's own classes.
    Firebird::IAttachment *Attachment() const { return fAttachment; }
    Firebird::IAttachment *CheckedAttachment() const; // throws EFIBClientError when closed
    void RegisterClient(TFIBConnectionClient *client);
    void UnregisterClient(TFIBConnectionClient *client);
    void RegisterTransaction(TpFIBTransaction *transaction);
    void UnregisterTransaction(TpFIBTransaction *transaction);
    // Drops every handle of the connection after the server was found gone; fires OnLostConnect.
    void HandleLostConnect(const EFIBError &error);

private:
    void Attach(bool create);
    void DropHandles(bool lost);

    QString fDBName;
    QStringList fDBParams;
    int fSQLDialect = 3;
    int fTimeout = 0;
    QString fLibraryName = QStringLiteral("fbclient.dll");
    QString fLibraryName64 = QStringLiteral("fbclient.dll");
    int fWaitForRestoreConnect = 30000;
    bool fUpperOldNames = false;
    QPointer<TpFIBTransaction> fDefaultTransaction;
    QPointer<TpFIBTransaction> fDefaultUpdateTransaction;
    Firebird::IAttachment *fAttachment = nullptr;
    TFIBCharSet fCharSet = TFIBCharSet::None;
    QList<TFIBConnectionClient *> fClients;
    QList<TpFIBTransaction *> fTransactions;
    bool fHandlingLost = false;
};

enum TTPBMode { tpbDefault, tpbReadCommitted, tpbRepeatableRead };
enum TTransactionAction { TARollback, TACommit, TARollbackRetaining, TACommitRetaining };

class TpFIBTransaction : public QObject
{
    Q_OBJECT
public:
    explicit TpFIBTransaction(QObject *owner = nullptr);
    ~TpFIBTransaction() override; // an active transaction is rolled back; never throws
    TpFIBTransaction(const TpFIBTransaction &) = delete;
    TpFIBTransaction &operator=(const TpFIBTransaction &) = delete;

    TpFIBDatabase *DefaultDatabase() const { return fDatabase; }
    void SetDefaultDatabase(TpFIBDatabase *value);
    // Parameter lines, with or without the "isc_tpb_" prefix: read, write, read_committed,
    // rec_version, no_rec_version, concurrency, consistency, wait, nowait, lock_timeout=N,
    // lock_read=TABLE, lock_write=TABLE, shared, protected, exclusive, autocommit,
    // no_auto_undo, ignore_limbo, restart_requests. Used when TPBMode is tpbDefault.
    QStringList &TRParams() { return fTRParams; }
    const QStringList &TRParams() const { return fTRParams; }
    // tpbReadCommitted: read_committed, rec_version, nowait (read-write);
    // tpbRepeatableRead: concurrency, nowait.
    TTPBMode TPBMode() const { return fTPBMode; }
    void SetTPBMode(TTPBMode value) { fTPBMode = value; }
    // The parameter lines in effect for the current mode.
    QStringList EffectiveParams() const;
    // Kept for callers that set them; transactions here do not time out.
    TTransactionAction TimeoutAction() const { return fTimeoutAction; }
    void SetTimeoutAction(TTransactionAction value) { fTimeoutAction = value; }
    int Timeout() const { return fTimeout; }
    void SetTimeout(int value) { fTimeout = value; }

    void StartTransaction();
    void Commit();
    void Rollback();
    void CommitRetaining();
    void RollbackRetaining();
    bool Active() const { return fTransaction != nullptr; }
    bool InTransaction() const { return Active(); }
    void SetActive(bool value) { value ? StartTransaction() : Commit(); }
    // Starts the transaction when it is not active.
    void EnsureActive()
    {
        if (!Active())
            StartTransaction();
    }

    // For the layer's own classes.
    Firebird::ITransaction *Handle() const { return fTransaction; }
    Firebird::ITransaction *CheckedHandle() const; // throws EFIBClientError when not active
    void RegisterClient(TFIBTransactionClient *client);
    void UnregisterClient(TFIBTransactionClient *client);
    // The connection is closing: roll back (or just drop the handle when lost).
    void ConnectionClosing(bool lost);

private:
    void NotifyEnding(bool retaining);
    QByteArray BuildTPB() const;

    QPointer<TpFIBDatabase> fDatabase;
    QStringList fTRParams;
    TTPBMode fTPBMode = tpbDefault;
    TTransactionAction fTimeoutAction = TARollback;
    int fTimeout = 0;
    Firebird::ITransaction *fTransaction = nullptr;
    QList<TFIBTransactionClient *> fClients;
    mutable QStringList fTPBSource; // the parameter lines fTPB was built from
    mutable QByteArray fTPB;
};

// Parameter lines of the layer's own short transactions (catalogue reads, one-statement writes).
QStringList FIBReadOnlyParams();    // read, read_committed, rec_version, nowait
QStringList FIBWriteNoWaitParams(); // write, nowait, rec_version, read_committed

// The name FIBPlus gives the plain transaction class; both are one class here.
using TFIBTransaction = TpFIBTransaction;
using TFIBDatabase = TpFIBDatabase;

// The client library answers SIGINT and SIGTERM by ending every connection of the process, under
// the program's feet (it then crashes on its next call). A program that ends on those signals
// itself calls this once: the library's shutdown is refused and AOnSignal runs instead, on a
// thread of the library, so it may only post work to the program's own thread. False when the
// library refused the request.
bool InterceptSignalShutdown(void (*AOnSignal)());
