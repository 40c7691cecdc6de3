// Two sites of the stand-in ERP kept in step through exchange files: a change made at one site
// is exported, written as XSV, packed, delivered into the other site's inbox over a shared
// folder or an FTP server, fetched, unpacked, read and imported there, each task running as the
// operator runs it. Every part is real: the Firebird test server, 7zz, the FTP test servers.
// The only stand-ins are a 7zz that fails to pack, FTP servers scripted to fail, an executer
// that loses its converted files before it delivers them and a transport that fails its Nth
// call, for faults no sound part makes on demand.

#include "exchange/tlFileTransporters.h"
#include "exchange/tlConverterRegistry.h"
#include "exchange/tlExchangeTransport.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/core/tlScopeGuard.h"
#include "exchange/tlTransferBounds.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBQuery.h"
#include "engine/tlTableExecuter.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/FtpTestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;
using tltest::ForgedSevenZip;
using tltest::TForgedSevenZip;
using tltest::TSite;

namespace {

std::string Dump(const QStringList &ALines)
{
    return ALines.join(u"\n"_s).toStdString();
}

// True when the lines hold ATexts in that order (other lines between them allowed).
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

QStringList Starting(const QStringList &ALines, const QString &APrefix)
{
    QStringList found;
    for (const QString &line : ALines)
        if (line.startsWith(APrefix))
            found << line;
    return found;
}

QStringList FilesOf(const QString &AFolder, const QString &APattern = u"*"_s)
{
    return QDir(AFolder).entryList({APattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

bool WriteFile(const QString &APath, const QByteArray &AContent)
{
    QFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.write(AContent) == AContent.size();
}

QByteArray ReadFile(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the two sites meet: a shared folder, or a folder of an FTP server; seen on disk too.
struct TMeetingPlace
{
    TtlTransportKind Kind = tltkNetwork;
    QString Root;       // the tasks' FTPPath
    QString RootOnDisk; // the same folder on disk
    int Port = 0;
    bool Passive = true;

    QString Inbox(const QString &AIdLocal) const { return RootOnDisk + u'/' + AIdLocal; }
};

// The columns compared between the sites: all but the last writer, which marks the import.
const QString kColumns = u"ID, CODIGO, NOME, CAST(TAXA AS VARCHAR(30)), CAST(VALOR AS VARCHAR(30)), "
                         "CAST(TOTAL AS VARCHAR(30)), QUANDO, DIA, QTD, ATIVO, NOTAS, IMAGEM, GUID, TL$UUID_CREATE, "
                         "TL$STAMP"_s;

class ExchangeRoad : public ::testing::Test
{
protected:
    // Sites "LJ1" (A) and "LJ2" (B), each sending to the other, both directions, through APlace.
    // B's database is AFileB in the ERP folder.
    void MakeSites(const TMeetingPlace &APlace, const QString &APassword = {},
                   const QStringList &ATables = {u"TAB_CAMBIOS"_s}, const QString &AFileB = u"site b.fdb"_s)
    {
        fPlace = APlace;
        fA = MakeSite(u"site a.fdb"_s, u"LJ1"_s, {u"LJ2"_s}, APassword, ATables);
        fB = MakeSite(AFileB, u"LJ2"_s, {u"LJ1"_s}, APassword, ATables);
        if (fPlace.Kind == tltkFtp)
            for (const QString &id : {u"LJ1"_s, u"LJ2"_s})
                QDir().mkpath(fPlace.Inbox(id)); // a server's folders are the operator's to make
    }

    std::unique_ptr<TSite> MakeSite(const QString &AFile, const QString &AIdLocal, const QStringList &ASendTo,
                                    const QString &APassword, const QStringList &ATables)
    {
        auto site = std::make_unique<TSite>(fInstall, fErp, AFile, AIdLocal, tlttBoth, fUnused, ATables);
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

    // A shared folder whose path has blanks and dots.
    TMeetingPlace SharedFolder()
    {
        const QString root = fShared.path() + u"/Troca de dados v2.1/.sites"_s;
        return {tltkNetwork, root + u'/', root, 0, true};
    }

    TMeetingPlace Ftp(const tltest::TFtpEndpoint &AServer, bool APassive = true)
    {
        const tltest::TFtpTestFolder folder = tltest::MakeFtpTestFolder(AServer, u"troca v2.1"_s);
        return {tltkFtp, folder.RemotePath + u'/', folder.LocalPath, AServer.Port, APassive};
    }

    static void Insert(TSite &ASite, qint64 AId, const QString &ACodigo, const QString &ANome = {})
    {
        ASite.Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (?, ?, ?)"_s,
                           {AId, ACodigo, ANome.isEmpty() ? QVariant() : QVariant(ANome)});
    }

    static QList<QVariantList> Rows(TSite &ASite, const QString &AColumns = kColumns) { return ASite.Rows(AColumns); }

    static QString Ids(TSite &ASite)
    {
        return ASite.Value(u"SELECT LIST(ID) FROM (SELECT ID FROM TAB_CAMBIOS ORDER BY ID)"_s).toString();
    }

    QStringList Inbox(const QString &AIdLocal, const QString &APattern = u"*"_s) const
    {
        return FilesOf(fPlace.Inbox(AIdLocal), APattern);
    }
    // What was set aside for a person to look at.
    QStringList Refused(const QString &AIdLocal) const { return FilesOf(fPlace.Inbox(AIdLocal) + u"/recusados"_s); }
    QString SetAsideLine(const QString &AIdLocal, const QString &AName) const
    {
        return u"O ficheiro %1 não pode ser importado tal como está: foi posto de parte na pasta %2."_s.arg(
            AName, fPlace.Root + AIdLocal + u"/recusados"_s);
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    tltest::TExchange fUnused; // the engine tests' transport, replaced here
    QTemporaryDir fShared{QDir::tempPath() + u"/trovelink shared.XXXXXX"_s};
    TMeetingPlace fPlace;
    std::unique_ptr<TSite> fA, fB;
};

// ---------------------------------------------------------------- the whole road

struct TRoadCase
{
    const char *Name;
    TtlTransportKind Kind;
    bool Passive;
    const char *Password;
};

class ExchangeRoads : public ExchangeRoad, public ::testing::WithParamInterface<TRoadCase>
{};

TEST_P(ExchangeRoads, AChangeAtOneSiteArrivesAtTheOtherAndIsNotSentBack)
{
    const TRoadCase &road = GetParam();
    tltest::TTimeZoneGuard lisbon;
    const QString password = QString::fromUtf8(road.Password);
    MakeSites(road.Kind == tltkFtp ? Ftp(tltest::SharedFtpServer(false), road.Passive) : SharedFolder(), password);
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(255 - i));
    const QString ansi = u"€ Š œ Ÿ ção « O'Neil »"_s;
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, VALOR, TOTAL, QUANDO, DIA, QTD, NOTAS, "
                     "IMAGEM, GUID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                     {qint64(9007199254740993), u"USD"_s, ansi, u"123456789.123456"_s, u"9999999999999.99"_s,
                      u"-12345678901.2345"_s, WallClock({2024, 3, 31}, {1, 30, 15}), QDate(2024, 3, 31), -2147483647,
                      ansi + u"\r\nsegunda linha;\t|"_s, bytes,
                      QByteArray::fromHex("00112233445566778899AABBCCDDEEFF")});
    Insert(*fA, 2, u"EUR"_s, u"Euro"_s);

    fA->Run(tlttExport);
    const QStringList sent = fA->Events();
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    EXPECT_TRUE(InOrder(sent, {u"Exportados [2] registos da tabela [TAB_CAMBIOS]."_s, u"A converter tabelas em XSV."_s,
                               u"A comprimir ficheiros XSV para 7z."_s, u"A enviar ficheiros para o servidor."_s,
                               u"Tarefa concluída com sucesso."_s}))
        << Dump(sent);
    EXPECT_GT(fA->Task().LastTimeStamp(), 0);
    // One whole archive in B's inbox, under its final name only.
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1) << Dump(waiting);
    EXPECT_TRUE(waiting[0].endsWith(u"-LJ1-Envio_LJ1.7z"_s)) << waiting[0].toStdString();
    const QStringList made = Starting(sent, u"Gerado o ficheiro 7z: "_s);
    EXPECT_EQ(made, QStringList{u"Gerado o ficheiro 7z: "_s + waiting[0]});
    // With a password the names inside are hidden too: no listing without it.
    const tltest::TProgramRun listing = tltest::Run7zz(
        {u"l"_s, u"-ba"_s, u"-slt"_s, u"-pnot the password"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + waiting[0]});
    if (password.isEmpty())
        EXPECT_EQ(listing.ExitCode, 0) << listing.Errors.constData();
    else
        EXPECT_NE(listing.ExitCode, 0) << listing.Output.constData();

    fB->Run(tlttBoth);
    const QStringList received = fB->Events();
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(
        InOrder(received, {u"A verificar a existência de ficheiros no servidor."_s,
                           u"Foram descarregados 1 ficheiros do servidor."_s,
                           u"Importados [2] registos da tabela [TAB_CAMBIOS]."_s,
                           u"Eliminado o ficheiro: "_s + waiting[0] + u'.', u"Tarefa concluída com sucesso."_s}))
        << Dump(received);
    EXPECT_EQ(Rows(*fB), Rows(*fA));
    ASSERT_EQ(Rows(*fB).size(), 2);
    EXPECT_EQ(Rows(*fB)[1][2], QVariant(ansi)); // ID 2 comes first
    EXPECT_EQ(Rows(*fB)[1][11].toByteArray(), bytes);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    // B's export in the same run found nothing of its own to send: nothing went back to A.
    EXPECT_TRUE(Inbox(u"LJ1"_s).isEmpty()) << Dump(Inbox(u"LJ1"_s));
    EXPECT_TRUE(Starting(received, u"A enviar ficheiros"_s).isEmpty()) << Dump(received);

    // A change made at B goes to A, and only that one.
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET QTD = 7 WHERE ID = 2"_s);
    fB->Run(tlttExport);
    EXPECT_EQ(Inbox(u"LJ1"_s).size(), 1);
    fA->Run(tlttImport);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    EXPECT_TRUE(fA->Events().contains(u"Importados [1] registos da tabela [TAB_CAMBIOS]."_s)) << Dump(fA->Events());
    EXPECT_EQ(fA->Value(u"SELECT QTD FROM TAB_CAMBIOS WHERE ID = 2"_s).toInt(), 7);
    EXPECT_TRUE(Inbox(u"LJ1"_s).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Transports, ExchangeRoads,
                         ::testing::Values(TRoadCase{"SharedFolder", tltkNetwork, true, ""},
                                           TRoadCase{"SharedFolderWithPassword", tltkNetwork, true, "s3nha € forte"},
                                           TRoadCase{"FtpPassive", tltkFtp, true, ""},
                                           TRoadCase{"FtpActiveWithPassword", tltkFtp, false, "s3nha € forte"}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- what a receiver fetches

TEST_F(ExchangeRoad, BareExchangeFilesOfASenderThatDoesNotPackAreFetchedToo)
{
    MakeSites(SharedFolder());
    fA->Task().SetZipActive(false);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_TRUE(waiting[0].endsWith(u".xsv"_s)) << waiting[0].toStdString();

    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 1 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// A 7zz that cannot pack, first on the search path while the test holds it.
class TFailingPacker
{
public:
    TFailingPacker() : fSavedPath(qEnvironmentVariable("PATH"))
    {
        const QString program = fDir.filePath(u"7zz"_s);
        WriteFile(program, "#!/bin/sh\necho 'cannot pack' >&2\nexit 2\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (fDir.path() + u':' + fSavedPath).toLocal8Bit());
    }
    ~TFailingPacker() { qputenv("PATH", fSavedPath.toLocal8Bit()); }
    TFailingPacker(const TFailingPacker &) = delete;
    TFailingPacker &operator=(const TFailingPacker &) = delete;

private:
    QTemporaryDir fDir;
    QString fSavedPath;
};

TEST_F(ExchangeRoad, PackingThatFailsFailsTheExportAndTheChangeGoesWithTheNextOne)
{
    MakeSites(Ftp(tltest::SharedFtpServer(false)), u"segredo"_s);
    Insert(*fA, 1, u"USD"_s);
    {
        TFailingPacker failing;
        fA->Run(tlttExport);
    }
    // Nothing goes, bare files least of all (they would travel without the password's
    // protection), and the window stays.
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_EQ(fA->Task().LastTimeStamp(), 0);
    EXPECT_TRUE(fA->Events().contains(u"A tarefa não foi convertida!"_s)) << Dump(fA->Events());
    EXPECT_FALSE(fA->Errors().isEmpty());

    fA->Run(tlttExport);
    EXPECT_EQ(Inbox(u"LJ2"_s, u"*.7z"_s).size(), 1) << Dump(Inbox(u"LJ2"_s));
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

class ExchangeRoadPlaces : public ExchangeRoad, public ::testing::WithParamInterface<TtlTransportKind>
{
protected:
    TMeetingPlace Place() { return GetParam() == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder(); }
};

INSTANTIATE_TEST_SUITE_P(Places, ExchangeRoadPlaces, ::testing::Values(tltkNetwork, tltkFtp), [](const auto &AInfo) {
    return std::string(AInfo.param == tltkFtp ? "Ftp" : "SharedFolder");
});

TEST_P(ExchangeRoadPlaces, AnArchiveThatCannotBeReadGoesAsideWhileTheGoodOnesImport)
{
    MakeSites(Place());
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList good = Inbox(u"LJ2"_s);
    ASSERT_EQ(good.size(), 1);
    // Not an archive at all, from another program, sorted before the good one.
    const QString bad = u"00000000_000000000-0-LJ9-Outra loja.7z"_s;
    ASSERT_TRUE(WriteFile(fPlace.Inbox(u"LJ2"_s) + u'/' + bad, "PK\x03\x04 not a 7z archive"));

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 2 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Falha ao descompactar o ficheiro: "_s + bad + u'.')) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Eliminado o ficheiro: "_s + good[0] + u'.')) << Dump(fB->Events());
    EXPECT_FALSE(fB->Events().contains(u"Eliminado o ficheiro: "_s + bad + u'.')) << Dump(fB->Events());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, bad))) << Dump(fB->Errors());
    // It never blocks the inbox again; a person looks at it there. The run did not succeed.
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{bad});
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    EXPECT_FALSE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());

    Insert(*fA, 2, u"EUR"_s);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
    EXPECT_EQ(Ids(*fB), u"1,2"_s);
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{bad});
}

// The editor writes a site's ID in lower case, destinations keep the case they were typed in,
// and the folders there may have a third: the peers' systems ignore letter case in file names,
// and so do the sites' folders here, inbox, destinations and the refused folder alike.
TEST_P(ExchangeRoadPlaces, SiteFoldersMeetWhateverTheLetterCaseOfTheirNames)
{
    MakeSites(Place());
    // The folders as the place holds them, in a case neither task gives.
    for (const QString &made : {u"LJ1"_s, u"LJ2"_s})
        QDir(fPlace.Inbox(made)).removeRecursively();
    for (const QString &folder : {u"lJ1"_s, u"Lj2"_s, u"Lj2/Recusados"_s})
        ASSERT_TRUE(QDir().mkpath(fPlace.RootOnDisk + u'/' + folder));
    fA->Task().SetIDLocal(u"lj1"_s);
    fA->Task().FTPFolderList() = {u"lj2"_s};
    fB->Task().SetIDLocal(u"LJ2"_s);
    fB->Task().FTPFolderList() = {u"Lj1"_s};
    const auto folders = [this] {
        QStringList names = QDir(fPlace.RootOnDisk).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };

    Insert(*fA, 1, u"USD"_s, u"Dólar"_s);
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    EXPECT_EQ(FilesOf(fPlace.RootOnDisk + u"/Lj2"_s).size(), 1);
    fB->Run(tlttBoth);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 1 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(FilesOf(fPlace.RootOnDisk + u"/Lj2"_s).isEmpty());

    // Back the other way.
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'Dólar dos EUA' WHERE ID = 1"_s);
    fB->Run(tlttExport);
    fA->Run(tlttImport);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    EXPECT_EQ(fA->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"Dólar dos EUA"_s);
    EXPECT_EQ(folders(), (QStringList{u"Lj2"_s, u"lJ1"_s})) << "no folder of another case was made";

    // What can never be read goes into the refused folder that is there.
    const QString bad = u"00000000_000000000-0-LJ9-Outra loja.7z"_s;
    ASSERT_TRUE(WriteFile(fPlace.RootOnDisk + u"/Lj2/"_s + bad, "not a 7z archive"));
    fB->Run(tlttImport);
    EXPECT_EQ(FilesOf(fPlace.RootOnDisk + u"/Lj2/Recusados"_s), QStringList{bad});
    EXPECT_EQ(QDir(fPlace.RootOnDisk + u"/Lj2"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{u"Recusados"_s});
}

// A shared folder makes the folders that are not there yet, in upper case: every site that
// names them in any case meets them there.
TEST_F(ExchangeRoad, SiteFoldersAreMadeInUpperCase)
{
    MakeSites(SharedFolder());
    fA->Task().SetIDLocal(u"lj1"_s);
    fA->Task().FTPFolderList() = {u"Lj2"_s};
    fB->Task().SetIDLocal(u"lj2"_s);
    fB->Task().FTPFolderList() = {u"lJ1"_s};
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    QStringList made = QDir(fPlace.RootOnDisk).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    made.sort();
    EXPECT_EQ(made, (QStringList{u"LJ1"_s, u"LJ2"_s}));
}

TEST_F(ExchangeRoad, AnArchiveUnderAnotherPasswordGoesAsideUntilAPersonBringsItBack)
{
    MakeSites(SharedFolder(), u"senha de A"_s);
    fB->Task().SetZipPassword(u"senha de B"_s);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, waiting[0]))) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), waiting);

    fB->Task().SetZipPassword(u"senha de A"_s);
    ASSERT_TRUE(QFile::rename(fPlace.Inbox(u"LJ2"_s) + u"/recusados/"_s + waiting[0],
                              fPlace.Inbox(u"LJ2"_s) + u'/' + waiting[0]));
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
}

TEST_F(ExchangeRoad, AFileStillBeingWrittenIsNotFetched)
{
    MakeSites(SharedFolder());
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1);
    // Another sender is half-way through its copy: under the name it has until it is whole.
    const QString inbox = fPlace.Inbox(u"LJ2"_s) + u'/';
    const QByteArray whole = ReadFile(inbox + waiting[0]);
    const QString partial = u"99991231_235959999-0-LJ3-Envio_LJ3.7z.tmp"_s;
    ASSERT_TRUE(WriteFile(inbox + partial, whole.left(whole.size() / 2)));

    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 1 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_EQ(Inbox(u"LJ2"_s), QStringList{partial});
}

// A quiet site's inbox: nothing to fetch is a run with nothing to do, over FTP as over a folder.
TEST_P(ExchangeRoadPlaces, AnInboxWithNothingNewIsASuccess)
{
    MakeSites(Place());
    ASSERT_TRUE(QDir().mkpath(fPlace.Inbox(u"LJ2"_s)));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 0 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
}

TEST_F(ExchangeRoad, AnEmptyInboxOfASharedFolderIsASuccessAndEveryArchiveIsDeletedAfterTheImport)
{
    MakeSites(SharedFolder());
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 0 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());

    // Three exports wait; they are read oldest first, so the last change wins.
    Insert(*fA, 1, u"USD"_s, u"um"_s);
    fA->Run(tlttExport);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'dois' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'três' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 3);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"três"_s);
    EXPECT_EQ(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).size(), 3) << Dump(fB->Events());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

TEST_F(ExchangeRoad, AUnitWhoseRowsTheServerRefusesGoesAsideAndIsNotReadAgain)
{
    MakeSites(SharedFolder());
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1);
    // B holds another row under the same unique code: the arriving row cannot be written.
    Insert(*fB, 5, u"USD"_s);
    fB->Task().SaveToDB(false);
    ASSERT_TRUE(fB->Task().LoadFromDB(false));
    fB->Task().SetExecuteID(u"{00000000-0000-0000-0000-000000000001}"_s);

    TtlFTPExecuter executer(fB->Task());
    EXPECT_FALSE(executer.ExecuteImport());
    EXPECT_EQ(executer.SourceFileList().Count(), 1);
    EXPECT_EQ(Refused(u"LJ2"_s), waiting);
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, waiting[0]))) << Dump(fB->Errors());
    // Another import of the same executer finds nothing to write again; nothing was deleted.
    fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS WHERE ID = 5"_s);
    EXPECT_TRUE(executer.ExecuteImport());
    EXPECT_EQ(executer.SourceFileList().Count(), 0);
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_TRUE(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).isEmpty()) << Dump(fB->Events());
    EXPECT_EQ(Refused(u"LJ2"_s), waiting);
}

// A text longer than the receiver's column, through a real exchange file (A's column holds
// more): the row keeps the value it had, the unit goes aside and the run fails, whatever the
// length, with the server's truncation error or the program's line naming table, key and column.
TEST_F(ExchangeRoad, ATextLongerThanItsColumnIsRefusedAndTheRowKeepsItsValue)
{
    struct TCase
    {
        int Length;
        QString Why; // the line of the refusal among B's ERRORS
    };
    const QList<TCase> cases{
        {61, u"arithmetic exception, numeric overflow, or string truncation"_s},
        {65472, u"Parameter NOME: a text of 65472 bytes is longer than a text column holds (at most 32765)"_s},
        {1000000, u"Parameter NOME: a text of 1000000 bytes is longer than a text column holds (at most 32765)"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Length);
        fA.reset();
        fB.reset();
        QDir(fShared.path()).removeRecursively();
        QDir().mkpath(fShared.path());
        MakeSites(SharedFolder());
        fA->Db().Execute(u"ALTER TABLE TAB_CAMBIOS DROP NOME"_s);
        fA->Db().Execute(u"ALTER TABLE TAB_CAMBIOS ADD NOME BLOB SUB_TYPE TEXT"_s);
        Insert(*fB, 1, u"USD"_s, u"antes"_s);
        fA->Tick(); // A's row is the later change
        Insert(*fA, 1, u"USD"_s, QString(c.Length, u'x'));
        fB->MarkSent();
        fA->Run(tlttExport);
        ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
        const QStringList waiting = Inbox(u"LJ2"_s);
        ASSERT_EQ(waiting.size(), 1);

        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_EQ(fB->Value(u"SELECT COALESCE(NOME, 'NULL') FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"antes"_s);
        EXPECT_EQ(Refused(u"LJ2"_s), waiting);
        const QStringList errors = fB->Errors();
        EXPECT_TRUE(errors.join(u'\n').contains(c.Why)) << Dump(errors);
        if (c.Length > 32765) {
            EXPECT_TRUE(errors.contains(u"Valor recusado antes de chegar à base de dados: [TAB_CAMBIOS]: (ID=1)."_s))
                << Dump(errors);
        }
        EXPECT_TRUE(errors.contains(SetAsideLine(u"LJ2"_s, waiting[0]))) << Dump(errors);
    }
}

// ---------------------------------------------------------------- one unit at a time

// The exchange rates with their lines, as a table family carries a master and its children:
// an arriving master replaces the lines the site holds for it.
class TCambiosFamily : public TtlTableExecuter
{
public:
    explicit TCambiosFamily(TtlTaskExecuter &ATaskExecuter)
        : TtlTableExecuter(ATaskExecuter), fLinhas(CreateTableDataSet(u"TAB_CAMBIOS_LINHAS"_s))
    {}
    ~TCambiosFamily() override { fLinhas->Close(); }

    static void Register(TtlTableExecuterRegistry &ARegistry)
    {
        ARegistry.Register<TCambiosFamily>(QStringList{u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s});
    }

protected:
    static QString Quoted(const QString &AText) { return u'\'' + QString(AText).replace(u"'"_s, u"''"_s) + u'\''; }

    void AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &) override
    {
        if (ATableName != u"TAB_CAMBIOS"_s)
            return;
        fLinhas->Close();
        fLinhas->SetMainWhereClause(u"PARENT_PK="_s + Quoted(ASource.FieldByName(u"CODIGO"_s)->AsString()));
        ExportTable(u"TAB_CAMBIOS_LINHAS"_s, *fLinhas);
    }
    void AfterImportRecord(const QString &ATableName, TDataSet &ADataSet) override
    {
        if (ATableName != u"TAB_CAMBIOS"_s)
            return;
        const QString codigo = ADataSet.FieldByName(u"CODIGO"_s)->AsString();
        DeleteRowsByField(u"TAB_CAMBIOS_LINHAS"_s, u"PARENT_PK"_s, codigo);
        ImportChildRows(u"TAB_CAMBIOS_LINHAS"_s, u"PARENT_PK="_s + Quoted(codigo));
    }

private:
    std::unique_ptr<TpFIBDataSet> fLinhas;
};

TEST_F(ExchangeRoad, TwoVersionsOfAMasterInOneImportAreWrittenOneAfterTheOther)
{
    MakeSites(SharedFolder());
    for (TSite *site : {fA.get(), fB.get()})
        TCambiosFamily::Register(site->TableExecuters());
    const auto linha = [this](int AId) {
        fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (?, 'USD', ?)"_s,
                         {AId, u"linha %1"_s.arg(AId)});
    };
    Insert(*fA, 1, u"USD"_s, u"um"_s);
    linha(1);
    linha(2);
    fA->Run(tlttExport);
    // The sender drops a line of the master: the next version of the master has one line.
    fA->Db().Execute(u"DELETE FROM TAB_CAMBIOS_LINHAS WHERE ID = 2"_s);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'dois' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 2);

    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"dois"_s);
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID) FROM TAB_CAMBIOS_LINHAS"_s).toString(), u"1"_s);
    EXPECT_EQ(Starting(fB->Events(), u"Importados [2] registos da tabela [TAB_CAMBIOS]."_s).size(), 1)
        << Dump(fB->Events());
    EXPECT_EQ(Starting(fB->Events(), u"Importados [3] registos da tabela [TAB_CAMBIOS]."_s).size(), 1)
        << Dump(fB->Events());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// A unit a reader refuses is written not at all and goes aside with its line; the units before
// and after it import and leave the inbox.
TEST_F(ExchangeRoad, AFileThatDoesNotReadGoesAsideWithNoneOfItsRowsWritten)
{
    MakeSites(SharedFolder());
    // The exchange file of rows 10 and 11, as the sender writes it.
    fA->Task().SetZipActive(false);
    Insert(*fA, 10, u"DEZ"_s, u"dez"_s);
    Insert(*fA, 11, u"ONZE"_s, u"onze"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 1);
    const QString bare = fPlace.Inbox(u"LJ2"_s) + u'/' + Inbox(u"LJ2"_s)[0];
    const QByteArray xsv = ReadFile(bare);
    ASSERT_TRUE(xsv.contains("onze"));
    ASSERT_TRUE(QFile::remove(bare));
    fA->Task().SetZipActive(true);
    fA->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);

    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QString first = Inbox(u"LJ2"_s).value(0);
    // Sorted after the first archive and before the last.
    const QString stem = first.chopped(3);
    struct TBad
    {
        QString Name;
        QByteArray Content;
    };
    QByteArray nul = xsv;
    nul.replace("onze", QByteArray("on\0ze", 5));
    QByteArray malformed = xsv;
    malformed.replace("onze", "onze|a mais");
    const TBad bad[] = {{stem + u"_a.7z"_s, nul}, {stem + u"_b.7z"_s, malformed}};
    QTemporaryDir source;
    for (const TBad &b : bad) {
        const QString file = source.filePath(b.Name + u".xsv"_s);
        ASSERT_TRUE(WriteFile(file, b.Content));
        const tltest::TProgramRun made = tltest::Run7zz(
            {u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + b.Name, file});
        ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    }
    Insert(*fA, 3, u"GBP"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 4) << Dump(waiting);
    ASSERT_EQ(waiting[1], bad[0].Name);
    ASSERT_EQ(waiting[2], bad[1].Name);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,3"_s);
    EXPECT_EQ(Refused(u"LJ2"_s), (QStringList{bad[0].Name, bad[1].Name}));
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    for (const TBad &b : bad)
        EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, b.Name))) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).size(), 2) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
}

// A table the receiver cannot take (no primary key there) sets its unit aside; the later units
// import, and no later run writes the refused one over what the site changed since.
TEST_F(ExchangeRoad, AUnitWithATableTheReceiverCannotTakeGoesAsideAndTheLaterOnesImport)
{
    MakeSites(SharedFolder(), {}, {u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s});
    fB->Db().Execute(u"ALTER TABLE TAB_CAMBIOS_LINHAS DROP CONSTRAINT PK_TAB_CAMBIOS_LINHAS"_s);
    Insert(*fA, 1, u"USD"_s, u"velho"_s);
    Insert(*fA, 2, u"EUR"_s, u"velho"_s);
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (1, 'USD', 'x')"_s);
    fA->Run(tlttExport);
    const QString first = Inbox(u"LJ2"_s).value(0);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'novo' WHERE ID = 2"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 2);

    fB->Run(tlttImport);
    EXPECT_TRUE(Starting(fB->Errors(), u"A tabela [TAB_CAMBIOS_LINHAS] não tem chave primária"_s).size() == 1)
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, first))) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{first});
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 2"_s).toString(), u"novo"_s);

    // B edits its rows; later runs bring nothing old back over them.
    fB->Db().Execute(u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (1, 'USD', 'local')"_s);
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'local' WHERE ID = 2"_s);
    for (int run = 0; run < 2; ++run) {
        fB->Run(tlttImport);
        EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
    }
    EXPECT_EQ(fB->Value(u"SELECT LIST(NOME) FROM TAB_CAMBIOS"_s).toString(), u"local,local"_s);
}

// Cuts the attachment of the table executer on the server before the third row it writes, as a
// server restart or a network cut would: the fault injected through the table executer's hook.
class TCuttingExecuter : public TtlTableExecuter
{
public:
    using TtlTableExecuter::TtlTableExecuter;
    static void Register(TtlTableExecuterRegistry &ARegistry, TpFIBDatabase &AKiller)
    {
        gKiller = &AKiller;
        gRows = 0;
        ARegistry.Register<TCuttingExecuter>(QStringList{u"TAB_CAMBIOS"_s});
    }
    static inline TpFIBDatabase *gKiller = nullptr;
    static inline int gRows = 0;
    static inline bool gCut = true;

protected:
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override
    {
        TtlTableExecuter::BeforeExecuteImportSQL(AQuery, AItem, AAccept);
        if (++gRows != 3 || !gCut)
            return;
        const QVariant id = DBLocal()->QueryValue(u"SELECT CURRENT_CONNECTION FROM RDB$DATABASE"_s);
        gKiller->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s, {id});
    }
};

TEST_F(ExchangeRoad, AConnectionLostDuringTheImportLeavesTheUnitForTheNextRun)
{
    MakeSites(SharedFolder());
    TCuttingExecuter::Register(fB->TableExecuters(), fB->Db());
    TCuttingExecuter::gCut = true;
    for (int id = 1; id <= 3; ++id)
        Insert(*fA, id, u"C%1"_s.arg(id));
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1);

    fB->Run(tlttImport);
    EXPECT_FALSE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Tarefa terminada."_s)) << Dump(fB->Events());
    EXPECT_EQ(Inbox(u"LJ2"_s), waiting);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty());
    EXPECT_TRUE(
        fB->Errors().contains(u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(waiting[0])))
        << Dump(fB->Errors());
    EXPECT_TRUE(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).isEmpty()) << Dump(fB->Events());

    TCuttingExecuter::gCut = false;
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
    EXPECT_EQ(Ids(*fB), u"1,2,3"_s);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 3);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// A disk that fills under the receiver's database is the machine's fault, not the rows': the
// import stops at the first row the disk cannot take, with no lines for the rows after it; the
// archive stays in the inbox, neither set aside nor recorded as applied. Once the disk has room
// the next run writes every row as the sender holds it, with nobody's help. The disk is a tmpfs
// of the test's own with half a megabyte of room: only root can mount one.
TEST_F(ExchangeRoad, AFullDiskStopsTheImportAndTheNextRunWritesEveryRow)
{
    tltest::TSmallDisk disk(fErp.folder() + u"/disco"_s, 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot().toStdString();
    MakeSites(SharedFolder(), {}, {u"TAB_CAMBIOS"_s}, u"disco/site b.fdb"_s);
    auto closed = Finally([this] { fB.reset(); }); // before the disk goes
    // 2,000 rows with notes of 1,000 letters each: about four times the room left.
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, NOTAS) "
                     "WITH RECURSIVE N AS (SELECT 0 I FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM N WHERE I < 49) "
                     "SELECT A.I * 50 + B.I + 1, 'C' || (A.I * 50 + B.I + 1), 'Câmbio ' || A.I, B.I / 7.0, "
                     "CAST(LPAD('', 1000, REPLACE(UUID_TO_CHAR(GEN_UUID()), '-', '')) AS BLOB SUB_TYPE TEXT) "
                     "FROM N A CROSS JOIN N B WHERE A.I < 40"_s);
    ASSERT_EQ(fA->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 2000);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1) << Dump(fA->Errors());
    ASSERT_TRUE(disk.Resize(disk.UsedKiB() + 512)) << disk.WhyNot().toStdString();

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(fB->Task().LastOutcome().Reason.startsWith(u"O servidor da base de dados não pôde continuar: "_s))
        << fB->Task().LastOutcome().Reason.toStdString();
    const int stopped = fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt();
    EXPECT_LT(stopped, 2000) << "the disk did not fill";
    const QStringList errors = fB->Errors();
    EXPECT_LT(errors.size(), 10) << Dump(errors);
    EXPECT_TRUE(Starting(errors, u"Unsuccessful execution"_s).isEmpty()) << Dump(errors);
    EXPECT_TRUE(
        errors.contains(u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(waiting[0])))
        << Dump(errors);
    EXPECT_EQ(Inbox(u"LJ2"_s), waiting);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty());
    EXPECT_EQ(fInstall.Connect(u"trovelink_logs.fdb"_s)->QueryValue(u"SELECT COUNT(*) FROM APPLIED_UNITS"_s).toInt(),
              0);

    ASSERT_TRUE(disk.Resize(64 * 1024)) << disk.WhyNot().toStdString();
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 2000);
    EXPECT_TRUE(Rows(*fA) == Rows(*fB)) << "every row as the sender holds it";
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// With packing and a password, only archives made with the password are read: whoever can
// write the inbox cannot write rows without it. Nothing readable without the password stays
// in the temporary folders either.
TEST_P(ExchangeRoadPlaces, APasswordTaskReadsOnlyArchivesEncryptedWithItsPassword)
{
    MakeSites(Place(), u"s3nha partilhada"_s);
    // A bare file and an unencrypted archive, as a sender without the password makes them.
    fA->Task().SetZipActive(false);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    fA->Task().SetZipActive(true);
    fA->Task().SetZipPassword(QString());
    Insert(*fA, 2, u"EUR"_s);
    fA->Run(tlttExport);
    QStringList offered = Inbox(u"LJ2"_s);
    ASSERT_EQ(offered.size(), 2) << Dump(offered);
    // And the site's own encrypted archive.
    fA->Task().SetZipPassword(u"s3nha partilhada"_s);
    Insert(*fA, 3, u"GBP"_s);
    fA->Run(tlttExport);
    EXPECT_TRUE(FilesOf(fA->Task().TempFolder(), u"*.xsv"_s).isEmpty()) << Dump(FilesOf(fA->Task().TempFolder()));
    // What a run stopped half-way left of an archive it read goes too.
    ASSERT_TRUE(QDir().mkpath(fB->Task().TempFolder() + u".unit-AbC123"_s));
    ASSERT_TRUE(WriteFile(fB->Task().TempFolder() + u".unit-AbC123/lido.xsv"_s, "\\TTAB_CAMBIOS;1\n"));

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"3"_s);
    offered.sort();
    EXPECT_EQ(Refused(u"LJ2"_s), offered);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    const QString bare = offered.filter(u".xsv"_s).value(0);
    const QString plain = offered.filter(u".7z"_s).value(0);
    // The bare file: why, then where it went (as an unencrypted archive's lines go).
    EXPECT_TRUE(InOrder(fB->Errors(), {u"O ficheiro %1 não vem num arquivo cifrado com a senha da tarefa."_s.arg(bare),
                                       SetAsideLine(u"LJ2"_s, bare)}))
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, plain))) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(u"O arquivo %1 não vem cifrado com a senha da tarefa: o seu cabeçalho (os nomes "
                                      "e o número dos membros) não vem cifrado."_s.arg(plain)))
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    EXPECT_TRUE(FilesOf(fB->Task().TempFolder(), u"*.xsv"_s).isEmpty()) << Dump(FilesOf(fB->Task().TempFolder()));
    EXPECT_TRUE(QDir(fB->Task().TempFolder()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Archives forged without the password, each with an AES coder that its member's bytes do not
// pass through (7zz opens them with any password), write nothing at a password task: each goes
// aside with its reason and the run fails, and the genuine archive after them is read.
TEST_P(ExchangeRoadPlaces, AnArchiveForgedWithAnAesCoderThatEncryptsNothingWritesNothing)
{
    MakeSites(Place(), u"s3nha partilhada"_s);
    // The rows a forger would send: a bare file, as a sender that does not pack makes it.
    fA->Task().SetZipActive(false);
    Insert(*fA, 1, u"USD"_s, u"forjado"_s);
    fA->Run(tlttExport);
    const QStringList bare = Inbox(u"LJ2"_s);
    ASSERT_EQ(bare.size(), 1) << Dump(bare);
    const QString barePath = fPlace.Inbox(u"LJ2"_s) + u'/' + bare[0];
    const QByteArray rows = ReadFile(barePath);
    // Nothing BCJ2 would convert (its call and jump opcodes).
    ASSERT_FALSE(rows.contains('\xE8') || rows.contains('\xE9') || rows.contains('\x0F')) << rows.toStdString();
    ASSERT_TRUE(QFile::remove(barePath));
    QStringList forged;
    const TForgedSevenZip forms[] = {TForgedSevenZip::CallStreamThroughAes, TForgedSevenZip::HeaderThroughDummyAes,
                                     TForgedSevenZip::SideStreamThroughAes};
    for (const TForgedSevenZip form : forms) {
        forged << QString(bare[0]).replace(u".xsv"_s, u".%1.7z"_s.arg(forged.size()));
        ASSERT_TRUE(WriteFile(fPlace.Inbox(u"LJ2"_s) + u'/' + forged.last(), ForgedSevenZip(form, bare[0], rows)));
    }
    fA->Task().SetZipActive(true);
    Insert(*fA, 2, u"EUR"_s);
    fA->Run(tlttExport);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"2"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), forged);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    for (const QString &name : std::as_const(forged)) {
        EXPECT_EQ(Starting(fB->Errors(), u"O arquivo %1 não vem cifrado com a senha da tarefa: "_s.arg(name)).size(), 1)
            << Dump(fB->Errors());
        EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, name))) << Dump(fB->Errors());
    }
}

// A file of any name up to 255 bytes is fetched under a temporary name made here and arrives
// under its own, so that no name wedges the inbox: one of 255 bytes ahead of a genuine exchange
// goes aside (it is no archive) under its own name, and the genuine one arrives behind it.
TEST_P(ExchangeRoadPlaces, AFileOf255BytesAheadOfAGenuineExchangeDoesNotHoldItBack)
{
    MakeSites(Place());
    const QString longName = QString(252, u'0') + u".7z"_s;
    ASSERT_EQ(QFile::encodeName(longName).size(), 255);
    ASSERT_TRUE(QDir().mkpath(fPlace.Inbox(u"LJ2"_s)));
    ASSERT_TRUE(WriteFile(fPlace.Inbox(u"LJ2"_s) + u'/' + longName, "isto não é um arquivo"));
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{longName});
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, longName))) << Dump(fB->Errors());
    EXPECT_TRUE(FilesOf(fB->Task().TempFolder()).isEmpty()) << Dump(FilesOf(fB->Task().TempFolder()));
}

// The program asked to end (SIGTERM) while an import goes through its units: no unit starts
// after it, the ones not reached stay in the inbox, the run fails with the reason, and the
// next run brings them.
class TEndingExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;
    static inline std::atomic<bool> Ending{false};
    TtlTablesImport ImportFromMemData() override
    {
        const TtlTablesImport written = TtlFTPExecuter::ImportFromMemData();
        Ending = true;
        return written;
    }
};

TEST_F(ExchangeRoad, AStopEndsTheImportBetweenUnitsAndTheRestWait)
{
    MakeSites(SharedFolder());
    for (int id = 1; id <= 3; ++id) {
        Insert(*fA, id, u"C%1"_s.arg(id));
        fA->Run(tlttExport);
    }
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 3);
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register<TEndingExecuter>(u"NET"_s);
    TEndingExecuter::Ending = false;
    SetTransferStopCheck([]() noexcept { return TEndingExecuter::Ending.load(); });
    auto noCheck = Finally([] { SetTransferStopCheck(nullptr); });

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_EQ(Inbox(u"LJ2"_s).size(), 2);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty());
    EXPECT_TRUE(fB->Errors().contains(u"A importação foi interrompida: o programa vai terminar."_s))
        << Dump(fB->Errors());

    SetTransferStopCheck(nullptr);
    fB->TaskExecuters().Clear();
    TtlFTPExecuter::Register(fB->TaskExecuters());
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2,3"_s) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// A folder inbox gives a run at most NET_MAX_FILES files, the oldest first, as FTP_MAX_FILES
// does for a server: the rest wait for the next run, which is not the success of a run that
// took everything.
TEST_F(ExchangeRoad, AFolderInboxGivesARunAtMostItsBoundOfFiles)
{
    MakeSites(SharedFolder());
    for (int id = 1; id <= 3; ++id) {
        Insert(*fA, id, u"C%1"_s.arg(id));
        fA->Run(tlttExport);
    }
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 3);
    ASSERT_TRUE(WriteFile(fInstall.FilePath(u"trovelink.ini"_s), "[Trovelink]\r\nNET_MAX_FILES=2\r\n"));

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2"_s) << Dump(fB->Errors());
    EXPECT_EQ(Inbox(u"LJ2"_s), QStringList{waiting[2]});
    EXPECT_EQ(Starting(fB->Errors(), u"A pasta "_s).filter(u"tem 3 ficheiros *.7z e copiam-se 2 por execução: 1 ficam "
                                                          "para a próxima."_s)
                  .size(),
              1)
        << Dump(fB->Errors());
    EXPECT_NE(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2,3"_s) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
}

// ---------------------------------------------------------------- applied once, never older over newer

// An archive applied once and copied into the inbox again (a resend, anyone holding a copy of
// the encrypted file) goes from the inbox unwritten: the receiver's later change stands.
TEST_P(ExchangeRoadPlaces, AnArchiveAppliedBeforeAndCopiedIntoTheInboxAgainIsDeletedUnwritten)
{
    MakeSites(Place(), u"s3nha"_s);
    Insert(*fA, 1, u"USD"_s, u"enviado"_s);
    fA->Run(tlttExport);
    const QStringList sent = Inbox(u"LJ2"_s);
    ASSERT_EQ(sent.size(), 1);
    const QString path = fPlace.Inbox(u"LJ2"_s) + u'/' + sent[0];
    const QByteArray copy = ReadFile(path);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'mudado em B' WHERE ID = 1"_s);

    ASSERT_TRUE(WriteFile(path, copy));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"mudado em B"_s);
    const QStringList events = fB->Events();
    ASSERT_EQ(Starting(events, u"A sincronização %1 já foi importada a "_s.arg(sent[0])).size(), 1) << Dump(events);
    EXPECT_TRUE(InOrder(events, {Starting(events, u"A sincronização "_s).value(0),
                                 u"Eliminado o ficheiro: "_s + sent[0] + u'.', u"Tarefa concluída com sucesso."_s}))
        << Dump(events);
    EXPECT_EQ(Starting(events, u"Importados ["_s).size(), 1) << "the first import's only: " << Dump(events);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
}

// Late is not wrong: an older archive that comes after a newer one (held up on its way, or put
// back by anyone) is read, its rows newer than the receiver's written, the others left with one
// line; nothing goes aside and the run succeeds.
TEST_P(ExchangeRoadPlaces, ALateOlderArchiveWritesOnlyItsNewerRows)
{
    MakeSites(Place());
    Insert(*fA, 1, u"USD"_s, u"v8"_s);
    Insert(*fA, 2, u"EUR"_s, u"só no v8"_s);
    fA->Run(tlttExport);
    const QStringList older = Inbox(u"LJ2"_s);
    ASSERT_EQ(older.size(), 1);
    QTemporaryDir held;
    ASSERT_TRUE(QFile::copy(fPlace.Inbox(u"LJ2"_s) + u'/' + older[0], held.filePath(older[0])));
    ASSERT_TRUE(QFile::remove(fPlace.Inbox(u"LJ2"_s) + u'/' + older[0]));
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'v9' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    ASSERT_EQ(Ids(*fB), u"1"_s);

    ASSERT_TRUE(QFile::copy(held.filePath(older[0]), fPlace.Inbox(u"LJ2"_s) + u'/' + older[0]));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || '=' || NOME, ',') FROM (SELECT * FROM TAB_CAMBIOS ORDER BY ID)"_s)
                  .toString(),
              u"1=v9,2=só no v8"_s);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
    EXPECT_EQ(Starting(fB->Events(), u"Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos: esta base "
                                     "de dados tem uma alteração mais recente de cada um"_s)
                  .size(),
              1)
        << Dump(fB->Events());
}

// An archive is what it holds, whatever its name: a genuine exchange renamed as another site's,
// or into the far future, is read by its files (their names say their sender); its copies
// under other names write nothing, and the far-future name holds back no later exchange.
TEST_P(ExchangeRoadPlaces, AnArchiveIsWhatItHoldsWhateverItsName)
{
    MakeSites(Place());
    Insert(*fA, 1, u"USD"_s, u"v1"_s);
    fA->Run(tlttExport);
    const QStringList sent = Inbox(u"LJ2"_s);
    ASSERT_EQ(sent.size(), 1) << Dump(sent);
    const QString inbox = fPlace.Inbox(u"LJ2"_s) + u'/';
    const QByteArray bytes = ReadFile(inbox + sent[0]);
    ASSERT_TRUE(QFile::remove(inbox + sent[0]));
    // Named "<stamp>-N-LJ1-Envio_LJ1.7z" by its sender.
    ASSERT_TRUE(sent[0].contains(u"-LJ1-"_s)) << sent[0].toStdString();
    QStringList renamed{QString(sent[0]).replace(u"-LJ1-"_s, u"-LJ3-"_s), u"99991231_235959999"_s + sent[0].mid(18)};
    renamed.sort();
    for (const QString &name : std::as_const(renamed))
        ASSERT_TRUE(WriteFile(inbox + name, bytes));

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v1"_s);
    EXPECT_EQ(Starting(fB->Events(), u"A sincronização %1 já foi importada a "_s.arg(renamed[1])).size(), 1)
        << Dump(fB->Events());
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());

    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'v2' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v2"_s);
}

// Copies under other names, over the folder and FTP, with and without a password.
struct TCopyCase
{
    const char *Name;
    TtlTransportKind Kind;
    const char *Password;
};

class ExchangeRoadCopies : public ExchangeRoad, public ::testing::WithParamInterface<TCopyCase>
{};

// An archive's name is anybody's to change: what it holds tells the exchange. Copies of an
// applied archive under another name, as a file manager names a second copy, or under its own
// name with a later or a far-future stamp go from the inbox unwritten; an older archive never
// applied, renamed after the newest or into the far future, is read and writes nothing older:
// the receiver's later change stands, nothing goes aside, and the next genuine exchange applies.
TEST_P(ExchangeRoadCopies, ACopyUnderAnyNameWritesNothingAndTheNextExchangeApplies)
{
    const TCopyCase &c = GetParam();
    MakeSites(c.Kind == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder(), QString::fromUtf8(c.Password));
    const QString inbox = fPlace.Inbox(u"LJ2"_s) + u'/';
    const auto exportAs = [&](const QString &ANome) {
        fA->Db().Execute(u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (1, 'USD', ?)"_s, {ANome});
        fA->Run(tlttExport);
        const QStringList sent = Inbox(u"LJ2"_s);
        EXPECT_EQ(sent.size(), 1) << Dump(sent);
        return sent.value(0);
    };
    const QString v1 = exportAs(u"v1"_s);
    const QByteArray applied = ReadFile(inbox + v1);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    const QString v2 = exportAs(u"v2"_s);
    const QByteArray held = ReadFile(inbox + v2);
    ASSERT_TRUE(QFile::remove(inbox + v2));
    const QString v3 = exportAs(u"v3"_s);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v3"_s) << Dump(fB->Errors());
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'mudado em B' WHERE ID = 1"_s);

    // Named as the sender names its exchanges ("<stamp>-N-LJ1-Envio_LJ1.7z"), stamped anew.
    const auto restamped = [](const QString &AName, const QString &AStamp) { return AStamp + AName.mid(18); };
    const auto after = [&](int ASeconds) {
        return QDateTime::fromString(v3.left(18), u"yyyyMMdd_HHmmsszzz"_s)
            .addSecs(ASeconds)
            .toString(u"yyyyMMdd_HHmmsszzz"_s);
    };
    const QString later = after(1);
    const QStringList copies{u"s11_copy.7z"_s, v1.chopped(3) + u" (1).7z"_s, restamped(v1, later),
                             restamped(v1, u"99991231_235959999"_s)};
    for (const QString &copy : copies)
        ASSERT_TRUE(WriteFile(inbox + copy, applied));
    const QStringList olders{restamped(v2, after(2)), restamped(v2, u"99991231_235959998"_s)};
    for (const QString &older : olders)
        ASSERT_TRUE(WriteFile(inbox + older, held));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"mudado em B"_s)
        << Dump(fB->Errors());
    const QStringList events = fB->Events();
    for (const QString &copy : copies)
        EXPECT_EQ(Starting(events, u"A sincronização %1 já foi importada a "_s.arg(copy)).size(), 1) << Dump(events);
    // The first of the older ones is read, its row standing aside; the second is its copy.
    EXPECT_EQ(Starting(events, u"A sincronização %1 já foi importada a "_s.arg(olders[1])).size(), 1) << Dump(events);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));

    exportAs(u"v4"_s);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v4"_s);
}

INSTANTIATE_TEST_SUITE_P(Names, ExchangeRoadCopies,
                         ::testing::Values(TCopyCase{"SharedFolder", tltkNetwork, ""},
                                           TCopyCase{"SharedFolderWithAPassword", tltkNetwork, "s3nha"},
                                           TCopyCase{"Ftp", tltkFtp, ""},
                                           TCopyCase{"FtpWithAPassword", tltkFtp, "s3nha"}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// Two archives that hold a file of one name: each is read from its own folder, both import.
TEST_F(ExchangeRoad, TwoArchivesHoldingAFileOfOneNameBothImport)
{
    MakeSites(SharedFolder());
    fA->Task().SetZipActive(false);
    QTemporaryDir source;
    QStringList archives;
    for (int id = 1; id <= 2; ++id) {
        Insert(*fA, id, u"C%1"_s.arg(id));
        fA->Run(tlttExport);
        const QStringList sent = Inbox(u"LJ2"_s, u"*.xsv"_s);
        ASSERT_EQ(sent.size(), 1);
        const QString bare = fPlace.Inbox(u"LJ2"_s) + u'/' + sent[0];
        QDir().mkpath(source.filePath(QString::number(id)));
        const QString same = source.filePath(u"%1/same.xsv"_s.arg(id));
        ASSERT_TRUE(QFile::rename(bare, same));
        archives << u"20240105_09000000%1-0-LJ1-Envio_LJ1.7z"_s.arg(id);
        const tltest::TProgramRun made = tltest::Run7zz(
            {u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + archives.last(), same});
        ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    }
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1,2"_s);
    EXPECT_EQ(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).size(), 2) << Dump(fB->Events());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// An archive of a few KB that unpacks to exactly the ceiling (256 MiB of zeros) is refused and
// set aside; the run never reads it.
TEST_F(ExchangeRoad, ABombGoesAsideUnread)
{
    MakeSites(SharedFolder());
    QTemporaryDir source;
    QFile zeros(source.filePath(u"bomba.xsv"_s));
    ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
    ASSERT_TRUE(zeros.resize(268435456));
    zeros.close();
    const QString bomb = u"20240105_090000000-0-LJ1-Envio_LJ1.7z"_s;
    const tltest::TProgramRun made = tltest::Run7zz({u"a"_s, u"-t7z"_s, u"-m0=LZMA"_s, u"-mx=1"_s, u"-y"_s, u"-bso0"_s,
                                                     fPlace.Inbox(u"LJ2"_s) + u'/' + bomb, zeros.fileName()});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    fB->Run(tlttImport);
    EXPECT_FALSE(Starting(fB->Errors(), u"O arquivo "_s).filter(u"268435456 bytes"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, bomb))) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{bomb});
    EXPECT_TRUE(Starting(fB->Events(), u"A importar o ficheiro"_s).isEmpty()) << Dump(fB->Events());
}

// The executer of the program, except that while it writes a unit another process puts a
// folder in the place of the unit's file in the inbox, so that the delete cannot work: a
// stand-in for a share that refuses deletes, which no folder of a root test run refuses.
class TUndeletableExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;
    TtlTablesImport ImportFromMemData() override
    {
        const QString inbox = SyncTask().GetLocalFolder();
        for (int i = 0; i < SourceFileList().Count(); ++i) {
            const QString path = JoinPathForTest(inbox, SourceFileList().Strings(i));
            QFile::remove(path);
            QDir().mkpath(path + u"/ocupado"_s);
        }
        return TtlFTPExecuter::ImportFromMemData();
    }
    static QString JoinPathForTest(const QString &AFolder, const QString &AName)
    {
        return AFolder.endsWith(u'/') ? AFolder + AName : AFolder + u'/' + AName;
    }
};

TEST_F(ExchangeRoad, AFileIsSaidDeletedOnlyOnceItIsGone)
{
    MakeSites(SharedFolder());
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register<TUndeletableExecuter>(u"NET"_s);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(Starting(fB->Events(), u"Eliminado o ficheiro"_s).isEmpty()) << Dump(fB->Events());
    EXPECT_FALSE(Starting(fB->Errors(), u"Não foi possível eliminar o ficheiro"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_FALSE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
}

// ---------------------------------------------------------------- acknowledgement under faults

// A fault to inject: the transport of the place, failing its Nth call (every verb counted,
// the opening included), as a connection that drops at that step would. No real folder or
// server fails on demand at a chosen step of the loop.
template <class TBase> class TFailingTransport : public TBase
{
public:
    template <class... TArgs>
    TFailingTransport(int AFailAt, int &ACalls, TArgs &&...AArgs)
        : TBase(std::forward<TArgs>(AArgs)...), fFailAt(AFailAt), fCalls(ACalls)
    {}

    bool Open() override { return Pass() && TBase::Open(); }
    std::unique_ptr<TtlFileList> List(const QString &APattern) override
    {
        return Pass() ? TBase::List(APattern) : nullptr;
    }
    bool Get(const QString &APattern, const QString &ALocalFolder, std::unique_ptr<TtlFileList> &AArrived) override
    {
        if (Pass())
            return TBase::Get(APattern, ALocalFolder, AArrived);
        AArrived.reset();
        return false;
    }
    int Put(const QStringList &AFiles, const QStringList &ADestinations) override
    {
        return Pass() ? TBase::Put(AFiles, ADestinations) : 0;
    }
    bool Acknowledge(const QString &AName, TtlAcknowledge ATo) override
    {
        return Pass() && TBase::Acknowledge(AName, ATo);
    }
    QString LastErrorText() const override { return fFailed ? u"falha injetada"_s : TBase::LastErrorText(); }

private:
    bool Pass()
    {
        fFailed = ++fCalls == fFailAt;
        return !fFailed;
    }

    int fFailAt;
    int &fCalls;
    bool fFailed = false;
};

// The registry makes the executer; the call to fail and the count reach it from here.
class TFailingTransportExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;
    static inline int FailAt = 0; // 0: none
    static inline int Calls = 0;

protected:
    std::unique_ptr<TtlExchangeTransport> MakeTransport() override
    {
        const TtlSyncTask &task = SyncTask();
        if (task.TransportKind() == tltkFtp)
            return std::make_unique<TFailingTransport<TtlFtpTransport>>(FailAt, Calls, task.FTPServer(), task.FTPPort(),
                                                                        task.FTPUserName(), task.FTPPassWord(),
                                                                        task.FTPPassive());
        return std::make_unique<TFailingTransport<TtlNetTransport>>(FailAt, Calls);
    }
};

// Whichever call of the transport fails, a unit is gone from the inbox only when its rows were
// written, nothing is set aside for a fault that is not the unit's, the run does not succeed,
// and the next sound run brings everything, the newest value last.
TEST_P(ExchangeRoadPlaces, WhicheverTransportCallFailsNoUnitGoesThatWasNotStored)
{
    MakeSites(Place());
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register<TFailingTransportExecuter>(QStringList{u"NET"_s, u"FTP"_s});
    for (qint64 id = 1; id <= 3; ++id) {
        Insert(*fA, id, u"C%1"_s.arg(id));
        fA->Db().Execute(u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (100, 'X', ?)"_s,
                         {u"versão %1"_s.arg(id)});
        fA->Run(tlttExport);
    }
    const QStringList sent = Inbox(u"LJ2"_s);
    ASSERT_EQ(sent.size(), 3) << Dump(sent);
    QTemporaryDir kept;
    for (const QString &name : sent)
        ASSERT_TRUE(QFile::copy(fPlace.Inbox(u"LJ2"_s) + u'/' + name, kept.filePath(name)));
    const auto restore = [&] {
        for (const QString &name : Inbox(u"LJ2"_s))
            QFile::remove(fPlace.Inbox(u"LJ2"_s) + u'/' + name);
        for (const QString &name : sent)
            ASSERT_TRUE(QFile::copy(kept.filePath(name), fPlace.Inbox(u"LJ2"_s) + u'/' + name));
        fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
        // As B was before any of them came.
        fInstall.Connect(u"trovelink_logs.fdb"_s)->Execute(u"DELETE FROM APPLIED_UNITS"_s);
    };
    const auto everything = [&] {
        EXPECT_EQ(Ids(*fB), u"1,2,3,100"_s);
        EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 100"_s).toString(), u"versão 3"_s);
        EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    };

    // A sound run, to count the calls of one import.
    TFailingTransportExecuter::FailAt = 0;
    TFailingTransportExecuter::Calls = 0;
    fB->Run(tlttImport);
    everything();
    const int calls = TFailingTransportExecuter::Calls;
    ASSERT_GE(calls, 6); // open, two gets, two listings, three deletions

    for (int failAt = 1; failAt <= calls; ++failAt) {
        SCOPED_TRACE(failAt);
        restore();
        TFailingTransportExecuter::FailAt = failAt;
        TFailingTransportExecuter::Calls = 0;
        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        const QStringList waiting = Inbox(u"LJ2"_s);
        for (qsizetype i = 0; i < sent.size(); ++i) {
            if (!waiting.contains(sent[i])) {
                EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE ID = ?"_s, {i + 1}).toInt(), 1)
                    << sent[i].toStdString() << " went without its row";
            }
        }
        EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));

        TFailingTransportExecuter::FailAt = 0;
        fB->Run(tlttImport);
        everything();
    }
}

// The shared folder's transport, except that the first deletion of a file in the inbox fails,
// as a share that refuses it for a while would: a fault to inject, which no folder of a root
// test run makes.
class TFirstDeleteFailsExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;
    static inline bool Failed = false;

protected:
    class TTransport : public TtlNetTransport
    {
    public:
        bool Acknowledge(const QString &AName, TtlAcknowledge ATo) override
        {
            if (ATo == TtlAcknowledge::Delete && !std::exchange(Failed, true))
                return false;
            return TtlNetTransport::Acknowledge(AName, ATo);
        }
        QString LastErrorText() const override { return u"Não foi possível eliminar o ficheiro (injetado)."_s; }
    };
    std::unique_ptr<TtlExchangeTransport> MakeTransport() override { return std::make_unique<TTransport>(); }
};

// An exchange whose rows are written but that cannot be deleted from the inbox stays there, and
// the import stops: the newer exchange waits, so that the next run writes the older one again
// before it, never over it.
TEST_F(ExchangeRoad, AnExchangeThatCannotBeDeletedStopsTheImportSoThatNothingOlderLandsLast)
{
    MakeSites(SharedFolder());
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register<TFirstDeleteFailsExecuter>(u"NET"_s);
    TFirstDeleteFailsExecuter::Failed = false;
    Insert(*fA, 1, u"USD"_s, u"velho"_s);
    fA->Run(tlttExport);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'novo' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Inbox(u"LJ2"_s), waiting) << "the newer one waits behind the older";
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"velho"_s);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"novo"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// ---------------------------------------------------------------- a connection cut while a file is read

// The executer of the program with the converters that cut the run's own connection to the
// local database before the first file they read (tests/exchange/ExchangeTestSupport.h).
class TCutWhileReadingExecuter : public TtlFTPExecuter
{
public:
    explicit TCutWhileReadingExecuter(TtlSyncTask &ATask) : TtlFTPExecuter(ATask)
    {
        SetConverters(tltest::ConvertersThatCut());
        tltest::TConnectionCut::Victim = DBLocal();
    }
};

struct TCutCase
{
    const char *Name;
    TtlTransportKind Kind;
    bool Xml; // an archive of an XML file, as a peer that writes XML sends it; else the XSV of an export
};

class ExchangeRoadCuts : public ExchangeRoad, public ::testing::WithParamInterface<TCutCase>
{};

// The connection lost while an exchange file is read (its table looked up) is no fault of the
// exchange's: it stays in the inbox, nothing is set aside, the run fails with the reason, and
// the next run imports every row once.
TEST_P(ExchangeRoadCuts, AConnectionCutWhileAFileIsReadLeavesTheExchangeInTheInbox)
{
    const TCutCase &c = GetParam();
    MakeSites(c.Kind == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder());
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register<TCutWhileReadingExecuter>(QStringList{u"NET"_s, u"FTP"_s});
    if (c.Xml) {
        QTemporaryDir source;
        const QString xml = source.filePath(u"câmbios.xml"_s);
        ASSERT_TRUE(WriteFile(xml, tltest::ThreeRatesXml()));
        const tltest::TProgramRun made = tltest::Run7zz(
            {u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s,
             fPlace.Inbox(u"LJ2"_s) + u"/20240105_090000000-0-LJ1-Envio_LJ1.7z"_s, xml});
        ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    } else {
        for (const auto &[id, codigo] : {std::pair{1, u"USD"_s}, std::pair{2, u"EUR"_s}, std::pair{3, u"GBP"_s}})
            Insert(*fA, id, codigo);
        fA->Run(tlttExport);
    }
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1) << Dump(waiting);

    tltest::ImportWithConnectionCut(*fB);
    EXPECT_EQ(Inbox(u"LJ2"_s), waiting);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
    EXPECT_TRUE(
        fB->Errors().contains(u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(waiting[0])))
        << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), QString());

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1,2,3"_s);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 3);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
}

INSTANTIATE_TEST_SUITE_P(Reads, ExchangeRoadCuts,
                         ::testing::Values(TCutCase{"SharedFolderXsv", tltkNetwork, false},
                                           TCutCase{"SharedFolderXml", tltkNetwork, true},
                                           TCutCase{"FtpXsv", tltkFtp, false}, TCutCase{"FtpXml", tltkFtp, true}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- a converter per kind of file

// A second kind of exchange file, ".txt", read by a converter of its own: it keeps each
// file's text.
class TNotesConverter : public TtlTaskConverter
{
public:
    using TtlTaskConverter::TtlTaskConverter;
    static inline QStringList Read;

    bool ReadsKindOf(const QString &AItem) const override { return AItem.endsWith(u".txt"_s, Qt::CaseInsensitive); }
    bool ImportItem(const QString &AItem) override
    {
        QFile file(ReadFolder() + AItem);
        if (!ReadsKindOf(AItem) || !file.open(QIODevice::ReadOnly))
            return false;
        Read << QString::fromUtf8(file.readAll());
        return true;
    }
};

const TtlConverterRegistry &XsvAndNotes()
{
    static const TtlConverterRegistry registry = [] {
        TtlConverterRegistry r;
        r.Register(u".xsv"_s, [](const TtlConverterRun &ARun) -> std::unique_ptr<TtlTaskConverter> {
            return std::make_unique<TtlXSVConverter>(ARun);
        });
        r.Register(u".TXT"_s, [](const TtlConverterRun &ARun) -> std::unique_ptr<TtlTaskConverter> {
            return std::make_unique<TNotesConverter>(ARun);
        });
        return r;
    }();
    return registry;
}

class TNotesExecuter : public TtlFTPExecuter
{
public:
    explicit TNotesExecuter(TtlSyncTask &ATask) : TtlFTPExecuter(ATask) { SetConverters(XsvAndNotes()); }
};

// An archive whose members are of two kinds reads whole when a converter reads each kind; a
// site without the second kind's converter sets it aside, as any archive with a member of an
// unknown kind.
TEST_F(ExchangeRoad, EachFileOfAUnitIsReadByTheConverterOfItsKind)
{
    MakeSites(SharedFolder());
    fA->Task().SetZipActive(false);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList bare = Inbox(u"LJ2"_s);
    ASSERT_EQ(bare.size(), 1) << Dump(bare);
    QTemporaryDir source;
    const QString xsv = source.filePath(bare[0]);
    ASSERT_TRUE(QFile::rename(fPlace.Inbox(u"LJ2"_s) + u'/' + bare[0], xsv));
    const QString notes = source.filePath(u"notas da loja.txt"_s);
    ASSERT_TRUE(WriteFile(notes, "câmbios de hoje"));
    const QString archive = bare[0].chopped(4) + u".7z"_s;
    const auto pack = [&] {
        const tltest::TProgramRun made =
            tltest::Run7zz({u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + archive, xsv, notes});
        ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    };

    pack();
    fB->Run(tlttImport);
    EXPECT_TRUE(Ids(*fB).isEmpty());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{archive});
    EXPECT_TRUE(fB->Errors().contains(u"O ficheiro notas da loja.txt do arquivo %1 não foi importado."_s.arg(archive)))
        << Dump(fB->Errors());

    pack();
    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register<TNotesExecuter>(u"NET"_s);
    TNotesConverter::Read.clear();
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_EQ(TNotesConverter::Read, QStringList{u"câmbios de hoje"_s});
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded);
}

// An archive of an XSV and an XML file is one unit: read whole (each file by its kind), written,
// and gone from the inbox; when its XML file does not read, none of the unit is written, not
// even the XSV file's rows, and it goes aside. A bare XML file is no exchange a sender leaves:
// it is not fetched.
TEST_F(ExchangeRoad, AnArchiveOfAnXSVAndAnXMLFileIsReadWholeOrNotAtAll)
{
    MakeSites(SharedFolder());
    fA->Task().SetZipActive(false);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    const QStringList bare = Inbox(u"LJ2"_s);
    ASSERT_EQ(bare.size(), 1) << Dump(bare);
    QTemporaryDir source;
    const QString xsv = source.filePath(bare[0]);
    ASSERT_TRUE(QFile::rename(fPlace.Inbox(u"LJ2"_s) + u'/' + bare[0], xsv));
    const QString xml = source.filePath(u"câmbios de outra loja.xml"_s);
    const auto writeXml = [&](const QByteArray &ADia) {
        ASSERT_TRUE(WriteFile(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CORVANE><TABLE NAME=\"TAB_CAMBIOS\">\n"
                                   "<RECORD><FIELD NAME=\"ID\">2</FIELD><FIELD NAME=\"CODIGO\">EUR</FIELD>"
                                   "<FIELD NAME=\"DIA\">2024-03-05</FIELD><FIELD NAME=\"TAXA\">1,0825</FIELD>"
                                   "<FIELD NAME=\"TL$FLAG\">1</FIELD></RECORD>\n"
                                   "<RECORD><FIELD NAME=\"ID\">3</FIELD><FIELD NAME=\"CODIGO\">GBP</FIELD>"
                                   "<FIELD NAME=\"DIA\">"
                                       + ADia
                                       + "</FIELD><FIELD NAME=\"TL$FLAG\">1</FIELD></RECORD>\n</TABLE></CORVANE>\n"));
    };
    const QString archive = bare[0].chopped(4) + u".7z"_s;
    const auto pack = [&] {
        const tltest::TProgramRun made = tltest::Run7zz(
            {u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + archive, xsv, xml});
        ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    };

    // A bad date in the third FIELD of the second RECORD.
    writeXml("2024-02-30");
    pack();
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), QString()) << "nothing of the unit is written";
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{archive});
    EXPECT_TRUE(fB->Events().contains(u"Erro ao importar o ficheiro: câmbios de outra loja.xml."_s))
        << Dump(fB->Events());
    EXPECT_TRUE(fB->Errors().contains(u"câmbios de outra loja.xml: Linha 4: o valor 2024-02-30 do campo DIA da tabela "
                                      "TAB_CAMBIOS: não é uma data ou hora."_s))
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, archive))) << Dump(fB->Errors());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    ASSERT_TRUE(QFile::remove(fPlace.Inbox(u"LJ2"_s) + u"/recusados/"_s + archive));

    writeXml("2024-03-06");
    pack();
    const QString bareXml = u"00000000_000000000-0-LJ9-nenhum remetente.xml"_s;
    ASSERT_TRUE(WriteFile(fPlace.Inbox(u"LJ2"_s) + u'/' + bareXml, ReadFile(xml)));
    const qsizetype errorsBefore = fB->Errors().size();
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Errors().size(), errorsBefore) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1,2,3"_s);
    EXPECT_EQ(fB->Value(u"SELECT CAST(TAXA AS VARCHAR(20)) FROM TAB_CAMBIOS WHERE ID = 2"_s).toString(), u"1.082500"_s);
    EXPECT_EQ(fB->Value(u"SELECT DIA FROM TAB_CAMBIOS WHERE ID = 3"_s).toDate(), QDate(2024, 3, 6));
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 1 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Eliminado o ficheiro: "_s + archive + u'.')) << Dump(fB->Events());
    EXPECT_EQ(Inbox(u"LJ2"_s), QStringList{bareXml});
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded);
}

// ---------------------------------------------------------------- what a sender delivers

TEST_F(ExchangeRoad, ASiteWithoutDestinationsFailsToSendAndKeepsItsWindow)
{
    MakeSites(SharedFolder());
    fA->Task().FTPFolderList().clear();
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Events().contains(u"Tarefa concluída com sucesso."_s)) << "nothing to send is no failure";

    Insert(*fA, 1, u"USD"_s);
    const double before = fA->Task().LastTimeStamp();
    fA->Run(tlttExport);
    EXPECT_TRUE(
        InOrder(fA->Events(), {u"A enviar ficheiros para o servidor."_s,
                               u"Falha ao enviar a ficheiros para o servidor."_s, u"A tarefa não foi entregue!"_s}))
        << Dump(fA->Events());
    EXPECT_EQ(fA->Task().LastTimeStamp(), before);
}

// The executer of the program, except that the files it converted are gone before it delivers
// them (a cleaner of the temporary folder): a stand-in for a file the folder transporter cannot
// open, which it raises for.
class TLosingExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;
    std::optional<QStringList> ExportConvertTask() override
    {
        const std::optional<QStringList> files = TtlFTPExecuter::ExportConvertTask();
        for (const QString &item : files.value_or(QStringList()))
            QFile::remove(SyncTask().TempFolder() + item);
        return files;
    }
};

TEST_F(ExchangeRoad, AFileThatCannotBeOpenedFailsTheDeliveryAndTheRunGoesOn)
{
    MakeSites(SharedFolder());
    fA->TaskExecuters().Clear();
    fA->TaskExecuters().Register<TLosingExecuter>(u"NET"_s);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    EXPECT_TRUE(InOrder(fA->Events(),
                        {u"A enviar ficheiros para o servidor."_s, u"Falha ao enviar a ficheiros para o servidor."_s,
                         u"A tarefa não foi entregue!"_s, u"Tarefa terminada."_s}))
        << Dump(fA->Events());
    EXPECT_FALSE(Starting(fA->Errors(), u"Não foi possível abrir o ficheiro"_s).isEmpty()) << Dump(fA->Errors());
    EXPECT_EQ(fA->Task().LastTimeStamp(), 0);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
}

TEST_F(ExchangeRoad, AnFtpServerThatCannotBeReachedStopsBothHalvesBeforeAnyTransfer)
{
    tltest::TFtpEndpoint nowhere{tltest::UnusedLoopbackPort(), fShared.path()};
    MakeSites({tltkFtp, u"/"_s, fShared.path(), nowhere.Port, true});
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttBoth);
    const QStringList events = fA->Events();
    EXPECT_TRUE(InOrder(events, {u"A verificar a existência de ficheiros no servidor."_s,
                                 u"O correu um erro ao ligar ao servidor de Ftp."_s, u"A tarefa não foi importada!"_s,
                                 u"A enviar ficheiros para o servidor."_s,
                                 u"O correu um erro ao ligar ao servidor de Ftp."_s, u"A tarefa não foi entregue!"_s}))
        << Dump(events);
    EXPECT_TRUE(Starting(events, u"Foram descarregados"_s).isEmpty());
    EXPECT_EQ(fA->Errors().size(), 2) << Dump(fA->Errors());
    EXPECT_EQ(fA->Task().LastTimeStamp(), 0);
}

// ---------------------------------------------------------------- servers that fail

class ExchangeRoadFaults : public ExchangeRoad
{
protected:
    void Start(const QStringList &AFaults)
    {
        fServer = std::make_unique<tltest::TFtpServer>(AFaults);
        ASSERT_TRUE(fServer->IsRunning());
        const tltest::TFtpEndpoint &server = fServer->Endpoint();
        MakeSites({tltkFtp, u"/"_s, server.Root, server.Port, true});
        for (const QString &id : {u"LJ1"_s, u"LJ2"_s, u"LJ3"_s})
            QDir().mkpath(fPlace.Inbox(id));
    }

    std::unique_ptr<tltest::TFtpServer> fServer;
};

// The inbox is listed once a run, however many units go aside: neither the fetch of each kind,
// nor the look for what waits, nor the refused folder's look-up lists it again; the refused
// folder is listed once too.
TEST_F(ExchangeRoadFaults, AnFtpInboxIsListedOnceARunHoweverManyUnitsGoAside)
{
    Start({});
    QStringList junk;
    for (int i = 0; i < 3; ++i) {
        junk << u"00000000_00000000%1-0-LJ1-lixo.7z"_s.arg(i);
        ASSERT_TRUE(WriteFile(fPlace.Inbox(u"LJ2"_s) + u'/' + junk.last(), "isto não é um arquivo"));
    }
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), junk);
    const QString log = fServer->Log();
    const QString inbox = QFileInfo(fPlace.Inbox(u"LJ2"_s)).canonicalFilePath();
    EXPECT_EQ(log.count(u"MLSD %1 "_s.arg(inbox)) + log.count(u"LIST %1 "_s.arg(inbox)), 1) << log.toStdString();
    EXPECT_EQ(log.count(u"MLSD %1/recusados "_s.arg(inbox)) + log.count(u"LIST %1/recusados "_s.arg(inbox)), 1)
        << log.toStdString();
}

TEST_F(ExchangeRoadFaults, AnUploadCutHalfWayLeavesEachFileWholeOrNotThereAndTheChangeGoesAgain)
{
    Start({u"--drop-stor"_s, u"2"_s});
    fA->Task().FTPFolderList() = {u"LJ2"_s, u"LJ3"_s};
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    EXPECT_TRUE(
        InOrder(fA->Events(), {u"A enviar ficheiros para o servidor."_s,
                               u"Falha ao enviar a ficheiros para o servidor."_s, u"A tarefa não foi entregue!"_s}))
        << Dump(fA->Events());
    EXPECT_EQ(fA->Task().LastTimeStamp(), 0);
    // The first destination has the whole archive, the second none under a name a receiver
    // takes (what arrived of it kept its temporary name).
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 1);
    const QString archive = Inbox(u"LJ2"_s)[0];
    EXPECT_EQ(tltest::Run7zz({u"t"_s, u"-p"_s, fPlace.Inbox(u"LJ2"_s) + u'/' + archive}).ExitCode, 0);
    EXPECT_TRUE(Inbox(u"LJ3"_s, u"*.7z"_s).isEmpty()) << Dump(Inbox(u"LJ3"_s));
    EXPECT_TRUE(fServer->Log().contains(u".7z.tmp"_s)) << fServer->Log().toStdString();

    // The next run sends the change again, to both.
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fA->Events());
    EXPECT_GT(fA->Task().LastTimeStamp(), 0);
    EXPECT_EQ(Inbox(u"LJ2"_s, u"*.7z"_s).size(), 2);
    EXPECT_EQ(Inbox(u"LJ3"_s, u"*.7z"_s).size(), 1);
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

TEST_F(ExchangeRoadFaults, ADownloadCutShortStopsTheImportAndEverythingComesInOrderWithTheNextRun)
{
    Start({u"--truncate-retr"_s, u"1"_s});
    Insert(*fA, 1, u"USD"_s, u"um"_s);
    fA->Run(tlttExport);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'dois' WHERE ID = 1"_s);
    Insert(*fA, 2, u"EUR"_s);
    fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 2);

    // The first download sends half of the older archive and says it is done: the newer one
    // waits too, so that the older never lands after it.
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 1 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(
        fB->Errors().contains(u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(waiting[1])))
        << Dump(fB->Errors());
    EXPECT_TRUE(Starting(fB->Events(), u"Falha ao descompactar"_s).isEmpty()) << Dump(fB->Events());
    EXPECT_FALSE(Starting(fB->Errors(), u"O ficheiro "_s + waiting[0] + u" não foi descarregado"_s).isEmpty())
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_EQ(Inbox(u"LJ2"_s), waiting);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2"_s);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"dois"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// ---------------------------------------------------------------- what others may put in the way

// The run's folder is group-writable: a link someone put under the name the fetch writes to
// first leads nowhere; the archive arrives under a fresh name and is imported.
TEST_F(ExchangeRoad, ALinkPlantedInTheRunsFolderLeadsNowhere)
{
    for (const bool ftp : {false, true}) {
        SCOPED_TRACE(ftp ? "FTP" : "shared folder");
        MakeSites(ftp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder());
        Insert(*fA, 1, u"USD"_s);
        fA->Run(tlttExport);
        const QStringList waiting = Inbox(u"LJ2"_s);
        ASSERT_EQ(waiting.size(), 1);
        const QString victim = fShared.filePath(u"vitima.txt"_s);
        ASSERT_TRUE(WriteFile(victim, "original"));
        // The run's folder is the one the task's stored settings give.
        fB->Task().SaveToDB(false);
        ASSERT_TRUE(fB->Task().LoadFromDB(false));
        ASSERT_TRUE(QFile::link(victim, fB->Task().TempFolder() + waiting[0] + u".tmp"_s));

        fB->Run(tlttImport);
        EXPECT_EQ(ReadFile(victim), "original");
        EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
        EXPECT_EQ(Ids(*fB), u"1"_s);
        EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
        QFile::remove(fB->Task().TempFolder() + waiting[0] + u".tmp"_s);
        fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
        fA->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
    }
}

// Entries of an inbox that a fetch does not take are said in EVENTS lines, their names escaped,
// and left where they are; they change nothing of the run, which takes the archive beside them
// and succeeds: a link and a pipe named as exchange files, a folder named as an archive, names
// that are no plain file names (one with line breaks), on each transport that can hold them.
TEST_P(ExchangeRoadPlaces, WhatTheFetchLeavesOutOfTheInboxIsSaidAndFailsNothing)
{
    MakeSites(Place());
    const QString inbox = fPlace.Inbox(u"LJ2"_s) + u'/';
    ASSERT_TRUE(QDir().mkpath(inbox));
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 1);
    const QString archive = Inbox(u"LJ2"_s).first();
    QStringList said{u"A entrada pasta.7z da pasta "_s, u"O nome ..\\fora.7z da pasta "_s};
    ASSERT_TRUE(QDir().mkpath(inbox + u"pasta.7z"_s));
    ASSERT_TRUE(WriteFile(inbox + u"..\\fora.7z"_s, "x"));
    if (GetParam() == tltkNetwork) {
        ASSERT_TRUE(QFile::link(fShared.path(), inbox + u"ligacao.7z"_s));
        ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + u"cano.xsv"_s).constData(), 0600), 0);
        ASSERT_TRUE(WriteFile(inbox + u"a\nTarefa concluída com sucesso.\n.7z"_s, "x"));
        said << u"A entrada ligacao.7z da pasta "_s << u"A entrada cano.xsv da pasta "_s
             << u"O nome a\\nTarefa concluída com sucesso.\\n.7z da pasta "_s;
    }
    // A shared folder's name that is not UTF-8: its bytes shown, the name left where it is (an
    // FTP server's is fetched by its bytes: FtpTransporterTest).
    const QByteArray notText = QFile::encodeName(inbox) + "n\xE3o texto.7z";
    if (GetParam() == tltkNetwork) {
        const int fd = ::open(notText.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        said << u"O nome n\\xE3o texto.7z da pasta "_s;
    }
    const QStringList before = QDir(inbox).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    for (const QString &line : std::as_const(said))
        EXPECT_EQ(Starting(fB->Events(), line).size(), 1) << line.toStdString() << '\n' << Dump(fB->Events());
    EXPECT_EQ(fB->Events().count(u"Tarefa concluída com sucesso."_s), 1) << Dump(fB->Events());
    // Nothing of them moved: only the archive went, once stored.
    QStringList left = before;
    left.removeAll(archive);
    EXPECT_EQ(QDir(inbox).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), left);
    if (GetParam() == tltkNetwork) {
        EXPECT_EQ(::access(notText.constData(), F_OK), 0);
    }
}

// A folder the FTP server refuses to enter is an error of the run, with the server's reply.
TEST_F(ExchangeRoad, AnInboxTheFtpServerRefusesIsAnErrorOfTheRun)
{
    MakeSites(Ftp(tltest::SharedFtpServer(false)));
    ASSERT_TRUE(QDir(fPlace.Inbox(u"LJ2"_s)).removeRecursively());
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    const QStringList errors = Starting(fB->Errors(), u"Não foi possível ler a pasta "_s);
    ASSERT_FALSE(errors.isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(errors[0].contains(u"LJ2"_s) && errors[0].contains(u"550"_s)) << Dump(errors);
}

// ---------------------------------------------------------------- registration

TEST(FtpExecuterRegistration, ServesBothFileTransports)
{
    TtlTaskExecuterRegistry registry;
    TtlFTPExecuter::Register(registry);
    for (const QString &name : {u"FTP"_s, u"NET"_s}) {
        const auto *entry = registry.FindByName(name);
        ASSERT_NE(entry, nullptr) << name.toStdString();
        EXPECT_EQ(*entry->Class, typeid(TtlFTPExecuter));
    }
    EXPECT_EQ(registry.FindByName(u"EMAIL"_s), nullptr);
    TtlFTPExecuter::UnRegister(registry);
    EXPECT_EQ(registry.Count(), 0);
}

} // namespace
