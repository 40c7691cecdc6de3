#include "tests/common/ErpDatabase.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tltest {

namespace {

QString CopyTemplate(const QString &target)
{
    QFile::remove(target);
    if (!QFile::copy(ErpTemplatePath(), target)) {
        ADD_FAILURE() << "cannot copy the ERP template " << ErpTemplatePath().toStdString()
                      << " to " << target.toStdString();
        return {};
    }
    // The copy keeps the template's read-only bits when the build tree is read-only.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                      | QFile::WriteGroup);
    return target;
}

} // namespace

TErpDatabase::TErpDatabase()
    : fDir(QDir::tempPath() + QStringLiteral("/trovelink-erp-XXXXXX"))
{
    EXPECT_TRUE(fDir.isValid()) << "cannot create a temporary folder";
    fPath = CopyTemplate(fDir.filePath(QStringLiteral("erp.fdb")));
}

QString TErpDatabase::CopyAnother(const QString &fileName) const
{
    return CopyTemplate(fDir.filePath(fileName));
}

QString ErpTemplatePath()
{
    return QStringLiteral(TROVELINK_ERP_TEMPLATE);
}

QStringList ErpSqlFiles()
{
    return QStringLiteral(TROVELINK_ERP_SQL_FILES).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

} // namespace tltest
