// Reads arbitrary bytes as a text file, by its byte-order mark or in an encoding the first
// byte chooses, writes the text back in the encoding it was read in and reads it again. The
// second read must give the same text and encoding; where the bytes were valid in their
// encoding, the bytes written must be the bytes read.

#include "foundation/util/uTextFile.h"

#include <QBuffer>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

QString Load(TTextFile &file, const QByteArray &data, std::optional<TTextEncoding> encoding)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const bool loaded = encoding ? file.LoadFromStream(buffer, *encoding) : file.LoadFromStream(buffer);
    if (loaded == file.Text().isEmpty())
        std::abort();
    return file.Text();
}

QByteArray Save(TTextFile &file, TTextEncoding encoding, bool withMark)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    file.SetWriteBOM(withMark);
    if (!file.SaveToStream(buffer, encoding) && !file.Text().isEmpty())
        std::abort();
    return buffer.data();
}

// Whether every byte of the content (after its mark) is a valid part of its encoding.
bool IsValid(const QByteArray &content, TTextEncoding encoding)
{
    QStringConverter::Encoding qt = QStringConverter::Utf8;
    switch (encoding) {
    case TTextEncoding::Ansi: return true;
    case TTextEncoding::Utf8: break;
    case TTextEncoding::Utf16LE: qt = QStringConverter::Utf16LE; break;
    case TTextEncoding::Utf16BE: qt = QStringConverter::Utf16BE; break;
    }
    if (qt != QStringConverter::Utf8 && content.size() % 2 != 0)
        return false;
    QStringDecoder decoder(qt, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(content);
    if (decoder.hasError())
        return false;
    // A lone surrogate is no character.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    if (ASize == 0)
        return 0;
    // The first byte: 0-3 an encoding given by the caller, else found by the mark; bit 3
    // writes the copy without a mark.
    std::optional<TTextEncoding> given;
    if ((AData[0] & 7) < 4)
        given = static_cast<TTextEncoding>(AData[0] & 7);
    const bool withMark = (AData[0] & 8) == 0;
    const QByteArray data(reinterpret_cast<const char *>(AData + 1), qsizetype(ASize - 1));

    TTextFile file;
    const QString text = Load(file, data, given);
    const TTextEncoding encoding = file.Encoding();
    const std::optional<TTextEncoding> mark = DetectPreamble(data);
    if (!given && encoding != mark.value_or(TTextEncoding::Ansi))
        std::abort();

    const QByteArray written = Save(file, encoding, withMark);
    // Without a mark (or in Windows-1252, which has none) only the caller can name the
    // encoding; a text that starts with U+FEFF written without a mark reads as marked.
    const bool byMark = !given && withMark && encoding != TTextEncoding::Ansi;
    const bool ambiguous = !withMark && encoding != TTextEncoding::Ansi && text.startsWith(QChar(0xFEFF));
    TTextFile again;
    if (!ambiguous
        && (Load(again, written, byMark ? std::nullopt : std::optional(encoding)) != text
            || again.Encoding() != encoding))
        std::abort();

    const QByteArray preamble = EncodingPreamble(encoding);
    const qsizetype markLength = data.startsWith(preamble) ? preamble.size() : 0;
    const QByteArray content = data.mid(markLength);
    if (IsValid(content, encoding) && EncodeText(text, encoding) != content)
        std::abort();
    return 0;
}
