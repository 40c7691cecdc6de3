#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

namespace tltest {

TTempFolder::TTempFolder()
    : fDir(QDir::tempPath() + QStringLiteral("/trovelink-test-XXXXXX"))
{
    EXPECT_TRUE(fDir.isValid()) << "cannot create a temporary folder";
}

TTimeZoneGuard::TTimeZoneGuard(const char *AZone)
    : fOld(qgetenv("TZ"))
    , fHad(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", AZone);
    ::tzset();
}

TTimeZoneGuard::~TTimeZoneGuard()
{
    if (fHad)
        qputenv("TZ", fOld);
    else
        qunsetenv("TZ");
    ::tzset();
}

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

} // namespace tltest
