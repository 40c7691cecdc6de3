// The program itself, started as a process: a copy of the executable in an installation folder
// with its three databases, its settings file and the ERP settings file that points the
// databases at the private test server; a runtime folder of its own for the single-instance
// lock. The command line, the exit status, the single instance and the start without a display.

#include "shell/tlApplication.h"
#include "shell/tlSingleInstance.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/common/ErpDatabase.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/exchange/FtpTestServer.h"
#include "tests/exchange/MailTestServer.h"
#include "tests/platform/FBTestDatabase.h"
#include "tests/shell/DemoSitesSupport.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class TProgramCopy
{
public:
    explicit TProgramCopy(bool AWithDatabases = true, const QByteArray &AExtraSettings = {})
        : fRuntime(QDir::tempPath() + u"/trovelink-runtime-XXXXXX"_s)
    {
        QFile::setPermissions(fRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString folder = Folder();
        if (!AWithDatabases)
            for (const char *name : {"trovelink.fdb", "trovelink_tasks.fdb", "trovelink_logs.fdb"})
                QFile::remove(folder + QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(tltest::TrovelinkExecutable(), Executable()));
        QFile::setPermissions(Executable(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(tltest::WriteFileBytes(folder + u"trovelink.ini"_s,
                                           "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD="
                                               + ToAnsi(ScramblePassword(tltest::TestFBPassword(), u"DB_PASSWORD"_s))
                                               + "\r\n" + AExtraSettings));
        // The ERP's own settings: its databases, and so the program's, behind the test server.
        EXPECT_TRUE(tltest::WriteFileBytes(
            folder + u"Ledgora.ini"_s, "[Ledgora]\r\nSERVER_LINUX=1\r\nSERVER_NAME=" + tltest::TestFBServer().toLatin1()
                                           + "\r\nSERVER_PATH=" + QFile::encodeName(folder) + "\r\n"));
    }

    // Points the ERP settings, and so the program's databases, at another server ("host/port").
    void UseDatabaseServer(const QString &AServer) const
    {
        EXPECT_TRUE(tltest::WriteFileBytes(Folder() + u"Ledgora.ini"_s,
                                           "[Ledgora]\r\nSERVER_LINUX=1\r\nSERVER_NAME=" + AServer.toLatin1()
                                               + "\r\nSERVER_PATH=" + QFile::encodeName(Folder()) + "\r\n"));
    }

    QString Folder() const { return fInstall.Folder(); }
    QString Executable() const { return Folder() + u"trovelink"_s; }
    QString RuntimeFolder() const { return fRuntime.path(); }
    const tltest::TProgramInstall &Install() const { return fInstall; }

    // No display, no platform chosen: what cron gives.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SSH_CONNECTION", "XRDP_SESSION"})
            env.remove(QString::fromLatin1(name));
        env.insert(u"XDG_RUNTIME_DIR"_s, RuntimeFolder());
        return env;
    }

    // A display for the window: the offscreen platform.
    QProcessEnvironment WindowEnvironment() const
    {
        QProcessEnvironment env = Environment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        return env;
    }

    // The desktop the tests run on: the X display of a run under Xvfb, else the offscreen one.
    QProcessEnvironment DesktopEnvironment() const
    {
        if (!OnAnXDisplay())
            return WindowEnvironment();
        QProcessEnvironment env = Environment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        for (const char *name : {"DISPLAY", "XAUTHORITY"})
            if (!qEnvironmentVariableIsEmpty(name))
                env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        return env;
    }
    static bool OnAnXDisplay()
    {
        return qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(u"xcb"_s) && !qEnvironmentVariableIsEmpty("DISPLAY");
    }

    // Starts the program with its window and waits until the window listens for a second start.
    ::testing::AssertionResult StartWindow(QProcess &AProcess, const QProcessEnvironment &AEnv) const
    {
        Start(AProcess, {}, AEnv);
        if (!AProcess.waitForStarted(10000))
            return ::testing::AssertionFailure() << "the program did not start";
        const QString socket = RuntimeFolder() + u"/Trovelink.socket"_s;
        for (int i = 0; i < 300 && !QFileInfo::exists(socket); ++i)
            QTest::qWait(100);
        if (!QFileInfo::exists(socket))
            return ::testing::AssertionFailure()
                   << "the program did not get to its window: " << AProcess.readAllStandardError().toStdString();
        return ::testing::AssertionSuccess();
    }

    void Start(QProcess &AProcess, const QStringList &AArguments, const QProcessEnvironment &AEnv = {}) const
    {
        AProcess.setProcessEnvironment(AEnv.isEmpty() ? Environment() : AEnv);
        AProcess.setWorkingDirectory(QDir::tempPath());
        AProcess.start(Executable(), AArguments);
        AProcess.closeWriteChannel();
    }

    using TResult = tltest::TDemoSites::TResult;
    TResult Run(const QStringList &AArguments, const QProcessEnvironment &AEnv = {}) const
    {
        QProcess program;
        Start(program, AArguments, AEnv);
        return tltest::WaitForExit(program, 60000, "the program");
    }

    void StoreTask(const QString &AName, TtlTransportKind AKind, bool AActive) const
    {
        TtlSyncTask task;
        task.SetName(AName);
        task.SetTransportKind(AKind);
        task.SetActive(AActive);
        task.SetFTPServer(u"127.0.0.1"_s);
        task.SetFTPPort(tltest::UnusedLoopbackPort());
        task.SaveToDB(false);
    }

private:
    tltest::TProgramInstall fInstall;
    QTemporaryDir fRuntime;
};

// The way from the program to the test server, through the test: every connection is held,
// unanswered, until Release(), and relayed both ways from then on. A held connection shows
// where the program is without timing: it is opening its first database.
class THeldRelay : public QObject
{
public:
    THeldRelay()
    {
        EXPECT_TRUE(fServer.listen(QHostAddress::LocalHost));
        connect(&fServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = fServer.nextPendingConnection()) {
                fHeld << client;
                if (fReleased)
                    Relay(client);
            }
        });
    }

    QString Server() const { return u"127.0.0.1/"_s + QString::number(fServer.serverPort()); }
    bool Holds() const { return !fHeld.isEmpty(); }
    void Release()
    {
        fReleased = true;
        for (QTcpSocket *client : std::as_const(fHeld))
            Relay(client);
    }

private:
    void Relay(QTcpSocket *AClient)
    {
        auto *server = new QTcpSocket(AClient);
        const QString target = tltest::TestFBServer();
        connect(server, &QTcpSocket::connected, AClient, [AClient, server] { server->write(AClient->readAll()); });
        connect(AClient, &QTcpSocket::readyRead, server, [AClient, server] {
            if (server->state() == QAbstractSocket::ConnectedState)
                server->write(AClient->readAll());
        });
        connect(server, &QTcpSocket::readyRead, AClient, [AClient, server] { AClient->write(server->readAll()); });
        connect(AClient, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
        connect(server, &QTcpSocket::disconnected, AClient, &QTcpSocket::disconnectFromHost);
        server->connectToHost(QHostAddress::LocalHost, target.section(u'/', 1).toUShort());
    }

    QTcpServer fServer;
    QList<QTcpSocket *> fHeld;
    bool fReleased = false;
};

// Waits for the process while the test's own event loop runs (the relay lives there).
bool WaitForEnd(QProcess &AProcess, int ASeconds)
{
    for (int i = 0; i < ASeconds * 10 && AProcess.state() != QProcess::NotRunning; ++i)
        QTest::qWait(100);
    return AProcess.state() == QProcess::NotRunning;
}

// Starts the program with its window and a task "Loja", its databases behind ARelay, and waits
// until the relay holds its first connection: the start-up is opening its databases.
::testing::AssertionResult StartHeldAtItsDatabases(TProgramCopy &AProgram, THeldRelay &ARelay, QProcess &AProcess,
                                                   const QStringList &AArguments)
{
    AProgram.StoreTask(u"Loja"_s, tltkNetwork, true);
    AProgram.UseDatabaseServer(ARelay.Server());
    AProgram.Start(AProcess, AArguments, AProgram.WindowEnvironment());
    if (!AProcess.waitForStarted(10000))
        return ::testing::AssertionFailure() << "the program did not start";
    for (int i = 0; i < 300 && !ARelay.Holds() && AProcess.state() == QProcess::Running; ++i)
        QTest::qWait(100);
    if (!ARelay.Holds())
        return ::testing::AssertionFailure()
               << "the program did not open its databases: " << AProcess.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

// A top-level window of the X display with this title (xwininfo lists them).
bool XDisplayShowsWindow(const QString &ATitle)
{
    QProcess xwininfo;
    xwininfo.start(u"xwininfo"_s, {u"-root"_s, u"-tree"_s});
    if (!xwininfo.waitForFinished(10000))
        return false;
    return QString::fromLocal8Bit(xwininfo.readAllStandardOutput()).contains(u'"' + ATitle + u'"');
}

// A file of ASize bytes that takes no room on the disk (a peer can write one at no cost).
bool WriteSparseFile(const QString &APath, qint64 ASize)
{
    QFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.resize(ASize);
}

// A manual import task of the shared folder ARoot, from SEDE, into AErp.
void StoreShareImport(const tltest::TErpDatabase &AErp, const QString &AName, const QString &ARoot)
{
    TtlSyncTask task;
    task.SetName(AName);
    task.SetTransportKind(tltkNetwork);
    task.SetTaskType(tlttImport);
    task.SetIDLocal(u"loja1"_s);
    task.FTPFolderList() = {u"SEDE"_s};
    task.SetFTPPath(ARoot);
    task.SetExecuteManual(true);
    tltest::UseLocalDatabase(task, AErp.path());
    task.SaveToDB(false);
}

TEST(CommandLine, TheRunSwitchesAreReadInOrderAndTheLaterOneWins)
{
    const struct
    {
        QStringList params;
        QString task;
        TtlTaskType type;
        bool emptyName = false;
    } cases[] = {
        {{}, {}, tlttBoth},
        {{u"t=Loja Norte"_s}, u"Loja Norte"_s, tlttBoth},
        {{u"T=loja"_s, u"r=e"_s}, u"loja"_s, tlttExport},
        {{u"r=I"_s, u"t=Loja"_s}, u"Loja"_s, tlttImport},
        {{u"t=Loja"_s, u"R=x"_s}, u"Loja"_s, tlttBoth},
        {{u"t=Loja"_s, u"r="_s}, u"Loja"_s, tlttBoth},
        {{u"t=Uma"_s, u"t=Outra"_s}, u"Outra"_s, tlttBoth},
        {{u"t= com espaços "_s}, u" com espaços "_s, tlttBoth},
        {{u"t="_s}, {}, tlttBoth, true},
        {{u"t=Uma"_s, u"t="_s}, {}, tlttBoth, true},
        {{u"t="_s, u"t=Outra"_s}, u"Outra"_s, tlttBoth},
        {{u"r=E"_s}, {}, tlttExport},
        {{u"ini=outro.ini"_s, u"a=2"_s, u"tarefa"_s, u"x=t=1"_s}, {}, tlttBoth},
    };
    for (const auto &c : cases) {
        const TtlCommandLineRun run = ReadCommandLineRun(c.params);
        EXPECT_EQ(run.TaskName, c.task) << c.params.join(u' ').toStdString();
        EXPECT_EQ(run.RunType, c.type) << c.params.join(u' ').toStdString();
        EXPECT_EQ(run.EmptyTaskName, c.emptyName) << c.params.join(u' ').toStdString();
    }
}

// A task name with a blank needs its quotes, as a crontab line gives it to /bin/sh: without them
// its second word is an argument of its own, which the program refuses (status 2, one line, no
// run and no window) rather than run the task the first word names. Qt's own options are Qt's.
TEST(Startup, AnArgumentOfNoKnownFormIsRefusedAndNothingRuns)
{
    TProgramCopy program;
    tltest::TErpDatabase erp;
    QTemporaryDir shares;
    const auto store = [&](const QString &AName, const QString &ARoot) { StoreShareImport(erp, AName, ARoot); };
    // "Clientes" fails each run (a file stands where its folder would be): a run of it shows.
    ASSERT_TRUE(tltest::WriteFileBytes(shares.path() + u"/ficheiro"_s, "x"));
    store(u"Clientes"_s, shares.path() + u"/ficheiro/"_s);
    store(u"Clientes T7"_s, shares.path() + u"/troca/"_s);

    // The command of a crontab line, as cron runs it: by /bin/sh, in the program's folder.
    const auto inShell = [&](const QString &ACommand) {
        QProcess shell;
        shell.setProcessEnvironment(program.Environment());
        shell.setWorkingDirectory(program.Folder());
        shell.start(u"/bin/sh"_s, {u"-c"_s, ACommand});
        shell.closeWriteChannel();
        return tltest::WaitForExit(shell, 60000, "the shell");
    };
    const QString forms =
        u". Os argumentos do Trovelink são t=<tarefa> (um nome com espaços vai entre aspas: t=\"Clientes T7\"), r=I "
        "ou r=E, ini=<ficheiro>, a=<armazém>, s=<série>, f=<filial> e e=<empresa>, ou --scramble-password sozinho; "
        "nada foi executado.\n"_s;

    const auto unquoted = inShell(u"./trovelink t=Clientes T7"_s);
    EXPECT_EQ(unquoted.ExitCode, tlecTaskNotRun) << unquoted.Err.toStdString();
    EXPECT_EQ(unquoted.Err, u"Argumento desconhecido: T7"_s + forms);
    EXPECT_TRUE(unquoted.Out.isEmpty()) << "no run: " << unquoted.Out.toStdString();

    const auto quoted = inShell(u"./trovelink t=\"Clientes T7\" r=I"_s);
    EXPECT_EQ(quoted.ExitCode, tlecOk) << quoted.Err.toStdString() << quoted.Out.toStdString();
    EXPECT_TRUE(quoted.Out.contains(u"Tarefa concluída com sucesso."_s)) << quoted.Out.toStdString();
    const auto first = inShell(u"./trovelink t=Clientes"_s);
    EXPECT_EQ(first.ExitCode, tlecRunFailed) << "the task of the first word fails: " << first.Err.toStdString();

    // Qt takes its own options before the program reads the rest; the ERP's switches are known.
    const auto withQt = program.Run({u"-platform"_s, u"offscreen"_s, u"t=Clientes T7"_s});
    EXPECT_EQ(withQt.ExitCode, tlecOk) << withQt.Err.toStdString();
    const auto erpSwitches = program.Run(
        {u"INI=outro"_s, u"a=1"_s, u"S=A"_s, u"f=001"_s, u"e=Empresa"_s, u"t=Nenhuma"_s});
    EXPECT_EQ(erpSwitches.Err, u"Aviso: A tarefa \"Nenhuma\" não existe.\n"_s);

    // Refused before anything starts: with a display no window opens (the run would not end).
    const struct
    {
        QStringList Arguments;
        QString Named;
    } refused[] = {
        {{u"T7"_s}, u"T7"_s},
        {{u"t=Clientes"_s, u"--verbose"_s}, u"--verbose"_s},
        {{u"x=t=Clientes"_s}, u"x=t=Clientes"_s},
        {{u"t=Clientes T7"_s, u""_s}, u"\"\""_s},
    };
    for (const auto &c : refused) {
        const auto result = program.Run(c.Arguments, program.WindowEnvironment());
        EXPECT_EQ(result.ExitCode, tlecTaskNotRun) << c.Arguments.join(u' ').toStdString();
        EXPECT_EQ(result.Err, u"Argumento desconhecido: "_s + c.Named + forms);
        EXPECT_TRUE(result.Out.isEmpty()) << result.Out.toStdString();
    }
    const auto scrambleAndRun = program.Run({u"--scramble-password"_s, u"t=Clientes T7"_s});
    EXPECT_EQ(scrambleAndRun.ExitCode, tlecTaskNotRun);
    EXPECT_EQ(scrambleAndRun.Err,
              u"O argumento --scramble-password vai sozinho, sem outros argumentos; nada foi executado.\n"_s);
    EXPECT_TRUE(scrambleAndRun.Out.isEmpty()) << scrambleAndRun.Out.toStdString();
}

// From cron: no display, no question asked, and an exit status that says what happened.
TEST(Startup, ARunFromTheCommandLineEndsWithAStatusThatSaysWhetherItRan)
{
    TProgramCopy program;
    program.StoreTask(u"Loja FTP"_s, tltkFtp, true);
    program.StoreTask(u"Inativa"_s, tltkNetwork, false);

    const auto unknown = program.Run({u"t=Nenhuma"_s});
    EXPECT_EQ(unknown.ExitCode, tlecTaskNotRun) << unknown.Err.toStdString();
    EXPECT_EQ(unknown.Err, u"Aviso: A tarefa \"Nenhuma\" não existe.\n"_s) << "why, and nothing else";

    const auto inactive = program.Run({u"t=Inativa"_s});
    EXPECT_EQ(inactive.ExitCode, tlecTaskNotRun) << inactive.Err.toStdString();
    EXPECT_TRUE(inactive.Err.contains(u"A tarefa \"Inativa\" está inativa: não foi executada."_s))
        << inactive.Err.toStdString();

    // The FTP server is not there: the run starts and does not succeed. Its lines go to
    // standard output, the failure, a message, to standard error.
    const auto failed = program.Run({u"T=LOJA ftp"_s, u"r=e"_s});
    EXPECT_EQ(failed.ExitCode, tlecRunFailed) << failed.Err.toStdString();
    EXPECT_FALSE(failed.Out.contains(u"Tarefa concluída com sucesso."_s)) << failed.Out.toStdString();
    EXPECT_TRUE(failed.Out.contains(u"Tarefa terminada."_s)) << failed.Out.toStdString();
    EXPECT_TRUE(failed.Err.startsWith(u"A tarefa falhou: "_s)) << failed.Err.toStdString();
    EXPECT_FALSE(failed.Out.contains(u"A tarefa falhou: "_s)) << failed.Out.toStdString();
}

// A share that is not there stops only the task that uses it: the window opens (where the
// editor mends the task), the other task runs, and the task of the share fails under its name.
TEST(Startup, ATaskWhoseFolderCannotBeMadeFailsAloneAndTheOthersRun)
{
    TProgramCopy program;
    tltest::TErpDatabase erp;
    QTemporaryDir shares;
    const auto store = [&](const QString &AName, const QString &ARoot) { StoreShareImport(erp, AName, ARoot); };
    // A file where the share's folder would be: nothing can be made below it.
    ASSERT_TRUE(tltest::WriteFileBytes(shares.path() + u"/nao-existe"_s, "x"));
    store(u"Partilha em falta"_s, shares.path() + u"/nao-existe/share/"_s);
    store(u"Boa"_s, shares.path() + u"/troca/"_s);

    const auto good = program.Run({u"t=Boa"_s});
    EXPECT_EQ(good.ExitCode, tlecOk) << good.Err.toStdString() << good.Out.toStdString();
    EXPECT_TRUE(good.Out.contains(u"Tarefa concluída com sucesso."_s)) << good.Out.toStdString();

    const auto bad = program.Run({u"t=Partilha em falta"_s});
    EXPECT_EQ(bad.ExitCode, tlecRunFailed) << bad.Err.toStdString();
    const QString reason = u"Não foi possível criar a pasta %1/nao-existe/share/LOJA1."_s.arg(shares.path());
    EXPECT_TRUE(bad.Out.contains(u"|A tarefa \"Partilha em falta\" falhou: "_s + reason)) << bad.Out.toStdString();
    EXPECT_EQ(bad.Err, u"A tarefa falhou: "_s + reason + u'\n');

    QProcess window;
    ASSERT_TRUE(program.StartWindow(window, program.WindowEnvironment()));
    window.terminate();
    ASSERT_TRUE(window.waitForFinished(30000));
    EXPECT_EQ(window.exitCode(), tlecOk) << window.readAllStandardError().toStdString();
}

// Qt's own dialogs speak Portuguese: the file chooser European, what its catalogue lacks (the
// buttons of a box) Brazilian rather than English.
TEST(Startup, QtsOwnTextsArePortuguese)
{
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance())) << "Debian's qt6-translations-l10n";
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), u"Procurar em:"_s);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Save"), u"&Gravar"_s);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), u"&Nome do Ficheiro:"_s);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Cancelar"_s);
    // Whatever the account's locale (the POSIX one of an ordinary account): the calendars'
    // months and days too.
    QCalendarWidget calendar;
    EXPECT_EQ(calendar.locale().monthName(1), u"janeiro"_s);
    EXPECT_EQ(calendar.locale().dayName(1), u"segunda-feira"_s);
}

TEST(Startup, WithoutItsDatabasesTheProgramSaysSoAndEnds)
{
    TProgramCopy program(false);
    const auto result = program.Run({u"t=Loja"_s});
    EXPECT_EQ(result.ExitCode, tlecStartFailed);
    EXPECT_TRUE(result.Err.contains(u"Erro ao tentar abrir a base de dados do Trovelink!\n"_s + tltest::TestFBServer()
                                    + u':' + program.Folder() + u"trovelink.fdb\n"_s))
        << result.Err.toStdString();
    // The server's reason follows; nothing was being upgraded.
    EXPECT_TRUE(result.Err.contains(u"I/O error"_s)) << result.Err.toStdString();
    EXPECT_FALSE(result.Err.contains(u"Não foi possível atualizar as bases de dados!"_s)) << result.Err.toStdString();
}

// A server that is not there, a password the server refuses, a DB_PASSWORD that is not in the
// scrambled form: each says why, and none speaks of an upgrade.
TEST(Startup, AStartTheServerRefusesShowsTheServersReason)
{
    struct TCase
    {
        const char *Name;
        QByteArray Settings; // trovelink.ini; the ERP settings name the server
        QByteArray Server;   // "" for the test server
        QString Said;
        QString AlsoSaid = {}; // after it
    };
    const QByteArray scrambled = ToAnsi(ScramblePassword(tltest::TestFBPassword(), u"DB_PASSWORD"_s));
    const QByteArray noServer = "127.0.0.1/" + QByteArray::number(tltest::UnusedLoopbackPort());
    const TCase cases[] = {
        // In the program's words with the server and the database named, the server's after them.
        {"no server", "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD=" + scrambled + "\r\n", noServer,
         u"O servidor de bases de dados %1 não responde: está parado, ou o seu endereço ou a porta não estão "
         "certos. Base de dados: "_s.arg(QString::fromLatin1(noServer)),
         u"Unable to complete network request"_s},

        // A password typed in plain: its unscrambled form is another word, which the server refuses.
        {"plain password",
         "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD=masterkey\r\n",
         {},
         u"A palavra-passe de DB_PASSWORD não foi aceite"_s},
        // " !" unscrambles to control characters: no typed password looks like that.
        {"unreadable",
         "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD= !\r\n",
         {},
         u"A palavra-passe de DB_PASSWORD não está na forma codificada do programa (trovelink --scramble-password)."_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TProgramCopy program;
        ASSERT_TRUE(tltest::WriteFileBytes(program.Folder() + u"trovelink.ini"_s, c.Settings));
        if (!c.Server.isEmpty()) {
            ASSERT_TRUE(tltest::WriteFileBytes(program.Folder() + u"Ledgora.ini"_s,
                                               "[Ledgora]\r\nSERVER_LINUX=1\r\nSERVER_NAME=" + c.Server
                                                   + "\r\nSERVER_PATH=" + QFile::encodeName(program.Folder())
                                                   + "\r\n"));
        }
        const auto result = program.Run({u"t=Loja"_s});
        EXPECT_EQ(result.ExitCode, tlecStartFailed);
        EXPECT_TRUE(result.Err.contains(u"Erro ao tentar abrir a base de dados do Trovelink!"_s))
            << result.Err.toStdString();
        EXPECT_TRUE(result.Err.contains(c.Said)) << result.Err.toStdString();
        if (!c.AlsoSaid.isEmpty()) {
            EXPECT_GT(result.Err.indexOf(c.AlsoSaid), result.Err.indexOf(c.Said)) << result.Err.toStdString();
        }
        EXPECT_FALSE(result.Err.contains(u"atualizar"_s)) << result.Err.toStdString();
    }
}

// The switch makes the DB_PASSWORD the settings file reads; a start with it opens the databases.
TEST(Startup, TheScrambleSwitchPrintsThePasswordAsTheSettingsFileHoldsIt)
{
    TProgramCopy program;
    auto scramble = [&](const QByteArray &AInput) {
        QProcess process;
        process.setProcessEnvironment(program.Environment());
        process.start(program.Executable(), {u"--scramble-password"_s});
        process.write(AInput);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        return std::make_tuple(process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError());
    };
    const auto [code, out, err] = scramble(tltest::TestFBPassword().toUtf8() + "\n");
    ASSERT_EQ(code, 0) << err.toStdString();
    ASSERT_TRUE(out.endsWith('\n'));
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    ASSERT_TRUE(tltest::WriteFileBytes(program.Folder() + u"trovelink.ini"_s,
                                       "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD=" + out.chopped(1) + "\r\n"));
    const auto started = program.Run({u"t=Nenhuma"_s});
    EXPECT_EQ(started.ExitCode, tlecTaskNotRun) << "the databases opened: " << started.Err.toStdString();

    // Characters beyond ASCII come out as the file's own Windows-1252 bytes.
    const QString accented = u"Pão-de-ló €"_s;
    const auto [accentedCode, accentedOut, accentedErr] = scramble(accented.toUtf8() + "\r\n");
    EXPECT_EQ(accentedCode, 0) << accentedErr.toStdString();
    EXPECT_EQ(accentedOut, ToAnsi(ScramblePassword(accented, u"DB_PASSWORD"_s)) + "\n");

    const auto [emptyCode, emptyOut, emptyErr] = scramble({});
    EXPECT_EQ(emptyCode, tlecRunFailed);
    EXPECT_TRUE(emptyOut.isEmpty());
    EXPECT_FALSE(emptyErr.isEmpty());
}

// Cron gives no XDG_RUNTIME_DIR and no display: standard error carries the run's own messages only.
TEST(Startup, ARunFromCronPrintsNoRoutineNotesOfQt)
{
    TProgramCopy program;
    program.StoreTask(u"Inativa"_s, tltkNetwork, false);
    QTemporaryDir scratch; // Qt's fallback runtime folder goes there, not into the shared /tmp
    QProcessEnvironment env = program.Environment();
    env.remove(u"XDG_RUNTIME_DIR"_s);
    env.insert(u"TMPDIR"_s, scratch.path());
    env.insert(u"HOME"_s, scratch.path()); // the lock's folder then, not the tester's
    const auto result = program.Run({u"t=Inativa"_s}, env);
    EXPECT_EQ(result.ExitCode, tlecTaskNotRun);
    EXPECT_EQ(result.Err, u"Aviso: A tarefa \"Inativa\" está inativa: não foi executada.\n"_s);

    EXPECT_TRUE(IsRoutineQtNote(QtWarningMsg, u"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/x'"_s));
    EXPECT_TRUE(IsRoutineQtNote(QtWarningMsg, u"This plugin does not support raise()"_s));
    EXPECT_FALSE(IsRoutineQtNote(QtCriticalMsg, u"This plugin does not support raise()"_s));
    EXPECT_FALSE(IsRoutineQtNote(QtWarningMsg, u"QStandardPaths: wrong permissions on runtime directory /tmp/x"_s))
        << "a real message still reaches standard error";
}

TEST(Startup, AFailedUpgradeEndsTheStart)
{
    TProgramCopy program;
    {
        auto system = program.Install().Connect(u"trovelink.fdb"_s);
        system->Execute(u"INSERT INTO UPDATES_TASKS (ID, VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT) VALUES (?, ?, ?, ?)"_s,
                        {9001, QDate::currentDate(), u"Z"_s, u"ALTER TABLE NAO_EXISTE ADD X INTEGER;"_s});
        system->Close();
    }
    const auto result = program.Run({u"t=Loja"_s});
    EXPECT_EQ(result.ExitCode, tlecStartFailed);
    EXPECT_TRUE(result.Err.contains(u"Não foi possível atualizar as bases de dados!"_s)) << result.Err.toStdString();
}

TEST(Startup, ARunFromTheCommandLineEndsAlsoWhenTheWindowWouldStartHidden)
{
    TProgramCopy program(true, "MINIMIZED=1\r\n");
    program.StoreTask(u"Inativa"_s, tltkNetwork, false);
    const auto result = program.Run({u"t=inativa"_s});
    EXPECT_EQ(result.ExitCode, tlecTaskNotRun) << result.Err.toStdString();
}

TEST(Startup, ARemoteSessionIsRefusedSilentlyWhenTheSettingsSaySo)
{
    TProgramCopy program(true, "Block_RDP=1\r\n");
    QProcessEnvironment env = program.Environment();
    env.insert(u"SSH_CONNECTION"_s, u"10.0.0.9 50000 10.0.0.1 22"_s);
    const auto blocked = program.Run({u"t=Loja"_s}, env);
    EXPECT_EQ(blocked.ExitCode, tlecStartFailed);
    EXPECT_TRUE(blocked.Err.isEmpty()) << blocked.Err.toStdString();

    const auto local = program.Run({u"t=Loja"_s});
    EXPECT_EQ(local.ExitCode, tlecTaskNotRun) << "a local session starts: " << local.Err.toStdString();
}

TEST(Startup, ASecondStartBringsTheFirstForwardAndEnds)
{
    TProgramCopy program;
    QProcess first;
    const QProcessEnvironment env = program.WindowEnvironment();
    ASSERT_TRUE(program.StartWindow(first, env));
    EXPECT_TRUE(QFileInfo::exists(program.RuntimeFolder() + u"/Trovelink"_s)) << "the lock file";

    // The first answered, and the second says so.
    const auto second = program.Run({}, env);
    EXPECT_EQ(second.ExitCode, tlecAlreadyRunning);
    EXPECT_EQ(second.Err, u"O Trovelink já está em execução: a sua janela foi trazida para a frente.\n"_s);
    // "t=" without a name is a window's start, and says so.
    const auto unnamed = program.Run({u"t="_s}, env);
    EXPECT_EQ(unnamed.ExitCode, tlecAlreadyRunning);
    EXPECT_EQ(unnamed.Err, u"\"t=\" sem o nome de uma tarefa: nenhuma tarefa é executada, o Trovelink abre a sua "
                           "janela.\nO Trovelink já está em execução: a sua janela foi trazida para a frente.\n"_s);

    // A run from the command line leaves the window alone and says why it did not run.
    const auto run = program.Run({u"t=Loja"_s});
    EXPECT_EQ(run.ExitCode, tlecAlreadyRunning);
    EXPECT_TRUE(run.Err.contains(u"O Trovelink já está em execução."_s)) << run.Err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running) << "the first copy keeps running";

    // A copy that dies leaves its lock behind; the next start takes it over.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    const auto after = program.Run({u"t=Loja"_s});
    EXPECT_EQ(after.ExitCode, tlecTaskNotRun) << after.Err.toStdString();
}

// The end of a session sends SIGTERM: the program ends as its own close does, with success and
// its lock released, instead of the database library cutting its connections under it.
TEST(Startup, SIGTERMEndsTheProgramCleanly)
{
    TProgramCopy program;
    QProcess first;
    const QProcessEnvironment env = program.WindowEnvironment();
    ASSERT_TRUE(program.StartWindow(first, env));

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000)) << "the program did not end on SIGTERM";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << first.readAllStandardError().toStdString();
    EXPECT_EQ(first.exitCode(), tlecOk);
    EXPECT_FALSE(QFileInfo::exists(program.RuntimeFolder() + u"/Trovelink"_s)) << "the lock file stays";
}

// A request to end that comes during the start-up, before the window exists and before the
// database library has its signal handlers: the window never opens and the program ends with
// its lock released as its own close does; a run of "t=" does not start.
TEST(Startup, SIGTERMEarlyInTheStartUpEndsTheProgramWhenItGetsThere)
{
    struct TCase
    {
        QStringList Arguments;
        int ExitCode;
    } cases[] = {{{}, tlecOk}, {{u"t=Loja"_s}, tlecRunFailed}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        THeldRelay relay;
        TProgramCopy program;
        QProcess process;
        ASSERT_TRUE(StartHeldAtItsDatabases(program, relay, process, c.Arguments));

        process.terminate();
        relay.Release();
        ASSERT_TRUE(WaitForEnd(process, 60)) << "the program did not end on SIGTERM";
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), c.ExitCode) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(program.RuntimeFolder() + u"/Trovelink"_s)) << "the lock file stays";
        if (!c.Arguments.isEmpty()) {
            EXPECT_TRUE(err.contains(u"O Trovelink recebeu o pedido para terminar: a tarefa não foi executada."_s))
                << err.toStdString();
            EXPECT_FALSE(out.contains(u"Tarefa"_s)) << "the run started: " << out.toStdString();
        }
    }
}

// SIGTERM while a server stretches a transfer (a download at ten bytes a second, a message a
// line a second), or while a shared folder's copy of a file of 8 GiB (the site's bound allows
// it) has far to go: the transfer gives up at once and the run ends within seconds, as a failed
// run; by the bounds alone it would go on for minutes.
TEST(Startup, SIGTERMDuringATransferEndsTheRunWithinSecondsAsFailed)
{
    struct TCase
    {
        const char *Title;
        TtlTransportKind Kind;
    };
    constexpr qint64 kLargeFile = qint64(8) << 30;
    for (const TCase c : {TCase{"FTP", tltkFtp}, TCase{"POP3", tltkEmail}, TCase{"shared folder", tltkNetwork}}) {
        SCOPED_TRACE(c.Title);
        TProgramCopy program(true, c.Kind == tltkNetwork ? QByteArray("NET_MAX_FILE_MB=16384\r\n") : QByteArray());
        tltest::TErpDatabase erp;
        QTemporaryDir shared;
        const QString sharedFile = shared.path() + u"/LJ1/20241216_100000000-1-LJ2-Envio_LJ2.7z"_s;
        std::unique_ptr<tltest::TFtpServer> ftp;
        std::unique_ptr<tltest::THostileMailServer> pop3;
        TtlSyncTask task;
        task.SetName(u"Loja"_s);
        task.SetActive(true);
        task.SetIDLocal(u"LJ1"_s);
        task.SetTaskType(tlttImport);
        task.SetTransportKind(c.Kind);
        tltest::UseLocalDatabase(task, erp.path());
        if (c.Kind == tltkFtp) {
            ftp = std::make_unique<tltest::TFtpServer>(QStringList{u"--trickle-retr"_s, u"10"_s});
            ASSERT_TRUE(ftp->IsRunning());
            ASSERT_TRUE(QDir().mkpath(ftp->Endpoint().Root + u"/LJ1"_s));
            ASSERT_TRUE(tltest::WriteFileBytes(ftp->Endpoint().Root + u"/LJ1/20241216_100000000-1-LJ2-Envio_LJ2.7z"_s,
                                               QByteArray(100000, '7')));
            task.SetFTPServer(u"127.0.0.1"_s);
            task.SetFTPPort(ftp->Endpoint().Port);
            task.SetFTPUserName(tltest::TestFtpUser());
            task.SetFTPPassWord(tltest::TestFtpPassword());
            task.SetFTPPassive(true);
            task.SetFTPPath(u"/"_s);
        } else if (c.Kind == tltkNetwork) {
            ASSERT_TRUE(QDir().mkpath(shared.path() + u"/LJ1"_s));
            ASSERT_TRUE(WriteSparseFile(sharedFile, kLargeFile));
            task.SetFTPPath(shared.path() + u'/');
        } else {
            pop3 = std::make_unique<tltest::THostileMailServer>(u"pop3"_s, QStringList{u"--trickle"_s, u"1"_s});
            ASSERT_GT(pop3->Port(), 0);
            pop3->Drop(u"0001"_s, "From: sitea@trovelink.test\r\nTo: siteb@trovelink.test\r\nSubject: Trovelink - "
                                  "MESSAGE, {0F8FAD5B-D9CB-469F-A165-70867728950E}\r\nX-1: a\r\nX-2: b\r\nX-3: c\r\n"
                                  "\r\nbody\r\n");
            task.SetLocalEmailAddress(u"siteb@trovelink.test"_s);
            task.SetPOP3Server(u"127.0.0.1"_s);
            task.SetPOP3Port(pop3->Port());
            task.SetPOP3UserName(u"siteb@trovelink.test"_s);
            task.SetPOP3PassWord(u"senha"_s);
            task.POP3EmailsList() = QStringList{u"sitea@trovelink.test"_s};
        }
        task.SaveToDB(false);

        QProcess process;
        program.Start(process, {u"t=Loja"_s});
        ASSERT_TRUE(process.waitForStarted(10000));
        // Under way: the download's ".tmp" is there, or the server was asked for the message.
        const auto transferring = [&] {
            if (pop3)
                return pop3->Log().contains(u"POP3 TOP"_s);
            QDirIterator files(program.Folder() + u"Temp"_s, {u"*.tmp"_s}, QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories);
            return files.hasNext();
        };
        for (int i = 0; i < 300 && !transferring() && process.state() == QProcess::Running; ++i)
            QTest::qWait(100);
        ASSERT_TRUE(transferring()) << process.readAllStandardOutput().toStdString()
                                    << process.readAllStandardError().toStdString();
        QElapsedTimer clock;
        clock.start();
        process.terminate();
        ASSERT_TRUE(WaitForEnd(process, 60)) << "the program did not end on SIGTERM";
        EXPECT_LT(clock.elapsed(), 5000) << "the run went on after SIGTERM";
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), tlecRunFailed) << out.toStdString() << err.toStdString();
        EXPECT_TRUE(out.contains(u"A transferência foi interrompida: o programa vai terminar."_s)) << out.toStdString();
        EXPECT_FALSE(out.contains(u"Tarefa concluída com sucesso."_s)) << out.toStdString();
        if (c.Kind == tltkNetwork) {
            // The part copied is gone; the file stays in the folder for the next run.
            EXPECT_FALSE(transferring()) << "the part copied stays in Temp";
            EXPECT_EQ(QFileInfo(sharedFile).size(), kLargeFile);
        }
    }
}

// The database server takes the start-up's connection and never answers (a server that hangs,
// a network that drops what comes back): SIGTERM still ends the program within seconds, with
// its lock released and the reason on standard error, as it ends when the start-up gets on.
TEST(Startup, SIGTERMWhileTheDatabaseServerDoesNotAnswerEndsTheProgramWithinSeconds)
{
    struct TCase
    {
        QStringList Arguments;
        int ExitCode;
        QString Said;
    } cases[] = {
        {{}, tlecOk, u"O Trovelink recebeu o pedido para terminar durante o arranque: a sua janela não foi aberta."_s},
        {{u"t=Loja"_s}, tlecRunFailed, u"O Trovelink recebeu o pedido para terminar: a tarefa não foi executada."_s}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        THeldRelay relay; // never released
        TProgramCopy program;
        QProcess process;
        ASSERT_TRUE(StartHeldAtItsDatabases(program, relay, process, c.Arguments));

        QElapsedTimer clock;
        clock.start();
        process.terminate();
        const bool ended = WaitForEnd(process, 30);
        if (!ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
        EXPECT_LT(clock.elapsed(), 5000) << "the start-up went on waiting after SIGTERM";
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), c.ExitCode) << err.toStdString();
        EXPECT_TRUE(err.contains(c.Said)) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(program.RuntimeFolder() + u"/Trovelink"_s)) << "the lock file stays";
    }
}

// A window start that fails says why on standard error, as a run of "t=" does: a start from
// the session's autostart leaves that trace at least. A logout, a service stop or a wrapper's
// time-out sends SIGTERM while the start-up's error box waits for a person: the box closes and
// the program ends at once, as a failed start. On the desktop of the tests (Xvfb: the box is
// seen on the display), or offscreen.
TEST(StartupOnADesktop, SIGTERMWhileTheStartUpsErrorBoxIsShownEndsTheFailedStartWithItsReason)
{
    struct TCase
    {
        const char *Name;
        std::function<void(const TProgramCopy &)> Prepare;
        QString Reason;    // in the box shown
        QString Then = {}; // in the box that would follow it, not shown
    } cases[] = {
        {"password refused",
         [](const TProgramCopy &AProgram) {
             ASSERT_TRUE(tltest::WriteFileBytes(AProgram.Folder() + u"trovelink.ini"_s,
                                                "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD=masterkey\r\n"));
         },
         u"A palavra-passe de DB_PASSWORD não foi aceite"_s},
        {"upgrade failed",
         [](const TProgramCopy &AProgram) {
             auto system = AProgram.Install().Connect(u"trovelink.fdb"_s);
             system->Execute(
                 u"INSERT INTO UPDATES_TASKS (ID, VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT) VALUES (?, ?, ?, ?)"_s,
                 {9001, QDate::currentDate(), u"Z"_s, u"ALTER TABLE NAO_EXISTE ADD X INTEGER;"_s});
             system->Close();
         },
         u"Ocorreu um erro ao executar SQL: \nLinha: "_s, u"Não foi possível atualizar as bases de dados!"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TProgramCopy program;
        c.Prepare(program);
        QProcess process;
        auto stop = Finally([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(10000);
            }
        });
        program.Start(process, {}, program.DesktopEnvironment());
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray err;
        for (int i = 0; i < 600 && !QString::fromLocal8Bit(err).contains(c.Reason); ++i) {
            ASSERT_EQ(process.state(), QProcess::Running) << "the start ended: " << err.toStdString();
            QTest::qWait(100);
            err += process.readAllStandardError();
        }
        ASSERT_TRUE(QString::fromLocal8Bit(err).contains(u"Erro: "_s))
            << "no reason on standard error: " << err.toStdString();
        ASSERT_TRUE(QString::fromLocal8Bit(err).contains(c.Reason)) << err.toStdString();
        // The box is up and waits for a person.
        if (TProgramCopy::OnAnXDisplay()) {
            bool shown = false;
            for (int i = 0; i < 100 && !(shown = XDisplayShowsWindow(u"Erro"_s)); ++i)
                QTest::qWait(100);
            ASSERT_TRUE(shown) << "no box \"Erro\" on the display";
        }
        QTest::qWait(1500);
        ASSERT_EQ(process.state(), QProcess::Running) << "the box did not wait: " << err.toStdString();

        QElapsedTimer clock;
        clock.start();
        process.terminate();
        ASSERT_TRUE(WaitForEnd(process, 30)) << "the box kept the program running after SIGTERM";
        EXPECT_LT(clock.elapsed(), 5000) << "the program went on after SIGTERM";
        err += process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), tlecStartFailed) << err.toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(err).count(c.Reason), 1) << err.toStdString();
        if (!c.Then.isEmpty()) {
            EXPECT_GT(QString::fromLocal8Bit(err).indexOf(c.Then), QString::fromLocal8Bit(err).indexOf(c.Reason))
                << err.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(program.RuntimeFolder() + u"/Trovelink"_s)) << "the lock file stays";
    }
}

// A core dump would hold the passwords of the databases and servers in clear: the program
// allows none for itself, whatever limit it was started with.
TEST(Startup, TheProgramAllowsNoCoreDumpOfItself)
{
    rlimit own = {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &own), 0);
    if (own.rlim_max == 0)
        GTEST_SKIP() << "this process may not allow core dumps: the program's own limit shows nothing";
    TProgramCopy program;
    QProcess process;
    process.setChildProcessModifier([] {
        rlimit limit = {};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    });
    ASSERT_TRUE(program.StartWindow(process, program.WindowEnvironment()));
    auto stop = Finally([&] {
        process.kill();
        process.waitForFinished(10000);
    });

    QFile limits(u"/proc/%1/limits"_s.arg(process.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    QString core;
    for (const QByteArray &line : limits.readAll().split('\n'))
        if (line.startsWith("Max core file size"))
            core = QString::fromLatin1(line.mid(18)).simplified();
    EXPECT_EQ(core, u"0 0 bytes"_s);
    // Nor may another process of the user read its memory or environment (what a process that
    // is not dumpable refuses; root may read them anyway). The owner of /proc/<pid> is no sign:
    // some kernels leave it the user's.
    if (::geteuid() != 0) {
        for (const char *part : {"environ", "mem"}) {
            QFile file(u"/proc/%1/%2"_s.arg(process.processId()).arg(QLatin1StringView(part)));
            EXPECT_FALSE(file.open(QIODevice::ReadOnly)) << part << ": the process is dumpable";
        }
    }
}

// Cron and a command over SSH have no XDG_RUNTIME_DIR: the lock must still be the one of the copy
// on the desktop, in the folder the login manager keeps for the user.
TEST(SingleInstance, ARunWithoutARuntimeFolderMeetsTheLockOfTheDesktopsCopy)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString session = root.path() + u'/' + QString::number(::geteuid());
    ASSERT_TRUE(QDir().mkdir(session));
    ASSERT_TRUE(QFile::setPermissions(session, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    auto restore = Finally([&] {
        if (wasSet)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    });

    QTemporaryDir program;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session));
    TtlSingleInstance desktop(TtlSingleInstance::UserRuntimeFolder(root.path(), program.path()));
    ASSERT_TRUE(desktop.TryLock());

    qunsetenv("XDG_RUNTIME_DIR");
    TtlSingleInstance cron(TtlSingleInstance::UserRuntimeFolder(root.path(), program.path()));
    EXPECT_EQ(cron.LockFileName(), desktop.LockFileName());
    EXPECT_FALSE(cron.TryLock()) << "the desktop's copy runs";

    // A folder others may enter is not the user's own.
    ASSERT_TRUE(QFile::setPermissions(session, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                   | QFile::ExeOther));
    EXPECT_NE(TtlSingleInstance::UserRuntimeFolder(root.path(), program.path()), session);
}

// Another user may make a folder of the runtime folder's name first, or the folder may be open
// to others: the lock then goes to a folder of the user's own in the home folder, made 0700.
TEST(SingleInstance, ARuntimeFolderThatIsNotTheUsersAloneIsNotUsed)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    auto restore = Finally([&] {
        if (wasSet)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    });
    QTemporaryDir root; // no session folder of the user's in it
    QTemporaryDir program; // the home folder
    const QString own = program.path() + u"/.cache/trovelink"_s;
    const QString folder = root.path() + u"/runtime"_s;
    const QString target = root.path() + u"/target"_s;
    ASSERT_TRUE(QDir().mkdir(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0700), 0);
    struct TCase
    {
        const char *What;
        std::function<bool()> Make; // makes `folder`
        bool Used;
    };
    const auto makeWithMode = [&](mode_t AMode) {
        return [&folder, AMode] {
            return QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), AMode) == 0;
        };
    };
    std::vector<TCase> cases = {
        {"the user's, 0700", makeWithMode(0700), true},
        {"the user's, 0755", makeWithMode(0755), false},
        {"the user's, 0770", makeWithMode(0770), false},
        {"the user's, 0777", makeWithMode(0777), false},
        {"a link to a folder of the user's, 0700",
         [&] { return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder).constData()) == 0; },
         false},
        {"a file", [&] { return tltest::WriteFileBytes(folder, "x"); }, false},
        {"missing", [] { return true; }, false},
    };
    if (::geteuid() == 0)
        cases.push_back(
            {"another user's, 0700",
             [&] { return makeWithMode(0700)() && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0; },
             false});
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        QDir(own).removeRecursively();
        ASSERT_TRUE(c.Make());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
        const QString chosen = TtlSingleInstance::UserRuntimeFolder(root.path(), program.path());
        EXPECT_EQ(chosen, c.Used ? folder : own);
        if (!c.Used) {
            struct stat info = {};
            ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_TRUE(TtlSingleInstance::IsUsersOwnFolder(own));
        }
    }
    QFile::remove(folder);

    // A folder of the user's own there that another made open is closed before it is used.
    qunsetenv("XDG_RUNTIME_DIR");
    QDir(own).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
    EXPECT_EQ(TtlSingleInstance::UserRuntimeFolder(root.path(), program.path()), own);
    EXPECT_TRUE(TtlSingleInstance::IsUsersOwnFolder(own));
}

// A runtime folder open to everyone, where another user has put something of the lock's name:
// the program does not use it and runs.
TEST(SingleInstance, TheProgramRunsWhenItsRuntimeFolderIsNotTheUsersAlone)
{
    TProgramCopy program;
    QTemporaryDir open;
    QTemporaryDir home;
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0777), 0);
    ASSERT_TRUE(QDir().mkdir(open.path() + u"/Trovelink"_s));
    QProcessEnvironment env = program.Environment();
    env.insert(u"XDG_RUNTIME_DIR"_s, open.path());
    env.insert(u"HOME"_s, home.path());
    const auto result = program.Run({u"t=Nenhuma"_s}, env);
    EXPECT_EQ(result.ExitCode, tlecTaskNotRun) << "the program ran: " << result.Err.toStdString();
    EXPECT_EQ(QDir(open.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"Trovelink"_s});
}

// One rule wherever the program folder is: without a runtime folder (no session of the user's
// on the machine), two installations of one user still meet one lock, in the home folder.
TEST(SingleInstance, TwoProgramFoldersOfOneUserMeetOneLock)
{
    TProgramCopy first;
    TProgramCopy second;
    QTemporaryDir home;
    QProcessEnvironment env = first.WindowEnvironment();
    env.remove(u"XDG_RUNTIME_DIR"_s);
    env.insert(u"HOME"_s, home.path());
    if (TtlSingleInstance::IsUsersOwnFolder(u"/run/user/"_s + QString::number(::geteuid())))
        GTEST_SKIP() << "the user has a session folder, where both copies meet anyway";
    QProcess window;
    first.Start(window, {}, env);
    ASSERT_TRUE(window.waitForStarted(10000));
    const QString socket = home.path() + u"/.cache/trovelink/Trovelink.socket"_s;
    for (int i = 0; i < 300 && !QFileInfo::exists(socket) && window.state() == QProcess::Running; ++i)
        QTest::qWait(100);
    ASSERT_TRUE(QFileInfo::exists(socket)) << window.readAllStandardError().toStdString();

    QProcessEnvironment cron = second.Environment();
    cron.remove(u"XDG_RUNTIME_DIR"_s);
    cron.insert(u"HOME"_s, home.path());
    const auto run = second.Run({u"t=Loja"_s}, cron);
    EXPECT_EQ(run.ExitCode, tlecAlreadyRunning) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(u"O Trovelink já está em execução."_s)) << run.Err.toStdString();

    window.terminate();
    ASSERT_TRUE(window.waitForFinished(30000));
}

} // namespace
