/*
 * Makes a folder of demonstration sites by running the set-up program, then runs each site's own
 * copy of the program as a child process and looks at the outcome through direct database
 * connections. Child processes end in WaitForExit, which turns a hang or a crash into a test
 * failure and hands back the exit code and output. Setup has to come before anything that names a
 * site, since the site folders and databases are its work. The map of ERP servers decides where
 * the value helpers and newly made tasks connect, so a site can be moved to a TFakeClockServer,
 * whose offset file shifts the time its server sees.
 */
#include "tests/shell/DemoSitesSupport.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/common/TestPaths.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/exchange/FtpTestServer.h"
#include "tests/platform/FBTestDatabase.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tltest {

namespace {

TDemoSites::TResult Wait(const QString &AProgram, const QStringList &AArguments, const QProcessEnvironment &AEnv,
                         const QString &AFolder)
{
    QProcess process;
    process.setProcessEnvironment(AEnv);
    process.setWorkingDirectory(AFolder);
    process.start(AProgram, AArguments);
    // With its standard input at end of file, a program that tries to read an answer gets none at
    // once, instead of holding the test until the 120 second limit.
    process.closeWriteChannel();
    return WaitForExit(process, 120000, AProgram.toStdString());
}

} // namespace

TDemoSites::TResult WaitForExit(QProcess &AProcess, int AMilliseconds, const std::string &AWhat)
{
    TDemoSites::TResult result;
    // This is also false when the program could not be started, so a wrong path is reported with
    // the same "did not end" message.
    if (!AProcess.waitForFinished(AMilliseconds)) {
        ADD_FAILURE() << AWhat << " did not end";
        AProcess.kill();
        // The second wait lets the killed process be collected before the caller destroys its
        // QProcess. The result goes back untouched, with ExitCode -1 and no output, so a
        // comparison with 0 fails as well.
        AProcess.waitForFinished();
        return result;
    }
    // A crash is recorded as a failure but does not return early, so what the program wrote before
    // it is still there for the message.
    EXPECT_EQ(AProcess.exitStatus(), QProcess::NormalExit);
    result.ExitCode = AProcess.exitCode();
    result.Out = QString::fromLocal8Bit(AProcess.readAllStandardOutput());
    result.Err = QString::fromLocal8Bit(AProcess.readAllStandardError());
    return result;
}

TDemoSites::TDemoSites()
    : fDemo(QDir::tempPath() + u"/trovelink demo.XXXXXX"_s), fRuntime(QDir::tempPath() + u"/trovelink-runtime-XXXXXX"_s)
{
    EXPECT_TRUE(TestFBServerRunning()) << TestFBServer().toStdString();
    // The folder becomes XDG_RUNTIME_DIR for the sites' programs, and Qt warns about one that
    // others can enter.
    QFile::setPermissions(fRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString TDemoSites::ZipPassword()
{
    return u"palavra-7z de teste"_s;
}

QString TDemoSites::ErpFile(const QString &ASite) const
{
    // The folder keeps the site's case and the file name is in lower case: SEDE gives
    // SEDE/erp/sede.fdb, which matters on a case-sensitive file system.
    return Site(ASite) + u"erp/"_s + ASite.toLower() + u".fdb"_s;
}

QStringList TDemoSites::Files(const QString &AFolder)
{
    // Hidden files are left out, and a folder that does not exist gives an empty list just as an
    // empty one does.
    return QDir(AFolder).entryList(QDir::Files, QDir::Name);
}

TDemoSites::TResult TDemoSites::Setup(const QStringList &AStores) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ISC_PASSWORD"_s, TestFBPassword());
    env.insert(u"TROVELINK_DEMO_ZIP_PASSWORD"_s, ZipPassword());
    // Removing the variable, and not just leaving it unset here, keeps a value from the
    // developer's own shell from changing which stores are made. Two stores are passed as
    // "LOJA1,LOJA2".
    if (AStores.isEmpty())
        env.remove(u"TROVELINK_DEMO_STORES"_s);
    else
        env.insert(u"TROVELINK_DEMO_STORES"_s, AStores.join(u','));
    return Wait(DemoSetupExecutable(),
                {fDemo.path(), TestFBServer(), ProgramDatabasesDir(), ErpTemplatePath(), TrovelinkExecutable()}, env,
                QDir::tempPath());
}

namespace {

// What cron gives a site's program: no display, no database credentials of the test's.
QProcessEnvironment CronEnvironment(const QString &ARuntime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ISC_USER", "ISC_PASSWORD"})
        env.remove(QString::fromLatin1(name));
    env.insert(u"XDG_RUNTIME_DIR"_s, ARuntime);
    return env;
}

} // namespace

void TDemoSites::Start(QProcess &AProcess, const QString &ASite, const QStringList &AArguments) const
{
    AProcess.setProcessEnvironment(CronEnvironment(fRuntime.path()));
    AProcess.setWorkingDirectory(Site(ASite));
    AProcess.start(Site(ASite) + u"trovelink"_s, AArguments);
    AProcess.closeWriteChannel();
}

TDemoSites::TResult TDemoSites::Run(const QString &ASite, const QStringList &AArguments,
                                    const QStringList &AWrapper) const
{
    QProcessEnvironment env = CronEnvironment(fRuntime.path());
    const QString program = Site(ASite) + u"trovelink"_s;
    if (AWrapper.isEmpty())
        return Wait(program, AArguments, env, Site(ASite));
    // A wrapper that preloads a library of its own (faketime) comes before the sanitizer's
    // run-time in the sanitizer build, which would otherwise refuse to start.
    const QString asan = env.value(u"ASAN_OPTIONS"_s);
    // The option is appended after a colon, so options already set stay in force: "detect_leaks=0"
    // becomes "detect_leaks=0:verify_asan_link_order=0".
    env.insert(u"ASAN_OPTIONS"_s, (asan.isEmpty() ? QString() : asan + u':') + u"verify_asan_link_order=0"_s);
    // The wrapper's first element is the program started, and the site's program moves into its
    // arguments: {"faketime", "+2h"} with {"t=Câmbios"} runs faketime with "+2h", the path of
    // trovelink, then "t=Câmbios".
    return Wait(AWrapper.front(), AWrapper.mid(1) + QStringList{program} + AArguments, env, Site(ASite));
}

QString TDemoSites::ErpServer(const QString &ASite) const
{
    return fErpServers.value(ASite, TestFBServer());
}

QVariant TDemoSites::Value(const QString &ASite, const QString &ASQL, const QVariantList &AParams) const
{
    // Each call opens a connection of its own, so it sees what a site's program has committed by
    // then and holds nothing open during the next run.
    auto db = ServerConnection(ErpFile(ASite), ErpServer(ASite));
    db->Open();
    return db->QueryValue(ASQL, AParams);
}

QStringList TDemoSites::Rows(const QString &ASite, const QString &ASQL) const
{
    auto db = ServerConnection(ErpFile(ASite));
    db->Open();
    // The query is declared after the transaction and the transaction after the connection, so
    // they are destroyed in the reverse order, each before what it uses.
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    tr.TRParams() = FIBReadOnlyParams();
    TpFIBQuery q;
    q.SetDatabase(db.get());
    q.SetTransaction(&tr);
    // ExecQuery starts the transaction through this option; there is no explicit start before the
    // loop.
    q.SetOptions(qoStartTransaction);
    q.SetSQL(ASQL);
    QStringList rows;
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
        QStringList values;
        for (int i = 0; i < q.FieldCount(); ++i)
            values << (q.Fields()[i]->IsNull() ? u"<null>"_s : q.Fields()[i]->AsString());
        rows << values.join(u'|');
    }
    q.Close();
    tr.Commit();
    return rows;
}

void TDemoSites::Execute(const QString &ASite, const QString &AFile, const QString &ASQL,
                         const QVariantList &AParams) const
{
    // The servers set with ServeErpFrom are not consulted here; ExecuteErp does that.
    auto db = ServerConnection(Site(ASite) + AFile);
    db->Open();
    db->Execute(ASQL, AParams);
}

void TDemoSites::ExecuteErp(const QString &ASite, const QString &ASQL, const QVariantList &AParams) const
{
    auto db = ServerConnection(ErpFile(ASite), ErpServer(ASite));
    db->Open();
    db->Execute(ASQL, AParams);
}

QString TDemoSites::Rate(const QString &ASite, const QString &ACode) const
{
    // A code with no row yet gives an empty string, which tests use to tell that a rate has not
    // arrived.
    return Value(ASite, u"SELECT TAXA FROM TAB_CAMBIOS WHERE CODIGO = ?"_s, {ACode}).toString();
}

QDateTime TDemoSites::RateStamp(const QString &ASite, const QString &ACode) const
{
    return Value(ASite, u"SELECT TL$STAMP FROM TAB_CAMBIOS WHERE CODIGO = ?"_s, {ACode}).toDateTime();
}

void TDemoSites::SetRate(const QString &ASite, const QString &ACode, const QString &ARate) const
{
    ExecuteErp(ASite, u"UPDATE TAB_CAMBIOS SET TAXA = ? WHERE CODIGO = ?"_s, {ARate, ACode});
}

void TDemoSites::SetRateStamped(const QString &ASite, const QString &ACode, const QString &ARate,
                                const QDateTime &AStamp) const
{
    auto db = ServerConnection(ErpFile(ASite), ErpServer(ASite));
    db->Open();
    db->Execute(u"ALTER TRIGGER TAB_CAMBIOS_TL$T INACTIVE"_s);
    // Declared after the connection, the guard runs while it is still open, and also when the
    // update throws. Without it the trigger would stay off and later changes at this site would go
    // unstamped.
    auto active = Finally([&] { db->Execute(u"ALTER TRIGGER TAB_CAMBIOS_TL$T ACTIVE"_s); });
    db->Execute(u"UPDATE TAB_CAMBIOS SET TAXA = ?, TL$STAMP = ?, TL$UUID_UPDATE = GEN_UUID() WHERE CODIGO = ?"_s,
                {ARate, AStamp, ACode});
}

QDateTime TDemoSites::ServerNow() const
{
    return Value(u"SEDE"_s, u"SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE"_s).toDateTime();
}

void TDemoSites::WaitPast(const QDateTime &AStamp) const
{
    auto db = ServerConnection(ErpFile(u"SEDE"_s), ErpServer(u"SEDE"_s));
    db->Open();
    // The comparison keeps looping on equality: with AStamp at 10:00:00.500, a reading of .500
    // asks again and .501 ends the wait. An equal stamp would not make the next change the later
    // one.
    while (db->QueryValue(u"SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE"_s).toDateTime() <= AStamp) {
    }
}

bool TDemoSites::MakeTask(const QString &ASite, const TTask &ATask, const QString &AFtpRoot) const
{
    // The task finds its tasks database, as the program does, through the site's folder.
    TServerCredentials credentials;
    const QString savedAppDir = GAppDir, savedIni = GIniFileName, savedPrefix = GDBPathPrefix;
    // These globals belong to the whole test process. The guard puts them back on every return
    // below, failures included, so that later tests do not work in this site's folder.
    auto restore = Finally([&] {
        GAppDir = savedAppDir;
        GIniFileName = savedIni;
        GDBPathPrefix = savedPrefix;
    });
    GAppDir = Site(ASite);
    GIniFileName = Site(ASite) + kTrovelinkIniFile;
    GDBPathPrefix = TestFBServer() + u':' + Site(ASite);
    const bool ftp = ATask.FtpPort > 0;
    // The site's own inbox and one for each peer are made. For LOJA1 with peer SEDE and the
    // default folder these are exchange/LOJA1 and exchange/SEDE, under Demo() or under AFtpRoot. A
    // folder that exists already is no error.
    for (const QString &site : QStringList{ASite} + ATask.Peers) {
        const QString inbox = ftp ? AFtpRoot + u'/' + ATask.Folder + site : Inbox(ATask.Folder, site);
        if (!QDir().mkpath(inbox)) {
            ADD_FAILURE() << "cannot make " << inbox.toStdString();
            return false;
        }
    }

    TtlSyncTask task;
    task.SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
    task.SetName(ATask.Name);
    task.SetActive(true);
    task.SetIDLocal(ASite);
    task.SetTaskType(ATask.Type);
    task.SetTransportKind(ftp ? tltkFtp : tltkNetwork);
    // The server is read now and stored with the task, so ServeErpFrom must be called before
    // MakeTask; a later call does not move a task already saved.
    task.SetLocalDBServerName(ErpServer(ASite));
    task.SetLocalDBFileName(ErpFile(ASite));
    if (ftp) {
        task.SetFTPServer(u"127.0.0.1"_s);
        task.SetFTPPort(ATask.FtpPort);
        task.SetFTPUserName(TestFtpUser());
        task.SetFTPPassWord(TestFtpPassword());
        task.SetFTPPassive(true);
        task.SetFTPPath(u'/' + ATask.Folder);
    } else {
        // The same path property serves both transports: a path on the FTP server above, a folder
        // on disk here.
        task.SetFTPPath(Demo() + ATask.Folder);
    }
    task.FTPFolderList() = ATask.Peers;
    task.SetZipActive(true);
    task.SetZipPassword(ZipPassword());
    task.SetZipLevel(ATask.ZipLevel);
    task.SetExecuteManual(true);
    task.SetFilial(u"-"_s);
    for (const QString &table : ATask.Tables)
        if (!task.AddTable(table)) {
            ADD_FAILURE() << ASite.toStdString() << ": cannot track " << table.toStdString() << ": "
                          << task.MetaDataErrorText().toStdString();
            return false;
        }
    // Saving comes last, so a table that cannot be tracked leaves no half-made task stored, and it
    // needs the globals still pointing at this site.
    task.SaveToDB(false);
    return true;
}

TFakeClockServer::TFakeClockServer(const QString &AOffset)
{
    // The offset file has to exist before the server starts, since its path is handed over below.
    SetOffset(AOffset);
    // A port the system has free now (the server takes it a moment later).
    QTcpServer probe;
    // Port 0 asks the system to choose. On failure fStarted stays false, so Server() is empty and
    // the destructor stops nothing.
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        ADD_FAILURE() << "no free port for a server of the test's own";
        return;
    }
    fPort = probe.serverPort();
    probe.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The multi-threaded library (the server is), preloaded into the server alone.
    env.insert(u"TROVELINK_FBSERVER_PRELOAD"_s, u"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"_s);
    env.insert(u"FAKETIME_TIMESTAMP_FILE"_s, fDir.filePath(u"offset"_s));
    // Without this libfaketime keeps the offset it read for a while, and a call to SetOffset would
    // take effect late.
    env.insert(u"FAKETIME_NO_CACHE"_s, u"1"_s);
    env.insert(u"TROVELINK_TEST_FB_PASSWORD"_s, TestFBPassword());
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(u"bash"_s, {SourcePath(u"scripts/fbserver"_s), u"start"_s, QString::number(fPort),
                             fDir.filePath(u"server"_s)});
    script.closeWriteChannel();
    const TDemoSites::TResult started = WaitForExit(script, 60000, "fbserver start");
    fStarted = started.ExitCode == 0;
    if (!fStarted)
        ADD_FAILURE() << "a server of the test's own did not start: " << Said(started);
}

TFakeClockServer::~TFakeClockServer()
{
    // The stop names the same port and folder as the start, and runs before fDir, a member, is
    // destroyed and its files removed.
    if (!fStarted)
        return;
    QProcess script;
    script.start(u"bash"_s,
                 {SourcePath(u"scripts/fbserver"_s), u"stop"_s, QString::number(fPort), fDir.filePath(u"server"_s)});
    script.closeWriteChannel();
    WaitForExit(script, 60000, "fbserver stop");
}

QString TFakeClockServer::Server() const
{
    return fStarted ? u"127.0.0.1/%1"_s.arg(fPort) : QString();
}

void TFakeClockServer::SetOffset(const QString &AOffset)
{
    // The server reads it at every look at its clock.
    QFile file(fDir.filePath(u"offset"_s));
    // Truncating leaves nothing of a longer offset behind when "-25h" is replaced by "+0". The
    // buffered text reaches the disk when the file closes at the end of the function.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(AOffset.toLatin1() + '\n') < 0)
        ADD_FAILURE() << "cannot set the clock's offset in " << file.fileName().toStdString();
}

std::string Said(const TDemoSites::TResult &AResult)
{
    return (AResult.Out + AResult.Err).toStdString();
}

QStringList LinesWith(const QString &AText, const QString &APart)
{
    // The match is a case-sensitive search for plain text, and no match gives an empty list.
    return AText.split(u'\n').filter(APart);
}

} // namespace tltest
