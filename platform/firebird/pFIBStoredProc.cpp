/*
 * Turns a procedure name into an EXECUTE PROCEDURE statement when it is first needed and runs it
 * through the base query. Setting a name only drops the old text; ExecProc and the look-ups by
 * name go through BuildSQL, which reads the input names from the catalogue once per name.
 */
#include "platform/firebird/pFIBStoredProc.h"

#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/FIBSQLText.h"

TpFIBStoredProc::TpFIBStoredProc(QObject *owner) : TpFIBQuery(owner)
{}

QString TpFIBStoredProc::BuildExecuteSQL(const QString &procedureName, const QStringList &inputNames)
{
    // With inputs A and B of P the text is, quoting aside, EXECUTE PROCEDURE P (:A, :B); without
    // inputs the parentheses are left out.
    QString sql = QStringLiteral("EXECUTE PROCEDURE ") + QuoteIdentifier(procedureName.trimmed());
    if (!inputNames.isEmpty()) {
        QStringList params;
        for (const QString &name : inputNames)
            params << QLatin1Char(':') + QuoteIdentifier(name);
        sql += QStringLiteral(" (") + params.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return sql;
}

void TpFIBStoredProc::SetStoredProcName(const QString &value)
{
    if (value == fStoredProcName)
        return;
    fStoredProcName = value;
    fSQLBuilt = false;
    SetSQL(QString());
}

void TpFIBStoredProc::BuildSQL()
{
    if (fSQLBuilt || fStoredProcName.trimmed().isEmpty())
        return;
    CheckDatabase();
    // The catalogue is read in the query's own transaction only when that is already active.
    const QStringList inputs = GetProcedureParams(*Database(), fStoredProcName, false,
                                                  Transaction() && Transaction()->Active() ? Transaction() : nullptr);
    SetSQL(BuildExecuteSQL(fStoredProcName, inputs));
    fSQLBuilt = true;
}

void TpFIBStoredProc::ExecProc()
{
    BuildSQL();
    ExecQuery();
}

TFIBXSQLVAR *TpFIBStoredProc::ParamByName(const QString &name)
{
    BuildSQL();
    if (TFIBXSQLVAR *p = FindParam(name))
        return p;
    return TpFIBQuery::FieldByName(name);
}

TFIBXSQLVAR *TpFIBStoredProc::FieldByName(const QString &name)
{
    BuildSQL();
    return TpFIBQuery::FieldByName(name);
}
