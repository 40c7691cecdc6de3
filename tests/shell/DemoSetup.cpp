// Makes the demonstration installations of the program (what scripts/run starts), doing only
// what is missing, so that it can run at every start:
//
//   tl_demo_setup DEMO_DIR SERVER DB_DIR ERP_TEMPLATE [EXECUTABLE]
//
// Two sites, "SEDE" and "LOJA1", each an installation folder of its own (DEMO_DIR/SEDE/,
// DEMO_DIR/LOJA1/) with the program's three databases (copies of the fresh ones in DB_DIR),
// its settings file "trovelink.ini", the ERP settings "Ledgora.ini" naming SERVER ("host/port")
// as the database server, a copy of the stand-in ERP database as the site's ERP (erp/) and,
// when EXECUTABLE is given, the program itself. Each site has two tasks that send their changed
// rows to the other site and receive the other's: "Câmbios" the exchange rates (TAB_CAMBIOS),
// through the shared folder DEMO_DIR/exchange/, and "Clientes" the customers with their
// addresses and contacts, through DEMO_DIR/clientes/ (each site's inbox is the subfolder named
// after it), packed with 7z.
// TROVELINK_DEMO_STORES, a comma-separated list of store names ("LOJA1,LOJA2"), makes those
// stores in place of LOJA1: SEDE is then the hub, whose tasks send to and hear from every
// store, and each store's tasks send to and hear from SEDE only. A store other than LOJA1 has
// rows of its own: a rate, a customer with an address, invoices.
// The database administrator's password comes from the environment (ISC_PASSWORD), the 7z
// password of every site's tasks from TROVELINK_DEMO_ZIP_PASSWORD.

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kHub = QStringLiteral("SEDE");
const QString kFirstStore = QStringLiteral("LOJA1");

// The hub first, then the stores.
QStringList gSites = {kHub, kFirstStore};

// The stores' own rows beyond LOJA1's: the number of a store other than LOJA1, from 2 on in
// the order they are listed, picks them.
const QStringList kStoreCurrencies = {QStringLiteral("JPY"), QStringLiteral("SEK"), QStringLiteral("NOK"),
                                      QStringLiteral("DKK"), QStringLiteral("PLN"), QStringLiteral("CZK"),
                                      QStringLiteral("HUF"), QStringLiteral("RON")};

int StoreNumber(const QString &ASite)
{
    int number = 1;
    for (const QString &site : gSites.mid(1)) {
        if (site != kFirstStore)
            ++number;
        if (site == ASite)
            break;
    }
    return number;
}

// A task of the same name at every site ("t=Câmbios" runs the site's), over a shared folder of
// its own: the tasks do not read each other's exchanges.
struct TDemoTask
{
    QString Name;
    QString Table;
    QString Folder;
    QStringList Needs; // the tables the site's ERP database must have
    // The site's own rows, written once the tracking is in place, each only when missing.
    void (*WriteRows)(TpFIBDatabase &AErp, const QString &ASite);
};

// Each site's own exchange rates: the first runs carry them to the sites it exchanges with.
void WriteRates(TpFIBDatabase &AErp, const QString &ASite)
{
    QList<QVariantList> rows;
    if (ASite == kFirstStore) {
        rows = {{1, QStringLiteral("EUR"), QStringLiteral("Euro"), 1.0},
                {2, QStringLiteral("USD"), QStringLiteral("Dólar dos EUA"), 1.0842},
                {3, QStringLiteral("GBP"), QStringLiteral("Libra esterlina"), 0.8571}};
    } else if (ASite == kHub) {
        rows = {{4, QStringLiteral("CHF"), QStringLiteral("Franco suíço"), 0.9405}};
    } else {
        const int store = StoreNumber(ASite);
        rows = {{3 + store, kStoreCurrencies[store - 2], QStringLiteral("Moeda da %1").arg(ASite),
                 1.0 + store / 100.0}};
    }
    for (const QVariantList &row : rows)
        AErp.Execute(QStringLiteral("INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA) SELECT ?, ?, ?, ? FROM "
                                    "RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM TAB_CAMBIOS WHERE ID = ? OR "
                                    "CODIGO = ?)"),
                     row + QVariantList{row[0], row[1]});
}

// A customer of each site, with its addresses: they travel with it.
void WriteCustomers(TpFIBDatabase &AErp, const QString &ASite)
{
    QVariantList customer;
    QList<QVariantList> addresses;
    if (ASite == kFirstStore) {
        customer = {1, QStringLiteral("L1-0001"), QStringLiteral("Maria Sousa")};
        addresses = {{1, QStringLiteral("Rua das Flores, 10"), QStringLiteral("Lisboa")},
                     {2, QStringLiteral("Avenida da Liberdade, 200"), QStringLiteral("Lisboa")}};
    } else if (ASite == kHub) {
        customer = {2, QStringLiteral("SD-0001"), QStringLiteral("João Gonçalves")};
        addresses = {{1, QStringLiteral("Praça da Ribeira, 5"), QStringLiteral("Porto")}};
    } else {
        const int store = StoreNumber(ASite);
        customer = {1 + store, QStringLiteral("L%1-0001").arg(store), QStringLiteral("Ana Costa")};
        addresses = {{1, QStringLiteral("Rua Direita, %1").arg(store), QStringLiteral("Braga")}};
    }
    AErp.Execute(QStringLiteral("INSERT INTO CLIENTES (ID, PK, NOME) SELECT ?, ?, ? FROM RDB$DATABASE WHERE NOT "
                                "EXISTS (SELECT 1 FROM CLIENTES WHERE ID = ? OR PK = ?)"),
                 customer + QVariantList{customer[0], customer[1]});
    for (const QVariantList &address : addresses)
        AErp.Execute(QStringLiteral("INSERT INTO CLIENTES_MORADAS (PARENT_PK, LINHA, MORADA, LOCALIDADE) SELECT ?, "
                                    "?, ?, ? FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM CLIENTES_MORADAS "
                                    "WHERE PARENT_PK = ? AND LINHA = ?)"),
                     QVariantList{customer[1]} + address + QVariantList{customer[1], address[0]});
}

const QList<TDemoTask> kTasks = {
    {QStringLiteral("Câmbios"), QStringLiteral("TAB_CAMBIOS"), QStringLiteral("exchange/"),
     {QStringLiteral("TAB_CAMBIOS")}, WriteRates},
    {QStringLiteral("Clientes"), QStringLiteral("CLIENTES"), QStringLiteral("clientes/"),
     {QStringLiteral("CLIENTES"), QStringLiteral("CLIENTES_MORADAS")}, WriteCustomers}};

[[noreturn]] void Fail(const QString &AText)
{
    std::fprintf(stderr, "tl_demo_setup: %s\n", qPrintable(AText));
    std::exit(1);
}

void Say(const QString &AText)
{
    std::fprintf(stdout, "tl_demo_setup: %s\n", qPrintable(AText));
}

// True when it made the copy.
bool CopyWhenMissing(const QString &AFrom, const QString &ATo)
{
    if (QFile::exists(ATo))
        return false;
    const QString tmp = ATo + QStringLiteral(".tmp");
    QFile::remove(tmp);
    if (!QFile::copy(AFrom, tmp) || !QFile::rename(tmp, ATo))
        Fail(QStringLiteral("cannot copy %1 to %2").arg(AFrom, ATo));
    QFile::setPermissions(ATo, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    Say(QStringLiteral("made %1").arg(ATo));
    return true;
}

// The freshest build: a copy that differs is replaced in one step (a running copy keeps its own).
// The copy takes the build's time, so that the same build is known by its size and time without
// reading it (a start with nothing changed stays quick).
void CopyExecutable(const QString &AFrom, const QString &ATo)
{
    const QFileInfo from(AFrom), to(ATo);
    if (!from.isFile())
        Fail(QStringLiteral("cannot read %1").arg(AFrom));
    if (to.isFile() && to.size() == from.size() && to.lastModified() == from.lastModified())
        return;
    const QString tmp = ATo + QStringLiteral(".new");
    QFile::remove(tmp);
    if (!QFile::copy(AFrom, tmp))
        Fail(QStringLiteral("cannot copy %1 to %2").arg(AFrom, tmp));
    QFile copy(tmp);
    if (!copy.open(QIODevice::ReadWrite) || !copy.setFileTime(from.lastModified(), QFileDevice::FileModificationTime))
        Fail(QStringLiteral("cannot copy %1 to %2").arg(AFrom, tmp));
    copy.close();
    QFile::setPermissions(tmp,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    QFile::remove(ATo);
    if (!QFile::rename(tmp, ATo))
        Fail(QStringLiteral("cannot copy %1 to %2").arg(AFrom, ATo));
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

void MakeTaskWhenMissing(TpFIBDatabase &ATasks, const TDemoTask &ADemoTask, const QString &ADemo,
                         const QString &ASite, const QStringList &AOthers, const QString &AServer,
                         const QString &AErpFile, const QString &AZipPassword)
{
    if (ATasks.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TASKS WHERE NAME = ?"), {ADemoTask.Name}).toInt() > 0)
        return;

    // The ERP copy of a demonstration made by an earlier build may lack the task's tables.
    auto erp = Connect(AServer + QLatin1Char(':') + AErpFile);
    for (const QString &table : ADemoTask.Needs)
        if (erp->QueryValue(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"), {table})
                .toInt()
            == 0) {
            Say(QStringLiteral("the ERP database of %1 has no table %2: the task \"%3\" is not made (delete the "
                               "demonstration folder to make it anew)")
                    .arg(ASite, table, ADemoTask.Name));
            return;
        }

    TtlSyncTask task;
    task.SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
    task.SetName(ADemoTask.Name);
    task.SetActive(true);
    task.SetIDLocal(ASite);
    task.SetTaskType(tlttBoth);
    task.SetTransportKind(tltkNetwork);
    task.SetLocalDBServerName(AServer);
    task.SetLocalDBFileName(AErpFile);
    task.SetFTPPath(ADemo + ADemoTask.Folder);
    task.FTPFolderList() = AOthers;
    task.SetZipActive(true);
    task.SetZipPassword(AZipPassword);
    // Run on demand ("Executar Tarefa"); the scheduler leaves it alone.
    task.SetExecuteManual(true);
    if (!task.AddTable(ADemoTask.Table))
        Fail(QStringLiteral("cannot track %1: %2").arg(ADemoTask.Table, task.MetaDataErrorText()));

    // The site's rows, written once the tracking is in place (so that the first run sends them)
    // and before the task is stored: a set-up cut short in between makes the task again, and
    // rows already there are left as they are.
    ADemoTask.WriteRows(*erp, ASite);
    task.SaveToDB(false);
    Say(QStringLiteral("made the task \"%1\" of %2").arg(ADemoTask.Name, ASite));
}

// What names the build's fresh system database as it is now: its size and time.
QByteArray FreshStamp(const QString &AFreshSystem)
{
    const QFileInfo fresh(AFreshSystem);
    return QByteArray::number(fresh.size()) + ' ' + QByteArray::number(fresh.lastModified().toMSecsSinceEpoch());
}

// The upgrade scripts of this build that a site's system database lacks (a demonstration made
// by an earlier build), added so that the program brings the site's tasks and logs databases
// up to this build at its next start. Through the server: a running copy may hold it open.
// Once a site has this build's scripts, a note beside its database says so, and the next start
// of the same build reads no database for them.
void AddMissingScripts(const QString &AServer, const QString &AFreshSystem, const QString &ASiteSystem)
{
    const QString note = ASiteSystem + QStringLiteral(".scripts-of");
    const QByteArray stamp = FreshStamp(AFreshSystem);
    {
        QFile noted(note);
        if (noted.open(QIODevice::ReadOnly) && noted.readAll() == stamp)
            return;
    }
    // A copy of the build's fresh database is read, never the build's own, which tests copy.
    const QString copy = ASiteSystem + QStringLiteral(".scripts");
    QFile::remove(copy);
    if (!QFile::copy(AFreshSystem, copy))
        Fail(QStringLiteral("cannot copy %1 to %2").arg(AFreshSystem, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    auto fresh = Connect(AServer + QLatin1Char(':') + copy);
    auto dropCopy = Finally([&] {
        fresh.reset();
        QFile::remove(copy);
    });
    auto site = Connect(AServer + QLatin1Char(':') + ASiteSystem);
    for (const QString &table : {QStringLiteral("UPDATES_TASKS"), QStringLiteral("UPDATES_LOGS")}) {
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(fresh.get());
        tr.TRParams() = FIBReadOnlyParams();
        TpFIBQuery q;
        q.SetDatabase(fresh.get());
        q.SetTransaction(&tr);
        q.SetSQL(QStringLiteral("SELECT VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT, ESPECIAL FROM %1 ORDER BY 1, 2").arg(table));
        tr.StartTransaction();
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            const QVariant date = q.Fields()[0]->Value(), letter = q.Fields()[1]->AsString();
            const QString where = QStringLiteral(" FROM %1 WHERE VERSAO_DATA = ? AND VERSAO_LETRA = ?").arg(table);
            if (site->QueryValue(QStringLiteral("SELECT COUNT(*)") + where, {date, letter}).toInt() > 0)
                continue;
            site->Execute(QStringLiteral("INSERT INTO %1 (ID, VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT, ESPECIAL) SELECT "
                                         "COALESCE(MAX(ID), 0) + 1, ?, ?, ?, ? FROM %1")
                              .arg(table),
                          {date, letter, q.Fields()[2]->AsString(), q.Fields()[3]->Value()});
            Say(QStringLiteral("added the upgrade %1 %2 to %3").arg(date.toDate().toString(Qt::ISODate),
                                                                    letter.toString(), ASiteSystem));
        }
        q.Close();
        tr.Commit();
    }
    QFile noted(note);
    if (!noted.open(QIODevice::WriteOnly | QIODevice::Truncate) || noted.write(stamp) != stamp.size())
        Fail(QStringLiteral("cannot write %1").arg(note));
}

// Each site's own invoices of the day the demonstration was made, with a gap in their numbers
// that "Sequência de Documentos" finds: series A, type FT, numbers 1, 2, 4 and 5 at LOJA1,
// 1, 2, 3 and 6 at SEDE, 1, 3, 4 and 5 at another store. Written once, when the site has no
// invoice of that series.
void WriteDocuments(const QString &AServer, const QString &AErpFile, const QString &ASite)
{
    auto erp = Connect(AServer + QLatin1Char(':') + AErpFile);
    for (const char *table : {"TAB_SERIES", "TAB_TIPODOC", "DOCUMENTOS"})
        if (erp->QueryValue(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"),
                            {QString::fromLatin1(table)})
                .toInt()
            == 0)
            return; // an ERP copy of an earlier build
    erp->Execute(QStringLiteral("INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO) SELECT 'A', 'Série A' FROM "
                                "RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM TAB_SERIES WHERE SERIE_ID = 'A')"));
    erp->Execute(QStringLiteral("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, DESTINO) SELECT 'FT', "
                                "'Fatura', 0, 0 FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM TAB_TIPODOC WHERE "
                                "CODIGO = 'FT')"));
    if (erp->QueryValue(QStringLiteral("SELECT COUNT(*) FROM DOCUMENTOS WHERE TIPO_DOC = 'FT' AND SERIE = 'A'"))
            .toInt()
        > 0)
        return;
    const QDate today = QDate::currentDate();
    const QList<int> numbers = ASite == kFirstStore ? QList<int>{1, 2, 4, 5}
                               : ASite == kHub      ? QList<int>{1, 2, 3, 6}
                                                    : QList<int>{1, 3, 4, 5};
    for (int number : numbers)
        erp->Execute(QStringLiteral("INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DATA, ESTADO) VALUES "
                                    "('FT', 'A', ?, ?, ?, 1)"),
                     {number, today.year(), today});
    Say(QStringLiteral("made the invoices FT A of %1").arg(ASite));
}

// The invoices once for an ERP database: a note beside it says they were looked after, and
// the next starts do not connect for them.
void WriteDocumentsWhenMissing(const QString &AServer, const QString &AErpFile, const QString &ASite)
{
    const QString note = AErpFile + QStringLiteral(".documents");
    if (QFile::exists(note))
        return;
    WriteDocuments(AServer, AErpFile, ASite);
    QFile noted(note);
    if (!noted.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("cannot write %1").arg(note));
}

void MakeSite(const QString &ADemo, const QString &ASite, const QString &AServer, const QString &ADBDir,
              const QString &AErpTemplate, const QString &AExecutable, const QString &AAdminPassword,
              const QString &AZipPassword)
{
    const QString site = ADemo + ASite + QLatin1Char('/');
    // The hub hears from every store, a store from the hub.
    const QStringList others = ASite == kHub ? gSites.mid(1) : QStringList{kHub};
    if (!QDir().mkpath(site + QStringLiteral("erp")))
        Fail(QStringLiteral("cannot make %1").arg(site));
    for (const TDemoTask &task : kTasks)
        for (const QString &inbox : gSites)
            if (!QDir().mkpath(ADemo + task.Folder + inbox))
                Fail(QStringLiteral("cannot make %1%2%3").arg(ADemo, task.Folder, inbox));
    if (!AExecutable.isEmpty())
        CopyExecutable(AExecutable, site + QStringLiteral("trovelink"));
    for (const char *name : {"trovelink.fdb", "trovelink_tasks.fdb", "trovelink_logs.fdb"})
        CopyWhenMissing(QDir(ADBDir).filePath(QString::fromLatin1(name)), site + QString::fromLatin1(name));
    AddMissingScripts(AServer, QDir(ADBDir).absoluteFilePath(QStringLiteral("trovelink.fdb")),
                      site + QStringLiteral("trovelink.fdb"));
    const QString erpFile = site + QStringLiteral("erp/") + ASite.toLower() + QStringLiteral(".fdb");
    if (CopyWhenMissing(AErpTemplate, erpFile))
        QFile::remove(erpFile + QStringLiteral(".documents")); // a new ERP database has no invoices yet

    // The program finds its databases through the ERP's server ("PathLedgora"), which the
    // ERP settings name; the administrator password is stored scrambled.
    WriteIniWhenMissing(site + QStringLiteral("trovelink.ini"), QStringLiteral("Trovelink"),
                        {{QStringLiteral("PathLedgora"), QStringLiteral("1")},
                         {QStringLiteral("Block_RDP"), QStringLiteral("0")},
                         {kDBUserKey, QStringLiteral("SYSDBA")},
                         {kDBPasswordKey, ScramblePassword(AAdminPassword, kDBPasswordKey)}});
    WriteIniWhenMissing(site + QStringLiteral("Ledgora.ini"), QStringLiteral("Ledgora"),
                        {{QStringLiteral("SERVER_NAME"), AServer},
                         {QStringLiteral("SERVER_PATH"), site},
                         {QStringLiteral("SERVER_LINUX"), QStringLiteral("1")},
                         {QStringLiteral("SERVER_MODE"), QStringLiteral("SuperServer")},
                         {QStringLiteral("SERVER_CHARSET"), QStringLiteral("ISO8859_1")}});

    GAppDir = site;
    GIniFileName = site + kTrovelinkIniFile;
    GDBPathPrefix = AServer + QLatin1Char(':') + site;
    auto tasks = Connect(GDBPathPrefix + QStringLiteral("trovelink_tasks.fdb"));
    for (const TDemoTask &task : kTasks)
        MakeTaskWhenMissing(*tasks, task, ADemo, ASite, others, AServer, erpFile, AZipPassword);
    WriteDocumentsWhenMissing(AServer, erpFile, ASite);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 4 && args.size() != 5)
        Fail(QStringLiteral("usage: tl_demo_setup DEMO_DIR SERVER DB_DIR ERP_TEMPLATE [EXECUTABLE]"));
    const QString demo = QDir(args[0]).absolutePath() + QLatin1Char('/');
    const QString password = qEnvironmentVariable("ISC_PASSWORD");
    if (password.isEmpty())
        Fail(QStringLiteral("ISC_PASSWORD names no password"));
    const QString zipPassword = qEnvironmentVariable("TROVELINK_DEMO_ZIP_PASSWORD");
    if (zipPassword.isEmpty())
        Fail(QStringLiteral("TROVELINK_DEMO_ZIP_PASSWORD names no password"));

    const QString stores = qEnvironmentVariable("TROVELINK_DEMO_STORES").trimmed();
    if (!stores.isEmpty()) {
        gSites = {kHub};
        for (const QString &name : stores.split(QLatin1Char(','))) {
            const QString store = name.trimmed().toUpper();
            // A site's name is a folder's and an inbox's: letters and digits only.
            static const QRegularExpression kName(QStringLiteral("^[A-Z0-9]{1,15}$"));
            if (!kName.match(store).hasMatch() || gSites.contains(store))
                Fail(QStringLiteral("TROVELINK_DEMO_STORES: \"%1\" is no store name of its own").arg(name));
            gSites << store;
        }
        if (gSites.size() - (gSites.contains(kFirstStore) ? 2 : 1) > kStoreCurrencies.size())
            Fail(QStringLiteral("TROVELINK_DEMO_STORES: at most %1 stores beside LOJA1").arg(kStoreCurrencies.size()));
    }

    try {
        SetDBAdminUser(QStringLiteral("SYSDBA"));
        SetDBAdminPassword(password);
        for (const QString &site : gSites)
            MakeSite(demo, site, args[1], args[2], args[3], args.value(4), password, zipPassword);
    } catch (const EtlError &e) {
        Fail(e.Message());
    }
    return 0;
}
