#pragma once

// The Firebird layer's error bookkeeping. A server error status becomes an EFIBError: an
// EFIBRefusedError, for a lost connection an EFIBLostConnect, for a fault of the server or its
// machine an EFIBSystemError (tlErrors.h), carrying everything copied out of the status; it is
// recorded as the last database error and raised.
// Errors the layer finds itself (unknown parameter line, no transaction) are EFIBClientError
// and are not recorded.

#include "platform/core/tlErrors.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <vector>

// The kind of a status, from its ISC codes.
TKindIBError KindOfErrorCodes(const std::vector<qint64> &codes);
bool IsLostConnectionCode(qint64 code);
// A code by which the server speaks of itself or its machine, not of the statement.
bool IsSystemErrorCode(qint64 code);

// What a person reads of an attach that failed, in the program's words, naming AServer (empty
// for the embedded engine) and AFile: a server that does not answer, a file that is missing,
// a folder, out of the server's reach or no database. Empty for any other failure.
QString AttachFailureReason(const QString &AServer, const QString &AFile, const EFIBError::TDetails &AError);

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
