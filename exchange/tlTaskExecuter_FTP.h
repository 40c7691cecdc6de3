#pragma once

// The task executer of the two file-based transports, a shared folder ("NET") and an FTP
// server ("FTP"). Export: the in-memory tables become exchange files (XSV, packed into a 7z
// archive when the task packs) that go into every destination folder. Import: the exchange
// files waiting in the site's own inbox are fetched, read into in-memory tables and written;
// after a successful import the files that were read leave the inbox.
//
// The inbox is FTPPath + IDLocal; the destinations are FTPPath + each entry of FTPFolderList.
// The import takes the exchange files a sender can deliver: archives ("*.7z") and, from a
// sender whose packing is off, bare XSV files ("*.xsv"). Files still being written
// carry a ".tmp" name (the transporters rename them when whole) and are never fetched.

#include "engine/tlTaskExecuter.h"

#include <QString>
#include <QStringList>

#include <memory>

class TtlCustomFileTransporter;
class TtlChilkatFtpTransporter;
class TtlFileList;
class TtlFileTransporter;

class TtlFTPExecuter : public TtlTaskExecuter
{
public:
    explicit TtlFTPExecuter(TtlSyncTask &ASyncTask);
    ~TtlFTPExecuter() override;

    // Under "FTP" and "NET".
    static void Register(TtlTaskExecuterRegistry &ARegistry);
    static void UnRegister(TtlTaskExecuterRegistry &ARegistry);

    bool ExecuteImport() override;
    bool ImportDeliverTask() override;
    bool ImportConvertTask() override;
    bool ExportConvertTask() override;
    bool ExportDeliverTask() override;

    // The FTP transporter for an FTP task (made with the task's server settings), the folder
    // transporter otherwise; made on first call, kept for the executer's life.
    TtlCustomFileTransporter &CurrentTransporter();
    // Deletes the fetched files that were read from the inbox and empties the list; a file
    // that could not be read stays in the inbox, with an error line.
    void DeleteSourceFiles();

    // The inbox files fetched by the current import.
    const TtlFileList &SourceFileList() const { return *fSourceFileList; }
    // The fetched files the current import could not read.
    const QStringList &UnreadSourceFiles() const { return fUnreadSourceFiles; }

    // The name patterns of the exchange files an import fetches, in fetch order.
    static const QStringList &ExchangeFilePatterns();

private:
    // Connects an FTP transporter; false after the two log lines of a failed connection.
    bool ConnectTransporter();
    // The run's log takes the transporter's per-file failures, its event pump the progress.
    void AttachTransporter(TtlCustomFileTransporter &ATransporter);

    std::unique_ptr<TtlFileList> fSourceFileList;
    std::unique_ptr<TtlFileTransporter> fTaskFileTransporter;
    std::unique_ptr<TtlChilkatFtpTransporter> fTaskFtpTransporter;
    QStringList fUnreadSourceFiles;
};
