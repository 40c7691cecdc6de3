#pragma once

// Where the build put what the tests use. The paths live in one generated source of the build
// folder (TestPaths.cpp.in), not on every test's command line: the other test sources then
// compile to the same objects in any clone of the tree, and a compiler cache reuses them.

#include <QString>
#include <QStringList>

namespace tltest {

// A file or folder of the source tree ("scripts/fbserver").
QString SourcePath(const QString &ARelative);
// A file or folder under tests/fixtures ("xsv/rows.xsv").
QString FixturePath(const QString &ARelative);
// The program's fresh databases that the tests copy (forced writes off: nothing here is about
// what a power cut leaves).
QString ProgramDatabasesDir();
// The stand-in ERP database the tests copy, and the scripts it is built from, in their order.
QString ErpTemplatePath();
QStringList ErpSqlFiles();
// The program and the demonstration's set-up tool, as the build made them.
QString TrovelinkExecutable();
QString DemoSetupExecutable();
// Where the window tests save their pictures.
QString ScreenshotsDir();

} // namespace tltest
