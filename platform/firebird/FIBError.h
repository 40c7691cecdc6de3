#pragma once

// Errors of the Firebird layer. A server error status becomes an EFIBError (a lost connection
// an EFIBLostConnect), carrying everything copied out of the status; it is recorded as the last
// database error and raised. Errors the layer finds itself (unknown parameter line, no
// transaction) are EFIBClientError and are not recorded.

#include "platform/dataset/DataSet.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <vector>

// Kind of a database error.
enum TKindIBError {
    keNoError,
    keException,
    keForeignKey,
    keLostConnect,
    keSecurity,
    keCheck,
    keUniqueViolation,
    keOther
};

class EFIBError : public EDatabaseError
{
public:
    struct TDetails
    {
        int IBErrorCode = 0;            // first ISC code of the status (335544665 ...)
        int SQLCode = 0;                // isc_sqlcode of the status (-803 ...)
        QString SQLState;               // five-character SQLSTATE, when the status has one
        QString IBMessage;              // the server's text, all lines
        QString SQLMessage;             // the SQLCODE's own text ("SQL error code = -803")
        QString SQL;                    // statement text, empty when no statement was involved
        QString Call;                   // the API call that failed, "IStatement::execute" ...
        TKindIBError Kind = keOther;
        std::vector<qint64> ErrorCodes; // every ISC code of the status, in order
    };
    explicit EFIBError(TDetails details);

    int IBErrorCode() const { return fDetails.IBErrorCode; }
    int SQLCode() const { return fDetails.SQLCode; }
    const QString &SQLState() const { return fDetails.SQLState; }
    const QString &IBMessage() const { return fDetails.IBMessage; }
    const QString &SQLMessage() const { return fDetails.SQLMessage; }
    const QString &SQL() const { return fDetails.SQL; }
    const QString &Call() const { return fDetails.Call; }
    TKindIBError Kind() const { return fDetails.Kind; }
    const std::vector<qint64> &ErrorCodes() const { return fDetails.ErrorCodes; }
    bool HasErrorCode(qint64 code) const;
    const TDetails &Details() const { return fDetails; }

private:
    static QString BuildMessage(const TDetails &d);
    TDetails fDetails;
};

// The connection is gone (network failure, server stopped, attachment shut down).
class EFIBLostConnect : public EFIBError
{
public:
    using EFIBError::EFIBError;
};

// Detected by the layer itself; never recorded as a database error.
class EFIBClientError : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// The kind of a status, from its ISC codes.
TKindIBError KindOfErrorCodes(const std::vector<qint64> &codes);
bool IsLostConnectionCode(qint64 code);

// Text shared between threads; reads and writes take a lock.
class TLockedText
{
public:
    TLockedText &operator=(const QString &value);
    operator QString() const;
    QString Value() const { return *this; }
    bool isEmpty() const { return Value().isEmpty(); }

private:
    mutable QMutex fLock;
    QString fText;
};

// The last recorded database error: every server error the layer raises is recorded here first.
extern std::atomic<TKindIBError> GLastDBErrorKind;
extern TLockedText GLastDBErrorText;
void RecordLastDBError(TKindIBError kind, const QString &text);
