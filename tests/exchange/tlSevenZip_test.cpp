// The archive object over the real 7zz, checked against py7zr and the 7zz command line.

#include "exchange/tlSevenZip.h"
#include "exchange/tlSevenZipHeader.h"

#include "tests/common/TestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

// A folder with dots and blanks in its name, as the temporary folders of tasks may have.
class SevenZipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fWork = fTemp.filePath(u"tarefa 1.dados/"_s);
        ASSERT_TRUE(QDir().mkpath(fWork + u"in"_s));
        ASSERT_TRUE(QDir().mkpath(fWork + u"out"_s));
    }
    QString In(const QString &AName) const { return fWork + u"in/"_s + AName; }
    QString Out() const { return fWork + u"out"_s; }
    QString Archive(const QString &AName = u"pacote 1.7z"_s) const { return fWork + AName; }
    void Write(const QString &AName, const QByteArray &AContent) const
    {
        ASSERT_TRUE(WriteFileBytes(In(AName), AContent));
    }
    // 7zz run in the input folder, its members named from there; true when it succeeded.
    bool Run7zzIn(const QStringList &AArguments) const
    {
        QProcess maker;
        maker.setWorkingDirectory(fWork + u"in"_s);
        maker.start(SevenZipProgram(), AArguments);
        maker.closeWriteChannel();
        return maker.waitForFinished(-1) && maker.exitStatus() == QProcess::NormalExit && maker.exitCode() == 0;
    }

    TTempFolder fTemp;
    QString fWork;
};

QByteArray Sample(int ASeed)
{
    QByteArray data;
    for (int i = 0; i < 2000; ++i)
        data += "linha " + QByteArray::number(i * ASeed) + ";texto;" + QByteArray::number(i % 7) + "\r\n";
    return data;
}

// ACount numbers in a scattered order: content that does not pack to almost nothing.
QByteArray ScatteredNumbers(int ACount)
{
    QByteArray data;
    for (int i = 0; i < ACount; ++i)
        data += QByteArray::number(i * 7919 % 100003) + ";";
    return data;
}

struct TPackCase
{
    const char *Title;
    int Level;
    const char *Password;
};

class SevenZipPackCases : public SevenZipTest, public ::testing::WithParamInterface<TPackCase>
{};

} // namespace

// What we write is a standard 7z archive that another reader opens: names without folders,
// not solid, LZMA (Copy when storing), content and names encrypted with a password.
TEST_P(SevenZipPackCases, Py7zrReadsWhatWeWrite)
{
    const TPackCase &c = GetParam();
    const QString password = QString::fromUtf8(c.Password);
    Write(u"20240105_093015123-0-LJ_2-Envio_diario.xsv"_s, Sample(1));
    Write(u"tabela ção €.xsv"_s, Sample(3));

    TSevenZip zip(SevenZipProgram());
    zip.SetArchiveName(Archive());
    zip.SetCompressionLevel(c.Level);
    zip.SetPassword(password);
    zip.AddFile(In(u"20240105_093015123-0-LJ_2-Envio_diario.xsv"_s));
    zip.AddFile(In(u"tabela ção €.xsv"_s));
    ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();

    bool ok = false;
    const QMap<QString, QByteArray> members = ReadWithPy7zr(Archive(), password, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(members.keys(), (QStringList{u"20240105_093015123-0-LJ_2-Envio_diario.xsv"_s, u"tabela ção €.xsv"_s}));
    EXPECT_EQ(members.value(u"tabela ção €.xsv"_s), Sample(3));

    const QString listing = ListWith7zz(Archive(), password);
    EXPECT_TRUE(listing.contains(u"Solid = -"_s)) << listing.toStdString();
    EXPECT_TRUE(listing.contains(c.Level == 0 ? u"Method = Copy"_s : u"Method = LZMA:"_s)) << listing.toStdString();
    EXPECT_FALSE(listing.contains(u"LZMA2"_s));
    if (!password.isEmpty()) {
        // The header is encrypted: without the password not even the names can be read.
        const TProgramRun blind = Run7zz({u"l"_s, u"-p"_s, Archive()});
        EXPECT_NE(blind.ExitCode, 0);
        EXPECT_FALSE(blind.Output.contains("Envio_diario"));
        bool blindOk = true;
        ReadWithPy7zr(Archive(), QString(), &blindOk);
        EXPECT_FALSE(blindOk);
    }
    EXPECT_EQ(FolderEntries(fWork), (QStringList{u"in"_s, u"out"_s, u"pacote 1.7z"_s}));
}

INSTANTIATE_TEST_SUITE_P(SevenZip, SevenZipPackCases,
                         ::testing::Values(TPackCase{"store", 0, ""}, TPackCase{"default", 5, ""},
                                           TPackCase{"strongest_with_password", 9, "pässwörd €"},
                                           TPackCase{"store_with_password", 0, " blanks at both ends "}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Title); });

TEST_F(SevenZipTest, StoreKeepsTheContentUncompressed)
{
    const QByteArray content(100000, 'a');
    Write(u"a.xsv"_s, content);
    TSevenZip zip(SevenZipProgram());
    zip.SetArchiveName(Archive());
    zip.SetCompressionLevel(0);
    zip.AddFile(In(u"a.xsv"_s));
    ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK);
    EXPECT_GT(QFileInfo(Archive()).size(), content.size());
    EXPECT_TRUE(ReadFileBytes(Archive()).contains(content));
}

// A program killed while 7zz packs leaves no 7zz running: 7zz ends with it. The program is
// this test run again as a child that packs through a stand-in 7zz, a script that notes its
// process and waits (no real 7zz can be held mid-way on demand); the child is then killed.
TEST_F(SevenZipTest, SevenZipEndsWithTheProgramKilledWhileItPacks)
{
    const QString childFolder = qEnvironmentVariable("TROVELINK_TEST_PACKER_CHILD");
    if (!childFolder.isEmpty()) {
        TSevenZip zip(childFolder + u"/7zz"_s);
        zip.SetArchiveName(childFolder + u"/pacote.7z"_s);
        zip.AddFile(childFolder + u"/a.xsv"_s);
        zip.Compress(); // until the program is killed
        return;
    }
    const QString folder = fWork + u"filho"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WriteFileBytes(folder + u"/a.xsv"_s, Sample(1)));
    const QString pidFile = folder + u"/7zz.pid"_s;
    ASSERT_TRUE(WriteFileBytes(folder + u"/7zz"_s, "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile)
                                                       + ".part'\nmv '" + QFile::encodeName(pidFile) + ".part' '"
                                                       + QFile::encodeName(pidFile) + "'\nexec sleep 60\n"));
    ASSERT_TRUE(QFile::setPermissions(folder + u"/7zz"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TROVELINK_TEST_PACKER_CHILD"_s, folder);
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationFilePath(),
                  {u"--gtest_filter=SevenZipTest.SevenZipEndsWithTheProgramKilledWhileItPacks"_s});
    ASSERT_TRUE(program.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(pidFile) && !waited.hasExpired(20000))
        QThread::msleep(20);
    const pid_t packer = pid_t(ReadFileBytes(pidFile).trimmed().toInt());
    ASSERT_GT(packer, 0) << program.readAllStandardOutput().toStdString();
    ::kill(pid_t(program.processId()), SIGKILL);
    program.waitForFinished();

    // Gone, or a zombie that nobody reaps (the machine's first process may not).
    const auto ended = [&] {
        QFile stat(u"/proc/%1/stat"_s.arg(packer));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray fields = stat.readAll();
        return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
    };
    waited.restart();
    while (!ended() && !waited.hasExpired(5000))
        QThread::msleep(20);
    const bool packerEnded = ended();
    if (!packerEnded)
        ::kill(packer, SIGKILL);
    EXPECT_TRUE(packerEnded) << "the stand-in 7zz " << packer << " outlived the program";
}

// The password reaches 7zz on its standard input, never on its command line (which every user
// of the machine can read in /proc). A wrapper records what the real 7zz was given.
TEST_F(SevenZipTest, PasswordNeverOnTheCommandLine)
{
    const QString log = fWork + u"args.log"_s;
    const QString wrapper = fWork + u"7zz-wrapper"_s;
    ASSERT_TRUE(WriteFileBytes(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + QFile::encodeName(log) + "'\nexec '"
                                            + QFile::encodeName(SevenZipProgram()) + "' \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString password = u"s3gredo-da-tarefa"_s;
    Write(u"a.xsv"_s, Sample(1));

    TSevenZip zip(wrapper);
    zip.SetArchiveName(Archive());
    zip.SetPassword(password);
    zip.AddFile(In(u"a.xsv"_s));
    ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
    zip.SetExtractFolder(Out());
    ASSERT_EQ(zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
    EXPECT_EQ(ReadFileBytes(Out() + u"/a.xsv"_s), Sample(1));

    const QByteArray args = ReadFileBytes(log);
    EXPECT_TRUE(args.contains("-mhe=on"));
    EXPECT_TRUE(args.contains("\na\n") || args.startsWith("a\n"));
    EXPECT_TRUE(args.contains("\ne\n"));
    EXPECT_FALSE(args.contains(password.toUtf8()));
    bool ok = false;
    EXPECT_EQ(ReadWithPy7zr(Archive(), password, &ok).value(u"a.xsv"_s), Sample(1));
    EXPECT_TRUE(ok);
}

TEST_F(SevenZipTest, PasswordWithLineBreakIsRefused)
{
    Write(u"a.xsv"_s, Sample(1));
    TSevenZip zip(SevenZipProgram());
    zip.SetArchiveName(Archive());
    zip.SetPassword(u"linha\nduas"_s);
    zip.AddFile(In(u"a.xsv"_s));
    EXPECT_EQ(zip.Compress(), TSevenZip::kResultRefused);
    EXPECT_FALSE(zip.ErrorText().contains(u"duas"_s));
    EXPECT_FALSE(QFileInfo::exists(Archive()));
}

// A failed 7zz run (a missing input file is only a warning for 7zz) leaves nothing behind,
// and a new archive replaces one of the same name instead of being added to it.
TEST_F(SevenZipTest, FailedOrRepeatedCompress)
{
    Write(u"a.xsv"_s, Sample(1));
    Write(u"b.xsv"_s, Sample(2));
    TSevenZip zip(SevenZipProgram());
    zip.SetArchiveName(Archive());
    zip.AddFile(In(u"a.xsv"_s));
    zip.AddFile(In(u"missing.xsv"_s));
    EXPECT_EQ(zip.Compress(), 1);
    EXPECT_TRUE(zip.ErrorText().contains(u"código 1"_s)) << zip.ErrorText().toStdString();
    EXPECT_EQ(FolderEntries(fWork), (QStringList{u"in"_s, u"out"_s}));

    zip.ClearFiles();
    zip.AddFile(In(u"a.xsv"_s));
    ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK);
    zip.ClearFiles();
    zip.AddFile(In(u"b.xsv"_s));
    ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK);
    EXPECT_EQ(ReadWithPy7zr(Archive(), QString()).keys(), QStringList{u"b.xsv"_s});
}

// Archives of the 7zz command line, folders inside included, are read by ours and extracted
// without their folders.
TEST_F(SevenZipTest, ReadsArchivesOfThe7zzCommandLine)
{
    ASSERT_TRUE(QDir().mkpath(In(u"sub pasta"_s)));
    Write(u"sub pasta/x.y.xsv"_s, Sample(5));
    Write(u"top.xsv"_s, Sample(6));
    // Without a password, with one for the content and the names, with one for the content only.
    const std::pair<QString, bool> cases[] = {{QString(), false}, {u"senha"_s, true}, {u"só o conteúdo"_s, false}};
    for (const auto &[password, encryptNames] : cases) {
        SCOPED_TRACE(password.toStdString());
        QFile::remove(Archive());
        QStringList args{u"a"_s, u"-t7z"_s, u"-y"_s, Archive(), u"sub pasta"_s, u"top.xsv"_s};
        if (!password.isEmpty())
            args << u"-p"_s + password << (encryptNames ? u"-mhe=on"_s : u"-mhe=off"_s);
        QProcess process;
        process.setWorkingDirectory(fWork + u"in"_s);
        process.start(SevenZipProgram(), args);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(-1));
        ASSERT_EQ(process.exitCode(), 0);

        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(Archive());
        zip.SetPassword(password);
        zip.SetExtractFolder(Out());
        ASSERT_EQ(zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
        EXPECT_EQ(zip.FileCount(), 2);
        QStringList extracted = zip.ExtractedFiles();
        extracted.sort();
        EXPECT_EQ(extracted, (QStringList{u"top.xsv"_s, u"x.y.xsv"_s}));
        EXPECT_EQ(FolderEntries(Out()), (QStringList{u"top.xsv"_s, u"x.y.xsv"_s}));
        EXPECT_EQ(ReadFileBytes(Out() + u"/x.y.xsv"_s), Sample(5));
        for (const QString &name : FolderEntries(Out()))
            QFile::remove(Out() + u'/' + name);
        // The listing says which files need the password; a password task takes no other.
        for (const TSevenZipItem &item : zip.Items()) {
            if (!item.IsDirectory) {
                EXPECT_EQ(item.IsEncrypted, !password.isEmpty()) << item.Path.toStdString();
            }
        }
        zip.SetRequireEncryption(true);
        if (password.isEmpty()) {
            EXPECT_EQ(zip.Extract(), TSevenZip::kResultRefused);
            EXPECT_TRUE(zip.ErrorText().contains(u"sem cifra"_s)) << zip.ErrorText().toStdString();
            EXPECT_FALSE(zip.FailedLocally());
        } else {
            EXPECT_EQ(zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
        }
        EXPECT_EQ(FolderEntries(Out()).size(), password.isEmpty() ? 0 : 2);
        for (const QString &name : FolderEntries(Out()))
            QFile::remove(Out() + u'/' + name);
    }
}

// A wrong or missing password, a damaged archive, another format under a .7z name: a clear
// failure, 7zz never waits for input, and nothing (no partial file) reaches the folder.
TEST_F(SevenZipTest, UnreadableArchivesWriteNothing)
{
    Write(u"a.xsv"_s, ScatteredNumbers(200000));
    Write(u"b.xsv"_s, Sample(2));
    TSevenZip maker(SevenZipProgram());
    maker.SetArchiveName(Archive(u"ok.7z"_s));
    maker.SetPassword(u"certa"_s);
    maker.AddFile(In(u"a.xsv"_s));
    maker.AddFile(In(u"b.xsv"_s));
    ASSERT_EQ(maker.Compress(), TSevenZip::kResultOK);
    TSevenZip plain(SevenZipProgram());
    plain.SetArchiveName(Archive(u"plain.7z"_s));
    plain.AddFile(In(u"a.xsv"_s));
    plain.AddFile(In(u"b.xsv"_s));
    ASSERT_EQ(plain.Compress(), TSevenZip::kResultOK);
    const QByteArray whole = ReadFileBytes(Archive(u"plain.7z"_s));
    ASSERT_TRUE(WriteFileBytes(Archive(u"cut.7z"_s), whole.left(whole.size() * 2 / 3)));
    QByteArray flipped = whole;
    flipped[flipped.size() / 3] = char(flipped[flipped.size() / 3] ^ 0x55);
    ASSERT_TRUE(WriteFileBytes(Archive(u"flipped.7z"_s), flipped));
    ASSERT_EQ(Run7zz({u"a"_s, u"-tzip"_s, u"-y"_s, Archive(u"zip.7z"_s), In(u"b.xsv"_s)}).ExitCode, 0);
    // Names in the clear, content encrypted: 7zz starts writing before the password fails.
    ASSERT_EQ(
        Run7zz({u"a"_s, u"-t7z"_s, u"-y"_s, u"-pcerta"_s, u"-mhe=off"_s, Archive(u"content.7z"_s), In(u"a.xsv"_s)})
            .ExitCode,
        0);

    struct TCase
    {
        QString Archive;
        QString Password;
    };
    const TCase cases[] = {
        {u"ok.7z"_s, u"errada"_s},    {u"ok.7z"_s, QString()},      {u"content.7z"_s, u"errada"_s},
        {u"cut.7z"_s, QString()},     {u"flipped.7z"_s, QString()}, {u"zip.7z"_s, QString()},
        {u"missing.7z"_s, QString()},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Archive.toStdString() + " / " + c.Password.toStdString());
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(Archive(c.Archive));
        zip.SetPassword(c.Password);
        zip.SetExtractFolder(Out());
        EXPECT_NE(zip.Extract(), TSevenZip::kResultOK);
        EXPECT_FALSE(zip.ErrorText().isEmpty());
        EXPECT_FALSE(zip.ErrorText().contains(u"certa"_s));
        EXPECT_TRUE(zip.ExtractedFiles().isEmpty());
        EXPECT_EQ(FolderEntries(Out()), QStringList());
    }
}

// Members named to leave the folder are reduced to their file names; links, special files and
// two members of one name make the whole archive refused. Nothing lands outside the folder.
TEST_F(SevenZipTest, HostileArchives)
{
    const QString outside = fTemp.filePath(u"fora.txt"_s);
    struct TCase
    {
        const char *Title;
        QList<QPair<QString, QByteArray>> Members;
        QStringList Extracted; // empty: refused
    };
    const TCase cases[] = {
        {"parent_and_absolute_names",
         {{u"../fora.txt"_s, "um"}, {outside + u"2"_s, "dois"}, {u"../../x/../tres.xsv"_s, "tres"}},
         {u"fora.txt"_s, u"fora.txt2"_s, u"tres.xsv"_s}},
        {"symbolic_link", {{u"ligacao.xsv"_s, "->" + QFile::encodeName(outside)}, {u"a.xsv"_s, "a"}}, {}},
        {"link_then_file_of_that_name", {{u"l.xsv"_s, "->" + QFile::encodeName(outside)}, {u"l.xsv"_s, "escrito"}}, {}},
        {"one_name_twice", {{u"a/x.xsv"_s, "1"}, {u"b/x.xsv"_s, "2"}}, {}},
        {"dot_dot_only", {{u"ok.xsv"_s, "1"}, {u".."_s, "2"}}, {}},
        {"line_break_in_name", {{u"a\nSize = 1\nb.xsv"_s, "conteudo"}}, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        const QString archive = Archive(QString::fromLatin1(c.Title) + u".7z"_s);
        ASSERT_TRUE(WriteWithPy7zr(archive, c.Members));
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(archive);
        zip.SetExtractFolder(Out());
        const int result = zip.Extract();
        QStringList extracted = zip.ExtractedFiles();
        extracted.sort();
        if (c.Extracted.isEmpty()) {
            EXPECT_NE(result, TSevenZip::kResultOK);
            EXPECT_FALSE(zip.ErrorText().isEmpty());
        } else {
            EXPECT_EQ(result, TSevenZip::kResultOK) << zip.ErrorText().toStdString();
        }
        EXPECT_EQ(extracted, c.Extracted);
        EXPECT_EQ(FolderEntries(Out()), c.Extracted);
        EXPECT_EQ(FolderEntries(fTemp.path()), QStringList{u"tarefa 1.dados"_s});
        EXPECT_TRUE(FolderEntries(fWork).filter(u".unpack"_s).isEmpty());
        for (const QString &name : FolderEntries(Out()))
            QFile::remove(Out() + u'/' + name);
    }
}

// The mode bits of a member (execute, set-user-ID) do not come along.
TEST_F(SevenZipTest, ExtractedFilesArePlainData)
{
    Write(u"run.xsv"_s, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(QFile::encodeName(In(u"run.xsv"_s)).constData(), 04755), 0);
    ASSERT_EQ(Run7zz({u"a"_s, u"-t7z"_s, u"-y"_s, Archive(), In(u"run.xsv"_s)}).ExitCode, 0);
    TSevenZip zip(SevenZipProgram());
    zip.SetArchiveName(Archive());
    zip.SetExtractFolder(Out());
    ASSERT_EQ(zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
    struct stat st
    {};
    ASSERT_EQ(::stat(QFile::encodeName(Out() + u"/run.xsv"_s).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0660));
}

// An archive that unpacks to far more than its size, to the ceiling or past it, or into too
// many files, is refused before anything is extracted.
TEST_F(SevenZipTest, BombsAreRefused)
{
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    Write(u"zeros.xsv"_s, zeros);
    Write(u"one.xsv"_s, "1");
    Write(u"two.xsv"_s, "2");
    TSevenZip maker(SevenZipProgram());
    maker.SetArchiveName(Archive());
    maker.AddFile(In(u"zeros.xsv"_s));
    maker.AddFile(In(u"one.xsv"_s));
    maker.AddFile(In(u"two.xsv"_s));
    ASSERT_EQ(maker.Compress(), TSevenZip::kResultOK);
    ASSERT_LT(QFileInfo(Archive()).size() * 100, zeros.size());

    struct TCase
    {
        const char *Title;
        std::int64_t MinLimit;
        int Ratio;
        int MaxMembers;
        std::int64_t Ceiling;
        bool Refused;
    };
    const std::int64_t mib256 = std::int64_t(256) * 1024 * 1024;
    const std::int64_t total = zeros.size() + 2;
    const TCase cases[] = {
        {"within_the_defaults", mib256, 1000, 10000, mib256, false},
        {"past_the_ratio", 1024 * 1024, 100, 10000, mib256, true},
        {"past_the_member_count", mib256, 1000, 2, mib256, true},
        // The ceiling holds whatever the ratio rule allows; reaching it is refused.
        {"at_the_ceiling", mib256, 1000, 10000, total, true},
        {"a_byte_below_the_ceiling", mib256, 1000, 10000, total + 1, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(Archive());
        zip.SetExtractFolder(Out());
        zip.SetMinUnpackLimit(c.MinLimit);
        zip.SetMaxUnpackRatio(c.Ratio);
        zip.SetMaxMembers(c.MaxMembers);
        zip.SetMaxUnpackTotal(c.Ceiling);
        const int result = zip.Extract();
        if (c.Refused) {
            EXPECT_EQ(result, TSevenZip::kResultRefused);
            EXPECT_EQ(FolderEntries(Out()), QStringList());
        } else {
            EXPECT_EQ(result, TSevenZip::kResultOK) << zip.ErrorText().toStdString();
            EXPECT_EQ(QFileInfo(Out() + u"/zeros.xsv"_s).size(), zeros.size());
            for (const QString &name : FolderEntries(Out()))
                QFile::remove(Out() + u'/' + name);
        }
    }
}

namespace {

// A 7zz that counts its starts: a script that notes each in a file, then runs 7zz.
class TCounting7zz
{
public:
    explicit TCounting7zz(const QString &AFolder) : fScript(AFolder + u"/7zz-contado"_s), fCount(AFolder + u"/starts"_s)
    {
        WriteFileBytes(fScript, "#!/bin/sh\necho x >> '" + QFile::encodeName(fCount) + "'\nexec '"
                                    + QFile::encodeName(SevenZipProgram()) + "' \"$@\"\n");
        QFile::setPermissions(fScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString &Program() const { return fScript; }
    int TakeStarts()
    {
        const int starts = int(ReadFileBytes(fCount).count('\n'));
        QFile::remove(fCount);
        return starts;
    }

private:
    QString fScript, fCount;
};

} // namespace

// An archive is extracted by one start of 7zz, also one whose names the task's password encrypts
// (as the program and the peers make them), and every check of the listing still holds: what it writes
// reaches the extraction folder only once the members, their names and kinds and the bytes
// they unpack to were checked; the bytes also while it writes.
TEST_F(SevenZipTest, AnArchiveIsExtractedByOneStartOf7zzAndCheckedAsBefore)
{
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    Write(u"zeros.xsv"_s, zeros);
    Write(u"one.xsv"_s, "1");
    Write(u"two.xsv"_s, "22");
    ASSERT_TRUE(QDir().mkpath(In(u"sub"_s)));
    Write(u"sub/one.xsv"_s, "outro");
    ASSERT_EQ(::symlink("one.xsv", QFile::encodeName(In(u"ligacao.xsv"_s)).constData()), 0);
    const std::int64_t total = zeros.size() + 3;
    struct TCase
    {
        const char *Title;
        QStringList Files; // relative to the input folder
        const char *Password;
        int MaxMembers;
        std::int64_t Ceiling;
        const char *Refused; // a part of the reason; nullptr when it extracts
        int Starts;
    };
    const std::int64_t mib256 = std::int64_t(256) * 1024 * 1024;
    const TCase cases[] = {
        {"whole", {u"zeros.xsv"_s, u"one.xsv"_s, u"two.xsv"_s}, "senha", 10000, mib256, nullptr, 1},
        {"a_byte_below_the_ceiling", {u"zeros.xsv"_s, u"one.xsv"_s, u"two.xsv"_s}, "senha", 10000, total + 1, nullptr, 1},
        {"at_the_ceiling", {u"zeros.xsv"_s, u"one.xsv"_s, u"two.xsv"_s}, "senha", 10000, total, "atinge o limite", 1},
        {"one_file_past_the_ceiling", {u"zeros.xsv"_s}, "senha", 10000, 1024 * 1024, "atinge o limite", 1},
        {"past_the_member_count", {u"zeros.xsv"_s, u"one.xsv"_s, u"two.xsv"_s}, "senha", 2, mib256, "membros", 1},
        {"two_members_of_one_name", {u"one.xsv"_s, u"sub/one.xsv"_s}, "senha", 10000, mib256, "dois membros", 1},
        {"a_link", {u"ligacao.xsv"_s, u"two.xsv"_s}, "senha", 10000, mib256, "ligação simbólica", 1},
        // A failure takes a listing more, which tells another password from damage.
        {"another_password", {u"one.xsv"_s}, "outra", 10000, mib256, "não abre com a senha da tarefa", 2},
        // Without its names encrypted it is listed in the program first: refused before 7zz
        // starts, else extracted by one start.
        {"names_not_encrypted", {u"zeros.xsv"_s, u"one.xsv"_s, u"two.xsv"_s}, nullptr, 10000, 1024 * 1024,
         "atinge o limite", 0},
        {"names_not_encrypted_whole", {u"zeros.xsv"_s, u"one.xsv"_s, u"two.xsv"_s}, nullptr, 10000, mib256, nullptr,
         1},
    };
    TCounting7zz counting(fWork);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        QFile::remove(Archive());
        QStringList args{u"a"_s, u"-t7z"_s, u"-y"_s, u"-snl"_s, u"-bso0"_s};
        if (c.Password)
            args << u"-psenha"_s << u"-mhe=on"_s;
        args << Archive();
        for (const QString &file : c.Files)
            args << file;
        ASSERT_TRUE(Run7zzIn(args));
        EXPECT_EQ(SevenZipHeaderKind(Archive()), c.Password ? TSevenZipHeader::Encrypted : TSevenZipHeader::Plain);

        TSevenZip zip(counting.Program());
        zip.SetArchiveName(Archive());
        zip.SetExtractFolder(Out());
        zip.SetPassword(c.Password ? QString::fromUtf8(c.Password) : QString());
        zip.SetRequireEncryption(c.Password != nullptr);
        zip.SetMaxMembers(c.MaxMembers);
        zip.SetMaxUnpackTotal(c.Ceiling);
        counting.TakeStarts();
        const int result = zip.Extract();
        if (c.Refused) {
            EXPECT_NE(result, TSevenZip::kResultOK);
            EXPECT_TRUE(zip.ErrorText().contains(QString::fromUtf8(c.Refused))) << zip.ErrorText().toStdString();
            EXPECT_FALSE(zip.FailedLocally());
            EXPECT_EQ(FolderEntries(Out()), QStringList());
        } else {
            ASSERT_EQ(result, TSevenZip::kResultOK) << zip.ErrorText().toStdString();
            QStringList extracted = zip.ExtractedFiles();
            extracted.sort();
            EXPECT_EQ(extracted, (QStringList{u"one.xsv"_s, u"two.xsv"_s, u"zeros.xsv"_s}));
            EXPECT_EQ(zip.FileCount(), 3);
            EXPECT_EQ(ReadFileBytes(Out() + u"/zeros.xsv"_s), zeros);
            EXPECT_EQ(ReadFileBytes(Out() + u"/two.xsv"_s), QByteArray("22"));
            for (const TSevenZipItem &item : zip.Items())
                EXPECT_EQ(item.IsEncrypted, c.Password != nullptr);
        }
        EXPECT_EQ(counting.TakeStarts(), c.Starts);
        EXPECT_TRUE(FolderEntries(fWork).filter(u".unpack"_s).isEmpty());
        for (const QString &name : FolderEntries(Out()))
            QFile::remove(Out() + u'/' + name);
    }
}

// The program reads a plain header as 7zz lists it: every member's path, size, kind and whether
// the password encrypts it, for archives of the 7zz command line of every kind and of another
// writer; an encrypted header it leaves to 7zz.
TEST_F(SevenZipTest, TheProgramReadsAPlainHeaderAs7zzListsIt)
{
    ASSERT_TRUE(QDir().mkpath(In(u"sub pasta/vazia"_s)));
    Write(u"sub pasta/x.y.xsv"_s, Sample(5));
    Write(u"top ção.xsv"_s, Sample(6));
    Write(u"vazio.xsv"_s, QByteArray());
    ASSERT_EQ(::symlink("top ção.xsv", QFile::encodeName(In(u"ligacao"_s)).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(In(u"muitos"_s)));
    for (int i = 0; i < 40; ++i)
        Write(u"muitos/m%1.xsv"_s.arg(i), Sample(i + 1).left(100 + i * 37));
    const QStringList some{u"sub pasta"_s, u"top ção.xsv"_s, u"vazio.xsv"_s};
    struct TCase
    {
        const char *Title;
        QStringList Options;
        QStringList Files;
    };
    const TCase cases[] = {
        {"solid_lzma2", {}, some},
        {"the_programs_own", {u"-m0=LZMA"_s, u"-mx=5"_s, u"-ms=off"_s}, some},
        {"stored", {u"-m0=Copy"_s}, some},
        {"header_not_compressed", {u"-mhc=off"_s}, some},
        {"content_encrypted", {u"-psenha"_s, u"-mhe=off"_s}, some},
        {"content_encrypted_not_solid", {u"-psenha"_s, u"-mhe=off"_s, u"-ms=off"_s}, some},
        {"a_link", {u"-snl"_s}, {u"ligacao"_s, u"top ção.xsv"_s}},
        {"many_files", {u"-ms=off"_s}, {u"muitos"_s}},
        {"many_files_solid_blocks", {u"-ms=4f"_s}, {u"muitos"_s}},
        {"bcj_and_ppmd", {u"-m0=PPMd"_s}, some},
    };
    const auto same = [](const TSevenZipItem &A, const TSevenZipItem &B) {
        return A.Path == B.Path && A.Size == B.Size && A.IsDirectory == B.IsDirectory && A.IsLink == B.IsLink
               && A.IsSpecial == B.IsSpecial && A.IsEncrypted == B.IsEncrypted;
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        QFile::remove(Archive());
        ASSERT_TRUE(Run7zzIn(QStringList{u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s} + c.Options + QStringList{Archive()}
                             + c.Files));
        TSevenZip listing(SevenZipProgram());
        listing.SetArchiveName(Archive());
        listing.SetPassword(c.Options.contains(u"-psenha"_s) ? u"senha"_s : QString());
        ASSERT_EQ(listing.List(), TSevenZip::kResultOK) << listing.ErrorText().toStdString();
        QList<TSevenZipItem> read;
        QString error;
        ASSERT_TRUE(ReadSevenZipPlainHeader(Archive(), read, error)) << error.toStdString();
        ASSERT_EQ(read.size(), listing.Items().size());
        for (qsizetype i = 0; i < read.size(); ++i)
            EXPECT_TRUE(same(read[i], listing.Items()[i]))
                << read[i].Path.toStdString() << " " << read[i].Size << " " << read[i].IsDirectory << read[i].IsLink
                << read[i].IsSpecial << read[i].IsEncrypted << " / " << listing.Items()[i].Path.toStdString() << " "
                << listing.Items()[i].Size << " " << listing.Items()[i].IsDirectory << listing.Items()[i].IsLink
                << listing.Items()[i].IsSpecial << listing.Items()[i].IsEncrypted;
    }

    // Another writer's archives, hostile names among them.
    const QString other = Archive(u"outro.7z"_s);
    ASSERT_TRUE(WriteWithPy7zr(other, {{u"../fora.txt"_s, "um"}, {u"a/b.xsv"_s, "dois"}, {u"vazio"_s, ""}}));
    TSevenZip listing(SevenZipProgram());
    listing.SetArchiveName(other);
    ASSERT_EQ(listing.List(), TSevenZip::kResultOK);
    QList<TSevenZipItem> read;
    QString error;
    ASSERT_TRUE(ReadSevenZipPlainHeader(other, read, error)) << error.toStdString();
    ASSERT_EQ(read.size(), listing.Items().size());
    for (qsizetype i = 0; i < read.size(); ++i)
        EXPECT_TRUE(same(read[i], listing.Items()[i])) << read[i].Path.toStdString();

    // An encrypted header is not read without the password, nor is a cut one.
    QFile::remove(Archive());
    ASSERT_EQ(Run7zz({u"a"_s, u"-t7z"_s, u"-y"_s, u"-psenha"_s, u"-mhe=on"_s, Archive(), In(u"top ção.xsv"_s)}).ExitCode,
              0);
    EXPECT_FALSE(ReadSevenZipPlainHeader(Archive(), read, error));
    EXPECT_TRUE(read.isEmpty());
    const QByteArray whole = ReadFileBytes(other);
    ASSERT_TRUE(WriteFileBytes(Archive(u"cortado.7z"_s), whole.left(whole.size() - 3)));
    EXPECT_THROW(ReadSevenZipPlainHeader(Archive(u"cortado.7z"_s), read, error), ESevenZipHeaderError);
    EXPECT_TRUE(read.isEmpty());
}

// A damaged header, from a peer's fault or made to deceive, is refused with its reason before
// 7zz starts, and nothing is written: cut, checksums that do not match, counts and sizes past
// what its bytes hold, coders bound in a way no folder can be.
TEST_F(SevenZipTest, ADamagedHeaderIsRefusedBefore7zzStarts)
{
    Write(u"a.xsv"_s, Sample(3));
    Write(u"b.xsv"_s, "b");
    const auto made = [&](const QString &AName, const QStringList &AOptions) {
        EXPECT_TRUE(Run7zzIn(QStringList{u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s} + AOptions
                             + QStringList{Archive(AName), u"a.xsv"_s, u"b.xsv"_s}));
        return ReadFileBytes(Archive(AName));
    };
    const QByteArray plain = made(u"plain.7z"_s, {u"-mhc=off"_s});
    const QByteArray packed = made(u"packed.7z"_s, {});
    const auto changed = [](QByteArray ABytes, qsizetype AAt) {
        ABytes[AAt] = char(ABytes[AAt] ^ 0x41);
        return ABytes;
    };
    struct TCase
    {
        const char *Title;
        QByteArray Bytes;
        const char *Reason;
    };
    const TCase cases[] = {
        {"a_byte_of_the_header_changed", changed(plain, plain.size() - 5), "soma de controlo"},
        {"a_byte_of_the_start_changed", changed(plain, 14), "soma de controlo do início"},
        {"the_header_past_the_end", SevenZipOf("abcde", QByteArray("\x01\x00", 2), 1 << 20), "não cabe"},
        {"the_packed_header_changed", changed(packed, packed.size() - 40), "danificado"},
        // Files past any the bytes could name.
        {"a_count_of_files_past_the_bytes",
         SevenZipOf({}, QByteArray("\x01\x05\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12)),
         "membros não se lê"},
        // One coder of one input and three outputs: no folder can be bound so.
        {"coders_bound_as_no_folder_can_be",
         SevenZipOf({}, QByteArray("\x01\x04\x07\x0B\x01\x00\x01\x11\x21\x01\x03\x00\x00\x00\x01\x0C\x00\x00\x00\x00\x00", 21)),
         "partes do conteúdo"},
        // A folder of 5 bytes whose first stream has 6.
        {"a_stream_past_its_folder",
         SevenZipOf("abcde", QByteArray("\x01\x04\x06\x00\x01\x09\x05\x00\x07\x0B\x01\x00\x01\x01\x00\x0C\x05"
                                        "\x00\x08\x0D\x02\x09\x06\x00\x00\x00",
                                        26)),
         "partes do conteúdo"},
    };
    TCounting7zz counting(fWork);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        ASSERT_TRUE(WriteFileBytes(Archive(u"x.7z"_s), c.Bytes));
        QList<TSevenZipItem> read;
        QString error;
        try {
            ReadSevenZipPlainHeader(Archive(u"x.7z"_s), read, error);
            ADD_FAILURE() << "read: " << error.toStdString();
        } catch (const ESevenZipHeaderError &e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Reason))) << e.Message().toStdString();
        }
        EXPECT_TRUE(read.isEmpty());

        TSevenZip zip(counting.Program());
        zip.SetArchiveName(Archive(u"x.7z"_s));
        zip.SetExtractFolder(Out());
        counting.TakeStarts();
        if (SevenZipHeaderKind(Archive(u"x.7z"_s)) != TSevenZipHeader::Plain)
            continue; // a header of no known kind goes to 7zz, which refuses it
        EXPECT_EQ(zip.Extract(), TSevenZip::kResultRefused);
        EXPECT_TRUE(zip.ErrorText().contains(u"danificado"_s)) << zip.ErrorText().toStdString();
        EXPECT_EQ(counting.TakeStarts(), 0);
        EXPECT_EQ(FolderEntries(Out()), QStringList());
    }
}

// A count is bounded by the bytes left to hold what it counts, not only by its limit: an archive
// of some forty bytes that claims a million folders or files is refused as damaged without
// taking the memory such counts would take (tens of MiB).
TEST_F(SevenZipTest, ACountPastTheBytesLeftIsRefusedWithoutTakingMemory)
{
    const QByteArray million("\xCF\x40\x42", 3); // 1,000,000 as a number of the format
    struct TCase
    {
        const char *Title;
        QByteArray Header;
    };
    const TCase cases[] = {
        {"folders", QByteArray("\x01\x04\x07\x0B", 4) + million + QByteArray("\x00\x01\x01\x00\x0C\x00\x00\x00\x00", 9)},
        {"files", QByteArray("\x01\x05", 2) + million + QByteArray("\x00\x00", 2)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        const QByteArray archive = SevenZipOf({}, c.Header);
        ASSERT_LT(archive.size(), 50);
        ASSERT_TRUE(WriteFileBytes(Archive(u"x.7z"_s), archive));
        const tltest::TPeakMemory peak;
        QList<TSevenZipItem> read;
        QString unread;
        EXPECT_THROW(ReadSevenZipPlainHeader(Archive(u"x.7z"_s), read, unread), ESevenZipHeaderError);
        if (peak.Measurable()) {
            EXPECT_LT(peak.Grown(), qint64(16) << 20) << "memory for what the bytes cannot hold";
        }
    }
}

// An AES coder in an archive proves nothing: a member is encrypted when its bytes come out of
// AES whatever way they take through its folder's coders. Archives forged without the password
// (which 7zz opens and extracts with any password, and may even list as encrypted) are refused
// by a password task before anything of them is written; what 7zz makes with the password is
// read, whether it encrypts the header, filters with BCJ2 or not.
TEST_F(SevenZipTest, OnlyMembersWhoseBytesComeOutOfAesAreEncrypted)
{
    const QByteArray content = "\\TTAB_CAMBIOS;1\r\n\\F;ID;3;0\r\n1\r\n";
    struct TForged
    {
        const char *Title;
        TForgedSevenZip Form;
        bool Extracts;      // 7zz extracts it with a password it was never made with
        bool ListedAsEncrypted; // and its listing says "Encrypted = +"
    };
    const TForged forged[] = {
        {"call_stream_through_aes", TForgedSevenZip::CallStreamThroughAes, true, true},
        {"header_through_a_dummy_aes", TForgedSevenZip::HeaderThroughDummyAes, true, false},
        {"side_stream_through_aes", TForgedSevenZip::SideStreamThroughAes, true, true},
        {"aes_bound_to_itself", TForgedSevenZip::AesBoundToItself, false, true},
    };
    TCounting7zz counting(fWork);
    for (const TForged &c : forged) {
        SCOPED_TRACE(c.Title);
        const QString archive = Archive(QString::fromLatin1(c.Title) + u".7z"_s);
        ASSERT_TRUE(WriteFileBytes(archive, ForgedSevenZip(c.Form, u"u1.xsv"_s, content)));
        if (c.Extracts) {
            const QString probe = fWork + u"probe"_s;
            ASSERT_EQ(Run7zz({u"e"_s, u"-o"_s + probe, u"-pqualquer"_s, u"-y"_s, archive}).ExitCode, 0);
            ASSERT_EQ(ReadFileBytes(probe + u"/u1.xsv"_s), content);
            QDir(probe).removeRecursively();
        }
        EXPECT_EQ(ListWith7zz(archive, u"qualquer"_s).contains(u"Encrypted = +"_s), c.ListedAsEncrypted);
        EXPECT_NE(SevenZipHeaderKind(archive), TSevenZipHeader::Encrypted);
        QList<TSevenZipItem> read;
        QString unread;
        if (ReadSevenZipPlainHeader(archive, read, unread)) {
            ASSERT_EQ(read.size(), 1);
            EXPECT_FALSE(read[0].IsEncrypted);
        }

        TSevenZip zip(counting.Program());
        zip.SetArchiveName(archive);
        zip.SetPassword(u"s3nha"_s);
        zip.SetRequireEncryption(true);
        zip.SetExtractFolder(Out());
        counting.TakeStarts();
        EXPECT_EQ(zip.Extract(), TSevenZip::kResultRefused);
        EXPECT_TRUE(zip.ErrorText().contains(u"sem cifra"_s) || zip.ErrorText().contains(u"não se vê"_s))
            << zip.ErrorText().toStdString();
        EXPECT_LE(counting.TakeStarts(), 1) << "a listing at most: nothing is extracted";
        EXPECT_FALSE(zip.FailedLocally());
        EXPECT_EQ(FolderEntries(Out()), QStringList());
    }

    Write(u"a.xsv"_s, content);
    ASSERT_TRUE(QFile::copy(u"/bin/ls"_s, In(u"programa.xsv"_s)));
    const QStringList genuine[] = {
        {u"-mhe=on"_s},
        {u"-mhe=off"_s},
        {u"-mhe=off"_s, u"-mhc=off"_s, u"-mf=BCJ2"_s},
        {u"-mhe=on"_s, u"-mf=BCJ2"_s},
    };
    for (const QStringList &options : genuine) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        QFile::remove(Archive());
        ASSERT_TRUE(Run7zzIn(QStringList{u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, u"-ps3nha"_s} + options
                             + QStringList{Archive(), u"a.xsv"_s, u"programa.xsv"_s}));
        if (options.contains(u"-mf=BCJ2"_s)) {
            ASSERT_TRUE(ListWith7zz(Archive(), u"s3nha"_s).contains(u"BCJ2"_s));
        }
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(Archive());
        zip.SetPassword(u"s3nha"_s);
        zip.SetRequireEncryption(true);
        zip.SetExtractFolder(Out());
        ASSERT_EQ(zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
        EXPECT_EQ(ReadFileBytes(Out() + u"/a.xsv"_s), content);
        for (const QString &name : FolderEntries(Out()))
            QFile::remove(Out() + u'/' + name);
    }
}

// What a failed extraction says is one line in the program's words that tells a damaged archive
// from another password as far as the archive allows (a header encrypted with the task's
// password proves the password; encrypted content alone proves nothing); 7zz's own words and
// the archive's path go to the detail, the path once.
TEST_F(SevenZipTest, AFailedReadSaysWhetherTheArchiveIsDamagedOrOfAnotherPassword)
{
    Write(u"a.xsv"_s, ScatteredNumbers(20000));
    const auto made = [&](const QString &AName, const QStringList &AOptions) {
        EXPECT_TRUE(Run7zzIn(QStringList{u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, u"-m0=LZMA"_s} + AOptions
                             + QStringList{Archive(AName), u"a.xsv"_s}));
        return ReadFileBytes(Archive(AName));
    };
    const auto flipped = [](QByteArray ABytes) {
        ABytes[40] = char(ABytes[40] ^ 0x55); // in the packed content, which comes first
        return ABytes;
    };
    const QByteArray plain = made(u"plain.7z"_s, {});
    const QByteArray names = made(u"names.7z"_s, {u"-pcerta"_s, u"-mhe=on"_s});
    const QByteArray content = made(u"content.7z"_s, {u"-pcerta"_s, u"-mhe=off"_s});
    ASSERT_EQ(Run7zz({u"a"_s, u"-tzip"_s, u"-y"_s, Archive(u"zip.7z"_s), In(u"a.xsv"_s)}).ExitCode, 0);
    struct TCase
    {
        const char *Title;
        QByteArray Bytes; // empty: the zip file
        QString Password;
        QString Says;
    };
    const TCase cases[] = {
        {"plain_flipped", flipped(plain), QString(), u"está danificado."_s},
        {"encrypted_names_flipped", flipped(names), u"certa"_s, u"está danificado (abre com a senha da tarefa"_s},
        {"encrypted_names_another_password", names, u"errada"_s, u"não abre com a senha da tarefa"_s},
        {"encrypted_names_no_password", names, QString(), u"está cifrado com uma senha, e a tarefa não tem senha"_s},
        {"encrypted_content_another_password", content, u"errada"_s,
         u"foi feito com outra senha, ou está danificado"_s},
        {"encrypted_content_flipped", flipped(content), u"certa"_s, u"foi feito com outra senha, ou está danificado"_s},
        {"another_format", {}, QString(), u"não é um arquivo 7z"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        const QString archive = c.Bytes.isEmpty() ? Archive(u"zip.7z"_s) : Archive(u"x.7z"_s);
        if (!c.Bytes.isEmpty()) {
            ASSERT_TRUE(WriteFileBytes(archive, c.Bytes));
        }
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(archive);
        zip.SetPassword(c.Password);
        zip.SetExtractFolder(Out());
        EXPECT_NE(zip.Extract(), TSevenZip::kResultOK);
        const QString text = zip.ErrorText();
        EXPECT_TRUE(text.startsWith(u"O arquivo %1 "_s.arg(QFileInfo(archive).fileName()))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.Says)) << text.toStdString();
        EXPECT_FALSE(text.contains(fWork)) << "the path is for the detail";
        EXPECT_FALSE(text.contains(u"Wrong password"_s, Qt::CaseInsensitive)) << text.toStdString();
        // No 7zz for what is no 7z archive at all.
        EXPECT_EQ(zip.ErrorDetail().count(QFileInfo(archive).absoluteFilePath()), c.Bytes.isEmpty() ? 0 : 1)
            << zip.ErrorDetail().toStdString();
        EXPECT_FALSE(zip.ErrorDetail().contains(u"certa"_s));
        EXPECT_FALSE(zip.FailedLocally());
        EXPECT_EQ(FolderEntries(Out()), QStringList());
    }
}

// 7zz's words of a failure are read from its error lines, not from the names it prints: a
// damaged archive whose member is named like 7zz's word for a missing method is damaged, with
// a plain header and with one encrypted with the password alike.
TEST_F(SevenZipTest, AMemberNamedLike7zzsWordsIsNoWordOf7zzs)
{
    Write(u"Unsupported Method.xsv"_s, ScatteredNumbers(20000));
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted header" : "plain header");
        QStringList options{u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, u"-m0=LZMA"_s};
        if (encrypted)
            options << u"-pcerta"_s << u"-mhe=on"_s;
        ASSERT_TRUE(QFile::remove(Archive(u"x.7z"_s)) || !QFileInfo::exists(Archive(u"x.7z"_s)));
        ASSERT_TRUE(Run7zzIn(options + QStringList{Archive(u"x.7z"_s), u"Unsupported Method.xsv"_s}));
        QByteArray bytes = ReadFileBytes(Archive(u"x.7z"_s));
        bytes[40] = char(bytes[40] ^ 0x55); // in the packed content, which comes first
        ASSERT_TRUE(WriteFileBytes(Archive(u"x.7z"_s), bytes));
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(Archive(u"x.7z"_s));
        zip.SetPassword(encrypted ? u"certa"_s : QString());
        zip.SetExtractFolder(Out());
        EXPECT_NE(zip.Extract(), TSevenZip::kResultOK);
        EXPECT_FALSE(zip.MethodMissing()) << zip.ErrorText().toStdString();
        EXPECT_TRUE(zip.ErrorText().contains(u"está danificado"_s)) << zip.ErrorText().toStdString();
        EXPECT_TRUE(zip.ErrorDetail().contains(u"Unsupported Method.xsv"_s)) << zip.ErrorDetail().toStdString();
        EXPECT_EQ(FolderEntries(Out()), QStringList());
    }
    EXPECT_EQ(SevenZipErrorMessages("ERROR: Unsupported Method : a.xsv\r\n"
                                    "ERROR: Data Error in encrypted file. Wrong password? : Unsupported Method.xsv\n"
                                    "Unsupported Method\n"
                                    "ERROR: /tmp/Unsupported Method.7z\n"
                                    "ERROR: Headers Error\n"),
              (QStringList{u"Unsupported Method"_s, u"Data Error in encrypted file. Wrong password?"_s,
                           u"/tmp/Unsupported Method.7z"_s, u"Headers Error"_s}));
}

// What the program tells of an archive's header without the password: a header it cannot reach
// or read (the archive cut short, its bytes changed after the signature) is damaged, with why;
// only a whole one is plain or encrypted, and what is no archive at all is of no kind, with
// nothing to say.
TEST_F(SevenZipTest, AHeaderThatCannotBeReachedOrReadIsDamaged)
{
    Write(u"a.xsv"_s, ScatteredNumbers(20000));
    const auto made = [&](const QString &AName, const QStringList &AOptions) {
        EXPECT_TRUE(Run7zzIn(QStringList{u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, u"-m0=LZMA"_s} + AOptions
                             + QStringList{Archive(AName), u"a.xsv"_s}));
        return ReadFileBytes(Archive(AName));
    };
    const auto changed = [](QByteArray ABytes) {
        for (qsizetype i = 40; i < ABytes.size(); ++i)
            ABytes[i] = char(ABytes[i] ^ 0xA5);
        return ABytes;
    };
    const QByteArray plain = made(u"plain.7z"_s, {});
    const QByteArray stored = made(u"stored.7z"_s, {u"-mhc=off"_s});
    const QByteArray encrypted = made(u"names.7z"_s, {u"-pcerta"_s, u"-mhe=on"_s});
    QByteArray storedHeaderFlipped = stored;
    storedHeaderFlipped[storedHeaderFlipped.size() - 8] = char(storedHeaderFlipped[storedHeaderFlipped.size() - 8] ^ 1);
    struct TCase
    {
        const char *Title;
        QByteArray Bytes;
        TSevenZipHeader Kind;
        bool Damaged;
    };
    const TCase cases[] = {
        {"plain", plain, TSevenZipHeader::Plain, false},
        {"plain_stored_header", stored, TSevenZipHeader::Plain, false},
        {"encrypted", encrypted, TSevenZipHeader::Encrypted, false},
        {"plain_cut_to_half", plain.left(plain.size() / 2), TSevenZipHeader::Unknown, true},
        {"encrypted_cut_to_half", encrypted.left(encrypted.size() / 2), TSevenZipHeader::Unknown, true},
        {"encrypted_cut_by_one", encrypted.chopped(1), TSevenZipHeader::Unknown, true},
        {"plain_changed_past_40", changed(plain), TSevenZipHeader::Unknown, true},
        {"encrypted_changed_past_40", changed(encrypted), TSevenZipHeader::Unknown, true},
        {"a_stored_header_changed", storedHeaderFlipped, TSevenZipHeader::Unknown, true},
        {"the_signature_alone", encrypted.left(6), TSevenZipHeader::Unknown, true},
        {"no_archive", Sample(1), TSevenZipHeader::Unknown, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        ASSERT_TRUE(WriteFileBytes(Archive(u"x.7z"_s), c.Bytes));
        QString damage = u"antes"_s;
        EXPECT_EQ(CheckedSevenZipHeaderKind(Archive(u"x.7z"_s), damage), c.Kind);
        EXPECT_EQ(!damage.isEmpty(), c.Damaged) << damage.toStdString();
        if (c.Damaged) {
            EXPECT_TRUE(damage.contains(u"danificado"_s)) << damage.toStdString();
        }
    }
}

// An archive that stores no member names (7zz a -si, or written so by hand) is no damaged one:
// its member would take the archive's name, which is no exchange file's, and it is refused for
// that, with that reason.
TEST_F(SevenZipTest, AnArchiveWithoutNamesIsRefusedForThatAndNotAsDamaged)
{
    const QByteArray data = "\\TTAB_CAMBIOS;1\r\n";
    TProgramRun made = RunProgram(u"/bin/sh"_s, {u"-c"_s, u"'%1' a -t7z -si -bso0 '%2'"_s.arg(SevenZipProgram(),
                                                                                            Archive(u"si.7z"_s))},
                                  data);
    ASSERT_EQ(made.ExitCode, 0) << made.Errors.toStdString();
    // One stored member, no names, no attributes.
    ASSERT_TRUE(WriteFileBytes(Archive(u"sem nomes.7z"_s),
                               SevenZipOf(data, QByteArray("\x01\x04\x06\x00\x01\x09", 6) + QByteArray(1, char(data.size()))
                                                    + QByteArray("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C", 9)
                                                    + QByteArray(1, char(data.size()))
                                                    + QByteArray("\x00\x00\x05\x01\x00\x00", 6))));
    for (const QString &name : {u"si.7z"_s, u"sem nomes.7z"_s}) {
        SCOPED_TRACE(name.toStdString());
        QList<TSevenZipItem> read;
        QString unread;
        ASSERT_TRUE(ReadSevenZipPlainHeader(Archive(name), read, unread)) << unread.toStdString();
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0].Path, QString());
        EXPECT_EQ(read[0].Size, data.size());
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(Archive(name));
        zip.SetExtractFolder(Out());
        EXPECT_EQ(zip.Extract(), TSevenZip::kResultRefused);
        EXPECT_TRUE(zip.ErrorText().contains(u"membro sem nome"_s)) << zip.ErrorText().toStdString();
        EXPECT_FALSE(zip.ErrorText().contains(u"danificado"_s));
        EXPECT_EQ(FolderEntries(Out()), QStringList());
    }
}

// The header's kind is read from the archive's own bytes: a file that is no archive, or one cut
// short, is of no known kind (7zz then says why it cannot be read).
TEST_F(SevenZipTest, TheHeaderKindOfFilesThatAreNoArchives)
{
    Write(u"a.xsv"_s, Sample(1));
    TSevenZip zip(SevenZipProgram());
    zip.SetArchiveName(Archive());
    zip.AddFile(In(u"a.xsv"_s));
    ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK);
    const QByteArray archive = ReadFileBytes(Archive());
    EXPECT_EQ(SevenZipHeaderKind(Archive()), TSevenZipHeader::Plain);
    for (const QByteArray &bytes : {QByteArray(), QByteArray("7z"), archive.left(32), archive.left(archive.size() - 1),
                                    Sample(2)}) {
        ASSERT_TRUE(WriteFileBytes(Archive(u"x.7z"_s), bytes));
        EXPECT_EQ(SevenZipHeaderKind(Archive(u"x.7z"_s)), TSevenZipHeader::Unknown) << bytes.size();
    }
    EXPECT_EQ(SevenZipNextHeaderKind(QByteArray("\x17\x06", 2)), TSevenZipHeader::Unknown);
    EXPECT_EQ(SevenZipNextHeaderKind(QByteArray("\x01", 1)), TSevenZipHeader::Plain);
}

TEST(SevenZipProgram, MissingProgramIsAnError)
{
    EXPECT_THROW(TSevenZip(u"/nonexistent/7zz"_s), ESevenZipError);
}

// The listing parser gets the text of hostile names: a field twice in one member is refused.
TEST(SevenZipListing, Parses)
{
    struct TCase
    {
        const char *Text;
        bool Ok;
        int Count;
    };
    const TCase cases[] = {
        {"Path = a.xsv\nSize = 6\nAttributes = A -rw-r--r--\n\nPath = d\nSize = 0\nAttributes = D drwxr-xr-x\n", true,
         2},
        {"\nEnter password (will not be echoed):\nPath = a.xsv\nSize = 6\nCRC =\n\n", true, 1},
        {"Path = a\nSize = 1\nb.xsv\nSize = 99\n\n", false, 0},
        {"Path = a.xsv\nSize = x\n\n", false, 0},
        {"Path = a.xsv\n\n", false, 0},
        {"", true, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Text);
        QList<TSevenZipItem> items;
        QString error;
        EXPECT_EQ(ParseSevenZipListing(QByteArray(c.Text), items, error), c.Ok) << error.toStdString();
        EXPECT_EQ(items.size(), c.Count);
    }
    QList<TSevenZipItem> items;
    QString error;
    ASSERT_TRUE(ParseSevenZipListing("Path = l\nSize = 5\nAttributes = AL lrwxrwxrwx\n\n"
                                     "Path = f\nSize = 5\nAttributes = AV 01A40000 0rw-r--r--\n\n"
                                     "Path = p\nSize = 0\nAttributes = A prw-r--r--\n",
                                     items, error));
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0].IsLink);
    EXPECT_FALSE(items[1].IsLink || items[1].IsDirectory || items[1].IsSpecial);
    EXPECT_TRUE(items[2].IsSpecial);
}

// The independent archive writer works in a folder of its own and takes it away again: test
// runs leave nothing behind in the temporary folder.
TEST_F(SevenZipTest, Py7zrLeavesNoTemporaryFolderBehind)
{
    TTempFolder scratch;
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    const bool written = WriteWithPy7zr(Archive(), {{u"a.txt"_s, "um"}, {u"b.txt"_s, "dois"}});
    if (wasSet)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
    ASSERT_TRUE(written);
    EXPECT_EQ(ReadWithPy7zr(Archive(), QString()).value(u"b.txt"_s), QByteArray("dois"));
    EXPECT_TRUE(QDir(scratch.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

namespace {

// A one-member archive of a.xsv (stored, header not compressed) as 7zz writes it, split into its
// packed streams and its header.
void MakeStoredArchive(const QString &AFolder, const QString &AArchive, QByteArray &APacked, QByteArray &AHeader)
{
    QProcess maker;
    maker.setWorkingDirectory(AFolder);
    maker.start(SevenZipProgram(),
                {u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, u"-mhc=off"_s, u"-m0=Copy"_s, AArchive, u"a.xsv"_s});
    maker.closeWriteChannel();
    ASSERT_TRUE(maker.waitForFinished(-1) && maker.exitCode() == 0);
    ASSERT_TRUE(SplitSevenZip(ReadFileBytes(AArchive), APacked, AHeader));
}

} // namespace

// Other packers write properties whose type is a number past one byte (archive properties, a
// file property 7zz does not know): a good archive with them is read as 7zz lists it, and
// extracts. Read as one byte, the type takes the next byte for its size, and the archive is
// refused as damaged.
TEST_F(SevenZipTest, PropertiesOfTypesPastOneByteAreReadAs7zzListsThem)
{
    Write(u"a.xsv"_s, Sample(2));
    QByteArray packed, header;
    MakeStoredArchive(fWork + u"in"_s, Archive(u"base.7z"_s), packed, header);
    // The end of the streams' information, then the files' (one file).
    const qsizetype files = header.indexOf(QByteArray("\x00\x00\x05\x01", 4)) + 2;
    ASSERT_GT(files, 2);
    // Type 0x100 (two bytes: 0x81 0x00), two bytes of data.
    const QByteArray property("\x81\x00\x02\xAB\xCD", 5);
    struct TCase
    {
        const char *Title;
        QByteArray Header;
    };
    const TCase cases[] = {
        {"archive_properties", header.left(1) + '\x02' + property + '\0' + header.mid(1)},
        {"a_file_property", header.left(files + 2) + property + header.mid(files + 2)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        const QString name = QString::fromLatin1(c.Title) + u".7z"_s;
        ASSERT_TRUE(WriteFileBytes(Archive(name), SevenZipOf(packed, c.Header)));
        TSevenZip listing(SevenZipProgram());
        listing.SetArchiveName(Archive(name));
        ASSERT_EQ(listing.List(), TSevenZip::kResultOK) << listing.ErrorText().toStdString();
        ASSERT_EQ(listing.Items().size(), 1);
        QList<TSevenZipItem> read;
        QString unread;
        bool readHere = false;
        ASSERT_NO_THROW(readHere = ReadSevenZipPlainHeader(Archive(name), read, unread));
        ASSERT_TRUE(readHere) << unread.toStdString();
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0].Path, listing.Items()[0].Path);
        EXPECT_EQ(read[0].Size, listing.Items()[0].Size);
        EXPECT_EQ(read[0].IsDirectory, listing.Items()[0].IsDirectory);
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(Archive(name));
        zip.SetExtractFolder(Out());
        ASSERT_EQ(zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
        EXPECT_EQ(ReadFileBytes(Out() + u"/a.xsv"_s), Sample(2));
        ASSERT_TRUE(QFile::remove(Out() + u"/a.xsv"_s));
    }
}

// A member packed with a method that other packers write and 7zz does not have is refused for
// that, in the program's words, and not as damaged: whole as it may be, it does not read here.
// The program's own reading of the header names the method; where it leaves the header to 7zz,
// 7zz's word for it says the same.
TEST_F(SevenZipTest, AMemberPackedWithAMethod7zzLacksIsRefusedForThat)
{
    Write(u"a.xsv"_s, Sample(2));
    QByteArray packed, header;
    MakeStoredArchive(fWork + u"in"_s, Archive(u"base.7z"_s), packed, header);
    // The folder of the one member: one coder, Copy.
    const QByteArray copyFolder("\x07\x0B\x01\x00\x01\x01\x00\x0C", 8);
    ASSERT_EQ(header.count(copyFolder), 1);
    struct TCase
    {
        const char *Method;
        QByteArray Id;
    };
    const TCase cases[] = {{"Zstandard", QByteArray("\x04\xF7\x11\x01", 4)},
                           {"Brotli", QByteArray("\x04\xF7\x11\x02", 4)},
                           {"LZ4", QByteArray("\x04\xF7\x11\x04", 4)}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Method);
        QByteArray other = header;
        other.replace(copyFolder, QByteArray("\x07\x0B\x01\x00\x01\x04", 6) + c.Id + '\x0C');
        const QByteArray archive = SevenZipOf(packed, other);
        for (const bool readHere : {true, false}) {
            SCOPED_TRACE(readHere ? "header read by the program" : "header left to 7zz");
            ASSERT_TRUE(WriteFileBytes(Archive(u"outro.7z"_s), readHere ? archive : WithHeaderThroughDelta(archive)));
            QList<TSevenZipItem> read;
            QString unread;
            EXPECT_EQ(ReadSevenZipPlainHeader(Archive(u"outro.7z"_s), read, unread), readHere);
            TSevenZip zip(SevenZipProgram());
            zip.SetArchiveName(Archive(u"outro.7z"_s));
            zip.SetExtractFolder(Out());
            EXPECT_NE(zip.Extract(), TSevenZip::kResultOK);
            const QString expected = readHere
                                         ? u"O arquivo outro.7z usa um método de compressão que o 7zz não tem: %1."_s
                                               .arg(QString::fromLatin1(c.Method))
                                         : u"O arquivo outro.7z usa um método de compressão que o 7zz não tem."_s;
            EXPECT_EQ(zip.ErrorText(), expected);
            EXPECT_TRUE(zip.MethodMissing());
            EXPECT_FALSE(zip.FailedLocally());
            EXPECT_EQ(FolderEntries(Out()), QStringList());
        }
    }
}

// A password task reads no archive whose plain header is of a form the program does not read
// (here packed through Delta, which 7zz reads): nothing shows which way its members' bytes
// take, and 7zz's listing calls a member encrypted when an AES coder sits beside its bytes. One
// made without the password (of about 150 bytes, with such a coder that encrypts nothing, so
// that 7zz extracts it with any password) is refused unread by the archive object; without a
// password it is 7zz's to read.
TEST_F(SevenZipTest, APasswordTaskRefusesUnreadAHeaderOfAFormItCannotRead)
{
    const QByteArray content = "\\TTAB_CAMBIOS;1\r\n";
    const QByteArray archive = WithHeaderThroughDelta(
        ForgedSevenZip(TForgedSevenZip::CallStreamThroughAes, u"a.xsv"_s, content));
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_LT(archive.size(), 200);
    ASSERT_TRUE(WriteFileBytes(Archive(u"forma.7z"_s), archive));
    EXPECT_EQ(Run7zz({u"t"_s, u"-pqualquer"_s, Archive(u"forma.7z"_s)}).ExitCode, 0);
    EXPECT_TRUE(ListWith7zz(Archive(u"forma.7z"_s), u"qualquer"_s).contains(u"Encrypted = +"_s));
    QList<TSevenZipItem> read;
    QString unread;
    EXPECT_FALSE(ReadSevenZipPlainHeader(Archive(u"forma.7z"_s), read, unread));

    TSevenZip zip(SevenZipProgram());
    zip.SetArchiveName(Archive(u"forma.7z"_s));
    zip.SetExtractFolder(Out());
    zip.SetPassword(u"s3nha"_s);
    zip.SetRequireEncryption(true);
    EXPECT_EQ(zip.Extract(), TSevenZip::kResultRefused);
    EXPECT_TRUE(zip.ErrorText().startsWith(u"O arquivo forma.7z "_s)) << zip.ErrorText().toStdString();
    EXPECT_TRUE(zip.ErrorText().endsWith(u"não é extraído."_s)) << zip.ErrorText().toStdString();
    EXPECT_EQ(FolderEntries(Out()), QStringList());

    zip.SetPassword(QString());
    zip.SetRequireEncryption(false);
    ASSERT_EQ(zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
    EXPECT_EQ(ReadFileBytes(Out() + u"/a.xsv"_s), content);
}

// ---------------------------------------------------------------- a stop while 7zz works

namespace {

// Hexadecimal digits of random bytes: text that 7zz packs (and PPMd unpacks) slowly, some
// seconds for a few MB.
QByteArray SlowToPack(qsizetype ASize)
{
    QByteArray bytes(ASize / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes.toHex();
}

// A 7zz, the real one or a stand-in (AExec), that writes the number of its process first: the
// process 7zz runs as (exec keeps it).
QString PidWriting7zz(const QString &AFolder, const QString &APidFile, const QByteArray &ABefore = {},
                      const QByteArray &AExec = {})
{
    const QString script = AFolder + u"/7zz-numerado"_s;
    const QByteArray pid = QFile::encodeName(APidFile);
    WriteFileBytes(script,
                   "#!/bin/sh\n" + ABefore + "echo $$ > '" + pid + ".part'\nmv '" + pid + ".part' '" + pid + "'\nexec "
                       + (AExec.isEmpty() ? "'" + QFile::encodeName(SevenZipProgram()) + "' \"$@\"" : AExec) + "\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

// The process of the number in APidFile has ended and was waited for (no zombie of it is left).
bool Reaped(const QString &APidFile)
{
    const int pid = ReadFileBytes(APidFile).trimmed().toInt();
    return pid > 0 && !QFileInfo::exists(u"/proc/%1"_s.arg(pid));
}

struct TStopCase
{
    const char *Title;
    bool Pack;     // else an extraction
    bool Password; // an extraction of an archive whose names the password encrypts (7zz names what it
                   // writes), else of a plain one that the program lists first
};

class SevenZipStops : public SevenZipTest, public ::testing::WithParamInterface<TStopCase>
{};

} // namespace

// The stop check answers true while 7zz packs or unpacks (an archive of PPMd, whose unpacking takes
// as long as its packing): 7zz is ended within moments and waited for, the operation fails as
// stopped, and nothing of it is left: no archive, no part of one, no file extracted.
TEST_P(SevenZipStops, AStopEnds7zzAndLeavesNothing)
{
    const TStopCase &c = GetParam();
    Write(u"lento.xsv"_s, SlowToPack(3 * 1024 * 1024));
    const QString password = c.Password ? u"senha lenta"_s : QString();
    if (!c.Pack) {
        QStringList args{u"a"_s, u"-t7z"_s, u"-m0=PPMd"_s, u"-mx=9"_s, u"-ms=off"_s, u"-y"_s, u"-bso0"_s, u"-bsp0"_s};
        if (c.Password)
            args << u"-mhe=on"_s << u"-p"_s + password;
        ASSERT_TRUE(Run7zzIn(args << Archive() << u"lento.xsv"_s));
    }
    const QString pidFile = fWork + u"7zz.pid"_s;
    TSevenZip zip(PidWriting7zz(fWork, pidFile));
    zip.SetPassword(password);
    QElapsedTimer clock;
    zip.SetStopCheck([&] { return clock.isValid() && clock.elapsed() >= 100; });
    int result = 0;
    clock.start();
    if (c.Pack) {
        zip.SetArchiveName(Archive());
        zip.AddFile(In(u"lento.xsv"_s));
        result = zip.Compress();
    } else {
        zip.SetArchiveName(Archive());
        zip.SetExtractFolder(Out());
        result = zip.Extract();
    }
    const qint64 took = clock.elapsed();

    EXPECT_EQ(result, TSevenZip::kResultStopped) << zip.ErrorText().toStdString();
    EXPECT_TRUE(zip.Stopped());
    EXPECT_LT(took, 100 + TSevenZip::kStopGraceMsecs + 1500) << "7zz went on after the stop";
    EXPECT_TRUE(Reaped(pidFile)) << "7zz was left running or unwaited";
    EXPECT_TRUE(zip.ExtractedFiles().isEmpty());
    EXPECT_EQ(FolderEntries(Out()), QStringList()) << "something of the extraction was left";
    const QStringList left = FolderEntries(fWork).filter(u".7z"_s);
    EXPECT_EQ(left, c.Pack ? QStringList() : QStringList{u"pacote 1.7z"_s}) << "a part of the archive was left";

    // Asked nothing, the same archive object packs or unpacks whole.
    clock.invalidate();
    EXPECT_EQ(c.Pack ? zip.Compress() : zip.Extract(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
    EXPECT_FALSE(zip.Stopped());
    EXPECT_EQ(zip.ExtractedFiles(), c.Pack ? QStringList() : QStringList{u"lento.xsv"_s});
}

INSTANTIATE_TEST_SUITE_P(SevenZip, SevenZipStops,
                         ::testing::Values(TStopCase{"Pack", true, false},
                                           TStopCase{"ExtractListedFirst", false, false},
                                           TStopCase{"ExtractWithItsNamesEncrypted", false, true}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Title); });

// A 7zz that does not end when asked (a stand-in that ignores SIGTERM: no real one is so deaf) is
// killed once the grace has passed, and waited for.
TEST_F(SevenZipTest, A7zzThatDoesNotEndWhenAskedIsKilledAfterTheGrace)
{
    Write(u"a.xsv"_s, Sample(1));
    const QString pidFile = fWork + u"7zz.pid"_s;
    TSevenZip zip(PidWriting7zz(fWork, pidFile, "trap '' TERM\n", "sleep 60"));
    QElapsedTimer asked;
    zip.SetStopCheck([&] {
        if (!asked.isValid() && QFileInfo::exists(pidFile))
            asked.start();
        return asked.isValid();
    });
    zip.SetArchiveName(Archive());
    zip.AddFile(In(u"a.xsv"_s));
    EXPECT_EQ(zip.Compress(), TSevenZip::kResultStopped);
    ASSERT_TRUE(asked.isValid());
    EXPECT_GE(asked.elapsed(), TSevenZip::kStopGraceMsecs) << "killed before the grace";
    EXPECT_LT(asked.elapsed(), TSevenZip::kStopGraceMsecs + 1500);
    EXPECT_TRUE(Reaped(pidFile)) << "the stand-in was left running or unwaited";
    EXPECT_TRUE(FolderEntries(fWork).filter(u".7z"_s).isEmpty());
}

// 7zz that ends on its own as the program is asked to end (a Ctrl+C reaches the whole process
// group, and 7zz breaks with 255: a stand-in ends so, the request coming as it ends): stopped, not
// an archive refused as damaged and set aside.
TEST_F(SevenZipTest, A7zzThatFailsAsTheStopIsAskedWasStopped)
{
    Write(u"a.xsv"_s, Sample(1));
    ASSERT_TRUE(Run7zzIn({u"a"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s, u"-bsp0"_s, Archive(), u"a.xsv"_s}));
    const QString pidFile = fWork + u"7zz.pid"_s, asked = fWork + u"pedido"_s;
    TSevenZip zip(PidWriting7zz(fWork, pidFile, {}, "sh -c \"touch '" + QFile::encodeName(asked) + "'; exit 255\""));
    zip.SetStopCheck([&] { return QFileInfo::exists(asked); });
    zip.SetArchiveName(Archive());
    zip.SetExtractFolder(Out());
    EXPECT_EQ(zip.Extract(), TSevenZip::kResultStopped) << zip.ErrorText().toStdString();
    EXPECT_TRUE(zip.Stopped());
    EXPECT_EQ(FolderEntries(Out()), QStringList());
}
