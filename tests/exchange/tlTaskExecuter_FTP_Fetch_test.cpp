// How a unit is fetched and finished (ExchangeRoadSupport.h): read oldest first and deleted once
// stored, under a name of the run's own; and when anything fails on the way (a download cut
// short, a lost connection, a full disk, a stop, a transport call, a delete), the unit stays in
// the inbox and the next run brings everything in order.

#include "tests/exchange/ExchangeRoadSupport.h"

#include "engine/tlTableExecuter.h"
#include "exchange/tlExchangeTransport.h"
#include "exchange/tlFileTransporters.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "exchange/tlTransferBounds.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

TEST_F(ExchangeRoad, AnEmptyInboxOfASharedFolderIsASuccessAndEveryArchiveIsDeletedAfterTheImport)
{
    MakeSites(SharedFolder());
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 0 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());

    // Three exports wait; they are read oldest first, so the last change wins.
    ExportRow(1, u"USD"_s, u"um"_s);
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

// A file of any name up to 255 bytes is fetched under a temporary name made here and arrives
// under its own, so that no name wedges the inbox: one of 255 bytes ahead of a genuine exchange
// goes aside (it is no archive) under its own name, and the genuine one arrives behind it.
TEST_P(ExchangeRoadPlaces, AFileOf255BytesAheadOfAGenuineExchangeDoesNotHoldItBack)
{
    MakeSites(Place());
    const QString longName = QString(252, u'0') + u".7z"_s;
    ASSERT_EQ(QFile::encodeName(longName).size(), 255);
    ASSERT_TRUE(QDir().mkpath(fPlace.Inbox(u"LJ2"_s)));
    ASSERT_TRUE(WriteFile(InboxFile(longName), "isto não é um arquivo"));
    ExportRow(1, u"USD"_s);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 2);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{longName});
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, longName))) << Dump(fB->Errors());
    EXPECT_TRUE(FilesOf(fB->Task().TempFolder()).isEmpty()) << Dump(FilesOf(fB->Task().TempFolder()));
}

// The run's folder is group-writable: a link someone put under the name the fetch writes to
// first leads nowhere; the archive arrives under a fresh name and is imported.
TEST_F(ExchangeRoad, ALinkPlantedInTheRunsFolderLeadsNowhere)
{
    for (const bool ftp : {false, true}) {
        SCOPED_TRACE(ftp ? "FTP" : "shared folder");
        MakeSites(ftp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder());
        const QStringList waiting = ExportRow(1, u"USD"_s);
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

// The executer of the program, except that while it writes a unit another process puts a
// folder in the place of the unit's file in the inbox, so that the delete cannot work: a
// stand-in for a share that refuses deletes, which no folder of a root test run refuses.
class TUndeletableExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;
    TtlImportTotals ImportFromMemData() override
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
    UseExecuter<TUndeletableExecuter>(*fB);
    const QStringList waiting = ExportRow(1, u"USD"_s);
    ASSERT_EQ(waiting.size(), 1);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(Starting(fB->Events(), u"Eliminado o ficheiro"_s).isEmpty()) << Dump(fB->Events());
    EXPECT_FALSE(Starting(fB->Errors(), u"Não foi possível eliminar o ficheiro"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_FALSE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
}

// ---------------------------------------------------------------- cut short, stopped, failing

// A download cut short leaves its archive in the inbox and the run short of it; the newer
// archive after it is read at once, and the older one, fetched whole by the next run, writes
// nothing older than what the newer wrote.
TEST_F(ExchangeRoadFaults, ADownloadCutShortLeavesItsArchiveForTheNextRunAndHoldsNoneBack)
{
    Start({u"--truncate-retr"_s, u"1"_s});
    ExportRow(1, u"USD"_s, u"um"_s);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'dois' WHERE ID = 1"_s);
    const QStringList waiting = ExportRow(2, u"EUR"_s);
    ASSERT_EQ(waiting.size(), 2);

    // The first download sends half of the older archive and says it is done.
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 1 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(Starting(fB->Events(), u"Falha ao descompactar"_s).isEmpty()) << Dump(fB->Events());
    EXPECT_FALSE(Starting(fB->Errors(), u"O ficheiro "_s + waiting[0] + u" não foi descarregado"_s).isEmpty())
        << Dump(fB->Errors());
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"1,2"_s);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"dois"_s);
    EXPECT_EQ(Inbox(u"LJ2"_s), QStringList{waiting[0]});

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1,2"_s);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"dois"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty());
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
    EXPECT_TRUE(errors.contains(u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(waiting[0])))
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

// The program asked to end (SIGTERM) while an import goes through its units: no unit starts
// after it, the ones not reached stay in the inbox, the run fails with the reason, and the
// next run brings them.
class TEndingExecuter : public TtlFTPExecuter
{
public:
    using TtlFTPExecuter::TtlFTPExecuter;
    static inline std::atomic<bool> Ending{false};
    TtlImportTotals ImportFromMemData() override
    {
        const TtlImportTotals written = TtlFTPExecuter::ImportFromMemData();
        Ending = true;
        return written;
    }
};

TEST_F(ExchangeRoad, AStopEndsTheImportBetweenUnitsAndTheRestWait)
{
    MakeSites(SharedFolder());
    for (int id = 1; id <= 3; ++id)
        ExportRow(id, u"C%1"_s.arg(id));
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 3);
    UseExecuter<TEndingExecuter>(*fB);
    TEndingExecuter::Ending = false;
    SetRunStopCheck([]() noexcept { return TEndingExecuter::Ending.load(); });
    auto noCheck = Finally([] { SetRunStopCheck(nullptr); });

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_EQ(Inbox(u"LJ2"_s).size(), 2);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty());
    EXPECT_TRUE(fB->Errors().contains(u"A importação foi interrompida: o programa vai terminar."_s))
        << Dump(fB->Errors());

    SetRunStopCheck(nullptr);
    fB->TaskExecuters().Clear();
    TtlFTPExecuter::Register(fB->TaskExecuters());
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2,3"_s) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

// A run both ways that the request stopped between two units starts no export: what this site
// changed waits for the next run, and the run says why once.
TEST_F(ExchangeRoad, AStopBetweenUnitsStartsNoExport)
{
    MakeSites(SharedFolder());
    for (int id = 1; id <= 2; ++id)
        ExportRow(id, u"C%1"_s.arg(id));
    Insert(*fB, 100, u"B1"_s, {});
    UseExecuter<TEndingExecuter>(*fB);
    TEndingExecuter::Ending = false;
    SetRunStopCheck([]() noexcept { return TEndingExecuter::Ending.load(); });
    auto noCheck = Finally([] { SetRunStopCheck(nullptr); });

    fB->Run(tlttBoth);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fB->Errors(), QStringList{u"A importação foi interrompida: o programa vai terminar."_s})
        << Dump(fB->Errors());
    EXPECT_TRUE(Starting(fB->Events(), u"A exportar"_s).isEmpty()) << Dump(fB->Events());
    EXPECT_TRUE(Inbox(u"LJ1"_s).isEmpty());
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
    UseExecuter<TFailingTransportExecuter>(*fB, {u"NET"_s, u"FTP"_s});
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
        ASSERT_TRUE(QFile::copy(InboxFile(name), kept.filePath(name)));
    const auto restore = [&] {
        for (const QString &name : Inbox(u"LJ2"_s))
            QFile::remove(InboxFile(name));
        for (const QString &name : sent)
            ASSERT_TRUE(QFile::copy(kept.filePath(name), InboxFile(name)));
        fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
        // As B was before any of them came.
        fInstall.Connect(u"trovelink_logs.fdb"_s)->Execute(u"DELETE FROM APPLIED_UNITS"_s);
    };
    const auto everything = [&] {
        EXPECT_EQ(Ids(*fB), u"1,2,3,100"_s);
        EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 100"_s).toString(), u"versão 3"_s);
        EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    };

    const auto nothingWentUnstored = [&] {
        const QStringList waiting = Inbox(u"LJ2"_s);
        for (qsizetype i = 0; i < sent.size(); ++i) {
            if (!waiting.contains(sent[i])) {
                EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE ID = ?"_s, {i + 1}).toInt(), 1)
                    << sent[i].toStdString() << " went without its row";
            }
        }
        EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
    };
    // At least: open, two gets, two listings, three deletions.
    FailEachCallInTurn(*fB, TFailingTransportExecuter::FailAt, TFailingTransportExecuter::Calls, 6, restore,
                       nothingWentUnstored, everything);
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
    UseExecuter<TFirstDeleteFailsExecuter>(*fB);
    TFirstDeleteFailsExecuter::Failed = false;
    ExportRow(1, u"USD"_s, u"velho"_s);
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

// The connection lost while an exchange file is read (met when its rows are written) is no
// fault of the exchange's: it stays in the inbox, nothing is set aside, the run fails with the
// reason, and the next run imports every row once.
TEST_P(ExchangeRoadCuts, AConnectionCutWhileAFileIsReadLeavesTheExchangeInTheInbox)
{
    const TCutCase &c = GetParam();
    MakeSites(c.Kind == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder());
    UseExecuter<TCutWhileReadingExecuter>(*fB, {u"NET"_s, u"FTP"_s});
    if (c.Xml) {
        QTemporaryDir source;
        const QString xml = source.filePath(u"câmbios.xml"_s);
        ASSERT_TRUE(WriteFile(xml, tltest::ThreeRatesXml()));
        ASSERT_NO_FATAL_FAILURE(PackIntoInbox(u"20240105_090000000-0-LJ1-Envio_LJ1.7z"_s, {xml}));
    } else {
        tltest::ExportThreeRates(*fA);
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

    tltest::ImportThreeRatesOnce(*fB);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
}

INSTANTIATE_TEST_SUITE_P(Reads, ExchangeRoadCuts,
                         ::testing::Values(TCutCase{"SharedFolderXsv", tltkNetwork, false},
                                           TCutCase{"SharedFolderXml", tltkNetwork, true},
                                           TCutCase{"FtpXsv", tltkFtp, false}, TCutCase{"FtpXml", tltkFtp, true}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
