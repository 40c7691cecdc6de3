// Makes a demonstration installation of the program (what scripts/run starts), doing only
// what is missing:
//
//   tl_demo_setup DEMO_DIR SERVER DB_DIR ERP_TEMPLATE
//
// DEMO_DIR gets the program's three databases (copies of the fresh ones in DB_DIR), its
// settings file "trovelink.ini", the ERP settings "Ledgora.ini" naming SERVER ("host/port")
// as the database server, a copy of the stand-in ERP database as the site's ERP and one task
// that exports the ERP's exchange rates into the shared folder DEMO_DIR/exchange/. The
// database administrator's password comes from the environment (ISC_PASSWORD).

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/util/MyRegTools.h"
#include "platform/core/tlErrors.h"
#include "platform/firebird/pFIBDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kTaskName = QStringLiteral("Envio de câmbios (demonstração)");

[[noreturn]] void Fail(const QString &AText)
{
    std::fprintf(stderr, "tl_demo_setup: %s\n", qPrintable(AText));
    std::exit(1);
}

void Say(const QString &AText)
{
    std::fprintf(stdout, "tl_demo_setup: %s\n", qPrintable(AText));
}

void CopyWhenMissing(const QString &AFrom, const QString &ATo)
{
    if (QFile::exists(ATo))
        return;
    const QString tmp = ATo + QStringLiteral(".tmp");
    QFile::remove(tmp);
    if (!QFile::copy(AFrom, tmp) || !QFile::rename(tmp, ATo))
        Fail(QStringLiteral("cannot copy %1 to %2").arg(AFrom, ATo));
    QFile::setPermissions(ATo, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    Say(QStringLiteral("made %1").arg(ATo));
}

void WriteIniWhenMissing(const QString &AFile, const QString &ASection, const QList<QPair<QString, QString>> &AKeys)
{
    if (QFile::exists(AFile))
        return;
    TMyIniFile ini(AFile, ASection);
    for (const auto &[key, value] : AKeys)
        ini.SetKey(key, value);
    if (!ini.UpdateFile())
        Fail(QStringLiteral("cannot write %1: %2").arg(AFile, ini.LastError()));
    Say(QStringLiteral("made %1").arg(AFile));
}

std::unique_ptr<TpFIBDatabase> Connect(const QString &AName)
{
    auto db = std::make_unique<TpFIBDatabase>();
    db->SetDBName(AName);
    db->DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=") + DBAdminUser(),
                      QStringLiteral("password=") + DBAdminPassword()};
    db->Open();
    return db;
}

void MakeTaskWhenMissing(const QString &ADemo, const QString &AServer, const QString &AErpFile)
{
    auto tasks = Connect(GDBPathPrefix + QStringLiteral("trovelink_tasks.fdb"));
    if (tasks->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TASKS")).toInt() > 0)
        return;

    TtlSyncTask task;
    task.SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
    task.SetName(kTaskName);
    task.SetActive(true);
    task.SetIDLocal(QStringLiteral("LOJA1"));
    task.SetTaskType(tlttExport);
    task.SetTransportKind(tltkNetwork);
    task.SetLocalDBServerName(AServer);
    task.SetLocalDBFileName(AErpFile);
    task.SetFTPPath(ADemo + QStringLiteral("exchange/"));
    task.FTPFolderList() = {QStringLiteral("SEDE")};
    task.SetZipActive(true);
    // Run on demand ("Executar Tarefa"); the scheduler leaves it alone.
    task.SetExecuteManual(true);
    if (!task.AddTable(QStringLiteral("TAB_CAMBIOS")))
        Fail(QStringLiteral("cannot track TAB_CAMBIOS: %1").arg(task.MetaDataErrorText()));
    task.SaveToDB(false);
    QDir().mkpath(ADemo + QStringLiteral("exchange/SEDE"));
    QDir().mkpath(ADemo + QStringLiteral("exchange/LOJA1"));

    // A few rows, written after the tracking is in place, so that the first run sends them.
    auto erp = Connect(AServer + QLatin1Char(':') + AErpFile);
    const QList<QVariantList> rows = {{1, QStringLiteral("EUR"), QStringLiteral("Euro"), 1.0},
                                      {2, QStringLiteral("USD"), QStringLiteral("Dólar dos EUA"), 1.0842},
                                      {3, QStringLiteral("GBP"), QStringLiteral("Libra esterlina"), 0.8571}};
    for (const QVariantList &row : rows)
        erp->Execute(QStringLiteral("INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA) VALUES (?, ?, ?, ?)"), row);
    Say(QStringLiteral("made the task \"%1\"").arg(kTaskName));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 4)
        Fail(QStringLiteral("usage: tl_demo_setup DEMO_DIR SERVER DB_DIR ERP_TEMPLATE"));
    const QString demo = QDir(args[0]).absolutePath() + QLatin1Char('/');
    const QString server = args[1];
    const QString dbDir = args[2];
    const QString erpTemplate = args[3];
    const QString password = qEnvironmentVariable("ISC_PASSWORD");
    if (password.isEmpty())
        Fail(QStringLiteral("ISC_PASSWORD names no password"));
    if (!QDir().mkpath(demo + QStringLiteral("erp")))
        Fail(QStringLiteral("cannot make %1").arg(demo));

    try {
        for (const char *name : {"trovelink.fdb", "trovelink_tasks.fdb", "trovelink_logs.fdb"})
            CopyWhenMissing(QDir(dbDir).filePath(QString::fromLatin1(name)), demo + QString::fromLatin1(name));
        const QString erpFile = demo + QStringLiteral("erp/loja1.fdb");
        CopyWhenMissing(erpTemplate, erpFile);

        // The program finds its databases through the ERP's server ("PathLedgora"), which the
        // ERP settings name; the administrator password is stored scrambled.
        WriteIniWhenMissing(demo + QStringLiteral("trovelink.ini"), QStringLiteral("Trovelink"),
                            {{QStringLiteral("PathLedgora"), QStringLiteral("1")},
                             {QStringLiteral("Block_RDP"), QStringLiteral("0")},
                             {kDBUserKey, QStringLiteral("SYSDBA")},
                             {kDBPasswordKey, ScramblePassword(password, kDBPasswordKey)}});
        WriteIniWhenMissing(demo + QStringLiteral("Ledgora.ini"), QStringLiteral("Ledgora"),
                            {{QStringLiteral("SERVER_NAME"), server},
                             {QStringLiteral("SERVER_PATH"), demo},
                             {QStringLiteral("SERVER_LINUX"), QStringLiteral("1")},
                             {QStringLiteral("SERVER_MODE"), QStringLiteral("SuperServer")},
                             {QStringLiteral("SERVER_CHARSET"), QStringLiteral("ISO8859_1")}});

        SetDBAdminUser(QStringLiteral("SYSDBA"));
        SetDBAdminPassword(password);
        GAppDir = demo;
        GIniFileName = demo + kTrovelinkIniFile;
        GDBPathPrefix = server + QLatin1Char(':') + demo;
        MakeTaskWhenMissing(demo, server, erpFile);
    } catch (const EtlError &e) {
        Fail(e.Message());
    }
    return 0;
}
