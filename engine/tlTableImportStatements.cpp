// The update-or-insert statement of an import: made from the local table, filled from a row, run.

#include "engine/tlTableExecuter.h"

#include "engine/tlDBUtils.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/memtable/MemTable.h"

using namespace Qt::StringLiterals;

QString TtlTableExecuter::GetPrimaryKey(TtlTableItem *AItem, const QString &ATableName)
{
    if (AItem && !AItem->PrimaryKey().isEmpty())
        return AItem->PrimaryKey();
    return RunTables().PrimaryKey(ATableName).join(u';');
}

bool TtlTableExecuter::PrepareImportSQL(const QString &ATableName, TpFIBQuery &AQuery)
{
    fImportSqlCommand.clear();
    QStringList skip;
    QString key;
    if (TtlTableItem *item = Task().Tables().FindItemByName(ATableName)) {
        key = GetPrimaryKey(item, item->Name());
        if (item->PrimaryKey().isEmpty())
            item->SetPrimaryKey(key);
        PrepareDontImportFields(item->DontImportFields());
        skip = item->DontImportFields();
    } else {
        key = GetPrimaryKey(nullptr, ATableName);
    }
    // The database's primary key decides which row an update-or-insert replaces; without one a
    // plain insert would add every row again at each import.
    const QStringList tableKey = RunTables().PrimaryKey(ATableName);
    if (tableKey.isEmpty()) {
        WriteErrorLog(
            u"A tabela [%1] não tem chave primária na base de dados: os seus registos não foram importados."_s.arg(
                ATableName));
        return NotImported(ATableName, u"não tem chave primária na base de dados"_s);
    }

    fImportSqlCommand = BuildInsertSQL(ATableName, &RunTables().LocalColumns(ATableName), skip);
    if (!key.isEmpty() && !fImportSqlCommand.isEmpty()) {
        fImportSqlCommand.prepend(u"UPDATE OR "_s);
        // A family's key that is not the table's primary key: the row it names is the one
        // replaced (a key the table holds unique, not the number each site gives the row).
        const QStringList matching = ImportMatchingKey(ATableName).split(u';', Qt::SkipEmptyParts);
        const auto upper = [](QStringList AList) {
            for (QString &name : AList)
                name = name.trimmed().toUpper();
            AList.sort();
            return AList;
        };
        if (!matching.isEmpty() && upper(matching) != upper(tableKey)) {
            QStringList columns;
            for (const QString &name : matching) {
                if (!IsSafeSQLName(name.trimmed()))
                    throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(name));
                columns << QuoteIdentifier(name.trimmed());
            }
            fImportSqlCommand += u" MATCHING ("_s + columns.join(u',') + u')';
        }
    }
    AQuery.SetSQL(QString());
    if (fImportSqlCommand.isEmpty())
        return NotImported(ATableName, u"não tem colunas que se possam escrever"_s);
    // The written row's first key column comes back with the execution: a row written is known
    // without asking the server for the count in a request of its own.
    AQuery.SetSQL(fImportSqlCommand + u" RETURNING "_s + QuoteIdentifier(tableKey.first()) + u';');
    AQuery.Prepare();
    return true;
}

TtlTableExecuter::TParamMap TtlTableExecuter::MapParams(TpFIBQuery &AQuery, TDataSet &ADataSet)
{
    TParamMap map;
    TFIBXSQLDA &params = AQuery.Params();
    map.Fields.reserve(std::size_t(params.Count()));
    // Parameters are the local table's columns: a column of the in-memory table that the
    // local table lacks never reaches the statement.
    for (int i = 0; i < params.Count(); ++i)
        map.Fields.push_back(ADataSet.FindField(params[i]->Name()));
    map.Flag = AQuery.FindParam(u"TL$FLAG"_s);
    return map;
}

void TtlTableExecuter::FillParams(TpFIBQuery &AQuery, const TParamMap &AMap)
{
    TFIBXSQLDA &params = AQuery.Params();
    params.ClearValues();
    for (int i = 0; i < params.Count(); ++i) {
        const TField *field = AMap.Fields[std::size_t(i)];
        if (!field)
            continue;
        TFIBXSQLVAR *param = params[i];
        param->SetValue(field->Value());
        if (field->DataType() == ftBoolean && param->IsNull())
            param->SetValue(false);
    }
    if (AMap.Flag)
        AMap.Flag->SetAsInteger(1); // the change tracking keeps the row from going back out
}

bool TtlTableExecuter::ExecuteImportRow(TpFIBQuery &AQuery, const TParamMap &AMap, TtlTableItem *AItem,
                                        TDataSet &ADataSet)
{
    WriteRowProgress(AItem, ADataSet);
    FillParams(AQuery, AMap);
    bool accept = true;
    BeforeExecuteImportSQL(AQuery, AItem, accept);
    if (!accept)
        return false;
    AQuery.Transaction()->EnsureActive();
    AQuery.ExecQuery();
    if (AQuery.FieldCount() > 0 && !AQuery.Fields()[0]->IsNull())
        ++fImport.Written;
    else
        WriteEventLog(u"Registo não incorporado na base de dados."_s);
    AQuery.Close();
    return true;
}
