/*
 * Checks how text files are read and written in Windows-1252, UTF-8 and both UTF-16 byte orders.
 * Loading takes the encoding from the mark at the start of the data or from the caller, and the
 * object remembers it, so that a later save without an explicit encoding writes the same bytes
 * again. Most tests go through memory buffers, which have to be open before they are passed in.
 * Files that are missing or empty give false, while stream failures throw.
 */
#include "foundation/util/uTextFile.h"

#include "platform/core/tlErrors.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QFile>

#include <optional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(TextFile, Utf8MarkIsReadAndWrittenBack)
{
    tltest::TTempFolder folder;
    const QString name = folder.filePath(u"a.txt"_s);
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + u"Não"_s.toUtf8();
    ASSERT_TRUE(tltest::WriteFileBytes(name, bytes));

    TTextFile file;
    // A new object starts as Ansi, so the Utf8 seen after loading must come from the mark.
    EXPECT_EQ(file.Encoding(), TTextEncoding::Ansi);
    ASSERT_TRUE(file.LoadFromFile(name));
    EXPECT_EQ(file.Text(), u"Não"_s);
    EXPECT_EQ(file.Encoding(), TTextEncoding::Utf8);

    const QString copy = folder.filePath(u"b.txt"_s);
    EXPECT_TRUE(file.SaveToFile(copy));
    EXPECT_EQ(tltest::ReadFileBytes(copy), bytes);
}

TEST(TextFile, EveryMarkIsRecognised)
{
    const QString text = u"Preço € ok"_s;
    for (TTextEncoding e : {TTextEncoding::Utf8, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE}) {
        // The data is built with the library's own mark and encoder, so this shows that reading
        // and writing agree. Tests with literal bytes pin down the actual values.
        QByteArray data = EncodingPreamble(e) + EncodeText(text, e);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        TTextFile file;
        ASSERT_TRUE(file.LoadFromStream(buffer)) << int(e);
        EXPECT_EQ(file.Text(), text) << int(e);
        EXPECT_EQ(file.Encoding(), e);
    }
}

TEST(TextFile, WithoutMarkReadsWindows1252)
{
    tltest::TTempFolder folder;
    const QString name = folder.filePath(u"ansi.txt"_s);
    // Byte 80 tells Windows-1252 from Latin-1: here it is the euro sign, there a control
    // character.
    ASSERT_TRUE(tltest::WriteFileBytes(name, QByteArray("N\xE3o \x80")));
    TTextFile file;
    ASSERT_TRUE(file.LoadFromFile(name));
    EXPECT_EQ(file.Text(), u"Não €"_s);
    EXPECT_EQ(file.Encoding(), TTextEncoding::Ansi);
}

TEST(TextFile, EmptyAndMissingFiles)
{
    tltest::TTempFolder folder;
    const QString name = folder.filePath(u"empty.txt"_s);
    ASSERT_TRUE(tltest::WriteFileBytes(name, QByteArray()));
    TTextFile file;
    file.SetText(u"old"_s);
    // An empty file counts as not loaded, yet the old text is still cleared, so a false result
    // does not mean that the object is unchanged.
    EXPECT_FALSE(file.LoadFromFile(name));
    EXPECT_TRUE(file.Text().isEmpty());
    EXPECT_FALSE(file.LoadFromFile(folder.filePath(u"missing.txt"_s)));
    // A folder is no file either.
    EXPECT_FALSE(file.LoadFromFile(folder.path()));
}

TEST(TextFile, GivenEncodingSkipsOnlyItsOwnMark)
{
    tltest::TTempFolder folder;
    const QString plain = folder.filePath(u"plain.txt"_s);
    ASSERT_TRUE(tltest::WriteFileBytes(plain, u"ação"_s.toUtf8()));
    TTextFile file;
    ASSERT_TRUE(file.LoadFromFile(plain, TTextEncoding::Utf8));
    EXPECT_EQ(file.Text(), u"ação"_s);
    // The encoding given by the caller is remembered just like one found through a mark.
    EXPECT_EQ(file.Encoding(), TTextEncoding::Utf8);

    // A UTF-8 mark read as UTF-16 is not that encoding's mark: it stays part of the data.
    QByteArray data = QByteArray("\xFF\xFE") + EncodeText(u"x"_s, TTextEncoding::Utf16LE);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The bytes are FF FE 78 00. Neither FF nor FE can occur in UTF-8, so each becomes one
    // replacement character.
    ASSERT_TRUE(file.LoadFromStream(buffer, TTextEncoding::Utf8));
    EXPECT_EQ(file.Text().size(), 4); // two replacement characters, 'x' and a NUL
}

// U+FEFF right after the mark is text: it reads and writes back as it was.
TEST(TextFile, CharacterAfterTheMarkThatLooksLikeOne)
{
    const struct
    {
        QByteArray Data;
        // Without a value the encoding is detected from the mark; with one, the overload that
        // takes an encoding is used.
        std::optional<TTextEncoding> Given;
        QString Text;
        TTextEncoding Encoding;
    } cases[] = {
        {QByteArray("\xFF\xFE\xFF\xFE\x2A\x81\x8D\x2A"), std::nullopt, u"\uFEFF\u812A\u2A8D"_s, TTextEncoding::Utf16LE},
        {QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx"), std::nullopt, u"\uFEFFx"_s, TTextEncoding::Utf8},
        {QByteArray("\xFE\xFF\xFE\xFF\0x", 6), TTextEncoding::Utf16BE, u"\uFEFFx"_s, TTextEncoding::Utf16BE},
    };
    // In the first case FF FE is the mark, the second FF FE is U+FEFF as text, and 2A 81 is U+812A
    // with the low byte first. The third case gives its length of 6 because the data contains a
    // zero byte, where a plain C string would end.
    for (const auto &c : cases) {
        QByteArray data = c.Data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        TTextFile file;
        ASSERT_TRUE(c.Given ? file.LoadFromStream(buffer, *c.Given) : file.LoadFromStream(buffer));
        EXPECT_EQ(file.Text(), c.Text) << c.Data.toHex().constData();
        EXPECT_EQ(file.Encoding(), c.Encoding);
        QBuffer copy;
        copy.open(QIODevice::WriteOnly);
        file.SaveToStream(copy);
        // Exactly one mark must be written ahead of the text. Dropping the U+FEFF on reading, or
        // leaving out the mark because the text already begins with one, would shorten the data.
        EXPECT_EQ(copy.data(), c.Data);
    }
}

TEST(TextFile, SavingMarks)
{
    TTextFile file;
    file.SetText(u"Não"_s);
    QBuffer ansi;
    ansi.open(QIODevice::WriteOnly);
    EXPECT_TRUE(file.SaveToStream(ansi, TTextEncoding::Ansi));
    // Windows-1252 has no mark, so nothing precedes the text although marks are still switched on.
    EXPECT_EQ(ansi.data(), QByteArray("N\xE3o"));

    QBuffer utf16;
    utf16.open(QIODevice::WriteOnly);
    EXPECT_TRUE(file.SaveToStream(utf16, TTextEncoding::Utf16LE));
    // Two bytes of mark and two for each of the three characters. The length is given because of
    // the zero bytes.
    EXPECT_EQ(utf16.data(), QByteArray("\xFF\xFEN\0\xE3\0o\0", 8));

    file.SetWriteBOM(false);
    QBuffer noMark;
    noMark.open(QIODevice::WriteOnly);
    EXPECT_TRUE(file.SaveToStream(noMark, TTextEncoding::Utf16BE));
    EXPECT_EQ(noMark.data(), QByteArray("\0N\0\xE3\0o", 6));

    // Without a loaded encoding the default is Windows-1252.
    QBuffer byDefault;
    byDefault.open(QIODevice::WriteOnly);
    // The UTF-16 saves above named their encoding for one call and did not change the one the
    // object remembers.
    EXPECT_TRUE(file.SaveToStream(byDefault));
    EXPECT_EQ(byDefault.data(), QByteArray("N\xE3o"));
}

TEST(TextFile, AddTextConcatenates)
{
    TTextFile file;
    file.AddText(u"ab"_s);
    file.AddText(u"cd"_s);
    // The pieces are joined without a line break or any other separator.
    EXPECT_EQ(file.Text(), u"abcd"_s);
    file.Clear();
    EXPECT_TRUE(file.Text().isEmpty());
}

TEST(TextFile, StreamErrorsReachTheCaller)
{
    tltest::TTempFolder folder;
    TTextFile file;
    file.SetText(u"x"_s);
    // Unlike loading a missing file, which returns false, saving into a folder that does not exist
    // throws.
    EXPECT_THROW(file.SaveToFile(folder.filePath(u"no/such/folder.txt"_s)), EStreamError);
    // Never opened, so reading and writing both have to fail with the same exception type.
    QBuffer closed;
    EXPECT_THROW(file.LoadFromStream(closed), EStreamError);
    EXPECT_THROW(file.SaveToStream(closed), EStreamError);
}
