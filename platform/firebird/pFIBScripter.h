#pragma once

// Runs SQL scripts: statements end with the current terminator (";" until "SET TERM"),
// "--" and "/* */" comments are skipped, "COMMIT [WORK]" and "ROLLBACK [WORK]" end the
// transaction, "SET AUTODDL", "SET NAMES", "SET SQL DIALECT" and "SET ECHO" are taken and
// ignored. Parse checks the text without running anything.

#include "platform/firebird/pFIBDatabase.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

enum TFIBScriptStatementKind { sskSQL, sskCommit, sskRollback, sskSetTerm, sskIgnored };

struct TFIBScriptStatement
{
    TFIBScriptStatementKind Kind = sskSQL;
    QString Text;      // without the terminator
    int LineIndex = 0; // 0-based line of the statement's first character
};

struct TFIBScriptParseResult
{
    std::vector<TFIBScriptStatement> Statements;
    bool Ok = true;
    QString Error;      // the first fault found
    int ErrorLine = -1; // its 0-based line
};

// Splits a script into statements; an unterminated string, comment or statement is a fault.
TFIBScriptParseResult ParseFIBScript(const QString &script);

class TpFIBScripter : public QObject
{
    Q_OBJECT
public:
    explicit TpFIBScripter(QObject *owner = nullptr);

    TpFIBDatabase *Database() const { return fDatabase; }
    void SetDatabase(TpFIBDatabase *value) { fDatabase = value; }
    // Statements run in this transaction (started when needed); when none is given, the
    // scripter uses a write transaction of its own.
    TpFIBTransaction *Transaction() const { return fTransaction; }
    void SetTransaction(TpFIBTransaction *value) { fTransaction = value; }
    QStringList &Script() { return fScript; }
    void SetScript(const QString &text);
    // Commit after every DDL statement (isql's AUTODDL).
    bool AutoDDL() const { return fAutoDDL; }
    void SetAutoDDL(bool value) { fAutoDDL = value; }

    // Checks the script; on a fault calls OnParseError and returns false.
    bool Parse();
    // Runs the statements from the given one. A failing statement calls OnExecuteError; when
    // the handler sets ignore, the script goes on, otherwise the open work is rolled back and
    // the error is raised. A parse fault raises EFIBClientError before anything runs.
    // The transaction is committed at the end.
    void ExecuteScript(int fromStatement = 0);
    int StatementCount() const { return static_cast<int>(fParsed.Statements.size()); }

    std::function<void(TpFIBScripter &, const QString &error, const QString &sql, int lineIndex)> OnParseError;
    std::function<void(TpFIBScripter &, const EFIBError &, const QString &sql, int lineIndex, bool &ignore)>
        OnExecuteError;

private:
    QPointer<TpFIBDatabase> fDatabase;
    QPointer<TpFIBTransaction> fTransaction;
    QStringList fScript;
    bool fAutoDDL = true;
    TFIBScriptParseResult fParsed;
};
