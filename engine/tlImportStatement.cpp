/*
 * Builds, binds and runs the statement that writes one arriving row. Text and Prepare make it once
 * for a table, Bind pairs its parameters with the fields of the rows, then Fill and Execute run
 * for each row. Bind has to follow Prepare, since Fill relies on the parameters and the cached
 * fields having the same order. Committing is left to the caller.
 */
#include "engine/tlImportStatement.h"

#include "engine/tlDBUtils.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlErrors.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

using namespace Qt::StringLiterals;

QString TtlImportStatement::Text(const QString &ATableName, const TDataSet &ALocalColumns, const QStringList &ASkip,
                                 const QString &AKey, const QStringList &AMatching, const QStringList &ATableKey)
{
    QString text = BuildInsertSQL(ATableName, &ALocalColumns, ASkip);
    if (AKey.isEmpty() || text.isEmpty())
        return text;
    text.prepend(u"UPDATE OR "_s);
    // A family's key that is not the table's primary key: the row it names is the one replaced
    // (a key the table holds unique, not the number each site gives the row).
    const auto upper = [](QStringList AList) {
        for (QString &name : AList)
            name = name.trimmed().toUpper();
        AList.sort();
        return AList;
    };
    // Compared without regard to case, blanks or order, so "ano, Numero" equals "NUMERO, ANO" and
    // needs no clause: Firebird then matches on the primary key.
    if (!AMatching.isEmpty() && upper(AMatching) != upper(ATableKey)) {
        QStringList columns;
        for (const QString &name : AMatching) {
            if (!IsSafeSQLName(name.trimmed()))
                throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(name));
            columns << QuoteIdentifier(name.trimmed());
        }
        text += u" MATCHING ("_s + columns.join(u',') + u')';
    }
    return text;
}

void TtlImportStatement::Prepare(TpFIBQuery &AQuery, const QString &AText, const QString &AReturned)
{
    // RETURNING has to come after any MATCHING clause, so the text arrives here without a closing
    // semicolon.
    AQuery.SetSQL(AText + u" RETURNING "_s + QuoteIdentifier(AReturned) + u';');
    AQuery.Prepare();
}

void TtlImportStatement::Bind(TDataSet &ARows)
{
    // The cached field pointers hold only while this table stays open with the same fields.
    if (fRows == &ARows)
        return;
    TFIBXSQLDA &params = fQuery.Params();
    fFields.clear();
    fFields.reserve(std::size_t(params.Count()));
    for (int i = 0; i < params.Count(); ++i)
        fFields.push_back(ARows.FindField(params[i]->Name()));
    fFlag = fQuery.FindParam(u"TL$FLAG"_s);
    fRows = &ARows;
}

void TtlImportStatement::Fill()
{
    TFIBXSQLDA &params = fQuery.Params();
    // Cleared for each row, so a parameter with no field stays null.
    params.ClearValues();
    for (int i = 0; i < params.Count(); ++i) {
        const TField *field = fFields[std::size_t(i)];
        if (!field)
            continue;
        TFIBXSQLVAR *param = params[i];
        param->SetValue(field->Value());
        if (field->DataType() == ftBoolean && param->IsNull())
            param->SetValue(false);
    }
    // Set after the loop, so it overrides a TL$FLAG value that arrived with the row.
    if (fFlag)
        fFlag->SetAsInteger(1);
}

bool TtlImportStatement::Execute()
{
    fQuery.Transaction()->EnsureActive();
    fQuery.ExecQuery();
    // The returned key is read before Close; no row, or a null key, counts as not written.
    const bool written = fQuery.FieldCount() > 0 && !fQuery.Fields()[0]->IsNull();
    fQuery.Close();
    return written;
}
