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

bool TtlExchangeExecuter::Execute(TtlTaskType AExecuteType)
{
    auto clean = Finally([this] { RemoveReadFiles(); });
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
        if (TransferStopRequested()) {
            WriteErrorLog(u"A importação foi interrompida: o programa vai terminar."_s);
            result = false;
            break;
        }
        const TtlUnitOutcome outcome = ImportUnit(source, unit, archivesOnly);
        const bool gone = outcome.Kind == TtlUnitOutcomeKind::Stored || outcome.Kind == TtlUnitOutcomeKind::Applied;
        if (!gone || !outcome.Reason.isEmpty())
            result = false;
        // Nothing newer is written while an older unit waits.
        if (outcome.Kind == TtlUnitOutcomeKind::Kept)
            break;
    }
    if (fApplied) {
        try {
            fApplied->Prune(TtlAppliedUnits::StampBound(QDateTime::currentDateTimeUtc()));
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

// A sender's stamp, "yyyymmdd_hhnnsszzz", as a line shows it.
QString StampText(const QString &AStamp)
{
    const QDateTime at = QDateTime::fromString(AStamp, kExchangeStampFormat);
    return at.isValid() ? at.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + u" UTC"_s : AStamp;
}

// The stamp a day after AStamp; empty when AStamp is no date.
QString DayAfter(const QString &AStamp)
{
    const QDateTime at = QDateTime::fromString(AStamp, kExchangeStampFormat);
    return at.isValid() ? ExchangeStampDayAfter(at) : QString();
}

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

std::optional<QString> TtlExchangeExecuter::OuterNameDisagrees(const TtlExchangeUnit &AUnit,
                                                                const TtlOpenedUnit &AOpened,
                                                                const QList<TtlAppliedFile> &AFiles) const
{
    // Bare files are their own names; a name without a stamp says nothing to disagree with.
    if (AOpened.Archive.isEmpty() || AUnit.Stamp.isEmpty())
        return std::nullopt;
    QString newest, site;
    for (const TtlAppliedFile &file : AFiles) {
        if (file.Stamp.isEmpty())
            continue;
        newest = std::max(newest, file.Stamp);
        if (file.Site.compare(AUnit.Sender, Qt::CaseInsensitive) != 0)
            site = file.Site;
    }
    // An archive of files without stamps has only its name to tell its sender and stamp by.
    if (newest.isEmpty())
        return std::nullopt;
    // The archive is named as it is packed, once its files are written: not before the newest
    // of them, nor long after.
    const QString latest = DayAfter(newest);
    if (site.isEmpty() && AUnit.Stamp >= newest && !latest.isEmpty() && AUnit.Stamp <= latest)
        return std::nullopt;
    return u"A sincronização %1 diz no nome que é de %2, de %3, mas os ficheiros que traz são de %4, de %5: não é "
           "importada, porque esse não é o nome com que foi feita."_s.arg(AUnit.Key, AUnit.Sender, StampText(AUnit.Stamp),
                                                                     site.isEmpty() ? AUnit.Sender : site,
                                                                     StampText(newest));
}

bool TtlExchangeExecuter::IsPeerSite(const QString &ASite) const
{
    if (ASite.isEmpty())
        return false;
    const QStringList &folders = SyncTask().FTPFolderList();
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &AFolder) {
        return ExchangeSiteOf(AFolder).compare(ASite, Qt::CaseInsensitive) == 0;
    });
}

std::optional<TtlUnitOutcome> TtlExchangeExecuter::CheckUnit(const TtlExchangeUnit &AUnit,
                                                             const TtlOpenedUnit &AOpened,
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
        AToRead.clear();
        for (const TtlAppliedFile &file : AFiles)
            if (!applied.contains(file.Digest))
                AToRead << file;
        if (AToRead.isEmpty()) {
            WriteEventLog(u"A sincronização %1 já foi importada a %2: não é importada de novo."_s.arg(
                AUnit.Key, AFiles.isEmpty() ? QString() : appliedAt(AFiles.constFirst())));
            return ended(TtlUnitOutcomeKind::Applied, {});
        }
        for (const TtlAppliedFile &file : AFiles)
            if (applied.contains(file.Digest))
                WriteEventLog(u"O ficheiro %1 da sincronização %2 já foi importado a %3: não é importado de novo."_s.arg(
                    file.Name, AUnit.Key, appliedAt(file)));

        if (const std::optional<QString> why = OuterNameDisagrees(AUnit, AOpened, AFiles))
            return refused(*why, u"o seu nome não condiz com o que traz"_s);
        // The sender and the stamp of each file from its own name; the outer name's only for
        // files whose names carry none (the stamp then orders it, but is not recorded).
        const QString bound = TtlAppliedUnits::StampBound(QDateTime::currentDateTimeUtc());
        QHash<QString, QString> newestOf;
        for (TtlAppliedFile &file : AToRead) {
            const QString site = file.Site.isEmpty() ? AUnit.Sender : file.Site;
            const QString stamp = file.Stamp.isEmpty() ? AUnit.Stamp : file.Stamp;
            file.Sender = AUnit.Peer.isEmpty() ? site : AUnit.Peer;
            if (AUnit.Peer.isEmpty() && !IsPeerSite(site))
                return refused(site.isEmpty()
                                   ? u"A sincronização %1 não diz de que local vem: não é importada."_s.arg(AUnit.Key)
                                   : u"A sincronização %1 é de %2, que não é um dos locais desta tarefa (as suas pastas "
                                     "de destino): não é importada."_s.arg(AUnit.Key, site),
                               u"o remetente não é um dos locais da tarefa"_s);
            if (stamp > bound)
                return refused(u"A sincronização %1 de %2 diz ser de %3, mais de um dia à frente do relógio deste local: "
                               "não é importada."_s.arg(AUnit.Key, file.Sender, StampText(stamp)),
                               u"a sua data está mais de um dia à frente do relógio deste local"_s);
            if (stamp.isEmpty())
                continue;
            const QString form = TtlAppliedUnits::SenderForm(file.Sender);
            if (!newestOf.contains(form))
                newestOf.insert(form, fApplied->NewestStamp(file.Sender, bound));
            const QString newest = newestOf.value(form);
            if (newest.isEmpty() || stamp >= newest)
                continue;
            return refused(u"A sincronização %1 de %2, de %3, é mais antiga do que a última já importada desse "
                           "remetente, de %4: não é importada, para não escrever por cima do que a mais recente "
                           "escreveu."_s.arg(AUnit.Key, file.Sender, StampText(stamp), StampText(newest)),
                           u"é mais antiga do que a última importada do mesmo remetente"_s);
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
        // An AES coder in an archive proves nothing: the members' bytes must come out of it.
        for (const QString &file : AUnit.Files)
            if (const QString fault = SevenZipEncryptionFault(JoinPath(SyncTask().TempFolder(), file));
                !fault.isEmpty()) {
                WriteErrorLog(u"O arquivo %1 não vem cifrado com a senha da tarefa: %2."_s.arg(file, fault));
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
    if (std::optional<TtlUnitOutcome> unwritten = CheckUnit(AUnit, opened, files, toRead))
        return *unwritten;
    RunTables().FreeMemDataSets();
    QStringList names;
    for (const TtlAppliedFile &file : std::as_const(toRead))
        names << file.Name;
    const TtlUnitRead read = converter.ReadUnit(opened, names);
    fTaskResults.Include(tltrConverted);
    if (read != TtlUnitRead::Read)
        return unreadable(read, converter.RefusedByReceiver());
    const TtlTablesImport imported = ImportFromMemData();
    TtlUnitOutcome outcome = imported.Succeeded()
                                 ? ended(TtlUnitOutcomeKind::Stored, {})
                                 : ended(TtlUnitOutcomeKind::Refused, u"tabelas ou registos seus foram recusados"_s);
    // Stored: applied whole, rows or none. Refused: applied in part only when a row of it went.
    outcome.Written = outcome.Kind == TtlUnitOutcomeKind::Stored || imported.Written > 0;
    if (outcome.Written)
        RecordApplied(AUnit, toRead, outcome);
    return outcome;
}
