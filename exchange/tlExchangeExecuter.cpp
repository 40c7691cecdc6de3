#include "exchange/tlExchangeExecuter.h"

#include "engine/tlRunContext.h"
#include "exchange/tlAppliedUnits.h"
#include "exchange/tlConverterRegistry.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlSevenZipHeader.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "exchange/tlTransferBounds.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

TtlExchangeExecuter::TtlExchangeExecuter(TtlSyncTask &ASyncTask) : TtlTaskExecuter(ASyncTask)
{}

TtlExchangeExecuter::~TtlExchangeExecuter() = default;

const TtlConverterRegistry &TtlExchangeExecuter::Converters() const
{
    return fConverters ? *fConverters : TtlConverterRegistry::Default();
}

bool TtlExchangeExecuter::TakesEncryptedArchivesOnly() const
{
    return SyncTask().ZipActive() && !SyncTask().ZipPassword().isEmpty();
}

TtlExecution TtlExchangeExecuter::Execute(TtlTaskType AExecuteType)
{
    auto clean = Finally([this] { RemoveReadFiles(); });
    // The window answers while a server keeps the run waiting.
    const TtlTransferWaitPump pump(Context().EventPump());
    return TtlTaskExecuter::Execute(AExecuteType);
}

void TtlExchangeExecuter::RemoveReadFiles() const
{
    if (SyncTask().TempFolder().isEmpty())
        return;
    QDir folder(SyncTask().TempFolder());
    // The folders of archives read by a run that was stopped half-way (a link in their place
    // goes, not what it leads to).
    for (const QFileInfo &entry :
         folder.entryInfoList({u".unit-*"_s}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    // What a password protects in transit is not left readable beside the archives.
    if (!TakesEncryptedArchivesOnly())
        return;
    QStringList plain;
    for (const QString &extension : Converters().Extensions())
        plain << u"*"_s + extension;
    for (const QString &name : folder.entryList(plain, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder.filePath(name)); // one that stays goes at the next run's start
}

void TtlExchangeExecuter::RemoveTempFiles(const QStringList &AFiles) const
{
    for (const QString &name : AFiles)
        if (IsSafeFileName(name))
            QFile::remove(JoinPath(SyncTask().TempFolder(), name));
}

// ---------------------------------------------------------------- export

std::optional<QStringList> TtlExchangeExecuter::ExportConvertTask()
{
    TtlXSVConverter converter(TtlConverterRun::Of(*this));
    std::optional<QStringList> files = converter.ExecuteExport(TtlTaskConverter::MemDataSetList(RunTables()));
    if (files)
        fTaskResults.Include(tltrConverted);
    return files;
}

// ---------------------------------------------------------------- import

bool TtlExchangeExecuter::ExecuteImport()
{
    PrepareStockControllers();
    std::vector<TtlExchangeUnit> units;
    // A document whose stock job failed is half processed: the import does not succeed. On the
    // way out of a raise the run has failed already; the queue is waited for all the same.
    bool stockDone = false;
    auto release = Finally([&] {
        RunTables().FreeMemDataSets();
        // What the source fetched of the units the loop did not reach.
        for (const TtlExchangeUnit &unit : units)
            RemoveTempFiles(unit.Files);
        if (!stockDone)
            FreeStockControllers();
        fApplied.reset();
    });
    TtlUnitSource &source = UnitSource();
    const bool archivesOnly = TakesEncryptedArchivesOnly();
    TtlUnitListing listing = source.ListUnits(archivesOnly);
    units = std::move(listing.Units);
    if (listing.Whole)
        fTaskResults.Include(tltrDelivered);
    fApplied = std::make_unique<TtlAppliedUnits>(SyncTask());
    if (!fApplied->Open()) {
        fApplied.reset();
        if (!units.empty())
            WriteErrorLog(u"A base de dados de logs não abre: não se sabe o que a tarefa já importou, e nada é "
                          "importado."_s);
    }
    bool result = listing.Whole;
    for (const TtlExchangeUnit &unit : units) {
        // The program ends: the units not reached stay where they are for the next run.
        if (RunStopRequested()) {
            WriteErrorLog(u"A importação foi interrompida: o programa vai terminar."_s);
            result = false;
            break;
        }
        const TtlUnitOutcome outcome = ImportUnit(source, unit, archivesOnly);
        const bool gone = outcome.Kind == TtlUnitOutcomeKind::Stored || outcome.Kind == TtlUnitOutcomeKind::Applied;
        if (!gone || !outcome.Reason.isEmpty())
            result = false;
        // What kept it (a lost connection, a full disk) would keep the next ones too.
        if (outcome.Kind == TtlUnitOutcomeKind::Kept)
            break;
    }
    if (fApplied) {
        try {
            fApplied->Prune();
        } catch (const EFIBRefusedError &e) {
            // What was imported stands; the record is only kept longer.
            WriteErrorLog(u"Não foi possível retirar os registos antigos das sincronizações importadas: %1"_s.arg(
                e.Message()));
        }
    }
    stockDone = true;
    if (!FreeStockControllers())
        result = false;
    return result;
}

TtlUnitOutcome TtlExchangeExecuter::ImportUnit(TtlUnitSource &ASource, const TtlExchangeUnit &AUnit, bool AArchivesOnly)
{
    auto clean = Finally([&] {
        RunTables().FreeMemDataSets();
        RemoveTempFiles(AUnit.Files);
    });
    // Whatever leaves the unit half-way leaves it at its source; the run says why it failed.
    auto keep = OnFailure([&] {
        ASource.Finish(AUnit, {AUnit.Key, TtlUnitOutcomeKind::Kept, u"a importação foi interrompida"_s, false});
    });
    // The local tables' columns, read once a run before its first file: the readers then only
    // fill in-memory tables, with no statement in the middle of a file.
    if (fApplied)
        RunTables().ReadTaskColumns();
    const TtlUnitOutcome outcome =
        fApplied ? ReadAndWrite(ASource, AUnit, AArchivesOnly)
                 : TtlUnitOutcome{AUnit.Key, TtlUnitOutcomeKind::Kept, u"não se sabe o que a tarefa já importou"_s};
    keep.Dismiss();
    const bool gone = outcome.Kind == TtlUnitOutcomeKind::Stored || outcome.Kind == TtlUnitOutcomeKind::Applied;
    if (!ASource.Finish(AUnit, outcome) && gone)
        // Its rows are written, but it is still there: it comes again before anything newer.
        return {AUnit.Key, TtlUnitOutcomeKind::Kept, u"não foi possível retirá-lo da origem"_s, outcome.Written};
    return outcome;
}

namespace {

// The files of an opened unit as the record knows them; false after the line that says which
// file could not be read.
bool IdentifyFiles(const TtlOpenedUnit &AUnit, QList<TtlAppliedFile> &AFiles, ItlLogSink &ALog)
{
    AFiles.clear();
    for (const QString &name : AUnit.Files) {
        QString why;
        const QString digest = FileDigest(JoinPath(AUnit.Folder, name), why);
        if (digest.isEmpty()) {
            ALog.WriteErrorLog(u"Não foi possível ler o ficheiro %1: %2"_s.arg(name, why));
            return false;
        }
        AFiles.push_back({name, digest, ExchangeSenderOf(name), ExchangeStampOf(name), {}});
    }
    return true;
}

} // namespace

bool TtlExchangeExecuter::IsPeerSite(const QString &ASite) const
{
    const QStringList &folders = SyncTask().FTPFolderList();
    // A task that names no site (one that only receives, as earlier versions made them) takes
    // every sender: what a sender writes is judged row by row, so none can hold another back.
    if (folders.isEmpty())
        return true;
    if (ASite.isEmpty())
        return false;
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &AFolder) {
        return ExchangeSiteOf(AFolder).compare(ASite, Qt::CaseInsensitive) == 0;
    });
}

std::optional<TtlUnitOutcome> TtlExchangeExecuter::CheckUnit(const TtlExchangeUnit &AUnit,
                                                             const QList<TtlAppliedFile> &AFiles,
                                                             QList<TtlAppliedFile> &AToRead)
{
    const auto ended = [&](TtlUnitOutcomeKind AKind, const QString &AReason) {
        return TtlUnitOutcome{AUnit.Key, AKind, AReason, false};
    };
    const auto refused = [&](const QString &ALine, const QString &AReason) {
        WriteErrorLog(ALine);
        return ended(TtlUnitOutcomeKind::Refused, AReason);
    };
    try {
        // Applied before, under whatever name and over whatever transport: a resend, a second
        // delivery, a copy. A file applied in part (rows of its exchange refused) is read again.
        QStringList digests;
        for (const TtlAppliedFile &file : AFiles)
            digests << file.Digest;
        QHash<QString, TtlAppliedRecord> applied;
        for (const TtlAppliedRecord &record : fApplied->Find(digests))
            if (record.Whole)
                applied.insert(record.Digest, record);
        const auto appliedAt = [&](const TtlAppliedFile &AFile) {
            const TtlAppliedRecord record = applied.value(AFile.Digest);
            QString at = record.At.toString(u"yyyy-MM-dd HH:mm:ss"_s);
            if (!record.UnitName.isEmpty() && record.UnitName != AUnit.Key)
                at += u" (em %1)"_s.arg(record.UnitName);
            return at;
        };
        if (std::all_of(AFiles.cbegin(), AFiles.cend(),
                        [&](const TtlAppliedFile &AFile) { return applied.contains(AFile.Digest); })) {
            WriteEventLog(u"A sincronização %1 já foi importada a %2: não é importada de novo."_s.arg(
                AUnit.Key, AFiles.isEmpty() ? QString() : appliedAt(AFiles.constFirst())));
            return ended(TtlUnitOutcomeKind::Applied, {});
        }
        // A unit is read whole: a file of it applied before (a customer's addresses sent again
        // unchanged with the customer) belongs to the rows of the others, which replace theirs.
        AToRead = AFiles;
        for (TtlAppliedFile &file : AToRead) {
            const QString site = file.Site.isEmpty() ? AUnit.Sender : file.Site;
            file.Sender = AUnit.Peer.isEmpty() ? site : AUnit.Peer;
            if (AUnit.Peer.isEmpty() && !IsPeerSite(site))
                return refused(site.isEmpty()
                                   ? u"A sincronização %1 não diz de que local vem: não é importada."_s.arg(AUnit.Key)
                                   : u"A sincronização %1 é de %2, que não é um dos locais desta tarefa (as suas pastas "
                                     "de destino): não é importada."_s.arg(AUnit.Key, site),
                               u"o remetente não é um dos locais da tarefa"_s);
            if (file.Stamp.isEmpty())
                file.Stamp = AUnit.Stamp; // what the record shows of it; nothing is ordered by it
        }
        return std::nullopt;
    } catch (const EFIBRefusedError &e) {
        WriteErrorLog(u"Não foi possível ler o registo das sincronizações importadas: %1"_s.arg(e.Message()));
        return ended(TtlUnitOutcomeKind::Kept, u"o registo das sincronizações importadas não pôde ser lido"_s);
    }
}

void TtlExchangeExecuter::RecordApplied(const TtlExchangeUnit &AUnit, const QList<TtlAppliedFile> &AFiles,
                                        TtlUnitOutcome &AOutcome)
{
    try {
        fApplied->Record(AFiles, AUnit.Key, AOutcome.Kind == TtlUnitOutcomeKind::Stored);
    } catch (const EFIBRefusedError &e) {
        // Its rows are written: it goes as it would, and the run says what is missing (a copy
        // of it would be written again).
        WriteErrorLog(u"A sincronização %1 foi importada, mas não foi possível registá-la como importada: %2"_s.arg(
            AUnit.Key, e.Message()));
        if (AOutcome.Reason.isEmpty())
            AOutcome.Reason = u"não foi possível registá-la como importada"_s;
    }
}

TtlUnitOutcome TtlExchangeExecuter::ReadAndWrite(TtlUnitSource &ASource, const TtlExchangeUnit &AUnit,
                                                 bool AArchivesOnly)
{
    const auto ended = [&](TtlUnitOutcomeKind AKind, const QString &AReason) {
        return TtlUnitOutcome{AUnit.Key, AKind, AReason, false};
    };
    const auto unread = [&](TtlUnitRead ARead, const QString &ARefused, const QString &ALater) {
        return ARead == TtlUnitRead::Later ? ended(TtlUnitOutcomeKind::Kept, ALater)
                                           : ended(TtlUnitOutcomeKind::Refused, ARefused);
    };
    // Refused for its own bytes (it does not unpack or parse), not for what the receiver cannot
    // take: a copy of it may come whole.
    const auto unreadable = [&](TtlUnitRead ARead, bool AByReceiver) {
        TtlUnitOutcome outcome = unread(ARead, u"não se lê por inteiro"_s, u"não pôde ser lido agora"_s);
        outcome.Unreadable = ARead == TtlUnitRead::Refused && !AByReceiver;
        return outcome;
    };
    if (AArchivesOnly) {
        // Whoever can write the inbox, or mail the site, could write rows without the password.
        bool plain = false;
        for (const QString &file : AUnit.Files)
            if (ExtractFileExt(file).toLower() != u".7z"_s) {
                WriteErrorLog(u"O ficheiro %1 não vem num arquivo cifrado com a senha da tarefa."_s.arg(file));
                plain = true;
            }
        if (plain)
            return ended(TtlUnitOutcomeKind::Refused, u"não vem num arquivo cifrado com a senha da tarefa"_s);
    }
    if (const TtlUnitRead restored = ASource.Restore(AUnit, SyncTask().TempFolder()); restored != TtlUnitRead::Read)
        return unread(restored, u"os seus ficheiros não podem ser repostos"_s,
                      u"os seus ficheiros não puderam ser repostos agora"_s);
    if (AArchivesOnly) {
        // Only a header encrypted with the task's password proves the member list (their names,
        // their number) is the sender's: a plain one can be changed without it, a member taken
        // out or renamed. An AES coder in a plain header proves nothing of the members either.
        // A header that cannot be reached or read (an archive cut short, its bytes changed) is
        // damage, not a plain header: a copy that comes whole may read.
        for (const QString &file : AUnit.Files) {
            const QString path = JoinPath(SyncTask().TempFolder(), file);
            QString damage;
            const TSevenZipHeader header = CheckedSevenZipHeaderKind(path, damage);
            if (!IsSevenZipFile(path) || header == TSevenZipHeader::Encrypted)
                continue; // the extraction says what a file that is no archive is
            if (header == TSevenZipHeader::Unknown) {
                WriteErrorLog(u"O arquivo %1 está danificado."_s.arg(file));
                if (!damage.isEmpty())
                    WriteEventLog(u"O arquivo %1 não se lê: %2."_s.arg(file, damage));
                TtlUnitOutcome outcome = ended(TtlUnitOutcomeKind::Refused, u"não se lê por inteiro"_s);
                outcome.Unreadable = true;
                return outcome;
            }
            WriteErrorLog(u"O arquivo %1 não vem cifrado com a senha da tarefa: o seu cabeçalho (os nomes e o número "
                          "dos membros) não vem cifrado."_s.arg(file));
            return ended(TtlUnitOutcomeKind::Refused, u"não vem num arquivo cifrado com a senha da tarefa"_s);
        }
    }
    TtlUnitConverter converter(TtlConverterRun::Of(*this), Converters());
    TtlOpenedUnit opened;
    if (const TtlUnitRead read = converter.OpenUnit(AUnit.Files, opened); read != TtlUnitRead::Read)
        return unreadable(read, converter.RefusedByReceiver());
    QList<TtlAppliedFile> files, toRead;
    if (!IdentifyFiles(opened, files, Context().Log()))
        return ended(TtlUnitOutcomeKind::Kept, u"os seus ficheiros não puderam ser lidos agora"_s);
    if (std::optional<TtlUnitOutcome> unwritten = CheckUnit(AUnit, files, toRead))
        return *unwritten;
    RunTables().FreeMemDataSets();
    QStringList names;
    for (const TtlAppliedFile &file : std::as_const(toRead))
        names << file.Name;
    const TtlUnitRead read = converter.ReadUnit(opened, names);
    fTaskResults.Include(tltrConverted);
    if (read != TtlUnitRead::Read)
        return unreadable(read, converter.RefusedByReceiver());
    const TtlImportTotals imported = ImportFromMemData();
    TtlUnitOutcome outcome = imported.Succeeded()
                                 ? ended(TtlUnitOutcomeKind::Stored, {})
                                 : ended(TtlUnitOutcomeKind::Refused, u"tabelas ou registos seus foram recusados"_s);
    // Stored: applied whole, rows or none. Refused: applied in part only when a row of it went.
    outcome.Written = outcome.Kind == TtlUnitOutcomeKind::Stored || imported.Written > 0;
    if (outcome.Written)
        RecordApplied(AUnit, toRead, outcome);
    return outcome;
}
