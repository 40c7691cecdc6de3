// A table family's import at scale, next to the bare OO API writing the same rows on the same
// database in the same run: masters, each with its child rows, imported through the family
// base (the master's statement, the delete of its children and the children's statements in the
// master row's transaction), against a raw loop of single-row UPDATE OR INSERT of the master and
// of each child, then a commit, per master. The two sides take turns, a round of masters each,
// and each round's ratio (masters per second of the family over the raw loop's) is printed.
// The databases go through a private Firebird server on 127.0.0.1 (scripts/fbserver).
//
//     build/bench/master_detail_bench [MASTERS [CHILDREN [ROUNDS [clientes]]]]   (default 1000 5 10)
//
// With "clientes" the masters are customers of a copy of the stand-in ERP database, imported
// through the customer family, each child row in one of its five child tables in turn; the raw
// side writes other customers into the same tables.
//
// TROVELINK_BENCH_FB_PORT picks the server's port (31096). The databases have forced writes
// on (set, and read back from MON$DATABASE: the bench fails when one is off);
// TROVELINK_BENCH_ASYNC=1 turns them off; TROVELINK_BENCH_LOGS=1 stores the run log as a run
// does.

#include "bench/BenchEngine.h"
#include "engine/TrovelinkDM.h"
#include "engine/families/tlTEEntities.h"
#include "engine/tlMasterDetailExecuter.h"
#include "engine/tlTaskClasses.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Firebird;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = tlbench::FbPassword();
const QString kPort = tlbench::FbPort(u"31096"_s);
const QString kServer = u"127.0.0.1/"_s + kPort;

// The family of the bench: a master and one child table linked by the master's number.
class TBenchFamily : public TtlMasterDetailExecuter
{
public:
    explicit TBenchFamily(TtlTableRun &ARun) : TtlMasterDetailExecuter(ARun, Family()) {}
    static TtlFamily Family() { return {u"BM_MASTER"_s, {u"ID"_s}, {{u"BM_LINES"_s, {u"PARENT_ID"_s}}}, {}}; }
};

// The names the rows of both sides carry.
QByteArray MasterName(int AId)
{
    return "Cliente " + QByteArray::number(AId) + " da loja";
}

QByteArray LineText(int AId, int AChild)
{
    return "Morada " + QByteArray::number(AChild) + " do cliente " + QByteArray::number(AId);
}

// The customers of the stand-in ERP: a child row c of a customer goes to the child table
// c % 5 (attachments, cards, contacts, discounts, addresses), with the columns below.
const QStringList kCustomerChildren{u"CLIENTES_ANEXOS"_s, u"CLIENTES_CARTOES"_s, u"CLIENTES_CONTACTOS"_s,
                                    u"CLIENTES_DESCONTOS"_s, u"CLIENTES_MORADAS"_s};

QString CustomerPk(const char *APrefix, int AId)
{
    return QString::fromLatin1(APrefix) + QString::number(AId);
}

// The raw side's statements for the customers: the columns the family's import fills (the
// others it writes as nulls, the raw side leaves out), TL$FLAG set.
const char *const kCustomerMasterSQL =
    "UPDATE OR INSERT INTO CLIENTES (PK,ID,NOME,TL$UUID_CREATE,TL$UUID_UPDATE,TL$STAMP,TL$FLAG) "
    "VALUES (?,?,?,char_to_uuid(?),char_to_uuid(?),?,?) RETURNING PK";
const std::vector<const char *> kCustomerSQL{
    kCustomerMasterSQL,
    "UPDATE OR INSERT INTO CLIENTES_ANEXOS (PARENT_PK,ID,DESIGNACAO) VALUES (?,?,?) RETURNING PARENT_PK",
    "UPDATE OR INSERT INTO CLIENTES_CARTOES (CARTAO,CLIENTE_PK,PONTOS) VALUES (?,?,?) RETURNING CARTAO",
    "UPDATE OR INSERT INTO CLIENTES_CONTACTOS (PARENT_PK,LINHA,NOME) VALUES (?,?,?) RETURNING PARENT_PK",
    "UPDATE OR INSERT INTO CLIENTES_DESCONTOS (CLIENTE_PK,ARTIGO_ID) VALUES (?,?) RETURNING CLIENTE_PK",
    "UPDATE OR INSERT INTO CLIENTES_MORADAS (PARENT_PK,LINHA,MORADA) VALUES (?,?,?) RETURNING PARENT_PK"};

// One child row of a customer, as (column, value) pairs in the order of its raw statement.
QList<std::pair<QString, QVariant>> CustomerChild(const QString &APk, int AId, int AChild)
{
    switch (AChild % 5) {
    case 0: return {{u"PARENT_PK"_s, APk}, {u"ID"_s, AChild}, {u"DESIGNACAO"_s, u"anexo %1"_s.arg(AChild)}};
    case 1: return {{u"CARTAO"_s, u"%1-%2"_s.arg(APk).arg(AChild)}, {u"CLIENTE_PK"_s, APk}, {u"PONTOS"_s, AChild}};
    case 2: return {{u"PARENT_PK"_s, APk}, {u"LINHA"_s, AChild}, {u"NOME"_s, u"contacto %1"_s.arg(AChild)}};
    case 3: return {{u"CLIENTE_PK"_s, APk}, {u"ARTIGO_ID"_s, u"A%1"_s.arg(AChild)}};
    default:
        return {{u"PARENT_PK"_s, APk}, {u"LINHA"_s, AChild}, {u"MORADA"_s, QString::fromLatin1(LineText(AId, AChild))}};
    }
}

// The masters and children the family imports, as a reader fills its in-memory tables.
void FillBenchTables(TtlTaskExecuter &AImporter, int AMasters, int AChildren)
{
    TkbmMemTable &master = *AImporter.RunTables().FindOrAddMemDataSet(u"BM_MASTER"_s, nullptr);
    TkbmMemTable &lines = *AImporter.RunTables().FindOrAddMemDataSet(u"BM_LINES"_s, nullptr);
    master.Open();
    lines.Open();
    for (int id = 0; id < AMasters; ++id) {
        master.Append();
        master.FieldByName(u"ID"_s)->SetValue(id);
        master.FieldByName(u"NOME"_s)->SetValue(QString::fromLatin1(MasterName(id)));
        master.FieldByName(u"QTD"_s)->SetValue(id % 97);
        master.Post();
        for (int c = 0; c < AChildren; ++c) {
            lines.Append();
            lines.FieldByName(u"ID"_s)->SetValue(id * AChildren + c);
            lines.FieldByName(u"PARENT_ID"_s)->SetValue(id);
            lines.FieldByName(u"TEXTO"_s)->SetValue(QString::fromLatin1(LineText(id, c)));
            lines.Post();
        }
    }
}

void FillCustomerTables(TtlTaskExecuter &AImporter, int AMasters, int AChildren)
{
    TkbmMemTable &master = *AImporter.RunTables().FindOrAddMemDataSet(u"CLIENTES"_s, nullptr);
    master.Open();
    std::vector<TkbmMemTable *> children;
    for (const QString &name : kCustomerChildren) {
        children.push_back(AImporter.RunTables().FindOrAddMemDataSet(name, nullptr));
        children.back()->Open();
    }
    for (int id = 0; id < AMasters; ++id) {
        const QString pk = CustomerPk("C", id);
        master.Append();
        master.FieldByName(u"ID"_s)->SetValue(id);
        master.FieldByName(u"PK"_s)->SetValue(pk);
        master.FieldByName(u"NOME"_s)->SetValue(QString::fromLatin1(MasterName(id)));
        master.Post();
        for (int c = 0; c < AChildren; ++c) {
            TkbmMemTable &child = *children[std::size_t(c % 5)];
            child.Append();
            for (const auto &[column, value] : CustomerChild(pk, id, c))
                child.FieldByName(column)->SetValue(value);
            child.Post();
        }
    }
}

// The raw side's statements for the bench family: the columns the family's import writes,
// TL$FLAG set and the identifiers not given.
const char *const kBenchMasterSQL =
    "UPDATE OR INSERT INTO BM_MASTER_RAW (ID,NOME,QTD,TL$UUID_CREATE,TL$UUID_UPDATE,TL$STAMP,TL$FLAG) "
    "VALUES (?,?,?,char_to_uuid(?),char_to_uuid(?),?,?) RETURNING ID";
const char *const kBenchLineSQL =
    "UPDATE OR INSERT INTO BM_LINES_RAW (ID,PARENT_ID,TEXTO,TL$UUID_CREATE,TL$UUID_UPDATE,TL$STAMP,TL$FLAG) "
    "VALUES (?,?,?,char_to_uuid(?),char_to_uuid(?),?,?) RETURNING ID";

// The raw side of the bench family: its own tables, the same numbers.
tlbench::TRawWriter::TWrite BenchRawWrite(int AChildren)
{
    return [AChildren](int AId, ITransaction *ATr, tlbench::TRawWriter::TStatements &AStatements) {
        tlbench::TRawStatement &masterStmt = *AStatements[0];
        masterStmt.Clear();
        masterStmt.Int(0, AId);
        masterStmt.Text(1, MasterName(AId));
        masterStmt.Int(2, AId % 97);
        masterStmt.Int(6, 1);
        masterStmt.Execute(ATr);
        tlbench::TRawStatement &lineStmt = *AStatements[1];
        for (int c = 0; c < AChildren; ++c) {
            lineStmt.Clear();
            lineStmt.Int(0, AId * AChildren + c);
            lineStmt.Int(1, AId);
            lineStmt.Text(2, LineText(AId, c));
            lineStmt.Int(6, 1);
            lineStmt.Execute(ATr);
        }
    };
}

// The raw side of the customers: the same tables, other customers (keys "R", numbers above the
// family's).
tlbench::TRawWriter::TWrite CustomerRawWrite(int AChildren, int AMasters)
{
    return [AChildren, AMasters](int AId, ITransaction *ATr, tlbench::TRawWriter::TStatements &AStatements) {
        const QString pk = CustomerPk("R", AId);
        tlbench::TRawStatement &masterStmt = *AStatements[0];
        masterStmt.Clear();
        masterStmt.Text(0, pk.toLatin1());
        masterStmt.Int(1, AMasters + AId);
        masterStmt.Text(2, MasterName(AId));
        masterStmt.Int(6, 1);
        masterStmt.Execute(ATr);
        for (int c = 0; c < AChildren; ++c) {
            tlbench::TRawStatement &stmt = *AStatements[std::size_t(1 + c % 5)];
            stmt.Clear();
            std::size_t param = 0;
            for (const auto &[column, value] : CustomerChild(pk, AId, c)) {
                if (value.typeId() == QMetaType::Int)
                    stmt.Int(param++, value.toInt());
                else
                    stmt.Text(param++, value.toString().toLatin1());
            }
            stmt.Execute(ATr);
        }
    };
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int masters = tlbench::IntArgument(argc, argv, 1, 1000);
    const int children = tlbench::IntArgument(argc, argv, 2, 5);
    const int rounds = tlbench::IntArgument(argc, argv, 3, 10);
    const bool customers = argc > 4 && QString::fromLocal8Bit(argv[4]) == u"clientes"_s;
    if (!tlbench::StartFbServer(kPort))
        return 1;
    int result = 0;
    try {
        const std::unique_ptr<QTemporaryDir> dir = tlbench::ServerWritableFolder();
        const QString folder = dir->path() + u'/';
        for (const QString &own : {u"trovelink_logs.fdb"_s, u"trovelink_tasks.fdb"_s}) {
            QFile::copy(tlbench::ProgramDatabasesDir() + u'/' + own, folder + own);
            QFile::setPermissions(folder + own,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        }
        SetDBAdminUser(u"SYSDBA"_s);
        SetDBAdminPassword(kPassword);
        GDBPathPrefix = kServer + u':' + folder;

        const QString path = folder + u"site.fdb"_s;
        const auto writable = [](const QString &AFile) {
            QFile::setPermissions(AFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        };
        if (customers) {
            if (!QFile::copy(tlbench::ErpTemplatePath(), path))
                throw std::runtime_error("cannot copy the stand-in ERP database "
                                         + tlbench::ErpTemplatePath().toStdString());
            writable(path);
        } else {
            TpFIBDatabase db;
            db.SetDBName(kServer + u':' + path);
            db.DBParams() = {u"lc_ctype=ISO8859_1"_s, u"user_name=SYSDBA"_s, u"password="_s + kPassword,
                             u"page_size=8192"_s, u"set_db_charset=ISO8859_1"_s};
            db.CreateDatabase();
            for (const QString &suffix : {QString(), u"_RAW"_s}) {
                db.Execute(
                    u"CREATE TABLE BM_MASTER%1 (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), QTD INTEGER)"_s.arg(
                        suffix));
                db.Execute(u"CREATE TABLE BM_LINES%1 (ID INTEGER NOT NULL PRIMARY KEY, PARENT_ID INTEGER NOT NULL, "
                           "TEXTO VARCHAR(40))"_s.arg(suffix));
                db.Execute(u"CREATE INDEX BM_LINES%1_PARENT ON BM_LINES%1 (PARENT_ID)"_s.arg(suffix));
            }
            db.Close();
        }
        // A copy of the stand-in ERP database, or of the program's fresh ones, comes without
        // forced writes.
        QStringList databases{kServer + u':' + path};
        for (const QString &own : {u"trovelink_logs.fdb"_s, u"trovelink_tasks.fdb"_s})
            databases << kServer + u':' + folder + own;
        tlbench::SetForcedWrites(databases);
        tlbench::CheckForcedWrites(databases);

        TtlTaskExecuterRegistry taskExecuters;
        TtlTableExecuterRegistry tableExecuters;
        TtlTableExecuter::Register(tableExecuters);
        const QString masterTable = customers ? u"CLIENTES"_s : u"BM_MASTER"_s;
        if (customers)
            TtlMasterDetailExecuter::RegisterFamily<TtlTEClientes>(tableExecuters, TtlTEClientes::Family());
        else
            TtlMasterDetailExecuter::RegisterFamily<TBenchFamily>(tableExecuters, TBenchFamily::Family());
        tlbench::TCountingLog log(false);
        TtlSyncTask task;
        task.SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
        task.SetName(u"site"_s);
        task.SetTaskType(tlttBoth);
        task.SetLocalDBServerName(kServer);
        task.SetLocalDBFileName(path);
        // Both sides carry the change tracking; only the family's master is imported.
        const QStringList tracked = customers ? QStringList{u"CLIENTES"_s}
                                              : QStringList{u"BM_MASTER"_s, u"BM_LINES"_s, u"BM_MASTER_RAW"_s,
                                                            u"BM_LINES_RAW"_s};
        for (const QString &table : tracked) {
            if (!task.AddTable(table))
                throw std::runtime_error("change tracking: " + task.MetaDataErrorText().toStdString());
            task.Tables().FindItemByName(table)->SetActive(table == masterTable);
        }
        if (!qEnvironmentVariableIsSet("TROVELINK_BENCH_LOGS"))
            task.RunServices().Log = &log;
        task.RunServices().TaskExecuters = &taskExecuters;
        task.RunServices().TableExecuters = &tableExecuters;

        // The received tables, as a reader fills them.
        TtlTaskExecuter importer(task);
        if (customers)
            FillCustomerTables(importer, masters, children);
        else
            FillBenchTables(importer, masters, children);
        TkbmMemTable &master = *importer.RunTables().FindMemDataSet(masterTable);

        // One executer for the whole import, as a run makes one per table: its connection and its
        // statements are made once, as the raw side's are.
        std::unique_ptr<TtlMasterDetailExecuter> executer;
        if (customers)
            executer = std::make_unique<TtlTEClientes>(importer);
        else
            executer = std::make_unique<TBenchFamily>(importer);
        std::unique_ptr<tlbench::TRawWriter> raw;
        if (customers)
            raw = std::make_unique<tlbench::TRawWriter>(kServer + u':' + path, kCustomerSQL,
                                                        CustomerRawWrite(children, masters));
        else
            raw = std::make_unique<tlbench::TRawWriter>(kServer + u':' + path,
                                                        std::vector<const char *>{kBenchMasterSQL, kBenchLineSQL},
                                                        BenchRawWrite(children));
        TtlTableItem &item = *task.Tables().FindItemByName(masterTable);
        const int chunk = qMax(1, masters / rounds);
        std::vector<double> ratios;
        double familySeconds = 0, rawSeconds = 0;
        int round = 0;
        for (int from = 0; from < masters; from += chunk, ++round) {
            const int to = qMin(masters, from + chunk);
            double familyRound = 0, rawRound = 0;
            const auto family = [&] {
                item.SetImportFilter(u"ID >= %1 AND ID < %2"_s.arg(from).arg(to));
                QElapsedTimer timer;
                timer.start();
                if (!executer->ExecuteImport(masterTable, master).Imported())
                    throw std::runtime_error("the import failed");
                familyRound = tlbench::Seconds(timer);
            };
            // In turn, so that neither side always runs on the warmer cache or the busier disk.
            if (round % 2 == 0) {
                family();
                rawRound = raw->Write(from, to);
            } else {
                rawRound = raw->Write(from, to);
                family();
            }
            familySeconds += familyRound;
            rawSeconds += rawRound;
            const double ratio = tlbench::Possible("family/raw", rawRound / familyRound);
            ratios.push_back(ratio);
            std::printf("round %2d: %d masters x %d children: family %.0f masters/s, raw %.0f masters/s, "
                        "family/raw %.3f\n",
                        round, to - from, children, tlbench::Possible("family masters/s", (to - from) / familyRound),
                        tlbench::Possible("raw masters/s", (to - from) / rawRound), ratio);
        }
        const tlbench::TSpread spread = tlbench::Spread(ratios);
        std::printf("%s: %.0f masters/s; raw UPDATE OR INSERT + commit: %.0f masters/s; family/raw %.3f "
                    "(rounds: min %.3f, median %.3f, max %.3f; target >= 0.85)\n",
                    customers ? "customer family" : "family", masters / familySeconds, masters / rawSeconds,
                    rawSeconds / familySeconds, spread.Min, spread.Median, spread.Max);
        executer.reset();
        raw.reset();
        TpFIBDatabase db;
        tlbench::OpenDatabase(db, kServer + u':' + path);
        int written = 0, rawWritten = 0;
        if (customers) {
            for (const QString &child : kCustomerChildren) {
                written += db.QueryValue(u"SELECT COUNT(*) FROM %1 WHERE %2 STARTING WITH 'C'"_s.arg(
                                             child, child == u"CLIENTES_CARTOES"_s || child == u"CLIENTES_DESCONTOS"_s
                                                        ? u"CLIENTE_PK"_s
                                                        : u"PARENT_PK"_s))
                               .toInt();
                rawWritten += db
                                  .QueryValue(u"SELECT COUNT(*) FROM %1 WHERE %2 STARTING WITH 'R'"_s.arg(
                                      child, child == u"CLIENTES_CARTOES"_s || child == u"CLIENTES_DESCONTOS"_s
                                                 ? u"CLIENTE_PK"_s
                                                 : u"PARENT_PK"_s))
                                  .toInt();
            }
        } else {
            written = db.QueryValue(u"SELECT COUNT(*) FROM BM_LINES"_s).toInt();
            rawWritten = db.QueryValue(u"SELECT COUNT(*) FROM BM_LINES_RAW"_s).toInt();
        }
        tlbench::AsAsked("child rows the family wrote", written, masters * children);
        tlbench::AsAsked("child rows the raw loop wrote", rawWritten, masters * children);
        if (log.Errors > 0)
            result = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        result = 1;
    }
    tlbench::StopFbServer(kPort);
    return result;
}
