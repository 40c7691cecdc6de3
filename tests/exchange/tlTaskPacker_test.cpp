// The packing step of a run: its lists, its log lines and what it leaves in the temporary
// folder, over the real 7zz.

#include "exchange/tlTaskPacker.h"

#include "tests/common/TestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

// Drives the packer against real archives in a temporary folder and compares the returned lists,
// the two logs and the files left on disk. The fixture prepares the work folder before each test
// and hands out packers whose log functions append to its event and error lists, so a test reads
// the outcome from those lists after the call. Packing tests write plain files first and pass
// their names; unpacking tests first build an archive, then give the packer an existing target
// folder. Level mapping and the ini reading of the unpack ceiling are checked as plain functions,
// without a packer.
class TaskPackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The space and the dot in the folder name put awkward paths through every call to 7zz.
        // The closing slash matters too: the tests build paths as fFolder + name, with no
        // separator of their own.
        fFolder = fTemp.filePath(u"Temp/0123 4567.89/"_s);
        ASSERT_TRUE(QDir().mkpath(fFolder));
    }

    // The packer's functions capture this fixture, so it must not outlive the test. Each request
    // for a name takes the next counter value: the first archive of a test carries 0, the second
    // 1.
    std::unique_ptr<TtlTaskPacker> MakePacker(int AZipLevel = 2, const QString &APassword = QString())
    {
        auto packer = std::make_unique<TtlTaskPacker>(
            TtlPackerSettings{fFolder, AZipLevel, APassword},
            [this] { return u"20240105_093015123-%1-LJ_2-Envio_diario"_s.arg(fCounter++); },
            [this](const QString &AText) { fEvents << AText; }, [this](const QString &AText) { fErrors << AText; });
        packer->SetProgram(SevenZipProgram());
        return packer;
    }
    void Write(const QString &AName, const QByteArray &AContent) const
    {
        // A failed ASSERT returns from this helper only; the calling test goes on and fails later
        // on the file that is not there.
        ASSERT_TRUE(WriteFileBytes(fFolder + AName, AContent));
    }
    // An archive made by a packer of another site, holding the given files.
    void MakeArchive(const QString &AName, const QStringList &AFiles, const QString &APassword = QString())
    {
        // The members are written outside fFolder, so that listings of the work folder show the
        // archive and not its sources.
        TTempFolder other;
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(fFolder + AName);
        zip.SetPassword(APassword);
        for (const QString &file : AFiles) {
            // The content follows from the member's name alone, so members of one name are
            // identical in every archive made here. A test that must tell them apart has to write
            // its own.
            ASSERT_TRUE(WriteFileBytes(other.filePath(file), "conteúdo de " + file.toUtf8()));
            zip.AddFile(other.filePath(file));
        }
        ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK) << zip.ErrorText().toStdString();
    }

    TTempFolder fTemp;
    QString fFolder;
    int fCounter = 0;
    QStringList fEvents;
    QStringList fErrors;
};

} // namespace

TEST(TaskPackerLevels, LowByteOfTheTaskSetting)
{
    // Only the low byte counts: 0x104 is 260, whose low byte 4 gives level 9, and 0x100 has low
    // byte 0 and gives 0. For -1 the low byte is 255, which like 5 and 7 is outside 0 to 4 and
    // falls back to level 5.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 3}, {2, 5},  {3, 7},     {4, 9},
                                         {5, 5}, {7, 5}, {-1, 5}, {0x104, 9}, {0x100, 0}};
    for (const auto &[zipLevel, sevenZip] : cases)
        EXPECT_EQ(TtlTaskPacker::SevenZipLevel(zipLevel), sevenZip) << zipLevel;
}

TEST_F(TaskPackerTest, PacksTheExchangeFilesIntoOneArchive)
{
    // The names stand in ascending order because they are compared further down with the keys of a
    // QMap, which come sorted. The 7 in the first name keeps it distinct from the archive's own
    // name, which gets 0.
    const QStringList files{u"20240105_093015123-7-LJ_2-Envio_diario.xsv"_s, u"b.xsv"_s, u"c.xsv"_s};
    for (const QString &file : files)
        Write(file, "dados de " + file.toUtf8());
    QStringList items = files;
    const auto packer = MakePacker(2, u"senha €"_s);
    ASSERT_TRUE(packer->PackFiles(items));

    const QString archive = u"20240105_093015123-0-LJ_2-Envio_diario.7z"_s;
    // On success the list is replaced by the archive's bare name, without the folder.
    EXPECT_EQ(items, QStringList{archive});
    EXPECT_EQ(fEvents, QStringList{u"Gerado o ficheiro 7z: "_s + archive});
    EXPECT_TRUE(fErrors.isEmpty());
    bool ok = false;
    // A second implementation of the format reads the archive, so an error shared by our packing
    // and unpacking would not go unseen. The password has a space and a character outside ASCII,
    // which must reach 7zz unchanged.
    const QMap<QString, QByteArray> members = ReadWithPy7zr(fFolder + archive, u"senha €"_s, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(members.keys(), (QStringList{files[0], files[1], files[2]}));
    // The packed files stay where they were.
    for (const QString &file : files)
        EXPECT_TRUE(QFileInfo::exists(fFolder + file));
}

TEST_F(TaskPackerTest, FailedPackingLeavesTheListAndSaysWhy)
{
    Write(u"a.xsv"_s, "a");
    // Only a.xsv exists; the missing second file is what makes the packing fail.
    QStringList items{u"a.xsv"_s, u"falta.xsv"_s};
    const auto packer = MakePacker();
    EXPECT_FALSE(packer->PackFiles(items));
    EXPECT_EQ(items, (QStringList{u"a.xsv"_s, u"falta.xsv"_s}));
    EXPECT_TRUE(fEvents.isEmpty());
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].startsWith(u"Falha ao gerar o ficheiro 7z: "_s)) << fErrors[0].toStdString();
    // No partial archive may stay behind, and the file that could be read is still there.
    EXPECT_EQ(FolderEntries(fFolder), QStringList{u"a.xsv"_s});
}

TEST_F(TaskPackerTest, PackingWithout7zzIsASilentAbort)
{
    Write(u"a.xsv"_s, "a");
    QStringList items{u"a.xsv"_s};
    const auto packer = MakePacker();
    // Replaces the program that MakePacker has set; the path is first used when packing starts.
    packer->SetProgram(u"/nonexistent/7zz"_s);
    // A missing program leaves by exception and not by a false result, so callers have to expect
    // both. The list is untouched either way.
    EXPECT_THROW(packer->PackFiles(items), EAbort);
    EXPECT_EQ(items, QStringList{u"a.xsv"_s});
}

// Each archive unpacks into a folder of its own, so that members of one name in two archives
// never meet; the names come back in name order, with the log lines of each step.
TEST_F(TaskPackerTest, UnpacksEachArchiveIntoItsOwnFolder)
{
    MakeArchive(u"b 1.7z"_s, {u"t2.xsv"_s, u"same.xsv"_s}, u"comum"_s);
    MakeArchive(u"d.7Z"_s, {u"same.xsv"_s}, u"comum"_s);
    // The second archive's member of the same name has other content.
    TTempFolder other;
    ASSERT_TRUE(WriteFileBytes(other.filePath(u"same.xsv"_s), "da segunda"));
    {
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(fFolder + u"e.7z"_s);
        zip.SetPassword(u"comum"_s);
        zip.AddFile(other.filePath(u"same.xsv"_s));
        ASSERT_EQ(zip.Compress(), TSevenZip::kResultOK);
    }
    const auto packer = MakePacker(2, u"comum"_s);
    const QString first = fFolder + u"um/"_s;
    const QString second = fFolder + u"dois/"_s;
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    // One list serves both calls without being cleared between them: the second call must replace
    // the names of the first, not add to them.
    QStringList files;
    ASSERT_EQ(packer->UnpackArchive(u"b 1.7z"_s, first, files), TtlUnitRead::Read) << Dump(fErrors);
    // The archive was given t2.xsv first; the answer is sorted by name.
    EXPECT_EQ(files, (QStringList{u"same.xsv"_s, u"t2.xsv"_s}));
    ASSERT_EQ(packer->UnpackArchive(u"e.7z"_s, second, files), TtlUnitRead::Read) << Dump(fErrors);
    EXPECT_EQ(files, QStringList{u"same.xsv"_s});
    EXPECT_EQ(ReadFileBytes(first + u"same.xsv"_s), "conteúdo de same.xsv");
    EXPECT_EQ(ReadFileBytes(second + u"same.xsv"_s), "da segunda");
    // The whole log is compared, so the order counts: archive, folder, number of files, then one
    // line for each file in name order.
    const QStringList expected{
        u"A descompactar o ficheiro: b 1.7z."_s,
        u"... para a pasta: %1."_s.arg(first),
        u"Contados 2 ficheiros."_s,
        u"Extraído o ficheiro: same.xsv."_s,
        u"Extraído o ficheiro: t2.xsv."_s,
        u"A descompactar o ficheiro: e.7z."_s,
        u"... para a pasta: %1."_s.arg(second),
        u"Contados 1 ficheiros."_s,
        u"Extraído o ficheiro: same.xsv."_s,
    };
    EXPECT_EQ(fEvents, expected);
    EXPECT_TRUE(fErrors.isEmpty()) << Dump(fErrors);
}

// Nothing extracted, the reason logged, and whether the archive itself is at fault: a wrong
// password, no password, not an archive, no files, an unencrypted archive offered to a task
// with a password are refused; no 7zz is not the archive's fault.
TEST_F(TaskPackerTest, NothingExtracted)
{
    struct TCase
    {
        const char *Title;
        QString Archive;
        QString Program;
        QString Password;
        bool RequireEncryption;
        TtlUnitRead Result;
        QString Event;
        QString Error;
        // True where 7zz itself ran and failed, which adds a fourth event with its exit code.
        bool Detail;
    };
    MakeArchive(u"x.7z"_s, {u"t.xsv"_s}, u"da outra loja"_s);
    MakeArchive(u"plain.7z"_s, {u"t.xsv"_s});
    ASSERT_TRUE(WriteWithPy7zr(fFolder + u"vazio.7z"_s, {}));
    Write(u"a.7z"_s, "isto não é um arquivo");
    // Where 7zz ran and failed, its own words follow as an event.
    const TCase cases[] = {
        {"wrong_password", u"x.7z"_s, SevenZipProgram(), u"errada"_s, true, TtlUnitRead::Refused,
         u"Falha ao descompactar o ficheiro: x.7z."_s, u"O arquivo x.7z não abre com a senha da tarefa"_s, true},
        {"no_password", u"x.7z"_s, SevenZipProgram(), QString(), false, TtlUnitRead::Refused,
         u"Falha ao descompactar o ficheiro: x.7z."_s, u"O arquivo x.7z está cifrado com uma senha"_s, true},
        {"not_an_archive", u"a.7z"_s, SevenZipProgram(), QString(), false, TtlUnitRead::Refused,
         u"Falha ao descompactar o ficheiro: a.7z."_s, u"O arquivo a.7z não é um arquivo 7z."_s, false},
        {"no_files", u"vazio.7z"_s, SevenZipProgram(), QString(), false, TtlUnitRead::Refused,
         u"Falha ao descompactar o ficheiro: vazio.7z."_s, u"não tem ficheiros"_s, false},
        {"unencrypted_for_a_password_task", u"plain.7z"_s, SevenZipProgram(), u"da outra loja"_s, true,
         TtlUnitRead::Refused, u"Falha ao descompactar o ficheiro: plain.7z."_s, u"sem cifra (t.xsv)"_s, false},
        {"no_7zz", u"x.7z"_s, u"/nonexistent/7zz"_s, u"da outra loja"_s, true, TtlUnitRead::Later,
         u"Falha ao inicializar descompactador!"_s, u"CreateZipObject: Falha ao inicializar descompactador!"_s,
         false},
    };
    // All cases share this folder, which works only because each must leave it empty.
    const QString target = fTemp.filePath(u"alvo/"_s);
    ASSERT_TRUE(QDir().mkpath(target));
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        fEvents.clear();
        fErrors.clear();
        // Built by hand because MakePacker has no parameter for the encryption requirement.
        auto packer = std::make_unique<TtlTaskPacker>(
            TtlPackerSettings{fFolder, 2, c.Password, c.RequireEncryption}, [] { return u"x"_s; },
            [this](const QString &AText) { fEvents << AText; }, [this](const QString &AText) { fErrors << AText; });
        packer->SetProgram(c.Program);
        // A name left from before must be gone even when nothing is extracted, or a caller would
        // take it for an unpacked file.
        QStringList files{u"stale"_s};
        EXPECT_EQ(packer->UnpackArchive(c.Archive, target, files), c.Result);
        EXPECT_TRUE(files.isEmpty());
        // The failure line is the third event, hence index 2 below.
        ASSERT_EQ(fEvents.size(), c.Detail ? 4 : 3) << Dump(fEvents);
        EXPECT_EQ(fEvents[2], c.Event);
        if (c.Detail) {
            EXPECT_TRUE(fEvents[3].startsWith(u"O 7zz terminou com o código 2 ao ler o arquivo "_s + fFolder + c.Archive))
                << fEvents[3].toStdString();
            EXPECT_FALSE(fEvents[3].contains(u"da outra loja"_s));
        }
        ASSERT_EQ(fErrors.size(), 1);
        EXPECT_TRUE(fErrors[0].contains(c.Error)) << fErrors[0].toStdString();
        // In the unencrypted and no_7zz cases this is the task's own password, which must not
        // reach the log.
        EXPECT_FALSE(fErrors[0].contains(u"da outra loja"_s));
        // The error names the archive without its folder, while the 7zz event above gives the full
        // path.
        EXPECT_FALSE(fErrors[0].contains(fFolder)) << fErrors[0].toStdString();
        EXPECT_TRUE(FolderEntries(target).isEmpty()) << Dump(FolderEntries(target));
    }
    // The same unencrypted archive, for a task without a password, reads.
    QStringList files;
    EXPECT_EQ(MakePacker()->UnpackArchive(u"plain.7z"_s, target, files), TtlUnitRead::Read);
    EXPECT_EQ(files, QStringList{u"t.xsv"_s});
}

// An archive listing that many bytes of zeros (a sparse file packs into a few KB).
static void MakeZeros(const QString &AArchive, qint64 ABytes)
{
    TTempFolder source;
    QFile zeros(source.filePath(u"bomba.xsv"_s));
    ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
    // Growing an empty file by resize fills it with zeros without writing them.
    ASSERT_TRUE(zeros.resize(ABytes));
    zeros.close();
    const TProgramRun made = Run7zz(
        {u"a"_s, u"-t7z"_s, u"-m0=LZMA"_s, u"-mx=1"_s, u"-y"_s, u"-bso0"_s, AArchive, zeros.fileName()});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors.toStdString();
}

// With the program's own limits: a few KB that unpack to exactly 256 MiB, or to 300 MB, are
// not unpacked; reaching the limit is refused.
TEST_F(TaskPackerTest, BombIsNotUnpacked)
{
    for (const qint64 bytes : {qint64(268435456), qint64(300) * 1024 * 1024}) {
        SCOPED_TRACE(bytes);
        // The check for exactly one error is per round, so the first round's message has to go.
        fErrors.clear();
        MakeZeros(fFolder + u"bomba.7z"_s, bytes);
        const QString target = fTemp.filePath(u"alvo/"_s);
        ASSERT_TRUE(QDir().mkpath(target));
        QStringList files;
        EXPECT_EQ(MakePacker()->UnpackArchive(u"bomba.7z"_s, target, files), TtlUnitRead::Refused);
        ASSERT_EQ(fErrors.size(), 1);
        // The message must give both the listed size and the limit; in the first round the two are
        // the same number, in the second 314572800 stands against 268435456.
        EXPECT_TRUE(fErrors[0].contains(QString::number(bytes))) << fErrors[0].toStdString();
        EXPECT_TRUE(fErrors[0].contains(u"268435456"_s)) << fErrors[0].toStdString();
        EXPECT_TRUE(FolderEntries(target).isEmpty());
        EXPECT_EQ(FolderEntries(fFolder), QStringList{u"bomba.7z"_s});
        // The 7zz command "a" updates an archive that already exists, so each round starts without
        // one.
        QFile::remove(fFolder + u"bomba.7z"_s);
    }
}

// The ceiling is a setting: a byte below it unpacks, the ceiling itself does not, whatever the
// ratio rule of a larger archive would allow.
TEST_F(TaskPackerTest, TheUnpackCeilingIsASetting)
{
    const qint64 mib = 1024 * 1024;
    struct TCase
    {
        qint64 Bytes;
        TtlUnitRead Result;
    };
    // The limit is exclusive: 1048575 bytes are read, 1048576 are refused.
    for (const TCase &c : {TCase{mib - 1, TtlUnitRead::Read}, TCase{mib, TtlUnitRead::Refused}}) {
        SCOPED_TRACE(c.Bytes);
        MakeZeros(fFolder + u"z.7z"_s, c.Bytes);
        // A folder for each size, since the first round leaves its unpacked file behind.
        const QString target = fTemp.filePath(u"z%1/"_s.arg(c.Bytes));
        ASSERT_TRUE(QDir().mkpath(target));
        TtlPackerSettings settings{fFolder, 2, QString()};
        settings.MaxUnpackTotal = mib;
        // No event function is given here, so the packer must also run without one.
        TtlTaskPacker packer(
            settings, [] { return u"x"_s; }, {}, [this](const QString &AText) { fErrors << AText; });
        packer.SetProgram(SevenZipProgram());
        QStringList files;
        EXPECT_EQ(packer.UnpackArchive(u"z.7z"_s, target, files), c.Result) << Dump(fErrors);
        QFile::remove(fFolder + u"z.7z"_s);
    }

    // trovelink.ini, section [Trovelink], key MAX_UNPACK_MB, in whole MiB.
    struct TIniCase
    {
        const char *Text;
        qint64 Bytes;
    };
    // Section and key match in any case and spaces around the value are ignored. A missing key, a
    // text, zero, a negative number or a key under another section gives the default of 256 MiB.
    const TIniCase ini[] = {
        {"[Trovelink]\r\nMAX_UNPACK_MB=1024\r\n", 1024 * mib}, {"[TROVELINK]\r\nmax_unpack_mb = 2 \r\n", 2 * mib},
        {"[Trovelink]\r\nAUTORUN=1\r\n", 256 * mib},           {"[Trovelink]\r\nMAX_UNPACK_MB=muito\r\n", 256 * mib},
        {"[Trovelink]\r\nMAX_UNPACK_MB=0\r\n", 256 * mib},     {"[Trovelink]\r\nMAX_UNPACK_MB=-5\r\n", 256 * mib},
        {"[Outra]\r\nMAX_UNPACK_MB=9\r\n", 256 * mib},
    };
    const QString file = fTemp.filePath(u"pasta do programa 1.0/trovelink.ini"_s);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    for (const TIniCase &c : ini) {
        SCOPED_TRACE(c.Text);
        ASSERT_TRUE(WriteFileBytes(file, c.Text));
        EXPECT_EQ(MaxUnpackBytes(file), c.Bytes);
    }
    // A missing file and an empty path give the same default and no error.
    EXPECT_EQ(MaxUnpackBytes(fTemp.filePath(u"nenhum.ini"_s)), 256 * mib);
    EXPECT_EQ(MaxUnpackBytes(QString()), 256 * mib);
}

TEST_F(TaskPackerTest, DeleteItems)
{
    struct TCase
    {
        QString Extension;
        QStringList Left;
        QStringList FilesLeft;
    };
    // The extension matches in any case, and an empty one matches every item. Archives are treated
    // apart: ".7z" takes b.7z off the list but leaves it on disk, and the empty extension empties
    // the list yet deletes only a.xsv and c.xml.
    const TCase cases[] = {
        {u".XSV"_s, {u"b.7z"_s, u"c.xml"_s}, {u"b.7z"_s, u"c.xml"_s}},
        {u".7z"_s, {u"a.xsv"_s, u"c.xml"_s}, {u"a.xsv"_s, u"b.7z"_s, u"c.xml"_s}},
        {QString(), {}, {u"b.7z"_s}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Extension.toStdString());
        // All three files are written again in each round, because the round before has deleted
        // some.
        for (const QString &name : {u"a.xsv"_s, u"b.7z"_s, u"c.xml"_s})
            Write(name, "x");
        QStringList items{u"a.xsv"_s, u"b.7z"_s, u"c.xml"_s};
        EXPECT_TRUE(MakePacker()->DeleteItems(items, c.Extension));
        EXPECT_EQ(items, c.Left);
        EXPECT_EQ(FolderEntries(fFolder), c.FilesLeft);
    }
    QStringList items{u"falta.xsv"_s, u"a.xsv"_s};
    Write(u"a.xsv"_s, "x");
    // One file that is not there makes the result false, but both matching names still leave the
    // list, so the result and not the list tells of the failure.
    EXPECT_FALSE(MakePacker()->DeleteItems(items, u".xsv"_s));
    EXPECT_TRUE(items.isEmpty());
}
