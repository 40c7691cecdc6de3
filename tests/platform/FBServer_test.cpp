// Connections through the Firebird network server ("host/port:path"). The ctest fixture starts
// the test server (scripts/fbserver); the lost-connection case starts and stops one of its own.

#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/FBTestDatabase.h"
#include "tests/platform/TextBlobCases.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tltest::TTestDatabase;

namespace {

bool RunServerScript(const QString &action, int port, const QString &dir)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("bash"),
            {tltest::SourcePath(QStringLiteral("scripts/fbserver")), action, QString::number(port), dir});
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(FBServer, ConnectionThroughTheServerWorksLikeEmbedded)
{
    ASSERT_TRUE(tltest::TestFBServerRunning())
        << "the test server is not running on " << tltest::TestFBServer().toStdString();
    TTestDatabase test(true);
    EXPECT_TRUE(test.Db().IsRemote());
    test.Exec(QStringLiteral(
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), G CHAR(16) CHARACTER SET OCTETS)"));
    auto db = test.NewConnection();
    db->Open();
    EXPECT_EQ(db->QueryValue(QStringLiteral("SELECT TRIM(MON$REMOTE_PROTOCOL) FROM MON$ATTACHMENTS "
                                            "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"))
                  .toString(),
              QStringLiteral("TCPv4"));
    const QByteArray guid = GuidTextToBytes(QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
    db->Execute(QStringLiteral("INSERT INTO T (ID, NAME, G) VALUES (:ID, :NAME, :G)"),
                {1, QStringLiteral("Açores"), guid});

    TpFIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    tr.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                     QStringLiteral("read_committed")};
    TpFIBDataSet ds;
    ds.SetDatabase(db.get());
    ds.SetTransaction(&tr);
    ds.SetOptions(poStartTransaction | poRefreshAfterPost);
    ds.SetPrepareOptions(psUseGuidField);
    ds.SetAutoCommit(true);
    ds.AutoUpdateOptions().UpdateOnlyModifiedFields = true;
    ds.SetSelectSQL(QStringLiteral("SELECT ID, NAME, G FROM T"));
    ds.Open();
    EXPECT_EQ(ds.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("Açores"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("G"))->AsBytes(), guid);
    ds.Edit();
    ds.FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Madeira"));
    ds.Post();
    auto other = test.NewConnection();
    other->Open();
    EXPECT_EQ(other->QueryValue(QStringLiteral("SELECT NAME FROM T WHERE ID = 1")).toString(),
              QStringLiteral("Madeira"));

    auto wrong = test.NewConnection();
    wrong->DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("password=not-the-password"),
                         QStringLiteral("user_name=SYSDBA")};
    try {
        wrong->Open();
        FAIL() << "a wrong password must be refused";
    } catch (const EFIBError &e) {
        EXPECT_EQ(e.Kind(), keSecurity);
    }
}

// The remote client reads a blob in requests of its own buffer's size: the same texts whole.
TEST(FBServer, TextBlobsComeWholeThroughTheServer)
{
    ASSERT_TRUE(tltest::TestFBServerRunning());
    tltest::ExpectTextBlobsWhole(true, {"UTF8", "UTF8", QStringLiteral("Ação ł€ 漢字 ")});
    tltest::ExpectTextBlobsWhole(true, {"ISO8859_1", "ISO8859_1", QStringLiteral("Ação; €½ ñ|")});
}

// An open that fails says why in the program's words, naming the server and the database, and
// the server's own text follows; a refusal it has no words for keeps the server's alone.
TEST(FBServer, AnOpenThatFailsSaysWhyWithTheServerAndTheDatabaseNamed)
{
    ASSERT_TRUE(tltest::TestFBServerRunning());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile text(folder.filePath(QStringLiteral("notas.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(8192, 'x'));
    text.close();
    const QString server = tltest::TestFBServer();
    const QString silent = QStringLiteral("127.0.0.1/%1").arg(tltest::UnusedLoopbackPort());
    const QString missing = folder.filePath(QStringLiteral("falta.fdb"));
    const struct
    {
        const char *Name;
        QString Server, File;
        QString Said;   // the first line; empty: the server's text alone
        QString Detail; // in the server's text that follows
    } cases[] = {
        {"no server answers", silent, missing,
         QStringLiteral("O servidor de bases de dados %1 não responde: está parado, ou o seu endereço ou a porta "
                        "não estão certos. Base de dados: %2.")
             .arg(silent, missing),
         QStringLiteral("Unable to complete network request")},
        {"a folder", server, folder.path(),
         QStringLiteral("%1 é uma pasta no servidor %2, não o ficheiro de uma base de dados: indique o ficheiro .fdb.")
             .arg(folder.path(), server),
         QStringLiteral("Is a directory")},
        {"a file that is not there", server, missing,
         QStringLiteral("A base de dados %1 não existe no servidor %2.").arg(missing, server),
         QStringLiteral("No such file or directory")},
        {"a file that is no database", server, text.fileName(),
         QStringLiteral("O ficheiro %1 no servidor %2 não é uma base de dados que o servidor possa abrir.")
             .arg(text.fileName(), server),
         QStringLiteral("not a valid database")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TpFIBDatabase db;
        db.SetDBName(c.Server + QLatin1Char(':') + c.File);
        db.DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA"),
                         QStringLiteral("password=") + tltest::TestFBPassword()};
        EXPECT_FALSE(db.Open(false));
        const QString said = GLastDBErrorText.Value();
        EXPECT_EQ(said.section(QLatin1Char('\n'), 0, 0), c.Said) << said.toStdString();
        EXPECT_TRUE(said.section(QLatin1Char('\n'), 1).contains(c.Detail)) << said.toStdString();
    }
    // A wrong password: the server's words, which the callers add to.
    TpFIBDatabase db;
    db.SetDBName(server + QLatin1Char(':') + missing);
    db.DBParams() = {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=not-the-password")};
    EXPECT_FALSE(db.Open(false));
    EXPECT_EQ(GLastDBErrorKind.load(), keSecurity);
    EXPECT_FALSE(GLastDBErrorText.Value().contains(QStringLiteral("servidor")))
        << GLastDBErrorText.Value().toStdString();
}

TEST(FBServer, LostConnectionWhenTheServerStops)
{
    const int port = 32000 + static_cast<int>(QCoreApplication::applicationPid() % 1000);
    QTemporaryDir serverDir(QDir::tempPath() + QStringLiteral("/trovelink-fbkill-XXXXXX"));
    ASSERT_TRUE(RunServerScript(QStringLiteral("start"), port, serverDir.path()));
    qputenv("TROVELINK_TEST_FB_PORT", QByteArray::number(port));
    {
        TTestDatabase test(true);
        qunsetenv("TROVELINK_TEST_FB_PORT");
        test.Exec(QStringLiteral("CREATE TABLE T (ID INTEGER)"));
        auto db = test.NewConnection();
        db->Open();
        int events = 0;
        db->OnLostConnect = [&](TpFIBDatabase &, const EFIBError &e, TOnLostConnectActions &action) {
            ++events;
            EXPECT_EQ(e.Kind(), keLostConnect);
            action = laCloseConnect;
        };
        TpFIBQuery q;
        q.SetDatabase(db.get());
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(db.get());
        tr.TRParams() = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                         QStringLiteral("rec_version")};
        q.SetTransaction(&tr);
        q.SetOptions(qoStartTransaction);
        q.SetSQL(QStringLiteral("INSERT INTO T (ID) VALUES (?)"));
        q.ExecWP({1});

        ASSERT_TRUE(RunServerScript(QStringLiteral("stop"), port, serverDir.path()));
        try {
            q.ExecWP({2});
            FAIL() << "the statement must fail once the server is gone";
        } catch (const EFIBLostConnect &e) {
            EXPECT_EQ(e.Kind(), keLostConnect);
        }
        EXPECT_EQ(events, 1);
        EXPECT_FALSE(db->Connected());
        EXPECT_FALSE(tr.Active());
        EXPECT_EQ(GLastDBErrorKind.load(), keLostConnect);
        // Opening again while the server is down is a failed connection, not another loss.
        try {
            db->Open();
            FAIL() << "the server is down";
        } catch (const EFIBLostConnect &) {
            FAIL() << "a refused open is no lost connection";
        } catch (const EFIBError &e) {
            EXPECT_EQ(e.Kind(), keOther);
        }
        EXPECT_EQ(events, 1);
        EXPECT_EQ(GLastDBErrorKind.load(), keOther);
        // Nothing is left that would talk to the dead server when the objects go.
    }
}

} // namespace
