// The folder transporter on real folders, and the file list the transporters return.

#include "exchange/tlFileTransporters.h"

#include "engine/TrovelinkDM.h"
#include "exchange/tlTransferBounds.h"
#include "platform/core/tlErrors.h"
#include "tests/common/TestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

QStringList Names(const TtlFileList *AList)
{
    QStringList names;
    if (AList)
        for (int i = 0; i < AList->Count(); ++i)
            names << AList->Strings(i);
    return names;
}

// A shared root with the inbox of two sites, named as tasks name them.
class FileTransporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fRoot = fTemp.filePath(u"partilha.sync/"_s);
        fOutbox = fTemp.filePath(u"Temp/a b.c/"_s);
        fInbox = fTemp.filePath(u"Temp/recebidos/"_s);
        for (const QString &folder : {fRoot + u"LJ 1"_s, fRoot + u"LJ.2"_s, fRoot + u"SEDE"_s, fOutbox, fInbox})
            ASSERT_TRUE(QDir().mkpath(folder));
    }
    void Write(const QString &APath, const QByteArray &AContent) const { ASSERT_TRUE(WriteFileBytes(APath, AContent)); }

    TTempFolder fTemp;
    QString fRoot, fOutbox, fInbox;
};

// Fails the Nth put after writing half of its temporary file, as a copy cut off by a crash or
// a lost share would leave it. A stand-in for a fault no real folder makes on demand.
class TFailingFileTransporter : public TtlFileTransporter
{
public:
    explicit TFailingFileTransporter(int AFailAt) : fFailAt(AFailAt) {}
    using TtlFileTransporter::PutFile;
    bool PutFile(const QString &ALocalFileName, const QString &ARemoteFileName) override
    {
        if (++fCalls != fFailAt)
            return TtlFileTransporter::PutFile(ALocalFileName, ARemoteFileName);
        const QByteArray content = ReadFileBytes(ALocalFileName);
        WriteFileBytes(ARemoteFileName + u".tmp"_s, content.left(content.size() / 2));
        return false;
    }
    int Calls() const { return fCalls; }

private:
    int fFailAt;
    int fCalls = 0;
};

} // namespace

TEST(FileList, SortedWithoutRegardToCaseAndFirstNameWins)
{
    TtlFileList list;
    const QDateTime t(QDate(2024, 1, 5), QTime(9, 30));
    EXPECT_EQ(list.Add(u"b.7z"_s, t, t, 10, 1, false), 0);
    EXPECT_EQ(list.Add(u"A.7z"_s, t, t, 20, 2, false), 0);
    EXPECT_EQ(list.Add(u"a.7Z"_s, t, t, 30, 3, false), 0);
    ASSERT_EQ(Names(&list), (QStringList{u"A.7z"_s, u"b.7z"_s}));
    EXPECT_EQ(list.Items(0)->Size, 20);

    TtlFileList copy;
    copy.Add(u"B.7Z"_s, t, t, 99, 0, false);
    EXPECT_EQ(copy.CopyFrom(&list), 1);
    EXPECT_EQ(Names(&copy), (QStringList{u"A.7z"_s, u"B.7Z"_s}));
    EXPECT_EQ(copy.Items(0)->Attr, 2);
    EXPECT_EQ(copy.Items(1)->Size, 99);
    EXPECT_EQ(copy.CopyFrom(nullptr), 0);
    TtlFileList empty;
    EXPECT_EQ(copy.CopyFrom(&empty), 0);

    // Sizes past 32 bits stay as they are.
    list.Add(u"grande.7z"_s, t, t, std::int64_t(5) << 32, 0, false);
    EXPECT_EQ(list.Items(list.IndexOf(u"GRANDE.7Z"_s))->Size, std::int64_t(5) << 32);
}

// Only plain files (and folders where asked) are listed; names without a dot match "*.*";
// links and pipes, which could lead elsewhere or stop the run, are not listed.
TEST_F(FileTransporterTest, Listing)
{
    const QString inbox = fRoot + u"LJ 1/"_s;
    Write(inbox + u"20240105_093015123-0-LJ_2-Envio.7z"_s, "a");
    Write(inbox + u"SEMPONTO"_s, "bb");
    Write(inbox + u"B.7Z"_s, "ccc");
    Write(inbox + u"c.7z.tmp"_s, "meio");
    ASSERT_TRUE(QDir().mkpath(inbox + u"sub.7z"_s));
    ASSERT_TRUE(QFile::link(fOutbox, inbox + u"ligacao.7z"_s));
    ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + u"cano.7z"_s).constData(), 0600), 0);

    TtlFileTransporter transporter;
    const auto all = transporter.GetDirList(inbox, u"*.*"_s, false);
    EXPECT_EQ(Names(all.get()),
              (QStringList{u"20240105_093015123-0-LJ_2-Envio.7z"_s, u"B.7Z"_s, u"c.7z.tmp"_s, u"SEMPONTO"_s}));
    const auto archives = transporter.GetDirList(inbox, u"*.7z"_s, false);
    ASSERT_EQ(Names(archives.get()), (QStringList{u"20240105_093015123-0-LJ_2-Envio.7z"_s, u"B.7Z"_s}));
    EXPECT_EQ(archives->Items(1)->Size, 3);
    EXPECT_FALSE(archives->Items(1)->IsDirectory);
    EXPECT_TRUE(archives->Items(1)->ModifiedAt.isValid());
    EXPECT_LE(std::abs(archives->Items(1)->ModifiedAt.secsTo(QDateTime::currentDateTime())), 60);
    QList<int> ids{archives->Items(0)->Id, archives->Items(1)->Id};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<int>{0, 1}));

    const auto withFolders = transporter.GetDirList(inbox, u"*.7z"_s, true);
    EXPECT_EQ(Names(withFolders.get()),
              (QStringList{u"."_s, u".."_s, u"20240105_093015123-0-LJ_2-Envio.7z"_s, u"B.7Z"_s, u"sub.7z"_s}));
    EXPECT_TRUE(withFolders->Items(withFolders->IndexOf(u"sub.7z"_s))->IsDirectory);

    EXPECT_EQ(transporter.GetDirList(fRoot + u"falta"_s, false)->Count(), 0);
    ASSERT_TRUE(transporter.ChangeToDir(inbox));
    EXPECT_EQ(Names(transporter.GetCurrDirList(u"b*"_s, false).get()), QStringList{u"B.7Z"_s});
}

TEST_F(FileTransporterTest, GetFiles)
{
    const QString inbox = fRoot + u"LJ 1"_s;
    TtlFileTransporter transporter;
    std::unique_ptr<TtlFileList> list;

    // An empty inbox: nothing to do, and that is a success.
    EXPECT_TRUE(transporter.GetFiles(inbox, fInbox, u"*.7z"_s, list));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 0);
    // A folder that is not there: False and no list.
    EXPECT_FALSE(transporter.GetFiles(fRoot + u"falta"_s, fInbox, u"*.7z"_s, list));
    EXPECT_FALSE(list);
    EXPECT_FALSE(transporter.GetFiles(inbox, fTemp.filePath(u"falta"_s), u"*.7z"_s, list));
    EXPECT_FALSE(list);

    Write(inbox + u"/a.7z"_s, QByteArray(3 * 1024 * 1024 + 7, 'x'));
    Write(inbox + u"/b b.7z"_s, "b");
    Write(inbox + u"/c.xsv"_s, "c");
    Write(inbox + u"/d.7z.tmp"_s, "ainda a chegar");
    QList<std::int64_t> progress;
    transporter.SetOnProgress([&](TtlFtpOperationKind AKind, const QString &AName, std::int64_t ADone, std::int64_t) {
        EXPECT_EQ(AKind, tfokDownload);
        if (AName == u"a.7z"_s)
            progress << ADone;
    });
    ASSERT_TRUE(transporter.GetFiles(inbox + u"\\"_s, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(Names(list.get()), (QStringList{u"a.7z"_s, u"b b.7z"_s}));
    EXPECT_EQ(FolderEntries(fInbox), (QStringList{u"a.7z"_s, u"b b.7z"_s}));
    EXPECT_EQ(ReadFileBytes(fInbox + u"a.7z"_s), QByteArray(3 * 1024 * 1024 + 7, 'x'));
    EXPECT_EQ(progress, (QList<std::int64_t>{0, 1 << 20, 2 << 20, 3 << 20, (3 << 20) + 7}));
    EXPECT_EQ(transporter.OperationKind(), tfokNone);
    // The sources stay where they were until the importer deletes them.
    EXPECT_EQ(FolderEntries(inbox), (QStringList{u"a.7z"_s, u"b b.7z"_s, u"c.xsv"_s, u"d.7z.tmp"_s}));
}

// The program ends during a fetch: the files not yet copied stay in the inbox for the next run,
// and the fetch says why it fell short.
TEST_F(FileTransporterTest, AStopEndsAFetchBetweenFiles)
{
    TStopRequest stop;
    const QString inbox = fRoot + u"LJ 1"_s;
    const QStringList names{u"1.7z"_s, u"2.7z"_s, u"3.7z"_s};
    for (const QString &name : names)
        Write(inbox + u'/' + name, name.toUtf8());
    TtlFileTransporter transporter;
    QStringList errors;
    transporter.SetOnFileError([&](const QString &AText) { errors << AText; });
    transporter.SetOnProgress([&](TtlFtpOperationKind, const QString &, std::int64_t ADone, std::int64_t ATotal) {
        if (ADone == ATotal)
            stop.Ask();
    });
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(transporter.GetFiles(inbox, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(FolderEntries(fInbox), QStringList{u"1.7z"_s});
    EXPECT_EQ(FolderEntries(inbox), names);
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].contains(TransferStoppedText())) << errors[0].toStdString();
}

// A file that cannot be opened or created ends the operation with a stream error; a pipe is
// refused at once instead of blocking the run.
TEST_F(FileTransporterTest, UnreadableSourcesRaise)
{
    TtlFileTransporter transporter;
    EXPECT_THROW(transporter.GetFile(fRoot + u"LJ 1/falta.7z"_s, fInbox + u"falta.7z"_s), EStreamError);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fRoot + u"LJ 1/cano.7z"_s).constData(), 0600), 0);
    EXPECT_THROW(transporter.GetFile(fRoot + u"LJ 1/cano.7z"_s, fInbox + u"cano.7z"_s), EStreamError);
    Write(fOutbox + u"a.7z"_s, "a");
    EXPECT_THROW(transporter.PutFile(fOutbox + u"a.7z"_s, fRoot + u"falta/a.7z"_s), EStreamError);
    EXPECT_EQ(FolderEntries(fInbox), QStringList());
}

// Every file reaches every folder whole under its final name, or not under that name at all.
TEST_F(FileTransporterTest, PutFilesToEveryFolder)
{
    Write(fOutbox + u"a.7z"_s, "primeiro");
    Write(fOutbox + u"b.7z"_s, QByteArray(100000, 'b'));
    const QStringList folders{fRoot + u"LJ 1"_s, fRoot + u"LJ.2\\"_s, fRoot + u"SEDE/"_s};
    // The third folder holds a folder of the second file's name: that copy cannot be made.
    ASSERT_TRUE(QDir().mkpath(fRoot + u"SEDE/b.7z"_s));
    QStringList errors;
    TtlFileTransporter transporter;
    transporter.SetOnFileError([&](const QString &AText) { errors << AText; });

    EXPECT_FALSE(transporter.PutFile(fOutbox + u"a.7z"_s, QStringList()));
    EXPECT_EQ(transporter.PutFiles({fOutbox + u"a.7z"_s, fOutbox + u"b.7z"_s}, QStringList()), 0);
    EXPECT_EQ(transporter.PutFiles({fOutbox + u"a.7z"_s, fOutbox + u"b.7z"_s}, folders), 1);
    EXPECT_EQ(FolderEntries(fRoot + u"LJ 1"_s), (QStringList{u"a.7z"_s, u"b.7z"_s}));
    EXPECT_EQ(FolderEntries(fRoot + u"LJ.2"_s), (QStringList{u"a.7z"_s, u"b.7z"_s}));
    EXPECT_EQ(FolderEntries(fRoot + u"SEDE"_s), (QStringList{u"a.7z"_s, u"b.7z"_s}));
    EXPECT_TRUE(QFileInfo(fRoot + u"SEDE/b.7z"_s).isDir());
    EXPECT_EQ(ReadFileBytes(fRoot + u"LJ.2/b.7z"_s), QByteArray(100000, 'b'));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"b.7z"_s) && errors[0].contains(u"SEDE"_s)) << errors[0].toStdString();

    // A second delivery of a name replaces the first whole.
    Write(fOutbox + u"a.7z"_s, "segundo");
    EXPECT_TRUE(transporter.PutFile(fOutbox + u"a.7z"_s, fRoot + u"LJ 1/a.7z"_s));
    EXPECT_EQ(ReadFileBytes(fRoot + u"LJ 1/a.7z"_s), "segundo");
}

// A delivery cut off half-way: the files delivered are whole, the one cut off is only a
// ".tmp" that the receiver does not take, and the outbox still holds every file.
TEST_F(FileTransporterTest, DeliveryCutOffHalfWay)
{
    const QStringList files{fOutbox + u"1.7z"_s, fOutbox + u"2.7z"_s, fOutbox + u"3.7z"_s};
    for (const QString &file : files)
        Write(file, QByteArray(5000, file.at(file.size() - 4).toLatin1()));
    const QStringList folders{fRoot + u"LJ 1"_s, fRoot + u"LJ.2"_s};
    TFailingFileTransporter sender(4);
    EXPECT_EQ(sender.PutFiles(files, folders), 2);
    EXPECT_EQ(sender.Calls(), 6);
    EXPECT_EQ(FolderEntries(fRoot + u"LJ 1"_s), (QStringList{u"1.7z"_s, u"2.7z"_s, u"3.7z"_s}));
    EXPECT_EQ(FolderEntries(fRoot + u"LJ.2"_s), (QStringList{u"1.7z"_s, u"2.7z.tmp"_s, u"3.7z"_s}));
    EXPECT_EQ(FolderEntries(fOutbox), (QStringList{u"1.7z"_s, u"2.7z"_s, u"3.7z"_s}));

    TtlFileTransporter receiver;
    std::unique_ptr<TtlFileList> list;
    ASSERT_TRUE(receiver.GetFiles(fRoot + u"LJ.2"_s, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(Names(list.get()), (QStringList{u"1.7z"_s, u"3.7z"_s}));
    for (const QString &name : FolderEntries(fInbox))
        EXPECT_EQ(ReadFileBytes(fInbox + name).size(), 5000) << name.toStdString();
}

TEST_F(FileTransporterTest, DeleteAndFolders)
{
    const QString inbox = fRoot + u"LJ 1"_s;
    Write(inbox + u"/a.7z"_s, "a");
    Write(inbox + u"/b.7z"_s, "b");
    Write(inbox + u"/c.xsv"_s, "c");
    Write(fOutbox + u"a.7z"_s, "fora");
    TtlFileTransporter transporter;
    ASSERT_TRUE(transporter.ChangeToDir(inbox));
    EXPECT_EQ(transporter.CurrentDir(), inbox);
    // A bare name is inside CurrentDir; a path is taken as it stands.
    EXPECT_TRUE(transporter.DeleteFile(u"a.7z"_s));
    EXPECT_TRUE(QFileInfo::exists(fOutbox + u"a.7z"_s));
    EXPECT_FALSE(transporter.DeleteFile(u"a.7z"_s));
    EXPECT_TRUE(transporter.DeleteFile(fOutbox + u"a.7z"_s));
    EXPECT_TRUE(transporter.DeleteFiles(inbox, u"*.7z"_s));
    EXPECT_EQ(FolderEntries(inbox), QStringList{u"c.xsv"_s});
    EXPECT_TRUE(transporter.DeleteFiles(inbox, u"*.7z"_s));
    EXPECT_FALSE(transporter.DeleteFiles(fRoot + u"falta"_s));

    EXPECT_TRUE(transporter.CreateDir(fRoot + u"nova pasta"_s));
    EXPECT_TRUE(QFileInfo(fRoot + u"nova pasta"_s).isDir());
    EXPECT_FALSE(transporter.CreateDir(fRoot + u"sem/pais"_s));
    TtlFileTransporter fresh;
    EXPECT_EQ(fresh.CurrentDir(), QDir::currentPath());
}

// A file set aside goes into a folder beside it, made for the program's group when missing,
// never over a file of its name and never through a link in place of the folder.
TEST_F(FileTransporterTest, MovesAFileIntoAFolder)
{
    const QString inbox = fRoot + u"LJ.2/"_s;
    Write(inbox + u"a b.7z"_s, "a");
    Write(inbox + u"c.xsv"_s, "c");
    TtlFileTransporter transporter;
    const QString folder = inbox + u"recusados"_s;
    EXPECT_TRUE(transporter.MoveFileToFolder(inbox + u"a b.7z"_s, folder)) << transporter.LastErrorText().toStdString();
    EXPECT_TRUE(transporter.MoveFileToFolder(QString(inbox + u"c.xsv"_s).replace(u'/', u'\\'), folder));
    EXPECT_EQ(FolderEntries(inbox), QStringList{u"recusados"_s});
    EXPECT_EQ(FolderEntries(folder), (QStringList{u"a b.7z"_s, u"c.xsv"_s}));
    struct stat st
    {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, unsigned(S_ISGID | S_IRWXU | S_IRWXG));

    Write(inbox + u"a b.7z"_s, "outro");
    EXPECT_FALSE(transporter.MoveFileToFolder(inbox + u"a b.7z"_s, folder));
    EXPECT_TRUE(transporter.LastErrorText().contains(u"a b.7z"_s)) << transporter.LastErrorText().toStdString();
    EXPECT_EQ(ReadFileBytes(folder + u"/a b.7z"_s), "a");
    EXPECT_EQ(ReadFileBytes(inbox + u"a b.7z"_s), "outro");
    EXPECT_FALSE(transporter.MoveFileToFolder(inbox + u"falta.7z"_s, folder));

    // A link planted in place of the folder leads nowhere.
    const QString other = fRoot + u"SEDE/"_s;
    Write(other + u"d.7z"_s, "d");
    ASSERT_EQ(::symlink(QFile::encodeName(fOutbox).constData(), QFile::encodeName(other + u"recusados"_s).constData()),
              0);
    EXPECT_FALSE(transporter.MoveFileToFolder(other + u"d.7z"_s, other + u"recusados"_s));
    EXPECT_TRUE(FolderEntries(fOutbox).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(other + u"d.7z"_s));
}

// The folders are group-writable: a link someone put under the temporary name of a transfer,
// or under its final name, leads nowhere. The file it points at stays as it was; the transfer
// either arrives under a fresh temporary name or fails, and says why.
TEST_F(FileTransporterTest, ALinkUnderATransfersNameLeadsNowhere)
{
    const QString victim = fTemp.filePath(u"vitima.txt"_s);
    struct TCase
    {
        const char *Title;
        bool Put;         // else a get from the inbox into the local folder
        QString LinkName; // where the link is planted, beside the target
        bool Arrives;
    };
    const TCase cases[] = {
        {"a put's temporary name", true, u"a.7z.tmp"_s, true},
        {"a get's temporary name", false, u"a.7z.tmp"_s, true},
        {"a put's final name", true, u"a.7z"_s, false},
        {"a get's final name", false, u"a.7z"_s, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        Write(victim, "original");
        const QString from = c.Put ? fOutbox : fRoot + u"LJ 1/"_s;
        const QString to = c.Put ? fRoot + u"LJ 1/"_s : fInbox;
        Write(from + u"a.7z"_s, "novo");
        ASSERT_TRUE(QFile::link(victim, to + c.LinkName));
        TtlFileTransporter transporter;
        const bool done = c.Put ? transporter.PutFile(from + u"a.7z"_s, to + u"a.7z"_s)
                                : transporter.GetFile(from + u"a.7z"_s, to + u"a.7z"_s);
        EXPECT_EQ(ReadFileBytes(victim), "original");
        EXPECT_TRUE(QFileInfo(to + c.LinkName).isSymLink());
        EXPECT_EQ(done, c.Arrives) << transporter.LastErrorText().toStdString();
        if (c.Arrives) {
            EXPECT_EQ(ReadFileBytes(to + u"a.7z"_s), "novo");
            EXPECT_FALSE(QFileInfo(to + u"a.7z"_s).isSymLink());
        } else {
            EXPECT_TRUE(transporter.LastErrorText().contains(u"não é um ficheiro comum"_s))
                << transporter.LastErrorText().toStdString();
        }
        // Nothing else is left beside the target.
        EXPECT_EQ(FolderEntries(to), (QStringList{u"a.7z"_s, c.LinkName}.mid(0, c.LinkName == u"a.7z"_s ? 1 : 2)));
        QFile::remove(to + u"a.7z"_s);
        QFile::remove(to + c.LinkName);
        QFile::remove(from + u"a.7z"_s);
    }
}

// What a fetch leaves out of an inbox is said, one notice each and no failure, with the name's
// line breaks escaped so that no name writes a log line of its own: links, pipes and folders
// named as exchange files, and names that are no plain file names.
TEST_F(FileTransporterTest, AFetchSaysWhatItLeavesOut)
{
    const QString inbox = fRoot + u"LJ 1/"_s;
    Write(inbox + u"a.7z"_s, "a");
    Write(inbox + u"x\nTarefa concluída com sucesso.\n.7z"_s, "x");
    ASSERT_TRUE(QFile::link(fOutbox, inbox + u"ligacao.7z"_s));
    ASSERT_TRUE(QFile::link(fOutbox, inbox + u"ligacao.txt"_s));
    ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + u"cano.7z"_s).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(inbox + u"pasta.7z"_s));
    QStringList errors, notices;
    TtlFileTransporter transporter;
    transporter.SetOnFileError([&](const QString &AText) { errors << AText; });
    transporter.SetOnNotice([&](const QString &AText) { notices << AText; });
    std::unique_ptr<TtlFileList> list;
    ASSERT_TRUE(transporter.GetFiles(inbox, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(Names(list.get()), QStringList{u"a.7z"_s});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    notices.sort();
    const QString folder = inbox;
    EXPECT_EQ(notices, (QStringList{
                           u"A entrada cano.7z da pasta %1 não é um ficheiro e foi ignorada."_s.arg(folder),
                           u"A entrada ligacao.7z da pasta %1 não é um ficheiro e foi ignorada."_s.arg(folder),
                           u"A entrada pasta.7z da pasta %1 não é um ficheiro e foi ignorada."_s.arg(folder),
                           u"O nome x\\nTarefa concluída com sucesso.\\n.7z da pasta %1 não é um nome de ficheiro "
                           "válido e foi ignorado."_s.arg(folder),
                       }));
    for (const QString &line : std::as_const(notices))
        EXPECT_FALSE(line.contains(u'\n')) << line.toStdString();
    EXPECT_EQ(FolderEntries(fInbox), QStringList{u"a.7z"_s});
}

// The program ends while a large file is copied: the copy gives up at its next block instead of
// copying the rest, nothing of it stays in the inbox folder of the run, and the file stays in
// the shared folder. (A file of gigabytes would take a minute to copy; a sparse one costs
// nothing to make.)
TEST_F(FileTransporterTest, AStopEndsACopyAtItsNextBlock)
{
    TStopRequest stop;
    const QString inbox = fRoot + u"LJ 1"_s;
    const QString large = inbox + u"/1.7z"_s;
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(200) << 20));
    }
    TSettingsFile settings("[Trovelink]\r\nNET_MAX_FILE_MB=1024\r\n");
    TtlFileTransporter transporter;
    QStringList errors;
    transporter.SetOnFileError([&](const QString &AText) { errors << AText; });
    std::int64_t after = -1;
    transporter.SetOnProgress([&](TtlFtpOperationKind, const QString &, std::int64_t ADone, std::int64_t) {
        if (ADone > 0 && after < 0) {
            after = ADone;
            stop.Ask();
        }
        if (ADone > after + (std::int64_t(1) << 20))
            ADD_FAILURE() << "copied on after the stop: " << ADone;
    });
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(transporter.GetFiles(inbox, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(FolderEntries(fInbox), QStringList());
    EXPECT_EQ(QFileInfo(large).size(), qint64(200) << 20);
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_EQ(errors[0], TransferStoppedText());
    EXPECT_TRUE(transporter.TooLargeFiles().isEmpty());
}

// A file larger than a fetch brings (NET_MAX_FILE_MB, 256 MiB without it), counted in what is
// read: the copy stops at the bound, nothing of it stays in the inbox folder of the run, it
// stays where it is and is named; one of exactly the bound, and the others, arrive.
TEST_F(FileTransporterTest, AFetchBringsNoFileLargerThanItsBound)
{
    EXPECT_EQ(TtlFileTransporter().TooLargeFiles(), QStringList());
    {
        const QString saved = GIniFileName;
        GIniFileName.clear();
        EXPECT_EQ(ReadNetMaxFileMB(), 256);
        GIniFileName = saved;
    }
    for (const auto &[value, megabytes] : {std::pair{"2", 2}, std::pair{"0", 256}, std::pair{"-3", 256},
                                           std::pair{"1048576", 1048576}, std::pair{"1048577", 256}}) {
        TSettingsFile settings("[Trovelink]\r\nNET_MAX_FILE_MB=" + QByteArray(value) + "\r\n");
        EXPECT_EQ(ReadNetMaxFileMB(), megabytes) << value;
    }
    TSettingsFile settings("[Trovelink]\r\nNET_MAX_FILE_MB=2\r\n");
    const QString inbox = fRoot + u"LJ 1"_s;
    for (const auto &[name, size] : {std::pair{u"1.7z"_s, qint64(3) << 30}, std::pair{u"2.7z"_s, qint64(2) << 20},
                                     std::pair{u"3.7z"_s, (qint64(2) << 20) + 1}, std::pair{u"4.7z"_s, qint64(10)}}) {
        QFile file(inbox + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    TtlFileTransporter transporter;
    QStringList errors;
    transporter.SetOnFileError([&](const QString &AText) { errors << AText; });
    std::unique_ptr<TtlFileList> list;
    EXPECT_FALSE(transporter.GetFiles(inbox, fInbox, u"*.7z"_s, list));
    EXPECT_EQ(FolderEntries(fInbox), (QStringList{u"2.7z"_s, u"4.7z"_s}));
    EXPECT_EQ(QFileInfo(fInbox + u"2.7z"_s).size(), qint64(2) << 20);
    EXPECT_EQ(FolderEntries(inbox), (QStringList{u"1.7z"_s, u"2.7z"_s, u"3.7z"_s, u"4.7z"_s}));
    EXPECT_EQ(transporter.TooLargeFiles(), (QStringList{u"1.7z"_s, u"3.7z"_s}));
    ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    EXPECT_EQ(errors[0],
              u"O ficheiro 1.7z não foi copiado: O ficheiro %1/1.7z passa dos 2 MiB que um ficheiro recebido "
              "pode ter (NET_MAX_FILE_MB): não é copiado e fica onde está."_s.arg(inbox));
    EXPECT_TRUE(errors[1].startsWith(u"O ficheiro 3.7z não foi copiado: "_s)) << errors[1].toStdString();
}
