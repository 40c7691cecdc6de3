#pragma once

// The packing step of a run: the exchange files of an export packed into one 7z archive, and
// the archives received by an import unpacked, in the run's temporary folder, with the run's
// log lines. A converter is a format plus this packer; it gives the packer the task's
// settings, the run's file names and its log.

#include "exchange/SevenZipVCL.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Receives one log line.
using TtlLogSink = std::function<void(const QString &AText)>;

struct TtlPackerSettings
{
    QString TempFolder; // the run's temporary folder, ending with "/"
    int ZipLevel = 2;   // the task's setting (see SevenZipLevel)
    QString ZipPassword;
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

    // A new archive object with the task's settings and no files. EAbort (after nothing is
    // logged) when 7zz cannot be run; the callers handle it.
    std::unique_ptr<TSevenZip> CreateZipObject() const;

    // Packs the listed files (names in the temporary folder) into one new archive. On
    // success the list keeps only .7z names, the new archive's last, and True; on failure the
    // list is unchanged, the reason is logged as an error, and False.
    bool PackFiles(QStringList &AItems);
    // Extracts every .7z item into the temporary folder: an extracted archive leaves the list
    // and the names of its files are appended at the end; an archive that cannot be read
    // stays in the list and in FailedArchives(). True when at least one file was extracted.
    bool UnpackFiles(QStringList &AItems);
    // The archives of the last UnpackFiles that could not be read: the importer leaves them
    // where they came from instead of deleting them with the good ones.
    const QStringList &FailedArchives() const { return fFailedArchives; }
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
    QStringList fFailedArchives;
};
