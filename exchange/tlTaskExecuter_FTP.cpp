#include "exchange/tlTaskExecuter_FTP.h"

#include "exchange/tlConverterRegistry.h"
#include "exchange/tlFileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- TtlInboxSource

TtlInboxSource::TtlInboxSource(TtlFTPExecuter &AExecuter)
    : fExecuter(AExecuter), fFetched(std::make_unique<TtlFileList>())
{}

TtlInboxSource::~TtlInboxSource() = default;

void TtlInboxSource::WriteEventLog(const QString &AText) const
{
    fExecuter.Context().Log().WriteEventLog(AText);
}

namespace {

// The folders of the place where the sites meet, as the transport lists them.
TtlFolderNames FolderNamesOf(TtlExchangeTransport &ATransport)
{
    return [&ATransport](const QString &AFolder) { return ATransport.FolderNames(AFolder); };
}

} // namespace

void TtlInboxSource::WriteErrorLog(const QString &AText) const
{
    fExecuter.Context().Log().WriteErrorLog(AText);
}

TtlUnitListing TtlInboxSource::ListUnits(bool AArchivesOnly)
{
    fFetched->Clear();
    TtlUnitListing listing;
    listing.Whole = false;
    WriteEventLog(u"A verificar a existência de ficheiros no servidor."_s);
    TtlExchangeTransport &transport = fExecuter.Transport();
    const TtlSyncTask &task = fExecuter.SyncTask();
    try {
        task.GetLocalFolder();
    } catch (const EtlTaskError &e) {
        WriteErrorLog(e.Message());
        return listing;
    }
    if (!fExecuter.OpenTransport())
        return listing;
    // The site's own folder, whatever the letter case its senders and this task give it.
    transport.SetInbox(task.FindLocalFolder(FolderNamesOf(transport)));
    const QString temp = task.TempFolder();
    // The transporter fetches (within its bounds, saying what it leaves out); what arrived
    // whole has its name in the temporary folder.
    bool failed = false;
    QStringList patterns;
    TtlFileList order; // every unit's files, fetched or not, in name order
    TtlFileList unfetched;
    for (const QString &pattern : fExecuter.ExchangeFilePatterns()) {
        if (AArchivesOnly && pattern != u"*.7z"_s) {
            // Anyone who can write the inbox could write such a file: it is not even fetched,
            // only listed for the import to refuse.
            const std::unique_ptr<TtlFileList> found = transport.List(pattern);
            unfetched.CopyFrom(found.get());
            continue;
        }
        patterns << pattern;
        std::unique_ptr<TtlFileList> retrieved;
        if (!transport.Get(pattern, temp, retrieved)) {
            failed = true;
            if (const QString why = transport.LastErrorText(); !why.isEmpty())
                WriteErrorLog(why);
        }
        for (int i = 0; retrieved && i < retrieved->Count(); ++i) {
            const TtlFileListItem *item = retrieved->Items(i);
            if (QFileInfo(JoinPath(temp, item->Name)).isFile())
                fFetched->Add(item->Name, item->CreatedAt, item->ModifiedAt, item->Size, item->Attr, false);
        }
    }
    // What waits in the inbox: a file that did not arrive leaves the run short of it, and holds
    // none of the others back (each row is judged by its own change, whatever comes first).
    TtlFileList listed;
    for (const QString &pattern : std::as_const(patterns)) {
        const std::unique_ptr<TtlFileList> found = transport.List(pattern);
        if (found)
            listed.CopyFrom(found.get());
        else
            failed = true;
    }
    // A file that waits unfetched (its fetch failed, it is past the run's bound of files, or
    // larger than a fetch brings) leaves the import short of what the inbox holds.
    for (int i = 0; i < listed.Count() && !failed; ++i)
        if (fFetched->IndexOf(listed.Strings(i)) < 0)
            failed = true;
    // The run's bounds stopped the fetches: what they left, in one line.
    if (const QString bound = transport.FetchBoundReason(); !bound.isEmpty()) {
        failed = true;
        int left = 0;
        for (int i = 0; i < listed.Count(); ++i)
            if (fFetched->IndexOf(listed.Strings(i)) < 0)
                ++left;
        WriteErrorLog(u"%1: ficam %2 ficheiros na pasta de entrada para a próxima execução."_s.arg(bound).arg(left));
    }
    // Every archive is a unit, and so is every bare file left unfetched; the bare files fetched
    // together are one, in the place of the first.
    order.CopyFrom(fFetched.get());
    order.CopyFrom(&unfetched);
    qsizetype bare = -1;
    for (int i = 0; i < order.Count(); ++i) {
        const QString name = order.Strings(i);
        if (ExtractFileExt(name).toLower() != u".7z"_s && unfetched.IndexOf(name) < 0) {
            if (bare >= 0) {
                listing.Units[std::size_t(bare)].Files << name;
                continue;
            }
            bare = qsizetype(listing.Units.size());
        }
        TtlExchangeUnit unit;
        unit.Key = name;
        unit.Sender = ExchangeSenderOf(name);
        unit.Stamp = ExchangeStampOf(name);
        unit.Files = QStringList{name};
        listing.Units.push_back(std::move(unit));
    }
    WriteEventLog(u"Foram descarregados %1 ficheiros do servidor."_s.arg(fFetched->Count()));
    // An inbox with nothing to fetch is a run with nothing to do, over FTP as over a shared
    // folder; one that could not be listed has failed above.
    listing.Whole = !failed;
    return listing;
}

TtlUnitRead TtlInboxSource::Restore(const TtlExchangeUnit &AUnit, const QString &AFolder)
{
    // Fetched by the listing into the temporary folder; one that did not arrive whole waits for
    // the next run.
    const QString temp = fExecuter.SyncTask().TempFolder();
    for (const QString &name : AUnit.Files) {
        if (fFetched->IndexOf(name) < 0)
            return TtlUnitRead::Later;
        if (QFileInfo(JoinPath(AFolder, name)) == QFileInfo(JoinPath(temp, name)))
            continue;
        QFile::remove(JoinPath(AFolder, name));
        if (!QFile::copy(JoinPath(temp, name), JoinPath(AFolder, name))) {
            WriteErrorLog(u"Não foi possível copiar o ficheiro %1 para a pasta %2."_s.arg(name, AFolder));
            return TtlUnitRead::Later;
        }
    }
    return TtlUnitRead::Read;
}

bool TtlInboxSource::Finish(const TtlExchangeUnit &AUnit, const TtlUnitOutcome &AOutcome)
{
    switch (AOutcome.Kind) {
    case TtlUnitOutcomeKind::Stored:
    case TtlUnitOutcomeKind::Applied: return Acknowledge(AUnit);
    case TtlUnitOutcomeKind::Refused: {
        bool result = true;
        for (const QString &name : AUnit.Files)
            if (!SetAside(name, u"O ficheiro %1 não pode ser importado tal como está"_s.arg(name)))
                result = false;
        return result;
    }
    case TtlUnitOutcomeKind::Kept:
        for (const QString &name : AUnit.Files)
            WriteErrorLog(u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(name));
        return true;
    }
    return false;
}

bool TtlInboxSource::SetAside(const QString &AName, const QString &AReason)
{
    TtlExchangeTransport &transport = fExecuter.Transport();
    const QString folder = transport.RefusedFolder();
    if (transport.Acknowledge(AName, TtlAcknowledge::SetAside)) {
        // A file of its name there before (an earlier copy of it, set aside) stays as it is.
        const QString as = transport.SetAsideAs();
        if (as.isEmpty() || as == AName)
            WriteErrorLog(u"%1: foi posto de parte na pasta %2."_s.arg(AReason, folder));
        else
            WriteErrorLog(u"%1: foi posto de parte na pasta %2 com o nome %3 (a pasta já tem um ficheiro %4)."_s.arg(
                AReason, folder, as, AName));
        return true;
    }
    // Kept where it is, to be read (and refused) again next time: nothing is lost.
    WriteErrorLog(
        u"%1 e não foi possível pô-lo de parte na pasta %2: %3"_s.arg(AReason, folder, transport.LastErrorText()));
    return false;
}

bool TtlInboxSource::Acknowledge(const TtlExchangeUnit &AUnit)
{
    TtlExchangeTransport &transport = fExecuter.Transport();
    bool result = true;
    for (const QString &name : AUnit.Files) {
        if (transport.Acknowledge(name, TtlAcknowledge::Delete)) {
            WriteEventLog(u"Eliminado o ficheiro: %1."_s.arg(name));
            continue;
        }
        // The file comes again with the next run: its rows are written once more.
        WriteErrorLog(transport.LastErrorText());
        result = false;
    }
    return result;
}

QString InboxPlace(const TtlSyncTask &ATask)
{
    if (!TaskTypeImports(ATask.TaskType()) || ATask.IDLocal().isEmpty() || ATask.FTPPath().isEmpty()
        || (ATask.TransportKind() != tltkNetwork && ATask.TransportKind() != tltkFtp))
        return {};
    QString folder = QString(ATask.FTPPath()).replace(u'\\', u'/');
    if (!folder.endsWith(u'/'))
        folder += u'/';
    folder = QDir::cleanPath(folder + ATask.IDLocal());
    if (ATask.TransportKind() == tltkNetwork)
        return folder.toLower();
    return u"ftp://%1:%2/%3"_s.arg(ATask.FTPServer().trimmed(), QString::number(ATask.FTPPort()), folder).toLower();
}

// ---------------------------------------------------------------- TtlFTPExecuter

TtlFTPExecuter::TtlFTPExecuter(TtlSyncTask &ASyncTask)
    : TtlExchangeExecuter(ASyncTask), fInbox(std::make_unique<TtlInboxSource>(*this))
{}

TtlFTPExecuter::~TtlFTPExecuter() = default;

void TtlFTPExecuter::Register(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlFTPExecuter>(RegisteredNamesOf(TaskExecuterNames(), u"TtlFTPExecuter"_s));
}

void TtlFTPExecuter::UnRegister(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Unregister<TtlFTPExecuter>();
}

std::unique_ptr<TtlExchangeTransport> TtlFTPExecuter::MakeTransport()
{
    const TtlSyncTask &task = SyncTask();
    if (task.TransportKind() == tltkFtp) {
        auto ftp = std::make_unique<TtlFtpTransport>(task.FTPServer(), task.FTPPort(), task.FTPUserName(),
                                                     task.FTPPassWord(), task.FTPPassive());
        ftp->SetFetchPatterns(ExchangeFilePatterns());
        return ftp;
    }
    return std::make_unique<TtlNetTransport>();
}

QStringList TtlFTPExecuter::ExchangeFilePatterns() const
{
    QStringList patterns{u"*.7z"_s};
    for (const QString &extension : Converters().BareExtensions())
        patterns << u"*"_s + extension;
    return patterns;
}

TtlExchangeTransport &TtlFTPExecuter::Transport()
{
    if (!fTransport)
        SetTransport(MakeTransport());
    return *fTransport;
}

void TtlFTPExecuter::SetTransport(std::unique_ptr<TtlExchangeTransport> ATransport)
{
    fTransport = std::move(ATransport);
    if (fTransport)
        AttachTransport(*fTransport);
}

void TtlFTPExecuter::AttachTransport(TtlExchangeTransport &ATransport)
{
    // A file of several that fails is said in the error log; the window stays alive during
    // long transfers.
    ATransport.SetOnFileError([this](const QString &AText) { WriteErrorLog(AText); });
    ATransport.SetOnNotice([this](const QString &AText) { WriteEventLog(AText); });
    ATransport.SetOnProgress([this](TtlFtpOperationKind, const QString &, std::int64_t, std::int64_t) {
        Context().EventPump().ProcessEvents();
    });
}

bool TtlFTPExecuter::OpenTransport()
{
    TtlExchangeTransport &transport = Transport();
    if (transport.Open())
        return true;
    WriteEventLog(u"O correu um erro ao ligar ao servidor de Ftp."_s);
    WriteErrorLog(transport.LastErrorText());
    return false;
}

bool TtlFTPExecuter::ExportDeliverTask(const QStringList &AFiles)
{
    if (AFiles.isEmpty())
        return true;
    QStringList files;
    for (const QString &item : AFiles)
        files << SyncTask().TempFolder() + ExtractFileNamePart(item);
    try {
        SyncTask().GetFullFTPFolderList();
    } catch (const EtlTaskError &e) {
        WriteErrorLog(e.Message());
        return false;
    }
    WriteEventLog(u"A enviar ficheiros para o servidor."_s);
    if (!OpenTransport())
        return false;
    TtlExchangeTransport &transport = Transport();
    // Each destination as the place where the sites meet spells it.
    const QStringList destinations = SyncTask().FindFullFTPFolderList(FolderNamesOf(transport));
    // What was not delivered whole goes again with the next export.
    if (transport.Put(files, destinations) == files.size()) {
        fTaskResults.Include(tltrDelivered);
        return true;
    }
    WriteEventLog(u"Falha ao enviar a ficheiros para o servidor."_s);
    WriteErrorLog(transport.LastErrorText());
    return false;
}
