// A customer and its addresses kept in step between two sites by the real NET executer: the
// family exported, written as XSV, packed by 7zz into a shared folder whose path has blanks and
// dots, fetched, read and imported one unit at a time at the other site. The faults are made
// the way they arise: a constraint of the receiver, an exchange file edited, two runs of the
// sender waiting in one inbox, an archive that does not read.

#include "engine/families/tlTEEntities.h"
#include "engine/families/tlTEStockMovimentos.h"
#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlRegisteredClasses.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "foundation/stock/uStocks.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/engine/StockSiteSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using tltest::Dump;
using tltest::TSite;

namespace {

QStringList FilesOf(const QString &AFolder)
{
    return QDir(AFolder).entryList(QDir::Files, QDir::Name);
}

class FamilyRoad : public ::testing::Test
{
public:
    void SetUp() override { MakeSites(); }

    // A new pair of sites meeting in a folder of their own.
    void MakeSites()
    {
        fA.reset();
        fB.reset();
        ++fRound;
        fA = MakeSite(u"site a %1.fdb"_s.arg(fRound), u"LJ1"_s, u"LJ2"_s);
        fB = MakeSite(u"site b %1.fdb"_s.arg(fRound), u"LJ2"_s, u"LJ1"_s);
    }

    std::unique_ptr<TSite> MakeSite(const QString &AFile, const QString &AIdLocal, const QString &ASendTo)
    {
        auto site = std::make_unique<TSite>(fInstall, fErp, AFile, AIdLocal, tlttBoth, fUnused, fTables);
        site->TaskExecuters().Clear();
        TtlFTPExecuter::Register(site->TaskExecuters());
        site->TableExecuters().Register<TtlTEClientes>(RegisteredNamesOf(TableExecuterNames(), u"TtlTEClientes"_s));
        site->TableExecuters().Register<TtlTEStockMovimentos>(
            RegisteredNamesOf(TableExecuterNames(), u"TtlTEStockMovimentos"_s));
        TtlSyncTask &task = site->Task();
        task.SetTransportKind(tltkNetwork);
        task.SetFTPPath(Root() + u'/');
        task.FTPFolderList() = {ASendTo};
        task.SetZipActive(true);
        task.SetTempFolder(fShared.path() + u"/Temp v1.0 %1 "_s.arg(fRound) + AIdLocal + u'/');
        return site;
    }

    QString Root() const { return fShared.path() + u"/Troca de dados v2.%1/.sites"_s.arg(fRound); }
    QString Inbox(const QString &AIdLocal) const { return Root() + u'/' + AIdLocal; }
    QString SetAsideLine(const QString &AName) const
    {
        return u"O ficheiro %1 não pode ser importado tal como está: foi posto de parte na pasta %2."_s.arg(
            AName, Root() + u"/LJ2/recusados"_s);
    }

    static void Customer(TSite &ASite, const QString &APk, const QString &ANome, const QStringList &AMoradas)
    {
        ASite.Db().Execute(u"UPDATE OR INSERT INTO CLIENTES (PK, NOME) VALUES (?, ?) MATCHING (PK)"_s, {APk, ANome});
        ASite.Db().Execute(u"DELETE FROM CLIENTES_MORADAS WHERE PARENT_PK = ?"_s, {APk});
        for (qsizetype i = 0; i < AMoradas.size(); ++i)
            ASite.Db().Execute(
                u"INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA, LOCALIDADE) VALUES (?, ?, ?, ?)"_s,
                {APk, i + 1, AMoradas[i], AMoradas[i].startsWith(u"recusada"_s) ? u"Recusada"_s : u"Braga"_s});
    }

    static QString Moradas(TSite &ASite, const QString &APk)
    {
        return ASite
            .Value(u"SELECT LIST(MORADA, '/') FROM (SELECT MORADA FROM CLIENTES_MORADAS WHERE PARENT_PK = ? "
                   "ORDER BY LINHA)"_s,
                   {APk})
            .toString();
    }

    // The sender's bare exchange files of one run: edited by AEdit, then left in the inbox as
    // they are (one unit) or packed by 7zz into one archive named APacked.
    void SendBare(const std::function<void(const QString &, QByteArray &)> &AEdit, const QString &APacked = {})
    {
        fA->Task().SetZipActive(false);
        const QStringList before = FilesOf(Inbox(u"LJ2"_s));
        fA->Run(tlttExport);
        fA->Task().SetZipActive(true);
        QStringList sent = FilesOf(Inbox(u"LJ2"_s));
        for (const QString &name : before)
            sent.removeAll(name);
        ASSERT_FALSE(sent.isEmpty());
        QTemporaryDir source;
        QStringList packed;
        for (const QString &name : sent) {
            QFile file(Inbox(u"LJ2"_s) + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QByteArray content = file.readAll();
            file.close();
            AEdit(name, content);
            QFile out(APacked.isEmpty() ? file.fileName() : source.filePath(name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(content);
            packed << out.fileName();
            if (!APacked.isEmpty()) {
                ASSERT_TRUE(QFile::remove(file.fileName()));
            }
        }
        if (APacked.isEmpty())
            return;
        const tltest::TProgramRun made = tltest::Run7zz(
            QStringList{u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, Inbox(u"LJ2"_s) + u'/' + APacked} + packed);
        ASSERT_EQ(made.ExitCode, 0) << made.Errors.constData();
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    tltest::TExchange fUnused;
    QTemporaryDir fShared{QDir::tempPath() + u"/trovelink shared.XXXXXX"_s};
    std::unique_ptr<TSite> fA, fB;
    int fRound = 0;
    QStringList fTables{u"CLIENTES"_s}; // the tasks' tables
};

// Drops a column from the XSV file of a table: one field fewer announced, its field entry and
// its value in every row.
void DropColumn(QByteArray &AContent, const QByteArray &AColumn)
{
    QList<QByteArray> lines = AContent.split('\n');
    qsizetype index = -1;
    for (QByteArray &line : lines) {
        if (line.startsWith("\\T")) {
            QList<QByteArray> parts = line.trimmed().split(';');
            parts.last() = QByteArray::number(parts.last().toInt() - 1);
            line = parts.join(';') + (line.endsWith('\r') ? "\r" : "");
            continue;
        }
        QList<QByteArray> parts = line.split('|');
        if (line.startsWith("\\F")) {
            parts[0] = parts[0].mid(2);
            for (qsizetype i = 0; i < parts.size(); ++i)
                if (parts[i].split(';').value(0) == AColumn)
                    index = i;
            ASSERT_GE(index, 0) << line.constData();
            parts.removeAt(index);
            line = "\\F" + parts.join('|');
        } else if (index >= 0 && parts.size() > index) {
            parts.removeAt(index);
            line = parts.join('|');
        }
    }
    AContent = lines.join('\n');
}

// B holds customer C1 with three addresses; what arrives, and what B holds afterwards, its
// lines and the run's result. A unit that cannot be stored whole changes nothing at B.
TEST_F(FamilyRoad, EachUnitReplacesTheAddressesOfItsCustomersWholeOrNotAtAll)
{
    struct TCase
    {
        const char *Name;
        QString Pk;
        std::function<void(FamilyRoad &)> Send;
        QString Moradas; // B's addresses of Pk afterwards
        bool Succeeds;
        QStringList Errors; // lines among B's ERRORS
    };
    const QString old = u"velha 1/velha 2/velha 3"_s;
    const QList<TCase> cases{
        {"two addresses for three",
         u"C1"_s,
         [](FamilyRoad &R) { R.fA->Run(tlttExport); },
         u"nova 1/nova 2"_s,
         true,
         {}},
        {"a key with a quote", u"O'Neil"_s, [](FamilyRoad &R) { R.fA->Run(tlttExport); }, u"nova 1/nova 2"_s, true, {}},
        {"an address the receiver refuses",
         u"C1"_s,
         [](FamilyRoad &R) {
             Customer(*R.fA, u"C1"_s, u"nome novo"_s, {u"nova 1"_s, u"recusada 2"_s});
             R.fA->Run(tlttExport);
         },
         old,
         false,
         {u"Registo não incorporado com os registos que o acompanham: [CLIENTES]: (PK=C1)."_s}},
        {"the addresses without their link column",
         u"C1"_s,
         [](FamilyRoad &R) {
             R.SendBare([](const QString &AName, QByteArray &AContent) {
                 if (AContent.startsWith("\\TCLIENTES_MORADAS"))
                     DropColumn(AContent, "PARENT_PK");
                 Q_UNUSED(AName);
             });
         },
         old,
         false,
         {u"A tabela [CLIENTES_MORADAS] chegou sem a coluna de ligação [PARENT_PK]."_s}},
        {"two versions in one inbox",
         u"C1"_s,
         [](FamilyRoad &R) {
             R.fA->Run(tlttExport);
             Customer(*R.fA, u"C1"_s, u"nome novo"_s, {u"nova 1"_s});
             R.fA->Run(tlttExport);
         },
         u"nova 1"_s,
         true,
         {}},
        {"a second archive that does not read",
         u"C1"_s,
         [](FamilyRoad &R) {
             R.fA->Run(tlttExport);
             const QString first = FilesOf(R.Inbox(u"LJ2"_s)).value(0);
             Customer(*R.fA, u"C2"_s, u"outro"_s, {u"outra 1"_s});
             R.SendBare(
                 [](const QString &, QByteArray &AContent) {
                     if (AContent.startsWith("\\TCLIENTES_MORADAS"))
                         AContent.replace("outra 1", "outra 1|a mais");
                 },
                 first.chopped(3) + u"_b.7z"_s);
         },
         u"nova 1/nova 2"_s,
         false,
         {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        MakeSites();
        Customer(*fB, c.Pk, u"nome velho"_s, {u"velha 1"_s, u"velha 2"_s, u"velha 3"_s});
        fA->Tick(); // A's customer is the later change
        Customer(*fA, c.Pk, u"nome novo"_s, {u"nova 1"_s, u"nova 2"_s});
        fB->Db().Execute(u"ALTER TABLE CLIENTES_MORADAS ADD CONSTRAINT CK_TESTE CHECK (LOCALIDADE <> 'Recusada')"_s);
        fB->MarkSent();
        c.Send(*this);
        const QStringList waiting = FilesOf(Inbox(u"LJ2"_s));
        ASSERT_FALSE(waiting.isEmpty());

        fB->Run(tlttImport);
        const QStringList errors = fB->Errors();
        EXPECT_EQ(fB->Task().LastOutcome().Result, c.Succeeds ? TtlRunResult::Succeeded : TtlRunResult::Failed)
            << Dump(errors);
        EXPECT_EQ(Moradas(*fB, c.Pk), c.Moradas);
        EXPECT_EQ(fB->Value(u"SELECT NOME FROM CLIENTES WHERE PK = ?"_s, {c.Pk}).toString(),
                  c.Moradas == old ? u"nome velho"_s : u"nome novo"_s);
        for (const QString &line : c.Errors)
            EXPECT_TRUE(errors.contains(line)) << line.toStdString() << "\n" << Dump(errors);
        if (c.Succeeds) {
            EXPECT_TRUE(errors.isEmpty()) << Dump(errors);
            EXPECT_TRUE(FilesOf(Inbox(u"LJ2"_s)).isEmpty());
        } else {
            // What cannot be stored is set aside with its line; nothing stays to be read again.
            const QStringList refused = FilesOf(Inbox(u"LJ2"_s) + u"/recusados"_s);
            ASSERT_FALSE(refused.isEmpty());
            for (const QString &name : refused)
                EXPECT_TRUE(errors.contains(SetAsideLine(name))) << Dump(errors);
            EXPECT_TRUE(FilesOf(Inbox(u"LJ2"_s)).isEmpty()) << Dump(FilesOf(Inbox(u"LJ2"_s)));
        }
        EXPECT_TRUE(fB->Value(u"SELECT COUNT(*) FROM CLIENTES WHERE PK = 'C2'"_s).toInt() == 0);
    }
}

// The way back: B's change to the customer reaches A with its addresses.
TEST_F(FamilyRoad, ACustomerTravelsWithItsAddressesBothWays)
{
    Customer(*fA, u"C1"_s, u"em A"_s, {u"rua A1"_s, u"rua A2"_s});
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Moradas(*fB, u"C1"_s), u"rua A1/rua A2"_s);

    Customer(*fB, u"C1"_s, u"em B"_s, {u"rua B1"_s});
    fB->Run(tlttExport);
    fA->Run(tlttImport);
    ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
    EXPECT_EQ(Moradas(*fA, u"C1"_s), u"rua B1"_s);
    EXPECT_EQ(fA->Value(u"SELECT NOME FROM CLIENTES WHERE PK = 'C1'"_s).toString(), u"em B"_s);
}

// A purchase's movements through a real exchange. A take-back of the receiver's applied movement
// that does not end in time writes nothing and leaves the archive in the inbox; the next run,
// with the queue free, writes it, and the stock is the arriving quantity alone.
TEST_F(FamilyRoad, AnArchiveWhoseTakeBackDoesNotEndInTimeStaysForTheNextRun)
{
    fTables = {u"STOCK_MOVIMENTOS"_s};
    MakeSites();
    const QString guid = u"0A1B2C3D-0000-4000-8000-000000000001"_s;
    for (TSite *site : {fA.get(), fB.get()}) {
        tltest::SeedPurchases(*site);
        tltest::AddPurchase(*site, 1);
    }
    tltest::AddPurchaseMovement(*fB, 1, u"A1"_s, 5, 1, guid);
    tltest::AddStockRow(*fB, u"A1"_s, 5);
    fA->Tick(); // A's movement is the later change
    tltest::AddPurchaseMovement(*fA, 1, u"A1"_s, 7, 1, guid);
    fA->Run(tlttExport);
    const QStringList waiting = FilesOf(Inbox(u"LJ2"_s));
    ASSERT_EQ(waiting.size(), 1) << Dump(fA->Errors());

    fB->TaskExecuters().Clear();
    fB->TaskExecuters().Register(&typeid(TtlFTPExecuter), u"NET"_s, [](TtlSyncTask &ATask) {
        auto executer = std::make_unique<TtlFTPExecuter>(ATask);
        executer->SetStockQueueWaitLimit(std::chrono::milliseconds(300));
        return std::unique_ptr<TtlTaskExecuter>(std::move(executer));
    });
    tltest::TStockRowLock lock;
    lock.Hold(*fB);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    bool said = false;
    for (const QString &line : fB->Errors())
        said = said || line.startsWith(u"A tarefa falhou: A anulação dos movimentos de stocks existentes"_s);
    EXPECT_TRUE(said) << Dump(fB->Errors());
    EXPECT_EQ(FilesOf(Inbox(u"LJ2"_s)), waiting);
    EXPECT_TRUE(FilesOf(Inbox(u"LJ2"_s) + u"/recusados"_s).isEmpty());
    EXPECT_EQ(fB->Value(u"SELECT LIST(CAST(QTD_TOTAL AS INTEGER)) FROM STOCK_MOVIMENTOS"_s).toString(), u"5"_s);

    lock.Release();
    ASSERT_NE(GThreadStockController, nullptr);
    ASSERT_TRUE(GThreadStockController->WaitUntilIdle(std::chrono::seconds(60)));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_TRUE(FilesOf(Inbox(u"LJ2"_s)).isEmpty());
    EXPECT_EQ(fB->Value(u"SELECT LIST(CAST(QTD_TOTAL AS INTEGER) || ':' || STK_OK || ':' || ANULADO) "
                        "FROM STOCK_MOVIMENTOS"_s)
                  .toString(),
              u"7:1:0"_s);
    EXPECT_DOUBLE_EQ(tltest::SiteStock(*fB, u"A1"_s), 7.0);
}

// A purchase's movements arrive and are written, and their stock job at the receiver fails (the
// ERP's stock procedure refuses): the exchange's import through the transport's own loop fails
// with the job's line, as the run's outcome says.
TEST_F(FamilyRoad, AStockJobThatFailsFailsTheImportOfItsExchange)
{
    fTables = {u"STOCK_MOVIMENTOS"_s};
    MakeSites();
    for (TSite *site : {fA.get(), fB.get()}) {
        tltest::SeedPurchases(*site);
        tltest::AddPurchase(*site, 1);
    }
    tltest::AddPurchaseMovement(*fA, 1, u"A1"_s, 7, 1);
    fA->Run(tlttExport);
    ASSERT_EQ(FilesOf(Inbox(u"LJ2"_s)).size(), 1) << Dump(fA->Errors());

    tltest::SetProcedureFault(fB->Db(), u"STOCK_ARMAZENS_CHECK_INSERT"_s);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed) << Dump(fB->Events());
    EXPECT_EQ(fB->Value(u"SELECT LIST(CAST(QTD_TOTAL AS INTEGER)) FROM STOCK_MOVIMENTOS"_s).toString(), u"7"_s);
    EXPECT_EQ(fB->Errors().filter(u"O processamento de stocks do documento FC A 1/2024 falhou"_s).size(), 1)
        << Dump(fB->Errors());
    EXPECT_FALSE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
}

} // namespace
