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

bool IsSystemErrorCode(qint64 code)
{
    switch (code) {
    case isc_io_error: // with the operation and the system's own error: "No space left on device"
    case isc_io_create_err:
    case isc_io_open_err:
    case isc_io_close_err:
    case isc_io_read_err:
    case isc_io_write_err:
    case isc_io_delete_err:
    case isc_io_access_err:
    case isc_io_32bit_exceeded_err:
    case isc_sys_request:  // an operating system call failed
    case isc_virmemexh:    // memory
    case isc_sort_err:     // the temporary space of a sort
    case isc_sort_mem_err:
    case isc_bug_check:    // the engine's consistency check, after such a fault too
    case isc_db_corrupt:
    case isc_page_type_err:
    case isc_unavailable:
    case isc_no_lock_mgr:
    case isc_lockmanerr:
    case isc_lock_dir_access:
    case isc_read_only_database: return true;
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
