#include "exchange/tlExchangeTransport.h"

#include "exchange/tlFileNames.h"
#include "platform/core/tlErrors.h"

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- TtlExchangeTransport

const QString &TtlExchangeTransport::RefusedFolderName()
{
    static const QString name = u"recusados"_s;
    return name;
}

QString TtlExchangeTransport::RefusedFolder()
{
    // Looked up once an inbox: every unit set aside goes there.
    if (fRefusedFolder.isEmpty() || fRefusedFolderOf != Inbox()) {
        fRefusedFolderOf = Inbox();
        fRefusedFolder = FindFolderIgnoringCase(Inbox(), RefusedFolderName(),
                                                [this](const QString &AFolder) { return FolderNames(AFolder); });
    }
    return fRefusedFolder;
}

// ---------------------------------------------------------------- TtlTransporterTransport

TtlTransporterTransport::TtlTransporterTransport(std::unique_ptr<TtlCustomFileTransporter> ATransporter)
    : fTransporter(std::move(ATransporter))
{}

QString TtlTransporterTransport::LastErrorText() const
{
    return fLastErrorText ? *fLastErrorText : fTransporter->LastErrorText();
}

std::unique_ptr<TtlFileList> TtlTransporterTransport::List(const QString &APattern)
{
    fLastErrorText.reset();
    return fTransporter->GetDirList(Inbox(), APattern, false);
}

bool TtlTransporterTransport::Get(const QString &APattern, const QString &ALocalFolder,
                                  std::unique_ptr<TtlFileList> &AArrived)
{
    fLastErrorText.reset();
    if (fTransporter->GetFiles(Inbox(), ALocalFolder, APattern, AArrived))
        return true;
    // A file that did not arrive was said through the file-error callback; without a list
    // the inbox itself could not be read.
    if (AArrived)
        fLastErrorText = QString();
    return false;
}

QStringList TtlTransporterTransport::FolderNames(const QString &AFolder)
{
    QStringList names;
    const std::unique_ptr<TtlFileList> entries = fTransporter->GetDirList(AFolder, u"*"_s, true);
    for (int i = 0; entries && i < entries->Count(); ++i) {
        const TtlFileListItem *item = entries->Items(i);
        if (item->IsDirectory && item->Name != u"."_s && item->Name != u".."_s)
            names << item->Name;
    }
    return names;
}

int TtlTransporterTransport::Put(const QStringList &ALocalFiles, const QStringList &ADestinations)
{
    fLastErrorText.reset();
    return fTransporter->PutFiles(ALocalFiles, ADestinations);
}

bool TtlTransporterTransport::Acknowledge(const QString &AName, TtlAcknowledge ATo)
{
    fLastErrorText.reset();
    const QString path = JoinPath(Inbox(), AName);
    if (ATo == TtlAcknowledge::Delete)
        return fTransporter->DeleteFile(path);
    fSetAsideAs.clear();
    return fTransporter->MoveFileAside(path, RefusedFolder(), fSetAsideAs);
}

// ---------------------------------------------------------------- TtlNetTransport

TtlNetTransport::TtlNetTransport() : TtlTransporterTransport(std::make_unique<TtlFileTransporter>()) {}

TtlNetTransport::TtlNetTransport(std::unique_ptr<TtlFileTransporter> ATransporter)
    : TtlTransporterTransport(std::move(ATransporter))
{}

bool TtlNetTransport::Get(const QString &APattern, const QString &ALocalFolder, std::unique_ptr<TtlFileList> &AArrived)
{
    try {
        return TtlTransporterTransport::Get(APattern, ALocalFolder, AArrived);
    } catch (const EStreamError &e) {
        // A file of the shared folder that cannot be opened (another site still holds it).
        fLastErrorText = e.Message();
        return false;
    }
}

int TtlNetTransport::Put(const QStringList &ALocalFiles, const QStringList &ADestinations)
{
    // A file that cannot be opened or created stops the put as a copy that falls short does:
    // what was not delivered whole goes again with the next export.
    try {
        return TtlTransporterTransport::Put(ALocalFiles, ADestinations);
    } catch (const EStreamError &e) {
        fLastErrorText = e.Message();
        return 0;
    }
}

// ---------------------------------------------------------------- TtlFtpTransport

TtlFtpTransport::TtlFtpTransport(const QString &AHostname, int APort, const QString &AUsername,
                                 const QString &APassword, bool APassive)
    : TtlTransporterTransport(std::make_unique<TtlChilkatFtpTransporter>())
{
    TtlChilkatFtpTransporter &ftp = Ftp();
    ftp.SetHostname(AHostname);
    ftp.SetUsername(AUsername);
    ftp.SetPassword(APassword);
    ftp.SetPort(APort);
    ftp.SetPassiveMode(APassive);
}

bool TtlFtpTransport::Open()
{
    fLastErrorText.reset();
    return Ftp().Connect();
}

void TtlFtpTransport::SetInbox(const QString &AInbox)
{
    fInbox = AInbox;
    fServerInbox.clear();
}

bool TtlFtpTransport::Get(const QString &APattern, const QString &ALocalFolder, std::unique_ptr<TtlFileList> &AArrived)
{
    fLastErrorText.reset();
    // A listing that fails and the files left for later are said through the file-error
    // callback; what did not arrive shows when the inbox is listed. Without a list the inbox
    // itself could not be read; an empty one is an inbox with nothing new.
    fTransporter->GetFiles(Inbox(), ALocalFolder, APattern, AArrived);
    fServerInbox = fTransporter->CurrentDir();
    if (AArrived)
        return true;
    fLastErrorText = QString();
    return false;
}

QStringList TtlFtpTransport::FolderNames(const QString &AFolder)
{
    return Ftp().GetDirNames(AFolder);
}
