// A lost connection ends the program after a warning. The server case starts a private
// Firebird server of its own (scripts/fbserver) and stops it under an open transaction.

#include "tests/common/TestPaths.h"
#include "tests/foundation/datamodule/DataModuleTestSupport.h"

#include "platform/core/tlScopeGuard.h"
#include "tests/common/ErpDatabase.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

using dmtest::TDataModuleTest;

namespace {

// Checks how the data module reacts when a database connection is lost: the warning shown, the
// request to end the program, and the state of the data afterwards. One test cuts a real
// connection by stopping a server in the middle of a transaction, while two call the reconnect
// handlers directly and need no server. Dialogs are recorded in fDialogs and requests to end in
// fTerminations, so the test process survives them. The last test uses a module without the
// fixture to exercise the default way of ending.
const QString kLostText = QStringLiteral("A ligação à base de dados perdeu-se! A aplicação vai ser encerrada.");
const QString kRestoreText = QStringLiteral("A aplicação vai ser encerrada por falha na ligação à base de dados!");

// Returns true if the script ends within 30 seconds, normally and with code 0; a script that
// cannot be started also gives false. Closing the write channel gives the script an end of input,
// so it cannot wait for an answer, and its output goes to the output of the test.
bool RunServerScript(const QString &AAction, int APort, const QString &ADir)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("bash"),
            {tltest::SourcePath(QStringLiteral("scripts/fbserver")), AAction, QString::number(APort), ADir});
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An unset variable and an empty one both select the built-in test value.
QString TestServerPassword()
{
    const QString v = qEnvironmentVariable("TROVELINK_TEST_FB_PASSWORD");
    return v.isEmpty() ? QStringLiteral("tl-test-sysdba") : v;
}

using LostConnectionTest = TDataModuleTest;

TEST_F(LostConnectionTest, AStoppedServerEndsTheProgramWithTheWarningAndNothingHalfWritten)
{
    // A server of its own, since the test stops it: on a port nothing else holds.
    const int port = tltest::UnusedLoopbackPort();
    // Declared before the guard below, so it is destroyed after it: the stop action still finds
    // the server's folder.
    QTemporaryDir serverDir(QDir::tempPath() + QStringLiteral("/trovelink-dmfb-XXXXXX"));
    const QString dataDir = MakeFolder(QStringLiteral("Dados Servidor.v2"));
    const QString geral = dataDir + QStringLiteral("/lg_geral.fdb");
    ASSERT_TRUE(QFile::copy(tltest::ErpTemplatePath(), geral));
    // QFile::copy carries over the permissions of the source, so write access is set explicitly in
    // case the template is read-only.
    QFile::setPermissions(geral, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(RunServerScript(QStringLiteral("start"), port, serverDir.path()));
    bool serverRunning = true;
    // Does nothing once the server has stopped, so the explicit stop and the guard can both call
    // it. If the stop script fails, serverRunning stays true and the guard tries again at the end,
    // also when an assertion returns early.
    auto stopServer = [&] {
        if (serverRunning)
            serverRunning = !RunServerScript(QStringLiteral("stop"), port, serverDir.path());
    };
    auto stopAtEnd = Finally(stopServer);

    // The port fills %1 first; the folder and the password then fill %2 and %3 in a single call,
    // so a percent sign in the folder's path is not taken as a place to fill.
    UseSettings(QStringLiteral("[Ledgora]\nSERVER_NAME=127.0.0.1/%1\nSERVER_PATH=%2\nSERVER_LINUX=1\n"
                               "SERVER_USERNAME=SYSDBA\nSERVER_PASSWORD=%3\n")
                    .arg(port)
                    .arg(dataDir, TestServerPassword()));
    fDM->InitializeVars();
    EXPECT_EQ(fDM->GetGeralDBPath(), QStringLiteral("127.0.0.1/%1:%2/lg_geral.fdb").arg(port).arg(dataDir));
    fDM->InitMainDB();
    // With an embedded connection, stopping the server would cut nothing and the rest of the test
    // would prove nothing.
    ASSERT_TRUE(fDM->MainDatabase->IsRemote());

    // Row 1 is committed and row 2 stays in an open transaction when the server stops. Row 3 is
    // the statement that discovers the loss.
    TpFIBQuery &write = *fDM->MainWriteQuery;
    write.SetSQL(QStringLiteral("INSERT INTO EMPRESAS (ID, NOME) VALUES (:ID, :NOME)"));
    write.ExecWP({1, QStringLiteral("Gravada")});
    fDM->MainUpdateTransaction->Commit();
    write.ExecWP({2, QStringLiteral("Por gravar")});
    ASSERT_TRUE(fDM->MainUpdateTransaction->Active());

    stopServer();
    ASSERT_FALSE(serverRunning);
    EXPECT_THROW(write.ExecWP({3, QStringLiteral("Depois")}), EFIBLostConnect);

    ASSERT_EQ(fDialogs.Asked().size(), 1);
    EXPECT_EQ(fDialogs.Asked()[0].Text, kLostText);
    EXPECT_EQ(fDialogs.Asked()[0].Caption, QStringLiteral("Aviso"));
    EXPECT_EQ(fDialogs.Asked()[0].ButtonsFlag, MB_OK);
    EXPECT_EQ(fTerminations, 1);
    EXPECT_FALSE(fDM->MainDatabase->Connected());
    EXPECT_FALSE(fDM->MainUpdateTransaction->Active());
    // The handlers have already closed the connection and the transaction by the time the
    // exception arrives, and closing once more must not throw.
    EXPECT_EQ(GLastDBErrorKind.load(), keLostConnect);
    EXPECT_NO_THROW(fDM->CloseDatabases());
    fDM.reset();

    // The server is gone: the embedded engine reads the file. Only the committed row is there.
    std::unique_ptr<TpFIBDatabase> check(tltest::ConnectErpDatabase(geral));
    // Row 2 was rolled back with its transaction and row 3 never reached the server, so the list
    // has the single entry "1=Gravada".
    EXPECT_EQ(check->QueryValue(QStringLiteral("SELECT LIST(ID || '=' || NOME) FROM EMPRESAS")).toString(),
              QStringLiteral("1=Gravada"));
}

// The handler sets the action through its reference parameter. Calls one to five ask to wait for
// another attempt without any message; the sixth warns and ends the program. The variable still
// holds laWaitRestore from the fifth call, so the last check shows that the sixth one changed it.
TEST_F(LostConnectionTest, TheSixthFailedRestoreEndsTheProgram)
{
    TOnLostConnectActions action = laIgnore;
    for (int i = 1; i <= 5; ++i) {
        fDM->WorkDatabaseErrorRestoreConnect(*fDM->WorkDatabase, action);
        EXPECT_EQ(action, laWaitRestore) << i;
    }
    EXPECT_TRUE(fDialogs.Asked().isEmpty());
    EXPECT_EQ(fTerminations, 0);
    fDM->WorkDatabaseErrorRestoreConnect(*fDM->WorkDatabase, action);
    EXPECT_EQ(fDialogs.MessageTexts(), QStringList{kRestoreText});
    EXPECT_EQ(fTerminations, 1);
    EXPECT_NE(action, laWaitRestore);
}

// Ten failures happen in all, but the success after the fifth sets the counter to zero, so neither
// group reaches the sixth failure that ends the program.
TEST_F(LostConnectionTest, ASuccessfulRestoreStartsTheCountAgain)
{
    TOnLostConnectActions action = laIgnore;
    for (int i = 0; i < 5; ++i)
        fDM->WorkDatabaseErrorRestoreConnect(*fDM->WorkDatabase, action);
    fDM->WorkDatabaseAfterRestoreConnect(*fDM->WorkDatabase);
    EXPECT_EQ(fDM->DBReconnectCount(), 0);
    for (int i = 0; i < 5; ++i)
        fDM->WorkDatabaseErrorRestoreConnect(*fDM->WorkDatabase, action);
    EXPECT_EQ(action, laWaitRestore);
    EXPECT_EQ(fTerminations, 0);
}

// The program's own end: asked for before the event loop runs, the loop ends at once with 1.
TEST(LostConnectionEnd, TheDefaultEndStopsTheEventLoopWithCodeOne)
{
    // The fixture is not used because its module has the ending replaced by a counter. The request
    // has to be kept until exec starts the loop, or exec would not return.
    TMyDM dm;
    ASSERT_TRUE(dm.TerminateApplication);
    dm.TerminateApplication();
    EXPECT_EQ(QCoreApplication::exec(), 1);
}

} // namespace
