#pragma once

// The packing step of a run: the exchange files of an export packed into one 7z archive, and
// the archives received by an import unpacked, in the run's temporary folder, with the run's
// log lines. A converter is a format plus this packer; it gives the packer the task's
// settings, the run's file names and its log.

#include "exchange/tlSevenZip.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// Receives one log line.
using TtlLogSink = std::function<void(const QString &AText)>;

// How the reading of one received exchange unit (an archive, or bare files) ended.
enum class TtlUnitRead : std::uint8_t {
    Read,    // read whole
    Refused, // it can never be read as it is (corrupt, another password, not encrypted, refused)
    Later,   // not the unit's fault (7zz cannot be run, the disk is full): it may read next time
};

// The unpacking ceiling of the installation: trovelink.ini, section [Trovelink], key
// MAX_UNPACK_MB (whole MiB, more than 0); kDefaultMaxUnpackMB without it.
inline constexpr std::int64_t kDefaultMaxUnpackMB = 256;
inline const QString kMaxUnpackKey = QStringLiteral("MAX_UNPACK_MB");
std::int64_t MaxUnpackBytes(const QString &AIniFileName);
// Of the program's settings file (GIniFileName).
std::int64_t MaxUnpackBytes();

struct TtlPackerSettings
{
    QString TempFolder; // the run's temporary folder, ending with "/"
    int ZipLevel = 2;   // the task's setting (see SevenZipLevel)
    QString ZipPassword;
    bool RequireEncryption = false; // a password task: only archives whose every file is encrypted
    std::int64_t MaxUnpackTotal = kDefaultMaxUnpackMB * 1024 * 1024; // see TSevenZip::MaxUnpackTotal
};

class TtlTaskPacker
{
public:
    // AUniqueFileName gives a new exchange file name (no folder, no extension) per call.
    TtlTaskPacker(TtlPackerSettings ASettings, std::function<QString()> AUniqueFileName, TtlLogSink AEventLog,
                  TtlLogSink AErrorLog);

    // The 7z level of a task's ZipLevel, from its low byte: 0 store, 1 -> 3, 2 -> 5, 3 -> 7,
    // 4 -> 9, anything else 5.
    static int SevenZipLevel(int AZipLevel);

    // A new archive object with the task's settings and no files. EAbort (after nothing is logged) when 7zz
    // cannot be run; the callers handle it.
    std::unique_ptr<TSevenZip> CreateZipObject() const;

    // Packs the listed files (names in the temporary folder) into one new archive. On
    // success the list keeps only .7z names, the new archive's last, and True; on failure the
    // list is unchanged, the reason is logged as an error, and False. The program's end
    // (RunStopRequested) stops 7zz: EtlRunStopped (ExportStoppedText), and no archive.
    bool PackFiles(QStringList &AItems);
    // Extracts the archive AItem of the temporary folder into AFolder, a folder of its own, so
    // that members of one name in two archives never meet; AFiles gets the names written
    // there, in name order. An archive without files is refused. The program's end stops 7zz:
    // EtlRunStopped (ImportReadStoppedText), nothing written into AFolder.
    TtlUnitRead UnpackArchive(const QString &AItem, const QString &AFolder, QStringList &AFiles);
    // The last archive UnpackArchive refused was refused for what the receiver lacks (a
    // compression method its 7zz does not have), not for its own bytes.
    bool RefusedByReceiver() const { return fRefusedByReceiver; }
    // Takes the items of that extension (all for an empty one) out of the list and deletes
    // their files in the temporary folder, archives excepted. False when a deletion failed.
    bool DeleteItems(QStringList &AItems, const QString &AExtension);

    const TtlPackerSettings &Settings() const { return fSettings; }
    // The 7zz program (tests); empty = from the search path.
    void SetProgram(const QString &AValue) { fProgram = AValue; }
    void SetEventPump(std::function<void()> AValue) { fEventPump = std::move(AValue); }

private:
    void LogEvent(const QString &AText) const;
    void LogError(const QString &AText) const;

    TtlPackerSettings fSettings;
    std::function<QString()> fUniqueFileName;
    TtlLogSink fEventLog;
    TtlLogSink fErrorLog;
    QString fProgram;
    std::function<void()> fEventPump;
    bool fRefusedByReceiver = false;
};
