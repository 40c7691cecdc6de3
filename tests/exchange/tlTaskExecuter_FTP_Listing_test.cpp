// What the listing of a site's inbox offers a run (ExchangeRoadSupport.h): nothing new is a

#include "exchange/tlTaskExecuter_FTP.h"
// success; a file still being written, entries that are no exchange files and names that are no
// plain file names are left where they are and said; a run takes at most its bound of files;
// an FTP inbox is listed once a run; a folder the server refuses fails the run.

#include "tests/exchange/ExchangeRoadSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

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

// A server that leaves out the facts' last ";" in its MLSD lines ("type=file;size=8 a; b.7z"):
// a name that holds "; " is read whole, fetched, imported and deleted.
TEST_F(ExchangeRoadFaults, AnMlsdNameHoldingASemicolonIsReadWhole)
{
    Start({u"--mlsd-unended"_s});
    const QStringList waiting = ExportRow(1, u"USD"_s);
    ASSERT_EQ(waiting.size(), 1);
    const QString name = QString(waiting[0]).replace(u".7z"_s, u"; cópia b.7z"_s);
    ASSERT_TRUE(QFile::rename(InboxFile(waiting[0]), InboxFile(name)));

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(fB->Events().contains(u"Eliminado o ficheiro: "_s + name + u'.')) << Dump(fB->Events());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
}

TEST_F(ExchangeRoad, AFileStillBeingWrittenIsNotFetched)
{
    MakeSites(SharedFolder());
    const QStringList waiting = ExportRow(1, u"USD"_s);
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

// A folder inbox gives a run at most NET_MAX_FILES files, the oldest first, as FTP_MAX_FILES
// does for a server: the rest wait for the next run, which is not the success of a run that
// took everything.
TEST_F(ExchangeRoad, AFolderInboxGivesARunAtMostItsBoundOfFiles)
{
    MakeSites(SharedFolder());
    for (int id = 1; id <= 3; ++id)
        ExportRow(id, u"C%1"_s.arg(id));
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 3);
    ASSERT_TRUE(WriteFile(fInstall.FilePath(u"trovelink.ini"_s), "[Trovelink]\r\nNET_MAX_FILES=2\r\n"));

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,2"_s) << Dump(fB->Errors());
    EXPECT_EQ(Inbox(u"LJ2"_s), QStringList{waiting[2]});
    EXPECT_EQ(Starting(fB->Errors(), u"A pasta "_s)
                  .filter(u"tem 3 ficheiros *.7z e copiam-se 2 por execução: 1 ficam "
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

// The inbox is listed once a run, however many units go aside: neither the fetch of each kind,
// nor the look for what waits, nor the refused folder's look-up lists it again; the refused
// folder is listed once too.
TEST_F(ExchangeRoadFaults, AnFtpInboxIsListedOnceARunHoweverManyUnitsGoAside)
{
    Start({});
    QStringList junk;
    for (int i = 0; i < 3; ++i) {
        junk << u"00000000_00000000%1-0-LJ1-lixo.7z"_s.arg(i);
        ASSERT_TRUE(WriteFile(InboxFile(junk.last()), "isto não é um arquivo"));
    }
    ExportRow(1, u"USD"_s);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), junk);
    const QString log = fServer->Log();
    const QString inbox = QFileInfo(fPlace.Inbox(u"LJ2"_s)).canonicalFilePath();
    EXPECT_EQ(log.count(u"MLSD %1 "_s.arg(inbox)) + log.count(u"LIST %1 "_s.arg(inbox)), 1) << log.toStdString();
    EXPECT_EQ(log.count(u"MLSD %1/recusados "_s.arg(inbox)) + log.count(u"LIST %1/recusados "_s.arg(inbox)), 1)
        << log.toStdString();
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
    ExportRow(1, u"USD"_s);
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

} // namespace
