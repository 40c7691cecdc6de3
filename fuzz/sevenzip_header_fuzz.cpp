// Feeds arbitrary bytes, as an archive from a peer, to the reading of a 7z header: it may read
// the members, leave the archive to 7zz, or refuse a damaged header, but never crash, hang or
// take memory the bytes do not justify; what it reads must hold what it promises. The seeds
// are small archives of 7zz.

#include "exchange/tlSevenZipHeader.h"

#include <lzma.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::uint64_t LittleEndian(const QByteArray &ABytes, qsizetype AAt, int ASize)
{
    std::uint64_t value = 0;
    for (int k = ASize - 1; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(ABytes[AAt + k]);
    return value;
}

void PutCrc(QByteArray &ABytes, qsizetype AAt, const char *AData, qsizetype ASize)
{
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t *>(AData), size_t(ASize), 0);
    for (int k = 0; k < 4; ++k)
        ABytes[AAt + k] = char((crc >> (8 * k)) & 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    QByteArray bytes(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    // The checksums a mutation breaks are set right, so that what lies behind them is fuzzed
    // too: the next header's, when it lies within the bytes, then the signature header's.
    if (bytes.size() >= 32) {
        const std::uint64_t offset = LittleEndian(bytes, 12, 8), size = LittleEndian(bytes, 20, 8);
        if (offset <= std::uint64_t(bytes.size()) - 32 && size <= std::uint64_t(bytes.size()) - 32 - offset)
            PutCrc(bytes, 28, bytes.constData() + 32 + offset, qsizetype(size));
        PutCrc(bytes, 8, bytes.constData() + 12, 20);
        SevenZipNextHeaderKind(QByteArrayView(bytes).sliced(32));
    }

    QList<TSevenZipItem> read;
    QString unread;
    const TSevenZipBytes archive = [&bytes](std::uint64_t AOffset, qsizetype ASize) {
        return AOffset > std::uint64_t(bytes.size()) ? QByteArray() : bytes.mid(qsizetype(AOffset), ASize);
    };
    try {
        if (ReadSevenZipPlainHeader(archive, std::uint64_t(bytes.size()), read, unread)) {
            for (const TSevenZipItem &item : read)
                if (item.Size < 0)
                    std::abort();
        } else if (unread.isEmpty() || !read.isEmpty()) {
            std::abort();
        }
    } catch (const ESevenZipHeaderError &e) {
        if (e.Message().isEmpty() || !read.isEmpty())
            std::abort();
    }
    // What a password task tells of the header: damaged (with why) or of a kind, never both,
    // and a plain one is one that reads.
    QString damage;
    const TSevenZipHeader kind = CheckedSevenZipHeaderKind(archive, std::uint64_t(bytes.size()), damage);
    if (!damage.isEmpty() && kind != TSevenZipHeader::Unknown)
        std::abort();
    if (kind == TSevenZipHeader::Plain) {
        try {
            ReadSevenZipPlainHeader(archive, std::uint64_t(bytes.size()), read, unread);
        } catch (const ESevenZipHeaderError &) {
            std::abort();
        }
    }
    return 0;
}
