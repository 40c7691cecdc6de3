/*
 * Packs a run's files into one 7z archive and unpacks received archives, both inside the temporary
 * folder of the settings. Each packing or unpacking builds its own TSevenZip in CreateZipObject,
 * so level, password, unpacking ceiling and stop check come from one place and nothing carries
 * over between archives. PackFiles turns a list of file names into a list of archive names, and
 * UnpackArchive turns one archive into a sorted list of names plus a verdict on whether a retry
 * makes sense. A stop request leaves either of them as EtlRunStopped, apart from the ordinary
 * failure results.
 */
#include "exchange/tlTaskPacker.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlRunContext.h"
#include "exchange/tlFileNames.h"
#include "foundation/util/tlIniFile.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kArchiveExt = u".7z"_s;

bool IsArchive(const QString &AItem)
{
    return ExtractFileExt(AItem).toLower() == kArchiveExt;
}

} // namespace

// Starts from the default and replaces it when the key holds a usable number, so a missing, zero,
// negative or oversized value gives 256 MiB, which is 268435456 bytes. A value of 512 gives
// 536870912.
std::int64_t MaxUnpackBytes(const QString &AIniFileName)
{
    constexpr std::int64_t kMiB = 1024 * 1024;
    // Up to 1 TiB: past that the setting is a typing error, not a size.
    constexpr std::int64_t kMaxMB = std::int64_t(1024) * 1024;
    std::int64_t megabytes = kDefaultMaxUnpackMB;
    if (!AIniFileName.isEmpty()) {
        try {
            const TMyIniFile ini(AIniFileName, kTrovelinkIniSection);
            bool ok = false;
            // The whole trimmed text must be a number: "256MB" or a value too large for 64 bits
            // leaves ok false and the default stands.
            const qint64 value = ini.ReadKey(kMaxUnpackKey).trimmed().toLongLong(&ok);
            if (ok && value > 0 && value <= kMaxMB)
                megabytes = value;
        } catch (const EStreamError &) {
            // An unreadable settings file leaves the default.
        }
    }
    return megabytes * kMiB;
}

std::int64_t MaxUnpackBytes()
{
    return MaxUnpackBytes(GIniFileName);
}

TtlTaskPacker::TtlTaskPacker(TtlPackerSettings ASettings, std::function<QString()> AUniqueFileName,
                             TtlLogSink AEventLog, TtlLogSink AErrorLog)
    : fSettings(std::move(ASettings)), fUniqueFileName(std::move(AUniqueFileName)), fEventLog(std::move(AEventLog)),
      fErrorLog(std::move(AErrorLog))
{}

int TtlTaskPacker::SevenZipLevel(int AZipLevel)
{
    // The mask drops the higher bytes, so 0x103 counts as 3 and gives level 7, while -1 becomes
    // 255 and falls to the default.
    switch (AZipLevel & 0xFF) {
    case 0: return 0;
    case 1: return 3;
    case 2: return 5;
    case 3: return 7;
    case 4: return 9;
    default: return 5;
    }
}

void TtlTaskPacker::LogEvent(const QString &AText) const
{
    // Calling an empty std::function throws, so a packer built without a sink has to skip the
    // line.
    if (fEventLog)
        fEventLog(AText);
}

void TtlTaskPacker::LogError(const QString &AText) const
{
    if (fErrorLog)
        fErrorLog(AText);
}

std::unique_ptr<TSevenZip> TtlTaskPacker::CreateZipObject() const
{
    std::unique_ptr<TSevenZip> zip;
    try {
        zip = std::make_unique<TSevenZip>(fProgram);
    } catch (const ESevenZipError &) {
        // UnpackArchive turns this EAbort into Later; PackFiles does not catch it, so there it
        // reaches the caller.
        throw EAbort();
    }
    zip->SetCompressionLevel(SevenZipLevel(fSettings.ZipLevel));
    zip->SetPassword(fSettings.ZipPassword);
    zip->SetRequireEncryption(fSettings.RequireEncryption);
    zip->SetMaxUnpackTotal(fSettings.MaxUnpackTotal);
    zip->SetEventPump(fEventPump);
    // The program's end stops 7zz, however long the archive takes.
    zip->SetStopCheck([] { return RunStopRequested(); });
    zip->ClearFiles();
    return zip;
}

bool TtlTaskPacker::PackFiles(QStringList &AItems)
{
    const std::unique_ptr<TSevenZip> zip = CreateZipObject();
    const QString archiveName = fUniqueFileName() + kArchiveExt;
    zip->SetArchiveName(JoinPath(fSettings.TempFolder, archiveName));
    for (const QString &item : std::as_const(AItems))
        zip->AddFile(JoinPath(fSettings.TempFolder, item));
    if (zip->Compress() != TSevenZip::kResultOK) {
        // Nothing of the archive is left, and nothing is sent.
        if (zip->Stopped())
            throw EtlRunStopped(ExportStoppedText());
        // The list stays as it was: the caller sends the files unpacked, or fails.
        LogError(u"Falha ao gerar o ficheiro 7z: %1"_s.arg(zip->ErrorText()));
        return false;
    }
    // The new name is added before the filter runs, so it ends up last: a.xml and old.7z become
    // old.7z and the new archive. The filter drops names from the list but deletes no file on
    // disk.
    AItems << archiveName;
    AItems.removeIf([](const QString &AItem) { return !IsArchive(AItem); });
    LogEvent(u"Gerado o ficheiro 7z: "_s + archiveName);
    return true;
}

TtlUnitRead TtlTaskPacker::UnpackArchive(const QString &AItem, const QString &AFolder, QStringList &AFiles)
{
    // The list and the flag are reset before anything can fail, so an early return leaves no names
    // or refusal from the previous archive.
    AFiles.clear();
    fRefusedByReceiver = false;
    LogEvent(u"A descompactar o ficheiro: %1."_s.arg(AItem));
    LogEvent(u"... para a pasta: %1."_s.arg(AFolder));
    std::unique_ptr<TSevenZip> zip;
    try {
        zip = CreateZipObject();
    } catch (const EAbort &) {
        LogEvent(u"Falha ao inicializar descompactador!"_s);
        LogError(u"CreateZipObject: Falha ao inicializar descompactador!"_s);
        return TtlUnitRead::Later;
    }
    zip->SetExtractFolder(AFolder);
    zip->SetArchiveName(JoinPath(fSettings.TempFolder, AItem));
    const int result = zip->Extract();
    // Nothing of it was written, and the archive is not the reason: it stays for the next run.
    if (zip->Stopped())
        throw EtlRunStopped(ImportReadStoppedText());
    // An archive that extracts well but holds no files takes this branch too, which is why the
    // lines below test the result again before they ask the archive object about its error.
    if (result != TSevenZip::kResultOK || zip->FileCount() < 1) {
        LogEvent(u"Falha ao descompactar o ficheiro: %1."_s.arg(ExtractFileNamePart(AItem)));
        LogError(result != TSevenZip::kResultOK ? zip->ErrorText() : u"O arquivo %1 não tem ficheiros."_s.arg(AItem));
        // 7zz's own words, for whoever looks into the cause.
        if (!zip->ErrorDetail().isEmpty())
            LogEvent(zip->ErrorDetail());
        fRefusedByReceiver = result != TSevenZip::kResultOK && zip->MethodMissing();
        // The && binds before the ?:, so Later needs both a failed extraction and a local cause.
        // An archive without files is therefore Refused.
        return result != TSevenZip::kResultOK && zip->FailedLocally() ? TtlUnitRead::Later : TtlUnitRead::Refused;
    }
    LogEvent(u"Contados %1 ficheiros."_s.arg(zip->FileCount()));
    QStringList names = zip->ExtractedFiles();
    // The order ignores case, so b.xml comes after A.xml and before C.xml. Names that differ only
    // in case have no fixed order between them.
    std::sort(names.begin(), names.end(),
              [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    for (const QString &name : std::as_const(names)) {
        LogEvent(u"Extraído o ficheiro: %1."_s.arg(name));
        AFiles << name;
    }
    return TtlUnitRead::Read;
}

// The extension is compared with its dot and without regard to case, as in ".xml". A failed
// deletion, including that of a file already gone, makes the result false, but the loop goes on
// and the item still leaves the list.
bool TtlTaskPacker::DeleteItems(QStringList &AItems, const QString &AExtension)
{
    bool result = true;
    const QString extension = AExtension.toLower();
    qsizetype i = 0;
    while (i < AItems.size()) {
        const QString item = AItems.at(i);
        const QString itemExt = ExtractFileExt(item).toLower();
        if (!extension.isEmpty() && itemExt != extension) {
            ++i;
            continue;
        }
        // The index stays put after a removal because the next item slides into this place. The
        // name was copied above, since the deletion below still needs it.
        AItems.removeAt(i);
        if (itemExt != kArchiveExt && !QFile::remove(JoinPath(fSettings.TempFolder, item)))
            result = false;
    }
    return result;
}
