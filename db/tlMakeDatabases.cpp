// Makes the program's three databases for a new installation:
//
//   tl_makedb OUTPUT_DIR SYSTEM_SCHEMA.sql --tasks SCRIPT... --logs SCRIPT...
//
// "trovelink.fdb" gets the schema and one row per script in UPDATES_TASKS or UPDATES_LOGS
// (the version comes from the script's file name, "yyyy-mm-dd_L.sql"). "trovelink_tasks.fdb"
// and "trovelink_logs.fdb" are created empty and brought to the newest version the way the
// program's upgrade does it: each script in one transaction, then its version into SISTEMA.
// A database appears only when everything it needs ran; nothing is left half-made.

#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBScripter.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct TScriptFile
{
    QString Path;
    QDate Date;
    QString Letter;
    QString Text;
};

[[noreturn]] void Fail(const QString &AText)
{
    std::fprintf(stderr, "tl_makedb: %s\n", qPrintable(AText));
    std::exit(1);
}

QString ReadScript(const QString &APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1").arg(APath));
    const QByteArray bytes = file.readAll();
    // The rows travel through ISO8859_1 connections: keep the scripts to ASCII.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7E
            || (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t'))
            Fail(QStringLiteral("%1 holds a character outside printable ASCII").arg(APath));
    return QString::fromLatin1(bytes);
}

std::vector<TScriptFile> ReadScripts(const QStringList &APaths)
{
    static const QRegularExpression kName(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})_([A-Za-z]+)\\.sql$"));
    std::vector<TScriptFile> scripts;
    for (const QString &path : APaths) {
        const QRegularExpressionMatch m = kName.match(QFileInfo(path).fileName());
        if (!m.hasMatch())
            Fail(QStringLiteral("%1 is not named yyyy-mm-dd_L.sql").arg(path));
        TScriptFile s{path, QDate::fromString(m.captured(1), Qt::ISODate), m.captured(2), ReadScript(path)};
        if (!s.Date.isValid())
            Fail(QStringLiteral("%1 names no valid date").arg(path));
        if (!scripts.empty()) {
            const TScriptFile &prev = scripts.back();
            // Ordinal comparison of the letters, as the upgrade orders them.
            if (s.Date < prev.Date || (s.Date == prev.Date && s.Letter.compare(prev.Letter) <= 0))
                Fail(QStringLiteral("%1 is not newer than %2").arg(path, prev.Path));
        }
        scripts.push_back(std::move(s));
    }
    return scripts;
}

QStringList ConnectParams()
{
    return {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA")};
}

std::unique_ptr<TpFIBDatabase> CreateEmpty(const QString &AFile)
{
    QFile::remove(AFile);
    auto db = std::make_unique<TpFIBDatabase>();
    db->SetDBName(AFile);
    db->DBParams() = ConnectParams();
    db->DBParams() << QStringLiteral("page_size=8192") << QStringLiteral("set_db_charset=ISO8859_1");
    db->CreateDatabase();
    db->DBParams() = ConnectParams();
    return db;
}

void RunScript(TpFIBDatabase &ADb, const QString &AText, const QString &AName, bool AAutoDDL)
{
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&ADb);
    tr.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                     QStringLiteral("read_committed")};
    TpFIBScripter scripter;
    scripter.SetDatabase(&ADb);
    scripter.SetTransaction(&tr);
    scripter.SetAutoDDL(AAutoDDL);
    scripter.SetScript(AText);
    QString parseError;
    scripter.OnParseError = [&](TpFIBScripter &, const QString &error, const QString &, int line) {
        parseError = QStringLiteral("line %1: %2").arg(line + 1).arg(error);
    };
    if (!scripter.Parse())
        Fail(QStringLiteral("%1 does not parse: %2").arg(AName, parseError));
    try {
        scripter.ExecuteScript();
    } catch (const EtlError &e) {
        Fail(QStringLiteral("%1 failed: %2").arg(AName, e.Message()));
    }
}

void AddScriptRows(TpFIBDatabase &ADb, const QString &ATable, const std::vector<TScriptFile> &AScripts)
{
    int id = 0;
    for (const TScriptFile &s : AScripts)
        ADb.Execute(QStringLiteral("INSERT INTO %1 (ID, VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT, ESPECIAL) "
                                   "VALUES (?, ?, ?, ?, 0)")
                        .arg(ATable),
                    {++id, s.Date, s.Letter, s.Text});
}

// The version bookkeeping of the upgrade: a target without SISTEMA records nothing, an empty
// SISTEMA gets a row, a filled one has every row updated.
void RecordVersion(TpFIBDatabase &ADb, const TScriptFile &AScript)
{
    if (!ADb.QueryValue(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SISTEMA'")).isValid())
        return;
    const bool hasRow = ADb.QueryValue(QStringLiteral("SELECT FIRST 1 1 FROM SISTEMA")).isValid();
    ADb.Execute(hasRow ? QStringLiteral("UPDATE SISTEMA SET VER_DATE = ?, VER_CHAR = ?")
                       : QStringLiteral("INSERT INTO SISTEMA (VER_DATE, VER_CHAR) VALUES (?, ?)"),
                {AScript.Date, AScript.Letter});
}

void MakeTarget(const QString &AFile, const std::vector<TScriptFile> &AScripts)
{
    const QString tmp = AFile + QStringLiteral(".tmp");
    {
        auto db = CreateEmpty(tmp);
        for (const TScriptFile &s : AScripts) {
            // As the upgrade runs them: definitions do not commit on their own.
            RunScript(*db, s.Text, s.Path, false);
            RecordVersion(*db, s);
        }
        db->Close();
    }
    QFile::remove(AFile);
    if (!QFile::rename(tmp, AFile))
        Fail(QStringLiteral("cannot rename %1").arg(tmp));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        Fail(QStringLiteral("usage: tl_makedb OUTPUT_DIR SYSTEM_SCHEMA.sql --tasks SCRIPT... --logs SCRIPT..."));
    const QString outDir = args.takeFirst();
    const QString schemaPath = args.takeFirst();
    QStringList tasksPaths, logsPaths;
    QStringList *target = nullptr;
    for (const QString &a : args) {
        if (a == QStringLiteral("--tasks"))
            target = &tasksPaths;
        else if (a == QStringLiteral("--logs"))
            target = &logsPaths;
        else if (target)
            target->append(a);
        else
            Fail(QStringLiteral("unexpected argument %1").arg(a));
    }
    const std::vector<TScriptFile> tasks = ReadScripts(tasksPaths);
    const std::vector<TScriptFile> logs = ReadScripts(logsPaths);
    QDir().mkpath(outDir);

    const QString systemFile = QDir(outDir).filePath(QStringLiteral("trovelink.fdb"));
    const QString systemTmp = systemFile + QStringLiteral(".tmp");
    {
        auto db = CreateEmpty(systemTmp);
        RunScript(*db, ReadScript(schemaPath), schemaPath, true);
        AddScriptRows(*db, QStringLiteral("UPDATES_TASKS"), tasks);
        AddScriptRows(*db, QStringLiteral("UPDATES_LOGS"), logs);
        db->Close();
    }
    QFile::remove(systemFile);
    if (!QFile::rename(systemTmp, systemFile))
        Fail(QStringLiteral("cannot rename %1").arg(systemTmp));

    MakeTarget(QDir(outDir).filePath(QStringLiteral("trovelink_tasks.fdb")), tasks);
    MakeTarget(QDir(outDir).filePath(QStringLiteral("trovelink_logs.fdb")), logs);
    return 0;
}
