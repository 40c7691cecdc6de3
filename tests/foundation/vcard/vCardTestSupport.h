#pragma once

#include "foundation/vcard/vCard.h"
#include "tests/common/TestPaths.h"

#include <QBuffer>
#include <QFile>

namespace vcardtest {

inline QString FixturePath(const char *AName)
{
    return tltest::FixturePath(QStringLiteral("vcard/") + QLatin1String(AName));
}

inline QByteArray FixtureBytes(const char *AName)
{
    QFile file(FixturePath(AName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads vCard bytes into a card, appending to what it holds.
inline void InsertBytes(TvCard &ACard, const QByteArray &ABytes)
{
    QBuffer buffer;
    buffer.setData(ABytes);
    buffer.open(QIODevice::ReadOnly);
    ACard.InsertFromStream(buffer);
}

// The one contact of a card made from the lines of one card body (BEGIN and END added).
inline const TvContact &ReadOne(TvCard &ACard, const QString &ABody)
{
    ACard.vContacts().Clear();
    InsertBytes(ACard, (QStringLiteral("BEGIN:VCARD\r\n") + ABody + QStringLiteral("\r\nEND:VCARD\r\n")).toUtf8());
    return *ACard.vContacts().GetItem(0);
}

} // namespace vcardtest
