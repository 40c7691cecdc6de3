#pragma once

// An installation of the program with its data module open, for the shell's windows: fresh
// copies of the three databases behind the private test server and a settings file that
// names the server's administrator.

#include "engine/TrovelinkDM.h"
#include "tests/engine/EngineTestSupport.h"

#include <QDate>

#include <memory>

namespace tltest {

class TOpenProgram
{
public:
    TOpenProgram();
    TtlData &Data() { return *fData; }
    const TProgramInstall &Install() const { return fInstall; }
    // Adds an upgrade script to UPDATES_TASKS or UPDATES_LOGS of the system database.
    void AddScript(const QString &ATable, const QDate &ADate, const QString &ALetter, const QString &ASQL);
    // The version recorded in SISTEMA of "trovelink_tasks.fdb" or "trovelink_logs.fdb", as "yyyy-MM-dd L".
    QString RecordedVersion(const QString &AFileName) const;

private:
    TProgramInstall fInstall;
    std::unique_ptr<TtlData> fData;
    int fNextID = 1000;
};

} // namespace tltest
