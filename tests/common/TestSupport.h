#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace tltest {

// Log lines as one text, for a failure's message.
std::string Dump(const QStringList &ALines);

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

// Runs the rest of a test in another time zone (TZ and tzset) and puts the old one back.
// Europe/Lisbon moved its clocks from 01:00 to 02:00 on 2024-03-31: 01:30 that day is no
// local time, yet a wall-clock value of the database.
class TTimeZoneGuard
{
public:
    explicit TTimeZoneGuard(const char *AZone = "Europe/Lisbon");
    ~TTimeZoneGuard();
    TTimeZoneGuard(const TTimeZoneGuard &) = delete;
    TTimeZoneGuard &operator=(const TTimeZoneGuard &) = delete;

private:
    QByteArray fOld;
    bool fHad;
};

// A folder on a disk of its own with a chosen room, for the faults of a full disk: a tmpfs
// mounted on AFolder (made when missing), unmounted when the object goes (lazily while a
// server still holds a file of it). Only root can mount one: Mounted() is false otherwise,
// and WhyNot() says why, for the test's skip.
class TSmallDisk
{
public:
    TSmallDisk(const QString &AFolder, qint64 AKiB);
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk &) = delete;
    TSmallDisk &operator=(const TSmallDisk &) = delete;

    bool Mounted() const { return fMounted; }
    const QString &WhyNot() const { return fWhyNot; }
    const QString &path() const { return fFolder; }
    // The room of the whole disk becomes AKiB; false (WhyNot says why) when it cannot.
    bool Resize(qint64 AKiB);
    // What its files take, KiB.
    qint64 UsedKiB() const;

private:
    QString fFolder;
    bool fMounted = false;
    QString fWhyNot;
};

// A loopback port that nothing listens on: the one the system just gave out and took back.
int UnusedLoopbackPort();

// Reads a whole file as bytes; empty when it cannot be read.
QByteArray ReadFileBytes(const QString &path);
// Writes bytes to a file, creating or replacing it; false on failure.
bool WriteFileBytes(const QString &path, const QByteArray &bytes);

} // namespace tltest
