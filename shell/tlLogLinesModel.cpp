/*
 * Keeps log lines in compressed blocks and serves them to a table view. Append encodes each line
 * into an open block; when the next line might not fit, Pack moves that block to the packed list
 * and starts again. At picks the open block or a packed one by line index, and packed ones go
 * through a small cache that even const reads change. The model holds only a pointer to the list
 * and the number of rows the view was told of, so new lines stay unseen until ShowPending
 * announces them.
 */
#include "shell/tlLogLinesModel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// In the order of the columns that Part cuts a line into.
const QString kHeaders[] = {u"Data"_s, u"Hora"_s, u"Texto"_s};

// A line's head: its length in characters, doubled, plus one when they take two bytes each; in
// seven-bit groups, the low ones first, each but the last with its high bit set.
void AppendHead(QByteArray &ABytes, quint64 AHead)
{
    // A Latin-1 line of 200 characters has the head 400, written as 0x90 0x03: the low seven bits
    // (16) with the high bit set, then 3.
    while (AHead >= 0x80) {
        ABytes.append(char((AHead & 0x7F) | 0x80));
        AHead >>= 7;
    }
    ABytes.append(char(AHead));
}

// Leaves AAt on the line's first character, which FindStarts and LineAt rely on. There is no end
// check: AAt must point at a head that AppendHead wrote.
quint64 ReadHead(const char *&AAt)
{
    quint64 head = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*AAt++);
        head |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return head;
    }
}

bool IsLatin1(const QString &AText)
{
    for (const QChar c : AText)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

void TtlLogLineList::Append(const QString &ALine)
{
    // One character above 0xFF, such as the euro sign, makes the whole line take two bytes a
    // character.
    const bool wide = !IsLatin1(ALine);
    const qsizetype size = wide ? ALine.size() * 2 : ALine.size();
    // A line longer than a block has one of its own.
    if (!fOpen.Starts.empty() && fOpen.Bytes.size() + size + 10 > kBlockSize)
        Pack();
    // True for the first line and after Pack has dropped an oversized buffer; otherwise the room
    // is already there.
    if (fOpen.Bytes.capacity() < kBlockSize)
        fOpen.Bytes.reserve(kBlockSize);
    // The start is noted before the head is written, so it points at the head and not at the text.
    fOpen.Starts.push_back(quint32(fOpen.Bytes.size()));
    AppendHead(fOpen.Bytes, quint64(ALine.size()) << 1 | (wide ? 1 : 0));
    const qsizetype at = fOpen.Bytes.size();
    fOpen.Bytes.resize(at + size);
    char *out = fOpen.Bytes.data() + at;
    if (wide) {
        std::memcpy(out, ALine.constData(), static_cast<size_t>(size));
    } else {
        // The cast loses nothing, as IsLatin1 found no character above 0xFF; fromLatin1 in LineAt
        // reverses it.
        for (const QChar c : ALine)
            *out++ = static_cast<char>(c.unicode());
    }
    ++fSize;
}

// Called by Append before it counts the new line, so fSize is then the index of the line that will
// open the next block.
void TtlLogLineList::Pack()
{
    QByteArray packed = qCompress(fOpen.Bytes);
    // Without the memory to compress it the block stays as it is, not lost.
    const bool compressed = !packed.isEmpty();
    if (!compressed)
        packed = fOpen.Bytes;
    packed.squeeze(); // made with room for the worst case
    fPacked.push_back({fOpenFirst, std::move(packed), compressed});
    fOpenFirst = fSize;
    // The open block's room is used again, unless a long line made it larger than a block.
    if (fOpen.Bytes.capacity() > 2 * kBlockSize)
        fOpen.Bytes = QByteArray();
    else
        fOpen.Bytes.resize(0);
    fOpen.Starts.clear();
}

void TtlLogLineList::Clear()
{
    // The cache goes with the blocks: its entries are known by block number, and a new block 0
    // would otherwise be answered with the old one's lines.
    fPacked = {};
    fOpen = {};
    fOpenFirst = 0;
    fSize = 0;
    fCache = {};
}

QByteArray TtlLogLineList::Bytes(const TPackedBlock &ABlock)
{
    return ABlock.Compressed ? qUncompress(ABlock.Packed) : ABlock.Packed;
}

// The starts are not kept with a packed block; they are found again by hopping from head to head,
// each giving the bytes to skip.
void TtlLogLineList::FindStarts(TLines &ALines)
{
    ALines.Starts.clear();
    const char *begin = ALines.Bytes.constData();
    const char *end = begin + ALines.Bytes.size();
    for (const char *at = begin; at < end;) {
        ALines.Starts.push_back(quint32(at - begin));
        const quint64 head = ReadHead(at);
        at += (head >> 1) * ((head & 1) ? 2 : 1);
    }
}

QString TtlLogLineList::LineAt(const TLines &ALines, qsizetype AIndex)
{
    const char *at = ALines.Bytes.constData() + ALines.Starts[static_cast<size_t>(AIndex)];
    const quint64 head = ReadHead(at);
    const auto length = static_cast<qsizetype>(head >> 1);
    if (!(head & 1))
        return QString::fromLatin1(at, length);
    QString line(length, Qt::Uninitialized);
    // Copied byte by byte because the characters may begin at an odd address, where they can't be
    // read as 16-bit units.
    std::memcpy(line.data(), at, static_cast<size_t>(length) * 2);
    return line;
}

// Returns the cached lines of a block, or unpacks it over the entry used longest ago. Entries
// never filled have Used 0 and so go first. The reference holds only until a later call reuses its
// entry.
const TtlLogLineList::TLines &TtlLogLineList::Unpacked(qsizetype ABlock) const
{
    TCached *slot = &fCache[0];
    for (TCached &cached : fCache) {
        if (cached.Block == ABlock) {
            cached.Used = ++fUseCount;
            return cached.Lines;
        }
        if (cached.Used < slot->Used)
            slot = &cached;
    }
    slot->Block = ABlock;
    slot->Used = ++fUseCount;
    slot->Lines.Bytes = Bytes(fPacked[static_cast<size_t>(ABlock)]);
    FindStarts(slot->Lines);
    return slot->Lines;
}

QString TtlLogLineList::At(qsizetype AIndex) const
{
    if (AIndex < 0 || AIndex >= fSize)
        throw std::out_of_range("TtlLogLineList::At");
    // Lines from fOpenFirst on are still in the open block and need no unpacking.
    if (AIndex >= fOpenFirst)
        return LineAt(fOpen, AIndex - fOpenFirst);
    // The last block that begins at or before the line.
    const auto after = std::upper_bound(fPacked.begin(), fPacked.end(), AIndex,
                                        [](qsizetype ALine, const TPackedBlock &ABlock) { return ALine < ABlock.First; });
    const auto block = static_cast<qsizetype>(after - fPacked.begin()) - 1;
    return LineAt(Unpacked(block), AIndex - fPacked[static_cast<size_t>(block)].First);
}

QStringList TtlLogLineList::ToStringList() const
{
    QStringList lines;
    lines.reserve(Size());
    // Each block unpacked once, past the cache, which keeps the blocks the view reads.
    TLines unpacked;
    for (const TPackedBlock &block : fPacked) {
        unpacked.Bytes = Bytes(block);
        FindStarts(unpacked);
        for (qsizetype i = 0; i < qsizetype(unpacked.Starts.size()); ++i)
            lines << LineAt(unpacked, i);
    }
    for (qsizetype i = 0; i < qsizetype(fOpen.Starts.size()); ++i)
        lines << LineAt(fOpen, i);
    return lines;
}

qsizetype TtlLogLineList::MemoryUsage() const
{
    // Capacities are counted, not sizes, since reserved room takes memory too.
    const auto bytesOf = [](const TLines &ALines) {
        return ALines.Bytes.capacity() + qsizetype(ALines.Starts.capacity() * sizeof(quint32));
    };
    qsizetype bytes = qsizetype(fPacked.capacity() * sizeof(TPackedBlock)) + bytesOf(fOpen);
    for (const TPackedBlock &block : fPacked)
        bytes += block.Packed.capacity();
    for (const TCached &cached : fCache)
        bytes += bytesOf(cached.Lines);
    return bytes;
}

TtlLogLinesModel::TtlLogLinesModel(QObject *AParent) : QAbstractTableModel(AParent) {}

void TtlLogLinesModel::SetLines(const TtlLogLineList *ALines)
{
    beginResetModel();
    fLines = ALines;
    fShown = fLines ? fLines->Size() : 0;
    endResetModel();
}

bool TtlLogLinesModel::ShowPending()
{
    if (!HasPending())
        return false;
    // The last row is inclusive: with 10 rows shown and 13 lines held, rows 10 to 12 are inserted.
    // fShown may change only between the begin and end calls, as rowCount answers from it.
    beginInsertRows({}, static_cast<int>(fShown), static_cast<int>(fLines->Size() - 1));
    fShown = fLines->Size();
    endInsertRows();
    return true;
}

QString TtlLogLinesModel::Part(const QString &ALine, int AColumn)
{
    // In "2024-01-02|10:11:12|a|b" the bars are at 10 and 19, which gives the date, the time and
    // "a|b". A line with fewer than two bars goes whole into the text column.
    const qsizetype first = ALine.indexOf(u'|');
    const qsizetype second = first < 0 ? -1 : ALine.indexOf(u'|', first + 1);
    if (second < 0)
        return AColumn == 2 ? ALine : QString();
    switch (AColumn) {
    case 0: return ALine.left(first);
    case 1: return ALine.mid(first + 1, second - first - 1);
    default: return ALine.mid(second + 1);
    }
}

QString TtlLogLinesModel::ToolTipOf(const QString &AText)
{
    return u"<p>"_s + AText.toHtmlEscaped() + u"</p>"_s;
}

int TtlLogLinesModel::rowCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(fShown);
}

int TtlLogLinesModel::columnCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : 3;
}

QVariant TtlLogLinesModel::data(const QModelIndex &AIndex, int ARole) const
{
    // The list's own size is checked besides fShown: a list emptied before the model is reset
    // would make At throw.
    if (!fLines || !AIndex.isValid() || AIndex.row() >= fShown || AIndex.row() >= fLines->Size()
        || AIndex.column() > 2 || (ARole != Qt::DisplayRole && ARole != Qt::ToolTipRole))
        return {};
    // The view asks each cell for many roles: the line is read for the two that show it.
    const QString line = fLines->At(AIndex.row());
    switch (ARole) {
    case Qt::DisplayRole: return Part(line, AIndex.column());
    // A line longer than its column is read whole in the tooltip of any of its columns.
    case Qt::ToolTipRole: return ToolTipOf(Part(line, 2));
    default: return {};
    }
}

QVariant TtlLogLinesModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 && ASection < 3)
        return kHeaders[ASection];
    return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
}
