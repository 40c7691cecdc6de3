#pragma once

// Two sites of the stand-in ERP kept in step through exchange files: a change made at one site
// is exported, written as XSV, packed, delivered into the other site's inbox over a shared
// folder or an FTP server, fetched, unpacked, read and imported there, each task running as the
// operator runs it. Every part is real: the Firebird test server, 7zz, the FTP test servers.
// The only stand-ins are a 7zz that fails to pack, FTP servers scripted to fail, an executer
// that loses its converted files before it delivers them and a transport that fails its Nth
// call, for faults no sound part makes on demand. The tests go by what they look at: the whole
// road and what a sender delivers (tlTaskExecuter_FTP_Road_test.cpp), what the listing of an
// inbox offers (..._Listing_test.cpp), how a unit is fetched and finished, under faults too
// (..._Fetch_test.cpp), what goes aside or is applied once (..._SetAside_test.cpp), and what a
// stop while a file is read or written leaves (..._Stop_test.cpp).

#include "engine/tlTaskClasses.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/exchange/FtpTestServer.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tltest {

// True when the lines hold ATexts in that order (other lines between them allowed).
bool InOrder(const QStringList &ALines, const QStringList &ATexts);
QStringList FilesOf(const QString &AFolder, const QString &APattern = QStringLiteral("*"));
bool WriteFile(const QString &APath, const QByteArray &AContent);
QByteArray ReadFile(const QString &APath);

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

} // namespace tltest

class ExchangeRoad : public ::testing::Test
{
protected:
    using TMeetingPlace = tltest::TMeetingPlace;
    using TSite = tltest::TSite;

    // The columns compared between the sites: all but the last writer, which marks the import.
    static const QString kColumns;

    // Sites "LJ1" (A) and "LJ2" (B), each sending to the other, both directions, through APlace.
    // B's database is AFileB in the ERP folder.
    void MakeSites(const TMeetingPlace &APlace, const QString &APassword = {},
                   const QStringList &ATables = {QStringLiteral("TAB_CAMBIOS")},
                   const QString &AFileB = QStringLiteral("site b.fdb"));
    std::unique_ptr<TSite> MakeSite(const QString &AFile, const QString &AIdLocal, const QStringList &ASendTo,
                                    const QString &APassword, const QStringList &ATables);
    // A shared folder whose path has blanks and dots.
    TMeetingPlace SharedFolder();
    TMeetingPlace Ftp(const tltest::TFtpEndpoint &AServer, bool APassive = true);

    static void Insert(TSite &ASite, qint64 AId, const QString &ACodigo, const QString &ANome = {});
    // The row inserted at A and A's export run (it sends every change not sent yet): B's inbox
    // afterwards.
    QStringList ExportRow(qint64 AId, const QString &ACodigo, const QString &ANome = {});
    // The same with A's packing off, as a sender that does not pack: the one file it sends moved
    // out of B's inbox into AFolder, under its own name, which AName gets. A packs again after.
    void TakeBareExport(qint64 AId, const QString &ACodigo, const QString &ANome, const QString &AFolder,
                        QString &AName);
    // AFiles packed by 7zz into B's inbox as AArchive (AOptions after the archive type).
    void PackIntoInbox(const QString &AArchive, const QStringList &AFiles, const QStringList &AOptions = {}) const;
    // The site's transport executer replaced by TExecuter, under ANames.
    template <class TExecuter>
    static void UseExecuter(TSite &ASite, const QStringList &ANames = {QStringLiteral("NET")})
    {
        ASite.TaskExecuters().Clear();
        ASite.TaskExecuters().Register<TExecuter>(ANames);
    }
    static QList<QVariantList> Rows(TSite &ASite, const QString &AColumns = kColumns) { return ASite.Rows(AColumns); }
    static QString Ids(TSite &ASite);

    QStringList Inbox(const QString &AIdLocal, const QString &APattern = QStringLiteral("*")) const;
    // The path of a file in B's inbox.
    QString InboxFile(const QString &AName) const { return fPlace.Inbox(QStringLiteral("LJ2")) + u'/' + AName; }
    // What was set aside for a person to look at.
    QStringList Refused(const QString &AIdLocal) const;
    QString SetAsideLine(const QString &AIdLocal, const QString &AName) const;

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    tltest::TExchange fUnused; // the engine tests' transport, replaced here
    QTemporaryDir fShared{QDir::tempPath() + QStringLiteral("/trovelink shared.XXXXXX")};
    TMeetingPlace fPlace;
    std::unique_ptr<TSite> fA, fB;
};

// The tests that run over both places, the shared folder and the FTP server.
class ExchangeRoadPlaces : public ExchangeRoad, public ::testing::WithParamInterface<TtlTransportKind>
{
protected:
    TMeetingPlace Place();
};

// Sites that meet on an FTP server of their own, scripted to fail.
class ExchangeRoadFaults : public ExchangeRoad
{
protected:
    void Start(const QStringList &AFaults);

    std::unique_ptr<tltest::TFtpServer> fServer;
};
