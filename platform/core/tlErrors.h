#pragma once

// The program's own errors, all below one root. Code that answers a failure with False
// catches the family its caller expects (a statement the server refused: EFIBRefusedError; a
// value refused before it reached the server: EValueError), never EtlError or std::exception
// as a whole: a mapping fault or the silent abort stays loud. A lost connection, or a server that
// cannot go on for its own reasons, is no refusal: a handler of refusals never sees it, and
// needs no rethrow for it.
//
//   EtlError
//   ├── EAbort                     the silent abort: stop without a message
//   ├── EDatabaseError             dataset model (unknown field, wrong state, bad value)
//   │   ├── EFIBError              a server error status, copied out of the status; one of:
//   │   │   ├── EFIBRefusedError   the server refused the statement (or the call)
//   │   │   ├── EFIBLostConnect    the connection is gone
//   │   │   └── EFIBSystemError    the server or its machine cannot go on (disk, memory)
//   │   ├── EFIBClientError        found by the Firebird layer itself, never recorded
//   │   └── EValueError            a value the field, parameter or connection cannot hold
//   │                              (a character, a number past the range or the digits)
//   └── EUtilError                 utility routines
//       ├── EConvertError          a text that does not convert
//       ├── EStreamError           a file or stream that cannot be opened, read or written
//       ├── EStringListError       typed string lists (index, duplicate, sorted-list rules)
//       └── EListError             other lists (an index outside the list)

#include <QByteArray>
#include <QString>

#include <exception>
#include <vector>

// What an error message quotes of a value: at most its first 40 characters, "..." when cut,
// so that no value of any size ends up whole in a message or a log line.
QString MessageExcerpt(const QString &AValue);

class EtlError : public std::exception
{
public:
    explicit EtlError(QString AMessage);
    const QString &Message() const { return fMessage; }
    const char *what() const noexcept override { return fWhat.constData(); }

private:
    QString fMessage;
    QByteArray fWhat;
};

class EAbort : public EtlError
{
public:
    EAbort() : EtlError(QStringLiteral("Operation aborted")) {}
};

// ---------------------------------------------------------------- database errors

class EDatabaseError : public EtlError
{
public:
    using EtlError::EtlError;
};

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
        int IBErrorCode = 0; // first ISC code of the status (335544665 ...)
        int SQLCode = 0;     // isc_sqlcode of the status (-803 ...)
        QString SQLState;    // five-character SQLSTATE, when the status has one
        QString IBMessage;   // the server's text, all lines
        QString SQLMessage;  // the SQLCODE's own text ("SQL error code = -803"); where it would
                             // leave blank the names the server's text gives (a constraint,
                             // its table), the server's text of that code with them
        QString SQL;         // statement text, empty when no statement was involved
        QString Call;        // the API call that failed, "IStatement::execute" ...
        TKindIBError Kind = keOther;
        std::vector<qint64> ErrorCodes; // every ISC code of the status, in order
        std::vector<qint64> UnixErrors; // the server system's errno values the status carries
        // The program's own reading of the failure for a person (a server that does not answer,
        // a file that is not a database), naming the server and the database; empty when it has
        // none. It leads the message, the server's text follows.
        QString Reason;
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

// What one statement can cause: a constraint, a lock, a value the column refuses, a name the
// server does not know. A row loop goes on with the next row.
class EFIBRefusedError : public EFIBError
{
public:
    using EFIBError::EFIBError;
};

// Not the statement's doing: nothing more can be written on the connection. A row loop leaves
// the table, and the run fails.
class EFIBLostConnect : public EFIBError
{
public:
    using EFIBError::EFIBError;
};

// What the server says of itself or of its machine, whatever the statement: an I/O error, no
// space left, memory or temporary space exhausted, a consistency check, a database it cannot
// write. It passes when the machine is mended; a row loop leaves the table, and what was being
// imported stays for the next run.
class EFIBSystemError : public EFIBError
{
public:
    using EFIBError::EFIBError;
};

class EFIBClientError : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// Refused before it reaches the server, as the server would refuse it: callers that answer a
// refused statement (EFIBRefusedError) with False treat it the same way.
class EValueError : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// ---------------------------------------------------------------- utility errors

class EUtilError : public EtlError
{
public:
    using EtlError::EtlError;
};

class EConvertError : public EUtilError
{
public:
    using EUtilError::EUtilError;
};

class EStreamError : public EUtilError
{
public:
    using EUtilError::EUtilError;
};

class EStringListError : public EUtilError
{
public:
    using EUtilError::EUtilError;
};

class EListError : public EUtilError
{
public:
    using EUtilError::EUtilError;
};
