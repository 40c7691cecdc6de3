/*
 * Builds two sites, LJ1 and LJ2, that send to each other through a shared folder or an FTP server,
 * and gives tests the means to insert rows, run exports and look into the inboxes. A meeting place
 * carries both the path the task is given and the local path where the tests find the same files.
 * The place must be settled first, because the sites take their transport settings from it and the
 * inbox helpers read it later.
 */
#include "tests/exchange/ExchangeRoadSupport.h"

#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/firebird/pFIBDatabase.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace tltest {

// Texts match whole lines, and lines in between are allowed. The search resumes after each match,
// so a repeated text needs a repeated line: with lines a, b, a the texts a, a are found at 0 and
// 2, while b, b fails. No texts at all counts as in order.
bool InOrder(const QStringList &ALines, const QStringList &ATexts)
{
    qsizetype at = 0;
    for (const QString &text : ATexts) {
        at = ALines.indexOf(text, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

QStringList FilesOf(const QString &AFolder, const QString &APattern)
{
    // Without the Hidden flag, files whose names start with a dot would be missed on Unix. A
    // missing folder gives an empty list, just as an empty one does.
    return QDir(AFolder).entryList({APattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

bool WriteFile(const QString &APath, const QByteArray &AContent)
{
    QFile file(APath);
    // Existing content is replaced, and a short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(AContent) == AContent.size();
}

// A file that can't be opened and an empty file give the same empty result.
QByteArray ReadFile(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tltest

const QString ExchangeRoad::kColumns = u"ID, CODIGO, NOME, CAST(TAXA AS VARCHAR(30)), CAST(VALOR AS VARCHAR(30)), "
                                       "CAST(TOTAL AS VARCHAR(30)), QUANDO, DIA, QTD, ATIVO, NOTAS, IMAGEM, GUID, "
                                       "TL$UUID_CREATE, TL$STAMP"_s;

void ExchangeRoad::MakeSites(const TMeetingPlace &APlace, const QString &APassword, const QStringList &ATables,
                             const QString &AFileB)
{
    // Must come before the sites are made: MakeSite reads the place from this field.
    fPlace = APlace;
    fA = MakeSite(u"site a.fdb"_s, u"LJ1"_s, {u"LJ2"_s}, APassword, ATables);
    fB = MakeSite(AFileB, u"LJ2"_s, {u"LJ1"_s}, APassword, ATables);
    if (fPlace.Kind == tltkFtp)
        for (const QString &id : {u"LJ1"_s, u"LJ2"_s})
            QDir().mkpath(fPlace.Inbox(id)); // a server's folders are the operator's to make
}

std::unique_ptr<tltest::TSite> ExchangeRoad::MakeSite(const QString &AFile, const QString &AIdLocal,
                                                      const QStringList &ASendTo, const QString &APassword,
                                                      const QStringList &ATables)
{
    auto site = std::make_unique<TSite>(fInstall, fErp, AFile, AIdLocal, tlttBoth, fUnused, ATables);
    // Leaves the FTP executer as the only one registered, so it serves the shared folder as well
    // as the server.
    site->TaskExecuters().Clear();
    TtlFTPExecuter::Register(site->TaskExecuters());
    TtlSyncTask &task = site->Task();
    task.SetTransportKind(fPlace.Kind);
    task.SetFTPPath(fPlace.Root);
    task.FTPFolderList() = ASendTo;
    task.SetFTPServer(u"127.0.0.1"_s);
    task.SetFTPPort(fPlace.Port);
    task.SetFTPUserName(tltest::TestFtpUser());
    task.SetFTPPassWord(tltest::TestFtpPassword());
    task.SetFTPPassive(fPlace.Passive);
    task.SetZipActive(true);
    task.SetZipPassword(APassword);
    // The run's own folder too has blanks and dots in its path.
    task.SetTempFolder(fShared.path() + u"/Temp v1.0 "_s + AIdLocal + u'/');
    return site;
}

tltest::TMeetingPlace ExchangeRoad::SharedFolder()
{
    const QString root = fShared.path() + u"/Troca de dados v2.1/.sites"_s;
    // The task's path ends in a slash because a site's identifier is joined straight to it, as in
    // SetAsideLine.
    return {tltkNetwork, root + u'/', root, 0, true};
}

tltest::TMeetingPlace ExchangeRoad::Ftp(const tltest::TFtpEndpoint &AServer, bool APassive)
{
    const tltest::TFtpTestFolder folder = tltest::MakeFtpTestFolder(AServer, u"troca v2.1"_s);
    return {tltkFtp, folder.RemotePath + u'/', folder.LocalPath, AServer.Port, APassive};
}

void ExchangeRoad::Insert(TSite &ASite, qint64 AId, const QString &ACodigo, const QString &ANome)
{
    // An empty name is stored as NULL, which Firebird keeps distinct from an empty string.
    ASite.Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (?, ?, ?)"_s,
                       {AId, ACodigo, ANome.isEmpty() ? QVariant() : QVariant(ANome)});
}

QStringList ExchangeRoad::ExportRow(qint64 AId, const QString &ACodigo, const QString &ANome)
{
    Insert(*fA, AId, ACodigo, ANome);
    fA->Run(tlttExport);
    // Lists what the inbox holds after the run, including matching files left there by earlier
    // exports.
    return Inbox(u"LJ2"_s);
}

void ExchangeRoad::TakeBareExport(qint64 AId, const QString &ACodigo, const QString &ANome, const QString &AFolder,
                                  QString &AName)
{
    fA->Task().SetZipActive(false);
    const QStringList bare = ExportRow(AId, ACodigo, ANome);
    // Restored before the assertions, since a failed one returns at once and would leave site A
    // exporting without an archive.
    fA->Task().SetZipActive(true);
    ASSERT_EQ(bare.size(), 1) << tltest::Dump(bare);
    AName = bare[0];
    // Moves the file out of the inbox, so site B won't import it. The rename fails if the target
    // already exists.
    ASSERT_TRUE(QFile::rename(InboxFile(AName), AFolder + u'/' + AName));
}

void ExchangeRoad::PackIntoInbox(const QString &AArchive, const QStringList &AFiles, const QStringList &AOptions) const
{
    // The extra options go before the archive's name. The command adds to an archive of that name
    // if one is already there.
    const tltest::TProgramRun made = tltest::Run7zz(QStringList{u"a"_s, u"-t7z"_s} + AOptions
                                                    + QStringList{u"-y"_s, u"-bso0"_s, InboxFile(AArchive)} + AFiles);
    ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
}

QString ExchangeRoad::Ids(TSite &ASite)
{
    // The inner query sorts by number before the list is joined, giving 2,10 rather than 10,2. An
    // empty table gives an empty string.
    return ASite.Value(u"SELECT LIST(ID) FROM (SELECT ID FROM TAB_CAMBIOS ORDER BY ID)"_s).toString();
}

QStringList ExchangeRoad::Inbox(const QString &AIdLocal, const QString &APattern) const
{
    return tltest::FilesOf(fPlace.Inbox(AIdLocal), APattern);
}

QStringList ExchangeRoad::Refused(const QString &AIdLocal) const
{
    return tltest::FilesOf(fPlace.Inbox(AIdLocal) + u"/recusados"_s);
}

QString ExchangeRoad::SetAsideLine(const QString &AIdLocal, const QString &AName) const
{
    // Both values go in by one call, so a percent mark in the file's name is not taken for a
    // placeholder. The folder is written as the task knows it, not as the local path that Refused
    // reads.
    return u"O ficheiro %1 não pode ser importado tal como está: foi posto de parte na pasta %2."_s.arg(
        AName, fPlace.Root + AIdLocal + u"/recusados"_s);
}

tltest::TMeetingPlace ExchangeRoadPlaces::Place()
{
    return GetParam() == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder();
}

// Every ExchangeRoadPlaces test (in the road's test files) runs over both places.
INSTANTIATE_TEST_SUITE_P(Places, ExchangeRoadPlaces, ::testing::Values(tltkNetwork, tltkFtp), [](const auto &AInfo) {
    return std::string(AInfo.param == tltkFtp ? "Ftp" : "SharedFolder");
});

void ExchangeRoadFaults::Start(const QStringList &AFaults)
{
    fServer = std::make_unique<tltest::TFtpServer>(AFaults);
    ASSERT_TRUE(fServer->IsRunning());
    const tltest::TFtpEndpoint &server = fServer->Endpoint();
    // The server's own root is the meeting place, so LJ1's inbox is /LJ1 to the task.
    MakeSites({tltkFtp, u"/"_s, server.Root, server.Port, true});
    // MakeSites has already made the first two inboxes, and making them again is harmless; LJ3
    // gets an inbox though no site is created for it.
    for (const QString &id : {u"LJ1"_s, u"LJ2"_s, u"LJ3"_s})
        QDir().mkpath(fPlace.Inbox(id));
}
