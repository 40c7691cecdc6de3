#pragma once

// One connection to a Firebird database with the parts the engine's classes work through: two
// read transactions, two write transactions, a dataset on each read/write pair, a query on each
// write transaction and a stored procedure. The task holds one, and the task executer one for
// the run, which its table executers share: one connection a run.
//
// The datasets of the kit select and copy rows; a post does not read the row back (a family that
// needs the values the server gave a row reads them itself), and 16-byte identifiers and
// booleans keep the types the database gives them.

#include <memory>

class TpFIBDatabase;
class TpFIBDataSet;
class TpFIBQuery;
class TpFIBStoredProc;
class TpFIBTransaction;

class TtlConnectionKit
{
public:
    // Takes ADatabase (not connected) and makes the parts on it; the connection's own default
    // transactions become TR1 (read) and TW1 (write).
    explicit TtlConnectionKit(std::unique_ptr<TpFIBDatabase> ADatabase);
    // Closes the datasets, rolls back what is still active and closes the connection: work is
    // committed by whoever did it, never by the kit's going. A rollback or close that fails is
    // left to the rollback the server gives a closed connection.
    ~TtlConnectionKit();
    TtlConnectionKit(const TtlConnectionKit &) = delete;
    TtlConnectionKit &operator=(const TtlConnectionKit &) = delete;

    // True when connected, or connected now; a failed open is no exception.
    bool Open();
    // Commits the active transactions, closes the datasets and the connection; errors reach the
    // caller.
    void Close();

    // New parts on the connection, the caller's to own. A dataset reads on ARead and writes on
    // AWrite; a query's transaction is AWrite (TW1 for nullptr), a stored procedure's AWrite
    // (TW2 for nullptr). None commits on its own.
    std::unique_ptr<TpFIBDataSet> CreateDataSet(TpFIBTransaction *ARead, TpFIBTransaction *AWrite) const;
    std::unique_ptr<TpFIBQuery> CreateQuery(TpFIBTransaction *AWrite) const;
    std::unique_ptr<TpFIBStoredProc> CreateStoredProc(TpFIBTransaction *AWrite) const;

    // The parts, made once: DS1 on TR1/TW1, DS2 on TR2/TW2, QR1 on TW1, QR2 and SP on TW2.
    // Declared so that the datasets and queries go before the connection, and the connection
    // before its transactions.
    const std::unique_ptr<TpFIBTransaction> TR1, TR2, TW1, TW2;
    const std::unique_ptr<TpFIBDatabase> DB;
    const std::unique_ptr<TpFIBDataSet> DS1, DS2;
    const std::unique_ptr<TpFIBQuery> QR1, QR2;
    const std::unique_ptr<TpFIBStoredProc> SP;
};
