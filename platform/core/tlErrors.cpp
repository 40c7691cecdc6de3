/*
 * Builds the texts of the program's exceptions: a bounded quote of a value, the UTF-8 copy that
 * what() points into, and the database message joined from reason, server text and SQL.
 */
#include "platform/core/tlErrors.h"

#include <algorithm>

QString MessageExcerpt(const QString &AValue)
{
    constexpr qsizetype kShown = 40;
    if (AValue.size() <= kShown)
        return AValue;
    // A surrogate pair is not cut in two.
    qsizetype cut = kShown;
    if (AValue.at(cut - 1).isHighSurrogate())
        --cut;
    return AValue.left(cut) + QStringLiteral("...");
}

EtlError::EtlError(QString AMessage) : fMessage(std::move(AMessage)), fWhat(fMessage.toUtf8())
{}

// The base class is built first, so BuildMessage still reads the full details before the member
// takes them over.
EFIBError::EFIBError(TDetails details) : EDatabaseError(BuildMessage(details)), fDetails(std::move(details))
{}

QString EFIBError::BuildMessage(const TDetails &d)
{
    QString text = d.Reason.isEmpty() ? d.IBMessage : d.Reason + QLatin1Char('\n') + d.IBMessage;
    if (!d.SQL.isEmpty())
        text += QStringLiteral("\nSQL: ") + d.SQL;
    return text;
}

bool EFIBError::HasErrorCode(qint64 code) const
{
    return std::find(fDetails.ErrorCodes.begin(), fDetails.ErrorCodes.end(), code) != fDetails.ErrorCodes.end();
}
