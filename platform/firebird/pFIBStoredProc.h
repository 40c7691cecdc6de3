#pragma once

// An executable stored procedure: the statement "EXECUTE PROCEDURE name (?, ...)" is built from
// the catalogue when StoredProcName is set; input parameters by their names, output values as
// result fields (also found by ParamByName).

#include "platform/firebird/pFIBQuery.h"

class TpFIBStoredProc : public TpFIBQuery
{
    Q_OBJECT
public:
    explicit TpFIBStoredProc(QObject *owner = nullptr);

    const QString &StoredProcName() const { return fStoredProcName; }
    // The statement is built on the next Prepare (the connection must be open then).
    void SetStoredProcName(const QString &value);
    // Prepares when needed and executes; output values are in the fields afterwards.
    void ExecProc();
    // An input parameter, else an output value of that name.
    TFIBXSQLVAR *ParamByName(const QString &name);
    TFIBXSQLVAR *FieldByName(const QString &name) override;

    // The statement text for a procedure's input parameter names.
    static QString BuildExecuteSQL(const QString &procedureName, const QStringList &inputNames);

private:
    void BuildSQL();
    QString fStoredProcName;
    bool fSQLBuilt = false;
};
