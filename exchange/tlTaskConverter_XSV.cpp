#include "exchange/tlTaskConverter_XSV.h"

#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "exchange/tlFileNames.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/memtable/MemTable.h"

#include <utility>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- TtlDBXSV

TtlDBXSV::TtlDBXSV(TtlRunTables *ARunTables) : fRunTables(ARunTables)
{
    OnExportFieldEvent = [](TField &AField, QByteArray &AData, bool &ADone) {
        if (AField.FieldName() == u"TL$FLAG"_s) {
            AData = "1";
            ADone = true;
        }
    };
    // The program's end stops a large file between two of its blocks: a file written goes, a
    // read leaves its exchange unread.
    OnBlockEvent = [](bool AWriting) {
        if (RunStopRequested())
            throw EtlRunStopped(AWriting ? ExportStoppedText() : ImportReadStoppedText());
    };
}

TDataSet *TtlDBXSV::FindDataSet(const QString &ATableName)
{
    if (!fRunTables)
        return nullptr;
    return fRunTables->ReceivedTable(ATableName);
}

// ---------------------------------------------------------------- TtlXSVConverter

TtlXSVConverter::TtlXSVConverter(TtlConverterRun ARun)
    : TtlTaskConverter(std::move(ARun)), fXSV(std::make_unique<TtlDBXSV>(Run().Tables))
{}

TtlXSVConverter::~TtlXSVConverter() = default;

std::optional<QStringList> TtlXSVConverter::ExecuteExport(const TtlMemDataSetList &ADataSetList)
{
    auto clear = Finally([this] { fXSV->Clear(); });
    WriteEventLog(u"A converter tabelas em XSV."_s);
    std::optional<QStringList> files = TtlTaskConverter::ExecuteExport(ADataSetList);
    if (!files) {
        WriteEventLog(u"As Tabelas não foram convertidas em XSV!"_s);
        return std::nullopt;
    }
    if (Run().PackExports && !files->isEmpty()) {
        WriteEventLog(u"A comprimir ficheiros XSV para 7z."_s);
        // Bare files in place of the archive the task asks for would travel without the
        // password's protection, and the receiving site takes archives only: the export
        // fails instead, and runs again next time.
        if (!PackFiles(*files))
            return std::nullopt;
    }
    return files;
}

bool TtlXSVConverter::ConvertTable(const QString &ATableName, TDataSet *ADataSet)
{
    const QString name = Run().UniqueFileName() + u".xsv"_s;
    if (fXSV->ExportDataSet(ADataSet, ATableName, TempFolder() + name) < 1)
        return false;
    WriteEventLog(u"Gerado o ficheiro XSV: "_s + name);
    AddExportedFile(name);
    return true;
}

bool TtlXSVConverter::ReadsKindOf(const QString &AItem) const
{
    return ExtractFileExt(AItem).toLower() == u".xsv"_s;
}

bool TtlXSVConverter::ImportItem(const QString &AItem)
{
    if (!ReadsKindOf(AItem))
        return false;
    WriteEventLog(u"A importar o ficheiro: %1."_s.arg(AItem));
    const QString path = ReadFolder() + AItem;
    // The file cannot be read, or its table cannot be had here (none of the task's tables, or
    // the local database refuses it). A lost connection is no fault of the file's: it leaves
    // the read, and the unit stays for the next run.
    const auto refused = [&](const EtlError &AError) {
        WriteErrorLog(u"Erro ao importar o ficheiro: %1."_s.arg(path));
        WriteErrorLog(AError.Message());
        return false;
    };
    const auto receiverRefused = [&](const EtlError &AError) {
        fRefusedByReceiver = true;
        return refused(AError);
    };
    fRefusedByReceiver = false;
    try {
        const bool result = fXSV->ImportDataSet(nullptr, QString(), path);
        fImportedRecordCount += fXSV->ImportedRecordCount();
        if (!result) {
            WriteEventLog(u"Erro ao importar o ficheiro: %1."_s.arg(AItem));
            WriteErrorLog(u"%1: %2"_s.arg(AItem, fXSV->LastError()));
        }
        return result;
    } catch (const EStreamError &e) {
        return refused(e);
    } catch (const EtlTaskError &e) {
        return receiverRefused(e);
    } catch (const EFIBRefusedError &e) {
        return receiverRefused(e);
    }
}
