#include "shell/tlApplication.h"

#include <QApplication>

int RunTrovelink(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovelink"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    // The main window and the scheduler are not built yet: the program starts and ends.
    return 0;
}
