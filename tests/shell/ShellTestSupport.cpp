/*
 * Sets up an installation whose settings file carries the test server's password in scrambled
 * form, then opens the data module on it. Upgrade scripts go in through that open module, while a
 * recorded version is read over a separate connection to the named database file.
 */
#include "tests/shell/ShellTestSupport.h"

#include "engine/tlTaskClasses.h"
#include "platform/core/Win1252.h"
#include "platform/firebird/pFIBDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/FBTestDatabase.h"

#include <gtest/gtest.h>

namespace tltest {

TOpenProgram::TOpenProgram()
{
    const QByteArray ini = "[trovelink]\r\nPathLedgora=1\r\nDB_PASSWORD="
                           + ToAnsi(ScramblePassword(TestFBPassword(), QStringLiteral("DB_PASSWORD"))) + "\r\n";
    EXPECT_TRUE(WriteFileBytes(fInstall.FilePath(QStringLiteral("trovelink.ini")), ini));
    TtlDataSettings settings;
    settings.AppDir = fInstall.Folder();
    const QString prefix = fInstall.PathPrefix();
    // Captures the prefix by value, because the function outlives this constructor's local
    // variable.
    settings.GetMainDBPath = [prefix] { return prefix; };
    fData = std::make_unique<TtlData>(settings);
}

void TOpenProgram::AddScript(const QString &ATable, const QDate &ADate, const QString &ALetter, const QString &ASQL)
{
    // The table is one of the two script tables named by the test itself.
    Data().tlSysDB().Execute(
        QStringLiteral("INSERT INTO %1 (ID, VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT) VALUES (?, ?, ?, ?)").arg(ATable),
        {++fNextID, ADate, ALetter, ASQL});
}

QString TOpenProgram::RecordedVersion(const QString &AFileName) const
{
    auto db = fInstall.Connect(AFileName);
    // A Firebird date cast to text reads "2024-03-10"; trimming drops the blank left at the end
    // when the letter is blank.
    return db->QueryValue(QStringLiteral("SELECT CAST(VER_DATE AS VARCHAR(10)) || ' ' || VER_CHAR FROM SISTEMA"))
        .toString()
        .trimmed();
}

} // namespace tltest
