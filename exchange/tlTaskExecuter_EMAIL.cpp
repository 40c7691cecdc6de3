#include "exchange/tlTaskExecuter_EMAIL.h"

#include "exchange/tlFileNames.h"
#include "exchange/tlMailTransporter_Curl.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"

#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The sender's stamp of a stored message: the earliest exchange stamp among its attachment
// names; empty when none has one.
QString ExchangeStamp(const TtlStoredMessage &ARow)
{
    QString stamp;
    for (const QString &name : ARow.Files) {
        const QString own = ExchangeStampOf(name);
        if (!own.isEmpty() && (stamp.isEmpty() || own < stamp))
            stamp = own;
    }
    return stamp;
}

// The order of a stored message: its exchange stamp, the message's own date (UTC, in the same
// form) when it has none.
QString SortStamp(const TtlStoredMessage &ARow)
{
    const QString stamp = ExchangeStamp(ARow);
    return stamp.isEmpty() ? ARow.At.toString(kExchangeStampFormat) : stamp;
}

} // namespace

// ---------------------------------------------------------------- TtlMailboxSource

TtlMailboxSource::TtlMailboxSource(TtlEMAILExecuter &AExecuter) : fExecuter(AExecuter)
{}

TtlUnitListing TtlMailboxSource::ListUnits(bool)
{
    fRows.clear();
    TtlUnitListing listing;
    TtlTaskMailer &mailer = fExecuter.TaskMailer();
    // The stored messages not read yet are units of this import as the new ones are.
    fExecuter.Context().Log().WriteEventLog(u"A processar mensagens não processadas anteriormente."_s);
    fExecuter.Context().Log().WriteEventLog(u"A verificar a existência de novas mensagens no servidor."_s);
    std::vector<std::unique_ptr<TtlMailMessage>> received;
    // A message left on the server holds none of the stored ones back: it comes with a later
    // run, and writes only what is newer than what they wrote.
    listing.Whole = mailer.Receive(received);
    std::vector<TtlStoredMessage> rows = mailer.PendingRows();
    std::stable_sort(rows.begin(), rows.end(), [](const TtlStoredMessage &A, const TtlStoredMessage &B) {
        const QString a = SortStamp(A), b = SortStamp(B);
        if (a != b)
            return a < b;
        return A.At < B.At;
    });
    if (!rows.empty())
        fExecuter.Context().Log().WriteEventLog(u"A processar (%1) mensagens."_s.arg(rows.size()));
    for (TtlStoredMessage &row : rows) {
        // The sender is the listed address it came from; what it carries tells a copy, and the
        // stamps inside its files its order.
        TtlExchangeUnit unit;
        unit.Key = GetBracedGUID(row.GUID);
        unit.Files = row.Files;
        unit.Sender = ExchangeSenderOf(row.Files.value(0));
        unit.Stamp = ExchangeStamp(row);
        unit.Peer = BareAddress(row.From);
        unit.Handle = row.ID;
        fRows.insert(row.ID, std::move(row));
        listing.Units.push_back(std::move(unit));
    }
    return listing;
}

TtlUnitRead TtlMailboxSource::Restore(const TtlExchangeUnit &AUnit, const QString &AFolder)
{
    switch (fExecuter.TaskMailer().RestoreFiles(fRows.value(AUnit.Handle), AFolder)) {
    case TtlRestore::Restored: return TtlUnitRead::Read;
    case TtlRestore::Refused: return TtlUnitRead::Refused;
    case TtlRestore::Later: break;
    }
    return TtlUnitRead::Later;
}

bool TtlMailboxSource::Finish(const TtlExchangeUnit &AUnit, const TtlUnitOutcome &AOutcome)
{
    ItlLogSink &log = fExecuter.Context().Log();
    TtlTaskMailer &mailer = fExecuter.TaskMailer();
    const TtlStoredMessage row = fRows.value(AUnit.Handle);
    switch (AOutcome.Kind) {
    case TtlUnitOutcomeKind::Stored:
    case TtlUnitOutcomeKind::Applied:
        // Its rows are committed (by this import or an earlier one): only now is it read, and
        // confirmed to its sender.
        if (!mailer.UpdateMessageOkStatus(row, true))
            return false;
        mailer.ConfirmReceived(row);
        return true;
    case TtlUnitOutcomeKind::Refused:
        // Read again, it would fail again (and write its other rows again): a person decides.
        if (!mailer.SetMessageAside(row, AOutcome.Reason, AOutcome.Unreadable))
            return false;
        if (AOutcome.Unreadable) {
            // Damaged on its way, maybe: unconfirmed, its sender sends it again, and a resend
            // that reads is read.
            log.WriteErrorLog(u"A mensagem %1 fica posta de parte (%2), sem confirmação: um reenvio do remetente que "
                              "se leia é importado."_s.arg(AUnit.Key, AOutcome.Reason));
            return true;
        }
        log.WriteErrorLog(u"A mensagem %1 não pode ser importada tal como está: fica posta de parte (%2) e não é "
                          "lida de novo."_s.arg(AUnit.Key, AOutcome.Reason));
        mailer.ConfirmReceived(row);
        return true;
    case TtlUnitOutcomeKind::Kept:
        log.WriteErrorLog(u"A mensagem %1 fica por ler para a próxima execução."_s.arg(AUnit.Key));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- TtlEMAILExecuter

TtlEMAILExecuter::TtlEMAILExecuter(TtlSyncTask &ASyncTask)
    : TtlEMAILExecuter(ASyncTask, TtlCurlMailTransporter::Class())
{}

TtlEMAILExecuter::TtlEMAILExecuter(TtlSyncTask &ASyncTask, const TtlMailTransporterClass &AMailerClass)
    : TtlExchangeExecuter(ASyncTask), fTaskMailer(std::make_unique<TtlTaskMailer>(*this, AMailerClass)),
      fMailbox(std::make_unique<TtlMailboxSource>(*this))
{}

TtlEMAILExecuter::~TtlEMAILExecuter() = default;

void TtlEMAILExecuter::Register(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlEMAILExecuter>(RegisteredNamesOf(TaskExecuterNames(), u"TtlEMAILExecuter"_s));
}

void TtlEMAILExecuter::UnRegister(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Unregister<TtlEMAILExecuter>();
}

// ---------------------------------------------------------------- export

bool TtlEMAILExecuter::ExportDeliverTask(const QStringList &AFiles)
{
    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    if (AFiles.isEmpty())
        return true;
    WriteEventLog(u"A enviar sincronização para o servidor de email."_s);
    QStringList files;
    for (const QString &item : AFiles)
        files << ExtractFileNamePart(item);
    if (!fTaskMailer->Send(files, guid, ToCommaText(SyncTask().SMTPEmailsList()), true)) {
        WriteEventLog(u"Falha ao enviar a sincronização por email."_s);
        return false;
    }
    fTaskResults.Include(tltrDelivered);
    return true;
}

TtlExecution TtlEMAILExecuter::ExecuteExport()
{
    TtlExecution result = TtlExchangeExecuter::ExecuteExport();
    // A message that should have gone again and did not fails the run; it goes with the next.
    if (!ResendUnsentMessages())
        result.Succeeded = false;
    if (SyncTask().ResendAfterHours() > 0 && !ResendUnconfirmedMessages())
        result.Succeeded = false;
    return result;
}

bool TtlEMAILExecuter::Resend(const std::vector<TtlStoredMessage> &ARows, bool AUnconfirmed)
{
    bool result = true;
    for (const TtlStoredMessage &row : ARows) {
        WriteEventLog(AUnconfirmed ? u"A reenviar mensagens não confirmadas."_s
                                   : u"A reenviar mensagens não enviadas anteriormente."_s);
        auto removeRestored = Finally([&] { RemoveTempFiles(row.Files); });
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
