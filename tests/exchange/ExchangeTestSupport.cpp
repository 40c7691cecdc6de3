/*
 * Drives outside programs and hand-made inputs for the exchange tests. RunProgram starts each
 * process and gathers what it wrote, and the 7zz and Python helpers go through it. The 7z archives
 * are put together bottom up: numbers and coders make a folder, StreamsInfo describes where its
 * packed bytes lie, and SevenZipOf puts the start header with its checksums in front. Stop
 * requests, the settings file name, the connection cut and the allocation counts live in
 * process-wide variables, so the objects and functions that use them must not overlap. The import
 * helpers at the end run a site's tasks and check the outcome with gtest expectations.
 */
#include "tests/exchange/ExchangeTestSupport.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskExecuter.h"
#include "exchange/tlConverterRegistry.h"
#include "exchange/tlTaskConverter_XML.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "exchange/tlTransferBounds.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <lzma.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' allocator interface (gcc installs no header of it).
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void *APointer);
int __sanitizer_install_malloc_and_free_hooks(void (*AOnAllocation)(const volatile void *, std::size_t),
                                              void (*AOnRelease)(const volatile void *));
}
#endif

using namespace Qt::StringLiterals;

namespace tltest {

namespace {
// Process-wide because the installed stop check captures nothing, and atomic so that Ask() may
// come from another thread than the one polling.
std::atomic<bool> gStopAsked{false};

// Keeps the order of the lines and any duplicates, so callers can compare positions and counts.
template <class TTest> QStringList Matching(const QStringList &ALines, TTest ATest)
{
    QStringList found;
    for (const QString &line : ALines)
        if (ATest(line))
            found << line;
    return found;
}
} // namespace

QStringList Starting(const QStringList &ALines, const QString &APrefix)
{
    return Matching(ALines, [&](const QString &ALine) { return ALine.startsWith(APrefix); });
}

QStringList Containing(const QStringList &ALines, const QString &APart)
{
    return Matching(ALines, [&](const QString &ALine) { return ALine.contains(APart); });
}

TSilentListener::TSilentListener()
{
    // The port is left 0 in the zeroed address, so the kernel picks a free one and getsockname is
    // needed to learn which. If a step of the chain fails, fPort stays 0, which a test can check
    // before it connects.
    fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && ::listen(fSocket, 16) == 0 && ::getsockname(fSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        fPort = ntohs(address.sin_port);
}

TSilentListener::~TSilentListener()
{
    if (fSocket >= 0)
        ::close(fSocket);
}

// The flag is cleared before the check is installed, so a request left from earlier is not seen by
// the next run. Only one object may live at a time: a second one would clear the first one's
// request, and its end would remove the check for both.
TStopRequest::TStopRequest()
{
    gStopAsked = false;
    SetRunStopCheck([]() noexcept { return gStopAsked.load(); });
}

TStopRequest::~TStopRequest()
{
    SetRunStopCheck(nullptr);
    gStopAsked = false;
}

void TStopRequest::Ask()
{
    gStopAsked = true;
}

// Blocks without a time limit, so a program that never ends hangs the test. ExitCode is -1 both
// when the program cannot start, with Qt's error text in Errors, and when it ends by a crash;
// otherwise it is the program's own code.
TProgramRun RunProgram(const QString &AProgram, const QStringList &AArguments, const QByteArray &AStdin)
{
    TProgramRun run;
    QProcess process;
    process.start(AProgram, AArguments);
    if (!process.waitForStarted(-1)) {
        run.Errors = process.errorString().toUtf8();
        return run;
    }
    process.write(AStdin);
    // Without the end of input, a program that reads its standard input to the end would wait
    // forever, and so would the next line. QProcess buffers both outputs meanwhile, so a long
    // output does not block the program either.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    run.Output = process.readAllStandardOutput();
    run.Errors = process.readAllStandardError();
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QString SevenZipProgram()
{
    return QStringLiteral(TROVELINK_SEVENZIP);
}

TProgramRun Run7zz(const QStringList &AArguments, const QByteArray &AStdin)
{
    return RunProgram(SevenZipProgram(), AArguments, AStdin);
}

QString SystemPython()
{
    return u"/usr/bin/python3"_s;
}

// With -c, Python puts "-c" itself in sys.argv[0], so the first of AArguments is sys.argv[1].
TProgramRun RunPython(const QString &AScript, const QStringList &AArguments)
{
    return RunProgram(SystemPython(), QStringList{u"-c"_s, AScript} + AArguments);
}

// The contents travel as base64 inside JSON, which cannot hold raw bytes. A script that fails
// before it prints gives an empty map, just like an archive without files, so a caller that must
// tell them apart needs AOk.
QMap<QString, QByteArray> ReadWithPy7zr(const QString &AArchive, const QString &APassword, bool *AOk)
{
    static const QString script = uR"(
import base64, json, sys, py7zr
password = sys.argv[2] or None
with py7zr.SevenZipFile(sys.argv[1], mode='r', password=password) as z:
    files = z.readall() or {}
    print(json.dumps({name: base64.b64encode(data.read()).decode() for name, data in files.items()}))
)"_s;
    const TProgramRun run = RunPython(script, {AArchive, APassword});
    QMap<QString, QByteArray> result;
    const QJsonObject object = QJsonDocument::fromJson(run.Output).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        result.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    if (AOk)
        *AOk = run.ExitCode == 0;
    return result;
}

// The members go to the script as one JSON command-line argument, so they must stay small: Linux
// limits the length of a single argument. A JSON list rather than an object keeps their order and
// allows the same stored name twice.
bool WriteWithPy7zr(const QString &AArchive, const QList<QPair<QString, QByteArray>> &AMembers,
                    const QString &APassword)
{
    // Each content is first written under a neutral name (m0, m1 and so on) and only stored under
    // the wanted one, so the stored name need not be a path that could exist on disk. The archive
    // is opened after the work folder in the same with statement, and is therefore closed before
    // the folder goes.
    static const QString script = uR"(
import base64, json, os, sys, tempfile, py7zr
members = json.loads(sys.argv[2])
password = sys.argv[3] or None
with tempfile.TemporaryDirectory() as work, py7zr.SevenZipFile(sys.argv[1], 'w', password=password) as z:
    for i, (name, content) in enumerate(members):
        data = base64.b64decode(content)
        path = os.path.join(work, 'm%d' % i)
        if data.startswith(b'->'):
            os.symlink(data[2:].decode(), path)
        else:
            with open(path, 'wb') as f:
                f.write(data)
        z.write(path, name)
)"_s;
    QJsonArray members;
    for (const auto &member : AMembers)
        members.append(QJsonArray{member.first, QString::fromLatin1(member.second.toBase64())});
    const TProgramRun run = RunPython(
        script, {AArchive, QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact)), APassword});
    return run.ExitCode == 0;
}

namespace {

// A number of the 7z format: as many leading ones in the first byte as bytes follow.
QByteArray SevenZipNumber(std::uint64_t AValue)
{
    // Each extra byte adds seven bits of room: up to 127 needs none, up to 16383 one, and so on to
    // eight. The largest shift is 56, so it stays inside 64 bits.
    int extra = 0;
    while (extra < 8 && AValue >= (std::uint64_t(1) << (7 * (extra + 1))))
        ++extra;
    QByteArray bytes;
    if (extra == 8) {
        bytes += char(0xFF);
    } else {
        // The bits above the extra bytes share the first byte with the leading ones. For 300,
        // extra is 1, the marker is 0x80 and the high part 300 >> 8 = 1, which gives 0x81 followed
        // by the low byte 0x2C. For 127 there is no marker and the byte is the value itself.
        const auto high = static_cast<unsigned char>(extra == 0 ? AValue : AValue >> (8 * extra));
        bytes += char(static_cast<unsigned char>(0xFF00 >> extra) | high);
    }
    for (int k = 0; k < extra; ++k)
        bytes += char((AValue >> (8 * k)) & 0xFF);
    return bytes;
}

// Fixed-width fields of the start header, unlike the variable SevenZipNumber: 300 in four bytes is
// 2C 01 00 00. Bytes of the value beyond ASize are dropped.
QByteArray LittleEndianBytes(std::uint64_t AValue, int ASize)
{
    QByteArray bytes;
    for (int k = 0; k < ASize; ++k)
        bytes += char((AValue >> (8 * k)) & 0xFF);
    return bytes;
}

std::uint32_t Crc32Of(const QByteArray &ABytes)
{
    return lzma_crc32(reinterpret_cast<const uint8_t *>(ABytes.constData()), size_t(ABytes.size()), 0);
}

// A coder of a folder: its method, its streams (in, out) and properties.
QByteArray SevenZipCoder(const QByteArray &AId, int AIn = 1, int AOut = 1, const QByteArray &AProperties = {})
{
    // The low bits hold the length of the method id, 0x10 says that stream counts follow and 0x20
    // that properties follow. AES with its one property byte thus starts with 0x24, and BCJ2 with
    // four inputs and one output with 0x14. The optional parts must come in this order, counts
    // before properties.
    auto flags = static_cast<unsigned char>(AId.size());
    if (AIn != 1 || AOut != 1)
        flags |= 0x10;
    if (!AProperties.isEmpty())
        flags |= 0x20;
    QByteArray coder = char(flags) + AId;
    if ((flags & 0x10) != 0)
        coder += SevenZipNumber(std::uint64_t(AIn)) + SevenZipNumber(std::uint64_t(AOut));
    if (!AProperties.isEmpty())
        coder += SevenZipNumber(std::uint64_t(AProperties.size())) + AProperties;
    return coder;
}

QByteArray Numbers(std::initializer_list<std::uint64_t> AValues)
{
    QByteArray bytes;
    for (const std::uint64_t value : AValues)
        bytes += SevenZipNumber(value);
    return bytes;
}

const QByteArray kBcj2("\x03\x03\x01\x1B", 4);
const QByteArray kAes("\x06\xF1\x07\x01", 4);
// The length is given because the id is a zero byte, which a plain C string would take for its
// end.
const QByteArray kCopy("\x00", 1);
// 2^19 rounds, no salt, no initial vector.
const QByteArray kAesProperties("\x13", 1);
// What a BCJ2 range coder stream holds when the main stream has nothing to convert.
const QByteArray kIdleRangeCoder(5, '\0');

// The streams of one folder at pack position APackPos: pack sizes, the folder, the sizes of the
// coders' outputs.
QByteArray StreamsInfo(std::uint64_t APackPos, const QList<std::uint64_t> &APackSizes, const QByteArray &AFolder,
                       const QList<std::uint64_t> &AUnpackSizes)
{
    // APackPos counts from the end of the 32-byte start header, not from the start of the archive.
    // The pack sizes must follow the order in which the folder lists its packed streams, and the
    // unpack sizes the order of its coders' outputs.
    QByteArray info = "\x06" + SevenZipNumber(APackPos) + SevenZipNumber(std::uint64_t(APackSizes.size())) + "\x09";
    for (const std::uint64_t size : APackSizes)
        info += SevenZipNumber(size);
    // Explicit lengths again, for the zero bytes: the first ends the pack information, and the one
    // after the folder count says that the folder is described right here. No checksum of the
    // unpacked data is written.
    info += QByteArray("\x00\x07\x0B", 3) + SevenZipNumber(1) + QByteArray(1, '\0') + AFolder + "\x0C";
    for (const std::uint64_t size : AUnpackSizes)
        info += SevenZipNumber(size);
    // One zero byte ends the folder information and the other the whole streams block.
    return info + QByteArray(2, '\0');
}

// AES (first, as 7-Zip writes it), then BCJ2 whose call stream AES feeds; packed: the main
// stream, the jump and range coder streams, AES's input.
QByteArray DummyAesBcj2Folder()
{
    // Streams are numbered across the coders: AES has input 0 and output 0, BCJ2 inputs 1 to 4 and
    // output 1. The pair {2, 0} binds BCJ2's second input to AES's output. The four inputs left
    // unbound are then listed as packed streams 1, 3, 4, 0, so callers give the pack sizes as
    // main, jump, range coder, AES, and the unpack sizes as AES, BCJ2.
    return SevenZipNumber(2) + SevenZipCoder(kAes, 1, 1, kAesProperties) + SevenZipCoder(kBcj2, 4, 1)
           + Numbers({2, 0}) + Numbers({1, 3, 4, 0});
}

} // namespace

// ASize lets a test claim a header length other than the real one. The header's checksum is still
// taken over the bytes really there, and the start header's checksum over the claimed size, so
// both are right for what they cover.
QByteArray SevenZipOf(const QByteArray &APacked, const QByteArray &AHeader, qint64 ASize)
{
    const QByteArray tail = LittleEndianBytes(std::uint64_t(APacked.size()), 8)
                            + LittleEndianBytes(std::uint64_t(ASize < 0 ? AHeader.size() : ASize), 8)
                            + LittleEndianBytes(Crc32Of(AHeader), 4);
    // Signature and version (8 bytes), checksum (4) and tail (8 + 8 + 4) make the 32 bytes after
    // which the packed streams begin. SplitSevenZip relies on the same layout.
    return QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + LittleEndianBytes(Crc32Of(tail), 4) + tail + APacked
           + AHeader;
}

bool SplitSevenZip(const QByteArray &AArchive, QByteArray &APacked, QByteArray &AHeader)
{
    // The start header is 32 bytes long, so a shorter input is turned away before its fields are
    // read. This also keeps the subtraction in the offset check from going negative.
    if (AArchive.size() < 32 || !AArchive.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)))
        return false;
    std::uint64_t offset = 0;
    // The header's offset is little-endian in bytes 12 to 19, so it is gathered from the last byte
    // down. It is kept unsigned and compared before use, so a huge value cannot turn into a
    // negative position.
    for (int k = 7; k >= 0; --k)
        offset = (offset << 8) | static_cast<unsigned char>(AArchive[12 + k]);
    if (offset > std::uint64_t(AArchive.size() - 32))
        return false;
    APacked = AArchive.mid(32, qsizetype(offset));
    AHeader = AArchive.mid(32 + qsizetype(offset));
    // A header that starts with 0x01 is stored plain, and one that starts with 0x17 is itself
    // packed. In the second case the result is false although both output arguments have already
    // been filled.
    return !AHeader.isEmpty() && AHeader[0] == '\x01';
}

// Returns an empty array when the archive's own header is already packed or the input is no 7z
// archive.
QByteArray WithHeaderThroughDelta(const QByteArray &AArchive)
{
    QByteArray packed, header;
    if (!SplitSevenZip(AArchive, packed, header))
        return {};
    // Delta of distance 1: each byte less the one before it.
    QByteArray coded = header;
    // The differences are taken from the untouched header, not from the copy being changed. Header
    // bytes 01 04 06 become 01 03 02, and adding them up again gives back the original; the first
    // byte stays as it is.
    for (qsizetype i = coded.size() - 1; i > 0; --i)
        coded[i] = char(static_cast<unsigned char>(header[i]) - static_cast<unsigned char>(header[i - 1]));
    const QByteArray delta("\x03", 1);
    // The coded header joins the packed streams at their end, so the positions of the members'
    // streams do not move. Its own pack position is therefore the old packed size. The new next
    // header only describes how to unpack it, with a property byte of 0 for distance 1.
    return SevenZipOf(packed + coded,
                      "\x17"
                          + StreamsInfo(std::uint64_t(packed.size()), {std::uint64_t(coded.size())},
                                        SevenZipNumber(1) + SevenZipCoder(delta, 1, 1, QByteArray(1, '\0')),
                                        {std::uint64_t(header.size())}));
}

QByteArray ForgedSevenZip(TForgedSevenZip AForm, const QString &AName, const QByteArray &AContent)
{
    QByteArray name;
    // Names are stored as UTF-16 little-endian and closed by a zero unit. "A" becomes 41 00 00 00.
    for (const QChar c : AName)
        name += char(c.unicode() & 0xFF) + QByteArray(1, char(c.unicode() >> 8));
    name += QByteArray(2, '\0');
    // The size of the name property counts the zero byte written before the names as well, hence
    // the + 1: for the four bytes of "A" it is 5. The last zero byte ends the file's properties.
    const QByteArray files = "\x05" + SevenZipNumber(1) + "\x11" + SevenZipNumber(std::uint64_t(name.size()) + 1)
                             + QByteArray(1, '\0') + name + QByteArray(1, '\0');
    const auto size = std::uint64_t(AContent.size());
    QByteArray packed;
    QByteArray header;
    // The member has no stream description of its own: one folder and one file belong together, so
    // the member is the folder's whole output.
    const auto plainHeader = [&](const QByteArray &AStreams) { return "\x01\x04" + AStreams + files + '\0'; };
    switch (AForm) {
    case TForgedSevenZip::CallStreamThroughAes:
        packed = AContent + kIdleRangeCoder;
        // AES is given no input and unpacks to 0 bytes, while the content sits first among the
        // packed bytes as BCJ2's main stream. For a content of 10 bytes the pack sizes are 10, 0,
        // 5, 0 and the unpack sizes 0 and 10.
        header = plainHeader(StreamsInfo(0, {size, 0, 5, 0}, DummyAesBcj2Folder(), {0, size}));
        break;
    case TForgedSevenZip::HeaderThroughDummyAes: {
        const QByteArray inner =
            plainHeader(StreamsInfo(0, {size}, SevenZipNumber(1) + SevenZipCoder(kCopy), {size}));
        // The content stays at position 0, where the inner header looks for it, and the inner
        // header follows. The outer streams block therefore starts at position size, so a content
        // of 10 bytes puts the inner header at 10.
        packed = AContent + inner + kIdleRangeCoder;
        header = "\x17"
                 + StreamsInfo(size, {std::uint64_t(inner.size()), 0, 5, 0}, DummyAesBcj2Folder(),
                               {0, std::uint64_t(inner.size())});
        break;
    }
    case TForgedSevenZip::SideStreamThroughAes:
        // Inputs: AES 0, BCJ2 1-4, Copy 5; outputs: AES 0, BCJ2 1, Copy 2.
        packed = AContent + kIdleRangeCoder;
        // The pairs {1, 2} and {3, 0} feed BCJ2's main stream from Copy and its jump stream from
        // AES. What remains to be read from the archive is Copy's input 5, the call stream 2, the
        // range coder stream 4 and AES's input 0, in the order of the pack sizes.
        header = plainHeader(StreamsInfo(
            0, {size, 0, 5, 0},
            SevenZipNumber(3) + SevenZipCoder(kAes, 1, 1, kAesProperties) + SevenZipCoder(kBcj2, 4, 1)
                + SevenZipCoder(kCopy) + Numbers({1, 2, 3, 0}) + Numbers({5, 2, 4, 0}),
            {0, size, size}));
        break;
    case TForgedSevenZip::AesBoundToItself:
        packed = AContent;
        // The pair {0, 0} binds AES's input to its own output. Only Copy's input 1 is left, and
        // the format does not write the index of a single packed stream, so none follows here.
        header = plainHeader(StreamsInfo(0, {size},
                                         SevenZipNumber(2) + SevenZipCoder(kAes, 1, 1, kAesProperties)
                                             + SevenZipCoder(kCopy) + Numbers({0, 0}),
                                         {0, size}));
        break;
    }
    return SevenZipOf(packed, header);
}

// The kernel gives the figure in kB, so a line "VmHWM: 1536 kB" yields 1572864. The colon in the
// comparison keeps a field from matching a longer name that starts the same. The result is 0 when
// the file cannot be read or has no such field.
qint64 Memory(const QByteArray &AField)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(AField + ':'))
            return line.mid(AField.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<qint64> gAllocatedNow{0};
std::atomic<qint64> gAllocatedPeak{0};

// Runs inside the allocator, so it must not allocate: that would call the hook again.
void OnAllocation(const volatile void *, std::size_t ASize)
{
    const qint64 now = gAllocatedNow += qint64(ASize);
    qint64 peak = gAllocatedPeak.load();
    // Another thread may raise the peak between the read and the exchange. A failed exchange
    // reloads peak, and the loop ends once this thread's figure is stored or is no longer the
    // highest.
    while (now > peak && !gAllocatedPeak.compare_exchange_weak(peak, now)) {
    }
}

// Called before the block is released, while its size can still be asked.
void OnRelease(const volatile void *APointer)
{
    gAllocatedNow -= qint64(__sanitizer_get_allocated_size(APointer));
}
} // namespace

TPeakMemory::TPeakMemory()
{
    // A static, so the hooks are installed once per process however many objects are made. If that
    // fails, fStart keeps its -1 and Measurable() is false.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
    if (!installed)
        return;
    // The peak is brought down to what is allocated now, so that earlier work does not count. This
    // also wipes the peak of another TPeakMemory still alive, so measurements must not be nested.
    gAllocatedPeak = gAllocatedNow.load();
    fStart = gAllocatedNow;
}

qint64 TPeakMemory::Grown() const
{
    return gAllocatedPeak - fStart;
}
#else
// Writing 5 to clear_refs makes Linux reset the resident peak to the present resident size. Where
// that cannot be opened, fStart stays -1.
TPeakMemory::TPeakMemory()
{
    QFile refs(u"/proc/self/clear_refs"_s);
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        return;
    // QFile buffers the write, and the close hands it to the kernel. Reading VmHWM before it would
    // take the old peak as the start.
    refs.close();
    fStart = Memory("VmHWM");
}

qint64 TPeakMemory::Grown() const
{
    return Memory("VmHWM") - fStart;
}
#endif

// The exit code is dropped, so a listing that failed shows only as text without the fields looked
// for.
QString ListWith7zz(const QString &AArchive, const QString &APassword)
{
    const TProgramRun run = Run7zz({u"l"_s, u"-slt"_s, u"-p"_s + APassword, AArchive});
    return QString::fromUtf8(run.Output);
}

QStringList FolderEntries(const QString &AFolder)
{
    // On Unix the System filter also lists broken symbolic links, sockets and pipes, which a plain
    // listing leaves out and which a test of leftovers has to see.
    QStringList entries = QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                  | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

// The file is read once, as soon as its name exists, so it must already hold the whole number by
// then; an empty file or other text gives 0.
int WaitForPortFile(const QProcess &AProcess, const QString &APortFile)
{
    while (!QFile::exists(APortFile) && AProcess.state() == QProcess::Running)
        QThread::msleep(20);
    QFile file(APortFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

// The old name is saved in the initializer, before the body replaces it. Objects that overlap must
// end in reverse order, or a name in a folder already deleted would be put back.
TSettingsFile::TSettingsFile(const QByteArray &AContent) : fSaved(GIniFileName)
{
    GIniFileName = fDir.filePath(u"trovelink.ini"_s);
    QFile file(GIniFileName);
    if (file.open(QIODevice::WriteOnly))
        file.write(AContent);
}

TSettingsFile::~TSettingsFile()
{
    GIniFileName = fSaved;
}

namespace {

// Wraps a real converter, so the reading and writing under test stay the program's own and only
// the cut is added before them.
template <class TConverter> class TCuttingConverter : public TConverter
{
public:
    using TConverter::TConverter;

    bool ImportItem(const QString &AItem) override
    {
        if (TConnectionCut::Armed && this->ReadsKindOf(AItem)) {
            // Disarmed before the cut, so later items of the same run do not ask the lost
            // connection for its number.
            TConnectionCut::Armed = false;
            // CURRENT_CONNECTION names the connection that asks, so the question must go through
            // Victim, while the delete has to come from the other connection. Both pointers must
            // be set before an item is read with the cut armed.
            const QVariant id = TConnectionCut::Victim->QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);
            TConnectionCut::Killer->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id});
        }
        return TConverter::ImportItem(AItem);
    }
};

} // namespace

const TtlConverterRegistry &ConvertersThatCut()
{
    // Built at the first call and kept until the process ends, so the reference returned stays
    // valid for executers that hold on to it.
    static const TtlConverterRegistry registry = [] {
        TtlConverterRegistry r;
        r.Register(u".xsv"_s, [](const TtlConverterRun &ARun) -> std::unique_ptr<TtlTaskConverter> {
            return std::make_unique<TCuttingConverter<TtlXSVConverter>>(ARun);
        });
        r.Register(
            u".xml"_s,
            [](const TtlConverterRun &ARun) -> std::unique_ptr<TtlTaskConverter> {
                return std::make_unique<TCuttingConverter<TtlXMLConverter>>(ARun);
            },
            false);
        return r;
    }();
    return registry;
}

// The site's executer must already use ConvertersThatCut() and have named its connection as
// Victim. Otherwise nothing is cut and the first expectation fails.
void ImportWithConnectionCut(TSite &ASite)
{
    TConnectionCut::Killer = &ASite.Db();
    TConnectionCut::Armed = true;
    ASite.Run(tlttImport);
    EXPECT_FALSE(TConnectionCut::Armed) << "the cut was made";
    // Disarmed even when no file was read, so that the cut cannot strike in a later import.
    TConnectionCut::Armed = false;
    EXPECT_EQ(ASite.Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(ASite.Task().LastOutcome().Reason.startsWith(u"A ligação à base de dados perdeu-se"_s))
        << ASite.Task().LastOutcome().Reason.toStdString();
}

// For a sound import of 5 calls this makes 11 runs: the counting one, then a failing and a sound
// one for each call. ASound is checked after each sound run, so ARestore must bring back a state
// from which the same result can be reached again.
void FailEachCallInTurn(TSite &ASite, int &AFailAt, int &ACalls, int AAtLeast, const std::function<void()> &ARestore,
                        const std::function<void()> &AFailed, const std::function<void()> &ASound)
{
    AFailAt = 0;
    ACalls = 0;
    ASite.Run(tlttImport);
    ASound();
    const int calls = ACalls;
    ASSERT_GE(calls, AAtLeast);

    for (int failAt = 1; failAt <= calls; ++failAt) {
        SCOPED_TRACE(failAt);
        ARestore();
        AFailAt = failAt;
        // The count starts again for each failing run, since AFailAt is a position within that
        // run.
        ACalls = 0;
        ASite.Run(tlttImport);
        EXPECT_EQ(ASite.Task().LastOutcome().Result, TtlRunResult::Failed);
        AFailed();

        AFailAt = 0;
        ASite.Run(tlttImport);
        ASound();
    }
}

QByteArray ThreeRatesXml()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CORVANE><TABLE NAME=\"TAB_CAMBIOS\">\n";
    for (const auto &[id, codigo] : {std::pair{1, "USD"}, std::pair{2, "EUR"}, std::pair{3, "GBP"}})
        xml += "<RECORD><FIELD NAME=\"ID\">" + QByteArray::number(id) + "</FIELD><FIELD NAME=\"CODIGO\">" + codigo
               + "</FIELD><FIELD NAME=\"TL$FLAG\">1</FIELD></RECORD>\n";
    return xml + "</TABLE></CORVANE>\n";
}

// All rows are inserted before the one export run, so they are all waiting when it starts.
void ExportThreeRates(TSite &ASite)
{
    for (const auto &[id, codigo] : {std::pair{1, u"USD"_s}, std::pair{2, u"EUR"_s}, std::pair{3, u"GBP"_s}})
        ASite.Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO) VALUES (?, ?)"_s, {id, codigo});
    ASite.Run(tlttExport);
}

void ImportThreeRatesOnce(TSite &ASite)
{
    ASite.Run(tlttImport);
    EXPECT_EQ(ASite.Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(ASite.Errors());
    EXPECT_EQ(ASite.Value(u"SELECT LIST(ID) FROM (SELECT ID FROM TAB_CAMBIOS ORDER BY ID)"_s).toString(), u"1,2,3"_s);
    // LIST skips nulls, so the count also catches an extra row without an ID.
    EXPECT_EQ(ASite.Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 3);
}

} // namespace tltest
