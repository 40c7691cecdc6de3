#pragma once

// Brings a database of the program up to date with the upgrade scripts held in the system
// database: the rows of one script table newer than the version recorded in the target's
// SISTEMA, in (date, letter) order, each run in the target's transaction. The window that
// shows it is TDBUpgradeForm; this part has no widget.
//
// A script and the record of its version are committed together: a version that cannot be
// written undoes the script's work, so that the next start offers the script again to a
// database that does not hold it yet. A script that ends with COMMIT has that last commit
// joined to the version's. Work that a script commits before its end stays committed.

#include <QDate>
#include <QString>

#include <functional>
#include <vector>

class TpFIBDatabase;
class TpFIBTransaction;

// A version of a target database: a date (null before any) and a letter within the date.
struct TtlDBVersion
{
    QDate Date;
    QString Letter;
};
// True when AVersion comes after ACurrent: a later date, or the same date and a letter that
// compares greater, ordinally (letter case included: "b" is after "Z").
bool IsNewerVersion(const TtlDBVersion &AVersion, const TtlDBVersion &ACurrent);

struct TtlUpgradeScript
{
    int ID = 0;
    TtlDBVersion Version;
    QString SQL;
};

class TtlDBUpgrade
{
public:
    // The scripts are read from the system database in its transaction.
    TtlDBUpgrade(TpFIBDatabase &ASysDB, TpFIBTransaction &ASysTR);

    // Applies the scripts of AUpdatesTable ("UPDATES_TASKS", "UPDATES_LOGS") to the target
    // in its transaction; true when every one due applied and was recorded. The first failure
    // ends the target's upgrade: later scripts may rest on the one that failed.
    bool UpgradeDatabase(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const QString &AUpdatesTable);

    // The target's version as its SISTEMA holds it (first row), in ATransaction.
    static TtlDBVersion ReadVersion(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction);

    // The day up to which scripts are due; today unless set.
    std::function<QDate()> Today;
    // A script starts: the text for the window ("A aplicar a actualização nº: ...").
    std::function<void(const QString &AText)> OnScriptStarted;
    // How far the running script has got, 0 to 100.
    std::function<void(int APosition)> OnProgress;

    bool ScriptRunning() const { return fScriptRunning; }

    // Set to stop after the current script.
    bool AbortUpgrade = false;
    // The last statement that failed, with its line (-1 for the version record).
    bool SQLScriptError = false;
    QString SQLScriptError_Text;
    QString SQLScriptError_SQL;
    int SQLScriptError_LineIndex = 0;

private:
    std::vector<TtlUpgradeScript> SelectScripts(const QString &AUpdatesTable, const QDate &AFrom);
    // Runs one script and records its version; false with the SQLScriptError fields set when
    // a statement or the version record failed (the open work is rolled back).
    bool RunScript(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const TtlUpgradeScript &AScript);
    // Writes the version into SISTEMA (every row, or a first one) in the open transaction.
    void WriteVersion(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const TtlDBVersion &AVersion);
    void SetScriptError(const QString &AText, const QString &ASQL, int ALineIndex);

    TpFIBDatabase &fSysDB;
    TpFIBTransaction &fSysTR;
    bool fScriptRunning = false;
    QString fVersionSQL = QStringLiteral("UPDATE SISTEMA SET VER_DATE=:VD, VER_CHAR=:VC");
};
