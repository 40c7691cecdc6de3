#include "exchange/tlTaskExecuter_FTP.h"

#include "exchange/FtpClass_Chilkat.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

using namespace Qt::StringLiterals;

TtlFTPExecuter::TtlFTPExecuter(TtlSyncTask &ASyncTask)
    : TtlTaskExecuter(ASyncTask), fSourceFileList(std::make_unique<TtlFileList>())
{}

// The members go before the base's connection; the FTP transporter disconnects on its way out.
TtlFTPExecuter::~TtlFTPExecuter() = default;

void TtlFTPExecuter::Register(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlFTPExecuter>(RegisteredNamesOf(TaskExecuterNames(), u"TtlFTPExecuter"_s));
}

void TtlFTPExecuter::UnRegister(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Unregister<TtlFTPExecuter>();
}

const QStringList &TtlFTPExecuter::ExchangeFilePatterns()
{
    static const QStringList patterns{u"*.7z"_s, u"*.xsv"_s};
    return patterns;
}

TtlCustomFileTransporter &TtlFTPExecuter::CurrentTransporter()
{
    if (SyncTask().TransportKind() == tltkFtp) {
        if (!fTaskFtpTransporter) {
            fTaskFtpTransporter = std::make_unique<TtlChilkatFtpTransporter>();
            fTaskFtpTransporter->SetHostname(SyncTask().FTPServer());
            fTaskFtpTransporter->SetUsername(SyncTask().FTPUserName());
            fTaskFtpTransporter->SetPassword(SyncTask().FTPPassWord());
            fTaskFtpTransporter->SetPort(SyncTask().FTPPort());
            fTaskFtpTransporter->SetPassiveMode(SyncTask().FTPPassive());
            AttachTransporter(*fTaskFtpTransporter);
        }
        return *fTaskFtpTransporter;
    }
    if (!fTaskFileTransporter) {
        fTaskFileTransporter = std::make_unique<TtlFileTransporter>();
        AttachTransporter(*fTaskFileTransporter);
    }
    return *fTaskFileTransporter;
}

void TtlFTPExecuter::AttachTransporter(TtlCustomFileTransporter &ATransporter)
{
    // A file of several that fails is said in the error log; the window stays alive during
    // long transfers.
    ATransporter.SetOnFileError([this](const QString &AText) { WriteErrorLog(AText); });
    ATransporter.SetOnProgress([this](TtlFtpOperationKind, const QString &, std::int64_t, std::int64_t) {
        Context().EventPump().ProcessEvents();
    });
}

bool TtlFTPExecuter::ConnectTransporter()
{
    if (SyncTask().TransportKind() != tltkFtp)
        return true;
    CurrentTransporter();
    if (fTaskFtpTransporter->Connect())
        return true;
    WriteEventLog(u"O correu um erro ao ligar ao servidor de Ftp."_s);
    WriteErrorLog(fTaskFtpTransporter->LastErrorText());
    return false;
}

// ---------------------------------------------------------------- export

bool TtlFTPExecuter::ExportConvertTask()
{
    TtlXSVConverter converter(this);
    if (!converter.ExecuteExport(TtlTaskConverter::MemDataSetList(*this)))
        return false;
    ConvertedItems() = converter.ConvertedItems();
    FreeMemDataSets();
    fTaskResults.Include(tltrConverted);
    return true;
}

bool TtlFTPExecuter::ExportDeliverTask()
{
    if (ConvertedItems().isEmpty())
        return true;
    QStringList files;
    for (const QString &item : std::as_const(ConvertedItems()))
        files << SyncTask().TempFolder() + ExtractFileNamePart(item);
    ConvertedItems() = files;
    QStringList destinations;
    try {
        destinations = SyncTask().GetFullFTPFolderList();
    } catch (const EtlTaskError &e) {
        WriteErrorLog(e.Message());
        return false;
    }
    WriteEventLog(u"A enviar ficheiros para o servidor."_s);
    if (!ConnectTransporter())
        return false;
    TtlCustomFileTransporter &transporter = CurrentTransporter();
    QString error;
    // The folder transporter raises for a file it cannot open or create: the step fails as when
    // a copy falls short, and what was not delivered whole goes again with the next export.
    try {
        if (transporter.PutFiles(files, destinations) == files.size()) {
            fTaskResults.Include(tltrDelivered);
            return true;
        }
        error = transporter.LastErrorText();
    } catch (const EStreamError &e) {
        error = e.Message();
    }
    WriteEventLog(u"Falha ao enviar a ficheiros para o servidor."_s);
    WriteErrorLog(error);
    return false;
}

// ---------------------------------------------------------------- import

bool TtlFTPExecuter::ExecuteImport()
{
    ConvertedItems().clear();
    PrepareStockControllers();
    auto release = Finally([this] { FreeStockControllers(); });
    if (!ImportDeliverTask() || !ImportConvertTask() || !ImportFromMemData())
        return false;
    DeleteSourceFiles();
    return true;
}

bool TtlFTPExecuter::ImportDeliverTask()
{
    // Files an earlier import of this executer left in the list were left because that import
    // failed: they stay in the inbox and are fetched afresh.
    fSourceFileList->Clear();
    fUnreadSourceFiles.clear();
    WriteEventLog(u"A verificar a existência de ficheiros no servidor."_s);
    QString inbox;
    try {
        inbox = SyncTask().GetLocalFolder();
    } catch (const EtlTaskError &e) {
        WriteErrorLog(e.Message());
        return false;
    }
    if (!ConnectTransporter())
        return false;
    TtlCustomFileTransporter &transporter = CurrentTransporter();
    // A folder counts as fetched when every listed file was copied, FTP when a file arrived.
    const bool ftp = SyncTask().TransportKind() == tltkFtp;
    bool result = !ftp;
    try {
        for (const QString &pattern : ExchangeFilePatterns()) {
            std::unique_ptr<TtlFileList> retrieved;
            const bool fetched = transporter.GetFiles(inbox, SyncTask().TempFolder(), pattern, retrieved);
            if (retrieved)
                fSourceFileList->CopyFrom(retrieved.get());
            result = ftp ? result || fetched : result && fetched;
        }
    } catch (const EStreamError &e) {
        // A file of a shared folder that cannot be opened (another site still holds it): the
        // import stops and every file stays in the inbox.
        WriteErrorLog(e.Message());
        result = false;
    }
    WriteEventLog(u"Foram descarregados %1 ficheiros do servidor."_s.arg(fSourceFileList->Count()));
    if (result)
        fTaskResults.Include(tltrDelivered);
    return result;
}

bool TtlFTPExecuter::ImportConvertTask()
{
    fUnreadSourceFiles.clear();
    if (fSourceFileList->Count() == 0)
        return true;
    QStringList items;
    for (int i = 0; i < fSourceFileList->Count(); ++i)
        items << fSourceFileList->Strings(i);
    FreeMemDataSets();
    TtlXSVConverter converter(this);
    const bool result = converter.ExecuteImport(items);
    // What was not read whole stays in the inbox when the rest goes.
    fUnreadSourceFiles = converter.FailedItems();
    fTaskResults.Include(tltrConverted);
    ConvertedItems().clear();
    return result;
}

void TtlFTPExecuter::DeleteSourceFiles()
{
    if (fSourceFileList->Count() > 0) {
        TtlCustomFileTransporter &transporter = CurrentTransporter();
        QString inbox;
        try {
            inbox = SyncTask().GetLocalFolder();
        } catch (const EtlTaskError &e) {
            WriteErrorLog(e.Message());
        }
        for (int i = 0; !inbox.isEmpty() && i < fSourceFileList->Count(); ++i) {
            const QString name = fSourceFileList->Strings(i);
            if (fUnreadSourceFiles.contains(name, Qt::CaseInsensitive)) {
                WriteErrorLog(u"O ficheiro %1 não foi lido e fica na pasta de entrada."_s.arg(name));
                continue;
            }
            const bool deleted = transporter.DeleteFile(JoinPath(inbox, name));
            WriteEventLog(u"Eliminado o ficheiro: %1."_s.arg(name));
            // The file comes again with the next run: its rows are written once more.
            if (!deleted)
                WriteErrorLog(transporter.LastErrorText());
        }
    }
    fSourceFileList->Clear();
    fUnreadSourceFiles.clear();
}
