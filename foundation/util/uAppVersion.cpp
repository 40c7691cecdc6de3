/*
 * Turns a version into dotted text: one function formats a caller's four numbers, the other
 * returns the text the build passes in as a macro, without which compiling stops.
 */
#include "foundation/util/uAppVersion.h"

#include "foundation/util/StrUnit.h"

#ifndef TROVELINK_EXE_VERSION
#error "TROVELINK_EXE_VERSION comes from the project version in the build"
#endif

QString VersionToStr(const TAppVersion &Version, bool Padded)
{
    const int width = Padded ? 2 : 1;
    return QString::number(Version.Major) + u'.' + PadLeft(QString::number(Version.Minor), width, u'0') + u'.'
           + PadLeft(QString::number(Version.Release), width, u'0') + u'.'
           + PadLeft(QString::number(Version.Build), 4, u'0');
}

QString ExecutableVersion()
{
    return QStringLiteral(TROVELINK_EXE_VERSION);
}
