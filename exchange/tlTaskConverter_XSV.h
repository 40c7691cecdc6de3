#pragma once

// The XSV converter: one XSV file per in-memory table on export (packed into one 7z archive
// when the task asks for it), and XSV files read back into the run's in-memory tables on
// import, the table line choosing the table.

#include "exchange/tlTaskConverter.h"
#include "exchange/tlXSVParser.h"

#include <memory>

class TtlRunTables;

// The XSV parser bound to a run's in-memory tables (tlRunTables.h). The change-tracking flag
// TL$FLAG always travels as 1: at the receiving site it tells the trigger that the write comes
// from an import, so the row is not stamped as a local change and not sent back. The program's
// end (RunStopRequested) stops a file's write or read between two blocks with EtlRunStopped.
class TtlDBXSV : public TtlXSVParser
{
public:
    explicit TtlDBXSV(TtlRunTables *ARunTables);

    // The run's in-memory table "kbm_" + name, made on first use and shaped like the local ERP
    // table as the run read its columns; nullptr without run tables. A name that is none of the
    // task's tables is refused (EtlForeignTableError); no statement runs.
    TDataSet *FindDataSet(const QString &ATableName) override;

    TtlRunTables *RunTables() const { return fRunTables; }

private:
    TtlRunTables *fRunTables;
};

class TtlXSVConverter : public TtlTaskConverter
{
public:
    explicit TtlXSVConverter(TtlConverterRun ARun);
    ~TtlXSVConverter() override;

    // Writes the tables' XSV files and, when the run packs, packs them into one archive: the
    // files (or the archive) made. None when a table could not be converted or the files not
    // packed.
    std::optional<QStringList> ExecuteExport(const TtlMemDataSetList &ADataSetList) override;
    // One XSV file named by the run's next file name; False (and no file) for a table without
    // rows.
    bool ConvertTable(const QString &ATableName, TDataSet *ADataSet) override;
    // Reads one .xsv file of ReadFolder into the in-memory table its table line names; False
    // for another extension, and for a file that was not read whole (logged).
    bool ImportItem(const QString &AItem) override;
    bool ReadsKindOf(const QString &AItem) const override;

    TtlDBXSV &XSV() const { return *fXSV; }

private:
    std::unique_ptr<TtlDBXSV> fXSV;
};
