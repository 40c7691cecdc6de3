#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tltest {

// A temporary folder that lives as long as the test that made it.
class TTempFolder
{
public:
    TTempFolder();
    QString path() const { return fDir.path(); }
    QString filePath(const QString &name) const { return fDir.filePath(name); }

private:
    QTemporaryDir fDir;
};

// Reads a whole file as bytes; empty when it cannot be read.
QByteArray ReadFileBytes(const QString &path);
// Writes bytes to a file, creating or replacing it; false on failure.
bool WriteFileBytes(const QString &path, const QByteArray &bytes);

} // namespace tltest
