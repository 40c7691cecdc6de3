// Feeds arbitrary text to the fixed-form readers of the conversion helper: scaled decimals,
// SQL date-times and times, Boolean words and the Windows-1252 codec. None may crash, and what
// each reads must come back from what it writes.

#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));

    const int scale = ASize > 0 ? AData[0] % 19 : 2;
    std::int64_t raw = 0;
    if (ScaleDecimalText(text, scale, raw) == TDecimalStatus::Ok) {
        std::int64_t back = 0;
        if (ScaleDecimalText(ScaledToText(raw, scale), scale, back) != TDecimalStatus::Ok || back != raw)
            std::abort();
        double d = 0;
        if (ScaledToDouble(raw, scale, d) && (ScaleDouble(d, scale, back) != TDecimalStatus::Ok || back != raw))
            std::abort();
    }

    const QDateTime stamp = ParseSQLDateTime(text);
    if (stamp.isValid()
        && ParseSQLDateTime(FormatSQLDateTime(stamp))
               != WallClock(stamp.date(), QTime(stamp.time().hour(), stamp.time().minute(), stamp.time().second())))
        std::abort();
    const QTime time = ParseSQLTime(text);
    if (time.isValid() && ParseSQLTime(FormatSQLTime(time)) != QTime(time.hour(), time.minute(), time.second()))
        std::abort();

    bool ok = false;
    ParseBoolText(text, ok);

    QByteArray bytes;
    if (TryToAnsi(text, bytes) && FromAnsi(bytes) != text)
        std::abort();
    if (ToAnsi(FromAnsi(QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize))))
        != QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize)))
        std::abort();
    return 0;
}
