#include "foundation/util/tlIniFile.h"

#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The file a save writes: the target of a link.
QString SaveTargetOf(const QString &AName)
{
    const QFileInfo info(AName);
    return info.isSymLink() ? info.symLinkTarget() : AName;
}

// Each test runs on its own fixture object and so gets its own folder; files from one test cannot
// reach another.
class IniFileTest : public ::testing::Test
{
protected:
    // Takes raw bytes, so a test decides encoding and line breaks itself. A name may include a
    // subfolder, which must exist already.
    QString Write(const QByteArray &ABytes, const QString &AName = u"Ledgora.ini"_s)
    {
        const QString name = fFolder.filePath(AName);
        // EXPECT is used because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(tltest::WriteFileBytes(name, ABytes));
        return name;
    }
    tltest::TTempFolder fFolder;
};

} // namespace

TEST_F(IniFileTest, ReadsKeysWithoutRegardToCase)
{
    // Keys before the first header belong to no section and are lost. The second [LEDGORA] is the
    // same section in other letters: the first one wins, and even its new key Late is ignored.
    const QString name = Write("; comment\r\n"
                               "orphan=1\r\n"
                               "[Ledgora]\r\n"
                               "  Server = 127.0.0.1  \r\n"
                               "Path=C:\\dados\\lg geral.fdb\r\n"
                               "Quoted=\"a=b\"\r\n"
                               "Empty=\r\n"
                               "NoEquals\r\n"
                               "[ PC-01 ]\r\n"
                               "TouchMode=Sim\r\n"
                               "[LEDGORA]\r\n"
                               "Server=ignored\r\n"
                               "Late=ignored\r\n");
    TMyIniFile ini(name, u"Ledgora"_s);
    EXPECT_EQ(ini.ReadKey(u"server"_s), u"127.0.0.1"_s);
    EXPECT_EQ(ini.ReadKey(u"SERVER"_s, u"ledgora"_s), u"127.0.0.1"_s);
    EXPECT_EQ(ini.ReadKey(u"Path"_s), u"C:\\dados\\lg geral.fdb"_s);
    // Only the first "=" divides key from value, and quotes stay part of the value.
    EXPECT_EQ(ini.ReadKey(u"Quoted"_s), u"\"a=b\""_s);
    EXPECT_EQ(ini.ReadKey(u"touchmode"_s, u"pc-01"_s), u"Sim"_s);
    EXPECT_EQ(ini.ReadKey(u"Late"_s), QString());
    EXPECT_EQ(ini.ReadKey(u"orphan"_s), QString());
    EXPECT_EQ(ini.ReadKey(u"missing"_s, u"NoSection"_s), QString());
    // KeyExists asks for a value that is not empty, while ReadSection also lists keys without one.
    // A name listed there may therefore not exist by this test.
    EXPECT_FALSE(ini.KeyExists(u"Empty"_s));
    EXPECT_FALSE(ini.KeyExists(u"NoEquals"_s));
    EXPECT_TRUE(ini.KeyExists(u"Server"_s));
    EXPECT_EQ(ini.ReadSections(), (QStringList{u"Ledgora"_s, u"PC-01"_s}));
    EXPECT_EQ(ini.ReadSection(), (QStringList{u"Server"_s, u"Path"_s, u"Quoted"_s, u"Empty"_s, u"NoEquals"_s}));
}

TEST_F(IniFileTest, MissingFileIsAnEmptyStore)
{
    TMyIniFile ini(fFolder.filePath(u"none.ini"_s), u"Ledgora"_s);
    // A missing file is no error, so a first start works without settings.
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_EQ(ini.ReadKey(u"Server"_s), QString());
    EXPECT_FALSE(QFileInfo::exists(ini.FileName()));
}

TEST_F(IniFileTest, WriteKeySavesTheWholeFileInOrder)
{
    const QString name = Write("[B]\nx=1\n[A]\ny=2\n");
    TMyIniFile ini(name, u"A"_s);
    ini.WriteKey(u"Y"_s, u"3"_s);
    ini.WriteKey(u"z"_s, u"Não"_s);
    // The third argument names the section in place of the default one; a section that is not
    // there yet is added at the end.
    ini.WriteKey(u"k"_s, u"v"_s, u"C"_s);
    // The file's own line break and the key's first spelling are kept.
    EXPECT_EQ(tltest::ReadFileBytes(name), QByteArray("[B]\nx=1\n\n[A]\ny=3\nz=N\xE3o\n\n[C]\nk=v\n\n"));
    EXPECT_FALSE(QFileInfo::exists(name + u".new"_s));
    TMyIniFile again(name, u"A"_s);
    EXPECT_EQ(again.ReadKey(u"z"_s), u"Não"_s);
}

TEST_F(IniFileTest, DeleteKeyChangesMemoryOnly)
{
    const QString name = Write("[Ledgora]\r\nServer=a\r\nUser=b\r\n");
    TMyIniFile ini(name, u"Ledgora"_s);
    ini.DeleteKey(u"SERVER"_s);
    EXPECT_EQ(ini.ReadKey(u"Server"_s), QString());
    // A second store on the same file still finds the key, as the deletion reaches the disk only
    // with UpdateFile.
    EXPECT_EQ(TMyIniFile(name, u"Ledgora"_s).ReadKey(u"Server"_s), u"a"_s);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(tltest::ReadFileBytes(name), QByteArray("[Ledgora]\r\nUser=b\r\n\r\n"));
}

TEST_F(IniFileTest, KeepsTheEncodingOfTheFile)
{
    // The byte order mark at the start is what makes this file UTF-8; the save must write it
    // again, or the next reader would take the text for Windows-1252.
    const QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + u"[S]\r\nNome=João €\r\n"_s.toUtf8();
    const QString name = Write(utf8);
    TMyIniFile ini(name, u"S"_s);
    EXPECT_EQ(ini.Encoding(), TTextEncoding::Utf8);
    EXPECT_EQ(ini.ReadKey(u"Nome"_s), u"João €"_s);
    ini.WriteKey(u"Outro"_s, u"ç"_s);
    EXPECT_EQ(tltest::ReadFileBytes(name),
              QByteArray("\xEF\xBB\xBF") + u"[S]\r\nNome=João €\r\nOutro=ç\r\n\r\n"_s.toUtf8());

    // Without a mark the bytes are Windows-1252: E3 is ã and 80 is the euro sign.
    const QString ansi = Write("[S]\r\nNome=Jo\xE3o \x80\r\n", u"ansi.ini"_s);
    TMyIniFile ansiIni(ansi, u"S"_s);
    EXPECT_EQ(ansiIni.ReadKey(u"Nome"_s), u"João €"_s);
    ASSERT_TRUE(ansiIni.UpdateFile());
    EXPECT_EQ(tltest::ReadFileBytes(ansi), QByteArray("[S]\r\nNome=Jo\xE3o \x80\r\n\r\n"));
}

// Sections are looked up by an index: a file of many sections loads in one pass (the old
// scan over all earlier sections took minutes here), and the index follows every change.
TEST_F(IniFileTest, ManySectionsAndTheSectionIndex)
{
    constexpr int kSections = 300000;
    QByteArray text;
    text.reserve(kSections * 24);
    for (int i = 0; i < kSections; ++i) {
        text += "[Posto " + QByteArray::number(i) + "]\r\nk=" + QByteArray::number(i) + "\r\n";
        if (i % 1000 == 999) // a repeated header in other letters: its keys are ignored
            text += "[POSTO " + QByteArray::number(i - 500) + "]\r\nk=repeated\r\nx=1\r\n";
    }
    const QString name = Write(text);
    TMyIniFile ini(name, u"Posto 0"_s);
    const QStringList sections = ini.ReadSections();
    ASSERT_EQ(sections.size(), kSections);
    EXPECT_EQ(sections.first(), u"Posto 0"_s);
    // Repeated headers add no section, so position and number agree.
    EXPECT_EQ(sections.at(123456), u"Posto 123456"_s);
    EXPECT_EQ(ini.ReadKey(u"K"_s), u"0"_s);
    EXPECT_EQ(ini.ReadKey(u"k"_s, u"posto 499"_s), u"499"_s);
    // At i = 999 the repeated header is POSTO 499. Its x must not appear, and k must keep the
    // value 499 from the first header.
    EXPECT_EQ(ini.ReadKey(u"x"_s, u"posto 499"_s), QString());
    EXPECT_EQ(ini.ReadKey(u"k"_s, u"POSTO 299999"_s), u"299999"_s);

    // Erasing, adding and replacing the text keep the index in step with the sections.
    ini.EraseSection(u"POSTO 100"_s);
    EXPECT_FALSE(ini.SectionExists(u"Posto 100"_s));
    // Erasing section 100 moves all later ones down by one place. An index not adjusted for that
    // would give the value of a neighbour here.
    EXPECT_EQ(ini.ReadKey(u"k"_s, u"Posto 101"_s), u"101"_s);
    EXPECT_EQ(ini.ReadKey(u"k"_s, u"Posto 299999"_s), u"299999"_s);
    // The spaces around the name are trimmed, so this makes Posto 100 again, now at the end. With
    // one section erased and one added, the count is back at its start value.
    ini.SetKey(u"k"_s, u"novo"_s, u" Posto 100 "_s);
    ini.SetKey(u"k"_s, u"um"_s, u"posto 1"_s);
    EXPECT_EQ(ini.ReadSections().size(), kSections);
    EXPECT_EQ(ini.ReadSections().last(), u"Posto 100"_s);
    EXPECT_EQ(ini.ReadKey(u"k"_s, u"posto 100"_s), u"novo"_s);
    EXPECT_EQ(ini.ReadKey(u"k"_s, u"Posto 1"_s), u"um"_s);
    // The new text replaces all sections. Section names also match across case for letters outside
    // ASCII, so the second header is a repeat and k stays 1.
    ini.SetText(u"[Ação]\nk=1\n[AÇÃO]\nk=2\n"_s);
    EXPECT_EQ(ini.ReadSections(), QStringList{u"Ação"_s});
    EXPECT_EQ(ini.ReadKey(u"k"_s, u"aÇão"_s), u"1"_s);
    EXPECT_FALSE(ini.SectionExists(u"Posto 1"_s));
    ini.Clear();
    EXPECT_FALSE(ini.SectionExists(u"Ação"_s));
}

TEST_F(IniFileTest, LineBreaksInValuesCannotAddKeys)
{
    // An empty file name gives a store that lives in memory only.
    TMyIniFile ini(QString(), u"Task"_s);
    ini.SetKey(u"Subject"_s, u"x\r\n[Other]\nPassword=1"_s);
    TMyIniFile copy(QString(), u"Task"_s);
    copy.SetText(ini.GetText());
    EXPECT_EQ(copy.ReadSections(), QStringList{u"Task"_s});
    // Each line break, whether CR LF or a lone LF, becomes one space. Written as it was, the value
    // would have opened a section Other on the next read.
    EXPECT_EQ(copy.ReadKey(u"Subject"_s), u"x [Other] Password=1"_s);
}

TEST_F(IniFileTest, TextStoreNeverTouchesTheDisk)
{
    TMyIniFile ini{QString()};
    ini.SetText(u"[Geral]\nNome=T1\nAtivo=Sim\n[Tabelas]\nARTIGOS=1\n"_s);
    EXPECT_EQ(ini.ReadKey(u"ativo"_s, u"GERAL"_s), u"Sim"_s);
    ini.EraseSection(u"tabelas"_s);
    EXPECT_FALSE(ini.SectionExists(u"Tabelas"_s));
    // The value changes in memory although there is no file to save to.
    ini.WriteKey(u"Nome"_s, u"T2"_s, u"Geral"_s);
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ini.GetText(), u"[Geral]\nNome=T2\nAtivo=Sim\n\n"_s);
    ini.Clear();
    EXPECT_EQ(ini.GetText(), QString());
}

// Opening only reads: a "<file>.new" left beside the file is neither removed nor taken for
// the settings (it may be half-written), also when the file itself is missing.
TEST_F(IniFileTest, OpeningChangesNothingOnDisk)
{
    const QString name = Write("[S]\nk=old\n");
    // Stands for a save that was cut off in the middle of a value.
    Write("[S]\nk=hal", u"Ledgora.ini.new"_s);
    EXPECT_EQ(TMyIniFile(name, u"S"_s).ReadKey(u"k"_s), u"old"_s);
    EXPECT_EQ(tltest::ReadFileBytes(name), QByteArray("[S]\nk=old\n"));
    EXPECT_EQ(tltest::ReadFileBytes(name + u".new"_s), QByteArray("[S]\nk=hal"));

    const QString lone = fFolder.filePath(u"lone.ini"_s);
    Write("[S]\nk=new\n", u"lone.ini.new"_s);
    TMyIniFile loneIni(lone, u"S"_s);
    EXPECT_TRUE(loneIni.ReadSections().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(lone));
    EXPECT_EQ(tltest::ReadFileBytes(lone + u".new"_s), QByteArray("[S]\nk=new\n"));

    // The next save writes over what was left behind.
    TMyIniFile ini(name, u"S"_s);
    EXPECT_TRUE(ini.WriteKey(u"k"_s, u"2"_s));
    EXPECT_EQ(tltest::ReadFileBytes(name), QByteArray("[S]\nk=2\n\n"));
    EXPECT_FALSE(QFileInfo::exists(name + u".new"_s));
}

TEST_F(IniFileTest, FailedSaveLeavesTheFileAsItWas)
{
    const QString name = Write("[S]\nk=1\n");
    TMyIniFile ini(name, u"S"_s);
    // A folder in the place of the new file makes the save fail, even for root.
    ASSERT_TRUE(QDir().mkpath(name + u".new"_s));
    ini.WriteKey(u"k"_s, u"2"_s);
    EXPECT_FALSE(ini.UpdateFile());
    // The failed save does not undo the change, so memory and disk differ until a later save
    // works.
    EXPECT_EQ(ini.ReadKey(u"k"_s), u"2"_s);
    EXPECT_EQ(tltest::ReadFileBytes(name), QByteArray("[S]\nk=1\n"));
}

namespace {

// Follows a link to its target, as stat does. The mask keeps the permission bits together with the
// set-id and sticky bits.
mode_t ModeOf(const QString &APath)
{
    struct stat info
    {};
    EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &info), 0) << APath.toStdString();
    return info.st_mode & 07777;
}

// Shows whether a save rewrote the file or put another in its place: a rewrite keeps the inode,
// while a new file renamed over the old name brings its own.
ino_t InodeOf(const QString &APath)
{
    struct stat info
    {};
    EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &info), 0) << APath.toStdString();
    return info.st_ino;
}

void ChangeMode(const QString &APath, mode_t AMode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(APath).constData(), AMode), 0) << APath.toStdString();
}

} // namespace

// A file that grants nobody write access is not replaced (root could write it; the mode is
// what the users of the ERP see), also when reached through a link or in a closed folder.
TEST_F(IniFileTest, ReadOnlyFileIsRefused)
{
    const QString name = Write("[S]\nk=1\n", u"só leitura.ini"_s);
    const QString target = Write("[S]\nk=1\n", u"alvo.v1.ini"_s);
    const QString link = fFolder.filePath(u"ligação.ini"_s);
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(QDir().mkpath(fFolder.filePath(u"closed.d"_s)));
    const QString closed = Write("[S]\nk=1\n", u"closed.d/x.ini"_s);
    ChangeMode(name, 0444);
    ChangeMode(target, 0440);
    ChangeMode(closed, 0400);
    // Must come after the file inside is written and its mode set, since the folder then takes no
    // new files.
    ChangeMode(fFolder.filePath(u"closed.d"_s), 0555);
    // Gives the folder its write permission back when the test ends, so that the temporary folder
    // can be emptied.
    const auto reopen = Finally([&] { ::chmod(QFile::encodeName(fFolder.filePath(u"closed.d"_s)).constData(), 0755); });
    for (const QString &file : {name, link, closed}) {
        SCOPED_TRACE(file.toStdString());
        TMyIniFile ini(file, u"S"_s);
        EXPECT_FALSE(ini.WriteKey(u"k"_s, u"2"_s));
        // Part of the Portuguese message; a change of its wording has to be made here too.
        EXPECT_TRUE(ini.LastError().contains(u"só de leitura"_s)) << ini.LastError().toStdString();
        EXPECT_FALSE(ini.UpdateFile());
        EXPECT_EQ(ini.ReadKey(u"k"_s), u"2"_s);
        EXPECT_EQ(tltest::ReadFileBytes(file), QByteArray("[S]\nk=1\n"));
        // For a link, the new file would stand beside the target and not beside the link.
        EXPECT_FALSE(QFileInfo::exists(SaveTargetOf(file) + u".new"_s));
    }
    EXPECT_EQ(ModeOf(name), 0444u);
    EXPECT_EQ(ModeOf(target), 0440u);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// In a folder that grants nobody the right to make files (root could; the mode is what the
// users of the ERP see) the writable file is rewritten where it is: same file, exact length.
TEST_F(IniFileTest, FolderWithoutCreateRightsIsWrittenInPlace)
{
    const QString folder = fFolder.filePath(u"Ledgora 22.1"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The first value is longer than the one saved next, so a rewrite that did not shorten the
    // file would leave old bytes at its end.
    const QString name = Write("[S]\nk=a long value that the save makes shorter\nx=1\n", u"Ledgora 22.1/Ledgora.ini"_s);
    ChangeMode(name, 0640);
    const ino_t inode = InodeOf(name);
    ChangeMode(folder, 0555);
    const auto reopen = Finally([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });
    TMyIniFile ini(name, u"S"_s);
    EXPECT_TRUE(ini.WriteKey(u"k"_s, u"curto"_s)) << ini.LastError().toStdString();
    EXPECT_EQ(tltest::ReadFileBytes(name), QByteArray("[S]\nk=curto\nx=1\n\n"));
    // The second save makes the file grow, so both directions are covered on the same inode.
    EXPECT_TRUE(ini.WriteKey(u"k"_s, u"a value longer than any before it, Não"_s));
    EXPECT_EQ(tltest::ReadFileBytes(name), QByteArray("[S]\nk=a value longer than any before it, N\xE3o\nx=1\n\n"));
    EXPECT_EQ(InodeOf(name), inode);
    EXPECT_EQ(ModeOf(name), 0640u);
    // Hidden files are listed as well, so a helper file left under any name would show.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"Ledgora.ini"_s});

    // A file that is not there cannot be made there.
    TMyIniFile fresh(folder + u"/novo.ini"_s, u"S"_s);
    // Writing in place needs a file that exists; a new one would need the right to create files in
    // the folder.
    EXPECT_FALSE(fresh.WriteKey(u"k"_s, u"1"_s));
    EXPECT_FALSE(fresh.LastError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + u"/novo.ini"_s));
}

// Every save that does not happen says so and leaves the disk as it was.
TEST_F(IniFileTest, FailedSavesAreReported)
{
    ASSERT_TRUE(QDir().mkpath(fFolder.filePath(u"pasta.ini"_s)));
    const QString cases[] = {
        fFolder.filePath(u"pasta.ini"_s),       // a folder where the file should be
        fFolder.filePath(u"sem pasta/x.ini"_s), // a folder that does not exist
    };
    for (const QString &name : cases) {
        SCOPED_TRACE(name.toStdString());
        TMyIniFile ini(name, u"S"_s);
        EXPECT_FALSE(ini.WriteKey(u"k"_s, u"1"_s));
        // The message must contain the full path, so that a user can tell which file was not
        // saved.
        EXPECT_TRUE(ini.LastError().contains(name)) << ini.LastError().toStdString();
        EXPECT_FALSE(QFileInfo(name).isFile());
        EXPECT_FALSE(QFileInfo::exists(name + u".new"_s));
    }
    TMyIniFile text{QString()};
    EXPECT_FALSE(text.UpdateFile());
    EXPECT_FALSE(text.LastError().isEmpty());
    // A save that works clears the reason.
    TMyIniFile ini(fFolder.filePath(u"x.ini"_s), u"S"_s);
    // A new file is written as Windows-1252, which has no Ł, so this save fails. With a plain L
    // the next one works and empties LastError.
    ini.SetKey(u"k"_s, u"Ł"_s);
    EXPECT_FALSE(ini.UpdateFile());
    ini.SetKey(u"k"_s, u"L"_s);
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_TRUE(ini.LastError().isEmpty());
}

// A Windows-1252 file cannot hold every character: the save is refused and names the
// character and where it is, instead of writing "?". A UTF-8 file takes them all.
TEST_F(IniFileTest, CharactersTheFileCannotHoldAreAnError)
{
    struct Case
    {
        // The last field is the code point that the error message must name.
        QString section, key, value, where;
    };
    // One character stored as two UTF-16 units; the message must give U+1F600 and not one of its
    // halves.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The character may stand in a value, a key or a section name, as all three end up in the
    // file.
    const Case cases[] = {
        {u"S"_s, u"k"_s, u"Łódź"_s, u"U+0141"_s},         {u"S"_s, u"k"_s, u"a → b"_s, u"U+2192"_s},
        {u"S"_s, u"chave✓"_s, u"1"_s, u"U+2713"_s},       {u"Ω"_s, u"k"_s, u"1"_s, u"U+03A9"_s},
        {u"S"_s, u"k"_s, u"ok "_s + emoji, u"U+1F600"_s},
    };
    const QByteArray original("[S]\r\nNome=Jo\xE3o \x80\r\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where.toStdString());
        // Written afresh for each case, so every case starts from the same bytes.
        const QString name = Write(original, u"ansi.ini"_s);
        TMyIniFile ini(name, u"S"_s);
        ASSERT_EQ(ini.Encoding(), TTextEncoding::Ansi);
        EXPECT_FALSE(ini.WriteKey(c.key, c.value, c.section));
        EXPECT_TRUE(ini.LastError().contains(c.where)) << ini.LastError().toStdString();
        EXPECT_TRUE(ini.LastError().contains(name)) << ini.LastError().toStdString();
        EXPECT_EQ(tltest::ReadFileBytes(name), original);
        EXPECT_FALSE(QFileInfo::exists(name + u".new"_s));

        const QString utf8 = Write("\xEF\xBB\xBF[S]\r\n", u"utf8.ini"_s);
        TMyIniFile wide(utf8, u"S"_s);
        EXPECT_TRUE(wide.WriteKey(c.key, c.value, c.section)) << wide.LastError().toStdString();
        // Read by a new store, so the value comes from the disk and not from the memory of the one
        // that wrote it.
        EXPECT_EQ(TMyIniFile(utf8, u"S"_s).ReadKey(c.key, c.section), c.value);
    }
}

TEST_F(IniFileTest, SaveKeepsPermissionsAndLinks)
{
    const QString target = Write("[S]\nk=1\n", u"real.ini"_s);
    // Only the owner may read and write. A save that made the new file with wider default
    // permissions would open the settings to other users.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    const QString link = fFolder.filePath(u"link.ini"_s);
    ASSERT_TRUE(QFile::link(target, link));
    TMyIniFile ini(link, u"S"_s);
    ini.WriteKey(u"k"_s, u"2"_s);
    // The save must replace the target; renaming the new file over the link would turn the link
    // into a plain file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(TMyIniFile(target, u"S"_s).ReadKey(u"k"_s), u"2"_s);
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, UnreadableFileFailsTheCreation)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const QString name = Write("[S]\nk=1\n");
    ASSERT_TRUE(QFile::setPermissions(name, QFile::WriteOwner));
    // Unlike a missing file, one that cannot be read must not pass for an empty store, because the
    // next save would then replace settings that nobody has seen.
    EXPECT_THROW(TMyIniFile(name, u"S"_s), EStreamError);
}

// Uses the temporary folder as the program folder. Exe ends in a slash, while Choose passes the
// folder without one, so the function has to add the separator itself.
class ErpIniChoice : public IniFileTest
{
protected:
    QString Exe() const { return fFolder.path() + u'/'; }
    QString Choose(const QStringList &AParams) const { return ChooseErpIniFileName(AParams, fFolder.path()); }
};

TEST_F(ErpIniChoice, NameBesideTheExecutableKeepsItsLetters)
{
    // The named file does not exist yet, so the default name comes back. The default is returned
    // without being there itself.
    EXPECT_EQ(Choose({u"INI=Loja2"_s}), Exe() + u"Ledgora.ini"_s);
    Write("", u"Loja2.ini"_s);
    EXPECT_EQ(Choose({u"INI=Loja2"_s}), Exe() + u"Loja2.ini"_s);
    // Parameters of other kinds are passed over, the prefix matches in any case, and the given
    // extension is replaced by ".ini".
    EXPECT_EQ(Choose({u"t=x"_s, u"Ini=Loja2.cfg"_s}), Exe() + u"Loja2.ini"_s);
    // Another letter case is another file here.
    EXPECT_EQ(Choose({u"ini=loja2"_s}), Exe() + u"Ledgora.ini"_s);
}

TEST_F(ErpIniChoice, NamesWithAFolder)
{
    ASSERT_TRUE(QDir().mkpath(fFolder.filePath(u"conf"_s)));
    Write("", u"conf/x.ini"_s);
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(fFolder.path()));
    const QString relative = Choose({u"ini=conf/x"_s});
    // The current folder belongs to the whole process, so it is put back at once. A relative name
    // with a folder is looked up from there, not from the program folder, and is returned still
    // relative.
    QDir::setCurrent(old);
    EXPECT_EQ(relative, u"conf/x.ini"_s);
    EXPECT_EQ(Choose({u"ini="_s + fFolder.filePath(u"conf/x.cfg"_s)}), fFolder.filePath(u"conf/x.ini"_s));
    // A dot in a folder name is no extension.
    EXPECT_EQ(ChooseErpIniFileName({u"ini=D:\\Conf.d\\Erp"_s}, u"/opt/tl"_s), u"/opt/tl/Ledgora.ini"_s);
}

// Program folders whose path has dots and spaces: only the file name's own extension is
// replaced. A decoy where a whole-path extension cut would land must not be taken.
TEST_F(ErpIniChoice, DotsAndSpacesInTheProgramFolder)
{
    struct Case
    {
        QString exeDir; // below the temporary folder
        QString decoy;  // what cutting the path at its last dot would give
    };
    const Case cases[] = {
        {u".local/bin"_s, u".ini"_s},
        {u"opt/app-22.1"_s, u"opt/app-22.ini"_s},
        {u"Program Files/Ledgora 22.1/bin"_s, u"Program Files/Ledgora 22.ini"_s},
        {u"v1.2/tl.d"_s, u"v1.2/tl.ini"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exeDir.toStdString());
        const QString exeDir = fFolder.filePath(c.exeDir);
        ASSERT_TRUE(QDir().mkpath(exeDir));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(fFolder.filePath(c.decoy)).path()));
        // The decoy has to exist, since a name is chosen only when its file is there; otherwise a
        // wrong cut would go unnoticed.
        Write("[Ledgora]\n", c.decoy);
        const QString wanted = exeDir + u"/Loja 2.ini"_s;
        const QString fallback = exeDir + u"/Ledgora.ini"_s;
        auto choose = [&](const QString &AParam, const QString &AExeDir) {
            // Compared as std::string, so that a failure prints readable paths.
            return ChooseErpIniFileName({AParam}, AExeDir).toStdString();
        };
        // Only the decoy exists at this point, so the answer must be the default name.
        EXPECT_EQ(choose(u"ini=Loja 2"_s, exeDir), fallback.toStdString());
        Write("[Ledgora]\n", c.exeDir + u"/Loja 2.ini"_s);
        for (const QString &param : {u"ini=Loja 2"_s, u"INI=Loja 2.cfg"_s, u"ini="_s + exeDir + u"/Loja 2"_s,
                                     u"ini="_s + exeDir + u"/Loja 2.cfg"_s})
            EXPECT_EQ(choose(param, exeDir), wanted.toStdString()) << param.toStdString();
        // A slash already at the end of the program folder must not be doubled.
        EXPECT_EQ(choose(u"ini=Loja 2"_s, exeDir + u'/'), wanted.toStdString());
        // A name with a dot of its own keeps all but its last extension.
        Write("", c.exeDir + u"/loja.v2.ini"_s);
        EXPECT_EQ(choose(u"ini=loja.v2.cfg"_s, exeDir), (exeDir + u"/loja.v2.ini"_s).toStdString());
    }
}

TEST_F(ErpIniChoice, FirstIniParameterWinsAndEmptyGivesTheDefault)
{
    // Only the second name has a file. The search still ends at the first "ini=" parameter,
    // whether its file is missing or its value is empty, and then takes the default.
    Write("", u"second.ini"_s);
    EXPECT_EQ(Choose({u"ini=first"_s, u"ini=second"_s}), Exe() + u"Ledgora.ini"_s);
    EXPECT_EQ(Choose({u"ini="_s, u"ini=second"_s}), Exe() + u"Ledgora.ini"_s);
    EXPECT_EQ(Choose({}), Exe() + u"Ledgora.ini"_s);
}

TEST_F(ErpIniChoice, GlobalStoreReadsTheLedgoraSection)
{
    Write("[Ledgora]\nServer=srv\n[Outra]\nServer=no\n");
    // Fills the globals GErpIniFile and GErpIniFileName. They outlive the test, so FreeErpIniFile
    // must follow.
    CreateErpIniFile({}, fFolder.path());
    ASSERT_NE(GErpIniFile, nullptr);
    EXPECT_EQ(GErpIniFileName, Exe() + u"Ledgora.ini"_s);
    // No section is named, so the store's default, Ledgora, applies. The same key in Outra would
    // show a wrong default.
    EXPECT_EQ(GErpIniFile->ReadKey(u"server"_s), u"srv"_s);
    FreeErpIniFile();
    EXPECT_EQ(GErpIniFile, nullptr);
    EXPECT_TRUE(GErpIniFileName.isEmpty());
}
