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

class TaskPackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fFolder = fTemp.filePath(u"Temp/0123 4567.89/"_s);
        ASSERT_TRUE(QDir().mkpath(fFolder));
    }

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
        ASSERT_TRUE(WriteFileBytes(fFolder + AName, AContent));
    }
    // An archive made by a packer of another site, holding the given files.
    void MakeArchive(const QString &AName, const QStringList &AFiles, const QString &APassword = QString())
    {
        TTempFolder other;
        TSevenZip zip(SevenZipProgram());
        zip.SetArchiveName(fFolder + AName);
        zip.SetPassword(APassword);
        for (const QString &file : AFiles) {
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
    const std::pair<int, int> cases[] = {{0, 0}, {1, 3}, {2, 5},  {3, 7},     {4, 9},
                                         {5, 5}, {7, 5}, {-1, 5}, {0x104, 9}, {0x100, 0}};
    for (const auto &[zipLevel, sevenZip] : cases)
        EXPECT_EQ(TtlTaskPacker::SevenZipLevel(zipLevel), sevenZip) << zipLevel;
}

TEST_F(TaskPackerTest, PacksTheExchangeFilesIntoOneArchive)
{
    const QStringList files{u"20240105_093015123-7-LJ_2-Envio_diario.xsv"_s, u"b.xsv"_s, u"c.xsv"_s};
    for (const QString &file : files)
        Write(file, "dados de " + file.toUtf8());
    QStringList items = files;
    const auto packer = MakePacker(2, u"senha €"_s);
    ASSERT_TRUE(packer->PackFiles(items));

    const QString archive = u"20240105_093015123-0-LJ_2-Envio_diario.7z"_s;
    EXPECT_EQ(items, QStringList{archive});
    EXPECT_EQ(fEvents, QStringList{u"Gerado o ficheiro 7z: "_s + archive});
    EXPECT_TRUE(fErrors.isEmpty());
    bool ok = false;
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
    QStringList items{u"a.xsv"_s, u"falta.xsv"_s};
    const auto packer = MakePacker();
    EXPECT_FALSE(packer->PackFiles(items));
    EXPECT_EQ(items, (QStringList{u"a.xsv"_s, u"falta.xsv"_s}));
    EXPECT_TRUE(fEvents.isEmpty());
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].startsWith(u"Falha ao gerar o ficheiro 7z: "_s)) << fErrors[0].toStdString();
    EXPECT_EQ(FolderEntries(fFolder), QStringList{u"a.xsv"_s});
}

TEST_F(TaskPackerTest, PackingWithout7zzIsASilentAbort)
{
    Write(u"a.xsv"_s, "a");
    QStringList items{u"a.xsv"_s};
    const auto packer = MakePacker();
    packer->SetProgram(u"/nonexistent/7zz"_s);
    EXPECT_THROW(packer->PackFiles(items), EAbort);
    EXPECT_EQ(items, QStringList{u"a.xsv"_s});
}

// Archives are replaced by the files they hold, appended after the other items; an archive
// that cannot be read stays in the list, is named in the log and among the failed archives.
TEST_F(TaskPackerTest, UnpacksArchivesAndKeepsTheUnreadableOnes)
{
    MakeArchive(u"b 1.7z"_s, {u"t2.xsv"_s, u"t1.xsv"_s}, u"comum"_s);
    Write(u"a.7z"_s, "isto não é um arquivo");
    Write(u"c.xml"_s, "<CORVANE/>");
    MakeArchive(u"d.7Z"_s, {u"t3.xsv"_s}, u"comum"_s);
    QStringList items{u"a.7z"_s, u"b 1.7z"_s, u"c.xml"_s, u"d.7Z"_s};
    const auto packer = MakePacker(2, u"comum"_s);
    ASSERT_TRUE(packer->UnpackFiles(items));

    EXPECT_EQ(items, (QStringList{u"a.7z"_s, u"c.xml"_s, u"t1.xsv"_s, u"t2.xsv"_s, u"t3.xsv"_s}));
    EXPECT_EQ(packer->FailedArchives(), QStringList{u"a.7z"_s});
    const QStringList expected{
        u"A descompactar o ficheiro: a.7z."_s,
        u"... para a pasta: %1."_s.arg(fFolder),
        u"Falha ao descompactar o ficheiro: a.7z."_s,
        u"A descompactar o ficheiro: b 1.7z."_s,
        u"... para a pasta: %1."_s.arg(fFolder),
        u"Contados 2 ficheiros."_s,
        u"Extraído o ficheiro: t1.xsv."_s,
        u"Extraído o ficheiro: t2.xsv."_s,
        u"A descompactar o ficheiro: d.7Z."_s,
        u"... para a pasta: %1."_s.arg(fFolder),
        u"Contados 1 ficheiros."_s,
        u"Extraído o ficheiro: t3.xsv."_s,
    };
    EXPECT_EQ(fEvents, expected);
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].contains(u"a.7z"_s)) << fErrors[0].toStdString();
    EXPECT_EQ(ReadFileBytes(fFolder + u"t1.xsv"_s), "conteúdo de t1.xsv");
}

// A wrong password, an archive without files, no 7zz: nothing extracted, False, and the
// archive stays for the importer to leave where it was.
TEST_F(TaskPackerTest, NothingExtracted)
{
    struct TCase
    {
        const char *Title;
        QString Program;
        QString Password;
        QString Event;
    };
    MakeArchive(u"x.7z"_s, {u"t.xsv"_s}, u"da outra loja"_s);
    ASSERT_TRUE(WriteWithPy7zr(fFolder + u"vazio.7z"_s, {}));
    const TCase cases[] = {
        {"wrong_password", SevenZipProgram(), u"errada"_s, u"Falha ao descompactar o ficheiro: x.7z."_s},
        {"no_password", SevenZipProgram(), QString(), u"Falha ao descompactar o ficheiro: x.7z."_s},
        {"no_7zz", u"/nonexistent/7zz"_s, u"da outra loja"_s, u"Falha ao inicializar descompactador!"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        fEvents.clear();
        fErrors.clear();
        QStringList items{u"x.7z"_s};
        const auto packer = MakePacker(2, c.Password);
        packer->SetProgram(c.Program);
        EXPECT_FALSE(packer->UnpackFiles(items));
        EXPECT_EQ(items, QStringList{u"x.7z"_s});
        EXPECT_EQ(packer->FailedArchives(), QStringList{u"x.7z"_s});
        ASSERT_EQ(fEvents.size(), 3);
        EXPECT_EQ(fEvents[2], c.Event);
        ASSERT_EQ(fErrors.size(), 1);
        if (c.Program != SevenZipProgram()) {
            EXPECT_EQ(fErrors[0], u"CreateZipObject: Falha ao inicializar descompactador!"_s);
        }
        EXPECT_FALSE(fErrors[0].contains(u"da outra loja"_s));
    }
    QStringList items{u"vazio.7z"_s};
    EXPECT_FALSE(MakePacker()->UnpackFiles(items));
    EXPECT_EQ(items, QStringList{u"vazio.7z"_s});
    EXPECT_EQ(FolderEntries(fFolder), (QStringList{u"vazio.7z"_s, u"x.7z"_s}));
}

// With the program's own limits: 44 KB that would unpack to 300 MB are not unpacked.
TEST_F(TaskPackerTest, BombIsNotUnpacked)
{
    // A sparse file: 300 MB of zeros that take no room on the disk.
    TTempFolder source;
    QFile zeros(source.filePath(u"bomba.xsv"_s));
    ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
    ASSERT_TRUE(zeros.resize(300 * 1024 * 1024));
    zeros.close();
    const TProgramRun made = Run7zz(
        {u"a"_s, u"-t7z"_s, u"-m0=LZMA"_s, u"-mx=1"_s, u"-y"_s, u"-bso0"_s, fFolder + u"bomba.7z"_s, zeros.fileName()});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors.toStdString();
    QStringList items{u"bomba.7z"_s};
    const auto packer = MakePacker();
    EXPECT_FALSE(packer->UnpackFiles(items));
    EXPECT_EQ(packer->FailedArchives(), QStringList{u"bomba.7z"_s});
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].contains(u"314572800"_s)) << fErrors[0].toStdString();
    EXPECT_EQ(FolderEntries(fFolder), QStringList{u"bomba.7z"_s});
}

TEST_F(TaskPackerTest, DeleteItems)
{
    struct TCase
    {
        QString Extension;
        QStringList Left;
        QStringList FilesLeft;
    };
    const TCase cases[] = {
        {u".XSV"_s, {u"b.7z"_s, u"c.xml"_s}, {u"b.7z"_s, u"c.xml"_s}},
        {u".7z"_s, {u"a.xsv"_s, u"c.xml"_s}, {u"a.xsv"_s, u"b.7z"_s, u"c.xml"_s}},
        {QString(), {}, {u"b.7z"_s}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Extension.toStdString());
        for (const QString &name : {u"a.xsv"_s, u"b.7z"_s, u"c.xml"_s})
            Write(name, "x");
        QStringList items{u"a.xsv"_s, u"b.7z"_s, u"c.xml"_s};
        EXPECT_TRUE(MakePacker()->DeleteItems(items, c.Extension));
        EXPECT_EQ(items, c.Left);
        EXPECT_EQ(FolderEntries(fFolder), c.FilesLeft);
    }
    QStringList items{u"falta.xsv"_s, u"a.xsv"_s};
    Write(u"a.xsv"_s, "x");
    EXPECT_FALSE(MakePacker()->DeleteItems(items, u".xsv"_s));
    EXPECT_TRUE(items.isEmpty());
}
