#pragma once

// A converter turns the in-memory tables of a run into exchange files in the task's temporary
// folder, packs them into one 7z archive when the task asks for packing, and on import unpacks
// the archives received and reads the exchange files back into in-memory tables. This base
// class holds the table walk, the packing and the unpacking (through TtlTaskPacker); the
// formats derive from it (tlTaskConverter_XSV.h). A converter lives for one step of one run,
// and sees of the run only what TtlConverterRun gives it: the run's tables, the log, the
// source of file names and the packer's settings. An export returns the files it made, for the
// executer to deliver; the tables stay the executer's. An import reads one received unit at a
// time (ImportUnit): the executer writes it and acknowledges it before the next, and has read
// the task's columns (TtlRunTables::ReadTaskColumns) before the first.

#include "exchange/tlSevenZip.h"
#include "exchange/tlTaskPacker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ItlEventPump;
class ItlLogSink;
class QTemporaryDir;
class TDataSet;
class TField;
class TtlRunTables;
class TtlTaskExecuter;

// The run a converter works for, and all it sees of it. Without tables (the default) it is no
// run: a converter made for it converts and reads nothing.
struct TtlConverterRun
{
    // The in-memory tables: the readers fill them, an export writes them out.
    TtlRunTables *Tables = nullptr;
    ItlLogSink *Log = nullptr;
    ItlEventPump *EventPump = nullptr;
    // A new exchange file name (no folder, no extension) per call.
    std::function<QString()> UniqueFileName;
    // The temporary folder (ending with "/"), the task's zip settings and the unpacking ceiling.
    TtlPackerSettings Packer;
    // The task packs the files of an export into one archive.
    bool PackExports = false;

    // The run of a task executer: its tables, its context's log, event pump and file names,
    // its task's settings.
    static TtlConverterRun Of(TtlTaskExecuter &AExecuter);
};

// A received unit opened for reading: its exchange files in a folder, an archive's extracted
// into a folder of its own, removed with this object.
struct TtlOpenedUnit
{
    TtlOpenedUnit();
    ~TtlOpenedUnit();
    TtlOpenedUnit(TtlOpenedUnit &&) noexcept;
    TtlOpenedUnit &operator=(TtlOpenedUnit &&) noexcept;

    QString Folder;    // ending with "/"
    QStringList Files; // bare names in Folder, in name order without regard to case
    QString Archive;   // the archive they came from; empty for bare files
    std::unique_ptr<QTemporaryDir> Extracted;
};

// One table of an export: the upper-cased table name and its in-memory table (not owned).
struct TtlMemDataSetItem
{
    QString Name;
    TDataSet *DataSet = nullptr;
};
using TtlMemDataSetList = QList<TtlMemDataSetItem>;

class TtlTaskConverter
{
public:
    explicit TtlTaskConverter(TtlConverterRun ARun);
    virtual ~TtlTaskConverter();
    TtlTaskConverter(const TtlTaskConverter &) = delete;
    TtlTaskConverter &operator=(const TtlTaskConverter &) = delete;

    // Class-level hooks; converters are made by class, not looked up by name.
    static void Register() {}
    static void UnRegister() {}

    // A run's in-memory tables in name order, as ExecuteExport takes them.
    static TtlMemDataSetList MemDataSetList(const TtlRunTables &ATables);

    // Converts every table of the list, in list order: the exchange files made, names in the
    // temporary folder in production order (the formats then pack them, and the archive's name
    // stands alone in their place), also none when no table produced a file. None
    // (std::nullopt) without a run, or when a table could not be converted (the tables after
    // it are not).
    virtual std::optional<QStringList> ExecuteExport(const TtlMemDataSetList &ADataSetList);
    // BeforeConvertTable, then ConvertTable and AfterConvertTable when accepted.
    virtual bool ExportTable(const QString &ATableName, TDataSet *ADataSet);
    // One table; the base walks its rows and fields through the hooks below.
    virtual bool ConvertTable(const QString &ATableName, TDataSet *ADataSet);
    virtual void ConvertField(const QString &ATableName, TField &AField);
    virtual void BeforeConvertTable(const QString &ATableName, TDataSet *ADataSet, bool &AAccept);
    virtual void BeforeConvertRecord(const QString &ATableName, TDataSet *ADataSet, bool &AAccept);
    virtual void BeforeConvertField(const QString &ATableName, TField &AField, bool &AAccept);
    virtual void AfterConvertField(const QString &ATableName, TField &AField);
    virtual void AfterConvertRecord(const QString &ATableName, TDataSet *ADataSet);
    virtual void AfterConvertTable(const QString &ATableName, TDataSet *ADataSet);

    // Reads one received unit whole into the run's in-memory tables: one archive of the
    // temporary folder (AItems holds its name alone), extracted into a folder of its own that
    // is removed again, or bare exchange files there (AItems their names); the files in name
    // order without regard to case. Refused, with the reason logged, when the archive does not
    // unpack or any file of the unit is not read whole (another format among them); Later for
    // a fault that is not the unit's. Without a run, Refused.
    virtual TtlUnitRead ImportUnit(const QStringList &AItems);
    // The two steps of ImportUnit. OpenUnit unpacks the archive AItems holds alone into a
    // folder of its own, or takes the bare files AItems names in the temporary folder: Refused
    // (the reason logged) when the archive does not unpack, Later for a fault that is not the
    // unit's. ReadUnit reads AFiles, the opened unit's Files or some of them, in their order
    // there: name order without regard to case. The program's end stops either between two
    // blocks of its work (EtlRunStopped, ImportReadStoppedText): the unit is left unread.
    TtlUnitRead OpenUnit(const QStringList &AItems, TtlOpenedUnit &AUnit);
    TtlUnitRead ReadUnit(const TtlOpenedUnit &AUnit, const QStringList &AFiles);
    // Imports one file of the folder being read (ReadFolder); False in the base class.
    virtual bool ImportItem(const QString &AItem);
    // ImportItem of a file of AFolder (ending with "/"), while another converter reads a unit.
    bool ImportFile(const QString &AFolder, const QString &AItem);
    // The converter reads files of AItem's kind (it says itself why one of them did not read).
    virtual bool ReadsKindOf(const QString &AItem) const;
    // The last file refused was refused for what the receiver cannot take (a table the task
    // does not carry, a statement the local database refused, an archive packed with a method
    // its 7zz does not have), not for its own bytes.
    bool RefusedByReceiver() const { return fRefusedByReceiver; }

    // A new archive object with the task's settings; EAbort when 7zz cannot be run.
    std::unique_ptr<TSevenZip> CreateZipObject() const;
    // Packs the listed files into one new archive: on success the list holds the archive's
    // name instead of the files packed.
    bool PackFiles(QStringList &AItems);
    // Takes the items of that extension (all for an empty one) out of the list and deletes
    // their files, archives excepted.
    bool DeleteItems(QStringList &AItems, const QString &AExtension);

    // Rows the base's walk visited in the last export.
    int ExportedRecordCount() const { return fExportedRecordCount; }
    int ImportedRecordCount() const { return fImportedRecordCount; }
    const TtlConverterRun &Run() const { return fRun; }
    // The 7zz program (tests); empty = from the search path.
    void SetZipProgram(const QString &AValue);
    const QString &ZipProgram() const { return fZipProgram; }

protected:
    void WriteEventLog(const QString &AText) const;
    void WriteErrorLog(const QString &AText) const;
    // The task's temporary folder, ending with "/".
    QString TempFolder() const;
    // The folder ImportItem reads from, ending with "/": the temporary folder, or the folder
    // of the archive being read.
    QString ReadFolder() const { return fReadFolder.isEmpty() ? TempFolder() : fReadFolder; }

    // One file more made by the export under way (ExecuteExport returns them).
    void AddExportedFile(const QString &AName) { fExportedFiles << AName; }

    TtlConverterRun fRun;
    TtlMemDataSetList fMemoryDataSets;
    qint32 fExportedRecordCount = 0;
    qint32 fImportedRecordCount = 0;
    bool fRefusedByReceiver = false;

private:
    TtlTaskPacker &Packer() const;

    mutable std::unique_ptr<TtlTaskPacker> fPacker;
    // Reads the files of ReadFolder in AFiles' order, the opened unit's (OpenUnit sorts bare
    // files, the packer an archive's members); Refused at the first one not read whole
    // (ASource names the archive they came from, empty for bare files).
    TtlUnitRead ImportFiles(const QStringList &AFiles, const QString &ASource);

    QString fZipProgram;
    QString fReadFolder;
    QStringList fExportedFiles;
};
