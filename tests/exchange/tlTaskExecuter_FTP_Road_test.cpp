// The whole road between two sites (ExchangeRoadSupport.h): a change exported at one site is
// imported at the other and not sent back, over a shared folder and an FTP server, with and
// without a password; a master with its children one unit at a time; each file of a unit read
// by the converter of its kind; what a sender delivers, and how a delivery fails.

#include "tests/exchange/ExchangeRoadSupport.h"

#include "engine/tlTableExecuter.h"
#include "exchange/tlConverterRegistry.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/memtable/MemTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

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
        {u"l"_s, u"-ba"_s, u"-slt"_s, u"-pnot the password"_s, InboxFile(waiting[0])});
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

TEST_F(ExchangeRoad, BareExchangeFilesOfASenderThatDoesNotPackAreFetchedToo)
{
    MakeSites(SharedFolder());
    fA->Task().SetZipActive(false);
    const QStringList waiting = ExportRow(1, u"USD"_s);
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

    ExportRow(1, u"USD"_s, u"Dólar"_s);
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
    ExportRow(1, u"USD"_s);
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    QStringList made = QDir(fPlace.RootOnDisk).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    made.sort();
    EXPECT_EQ(made, (QStringList{u"LJ1"_s, u"LJ2"_s}));
}

// ---------------------------------------------------------------- one unit at a time

// The exchange rates with their lines, as a table family carries a master and its children:
// an arriving master replaces the lines the site holds for it.
class TCambiosFamily : public TtlTableExecuter
{
public:
    explicit TCambiosFamily(TtlTableRun &ARun)
        : TtlTableExecuter(ARun), fLinhas(CreateTableDataSet(u"TAB_CAMBIOS_LINHAS"_s))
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
        Services().DeleteRowsByField(u"TAB_CAMBIOS_LINHAS"_s, u"PARENT_PK"_s, codigo);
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
    QTemporaryDir source;
    QString bare;
    ASSERT_NO_FATAL_FAILURE(TakeBareExport(1, u"USD"_s, {}, source.path(), bare));
    const QString xsv = source.filePath(bare);
    const QString notes = source.filePath(u"notas da loja.txt"_s);
    ASSERT_TRUE(WriteFile(notes, "câmbios de hoje"));
    const QString archive = bare.chopped(4) + u".7z"_s;

    ASSERT_NO_FATAL_FAILURE(PackIntoInbox(archive, {xsv, notes}));
    fB->Run(tlttImport);
    EXPECT_TRUE(Ids(*fB).isEmpty());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{archive});
    EXPECT_TRUE(fB->Errors().contains(u"O ficheiro notas da loja.txt do arquivo %1 não foi importado."_s.arg(archive)))
        << Dump(fB->Errors());

    ASSERT_NO_FATAL_FAILURE(PackIntoInbox(archive, {xsv, notes}));
    UseExecuter<TNotesExecuter>(*fB);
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
    QTemporaryDir source;
    QString bare;
    ASSERT_NO_FATAL_FAILURE(TakeBareExport(1, u"USD"_s, {}, source.path(), bare));
    const QString xsv = source.filePath(bare);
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
    const QString archive = bare.chopped(4) + u".7z"_s;

    // A bad date in the third FIELD of the second RECORD.
    writeXml("2024-02-30");
    ASSERT_NO_FATAL_FAILURE(PackIntoInbox(archive, {xsv, xml}));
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
    ASSERT_NO_FATAL_FAILURE(PackIntoInbox(archive, {xsv, xml}));
    const QString bareXml = u"00000000_000000000-0-LJ9-nenhum remetente.xml"_s;
    ASSERT_TRUE(WriteFile(InboxFile(bareXml), ReadFile(xml)));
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
    UseExecuter<TLosingExecuter>(*fA);
    ExportRow(1, u"USD"_s);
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

TEST_F(ExchangeRoadFaults, AnUploadCutHalfWayLeavesEachFileWholeOrNotThereAndTheChangeGoesAgain)
{
    Start({u"--drop-stor"_s, u"2"_s});
    fA->Task().FTPFolderList() = {u"LJ2"_s, u"LJ3"_s};
    ExportRow(1, u"USD"_s);
    EXPECT_TRUE(
        InOrder(fA->Events(), {u"A enviar ficheiros para o servidor."_s,
                               u"Falha ao enviar a ficheiros para o servidor."_s, u"A tarefa não foi entregue!"_s}))
        << Dump(fA->Events());
    EXPECT_EQ(fA->Task().LastTimeStamp(), 0);
    // The first destination has the whole archive, the second none under a name a receiver
    // takes (what arrived of it kept its temporary name).
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 1);
    const QString archive = Inbox(u"LJ2"_s)[0];
    EXPECT_EQ(tltest::Run7zz({u"t"_s, u"-p"_s, InboxFile(archive)}).ExitCode, 0);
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
