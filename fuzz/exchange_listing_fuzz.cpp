// Feeds arbitrary bytes to the parsers of what servers and archives list (MLSD and LIST lines,
// LIST time texts, "7zz l -slt" listings, the members an extraction names, 7zz's error lines)
// and to the checks of outside names: none may crash or hang, and what they accept must hold
// what they promise (an MLSD name is the end of its line, whatever it holds). The header of a
// 7z archive has a target of its own.

#include "exchange/tlSevenZip.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlFtpListing.h"

#include <QDateTime>

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QByteArray bytes(reinterpret_cast<const char *>(AData), qsizetype(ASize));

    const QDateTime now(QDate(2024, 1, 5), QTime(9, 30));
    for (const QList<TtlFtpListEntry> &entries : {ParseMlsdListing(bytes), ParseListListing(bytes, now)})
        for (const TtlFtpListEntry &entry : entries)
            if (entry.Size < -1 || (entry.IsFile && entry.IsDirectory))
                std::abort();

    ForEachListingLine(bytes, [](QByteArrayView ALine) {
        TtlFtpListEntry entry;
        if (!ParseMlsdLine(ALine, entry))
            return;
        QByteArrayView line = ALine;
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray name = NameToServerBytes(entry.Name);
        if (name.isEmpty() || name.size() >= line.size() || !line.endsWith(name))
            std::abort();
    });

    for (const QString &path : SevenZipExtractedPaths(bytes))
        if (path.contains(u'\n'))
            std::abort();
    // A message of 7zz's is the start of one of its lines, after "ERROR: ".
    qsizetype errorLines = 0;
    ForEachListingLine(bytes, [&errorLines](QByteArrayView ALine) { errorLines += ALine.startsWith("ERROR: "); });
    const QStringList messages = SevenZipErrorMessages(bytes);
    if (messages.size() != errorLines)
        std::abort();
    for (const QString &message : messages)
        if (message.contains(u'\n') || message.contains(u" : "_s))
            std::abort();

    QList<TSevenZipItem> items;
    QString error;
    if (ParseSevenZipListing(bytes, items, error)) {
        for (const TSevenZipItem &item : items)
            if (item.Size < 0)
                std::abort();
    } else if (error.isEmpty() || !items.isEmpty()) {
        std::abort();
    }

    const QString text = QString::fromUtf8(bytes);
    ParseListTime(text, now);

    const QString safe = ExtractSafeFileName(text);
    if (!safe.isEmpty() && (safe.contains(u'/') || safe.contains(u'\\') || !IsSafeFileName(safe)))
        std::abort();
    const qsizetype half = text.size() / 2;
    MatchesFileMask(text.left(half), text.mid(half));
    return 0;
}
