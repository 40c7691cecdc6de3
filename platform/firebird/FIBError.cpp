#include "platform/firebird/FIBError.h"

#include <ibase.h>

#include <algorithm>

std::atomic<TKindIBError> GLastDBErrorKind{keNoError};
TLockedText GLastDBErrorText;

bool IsLostConnectionCode(qint64 code)
{
    switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown:
    case isc_conn_lost: return true;
    default: return false;
    }
}

TKindIBError KindOfErrorCodes(const std::vector<qint64> &codes)
{
    if (codes.empty())
        return keNoError;
    for (qint64 code : codes)
        if (IsLostConnectionCode(code))
            return keLostConnect;
    for (qint64 code : codes) {
        switch (code) {
        case isc_except:
        case isc_except2: return keException;
        case isc_foreign_key: return keForeignKey;
        case isc_no_priv:
        case isc_login: return keSecurity;
        case isc_check_constraint:
        case isc_not_valid: return keCheck;
        case isc_unique_key_violation:
        case isc_no_dup: return keUniqueViolation;
        default: break;
        }
    }
    return keOther;
}

TLockedText &TLockedText::operator=(const QString &value)
{
    QMutexLocker lock(&fLock);
    fText = value;
    return *this;
}

TLockedText::operator QString() const
{
    QMutexLocker lock(&fLock);
    return fText;
}

void RecordLastDBError(TKindIBError kind, const QString &text)
{
    GLastDBErrorText = text;
    GLastDBErrorKind = kind;
}
