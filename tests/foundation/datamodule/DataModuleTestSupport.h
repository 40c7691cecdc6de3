#pragma once

#include "foundation/datamodule/MainModule.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/Win1252.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace dmtest {

inline QString FixturePath(const QString &AName)
{
    return tltest::FixturePath(QStringLiteral("datamodule/") + AName);
}

inline QByteArray FixtureBytes(const QString &AName)
{
    return tltest::ReadFileBytes(FixturePath(AName));
}

// A data module on a program folder of its own, with scripted dialogs and an end of program
// that is only counted. The ERP settings file is Ledgora.ini in the program folder.
class TDataModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDM = std::make_unique<TMyDM>();
        fDM->SetProgDir(fProg.path());
        fDM->SetCommandLine({});
        fDM->TerminateApplication = [this] { ++fTerminations; };
    }
    void TearDown() override
    {
        fDM.reset();
        FreeErpIniFile();
    }

    QString ProgFile(const QString &AName) const { return fProg.filePath(AName); }
    QString MakeFolder(const QString &ARelative) const
    {
        QDir().mkpath(fProg.filePath(ARelative));
        return fProg.filePath(ARelative);
    }
    // Writes Ledgora.ini beside the "executable" in Windows-1252 with CR LF, as the ERP does,
    // and opens GErpIniFile on it.
    void UseSettings(const QString &AText)
    {
        QString text = AText;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        ASSERT_TRUE(tltest::WriteFileBytes(ProgFile(QStringLiteral("Ledgora.ini")), ToAnsi(text)));
        CreateErpIniFile({}, fProg.path());
    }
    void UseSettingsBytes(const QByteArray &ABytes)
    {
        ASSERT_TRUE(tltest::WriteFileBytes(ProgFile(QStringLiteral("Ledgora.ini")), ABytes));
        CreateErpIniFile({}, fProg.path());
    }
    // DBParams line of a connection ("lc_ctype=..."), empty when it has none.
    static QString ParamLine(const TpFIBDatabase &ADatabase, const QString &AName)
    {
        for (const QString &line : ADatabase.DBParams())
            if (line.startsWith(AName + QLatin1Char('='), Qt::CaseInsensitive))
                return line;
        return {};
    }

    tltest::TTempFolder fProg;
    TScriptedOperatorDialogs fDialogs;
    TOperatorDialogsScope fDialogsScope{&fDialogs};
    std::unique_ptr<TMyDM> fDM;
    int fTerminations = 0;
};

} // namespace dmtest
