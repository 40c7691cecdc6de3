#include "exchange/tlSevenZipHeader.h"

#include "platform/core/tlScopeGuard.h"

#include <QFile>

#include <lzma.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A number of the format: the leading ones of the first byte tell how many bytes follow, the
// lowest first; the first byte's other bits are the highest.
bool ReadNumber(QByteArrayView AData, qsizetype &APos, std::uint64_t &AValue)
{
    if (APos >= AData.size())
        return false;
    const auto first = static_cast<unsigned char>(AData[APos++]);
    unsigned char mask = 0x80;
    AValue = 0;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            AValue |= std::uint64_t(first & (mask - 1)) << (8 * i);
            return true;
        }
        if (APos >= AData.size())
            return false;
        AValue |= std::uint64_t(static_cast<unsigned char>(AData[APos++])) << (8 * i);
        mask = static_cast<unsigned char>(mask >> 1);
    }
    return true;
}

bool ReadByte(QByteArrayView AData, qsizetype &APos, unsigned char &AValue)
{
    if (APos >= AData.size())
        return false;
    AValue = static_cast<unsigned char>(AData[APos++]);
    return true;
}

constexpr unsigned char kIdEnd = 0x00, kIdHeader = 0x01, kIdPackInfo = 0x06, kIdUnpackInfo = 0x07, kIdSize = 0x09,
                        kIdCrc = 0x0A, kIdFolder = 0x0B, kIdEncodedHeader = 0x17;
constexpr char kAesCoder[] = {'\x06', '\xF1', '\x07', '\x01'};
constexpr QByteArrayView kSignature("7z\xBC\xAF\x27\x1C", 6);
constexpr unsigned char kIdArchiveProperties = 0x02, kIdAdditionalStreamsInfo = 0x03, kIdMainStreamsInfo = 0x04,
                        kIdFilesInfo = 0x05, kIdSubStreamsInfo = 0x08, kIdCodersUnpackSize = 0x0C,
                        kIdNumUnpackStream = 0x0D, kIdEmptyStream = 0x0E, kIdEmptyFile = 0x0F, kIdAnti = 0x10,
                        kIdName = 0x11, kIdWinAttributes = 0x15;
constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t(64) * 1024 * 1024;
constexpr std::uint64_t kMaxFiles = 1000000;
constexpr std::uint64_t kMaxFolders = 1000000;
constexpr std::uint64_t kMaxCoders = 32;
const QByteArray kCopyCoder("\x00", 1);
const QByteArray kLzmaCoder("\x03\x01\x01", 3);
const QByteArray kLzma2Coder("\x21", 1);

[[noreturn]] void Damaged(const QString &AWhy)
{
    throw ESevenZipHeaderError(u"o cabeçalho do arquivo está danificado (%1)"_s.arg(AWhy));
}

// A cursor over bytes of the header: a read past their end, or a count that the bytes left
// cannot hold, fails the whole reading as damaged; a form the reading does not know fails it
// as unknown.
class TReader
{
public:
    explicit TReader(QByteArrayView AData) : fData(AData) {}
    bool Ok() const { return fOk; }
    bool IsUnknown() const { return fUnknown; }
    bool Fail()
    {
        fOk = false;
        return false;
    }
    bool Unknown()
    {
        fUnknown = true;
        return Fail();
    }
    std::uint64_t Left() const { return std::uint64_t(fData.size() - fPos); }
    unsigned char Byte()
    {
        unsigned char value = 0;
        if (fOk && !ReadByte(fData, fPos, value))
            Fail();
        return value;
    }
    std::uint64_t Number()
    {
        std::uint64_t value = 0;
        if (fOk && !ReadNumber(fData, fPos, value))
            Fail();
        return fOk ? value : 0;
    }
    // A count of things each written in at least one byte after it: no more than ALimit, nor
    // than the bytes left.
    std::uint64_t Count(std::uint64_t ALimit)
    {
        const std::uint64_t value = Number();
        if (value > ALimit || value > Left())
            Fail();
        return fOk ? value : 0;
    }
    QByteArrayView Bytes(std::uint64_t ASize)
    {
        if (!fOk || ASize > Left()) {
            Fail();
            return {};
        }
        const QByteArrayView bytes = fData.sliced(fPos, qsizetype(ASize));
        fPos += qsizetype(ASize);
        return bytes;
    }
    std::uint32_t UInt32()
    {
        const QByteArrayView bytes = Bytes(4);
        std::uint32_t value = 0;
        for (qsizetype k = bytes.size() - 1; k >= 0; --k)
            value = (value << 8) | static_cast<unsigned char>(bytes[k]);
        return value;
    }
    std::vector<bool> Bits(std::uint64_t ACount)
    {
        std::vector<bool> bits;
        const QByteArrayView bytes = Bytes((ACount + 7) / 8);
        if (!fOk)
            return bits;
        bits.resize(ACount);
        for (std::uint64_t i = 0; i < ACount; ++i)
            bits[i] = ((static_cast<unsigned char>(bytes[qsizetype(i / 8)]) >> (7 - i % 8)) & 1) != 0;
        return bits;
    }
    // "All are defined", or a bit vector of those that are; each defined one has four bytes
    // after it, which bounds how many there can be.
    std::vector<bool> Defined(std::uint64_t ACount)
    {
        if (Byte() == 0)
            return Bits(ACount);
        if (!fOk || ACount > Left() / 4) {
            Fail();
            return {};
        }
        return std::vector<bool>(ACount, true);
    }
    std::vector<std::optional<std::uint32_t>> Digests(std::uint64_t ACount)
    {
        const std::vector<bool> defined = Defined(ACount);
        std::vector<std::optional<std::uint32_t>> digests(defined.size());
        for (std::size_t i = 0; i < defined.size() && fOk; ++i)
            if (defined[i])
                digests[i] = UInt32();
        return digests;
    }

private:
    QByteArrayView fData;
    qsizetype fPos = 0;
    bool fOk = true;
    bool fUnknown = false;
};

struct TCoder
{
    QByteArray Id;
    std::uint64_t In = 1, Out = 1;
    QByteArray Properties;
};

struct TFolder
{
    std::vector<TCoder> Coders;
    std::vector<std::uint64_t> UnpackSizes; // one for each output stream of the coders
    std::uint64_t MainOut = 0;              // the output stream no coder takes in
    std::optional<std::uint32_t> Crc;
    std::uint64_t Streams = 1; // the files' streams it unpacks to
    // What it unpacks to comes out of the AES coder whatever way it goes: no byte of it can be
    // made without the password (an AES coder beside the way, or on one of several ways only,
    // is not enough).
    bool Encrypted = false;
    // A coder of a method 7zz does not have, by its name (see TSevenZipItem::MissingMethod).
    QString MissingMethod;
    std::uint64_t UnpackSize() const { return MainOut < UnpackSizes.size() ? UnpackSizes[MainOut] : 0; }
};

struct TStreams
{
    std::uint64_t PackPos = 0;
    std::vector<std::uint64_t> PackSizes;
    std::vector<TFolder> Folders;
    std::vector<std::uint64_t> Sizes; // of each file's stream, in order
    std::vector<std::size_t> FolderOf;
};

bool IsAes(const TCoder &ACoder)
{
    return ACoder.Id == QByteArrayView(kAesCoder, sizeof kAesCoder);
}

// The name of the coder's method when it is one that other packers write and 7zz does not
// have; empty otherwise.
QString MissingMethodOf(const TCoder &ACoder)
{
    static const struct
    {
        QByteArrayView Id;
        const char *Name;
    } missing[] = {
        {QByteArrayView("\x04\xF7\x11\x01", 4), "Zstandard"}, {QByteArrayView("\x04\xF7\x11\x02", 4), "Brotli"},
        {QByteArrayView("\x04\xF7\x11\x04", 4), "LZ4"},       {QByteArrayView("\x04\xF7\x11\x05", 4), "LZS"},
        {QByteArrayView("\x04\xF7\x11\x06", 4), "Lizard"},
    };
    for (const auto &method : missing)
        if (ACoder.Id == method.Id)
            return QString::fromLatin1(method.Name);
    return {};
}

// How the coders of a folder are bound: the output that feeds each input (-1: a packed stream
// of the archive feeds it), and where each coder's inputs and outputs begin.
struct TBinding
{
    std::vector<std::int64_t> Feeder;
    std::vector<std::uint64_t> FirstIn, FirstOut;
};

// Whether every byte of the output AOut comes out of an AES coder: the output is AES's own, or
// its coder takes in outputs that all do. A packed stream reached on the way, or a coder that
// takes in nothing, makes bytes without the password. A way longer than the folder has coders
// goes round in a loop, which no folder has: the reader fails.
bool ThroughAes(TReader &AReader, const TFolder &AFolder, const TBinding &ABinding, std::uint64_t AOut,
                std::size_t ADepth = 0)
{
    if (ADepth > AFolder.Coders.size())
        return AReader.Fail();
    std::size_t c = 0;
    while (c + 1 < AFolder.Coders.size() && ABinding.FirstOut[c + 1] <= AOut)
        ++c;
    const TCoder &coder = AFolder.Coders[c];
    if (IsAes(coder))
        return true;
    if (coder.In == 0)
        return false;
    for (std::uint64_t k = 0; k < coder.In; ++k) {
        const std::int64_t feeder = ABinding.Feeder[ABinding.FirstIn[c] + k];
        if (feeder < 0 || !ThroughAes(AReader, AFolder, ABinding, std::uint64_t(feeder), ADepth + 1))
            return false;
    }
    return true;
}

bool ReadFolder(TReader &AReader, TFolder &AFolder)
{
    const std::uint64_t coders = AReader.Count(kMaxCoders);
    if (coders == 0)
        return AReader.Fail();
    TBinding binding;
    std::uint64_t ins = 0, outs = 0;
    for (std::uint64_t i = 0; i < coders && AReader.Ok(); ++i) {
        TCoder coder;
        const unsigned char flags = AReader.Byte();
        if ((flags & 0x80) != 0)
            return AReader.Unknown(); // alternative methods: not written by any 7-Zip
        coder.Id = AReader.Bytes(flags & 0x0F).toByteArray();
        if ((flags & 0x10) != 0) {
            coder.In = AReader.Count(kMaxCoders);
            coder.Out = AReader.Count(kMaxCoders);
        }
        if ((flags & 0x20) != 0)
            coder.Properties = AReader.Bytes(AReader.Number()).toByteArray();
        binding.FirstIn.push_back(ins);
        binding.FirstOut.push_back(outs);
        if (AFolder.MissingMethod.isEmpty())
            AFolder.MissingMethod = MissingMethodOf(coder);
        ins += coder.In;
        outs += coder.Out;
        AFolder.Coders.push_back(std::move(coder));
    }
    // Each output but one feeds an input, and no input is fed twice; the inputs left over are
    // the packed streams, of which there is at least one.
    if (!AReader.Ok() || outs == 0 || ins < outs)
        return AReader.Fail();
    binding.Feeder.assign(ins, -1);
    std::vector<bool> bound(outs, false);
    for (std::uint64_t i = 0; i + 1 < outs && AReader.Ok(); ++i) {
        const std::uint64_t in = AReader.Number(), out = AReader.Number();
        if (in >= ins || out >= outs || bound[out] || binding.Feeder[in] >= 0)
            return AReader.Fail();
        bound[out] = true;
        binding.Feeder[in] = std::int64_t(out);
    }
    const std::uint64_t packed = ins - (outs - 1);
    if (packed > 1) {
        std::vector<bool> listed(ins, false);
        for (std::uint64_t i = 0; i < packed && AReader.Ok(); ++i) {
            const std::uint64_t in = AReader.Number();
            if (in >= ins || binding.Feeder[in] >= 0 || listed[in])
                return AReader.Fail();
            listed[in] = true;
        }
    }
    AFolder.MainOut = std::uint64_t(std::find(bound.begin(), bound.end(), false) - bound.begin());
    if (!AReader.Ok())
        return false;
    AFolder.Encrypted = ThroughAes(AReader, AFolder, binding, AFolder.MainOut);
    return AReader.Ok();
}

bool ReadStreams(TReader &AReader, TStreams &AStreams)
{
    unsigned char id = AReader.Byte();
    if (id == kIdPackInfo) {
        AStreams.PackPos = AReader.Number();
        const std::uint64_t count = AReader.Count(kMaxFolders);
        for (id = AReader.Byte(); id != kIdEnd && AReader.Ok(); id = AReader.Byte()) {
            if (id == kIdSize) {
                AStreams.PackSizes.clear();
                for (std::uint64_t i = 0; i < count && AReader.Ok(); ++i)
                    AStreams.PackSizes.push_back(AReader.Number());
            } else if (id == kIdCrc) {
                AReader.Digests(count);
            } else {
                return AReader.Fail();
            }
        }
        id = AReader.Byte();
    }
    if (id == kIdUnpackInfo) {
        if (AReader.Byte() != kIdFolder)
            return AReader.Fail();
        const std::uint64_t folders = AReader.Count(kMaxFolders);
        if (AReader.Byte() != 0)
            return AReader.Unknown(); // the folders are elsewhere
        AStreams.Folders.resize(folders);
        for (TFolder &folder : AStreams.Folders)
            if (!ReadFolder(AReader, folder))
                return false;
        if (AReader.Byte() != kIdCodersUnpackSize)
            return AReader.Fail();
        for (TFolder &folder : AStreams.Folders) {
            std::uint64_t outs = 0;
            for (const TCoder &coder : folder.Coders)
                outs += coder.Out;
            for (std::uint64_t i = 0; i < outs && AReader.Ok(); ++i)
                folder.UnpackSizes.push_back(AReader.Number());
        }
        for (id = AReader.Byte(); id != kIdEnd && AReader.Ok(); id = AReader.Byte()) {
            if (id != kIdCrc)
                return AReader.Fail();
            const auto digests = AReader.Digests(folders);
            for (std::size_t i = 0; i < digests.size(); ++i)
                AStreams.Folders[i].Crc = digests[i];
        }
        id = AReader.Byte();
    }
    bool sized = false;
    if (id == kIdSubStreamsInfo) {
        id = AReader.Byte();
        if (id == kIdNumUnpackStream) {
            // Each stream is a file named further on in two bytes at least.
            std::uint64_t streams = 0;
            for (TFolder &folder : AStreams.Folders) {
                folder.Streams = AReader.Count(kMaxFiles);
                streams += folder.Streams;
                if (streams > kMaxFiles || streams > AReader.Left())
                    return AReader.Fail();
            }
            id = AReader.Byte();
        }
        if (id == kIdSize) {
            sized = true;
            for (std::size_t f = 0; f < AStreams.Folders.size() && AReader.Ok(); ++f) {
                const TFolder &folder = AStreams.Folders[f];
                if (folder.Streams == 0)
                    continue;
                std::uint64_t sum = 0;
                for (std::uint64_t i = 0; i + 1 < folder.Streams && AReader.Ok(); ++i) {
                    const std::uint64_t size = AReader.Number();
                    if (size > folder.UnpackSize() - sum)
                        return AReader.Fail();
                    sum += size;
                    AStreams.Sizes.push_back(size);
                    AStreams.FolderOf.push_back(f);
                }
                AStreams.Sizes.push_back(folder.UnpackSize() - sum);
                AStreams.FolderOf.push_back(f);
            }
            id = AReader.Byte();
        }
        for (; id != kIdEnd && AReader.Ok(); id = AReader.Byte()) {
            if (id != kIdCrc)
                return AReader.Fail();
            std::uint64_t unknown = 0;
            for (const TFolder &folder : AStreams.Folders)
                unknown += folder.Streams == 1 && folder.Crc ? 0 : folder.Streams;
            AReader.Digests(unknown);
        }
        id = AReader.Byte();
    }
    if (!sized) {
        for (std::size_t f = 0; f < AStreams.Folders.size(); ++f) {
            const TFolder &folder = AStreams.Folders[f];
            if (folder.Streams > 1)
                return AReader.Fail();
            if (folder.Streams == 1) {
                AStreams.Sizes.push_back(folder.UnpackSize());
                AStreams.FolderOf.push_back(f);
            }
        }
    }
    return id == kIdEnd && AReader.Ok();
}

// The bytes of a header packed into the archive: one folder of one coder, Copy, LZMA or LZMA2.
// False, with the reason, for another form; ESevenZipHeaderError when the bytes are damaged.
bool UnpackHeader(const TSevenZipBytes &ARead, std::uint64_t AArchiveSize, const TStreams &AStreams, QByteArray &AOut,
                  QString &AError)
{
    if (AStreams.Folders.size() != 1 || AStreams.PackSizes.size() != 1 || AStreams.Folders[0].Coders.size() != 1
        || AStreams.Folders[0].Coders[0].In != 1 || AStreams.Folders[0].Coders[0].Out != 1) {
        AError = u"o cabeçalho do arquivo tem uma forma que a leitura não conhece"_s;
        return false;
    }
    const TFolder &folder = AStreams.Folders[0];
    const TCoder &coder = folder.Coders[0];
    if (coder.Id != kCopyCoder && coder.Id != kLzmaCoder && coder.Id != kLzma2Coder) {
        AError = u"o cabeçalho do arquivo está compactado com um método que a leitura não conhece"_s;
        return false;
    }
    const std::uint64_t packed = AStreams.PackSizes[0], unpacked = folder.UnpackSize();
    if (packed > kMaxHeaderBytes || unpacked > kMaxHeaderBytes || AStreams.PackPos > AArchiveSize
        || packed > AArchiveSize - std::min(AArchiveSize, 32 + AStreams.PackPos))
        Damaged(u"não cabe no arquivo"_s);
    const QByteArray input = ARead(32 + AStreams.PackPos, qsizetype(packed));
    if (std::uint64_t(input.size()) != packed)
        Damaged(u"o arquivo termina antes dele"_s);
    if (coder.Id == kCopyCoder) {
        AOut = input;
    } else {
        lzma_filter filters[2] = {{coder.Id == kLzmaCoder ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr,
                                   reinterpret_cast<const uint8_t *>(coder.Properties.constData()),
                                   size_t(coder.Properties.size()))
            != LZMA_OK)
            Damaged(u"propriedades de LZMA inválidas"_s);
        // No reference reaches back past the bytes the header unpacks to: a dictionary of more
        // (the properties may ask for 4 GiB) would only be memory taken for nothing.
        auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
        options->dict_size = std::max<std::uint32_t>(
            LZMA_DICT_SIZE_MIN, std::uint32_t(std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(unpacked, 1))));
        lzma_stream stream = LZMA_STREAM_INIT;
        const lzma_ret started = lzma_raw_decoder(&stream, filters);
        free(filters[0].options);
        if (started != LZMA_OK)
            Damaged(u"não se descompacta"_s);
        auto end = Finally([&stream] { lzma_end(&stream); });
        // The room grows with what the stream gives, not with the size the header claims.
        AOut.resize(qsizetype(std::min<std::uint64_t>(unpacked, std::max<std::uint64_t>(packed * 4, 65536))));
        stream.next_in = reinterpret_cast<const uint8_t *>(input.constData());
        stream.avail_in = size_t(input.size());
        lzma_ret ret = LZMA_OK;
        while (ret == LZMA_OK) {
            if (stream.total_out == std::uint64_t(AOut.size())) {
                if (stream.total_out >= unpacked)
                    break;
                AOut.resize(qsizetype(std::min<std::uint64_t>(unpacked, std::uint64_t(AOut.size()) * 2)));
            }
            stream.next_out = reinterpret_cast<uint8_t *>(AOut.data()) + stream.total_out;
            stream.avail_out = size_t(std::uint64_t(AOut.size()) - stream.total_out);
            const std::uint64_t before = stream.total_in + stream.total_out;
            ret = lzma_code(&stream, LZMA_FINISH);
            if (ret == LZMA_OK && stream.total_in + stream.total_out == before)
                break; // no progress: the input ends before the header does
        }
        if ((ret != LZMA_OK && ret != LZMA_STREAM_END) || stream.total_out != unpacked)
            Damaged(u"não se descompacta"_s);
    }
    if (std::uint64_t(AOut.size()) != unpacked)
        Damaged(u"o seu tamanho não é o indicado"_s);
    if (folder.Crc
        && lzma_crc32(reinterpret_cast<const uint8_t *>(AOut.constData()), size_t(AOut.size()), 0) != *folder.Crc)
        Damaged(u"a soma de controlo não confere"_s);
    return true;
}

bool ReadFiles(TReader &AReader, const TStreams &AStreams, QList<TSevenZipItem> &AItems)
{
    const std::uint64_t files = AReader.Count(kMaxFiles);
    std::vector<bool> emptyStream(files, false), emptyFile;
    std::vector<std::optional<std::uint32_t>> attributes(files);
    QStringList names;
    bool named = false;
    std::uint64_t empties = 0;
    // A property's type is a number of the format, as its size is: one past 0x7F takes two
    // bytes or more (no type this reading knows is one of them).
    for (std::uint64_t type = AReader.Number(); type != kIdEnd && AReader.Ok(); type = AReader.Number()) {
        TReader property(AReader.Bytes(AReader.Number()));
        if (!AReader.Ok())
            return false;
        switch (type) {
        case kIdEmptyStream:
            emptyStream = property.Bits(files);
            empties = std::uint64_t(std::count(emptyStream.begin(), emptyStream.end(), true));
            break;
        case kIdEmptyFile: emptyFile = property.Bits(empties); break;
        case kIdAnti: {
            const std::vector<bool> anti = property.Bits(empties);
            if (std::find(anti.begin(), anti.end(), true) != anti.end())
                return AReader.Unknown(); // a deletion in an update archive: not ours to read
            break;
        }
        case kIdName: {
            if (property.Byte() != 0)
                return property.Ok() ? AReader.Unknown() : AReader.Fail(); // the names are elsewhere
            named = true;
            names.clear();
            for (std::uint64_t i = 0; i < files && property.Ok(); ++i) {
                QString name;
                for (;;) {
                    const QByteArrayView unit = property.Bytes(2);
                    if (!property.Ok())
                        break;
                    const auto code = char16_t(static_cast<unsigned char>(unit[0])
                                               | (static_cast<unsigned char>(unit[1]) << 8));
                    if (code == 0)
                        break;
                    name.append(QChar(code));
                }
                names << name;
            }
            break;
        }
        case kIdWinAttributes: {
            const std::vector<bool> defined = property.Defined(files);
            if (property.Byte() != 0)
                return property.Ok() ? AReader.Unknown() : AReader.Fail(); // the attributes are elsewhere
            for (std::uint64_t i = 0; i < defined.size() && property.Ok(); ++i)
                if (defined[i])
                    attributes[i] = property.UInt32();
            break;
        }
        default: break; // times, start positions, padding
        }
        if (!property.Ok())
            return AReader.Fail();
    }
    // An archive may store no names at all (7zz a -si): its members have none.
    if (!named)
        names = QStringList(qsizetype(files), QString());
    if (!AReader.Ok() || std::uint64_t(names.size()) != files)
        return AReader.Fail();
    std::size_t stream = 0;
    std::uint64_t empty = 0;
    for (std::uint64_t i = 0; i < files; ++i) {
        TSevenZipItem item;
        item.Path = names[qsizetype(i)];
        if (!emptyStream[i]) {
            if (stream >= AStreams.Sizes.size())
                return AReader.Fail();
            item.Size = std::int64_t(AStreams.Sizes[stream]);
            item.IsEncrypted = AStreams.Folders[AStreams.FolderOf[stream]].Encrypted;
            item.MissingMethod = AStreams.Folders[AStreams.FolderOf[stream]].MissingMethod;
            ++stream;
        } else {
            item.IsDirectory = empty >= emptyFile.size() || !emptyFile[empty];
            ++empty;
        }
        if (const std::optional<std::uint32_t> &attribute = attributes[i]) {
            if ((*attribute & 0x10) != 0)
                item.IsDirectory = true;
            if ((*attribute & 0x400) != 0) // a Windows reparse point
                item.IsLink = true;
            if ((*attribute & 0x8000) != 0) { // the Unix mode in the high half
                const mode_t mode = mode_t(*attribute >> 16);
                // A type of 0 is a plain file, as 7zz takes it.
                if (S_ISLNK(mode))
                    item.IsLink = true;
                else if (S_ISDIR(mode))
                    item.IsDirectory = true;
                else if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode))
                    item.IsSpecial = true;
            }
        }
        if (item.Size < 0)
            return AReader.Fail();
        AItems << item;
    }
    return stream == AStreams.Sizes.size() || AReader.Fail();
}

// What a reader that stopped tells: a form it does not know is left to 7zz; anything else is
// a damaged header.
bool Stopped(const TReader &AReader, const QString &AWhat, QString &AError)
{
    if (!AReader.IsUnknown())
        Damaged(AWhat);
    AError = u"o cabeçalho do arquivo tem uma forma que a leitura não conhece"_s;
    return false;
}

std::uint64_t LittleEndian(QByteArrayView ABytes)
{
    std::uint64_t value = 0;
    for (qsizetype k = ABytes.size() - 1; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(ABytes[k]);
    return value;
}

std::uint32_t Crc32(QByteArrayView ABytes)
{
    return lzma_crc32(reinterpret_cast<const uint8_t *>(ABytes.data()), size_t(ABytes.size()), 0);
}

// The next header of the archive, whole and as its signature header says it is (its place, its
// size, its checksum); ESevenZipHeaderError when it is not.
QByteArray ReadNextHeader(const TSevenZipBytes &ARead, std::uint64_t AArchiveSize)
{
    const QByteArray start = ARead(0, 32);
    if (start.size() != 32 || !start.startsWith(kSignature))
        Damaged(u"não é um arquivo 7z"_s);
    // The signature header: the mark, the version, the checksum of the 20 bytes after it
    // (where the next header lies, its size and its checksum).
    const QByteArrayView signature(start);
    if (Crc32(signature.sliced(12, 20)) != std::uint32_t(LittleEndian(signature.sliced(8, 4))))
        Damaged(u"a soma de controlo do início não confere"_s);
    const std::uint64_t offset = LittleEndian(signature.sliced(12, 8)), size = LittleEndian(signature.sliced(20, 8));
    if (size == 0 || size > kMaxHeaderBytes || offset > AArchiveSize
        || size > AArchiveSize - std::min(AArchiveSize, 32 + offset))
        Damaged(u"não cabe no arquivo"_s);
    QByteArray header = ARead(32 + offset, qsizetype(size));
    if (std::uint64_t(header.size()) != size)
        Damaged(u"o arquivo termina antes dele"_s);
    if (Crc32(header) != std::uint32_t(LittleEndian(signature.sliced(28, 4))))
        Damaged(u"a soma de controlo não confere"_s);
    return header;
}

bool ReadPlainHeader(const TSevenZipBytes &ARead, std::uint64_t AArchiveSize, QList<TSevenZipItem> &AItems,
                     QString &AError)
{
    QByteArray header = ReadNextHeader(ARead, AArchiveSize);
    // A header packed into streams of its own, as 7zz writes it (at most a few times over).
    for (int depth = 0; depth < 4 && !header.isEmpty() && static_cast<unsigned char>(header[0]) == kIdEncodedHeader;
         ++depth) {
        TReader reader(QByteArrayView(header).sliced(1));
        TStreams streams;
        if (!ReadStreams(reader, streams))
            return Stopped(reader, u"as suas partes não se leem"_s, AError);
        for (const TFolder &folder : streams.Folders)
            if (folder.Encrypted) {
                AError = u"o cabeçalho do arquivo está cifrado"_s;
                return false;
            }
        QByteArray unpacked;
        if (!UnpackHeader(ARead, AArchiveSize, streams, unpacked, AError))
            return false;
        header = unpacked;
    }
    TReader reader(header);
    if (reader.Byte() != kIdHeader)
        Damaged(u"não começa como um cabeçalho"_s);
    TStreams streams;
    unsigned char id = reader.Byte();
    if (id == kIdArchiveProperties) {
        // Each a type and a size, both numbers of the format, and its bytes, which no member needs.
        for (std::uint64_t type = reader.Number(); type != kIdEnd && reader.Ok(); type = reader.Number())
            reader.Bytes(reader.Number());
        id = reader.Byte();
    }
    if (id == kIdAdditionalStreamsInfo) {
        AError = u"o cabeçalho do arquivo tem uma forma que a leitura não conhece"_s;
        return false;
    }
    if (id == kIdMainStreamsInfo) {
        if (!ReadStreams(reader, streams))
            return Stopped(reader, u"as partes do conteúdo não se leem"_s, AError);
        id = reader.Byte();
    }
    if (id == kIdFilesInfo) {
        if (!ReadFiles(reader, streams, AItems))
            return Stopped(reader, u"a lista dos membros não se lê"_s, AError);
        id = reader.Byte();
    }
    if (id != kIdEnd || !reader.Ok())
        Damaged(u"não termina onde deve"_s);
    return true;
}

} // namespace

TSevenZipHeader SevenZipNextHeaderKind(QByteArrayView ANextHeader)
{
    if (ANextHeader.isEmpty())
        return TSevenZipHeader::Unknown;
    const auto id = static_cast<unsigned char>(ANextHeader[0]);
    if (id == kIdHeader)
        return TSevenZipHeader::Plain;
    if (id != kIdEncodedHeader)
        return TSevenZipHeader::Unknown;
    // The encoded header's streams: where its packed bytes lie, and the coders of its folder.
    // It is encrypted when its bytes come out of AES; an AES coder beside them decrypts
    // nothing, and such a header is read as any other.
    TReader reader(ANextHeader.sliced(1));
    TStreams streams;
    if (!ReadStreams(reader, streams) || streams.Folders.empty())
        return TSevenZipHeader::Unknown;
    return std::all_of(streams.Folders.cbegin(), streams.Folders.cend(),
                       [](const TFolder &AFolder) { return AFolder.Encrypted; })
               ? TSevenZipHeader::Encrypted
               : TSevenZipHeader::Plain;
}

bool IsSevenZipFile(const QString &AFileName)
{
    QFile file(AFileName);
    return file.open(QIODevice::ReadOnly) && file.read(6) == kSignature;
}

TSevenZipHeader SevenZipHeaderKind(const QString &AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return TSevenZipHeader::Unknown;
    // The signature header: the mark, the version, a checksum, then where the next header lies.
    const QByteArray start = file.read(32);
    if (start.size() != 32 || !start.startsWith(kSignature))
        return TSevenZipHeader::Unknown;
    const QByteArrayView signature(start);
    const std::uint64_t offset = LittleEndian(signature.sliced(12, 8)), size = LittleEndian(signature.sliced(20, 8));
    const auto fileSize = std::uint64_t(file.size());
    if (offset > fileSize || size == 0 || size > fileSize - std::min(fileSize, 32 + offset)
        || !file.seek(qint64(32 + offset)))
        return TSevenZipHeader::Unknown;
    return SevenZipNextHeaderKind(file.read(qint64(std::min<std::uint64_t>(size, 4096))));
}

bool ReadSevenZipPlainHeader(const TSevenZipBytes &ARead, std::uint64_t AArchiveSize, QList<TSevenZipItem> &AItems,
                             QString &AError)
{
    AItems.clear();
    AError.clear();
    bool read = false;
    auto clear = Finally([&] {
        if (!read)
            AItems.clear();
    });
    read = ReadPlainHeader(ARead, AArchiveSize, AItems, AError);
    return read;
}

bool ReadSevenZipPlainHeader(const QString &AFileName, QList<TSevenZipItem> &AItems, QString &AError)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        AItems.clear();
        AError = file.errorString();
        return false;
    }
    const TSevenZipBytes read = [&file](std::uint64_t AOffset, qsizetype ASize) {
        return file.seek(qint64(AOffset)) ? file.read(ASize) : QByteArray();
    };
    return ReadSevenZipPlainHeader(read, std::uint64_t(file.size()), AItems, AError);
}

TSevenZipHeader CheckedSevenZipHeaderKind(const TSevenZipBytes &ARead, std::uint64_t AArchiveSize, QString &ADamage)
{
    ADamage.clear();
    if (!ARead(0, qsizetype(kSignature.size())).startsWith(kSignature))
        return TSevenZipHeader::Unknown; // no archive at all: nothing of it to tell
    try {
        const QByteArray header = ReadNextHeader(ARead, AArchiveSize);
        const TSevenZipHeader kind = SevenZipNextHeaderKind(header);
        if (kind == TSevenZipHeader::Unknown)
            Damaged(u"não começa como um cabeçalho"_s);
        if (kind == TSevenZipHeader::Plain) {
            // Read whole, as the extraction reads it; a form the reading does not know is still plain.
            QList<TSevenZipItem> items;
            QString unread;
            ReadPlainHeader(ARead, AArchiveSize, items, unread);
        }
        return kind;
    } catch (const ESevenZipHeaderError &e) {
        ADamage = e.Message();
        return TSevenZipHeader::Unknown;
    }
}

TSevenZipHeader CheckedSevenZipHeaderKind(const QString &AFileName, QString &ADamage)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ADamage.clear();
        return TSevenZipHeader::Unknown;
    }
    const TSevenZipBytes read = [&file](std::uint64_t AOffset, qsizetype ASize) {
        return file.seek(qint64(AOffset)) ? file.read(ASize) : QByteArray();
    };
    return CheckedSevenZipHeaderKind(read, std::uint64_t(file.size()), ADamage);
}
