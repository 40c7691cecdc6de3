#pragma once

// The demonstration sites that tl_demo_setup makes (one installation folder a site, each with
// its own copy of the program), on the private test server, and the program run in a site's
// folder as cron runs it ("trovelink t=..."). Tests of the whole program through the command
// line: the sites' ERP databases are read and changed through the server, and tasks of the
// test's own are made in a site's tasks database as the set-up makes its own.

#include "engine/tlTaskSettings.h"

#include <QDateTime>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

#include <string>

namespace tltest {

class TDemoSites
{
public:
    // A folder name with a space and a dot, as a user's may have.
    TDemoSites();

    // The 7z password of the demonstration's tasks.
    static QString ZipPassword();

    // The demonstration folder, with a trailing "/".
    QString Demo() const { return fDemo.path() + u'/'; }
    QString Site(const QString &ASite) const { return Demo() + ASite + u'/'; }
    QString ErpFile(const QString &ASite) const;
    // The inbox of ASite in a task's shared folder ("exchange/" holds "Câmbios"', "clientes/"
    // "Clientes"'), and the folder inside it where refused exchanges are set aside.
    QString Inbox(const QString &AFolder, const QString &ASite) const { return Demo() + AFolder + ASite + u'/'; }
    QString Refused(const QString &AFolder, const QString &ASite) const
    {
        return Inbox(AFolder, ASite) + QStringLiteral("recusados/");
    }
    // The names of the files (not folders) in a folder, sorted.
    static QStringList Files(const QString &AFolder);

    struct TResult
    {
        int ExitCode = -1;
        QString Out, Err;
    };

    // tl_demo_setup on the demonstration folder; with AStores, the stores it makes
    // (TROVELINK_DEMO_STORES), else its own default.
    TResult Setup(const QStringList &AStores = {}) const;

    // The site's own copy of the program, from its folder, without a display; under AWrapper
    // (a program and its arguments, such as faketime) when given.
    TResult Run(const QString &ASite, const QStringList &AArguments, const QStringList &AWrapper = {}) const;
    // The same, started: it runs on while the test goes on (WaitForExit ends it).
    void Start(QProcess &AProcess, const QString &ASite, const QStringList &AArguments) const;

    // The site's ERP database reached through AServer ("127.0.0.1/PORT") from now on, by the
    // test and by the tasks MakeTask makes (the demonstration's own tasks keep the test server).
    void ServeErpFrom(const QString &ASite, const QString &AServer) { fErpServers.insert(ASite, AServer); }
    QString ErpServer(const QString &ASite) const;

    // A value of the site's ERP database.
    QVariant Value(const QString &ASite, const QString &ASQL, const QVariantList &AParams = {}) const;
    // Every row of a query on the site's ERP database, its values as text joined by "|" (a NULL
    // as "<null>"), in the order the query gives.
    QStringList Rows(const QString &ASite, const QString &ASQL) const;
    // A statement on a database of the site's folder (AFile relative to it), committed.
    void Execute(const QString &ASite, const QString &AFile, const QString &ASQL, const QVariantList &AParams) const;
    // The same on the site's ERP database.
    void ExecuteErp(const QString &ASite, const QString &ASQL, const QVariantList &AParams = {}) const;
    QString Rate(const QString &ASite, const QString &ACode) const;
    QDateTime RateStamp(const QString &ASite, const QString &ACode) const;
    // The rate changed at ASite, stamped by the change-tracking trigger.
    void SetRate(const QString &ASite, const QString &ACode, const QString &ARate) const;
    // The rate changed at ASite as a server whose clock reads AStamp would have stamped it: the
    // trigger inactive, the change's own identifier new.
    void SetRateStamped(const QString &ASite, const QString &ACode, const QString &ARate,
                        const QDateTime &AStamp) const;
    // The server's clock (every site's ERP database is on the one test server).
    QDateTime ServerNow() const;
    // Returns once the server's clock has passed AStamp, so that the next change is the later.
    void WaitPast(const QDateTime &AStamp) const;

    // A task of the test's own, made in the site's tasks database and tracking its tables, as
    // the set-up makes the demonstration's: over the shared folder Demo() + Folder, the site's
    // inbox the subfolder named after it, packed with the demonstration's 7z password, of the
    // ERP's default branch ("-").
    struct TTask
    {
        QString Name;
        QStringList Tables;
        QString Folder = QStringLiteral("exchange/");
        TtlTaskType Type = tlttBoth;
        QStringList Peers; // the sites it sends to (FTPFolderList); none: it takes every sender
        // An FTP server in place of the shared folder (0: the folder): its folder Folder, as
        // the test user.
        int FtpPort = 0;
        // The task's packing level (TtlTaskPacker::SevenZipLevel): 2 is 7z's level 5.
        int ZipLevel = 2;
    };
    // False (with the failure recorded) when the task cannot be made. Over FTP, the inboxes are
    // made in AFtpRoot, the server's folder on disk.
    bool MakeTask(const QString &ASite, const TTask &ATask, const QString &AFtpRoot = {}) const;

private:
    QTemporaryDir fDemo, fRuntime;
    QHash<QString, QString> fErpServers;
};

// A Firebird server of the test's own on 127.0.0.1 whose clock is the true one moved by an
// offset the test sets as it goes ("+2h", "-25h", "+0", in libfaketime's form): a site's server
// clock that is wrong and then set right, as NTP steps it, its connections and open
// transactions kept across the step. The administrator's password is the test server's.
class TFakeClockServer
{
public:
    explicit TFakeClockServer(const QString &AOffset);
    ~TFakeClockServer();
    TFakeClockServer(const TFakeClockServer &) = delete;
    TFakeClockServer &operator=(const TFakeClockServer &) = delete;

    // Empty when the server did not start (the test has failed then).
    QString Server() const;
    void SetOffset(const QString &AOffset);

private:
    QTemporaryDir fDir;
    int fPort = 0;
    bool fStarted = false;
};

// What a run or the set-up said, for a failure's message.
std::string Said(const TDemoSites::TResult &AResult);
// A started program's end within AMilliseconds: its exit code and what it wrote. When it does
// not end, a failure of the test ("AWhat did not end") and the program killed.
TDemoSites::TResult WaitForExit(QProcess &AProcess, int AMilliseconds, const std::string &AWhat);
// The lines of AText that hold APart.
QStringList LinesWith(const QString &AText, const QString &APart);

} // namespace tltest
