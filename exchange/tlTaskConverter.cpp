/*
 * Turns a run's memory tables into files and files back into tables, with the packing handed to
 * one packer that is built on first need. An export walks table, record and field, and at each
 * level a Before hook may refuse the item; in this base the hooks and the field conversion do
 * nothing. An import first opens a unit, either loose files or one .7z extracted into a temporary
 * folder, then reads its files one by one through ImportItem. The opened unit owns that folder, so
 * it must live until the reading is done. Both directions need the run's tables and give up at
 * once without them.
 */
#include "exchange/tlTaskConverter.h"

#include "engine/tlTaskExecuter.h"
#include "exchange/tlExchangeFileError.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlTaskPacker.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/memtable/MemTable.h"

#include <QTemporaryDir>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Runs AConvert, one table's conversion. What fails the table itself (a value its file cannot
// carry, a file that cannot be written, the table refusing a read) goes to AFailed and answers
// False; anything else (a lost connection, the server's machine) reaches the run.
template <class TConvert, class TFailed> bool TableConverted(TConvert &&AConvert, TFailed &&AFailed)
{
    // A False that AConvert itself returns passes through without a call to AFailed, so the result
    // alone does not tell a caught failure from a plain refusal.
    try {
        return AConvert();
    } catch (const EtlExchangeFileError &e) {
        AFailed(e);
    } catch (const EStreamError &e) {
        AFailed(e);
    } catch (const EValueError &e) {
        AFailed(e);
    } catch (const EFIBRefusedError &e) {
        AFailed(e);
    }
    return false;
}

// An empty folder stays empty: a slash added to it would turn "no folder" into the root. "C:/tmp"
// becomes "C:/tmp/", while "C:\tmp\" stays as it is.
QString WithSlash(QString AFolder)
{
    if (!AFolder.isEmpty() && !AFolder.endsWith(u'/') && !AFolder.endsWith(u'\\'))
        AFolder += u'/';
    return AFolder;
}

} // namespace

// The run keeps pointers to the executer's tables, log and event pump, and its file name function
// refers to the context, so it must not outlive them.
TtlConverterRun TtlConverterRun::Of(TtlTaskExecuter &AExecuter)
{
    const TtlSyncTask &task = AExecuter.SyncTask();
    const TtlRunContext &context = AExecuter.Context();
    TtlConverterRun run;
    run.Tables = &AExecuter.RunTables();
    run.Log = &context.Log();
    run.EventPump = &context.EventPump();
    run.UniqueFileName = [&context] { return context.GetUniqueFileName(); };
    run.Packer.TempFolder = WithSlash(task.TempFolder());
    run.Packer.ZipLevel = task.ZipLevel();
    run.Packer.ZipPassword = task.ZipPassword();
    // A password alone does not demand encryption: with packing switched off this stays False,
    // although the password is still handed over above.
    run.Packer.RequireEncryption = task.ZipActive() && !task.ZipPassword().isEmpty();
    run.Packer.MaxUnpackTotal = MaxUnpackBytes();
    run.PackExports = task.ZipActive();
    return run;
}

TtlTaskConverter::TtlTaskConverter(TtlConverterRun ARun) : fRun(std::move(ARun))
{}

TtlTaskConverter::~TtlTaskConverter() = default;

// Names and tables are paired by position and the shorter list sets the end: three names with two
// tables give two items.
TtlMemDataSetList TtlTaskConverter::MemDataSetList(const TtlRunTables &ATables)
{
    TtlMemDataSetList result;
    const QStringList names = ATables.MemDataSetNames();
    const QList<TkbmMemTable *> tables = ATables.MemDataSets();
    for (qsizetype i = 0; i < names.size() && i < tables.size(); ++i)
        result << TtlMemDataSetItem{names.at(i).toUpper(), tables.at(i)};
    return result;
}

void TtlTaskConverter::WriteEventLog(const QString &AText) const
{
    if (fRun.Log)
        fRun.Log->WriteEventLog(AText);
}

void TtlTaskConverter::WriteErrorLog(const QString &AText) const
{
    if (fRun.Log)
        fRun.Log->WriteErrorLog(AText);
}

QString TtlTaskConverter::TempFolder() const
{
    return WithSlash(fRun.Packer.TempFolder);
}

// Built at the first call and kept, with the settings as they are at that moment. Its log
// callbacks hold this converter's address, so the converter must stay in place while the packer is
// in use.
TtlTaskPacker &TtlTaskConverter::Packer() const
{
    if (!fPacker) {
        TtlPackerSettings settings = fRun.Packer;
        settings.TempFolder = TempFolder();
        const TtlTaskConverter *self = this;
        fPacker = std::make_unique<TtlTaskPacker>(
            settings, fRun.UniqueFileName, [self](const QString &AText) { self->WriteEventLog(AText); },
            [self](const QString &AText) { self->WriteErrorLog(AText); });
        fPacker->SetProgram(fZipProgram);
        if (ItlEventPump *pump = fRun.EventPump)
            fPacker->SetEventPump([pump] { pump->ProcessEvents(); });
    }
    return *fPacker;
}

// Works before and after the packer exists: the field serves a packer built later, the call one
// already built.
void TtlTaskConverter::SetZipProgram(const QString &AValue)
{
    fZipProgram = AValue;
    if (fPacker)
        fPacker->SetProgram(AValue);
}

// ---------------------------------------------------------------- export

std::optional<QStringList> TtlTaskConverter::ExecuteExport(const TtlMemDataSetList &ADataSetList)
{
    // No value means the export could not be done; an empty list is a finished export that
    // gathered no files.
    if (!fRun.Tables)
        return std::nullopt;
    fExportedRecordCount = 0;
    fExportedFiles.clear();
    fMemoryDataSets = ADataSetList;
    for (const TtlMemDataSetItem &item : std::as_const(fMemoryDataSets)) {
        const bool converted = TableConverted(
            [&] {
                ExportTable(item.Name, item.DataSet);
                return true;
            },
            [&](const EtlError &AError) { WriteErrorLog(u"%1: %2"_s.arg(item.Name, AError.Message())); });
        if (!converted)
            return std::nullopt;
    }
    // Hands the list over and leaves the member empty, so the same files are not given out twice.
    return std::exchange(fExportedFiles, {});
}

// A refused table gets neither ConvertTable nor AfterConvertTable. AfterConvertTable also runs
// when ConvertTable returned False, so it must not take its call as a sign of success.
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
    // A table without a data set has nothing to convert and counts as done.
    if (!ADataSet)
        return true;
    return TableConverted(
        [&] {
            if (!ADataSet->Active())
                ADataSet->Open();
            for (ADataSet->First(); !ADataSet->Eof(); ADataSet->Next()) {
                bool accept = true;
                BeforeConvertRecord(ATableName, ADataSet, accept);
                // The loop's Next still runs after this, so a refused record is passed over and
                // not met again.
                if (!accept)
                    continue;
                for (int i = 0; i < ADataSet->FieldCount(); ++i) {
                    TField &field = *ADataSet->Fields()[i];
                    bool acceptField = true;
                    BeforeConvertField(ATableName, field, acceptField);
                    if (acceptField) {
                        ConvertField(ATableName, field);
                        AfterConvertField(ATableName, field);
                    }
                }
                // Counts accepted records, even one whose fields were all refused: five records
                // with two refused add three. The sum runs over all tables of one export.
                ++fExportedRecordCount;
                AfterConvertRecord(ATableName, ADataSet);
            }
            return true;
        },
        [&](const EtlError &AError) { WriteErrorLog(u"%1: %2"_s.arg(ATableName, AError.Message())); });
}

void TtlTaskConverter::ConvertField(const QString &, TField &)
{}

// Leaves the flag as the caller set it, True, so the base accepts every table; the record and
// field hooks below do the same.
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

bool TtlTaskConverter::DeleteItems(QStringList &AItems, const QString &AExtension)
{
    return Packer().DeleteItems(AItems, AExtension);
}

// ---------------------------------------------------------------- import

TtlUnitRead TtlTaskConverter::ImportFiles(const QStringList &AFiles, const QString &ASource)
{
    // Stops at the first file that fails: of A, B and C with B failing, A has already been read
    // and C is not tried. Refused therefore does not mean that nothing was imported.
    for (const QString &item : AFiles) {
        if (ImportItem(item))
            continue;
        // A file of another format, or one that did not read whole: the unit cannot be stored
        // as it is.
        if (!ASource.isEmpty())
            WriteErrorLog(u"O ficheiro %1 do arquivo %2 não foi importado."_s.arg(item, ASource));
        else if (!ReadsKindOf(item))
            WriteErrorLog(u"O ficheiro %1 não foi importado."_s.arg(item));
        return TtlUnitRead::Refused;
    }
    return TtlUnitRead::Read;
}

TtlOpenedUnit::TtlOpenedUnit() = default;
TtlOpenedUnit::~TtlOpenedUnit() = default;
TtlOpenedUnit::TtlOpenedUnit(TtlOpenedUnit &&) noexcept = default;
TtlOpenedUnit &TtlOpenedUnit::operator=(TtlOpenedUnit &&) noexcept = default;

// The unit is local, so an extraction folder lasts through ReadUnit and is gone on return; no path
// into it may be kept.
TtlUnitRead TtlTaskConverter::ImportUnit(const QStringList &AItems)
{
    TtlOpenedUnit unit;
    if (const TtlUnitRead opened = OpenUnit(AItems, unit); opened != TtlUnitRead::Read)
        return opened;
    return ReadUnit(unit, unit.Files);
}

TtlUnitRead TtlTaskConverter::OpenUnit(const QStringList &AItems, TtlOpenedUnit &AUnit)
{
    // Lets go of whatever the unit held before, so a failed opening leaves it empty.
    AUnit = TtlOpenedUnit();
    fRefusedByReceiver = false;
    if (!fRun.Tables)
        return TtlUnitRead::Refused;
    // Only a single item can be an archive, in any case of letters ("DATA.7Z" too); a .7z beside
    // another item is treated as a loose file.
    if (AItems.size() != 1 || ExtractFileExt(AItems.constFirst()).toLower() != u".7z"_s) {
        AUnit.Folder = TempFolder();
        AUnit.Files = AItems;
        // Fixes the reading order without regard to case: b.txt, A.txt becomes A.txt, b.txt. Names
        // that differ only in case keep the order they came in.
        std::stable_sort(AUnit.Files.begin(), AUnit.Files.end(),
                         [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
        return TtlUnitRead::Read;
    }
    const QString archive = AItems.constFirst();
    // Made new by this run (never a name planted beforehand), and gone with the unit.
    auto folder = std::make_unique<QTemporaryDir>(TempFolder() + u".unit-XXXXXX"_s);
    // A folder that cannot be made says nothing against the archive, hence Later and not Refused.
    if (!folder->isValid()) {
        WriteErrorLog(u"Não foi possível criar uma pasta em %1: %2"_s.arg(TempFolder(), folder->errorString()));
        return TtlUnitRead::Later;
    }
    QStringList files;
    const TtlUnitRead unpacked = Packer().UnpackArchive(archive, folder->path() + u'/', files);
    // Returning here destroys the local folder object, which removes anything already extracted.
    if (unpacked != TtlUnitRead::Read) {
        fRefusedByReceiver = unpacked == TtlUnitRead::Refused && Packer().RefusedByReceiver();
        return unpacked;
    }
    // The path must be taken before the folder is moved into the unit below, since the local
    // pointer is null afterwards.
    AUnit.Folder = folder->path() + u'/';
    AUnit.Files = files;
    AUnit.Archive = archive;
    AUnit.Extracted = std::move(folder);
    return TtlUnitRead::Read;
}

// AFiles is given apart from the unit, so a caller may read only some of its files. The record
// count starts again at each call.
TtlUnitRead TtlTaskConverter::ReadUnit(const TtlOpenedUnit &AUnit, const QStringList &AFiles)
{
    if (!fRun.Tables)
        return TtlUnitRead::Refused;
    fImportedRecordCount = 0;
    fRefusedByReceiver = false;
    // Set only for an extracted archive; for loose files it stays empty although the unit's Folder
    // names the temporary folder.
    fReadFolder = AUnit.Archive.isEmpty() ? QString() : AUnit.Folder;
    auto back = Finally([this] { fReadFolder.clear(); });
    return ImportFiles(AFiles, AUnit.Archive);
}

// The base reads no format, so without an override any file makes its unit Refused.
bool TtlTaskConverter::ImportItem(const QString &)
{
    return false;
}

// Puts back the former folder, also on an exception, instead of clearing it, so a call made in the
// middle of ReadUnit does not disturb the files still to come.
bool TtlTaskConverter::ImportFile(const QString &AFolder, const QString &AItem)
{
    const QString before = fReadFolder;
    fReadFolder = AFolder;
    auto back = Finally([&] { fReadFolder = before; });
    return ImportItem(AItem);
}

// With this answer ImportFiles logs every loose file that fails; a True keeps it silent there.
bool TtlTaskConverter::ReadsKindOf(const QString &) const
{
    return false;
}
