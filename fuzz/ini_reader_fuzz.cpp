// Reads arbitrary bytes as an INI file (decoded as the store decodes its file), writes the
// store's text in the file's encoding and reads that again: the sections, their keys and
// values and the text written must come back the same. The bounds of a run read from it stay
// within theirs, whatever the file says.

#include "exchange/tlTransferBounds.h"
#include "foundation/util/tlIniFile.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

QString DecodeFile(const QByteArray &data, TTextEncoding *encoding)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    TTextFile file;
    file.LoadFromStream(buffer);
    *encoding = file.Encoding();
    return file.Text();
}

void CheckSame(const TMyIniFile &a, const TMyIniFile &b)
{
    const QStringList sections = a.ReadSections();
    if (sections != b.ReadSections())
        std::abort();
    for (const QString &section : sections) {
        // An empty name stands for the default section, which is empty here too.
        const QStringList keys = a.ReadSection(section);
        if (keys != b.ReadSection(section))
            std::abort();
        for (const QString &key : keys)
            if (a.ReadKey(key, section) != b.ReadKey(key, section))
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    TTextEncoding encoding = TTextEncoding::Ansi;
    const QString text = DecodeFile(QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize)), &encoding);
    TMyIniFile ini(QString{});
    ini.SetText(text);
    const QString written = ini.GetText();
    const TtlRunFetchBounds bounds = ReadRunFetchBounds(ini);
    if (bounds.TimeoutSecs < 1 || bounds.TimeoutSecs > 7 * 24 * 3600 || bounds.MaxMB < 1
        || bounds.MaxMB > kMaxFileMBCap)
        std::abort();

    // Through the file's bytes, as a save and a later load would go.
    TTextEncoding again = TTextEncoding::Ansi;
    const QString reread = DecodeFile(EncodingPreamble(encoding) + EncodeText(written, encoding), &again);
    if (reread != written || again != encoding)
        std::abort();
    TMyIniFile copy(QString{});
    copy.SetText(reread);
    CheckSame(ini, copy);
    if (copy.GetText() != written)
        std::abort();
    return 0;
}
