#pragma once

// Where the build put what the benches use. The paths live in one generated source of the build
// folder (BenchPaths.cpp.in), not on every bench's command line: the benches then compile to the
// same objects in any clone of the tree, and a compiler cache reuses them.

#include <QString>

namespace tlbench {

// A file or folder of the source tree ("scripts/fbserver").
QString SourcePath(const QString &ARelative);
// The program's fresh databases that the benches copy.
QString ProgramDatabasesDir();
// The stand-in ERP database that the benches copy (empty when the tests are not built).
QString ErpTemplatePath();
// The program and the demonstration's set-up tool, as the build made them (empty when the tests,
// and with them the set-up tool, are not built).
QString TrovelinkExecutable();
QString DemoSetupExecutable();

} // namespace tlbench
