#include "engine/tlChangeTracking.h"

#include "engine/tlDBUtils.h"
#include "engine/tlTaskClasses.h"
#include "engine/tlTaskClassesDetail.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBScripter.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using tlTaskDetail::TrimRight;

namespace {

// A name that may go into DDL unquoted: the catalogue's own upper-case form.
bool IsPlainTableName(const QString &AName)
{
    if (AName.isEmpty() || AName.size() > 31)
        return false;
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const QChar c = AName.at(i);
        const bool letter = c >= u'A' && c <= u'Z';
        const bool other = (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
        if (!(letter || (i > 0 && other)))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- change tracking scripts

const QStringList kTableMetaDataFieldsScript = {
    u"ALTER TABLE %TABLE% "_s,
    u"ADD TL$UUID_CREATE TL$UUIDS, "_s,
    u"ADD TL$UUID_UPDATE TL$UUIDS, "_s,
    u"ADD TL$STAMP TL$TIMESTAMP,"_s,
    u"ADD TL$FLAG TL$INT;"_s,
    u""_s,
    u"CREATE INDEX %TABLE%_TL$1 ON %TABLE% (TL$UUID_CREATE);"_s,
    u"CREATE INDEX %TABLE%_TL$2 ON %TABLE% (TL$UUID_UPDATE);"_s,
    u"CREATE INDEX %TABLE%_TL$3 ON %TABLE% (TL$STAMP);"_s,
};

// The database's change clock: the latest stamp a change here was given, in milliseconds since
// kClockEpoch. A stamp is never earlier than it, so the stamps of one database never go back
// whatever its server's clock does (a clock set back by NTP, the end of summer time), and an
// export that reads the clock, and moves it past what it read, finds every later change after
// its window. Two connections that move it in the same instant can move it further than either
// asked: the stamps then run that much ahead of the server's clock, which is harmless.
const QString kClockSequence = u"TL$CLOCK"_s;

const QStringList kTableMetaDataTriggerScript = {
    u"SET TERM ^ ;"_s,
    u""_s,
    u"CREATE OR ALTER TRIGGER %TABLE%_TL$T FOR %TABLE% "_s,
    u"ACTIVE BEFORE INSERT OR UPDATE POSITION 99 "_s,
    u"AS "_s,
    u"declare variable tl$now bigint;"_s,
    u"declare variable tl$clock bigint;"_s,
    u"begin "_s,
    u"  if (NEW.TL$UUID_CREATE IS NULL) then "_s,
    u"    NEW.TL$UUID_CREATE = GEN_UUID();"_s,
    u""_s,
    u"  if (NEW.TL$FLAG = 1) then"_s,
    u"    NEW.TL$UUID_UPDATE = NEW.TL$UUID_CREATE;"_s,
    u"  else"_s,
    u"    NEW.TL$UUID_UPDATE = GEN_UUID();"_s,
    u"    "_s,
    u"  if ((NEW.TL$FLAG = 0) or (NEW.TL$FLAG IS NULL)) then "_s,
    u"  begin"_s,
    u"    tl$now = DATEDIFF(MILLISECOND FROM TIMESTAMP '2000-01-01 00:00:00' TO CURRENT_TIMESTAMP);"_s,
    u"    tl$clock = GEN_ID(TL$CLOCK, 0);"_s,
    u"    if (tl$now > tl$clock) then"_s,
    u"      tl$clock = GEN_ID(TL$CLOCK, tl$now - tl$clock);"_s,
    u"    NEW.TL$STAMP = DATEADD(tl$clock MILLISECOND TO TIMESTAMP '2000-01-01 00:00:00');"_s,
    // A change is later than the change it replaces, whatever this server's clock says of the
    // stamp that came with an import: a site's change made after it received another wins. It
    // leaves the database's clock where it is: one row that came stamped ahead does not take
    // the stamps of every later change ahead with it.
    u"    if (UPDATING and OLD.TL$STAMP IS NOT NULL and NEW.TL$STAMP <= OLD.TL$STAMP) then"_s,
    u"      NEW.TL$STAMP = DATEADD(1 MILLISECOND TO OLD.TL$STAMP);"_s,
    u"  end"_s,
    u"    "_s,
    u"  NEW.TL$FLAG = 0;"_s,
    u"end "_s,
    u"^ "_s,
    u""_s,
    u"SET TERM ; ^ "_s,
    u""_s,
    // The ERP's users write the tables, not the clock: the trigger may move it for them.
    u"GRANT USAGE ON SEQUENCE TL$CLOCK TO TRIGGER %TABLE%_TL$T;"_s,
};

// What tells the trigger of this version from an earlier one, which stamped a change with the
// server's clock, and so could stamp a change before one it had already exported.
const QString kTriggerMark = u"GEN_ID(TL$CLOCK"_s;

struct TMetaDataObject
{
    QString Name;
    QString Definition; // the domain of a column, the column of an index
};

const std::vector<TMetaDataObject> kDomains = {
    {u"TL$TIMESTAMP"_s, u"CREATE DOMAIN TL$TIMESTAMP AS TIMESTAMP DEFAULT CURRENT_TIMESTAMP;"_s},
    {u"TL$UUIDS"_s, u"CREATE DOMAIN TL$UUIDS AS CHAR(16) CHARACTER SET OCTETS;"_s},
    {u"TL$GUIDS"_s, u"CREATE DOMAIN TL$GUIDS AS CHAR(36) CHARACTER SET ISO8859_1 COLLATE ISO8859_1;"_s},
    {u"TL$INT"_s, u"CREATE DOMAIN TL$INT AS INTEGER DEFAULT 0;"_s},
};

const std::vector<TMetaDataObject> kTrackingColumns = {
    {u"TL$UUID_CREATE"_s, u"TL$UUIDS"_s},
    {u"TL$UUID_UPDATE"_s, u"TL$UUIDS"_s},
    {u"TL$STAMP"_s, u"TL$TIMESTAMP"_s},
    {u"TL$FLAG"_s, u"TL$INT"_s},
};

const std::vector<TMetaDataObject> kTrackingIndexes = {
    {u"_TL$1"_s, u"TL$UUID_CREATE"_s},
    {u"_TL$2"_s, u"TL$UUID_UPDATE"_s},
    {u"_TL$3"_s, u"TL$STAMP"_s},
};

QStringList DomainScript(const std::vector<const TMetaDataObject *> &AMissing)
{
    QStringList lines;
    for (const TMetaDataObject *domain : AMissing)
        lines << domain->Definition;
    lines << QString() << u"COMMIT WORK;"_s;
    return lines;
}

QString ReplaceTableName(const QString &AScript, const QString &ATableName)
{
    return QString(AScript).replace(u"%TABLE%"_s, ATableName, Qt::CaseInsensitive);
}

} // namespace

TtlChangeTracking::TtlChangeTracking(TtlSyncTask &ATask) : fTask(ATask)
{}

TtlChangeTracking::~TtlChangeTracking() = default;

bool TtlChangeTracking::CreateMetaDataScripts()
{
    auto make = [&](std::unique_ptr<TpFIBScripter> &AScripter, const char *AName, const QStringList &ALines,
                    bool &AErrorFlag) {
        if (AScripter)
            return;
        AScripter = std::make_unique<TpFIBScripter>();
        AScripter->setObjectName(QString::fromLatin1(AName));
        AScripter->Script() = ALines;
        AScripter->SetDatabase(fTask.DBLocal());
        AScripter->SetTransaction(fTask.TRLocal());
        AScripter->OnExecuteError = [this, &AErrorFlag](TpFIBScripter &, const EFIBError &AError, const QString &, int,
                                                        bool &AIgnore) {
            // Stop at the failing statement; its work is rolled back.
            AIgnore = false;
            AErrorFlag = true;
            fMetaDataErrorText = AError.Message();
        };
    };
    make(fScriptTableMetaDataFields, "fScriptTableMetaDataFields", kTableMetaDataFieldsScript,
         scriptTableMetaDataExecuteError);
    fScriptTableMetaDataSqlFields = kTableMetaDataFieldsScript.join(u'\n');
    make(fScriptTableMetaDataTrigger, "fScriptTableMetaDataTrigger", kTableMetaDataTriggerScript,
         scriptTableMetaDataExecuteError);
    fScriptTableMetaDataSqlTrigger = kTableMetaDataTriggerScript.join(u'\n');
    QStringList domainLines;
    for (const TMetaDataObject &domain : kDomains)
        domainLines << domain.Definition;
    domainLines << QString() << u"COMMIT WORK;"_s;
    make(fScriptDBMetaData, "fScriptDBMetaData", domainLines, scriptDBMetaDataExecuteError);
    // A connection made again later: the runners follow it.
    for (TpFIBScripter *s :
         {fScriptTableMetaDataFields.get(), fScriptTableMetaDataTrigger.get(), fScriptDBMetaData.get()}) {
        s->SetDatabase(fTask.DBLocal());
        s->SetTransaction(fTask.TRLocal());
    }
    return fScriptTableMetaDataFields && fScriptTableMetaDataTrigger && fScriptDBMetaData;
}

void TtlChangeTracking::RunMetaDataScript(TpFIBScripter &AScripter, const QString &AText, bool &AErrorFlag)
{
    AScripter.SetScript(AText);
    try {
        AScripter.ExecuteScript();
    } catch (const EFIBError &AError) {
        // The handler has flagged it and the runner rolled back.
        AErrorFlag = true;
        if (fMetaDataErrorText.isEmpty())
            fMetaDataErrorText = AError.Message();
    }
}

// On the scripts' transaction, which sees what a script has just created.
bool TtlChangeTracking::LocalCatalogueHasRow(const QString &ASQL, const QVariantList &AParams)
{
    TpFIBQuery &q = *fTask.QR1Local();
    q.Close();
    q.SetSQL(ASQL);
    for (int i = 0; i < AParams.size(); ++i)
        q.Params()[i]->SetValue(AParams.at(i));
    q.ExecQuery();
    const bool found = !q.Eof();
    q.Close();
    return found;
}

bool TtlChangeTracking::DomainExists(const QString &ADomain)
{
    return LocalCatalogueHasRow(u"SELECT 1 FROM RDB$FIELDS WHERE RDB$FIELD_NAME = :N"_s, {ADomain});
}

bool TtlChangeTracking::ClockExists()
{
    return LocalCatalogueHasRow(u"SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = :N"_s, {kClockSequence});
}

bool TtlChangeTracking::TableHasColumn(const QString &ATableName, const QString &AColumn)
{
    return LocalCatalogueHasRow(u"SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME = :F "
                                "AND RDB$RELATION_NAME = :T"_s,
                                {AColumn, ATableName});
}

bool TtlChangeTracking::TableHasIndex(const QString &ATableName, const QString &AIndex)
{
    return LocalCatalogueHasRow(u"SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = :I AND RDB$RELATION_NAME = :T"_s,
                                {AIndex, ATableName});
}

bool TtlChangeTracking::TableHasTrigger(const QString &ATableName)
{
    // Any trigger of the table whose name has something before a final TL$T.
    return LocalCatalogueHasRow(u"SELECT 1 FROM RDB$TRIGGERS WHERE TRIM(RDB$TRIGGER_NAME) LIKE '%_TL$T' "
                                "AND RDB$RELATION_NAME = :T"_s,
                                {ATableName});
}

bool TtlChangeTracking::TriggerIsEarlier(const QString &ATableName)
{
    return LocalCatalogueHasRow(u"SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :N "
                                "AND RDB$TRIGGER_SOURCE NOT CONTAINING :M"_s,
                                {ATableName + u"_TL$T"_s, kTriggerMark});
}

QStringList TtlChangeTracking::UpgradeTriggers(const QStringList &ATableNames)
{
    QStringList failures;
    fMetaDataErrorText.clear();
    if (ATableNames.isEmpty() || !fTask.OpenLocalDB())
        return failures;
    QStringList earlier;
    {
        fTask.TRLocal()->EnsureActive();
        auto done = Finally([&] {
            fTask.QR1Local()->Close();
            CommitWhenActive(fTask.TRLocal());
        });
        TpFIBQuery &q = *fTask.QR1Local();
        q.Close();
        q.SetSQL(u"SELECT TRIM(RDB$RELATION_NAME) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 AND "
                 "TRIM(RDB$TRIGGER_NAME) = TRIM(RDB$RELATION_NAME) || '_TL$T' AND "
                 "RDB$TRIGGER_SOURCE NOT CONTAINING ?"_s);
        q.Params()[0]->SetValue(kTriggerMark);
        q.ExecQuery();
        for (; !q.Eof(); q.Next())
            earlier << q.Fields()[0]->AsString();
    }
    // The trigger of this version reads the database's clock, made first.
    const bool clock = std::none_of(earlier.cbegin(), earlier.cend(), [&](const QString &ATable) {
        return ATableNames.contains(ATable, Qt::CaseInsensitive);
    }) || CheckDBMetaData();
    for (const QString &table : std::as_const(earlier)) {
        if (!ATableNames.contains(table, Qt::CaseInsensitive) || !IsPlainTableName(table))
            continue;
        if (!clock) {
            failures << table + u": "_s + fMetaDataErrorText;
            continue;
        }
        if (!CreateMetaDataScripts()) {
            failures << table;
            continue;
        }
        bool failed = false;
        fMetaDataErrorText.clear();
        RunMetaDataScript(*fScriptTableMetaDataTrigger, ReplaceTableName(fScriptTableMetaDataSqlTrigger, table), failed);
        CommitWhenActive(fTask.TRLocal());
        if (failed)
            failures << table + u": "_s + fMetaDataErrorText;
    }
    return failures;
}

bool TtlChangeTracking::CheckDBMetaData()
{
    if (!CreateMetaDataScripts())
        return false;
    fTask.TRLocal()->EnsureActive();
    scriptDBMetaDataExecuteError = false;
    fMetaDataErrorText.clear();
    auto done = Finally([&] {
        fTask.QR1Local()->Close();
        CommitWhenActive(fTask.TRLocal());
    });
    // Each domain on its own: a run that stopped half-way left some of them behind.
    std::vector<const TMetaDataObject *> missing;
    for (const TMetaDataObject &domain : kDomains)
        if (!DomainExists(domain.Name))
            missing.push_back(&domain);
    if (!missing.empty())
        RunMetaDataScript(*fScriptDBMetaData, DomainScript(missing).join(u'\n'), scriptDBMetaDataExecuteError);
    fTask.TRLocal()->EnsureActive();
    if (!scriptDBMetaDataExecuteError && !ClockExists())
        RunMetaDataScript(*fScriptDBMetaData, u"CREATE SEQUENCE %1;\nCOMMIT WORK;"_s.arg(kClockSequence),
                          scriptDBMetaDataExecuteError);
    return !scriptDBMetaDataExecuteError;
}

bool TtlChangeTracking::CheckTableMetaData(const QString &ATableName)
{
    fMetaDataErrorText.clear();
    // The name goes into DDL as it stands.
    if (!IsPlainTableName(ATableName)) {
        fMetaDataErrorText = u"Nome de tabela inválido: %1"_s.arg(ATableName);
        return false;
    }
    try {
        if (!CreateMetaDataScripts())
            return false;
        if (!LocalCatalogueHasRow(u"SELECT 1 FROM RDB$RELATIONS WHERE (RDB$SYSTEM_FLAG = 0) "
                                  "AND RDB$RELATION_NAME = :T"_s,
                                  {ATableName})) {
            CommitWhenActive(fTask.TRLocal());
            fMetaDataErrorText = u"A tabela %1 não existe na base de dados."_s.arg(ATableName);
            return false;
        }
        // Columns and indexes one by one, so that a script that stopped half-way is completed.
        auto missingColumns = [&] {
            std::vector<const TMetaDataObject *> missing;
            for (const TMetaDataObject &column : kTrackingColumns)
                if (!TableHasColumn(ATableName, column.Name))
                    missing.push_back(&column);
            return missing;
        };
        auto missingIndexes = [&] {
            std::vector<const TMetaDataObject *> missing;
            for (const TMetaDataObject &index : kTrackingIndexes)
                if (!TableHasIndex(ATableName, ATableName + index.Name))
                    missing.push_back(&index);
            return missing;
        };
        scriptTableMetaDataExecuteError = false;
        const auto columns = missingColumns();
        const auto indexes = missingIndexes();
        bool fieldsFailed = false;
        if (columns.size() == kTrackingColumns.size() && indexes.size() == kTrackingIndexes.size()) {
            RunMetaDataScript(*fScriptTableMetaDataFields, ReplaceTableName(fScriptTableMetaDataSqlFields, ATableName),
                              scriptTableMetaDataExecuteError);
        } else if (!columns.empty() || !indexes.empty()) {
            QStringList lines;
            if (!columns.empty()) {
                QStringList adds;
                for (const TMetaDataObject *column : columns)
                    adds << u"ADD "_s + column->Name + u' ' + column->Definition;
                lines << u"ALTER TABLE "_s + ATableName + u' ' + adds.join(u", "_s) + u';';
            }
            for (const TMetaDataObject *index : indexes)
                lines << u"CREATE INDEX %1%2 ON %1 (%3);"_s.arg(ATableName, index->Name, index->Definition);
            RunMetaDataScript(*fScriptTableMetaDataFields, lines.join(u'\n'), scriptTableMetaDataExecuteError);
        }
        fieldsFailed = scriptTableMetaDataExecuteError;
        scriptTableMetaDataExecuteError = false;
        if (!TableHasTrigger(ATableName) || TriggerIsEarlier(ATableName))
            RunMetaDataScript(*fScriptTableMetaDataTrigger,
                              ReplaceTableName(fScriptTableMetaDataSqlTrigger, ATableName),
                              scriptTableMetaDataExecuteError);
        // Only a table with every object in place is tracked.
        const bool complete = missingColumns().empty() && missingIndexes().empty() && TableHasTrigger(ATableName);
        CommitWhenActive(fTask.TRLocal());
        if (!complete && fMetaDataErrorText.isEmpty())
            fMetaDataErrorText = u"O controlo de alterações da tabela %1 está incompleto."_s.arg(ATableName);
        return !fieldsFailed && !scriptTableMetaDataExecuteError && complete;
    } catch (const EDatabaseError &AError) {
        if (fTask.TRLocal() && fTask.TRLocal()->Active())
            fTask.TRLocal()->Rollback();
        fMetaDataErrorText = AError.Message();
        return false;
    }
}

TtlTableItem *TtlChangeTracking::AddTable(const QString &ATableName)
{
    if (!fTask.OpenLocalDB()) {
        fMetaDataErrorText = u"Não foi possível abrir a base de dados local da tarefa."_s;
        return nullptr;
    }
    // No receiver can write the rows of a table without a primary key (an update-or-insert
    // needs one): such a table is not tracked, so that no site exports it. A name that is no
    // table is CheckTableMetaData's to refuse.
    bool keyless = false;
    if (IsPlainTableName(ATableName)) {
        try {
            keyless = fTask.GetTablePrimaryKey(ATableName).isEmpty();
            if (keyless) {
                fTask.TRLocal()->EnsureActive();
                auto done = Finally([this] { CommitWhenActive(fTask.TRLocal()); });
                keyless = LocalCatalogueHasRow(
                    u"SELECT 1 FROM RDB$RELATIONS WHERE (RDB$SYSTEM_FLAG = 0) AND RDB$RELATION_NAME = :T"_s,
                    {ATableName});
            }
        } catch (const EFIBError &AError) {
            fMetaDataErrorText = AError.Message();
            return nullptr;
        }
    }
    if (keyless) {
        fMetaDataErrorText =
            u"A tabela %1 não tem chave primária: os seus registos não podem ser importados e a tabela não foi "
            "adicionada à tarefa."_s.arg(ATableName);
        fTask.WriteErrorLog(fMetaDataErrorText);
        return nullptr;
    }
    if (!CheckDBMetaData())
        return nullptr;
    if (!CheckTableMetaData(ATableName))
        return nullptr;
    TtlTableItem &item = fTask.Tables().Add(ATableName);
    item.SetActive(true);
    return &item;
}

void TtlChangeTracking::LoadTables()
{
    if (fTask.LocalDBFileName().isEmpty() || !fTask.OpenLocalDB())
        return;
    TpFIBTransaction &tr = *fTask.TRLocal();
    const bool started = !tr.Active();
    auto done = Finally([&] {
        fTask.QR1Local()->Close();
        if (started)
            QuietlyCommit(&tr);
    });
    try {
        fTask.Tables().Clear();
        TpFIBQuery &q = *fTask.QR1Local();
        q.Close();
        q.SetSQL(u"SELECT RDB$RELATION_NAME FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME='TL$STAMP';"_s);
        q.ExecQuery();
        QStringList names;
        for (; !q.Eof(); q.Next())
            names << q.Fields()[0]->AsString();
        q.Close();
        for (const QString &name : std::as_const(names))
            fTask.Tables().Add(TrimRight(name));
    } catch (const EDatabaseError &) {
        fTask.Tables().Clear();
    }
}
