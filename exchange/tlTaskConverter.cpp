#include "exchange/tlTaskConverter.h"

#include "engine/tlTaskExecuter.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlTaskPacker.h"
#include "platform/memtable/MemTable.h"

#include <algorithm>

using namespace Qt::StringLiterals;

TtlTaskConverter::TtlTaskConverter(TtlTaskExecuter *ATaskExecuter) : fTaskExecuter(ATaskExecuter)
{}

TtlTaskConverter::~TtlTaskConverter() = default;

TtlMemDataSetList TtlTaskConverter::MemDataSetList(const TtlTaskExecuter &AExecuter)
{
    TtlMemDataSetList result;
    const QStringList names = AExecuter.MemDataSetNames();
    const QList<TkbmMemTable *> tables = AExecuter.MemDataSets();
    for (qsizetype i = 0; i < names.size() && i < tables.size(); ++i)
        result << TtlMemDataSetItem{names.at(i).toUpper(), tables.at(i)};
    return result;
}

void TtlTaskConverter::WriteEventLog(const QString &AText) const
{
    if (fTaskExecuter)
        fTaskExecuter->Context().Log().WriteEventLog(AText);
}

void TtlTaskConverter::WriteErrorLog(const QString &AText) const
{
    if (fTaskExecuter)
        fTaskExecuter->Context().Log().WriteErrorLog(AText);
}

QString TtlTaskConverter::TempFolder() const
{
    QString folder = fTaskExecuter ? fTaskExecuter->SyncTask().TempFolder() : QString();
    if (!folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\'))
        folder += u'/';
    return folder;
}

TtlTaskPacker &TtlTaskConverter::Packer() const
{
    if (!fPacker) {
        const TtlSyncTask &task = fTaskExecuter->SyncTask();
        TtlPackerSettings settings;
        settings.TempFolder = TempFolder();
        settings.ZipLevel = task.ZipLevel();
        settings.ZipPassword = task.ZipPassword();
        TtlTaskExecuter *executer = fTaskExecuter;
        fPacker = std::make_unique<TtlTaskPacker>(
            settings, [executer] { return executer->GetUniqueFileName(); },
            [executer](const QString &AText) { executer->Context().Log().WriteEventLog(AText); },
            [executer](const QString &AText) { executer->Context().Log().WriteErrorLog(AText); });
        fPacker->SetProgram(fZipProgram);
        fPacker->SetEventPump([executer] { executer->Context().EventPump().ProcessEvents(); });
    }
    return *fPacker;
}

void TtlTaskConverter::SetZipProgram(const QString &AValue)
{
    fZipProgram = AValue;
    if (fPacker)
        fPacker->SetProgram(AValue);
}

// ---------------------------------------------------------------- export

bool TtlTaskConverter::ExecuteExport(const TtlMemDataSetList &ADataSetList)
{
    if (!fTaskExecuter)
        return false;
    fExportedRecordCount = 0;
    fConvertedItems.clear();
    fMemoryDataSets = ADataSetList;
    for (const TtlMemDataSetItem &item : std::as_const(fMemoryDataSets)) {
        try {
            ExportTable(item.Name, item.DataSet);
        } catch (const EAbort &) {
            throw;
        } catch (const EtlError &e) {
            WriteErrorLog(u"%1: %2"_s.arg(item.Name, e.Message()));
            return false;
        }
    }
    return true;
}

bool TtlTaskConverter::ExportTable(const QString &ATableName, TDataSet *ADataSet)
{
    bool accept = true;
    BeforeConvertTable(ATableName, ADataSet, accept);
    if (!accept)
        return false;
    const bool result = ConvertTable(ATableName, ADataSet);
    AfterConvertTable(ATableName, ADataSet);
    return result;
}

bool TtlTaskConverter::ConvertTable(const QString &ATableName, TDataSet *ADataSet)
{
    if (!ADataSet)
        return true;
    try {
        if (!ADataSet->Active())
            ADataSet->Open();
        ADataSet->First();
        while (!ADataSet->Eof()) {
            bool accept = true;
            BeforeConvertRecord(ATableName, ADataSet, accept);
            if (accept) {
                for (int i = 0; i < ADataSet->FieldCount(); ++i) {
                    TField &field = *ADataSet->Fields()[i];
                    bool acceptField = true;
                    BeforeConvertField(ATableName, field, acceptField);
                    if (acceptField) {
                        ConvertField(ATableName, field);
                        AfterConvertField(ATableName, field);
                    }
                }
                ++fExportedRecordCount;
                AfterConvertRecord(ATableName, ADataSet);
            }
            ADataSet->Next();
        }
    } catch (const EAbort &) {
        throw;
    } catch (const EtlError &e) {
        WriteErrorLog(u"%1: %2"_s.arg(ATableName, e.Message()));
        return false;
    }
    return true;
}

void TtlTaskConverter::ConvertField(const QString &, TField &)
{}

void TtlTaskConverter::BeforeConvertTable(const QString &, TDataSet *, bool &)
{}

void TtlTaskConverter::BeforeConvertRecord(const QString &, TDataSet *, bool &)
{}

void TtlTaskConverter::BeforeConvertField(const QString &, TField &, bool &)
{}

void TtlTaskConverter::AfterConvertField(const QString &, TField &)
{}

void TtlTaskConverter::AfterConvertRecord(const QString &, TDataSet *)
{}

void TtlTaskConverter::AfterConvertTable(const QString &, TDataSet *)
{}

// ---------------------------------------------------------------- packing

std::unique_ptr<TSevenZip> TtlTaskConverter::CreateZipObject() const
{
    return Packer().CreateZipObject();
}

bool TtlTaskConverter::PackFiles(QStringList &AItems)
{
    return Packer().PackFiles(AItems);
}

bool TtlTaskConverter::UnpackFiles(QStringList &AItems)
{
    // One archive at a time, so that every extracted file is known by the archive it came
    // from: a file that does not import keeps its archive at the source.
    QStringList extracted;
    qsizetype i = 0;
    while (i < AItems.size()) {
        const QString item = AItems.at(i);
        if (ExtractFileExt(item).toLower() != u".7z"_s) {
            ++i;
            continue;
        }
        QStringList one{item};
        Packer().UnpackFiles(one);
        if (!Packer().FailedArchives().isEmpty()) {
            AddFailedItem(item);
            ++i;
            continue;
        }
        for (const QString &name : std::as_const(one)) {
            fItemSources.insert(name, item);
            extracted << name;
        }
        AItems.removeAt(i);
    }
    AItems << extracted;
    return !extracted.isEmpty();
}

bool TtlTaskConverter::DeleteItems(QStringList &AItems, const QString &AExtension)
{
    return Packer().DeleteItems(AItems, AExtension);
}

// ---------------------------------------------------------------- import

void TtlTaskConverter::AddFailedItem(const QString &AItem)
{
    const QString source = fItemSources.value(AItem, AItem);
    if (!fFailedItems.contains(source))
        fFailedItems << source;
}

bool TtlTaskConverter::ExecuteImport(QStringList &AItems)
{
    if (!fTaskExecuter)
        return false;
    fFailedItems.clear();
    fItemSources.clear();
    fImportedRecordCount = 0;
    UnpackFiles(AItems);
    std::stable_sort(AItems.begin(), AItems.end(),
                     [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    int imported = 0;
    for (const QString &item : std::as_const(AItems)) {
        if (ImportItem(item)) {
            ++imported;
            continue;
        }
        // A file an archive held and this converter did not read (another format, a stray
        // member): the archive was not read whole and must not leave its source.
        const auto source = fItemSources.constFind(item);
        if (source != fItemSources.cend() && !fFailedItems.contains(*source)) {
            WriteErrorLog(u"O ficheiro %1 do arquivo %2 não foi importado."_s.arg(item, *source));
            AddFailedItem(item);
        }
    }
    return imported > 0;
}

bool TtlTaskConverter::ImportItem(const QString &)
{
    return false;
}
