#include "exchange/tlExchangeExecuter.h"

#include "exchange/tlAppliedUnits.h"
#include "exchange/tlConverterRegistry.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlSevenZipHeader.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "exchange/tlTransferBounds.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

bool TtlExchangeExecuter::ExportConvertTask()
{
    if (!TtlXSVConverter::ExportTables(*this))
        return false;
    fTaskResults.Include(tltrConverted);
    return true;
}

// ---------------------------------------------------------------- import

bool TtlExchangeExecuter::ExecuteImport()
{
    fUnitOutcomes.clear();
    ConvertedItems().clear();
    PrepareStockControllers();
    std::vector<TtlExchangeUnit> units;
    auto release = Finally([&] {
        FreeMemDataSets();
        // What the source fetched of the units the loop did not reach.
        for (const TtlExchangeUnit &unit : units)
            RemoveTempFiles(unit.Files);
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
        fUnitOutcomes.push_back(ImportUnit(source, unit, archivesOnly));
        const TtlUnitOutcome &outcome = fUnitOutcomes.back();
        const bool gone = outcome.Kind == TtlUnitOutcomeKind::Stored || outcome.Kind == TtlUnitOutcomeKind::Applied;
        if (!gone || !outcome.Reason.isEmpty())
            result = false;
        // Nothing newer is written while an older unit waits.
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
    return result;
}

TtlUnitOutcome TtlExchangeExecuter::ImportUnit(TtlUnitSource &ASource, const TtlExchangeUnit &AUnit, bool AArchivesOnly)
{
    auto clean = Finally([&] {
        FreeMemDataSets();
        RemoveTempFiles(AUnit.Files);
    });
    // Whatever leaves the unit half-way leaves it at its source; the run says why it failed.
    auto keep = OnFailure([&] {
        ASource.Finish(AUnit, {AUnit.Key, TtlUnitOutcomeKind::Kept, u"a importação foi interrompida"_s, false});
    });
    TtlUnitOutcome outcome;
    if (std::optional<TtlUnitOutcome> unread = CheckApplied(AUnit)) {
        outcome = *unread;
    } else {
        outcome = ReadAndWrite(ASource, AUnit, AArchivesOnly);
        if (outcome.Written)
            RecordApplied(AUnit, outcome);
    }
    keep.Dismiss();
    const bool gone = outcome.Kind == TtlUnitOutcomeKind::Stored || outcome.Kind == TtlUnitOutcomeKind::Applied;
    if (!ASource.Finish(AUnit, outcome) && gone)
        // Its rows are written, but it is still there: it comes again before anything newer.
        outcome = {AUnit.Key, TtlUnitOutcomeKind::Kept, u"não foi possível retirá-lo da origem"_s, outcome.Written};
    return outcome;
}

namespace {

// A sender's stamp, "yyyymmdd_hhnnsszzz", as a line shows it.
QString StampText(const QString &AStamp)
{
    const QDateTime at = QDateTime::fromString(AStamp, u"yyyyMMdd_HHmmsszzz"_s);
    return at.isValid() ? at.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + u" UTC"_s : AStamp;
}

// The newest of the sender's stamps a unit carries: its own, or one of its files'.
QString NewestStampOf(const TtlExchangeUnit &AUnit)
{
    QString newest = AUnit.Stamp;
    for (const QString &name : AUnit.Files)
        newest = std::max(newest, ExchangeStampOf(name));
    return newest;
}

} // namespace

std::optional<TtlUnitOutcome> TtlExchangeExecuter::CheckApplied(const TtlExchangeUnit &AUnit)
{
    const auto ended = [&](TtlUnitOutcomeKind AKind, const QString &AReason) {
        return TtlUnitOutcome{AUnit.Key, AKind, AReason, false};
    };
    if (!fApplied)
        return ended(TtlUnitOutcomeKind::Kept, u"não se sabe o que a tarefa já importou"_s);
    try {
        const QList<TtlAppliedRecord> found = fApplied->Find(AUnit.AppliedKeys);
        if (!found.isEmpty()) {
            const QString at = found.constFirst().At.toString(u"yyyy-MM-dd HH:mm:ss"_s);
            const bool whole = found.size() == AUnit.AppliedKeys.size()
                               && std::all_of(found.cbegin(), found.cend(), [](const TtlAppliedRecord &ARecord) {
                                      return ARecord.Whole;
                                  });
            if (whole) {
                // A resend, a second delivery, a copy: what it carries is written already.
                WriteEventLog(u"A sincronização %1 já foi importada a %2: não é importada de novo."_s.arg(AUnit.Key, at));
                return ended(TtlUnitOutcomeKind::Applied, {});
            }
            WriteErrorLog(u"A sincronização %1 já foi importada em parte a %2: não é importada de novo."_s.arg(AUnit.Key,
                                                                                                              at));
            return ended(TtlUnitOutcomeKind::Refused, u"já foi importada em parte"_s);
        }
        if (AUnit.Sender.isEmpty() || AUnit.Stamp.isEmpty())
            return std::nullopt;
        const QString newest = fApplied->NewestStamp(AUnit.Sender);
        if (newest.isEmpty() || AUnit.Stamp >= newest)
            return std::nullopt;
        WriteErrorLog(u"A sincronização %1 de %2, de %3, é mais antiga do que a última já importada desse remetente, "
                      "de %4: não é importada, para não escrever por cima do que a mais recente escreveu."_s.arg(
                          AUnit.Key, AUnit.Sender, StampText(AUnit.Stamp), StampText(newest)));
        return ended(TtlUnitOutcomeKind::Refused, u"é mais antiga do que a última importada do mesmo remetente"_s);
    } catch (const EFIBRefusedError &e) {
        WriteErrorLog(u"Não foi possível ler o registo das sincronizações importadas: %1"_s.arg(e.Message()));
        return ended(TtlUnitOutcomeKind::Kept, u"o registo das sincronizações importadas não pôde ser lido"_s);
    }
}

void TtlExchangeExecuter::RecordApplied(const TtlExchangeUnit &AUnit, TtlUnitOutcome &AOutcome)
{
    try {
        fApplied->Record(AUnit.AppliedKeys, AUnit.Sender, NewestStampOf(AUnit),
                         AOutcome.Kind == TtlUnitOutcomeKind::Stored);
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
    FreeMemDataSets();
    TtlUnitConverter converter(this, Converters());
    const TtlUnitRead read = converter.ImportUnit(AUnit.Files);
    fTaskResults.Include(tltrConverted);
    if (read != TtlUnitRead::Read)
        return unread(read, u"não se lê por inteiro"_s, u"não pôde ser lido agora"_s);
    const qint64 writtenBefore = ImportedRowCount();
    TtlUnitOutcome outcome = ImportFromMemData()
                                 ? ended(TtlUnitOutcomeKind::Stored, {})
                                 : ended(TtlUnitOutcomeKind::Refused, u"tabelas ou registos seus foram recusados"_s);
    // Stored: applied whole, rows or none. Refused: applied in part only when a row of it went.
    outcome.Written = outcome.Kind == TtlUnitOutcomeKind::Stored || ImportedRowCount() > writtenBefore;
    return outcome;
}
