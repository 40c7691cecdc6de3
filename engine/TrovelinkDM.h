#pragma once

// The program's data module: where the program lives, its settings file "trovelink.ini" and
// its three own databases (system, tasks, logs), opened once at start-up and held until the
// program ends. Each task opens its own connections to the tasks and logs databases through
// GDBPathPrefix.

#include "platform/core/tlErrors.h"

#include <QString>

#include <functional>
#include <memory>

class TMyIniFile;
class TpFIBDataSet;
class TpFIBDatabase;
class TpFIBTransaction;

// The folder of the executable with a trailing "/"; its settings file; the prefix of the
// database names ("localhost:" + GAppDir, or the ERP main database path). Set by
// OpenDatabases; cleared by ClearDataModuleGlobals.
extern QString GAppDir;
extern QString GIniFileName;
extern QString GDBPathPrefix;
void ClearDataModuleGlobals();
// GAppDir, or the executable's folder while it is not set.
QString AppFolder();

// Settings section and keys of "trovelink.ini".
inline const QString kTrovelinkIniFile = QStringLiteral("trovelink.ini");
inline const QString kTrovelinkIniSection = QStringLiteral("trovelink");
// The database administrator: the user (plain) and the password (scrambled, as the program
// stores passwords). Without them the installation's ISC_USER and ISC_PASSWORD apply.
inline const QString kDBUserKey = QStringLiteral("DB_USER");
inline const QString kDBPasswordKey = QStringLiteral("DB_PASSWORD");

struct TtlDBAdminCredentials
{
    QString UserName;
    QString Password;
    // The password came from DB_PASSWORD; and its unscrambled form has control characters,
    // which no typed password has: the key holds something else than the scrambled form.
    bool PasswordFromSettings = false;
    bool PasswordUnreadable = false;
};

// What the reason of a refused start adds when DB_PASSWORD cannot be read, and when the
// server refused the password DB_PASSWORD gave.
inline const QString kPasswordNotScrambled = QStringLiteral(
    "A palavra-passe de DB_PASSWORD não está na forma codificada do programa "
    "(trovelink --scramble-password).");
inline const QString kPasswordRefused = QStringLiteral(
    "A palavra-passe de DB_PASSWORD não foi aceite: confirme que é a do servidor e que está na "
    "forma codificada do programa (trovelink --scramble-password).");

// The administrator credentials of the installation: the settings file's keys, else the
// variables ISC_USER and ISC_PASSWORD (AVariable reads one; the process's environment when
// unset); the user is "SYSDBA" when neither names one. No password is built in.
TtlDBAdminCredentials ReadDBAdminCredentials(const TMyIniFile &AIniFile,
                                             const std::function<QString(const QString &)> &AVariable = {});

// A database of the program that cannot be opened: start-up ends. Message() is the text the
// operator is shown; Reason() what the server said.
class EtlDataOpenError : public EtlError
{
public:
    EtlDataOpenError(const QString &ADatabaseName, QString AReason);
    const QString &DatabaseName() const { return fDatabaseName; }
    const QString &Reason() const { return fReason; }

private:
    QString fDatabaseName;
    QString fReason;
};

struct TtlDataSettings
{
    // The folder of the executable; empty for the running executable's own.
    QString AppDir;
    // The ERP main database folder with its server ("server:folder/"), as the ERP data
    // module gives it with its full-path flag; unset when there is no ERP data module.
    std::function<QString()> GetMainDBPath;
};

class TtlData
{
public:
    // Opens the three databases; EtlDataOpenError when one does not open, and no data module
    // exists then.
    explicit TtlData(TtlDataSettings ASettings = {});
    // Closes the tasks list, then the logs, tasks and system databases.
    ~TtlData();
    TtlData(const TtlData &) = delete;
    TtlData &operator=(const TtlData &) = delete;

    // True when all three are open; EtlDataOpenError at the first that does not open (those
    // after it stay closed and unnamed).
    bool OpenDatabases();

    // "Block_RDP" = "1" in the settings file.
    bool BlockRDP() const { return fBlockRDP; }

    TpFIBDatabase &tlSysDB() const { return *fSysDB; }
    TpFIBTransaction &tlSysTR() const { return *fSysTR; }
    TpFIBDatabase &tlTasksDB() const { return *fTasksDB; }
    TpFIBTransaction &tlTasksTR() const { return *fTasksTR; }
    TpFIBDatabase &tlLogsDB() const { return *fLogsDB; }
    TpFIBTransaction &tlLogsTR() const { return *fLogsTR; }
    // Every TASKS row, read-only.
    TpFIBDataSet &tblTasks() const { return *fTblTasks; }

private:
    void CreateComponents();
    void OpenOne(TpFIBDatabase &ADatabase, const QString &AFileName) const;

    TtlDataSettings fSettings;
    bool fBlockRDP = false;
    bool fPasswordFromSettings = false;
    bool fPasswordUnreadable = false;
    std::unique_ptr<TpFIBTransaction> fSysTR, fTasksTR, fLogsTR;
    std::unique_ptr<TpFIBDatabase> fSysDB, fTasksDB, fLogsDB;
    std::unique_ptr<TpFIBDataSet> fTblTasks;
};
