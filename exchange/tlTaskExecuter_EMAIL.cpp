#include "exchange/tlTaskExecuter_EMAIL.h"

#include "exchange/tlConverterRegistry.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlMailTransporter_Curl.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The order of a stored message: the earliest exchange stamp among its attachment names, the
// message's own date (UTC, in the same form) when none has one.
QString SortStamp(const TtlStoredMessage &ARow)
{
    QString stamp;
    for (const QString &name : ARow.Files) {
        const QString own = ExchangeStampOf(name);
        if (!own.isEmpty() && (stamp.isEmpty() || own < stamp))
            stamp = own;
    }
    return stamp.isEmpty() ? ARow.At.toString(u"yyyyMMdd_HHmmsszzz"_s) : stamp;
}

} // namespace

TtlEMAILExecuter::TtlEMAILExecuter(TtlSyncTask &ASyncTask)
    : TtlEMAILExecuter(ASyncTask, TtlCurlMailTransporter::Class())
{}

TtlEMAILExecuter::TtlEMAILExecuter(TtlSyncTask &ASyncTask, const TtlMailTransporterClass &AMailerClass)
    : TtlTaskExecuter(ASyncTask), fTaskMailer(std::make_unique<TtlTaskMailer>(*this, AMailerClass))
{}

// The mailer (and its connections) go before the base's connection.
TtlEMAILExecuter::~TtlEMAILExecuter() = default;

void TtlEMAILExecuter::Register(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlEMAILExecuter>(RegisteredNamesOf(TaskExecuterNames(), u"TtlEMAILExecuter"_s));
}

void TtlEMAILExecuter::UnRegister(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Unregister<TtlEMAILExecuter>();
}

const TtlConverterRegistry &TtlEMAILExecuter::Converters() const
{
    return fConverters ? *fConverters : TtlConverterRegistry::Default();
}

bool TtlEMAILExecuter::HasPassword() const
{
    return SyncTask().ZipActive() && !SyncTask().ZipPassword().isEmpty();
}

QString TtlEMAILExecuter::UnitName(const TtlStoredMessage &ARow)
{
    return GetBracedGUID(ARow.GUID);
}

void TtlEMAILExecuter::RemoveFiles(const QStringList &AFiles) const
{
    for (const QString &name : AFiles)
        if (IsSafeFileName(name))
            QFile::remove(JoinPath(SyncTask().TempFolder(), name));
}

bool TtlEMAILExecuter::Execute(TtlTaskType AExecuteType)
{
    auto clean = Finally([this] { RemoveUnitFolders(); });
    return TtlTaskExecuter::Execute(AExecuteType);
}

void TtlEMAILExecuter::RemoveUnitFolders() const
{
    if (SyncTask().TempFolder().isEmpty())
        return;
    // A link in their place goes, not what it leads to.
    for (const QFileInfo &entry :
         QDir(SyncTask().TempFolder()).entryInfoList({u".unit-*"_s}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// ---------------------------------------------------------------- export

bool TtlEMAILExecuter::ExportConvertTask()
{
    if (!TtlXSVConverter::ExportTables(*this))
        return false;
    fTaskResults.Include(tltrConverted);
    return true;
}

bool TtlEMAILExecuter::ExportDeliverTask()
{
    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    if (ConvertedItems().isEmpty())
        return true;
    WriteEventLog(u"A enviar sincronização para o servidor de email."_s);
    QStringList files;
    for (const QString &item : std::as_const(ConvertedItems()))
        files << ExtractFileNamePart(item);
    if (!fTaskMailer->Send(files, guid, ToCommaText(SyncTask().SMTPEmailsList()), true)) {
        WriteEventLog(u"Falha ao enviar a sincronização por email."_s);
        return false;
    }
    fTaskResults.Include(tltrDelivered);
    return true;
}

bool TtlEMAILExecuter::ExecuteExport()
{
    bool result = TtlTaskExecuter::ExecuteExport();
    // A message that should have gone again and did not fails the run; it goes with the next.
    if (!ResendUnsentMessages())
        result = false;
    if (SyncTask().ResendAfterHours() > 0 && !ResendUnconfirmedMessages())
        result = false;
    return result;
}

bool TtlEMAILExecuter::Resend(const std::vector<TtlStoredMessage> &ARows, bool AUnconfirmed)
{
    bool result = true;
    for (const TtlStoredMessage &row : ARows) {
        WriteEventLog(AUnconfirmed ? u"A reenviar mensagens não confirmadas."_s
                                   : u"A reenviar mensagens não enviadas anteriormente."_s);
        auto removeRestored = Finally([&] { RemoveFiles(row.Files); });
        // Every file from the logs database first: the temporary folder was emptied since.
        bool sent = false;
        if (fTaskMailer->RestoreFiles(row, SyncTask().TempFolder()) == TtlRestore::Restored) {
            const QString recipients = AUnconfirmed ? GetMissingConfirmations(row.DeliveredTo, row.TaskTo, false)
                                                    : row.TaskTo;
            sent = fTaskMailer->Send(row.Files, row.GUID, recipients, true);
        }
        if (sent)
            continue;
        result = false;
        // Unsent rows go in their order: one that fails keeps the later ones for the next run.
        if (!AUnconfirmed)
            break;
    }
    return result;
}

bool TtlEMAILExecuter::ResendUnsentMessages()
{
    return Resend(fTaskMailer->SentRows(false), false);
}

bool TtlEMAILExecuter::ResendUnconfirmedMessages()
{
    const QDateTime cutOff =
        DateTimeFromDelphi(SyncTask().Now()).addSecs(-qint64(SyncTask().ResendAfterHours()) * 3600);
    return Resend(fTaskMailer->SentRows(true, cutOff), true);
}

// ---------------------------------------------------------------- import

bool TtlEMAILExecuter::ImportDeliverTask()
{
    WriteEventLog(u"A verificar a existência de novas mensagens no servidor."_s);
    std::vector<std::unique_ptr<TtlMailMessage>> received;
    if (!fTaskMailer->Receive(received))
        return false;
    fTaskResults.Include(tltrDelivered);
    return true;
}

bool TtlEMAILExecuter::ExecuteImport()
{
    ConvertedItems().clear();
    PrepareStockControllers();
    auto release = Finally([this] {
        FreeMemDataSets();
        if (fCurrentUnit >= 0 && fCurrentUnit < qsizetype(fUnits.size()))
            RemoveFiles(fUnits.at(std::size_t(fCurrentUnit)).Files);
        fUnits.clear();
        fCurrentUnit = -1;
        FreeStockControllers();
    });
    // The stored messages are read also when the mailbox could not be: they are the source.
    bool result = ImportDeliverTask();
    fUnits = fTaskMailer->PendingRows();
    std::stable_sort(fUnits.begin(), fUnits.end(), [](const TtlStoredMessage &A, const TtlStoredMessage &B) {
        const QString a = SortStamp(A), b = SortStamp(B);
        if (a != b)
            return a < b;
        return A.At < B.At;
    });
    if (!fUnits.empty())
        WriteEventLog(u"A processar (%1) mensagens."_s.arg(fUnits.size()));
    for (fCurrentUnit = 0; fCurrentUnit < qsizetype(fUnits.size()); ++fCurrentUnit) {
        const TtlStoredMessage &unit = fUnits.at(std::size_t(fCurrentUnit));
        const QString name = UnitName(unit);
        auto removeRestored = Finally([&] { RemoveFiles(unit.Files); });
        if (!ImportConvertTask()) {
            result = false;
            if (fUnitRead == TtlUnitRead::Later) {
                WriteErrorLog(u"A mensagem %1 fica por ler para a próxima execução."_s.arg(name));
                break;
            }
            WriteErrorLog(u"A mensagem %1 não pode ser importada tal como está: fica por ler e é lida de novo na "
                          "próxima execução."_s.arg(name));
            continue;
        }
        bool written = false;
        try {
            written = ImportFromMemData();
        } catch (const EFIBLostConnect &) {
            // Not marked read: the run says why it failed, and the next one reads it again.
            WriteErrorLog(u"A mensagem %1 fica por ler para a próxima execução."_s.arg(name));
            throw;
        }
        FreeMemDataSets();
        if (!written) {
            result = false;
            WriteErrorLog(u"A mensagem %1 não pode ser importada tal como está: fica por ler e é lida de novo na "
                          "próxima execução."_s.arg(name));
            continue;
        }
        // Its rows are committed: only now is it read.
        if (!fTaskMailer->UpdateMessageOkStatus(unit.GUID, true))
            result = false;
    }
    return result;
}

bool TtlEMAILExecuter::ImportConvertTask()
{
    FreeMemDataSets();
    fUnitRead = TtlUnitRead::Read;
    if (fCurrentUnit < 0 || fCurrentUnit >= qsizetype(fUnits.size()))
        return true;
    const TtlStoredMessage &unit = fUnits.at(std::size_t(fCurrentUnit));
    if (HasPassword())
        for (const QString &file : unit.Files)
            if (ExtractFileExt(file).toLower() != u".7z"_s) {
                // Whoever can mail the site could write rows without the password.
                WriteErrorLog(u"O ficheiro %1 não vem num arquivo cifrado com a senha da tarefa."_s.arg(file));
                fUnitRead = TtlUnitRead::Refused;
                return false;
            }
    switch (fTaskMailer->RestoreFiles(unit, SyncTask().TempFolder())) {
    case TtlRestore::Restored: break;
    case TtlRestore::Refused: fUnitRead = TtlUnitRead::Refused; return false;
    case TtlRestore::Later: fUnitRead = TtlUnitRead::Later; return false;
    }
    TtlUnitConverter converter(this, Converters());
    fUnitRead = converter.ImportUnit(unit.Files);
    fTaskResults.Include(tltrConverted);
    return fUnitRead == TtlUnitRead::Read;
}
