/*
 * Holds a text in memory and moves it between files or streams and four encodings. The public
 * loading methods all end in LoadStream, which picks the encoding, strips a matching byte-order
 * mark and decodes the rest. Saving ends in the SaveToStream overload that takes an encoding,
 * which puts the mark back if wanted. A load that settles on an encoding also makes it the one
 * used by later saves that name none.
 */
#include "foundation/util/uTextFile.h"

#include "platform/core/tlErrors.h"
#include "platform/core/Win1252.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

using namespace Qt::StringLiterals;

namespace {

QStringConverter::Encoding QtEncoding(TTextEncoding AEncoding)
{
    switch (AEncoding) {
    case TTextEncoding::Utf16LE: return QStringConverter::Utf16LE;
    case TTextEncoding::Utf16BE: return QStringConverter::Utf16BE;
    // Ansi would land here too, so DecodeText and EncodeText deal with it before they call this.
    default: return QStringConverter::Utf8;
    }
}

} // namespace

QByteArray EncodingPreamble(TTextEncoding AEncoding)
{
    switch (AEncoding) {
    case TTextEncoding::Ansi: return {};
    case TTextEncoding::Utf8: return QByteArray("\xEF\xBB\xBF");
    case TTextEncoding::Utf16LE: return QByteArray("\xFF\xFE");
    case TTextEncoding::Utf16BE: return QByteArray("\xFE\xFF");
    }
    return {};
}

std::optional<TTextEncoding> DetectPreamble(const QByteArray &AData)
{
    // Ansi is left out because its mark is empty and every text starts with an empty mark. The
    // three marks differ in their first byte, so their order here does not matter.
    for (TTextEncoding e : {TTextEncoding::Utf8, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE})
        if (AData.startsWith(EncodingPreamble(e)))
            return e;
    return std::nullopt;
}

QString DecodeText(const QByteArray &AData, TTextEncoding AEncoding)
{
    if (AEncoding == TTextEncoding::Ansi)
        return FromAnsi(AData);
    // Callers remove the mark first; a U+FEFF after it is text, which Qt's decoder would drop.
    QStringDecoder decoder(QtEncoding(AEncoding),
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(AData);
}

QByteArray EncodeText(const QString &AText, TTextEncoding AEncoding)
{
    if (AEncoding == TTextEncoding::Ansi)
        return ToAnsi(AText);
    // Without the WriteBom flag the encoder adds no mark; SaveToStream puts it in front itself.
    QStringEncoder encoder(QtEncoding(AEncoding), QStringConverter::Flag::Stateless);
    return encoder.encode(AText);
}

TTextFile::TTextFile() : fDefaultEncoding(TTextEncoding::Ansi), fWriteBOM(true)
{}

TTextFile::~TTextFile() = default;

void TTextFile::Clear()
{
    fText.clear();
}

void TTextFile::AddText(const QString &AText)
{
    fText += AText;
}

bool TTextFile::LoadFromFile(const QString &AFileName)
{
    return LoadFile(AFileName, std::nullopt);
}

bool TTextFile::LoadFromFile(const QString &AFileName, TTextEncoding AEncoding)
{
    return LoadFile(AFileName, AEncoding);
}

bool TTextFile::LoadFromStream(QIODevice &AStream)
{
    return LoadStream(AStream, std::nullopt);
}

bool TTextFile::LoadFromStream(QIODevice &AStream, TTextEncoding AEncoding)
{
    return LoadStream(AStream, AEncoding);
}

bool TTextFile::LoadFile(const QString &AFileName, std::optional<TTextEncoding> AEncoding)
{
    // A folder also gives False here. On this path the text already held is kept, because
    // LoadStream has not run yet.
    if (!QFileInfo(AFileName).isFile())
        return false;
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EStreamError(u"Cannot open file \"%1\". %2"_s.arg(AFileName, file.errorString()));
    return LoadStream(file, AEncoding);
}

bool TTextFile::LoadStream(QIODevice &AStream, std::optional<TTextEncoding> AEncoding)
{
    // Emptied before any check, so a failed read leaves no text from an earlier load.
    fText.clear();
    if (!AStream.isReadable())
        throw EStreamError(u"Stream read error"_s);
    const QByteArray data = AStream.readAll();
    // A given encoding wins over the mark in the data, which is then not looked up.
    std::optional<TTextEncoding> encoding = AEncoding ? AEncoding : DetectPreamble(data);
    qsizetype markLength = 0;
    // With neither a given encoding nor a mark, fEncoding is left alone and Encoding() answers as
    // before the call.
    if (encoding) {
        const QByteArray mark = EncodingPreamble(*encoding);
        // Only the mark of the chosen encoding is removed. For Ansi the mark is empty, so the
        // length stays 0 and a UTF-8 mark in the data would be decoded as text.
        if (data.startsWith(mark))
            markLength = mark.size();
        if (encoding != fEncoding)
            fEncoding = encoding;
    }
    // Example: the bytes FF FE 41 00 without a given encoding are taken as Utf16LE, markLength is
    // 2, and 41 00 decodes to "A".
    fText = DecodeText(data.mid(markLength), Encoding());
    // Data holding nothing but a mark also counts as empty and gives False.
    return !fText.isEmpty();
}

bool TTextFile::SaveToFile(const QString &AFileName)
{
    return SaveToFile(AFileName, Encoding());
}

bool TTextFile::SaveToFile(const QString &AFileName, TTextEncoding AEncoding)
{
    QFile file(AFileName);
    // An existing file is emptied as soon as it is opened, before the text is encoded.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EStreamError(u"Cannot create file \"%1\". %2"_s.arg(AFileName, file.errorString()));
    return SaveToStream(file, AEncoding);
}

bool TTextFile::SaveToStream(QIODevice &AStream)
{
    return SaveToStream(AStream, Encoding());
}

bool TTextFile::SaveToStream(QIODevice &AStream, TTextEncoding AEncoding)
{
    const QByteArray bytes = EncodeText(fText, AEncoding);
    // Ansi has an empty mark, so fWriteBOM makes no difference for it.
    QByteArray data = fWriteBOM ? EncodingPreamble(AEncoding) : QByteArray();
    data += bytes;
    if (AStream.write(data) != data.size())
        throw EStreamError(u"Stream write error. %1"_s.arg(AStream.errorString()));
    // A sequential device has no total size to compare, so a complete write is enough. Elsewhere
    // the whole stream must be at least as long as the encoded text, the mark not counted.
    return AStream.isSequential() || AStream.size() >= bytes.size();
}
