#pragma once

// A converter turns the in-memory tables of a run into exchange files in the task's temporary
// folder, packs them into one 7z archive when the task asks for packing, and on import unpacks
// the archives received and reads the exchange files back into in-memory tables. This base
// class holds the table walk, the packing and the unpacking (through TtlTaskPacker); the
// formats derive from it (tlTaskConverter_XSV.h). A converter lives for one step of one run.

#include "exchange/SevenZipVCL.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class TDataSet;
class TField;
class TtlTaskExecuter;
class TtlTaskPacker;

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
    // ATaskExecuter is the run's executer (not owned); nullptr makes a converter that
    // converts nothing.
    explicit TtlTaskConverter(TtlTaskExecuter *ATaskExecuter);
    virtual ~TtlTaskConverter();
    TtlTaskConverter(const TtlTaskConverter &) = delete;
    TtlTaskConverter &operator=(const TtlTaskConverter &) = delete;

    // Class-level hooks; converters are made by class, not looked up by name.
    static void Register() {}
    static void UnRegister() {}

    // The executer's in-memory tables in name order, as ExecuteExport takes them.
    static TtlMemDataSetList MemDataSetList(const TtlTaskExecuter &AExecuter);

    // Converts every table of the list, in list order. False without an executer, or when a
    // table could not be converted (the tables after it are not); True otherwise, also when
    // some tables produced no file.
    virtual bool ExecuteExport(const TtlMemDataSetList &ADataSetList);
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

    // Unpacks the archives of the list, sorts it by name without regard to case and imports
    // every item in that order; True when at least one item was imported. AItems (names in
    // the temporary folder) ends up sorted, each extracted archive replaced by the names of
    // the files it held. The items that could not be read whole are in FailedItems().
    virtual bool ExecuteImport(QStringList &AItems);
    // Imports one file of the temporary folder; False in the base class.
    virtual bool ImportItem(const QString &AItem);

    // A new archive object with the task's settings; EAbort when 7zz cannot be run.
    std::unique_ptr<TSevenZip> CreateZipObject() const;
    // Packs the listed files into one new archive: on success the list holds the archive's
    // name instead of the files packed.
    bool PackFiles(QStringList &AItems);
    // Extracts every archive of the list into the temporary folder; True when at least one
    // file was extracted. An archive that cannot be read stays in the list.
    bool UnpackFiles(QStringList &AItems);
    // Takes the items of that extension (all for an empty one) out of the list and deletes
    // their files, archives excepted.
    bool DeleteItems(QStringList &AItems, const QString &AExtension);

    // The exchange files of the last export (names in the temporary folder), in production
    // order; after packing, the archive's name alone.
    const QStringList &ConvertedItems() const { return fConvertedItems; }
    // The items of the last ExecuteImport, as they were handed in, that were not read whole:
    // an archive that did not unpack or that held a file that did not import, and a bare
    // exchange file that did not import. The executer keeps these where they came from.
    const QStringList &FailedItems() const { return fFailedItems; }
    int ExportedRecordCount() const { return fExportedRecordCount; }
    int ImportedRecordCount() const { return fImportedRecordCount; }
    TtlTaskExecuter *TaskExecuter() const { return fTaskExecuter; }
    // The 7zz program (tests); empty = from the search path.
    void SetZipProgram(const QString &AValue);

protected:
    void WriteEventLog(const QString &AText) const;
    void WriteErrorLog(const QString &AText) const;
    // The task's temporary folder, ending with "/".
    QString TempFolder() const;
    // Marks an item of the current import as not read whole (an extracted file counts
    // against the archive it came from).
    void AddFailedItem(const QString &AItem);

    TtlTaskExecuter *fTaskExecuter;
    TtlMemDataSetList fMemoryDataSets;
    QStringList fConvertedItems;
    qint32 fExportedRecordCount = 0;
    qint32 fImportedRecordCount = 0;

private:
    TtlTaskPacker &Packer() const;

    mutable std::unique_ptr<TtlTaskPacker> fPacker;
    QString fZipProgram;
    QStringList fFailedItems;
    QMap<QString, QString> fItemSources; // extracted file -> the archive it came from
};
