#pragma once

// Helpers shared by the stock and order processors (not part of their interface).

#include "platform/core/tlErrors.h"
#include "platform/firebird/pFIBDatabase.h"

#include <QString>
#include <QUuid>
#include <QVariant>

#include <cmath>
#include <optional>

namespace tlstock {

// Scales of the NUMERIC columns the processors write: quantities and values.
constexpr int QtdScale = 4;
constexpr int ValorScale = 6;

// How often a movement that met a concurrent writer of its rows runs again.
constexpr int MaxMovimentoAttempts = 20;

template <typename T> T ValueOr(const std::optional<T> &AValue, T ADefault = T{})
{
    return AValue ? *AValue : ADefault;
}

inline QVariant ToVariant(const std::optional<QString> &AValue)
{
    return AValue ? QVariant(*AValue) : QVariant();
}

// A movement's GUID as the 16 bytes of its CHAR(16) OCTETS key column.
inline QVariant GuidParam(const QUuid &AGuid)
{
    return QVariant(AGuid.toRfc4122());
}

// AValue rounded half away from zero to AScale decimals of its decimal form (its first 15
// significant digits), so that 0.1 + 0.2 is stored as 0.3 and never as 0.30000000000000004.
double RoundToScale(double AValue, int AScale);

// A statement that met another transaction's uncommitted change of the same row (or key):
// nothing of it stands, and running the movement again once that writer is done is safe.
bool IsConcurrentWriteError(const EFIBError &AError);

inline void CommitIfActive(TpFIBTransaction *ATransaction)
{
    if (ATransaction && ATransaction->Active())
        ATransaction->Commit();
}

inline void RollbackIfActive(TpFIBTransaction *ATransaction)
{
    if (ATransaction && ATransaction->Active())
        ATransaction->Rollback();
}

} // namespace tlstock
