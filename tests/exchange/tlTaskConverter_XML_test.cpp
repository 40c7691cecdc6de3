// The XML exchange file, read and written: byte for byte against a file written by hand, the
// value forms of every type both ways, documents as other writers lay them out, and every way a
// document can be hostile or fail to travel whole, which must fail the file with its line rather
// than lose a row or a value, or let a name from the file reach anything but a table lookup.

#include "exchange/tlTaskConverter_XML.h"

#include "engine/tlTaskExecuter.h"
#include "exchange/tlConverterRegistry.h"
#include "exchange/tlExchangeExecuter.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tltest::Dump;
using tltest::TSite;

namespace {

// The call inside must stay qualified with tltest::, since the plain name would find this function
// first and recurse without end.
QString FixturePath(const QString &AName)
{
    return tltest::FixturePath(u"xml-exchange/"_s + AName);
}

// Gives a null array when the file does not open. The tests that compare or parse a whole fixture
// assert on that first, so that a missing fixture does not pass for a malformed document.
QByteArray Fixture(const QString &AName)
{
    QFile file(FixturePath(AName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The shape of the tables of the hand-written fixtures.
void DeclareTesteTable(TkbmMemTable &ATable)
{
    // For ftBCD the last argument is the number of decimals, for the text types the length. The
    // order of the columns matters too: the round trip below compares two tables by field index,
    // which holds only because both are declared here.
    TFieldDefs &d = ATable.FieldDefs();
    d.Add(u"ID"_s, ftInteger);
    d.Add(u"NOME"_s, ftString, 40);
    d.Add(u"PRECO"_s, ftFloat);
    d.Add(u"VALOR"_s, ftBCD, 2);
    d.Add(u"ATIVO"_s, ftBoolean);
    d.Add(u"DIA"_s, ftDate);
    d.Add(u"HORA"_s, ftTime);
    d.Add(u"QUANDO"_s, ftTimeStamp);
    d.Add(u"NOTAS"_s, ftMemo);
    d.Add(u"IMAGEM"_s, ftBlob);
    d.Add(u"TL$FLAG"_s, ftSmallint);
    d.Add(u"TOTAL"_s, ftLargeint);
    d.Add(u"LARGO"_s, ftWideString, 20);
    ATable.Open();
}

// Holds what XML would change or misread if written raw: both quotes, the markup characters, a
// tab, a CR LF pair and letters beyond ASCII. A parser turns a raw carriage return into a line
// feed, so the \r survives only if the writer escapes it. The euro sign exists in Windows-1252 but
// not in ISO-8859-1.
const QString kNome = u"O'Neil <&> \"x\"\r\nfim\tç€"_s;

// The two rows of golden.xml.
void FillTesteRows(TkbmMemTable &ATable)
{
    // Row 1 gives every column a value, row 2 sets only four, so one document shows both filled
    // and NULL columns of the same types. A change to a value here also needs golden.xml changed,
    // which is compared byte for byte.
    ATable.Append();
    ATable.FieldByName(u"ID"_s)->SetAsInteger(1);
    ATable.FieldByName(u"NOME"_s)->SetAsString(kNome);
    ATable.FieldByName(u"PRECO"_s)->SetAsFloat(12.5);
    ATable.FieldByName(u"VALOR"_s)->SetAsString(u"1234.50"_s);
    ATable.FieldByName(u"ATIVO"_s)->SetAsBoolean(true);
    ATable.FieldByName(u"DIA"_s)->SetAsDate(QDate(2024, 3, 5));
    // The last argument is milliseconds: 14:07:09.045, where a fraction written without its
    // leading zero would read back as 450.
    ATable.FieldByName(u"HORA"_s)->SetAsTime(QTime(14, 7, 9, 45));
    // 01:30 on 31 March 2024 does not exist on a Lisbon clock; the wall clock travels as it is.
    ATable.FieldByName(u"QUANDO"_s)->SetAsDateTime(WallClock(QDate(2024, 3, 31), QTime(1, 30, 0, 250)));
    ATable.FieldByName(u"NOTAS"_s)->SetAsString(u"Olá\nmundo"_s);
    // A zero byte and one above 0x7F: bytes that would be cut short or recoded if the blob were
    // handled as text.
    ATable.FieldByName(u"IMAGEM"_s)->SetAsBytes(QByteArray::fromHex("0001FF"));
    // Zero on purpose: the task's writer turns it into 1 and the plain writer leaves it, and the
    // tests tell the two apart by this value.
    ATable.FieldByName(u"TL$FLAG"_s)->SetAsInteger(0);
    // 2^53 + 1, the first whole number a double cannot hold: a path through floating point would
    // bring back 9007199254740992.
    ATable.FieldByName(u"TOTAL"_s)->SetAsInt64(9007199254740993LL);
    // The clef lies outside the basic plane, so a QString holds it as two surrogates, which must
    // be written as one character. A surrogate on its own is refused, as a later test shows.
    ATable.FieldByName(u"LARGO"_s)->SetAsString(u"Ωmega 𝄞"_s);
    ATable.Post();
    ATable.Append();
    ATable.FieldByName(u"ID"_s)->SetAsInteger(2);
    ATable.FieldByName(u"NOME"_s)->SetAsString(QString(u""_s));
    // Larger than a 64-bit integer can hold (about 9.2e18), so the value must travel as a floating
    // point number and not by way of an integer.
    ATable.FieldByName(u"PRECO"_s)->SetAsFloat(1e20);
    ATable.FieldByName(u"ATIVO"_s)->SetAsBoolean(false);
    ATable.Post();
}

// A reader whose tables are the ones the test holds, made on first use.
class TTestReader : public TXMLToDataSet
{
public:
    // Every name but TAB_LINHAS gets the TAB_TESTE shape and none is refused here. So when a test
    // sees a table name turned down, the reader itself did it before this call.
    TDataSet *FindDataSet(const QString &ATableName) override
    {
        Asked << ATableName;
        // The reference is to the slot in the map, empty on first use. A later lookup of the same
        // name finds the same table, which is how rows of several TABLE elements gather in one
        // place.
        auto &table = fTables[ATableName];
        if (!table) {
            table = std::make_unique<TkbmMemTable>();
            if (ATableName == u"TAB_LINHAS"_s) {
                table->FieldDefs().Add(u"ID"_s, ftInteger);
                table->FieldDefs().Add(u"TEXTO"_s, ftString, 40);
                table->Open();
            } else {
                DeclareTesteTable(*table);
            }
        }
        return table.get();
    }
    // Uses find and not [], so that asking from a test does not create an entry: null means that
    // the reader never looked the name up.
    TkbmMemTable *Table(const QString &AName = u"TAB_TESTE"_s) const
    {
        const auto found = fTables.find(AName);
        return found == fTables.end() ? nullptr : found->second.get();
    }
    // -1 says that the table was never asked for, 0 that it was opened but holds no row.
    int Rows(const QString &AName = u"TAB_TESTE"_s) const
    {
        TkbmMemTable *table = Table(AName);
        return table ? table->RecordCount() : -1;
    }
    // The names in the order the reader asked for them, repeats included, so a test can see both
    // what reached the lookup and when.
    QStringList Asked;

private:
    std::map<QString, std::unique_ptr<TkbmMemTable>> fTables;
};

// Joins one column over the rows in their stored order, so the result also checks the order of
// posting. A NULL shows as nothing between the commas. The cursor is left at the end of the table,
// so a caller that goes on reading must call First again.
QString Values(TkbmMemTable &ATable, const QString &AField)
{
    QStringList values;
    for (ATable.First(); !ATable.Eof(); ATable.Next())
        values << ATable.FieldByName(AField)->AsString();
    return values.join(u","_s);
}

// No row of the table is left half read for a later Append or Post to store.
void ExpectNoOpenRow(const TTestReader &AReader)
{
    // Both tables are looked at because a fault inside a nested TABLE can leave the inner or the
    // outer row open. A table that was never asked for is passed over.
    for (const QString &name : {u"TAB_TESTE"_s, u"TAB_LINHAS"_s}) {
        if (TkbmMemTable *table = AReader.Table(name)) {
            EXPECT_EQ(table->State(), dsBrowse) << name.toStdString();
        }
    }
}

QByteArray OneValue(const QString &AText)
{
    return "<CORVANE><TABLE NAME=\"T\"><RECORD><FIELD NAME=\"ID\">1</FIELD><FIELD NAME=\"V\">"
           + AText.toHtmlEscaped().toUtf8() + "</FIELD></RECORD></TABLE></CORVANE>";
}

} // namespace

// ---------------------------------------------------------------- writing

TEST(XMLWriter, WritesTheDocumentOfTheHandWrittenFile)
{
    // Set before the rows are filled, because one of them holds a time inside the Lisbon summer
    // time gap, which a conversion through local time would shift.
    tltest::TTimeZoneGuard lisbon;
    TkbmMemTable table;
    DeclareTesteTable(table);
    FillTesteRows(table);
    TtlDBXML xml(nullptr);
    // The result is the number of rows written, here 2, and 0 for the empty table further down.
    EXPECT_EQ(xml.ConvertToXML(&table, u"TAB_TESTE"_s, true), 2);
    const QByteArray golden = Fixture(u"golden.xml"_s);
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(xml.Document(), golden);

    // The plain writer keeps the flag as it is; the task's writer sends it as 1.
    TDataSetToXML plain;
    plain.ConvertToXML(&table, u"TAB_TESTE"_s, true);
    EXPECT_TRUE(plain.Document().contains(R"(<FIELD NAME="TL$FLAG">0</FIELD>)"));

    // Saved under the name given, with the extension .xml.
    tltest::TTempFolder folder;
    // Only the last extension is exchanged: the .tmp goes, while the dot in v1.0 stays part of the
    // name.
    ASSERT_TRUE(xml.SaveToFile(folder.filePath(u"tabela v1.0.tmp"_s)));
    EXPECT_EQ(tltest::ReadFileBytes(folder.filePath(u"tabela v1.0.xml"_s)), golden);
    // An empty name is refused by the return value, even though the document has rows to save.
    EXPECT_FALSE(xml.SaveToFile(QString()));

    // No rows: no TABLE, and nothing to save.
    TkbmMemTable empty;
    DeclareTesteTable(empty);
    // The same writer is used a second time. Its document must come out as a bare root, with
    // nothing left of the two rows it held before.
    EXPECT_EQ(xml.ConvertToXML(&empty, u"TAB_TESTE"_s, true), 0);
    EXPECT_FALSE(xml.HasTables());
    EXPECT_EQ(xml.Document(), R"(<?xml version="1.0" encoding="utf-8"?><CORVANE/>)");
    EXPECT_FALSE(xml.SaveToFile(folder.filePath(u"vazio.xml"_s)));
    EXPECT_FALSE(QFile::exists(folder.filePath(u"vazio.xml"_s)));
}

TEST(XMLWriter, WhatItWritesReadsBackToTheSameValues)
{
    tltest::TTimeZoneGuard lisbon;
    TkbmMemTable table;
    DeclareTesteTable(table);
    FillTesteRows(table);
    // The plain writer, because the task's writer would change TL$FLAG from 0 to 1 and the field
    // by field comparison would then fail on that column.
    TDataSetToXML writer;
    writer.ConvertToXML(&table, u"TAB_TESTE"_s, true);
    TTestReader reader;
    ASSERT_TRUE(reader.ConvertFromText(writer.Document())) << reader.LastError().toStdString();
    EXPECT_EQ(reader.ImportedRecordCount(), 2);
    TkbmMemTable &back = *reader.Table();
    // Must stop the test here: the loop below moves both cursors but looks only at the end of the
    // first table, so it relies on equal row counts.
    ASSERT_EQ(back.RecordCount(), 2);
    for (table.First(), back.First(); !table.Eof(); table.Next(), back.Next())
        for (int i = 0; i < table.FieldCount(); ++i)
            EXPECT_EQ(back.Fields()[i]->Value(), table.Fields()[i]->Value())
                << table.Fields()[i]->FieldName().toStdString();
    back.First();
    EXPECT_EQ(back.FieldByName(u"NOME"_s)->AsString(), kNome) << "the carriage return survives";

    // Bytes whose Base64 is the text of the null mark.
    const QByteArray nullMark = QByteArray::fromBase64("NULL");
    table.First();
    table.Edit();
    table.FieldByName(u"IMAGEM"_s)->SetAsBytes(nullMark);
    // The same trap for a memo, which travels as the Base64 of its Windows-1252 text: these three
    // characters would encode to the mark as well.
    table.FieldByName(u"NOTAS"_s)->SetAsString(FromAnsi(nullMark));
    table.Post();
    writer.ConvertToXML(&table, u"TAB_TESTE"_s, true);
    // A new reader with its own table, since reading into the first one would append to the rows
    // already there.
    TTestReader again;
    ASSERT_TRUE(again.ConvertFromText(writer.Document())) << again.LastError().toStdString();
    again.Table()->First();
    EXPECT_EQ(again.Table()->FieldByName(u"IMAGEM"_s)->Value(), QVariant(nullMark));
    EXPECT_EQ(again.Table()->FieldByName(u"NOTAS"_s)->AsString(), FromAnsi(nullMark));
}

TEST(XMLWriter, AValueTheDocumentCannotCarryFailsTheWriting)
{
    struct TCase
    {
        const char *Title;
        QString Nome;
        QString Reason;
    };
    // XML 1.0 admits only tab, line feed and carriage return below U+0020, and not even a
    // character reference may stand for the others. U+FFFE and a surrogate without its partner are
    // no XML characters either. Writing such a value would give a file that no conforming parser
    // accepts.
    const TCase cases[] = {
        {"control_character", u"a\x01z"_s, u"U+0001"_s},
        {"non_character", u"a\uFFFEz"_s, u"U+FFFE"_s},
        {"lone_surrogate", QString(QChar(0xD800)), u"U+D800"_s},
        // It would read back as no value at all.
        {"the_null_mark", u"NULL"_s, u"NULL"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        TkbmMemTable table;
        DeclareTesteTable(table);
        FillTesteRows(table);
        // The value goes into the last row, so the fault comes when row 1 is already converted.
        // That is why the message must name registo 2.
        table.Last();
        table.Edit();
        table.FieldByName(u"NOME"_s)->SetAsString(c.Nome);
        table.Post();
        TDataSetToXML writer;
        // Caught by hand rather than with EXPECT_THROW, because the message is checked too: it has
        // to name the record, the field and the character, or the operator cannot find the value.
        try {
            writer.ConvertToXML(&table, u"TAB_TESTE"_s, true);
            ADD_FAILURE() << "written";
        } catch (const EXMLError &e) {
            EXPECT_TRUE(e.Message().contains(u"registo 2"_s) && e.Message().contains(u"NOME"_s)
                        && e.Message().contains(c.Reason))
                << e.Message().toStdString();
        }
        // Row 1 was good, yet nothing of it may remain: a caller that carried on after the
        // exception could otherwise save a table with a row missing.
        EXPECT_FALSE(writer.HasTables());
    }
}

// ---------------------------------------------------------------- reading

TEST(XMLReader, ReadsEveryValueFormOfItsFieldsType)
{
    tltest::TTimeZoneGuard lisbon;
    // Size is the length for text types and the number of decimals for ftBCD. With Reads false,
    // Expected is not looked at, since no row is stored.
    struct TCase
    {
        const char *Title;
        TFieldType Type;
        int Size;
        QString Text;
        QVariant Expected; // invalid: NULL
        bool Reads = true;
    };
    const QVariant null;
    // Either decimal sign is taken, but no thousands separator: 1.234,5 is refused instead of
    // guessed at. At two decimals -1234,5 becomes -123450 hundredths, while 0,005 would need a
    // third decimal and fails rather than being rounded. 99999999999 is past 2147483647, the top
    // of a 32-bit integer. Only the upper case NULL is the mark, so null in a text column is plain
    // text. Blanks inside Base64 are dropped: AAH/ gives 00 01 FF and AA== the last 00.
    const TCase cases[] = {
        {"integer", ftInteger, 0, u"42"_s, 42},
        {"negative_integer", ftInteger, 0, u"-7"_s, -7},
        {"largeint", ftLargeint, 0, u"9007199254740993"_s, qint64(9007199254740993LL)},
        {"integer_null", ftInteger, 0, u"NULL"_s, null},
        {"integer_no_number", ftInteger, 0, u"12x"_s, {}, false},
        {"integer_empty", ftInteger, 0, u""_s, {}, false},
        {"integer_past_its_range", ftInteger, 0, u"99999999999"_s, {}, false},
        {"float_point", ftFloat, 0, u"12.5"_s, 12.5},
        {"float_comma", ftFloat, 0, u"12,5"_s, 12.5},
        {"float_exponent", ftFloat, 0, u"1E20"_s, 1e20},
        {"float_null", ftFloat, 0, u"NULL"_s, null},
        {"float_no_number", ftFloat, 0, u"12,5x"_s, {}, false},
        {"float_empty", ftFloat, 0, u""_s, {}, false},
        {"float_thousands", ftFloat, 0, u"1.234,5"_s, {}, false},
        {"float_infinite", ftFloat, 0, u"inf"_s, {}, false},
        {"decimal_comma", ftBCD, 2, u"-1234,5"_s, DecimalVariant(TDecimal{-123450, 2})},
        {"decimal_point", ftBCD, 2, u"0.05"_s, DecimalVariant(TDecimal{5, 2})},
        {"decimal_past_its_scale", ftBCD, 2, u"0,005"_s, {}, false},
        {"decimal_no_number", ftBCD, 2, u"1,2,3"_s, {}, false},
        {"boolean_sim", ftBoolean, 0, u"Sim"_s, true},
        {"boolean_true", ftBoolean, 0, u"True"_s, true},
        {"boolean_minus_one", ftBoolean, 0, u"-1"_s, true},
        {"boolean_y", ftBoolean, 0, u"y"_s, true},
        {"boolean_nao", ftBoolean, 0, u"Não"_s, false},
        {"boolean_false", ftBoolean, 0, u"False"_s, false},
        {"boolean_null", ftBoolean, 0, u"NULL"_s, null},
        {"date", ftDate, 0, u"2024-02-29"_s, QDate(2024, 2, 29)},
        {"date_impossible", ftDate, 0, u"2024-02-30"_s, {}, false},
        {"date_empty", ftDate, 0, u""_s, {}, false},
        {"time_to_the_millisecond", ftTime, 0, u"14:07:09.045"_s, QTime(14, 7, 9, 45)},
        {"time_impossible", ftTime, 0, u"14:75"_s, {}, false},
        {"date_time_to_the_millisecond", ftDateTime, 0, u"2024-03-05 14:07:09.045"_s,
         WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45))},
        {"timestamp_in_a_summer_time_gap", ftTimeStamp, 0, u"2024-03-31 01:30:00.250"_s,
         WallClock(QDate(2024, 3, 31), QTime(1, 30, 0, 250))},
        {"timestamp_with_t", ftTimeStamp, 0, u"2024-03-05T14:07"_s, WallClock(QDate(2024, 3, 5), QTime(14, 7))},
        {"date_alone_is_midnight", ftDateTime, 0, u"2024-03-05"_s, WallClock(QDate(2024, 3, 5))},
        {"date_time_null", ftDateTime, 0, u"NULL"_s, null},
        {"text", ftString, 20, u" dois  espaços "_s, u" dois  espaços "_s},
        {"text_empty", ftString, 20, u""_s, u""_s},
        {"text_null_mark", ftString, 20, u"NULL"_s, null},
        {"text_lower_case_null", ftString, 20, u"null"_s, u"null"_s},
        {"wide_text", ftWideString, 20, u"Ωmega 𝄞"_s, u"Ωmega 𝄞"_s},
        {"blob_base64_with_blanks", ftBlob, 0, u" AAH/\n  AA== "_s, QByteArray::fromHex("0001FF00")},
        {"blob_wrong_length", ftBlob, 0, u"AAH"_s, {}, false},
        {"blob_not_base64", ftBlob, 0, u"AA*/"_s, {}, false},
        {"blob_null", ftBlob, 0, u"NULL"_s, null},
        {"memo_as_windows_1252", ftMemo, 0, u"T2zhCm11bmRv"_s, u"Olá\nmundo"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        TkbmMemTable table;
        table.FieldDefs().Add(u"ID"_s, ftInteger);
        table.FieldDefs().Add(u"V"_s, c.Type, c.Size);
        table.Open();
        TXMLToDataSet reader;
        // Registered as t while the document says T: the lookup of a table must not depend on
        // case.
        reader.AddDataSet(&table, u"t"_s);
        const bool read = reader.ConvertFromText(OneValue(c.Text));
        EXPECT_EQ(read, c.Reads) << reader.LastError().toStdString();
        // Checked for good and bad values alike: after a failure the begun row must have been
        // cancelled, and after a success it must have been posted.
        EXPECT_EQ(table.State(), dsBrowse);
        if (!c.Reads) {
            // The row is not stored with the value left out: the line and the field say why.
            EXPECT_EQ(table.RecordCount(), 0);
            EXPECT_TRUE(reader.LastError().startsWith(u"Linha 1: "_s) && reader.LastError().contains(u"V"_s))
                << reader.LastError().toStdString();
            continue;
        }
        ASSERT_EQ(table.RecordCount(), 1);
        table.First();
        // Compares the stored value and not its text, so that a NULL, here an invalid QVariant, is
        // not taken for an empty string.
        EXPECT_EQ(table.FieldByName(u"V"_s)->Value(), c.Expected)
            << table.FieldByName(u"V"_s)->AsString().toStdString();
    }
}

// Other writers indent, write "," decimals and Boolean words, break Base64 into lines, and may
// hold comments, elements and columns this site does not know; SQL texts are kept, never run.
TEST(XMLReader, ReadsADocumentAsAnotherWriterLaysItOut)
{
    TTestReader reader;
    ASSERT_TRUE(reader.ConvertFromXML(FixturePath(u"peer.xml"_s))) << reader.LastError().toStdString();
    EXPECT_EQ(reader.Asked, QStringList{u"TAB_TESTE"_s});
    // A column that the table lacks is skipped and reported here, and the file still succeeds as
    // long as other fields of its rows are known. The hostile cases below hold the opposite, rows
    // with no known field at all.
    EXPECT_EQ(reader.SkippedFields(), QStringList{u"COLUNA_NOVA"_s});
    EXPECT_EQ(reader.SQLQueriesList(), QStringList{u"REVMRVRFIEZST00gVEFCX1RFU1RF"_s});
    TkbmMemTable &table = *reader.Table();
    ASSERT_EQ(table.RecordCount(), 2);
    table.First();
    EXPECT_EQ(table.FieldByName(u"NOME"_s)->AsString(), u"Câmbio & taxa"_s);
    EXPECT_EQ(table.FieldByName(u"PRECO"_s)->AsFloat(), 12.5);
    EXPECT_EQ(table.FieldByName(u"VALOR"_s)->AsString(), u"-0.05"_s);
    EXPECT_TRUE(table.FieldByName(u"ATIVO"_s)->AsBoolean());
    EXPECT_EQ(table.FieldByName(u"DIA"_s)->AsDate(), QDate(2024, 2, 29));
    EXPECT_EQ(table.FieldByName(u"QUANDO"_s)->AsDateTime(), WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45)));
    // Every byte value from 0 to 255 in order. Their Base64 is 344 characters long, so it covers
    // the whole range as well as the padding at the end.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    EXPECT_EQ(table.FieldByName(u"IMAGEM"_s)->AsBytes(), bytes);
    table.Next();
    EXPECT_EQ(table.FieldByName(u"NOME"_s)->AsString(), u"<b>não é marcação</b>"_s);
    EXPECT_EQ(table.FieldByName(u"PRECO"_s)->AsFloat(), 12.5);
    EXPECT_FALSE(table.FieldByName(u"ATIVO"_s)->AsBoolean());
    EXPECT_EQ(table.FieldByName(u"HORA"_s)->AsTime(), QTime(14, 7));
    EXPECT_TRUE(table.FieldByName(u"DIA"_s)->IsNull()) << "a FIELD left out leaves its column NULL in the row";

    // Declared ISO-8859-1: read and converted.
    TTestReader latin1;
    ASSERT_TRUE(latin1.ConvertFromXML(FixturePath(u"latin1.xml"_s))) << latin1.LastError().toStdString();
    latin1.Table()->First();
    EXPECT_EQ(latin1.Table()->FieldByName(u"NOME"_s)->AsString(), u"ação é"_s);
}

TEST(XMLReader, TwoTableElementsOfOneNameAppendToOneTable)
{
    TTestReader reader;
    ASSERT_TRUE(reader.ConvertFromXML(FixturePath(u"two-tables.xml"_s))) << reader.LastError().toStdString();
    // The count runs on over both elements and does not start again at the second TABLE.
    EXPECT_EQ(reader.ImportedRecordCount(), 3);
    EXPECT_EQ(Values(*reader.Table(), u"NOME"_s), u"um,dois,três"_s);
}

TEST(XMLReader, ATableInsideARecordGoesToItsOwnTableBeforeTheOuterRow)
{
    TTestReader reader;
    ASSERT_TRUE(reader.ConvertFromXML(FixturePath(u"nested.xml"_s))) << reader.LastError().toStdString();
    // The outer table is looked up when its element opens, so it is asked for first even though
    // its row is stored last.
    EXPECT_EQ(reader.Asked, (QStringList{u"TAB_TESTE"_s, u"TAB_LINHAS"_s}));
    EXPECT_EQ(Values(*reader.Table(u"TAB_LINHAS"_s), u"TEXTO"_s), u"primeira,segunda"_s);
    // The outer row keeps the FIELD that came after its nested table.
    EXPECT_EQ(Values(*reader.Table(), u"NOME"_s), u"mestre"_s);
    // Two rows of TAB_LINHAS and the one outer row: nested rows count like any others.
    EXPECT_EQ(reader.ImportedRecordCount(), 3);

    // A nested table of the outer one's own name: each row whole, the inner first.
    TTestReader same;
    // Here both rows go into the same table. ID 1 has been read when the inner TABLE starts, so
    // the outer row must be held back until its own RECORD ends. If it were already open in the
    // table, the inner row would store it half read or overwrite it. The result is 2 before 1,
    // with NOME only on the second.
    ASSERT_TRUE(same.ConvertFromText("<CORVANE><TABLE NAME=\"TAB_TESTE\"><RECORD><FIELD NAME=\"ID\">1</FIELD>"
                                     "<TABLE NAME=\"TAB_TESTE\"><RECORD><FIELD NAME=\"ID\">2</FIELD></RECORD></TABLE>"
                                     "<FIELD NAME=\"NOME\">um</FIELD></RECORD></TABLE></CORVANE>"))
        << same.LastError().toStdString();
    EXPECT_EQ(Values(*same.Table(), u"ID"_s), u"2,1"_s);
    EXPECT_EQ(Values(*same.Table(), u"NOME"_s), u",um"_s);
}

// A field that does not read fails its row and the file: the row is not stored with that
// column NULL, and the reading stops there (the rows before stay; the unit loop writes none).
TEST(XMLReader, AValueThatDoesNotReadFailsTheFileWithoutStoringItsRow)
{
    struct TCase
    {
        const char *File;
        int RowsLeft;
        QString Reason;
    };
    // bad-date.xml has a good row before the faulty one and keeps it, while not-a-number.xml fails
    // in its first row. The messages are compared whole, so the wording and the line number are
    // both fixed by this test.
    const TCase cases[] = {
        {"bad-date.xml", 1, u"Linha 4: o valor 2024-02-30 do campo DIA da tabela TAB_TESTE: não é uma data ou hora."_s},
        {"not-a-number.xml", 0, u"Linha 2: o valor 12,5x do campo PRECO da tabela TAB_TESTE: não é um número."_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.File);
        TTestReader reader;
        EXPECT_FALSE(reader.ConvertFromXML(FixturePath(QString::fromLatin1(c.File))));
        EXPECT_EQ(reader.LastError(), c.Reason);
        EXPECT_EQ(reader.Rows(), c.RowsLeft);
        // The count tells what was posted even when the file fails. It is no sign of success, for
        // which only the return value counts.
        EXPECT_EQ(reader.ImportedRecordCount(), c.RowsLeft);
        ExpectNoOpenRow(reader);
    }
}

TEST(XMLReader, HostileOrMalformedInputFailsTheFile)
{
    // Document is a byte array and not text, so that a case can hold bytes which are not valid
    // UTF-8. RowsLeft stays 0 unless complete rows come before the fault.
    struct TCase
    {
        const char *Title;
        QByteArray Document;
        QString Reason;   // found in LastError
        int RowsLeft = 0; // posted before the fault (the unit loop writes none of them)
    };
    // Any DOCTYPE is refused for being there, whatever it declares. So no entity is ever defined,
    // expanded or fetched, and four different attacks on entities end in this one message.
    const QString dtd = u"declaração DOCTYPE"_s;
    const QString wellFormed = u"não é XML bem formado"_s;
    // cut_short loses the end of its third record, so two of three rows are posted before the
    // parser notices. The names of 64 characters and of 50 MB must be turned down by the reader
    // itself, as the test's lookup would have made a table for them. A TABLE without rows fails,
    // and so does one whose rows have no known field, since a file that brings nothing must not
    // count as read.
    const TCase cases[] = {
        {"billion_laughs", Fixture(u"billion-laughs.xml"_s), dtd},
        {"external_entity", Fixture(u"external-entity.xml"_s), dtd},
        {"internal_entity_in_a_name", Fixture(u"entity-in-name.xml"_s), dtd},
        {"external_dtd_and_an_undeclared_entity", Fixture(u"external-dtd.xml"_s), dtd},
        {"undeclared_entity_without_dtd",
         "<CORVANE><TABLE NAME=\"TAB_TESTE\"><RECORD><FIELD NAME=\"NOME\">&nope;</FIELD></RECORD></TABLE></CORVANE>",
         wellFormed},
        {"control_character", Fixture(u"control-char.xml"_s), wellFormed},
        {"character_reference_1", Fixture(u"char-ref.xml"_s), wellFormed},
        {"invalid_utf8", Fixture(u"invalid-utf8.xml"_s), wellFormed},
        {"root_in_lower_case", Fixture(u"lowercase-root.xml"_s), u"o elemento raiz é corvane e não CORVANE."_s},
        {"root_with_a_prefix", "<x:CORVANE xmlns:x=\"u\"/>", u"o elemento raiz é x:CORVANE"_s},
        {"no_root", "<?xml version=\"1.0\"?>", u"não é XML bem formado"_s},
        {"cut_short", Fixture(u"two-tables.xml"_s).chopped(20), wellFormed, 2},
        {"content_after_the_root", "<CORVANE/><CORVANE/>", wellFormed},
        {"table_without_name", "<CORVANE><TABLE N=\"X\"/></CORVANE>", u"não tem o atributo NAME"_s},
        {"nameless_table_with_rows", "<CORVANE><TABLE><RECORD/></TABLE></CORVANE>", u"sem o atributo NAME"_s},
        {"table_name_of_64_characters", "<CORVANE><TABLE NAME=\"" + QByteArray(64, 'T') + "\"/></CORVANE>",
         u"não há tabela para o nome TTTT"_s},
        {"table_name_of_50_mb", "<CORVANE><TABLE NAME=\"" + QByteArray(50 * 1024 * 1024, 'T') + "\"/></CORVANE>",
         u"não há tabela para o nome TTTT"_s},
        {"field_name_of_64_characters",
         "<CORVANE><TABLE NAME=\"TAB_TESTE\"><RECORD><FIELD NAME=\"" + QByteArray(64, 'F')
             + "\">1</FIELD></RECORD>"
               "</TABLE></CORVANE>",
         u"não tem o campo FFFF"_s},
        {"element_inside_a_field",
         "<CORVANE><TABLE NAME=\"TAB_TESTE\"><RECORD><FIELD NAME=\"NOME\">a<b/></FIELD></RECORD></TABLE></CORVANE>",
         u"o elemento FIELD tem o elemento b dentro"_s},
        {"no_rows", "<CORVANE><TABLE NAME=\"TAB_TESTE\"/></CORVANE>", u"não tem registos"_s},
        {"fields_the_table_lacks",
         "<CORVANE><TABLE NAME=\"TAB_TESTE\"><RECORD><FIELD NAME=\"X\">1</FIELD></RECORD></TABLE></CORVANE>",
         u"não tem registos"_s},
        {"empty", "", wellFormed},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        // isNull and not isEmpty: a fixture that did not open is null, while the case named empty
        // is a real document of no bytes and has to pass this line.
        ASSERT_FALSE(c.Document.isNull());
        TTestReader reader;
        EXPECT_FALSE(reader.ConvertFromText(c.Document));
        EXPECT_TRUE(reader.LastError().contains(c.Reason)) << reader.LastError().toStdString();
        // The message quotes no more than a short prefix of a name.
        EXPECT_LT(reader.LastError().size(), 300);
        // No name from a file that fails before its tables reached the lookup; none expanded.
        for (const QString &asked : std::as_const(reader.Asked))
            EXPECT_EQ(asked, u"TAB_TESTE"_s);
        // Table() is null when the file failed before any lookup, so it is tested before it is
        // used.
        EXPECT_FALSE(reader.Table() && reader.Table()->FieldByName(u"NOME"_s)->AsString().contains(u"lol"_s));
        // Lifts the -1 of a table never asked for to 0: for this test both mean that no row was
        // stored.
        EXPECT_EQ(std::max(reader.Rows(), 0), c.RowsLeft);
        ExpectNoOpenRow(reader);
    }
}

// Nesting is bounded, and deep nesting is read without recursion.
TEST(XMLReader, TablesNestedDeeperThanEightFailTheFile)
{
    // Opens ADepth tables, each inside the RECORD of the one before, and closes them only at the
    // end. The ID is the depth, 0 for the outermost, so the stored order shows which row was
    // finished first.
    const auto nested = [](int ADepth) {
        QByteArray text = "<CORVANE>";
        for (int i = 0; i < ADepth; ++i)
            text += "<TABLE NAME=\"TAB_TESTE\"><RECORD><FIELD NAME=\"ID\">" + QByteArray::number(i) + "</FIELD>";
        for (int i = 0; i < ADepth; ++i)
            text += "</RECORD></TABLE>";
        return text + "</CORVANE>";
    };
    TTestReader eight;
    ASSERT_TRUE(eight.ConvertFromText(nested(TXMLToDataSet::kMaxTableDepth))) << eight.LastError().toStdString();
    // Written as 8 and not as the constant: the error message below also says 8, so a change of
    // the limit has to be made in all these places.
    EXPECT_EQ(eight.Rows(), 8);
    // A row is stored when its RECORD ends and the innermost ends first, hence 7 down to 0.
    EXPECT_EQ(Values(*eight.Table(), u"ID"_s), u"7,6,5,4,3,2,1,0"_s);
    // Nine is the first depth past the limit. At 100000 a reader that called itself for each level
    // would run out of stack before it could report anything.
    for (const int depth : {TXMLToDataSet::kMaxTableDepth + 1, 100000}) {
        SCOPED_TRACE(depth);
        TTestReader reader;
        EXPECT_FALSE(reader.ConvertFromText(nested(depth)));
        EXPECT_TRUE(reader.LastError().contains(u"está dentro de mais de 8 tabelas"_s))
            << reader.LastError().toStdString();
        // The fault comes while all the outer rows are still unfinished, so none was stored. It is
        // 0 and not -1 because the outermost table had already been looked up.
        EXPECT_EQ(reader.Rows(), 0);
        ExpectNoOpenRow(reader);
    }
    // Elements nobody reads, nested as deep, are walked past without recursion either.
    QByteArray deep = "<CORVANE>" + QByteArray("<X>").repeated(100000) + QByteArray("</X>").repeated(100000)
                      + Fixture(u"two-tables.xml"_s).mid(Fixture(u"two-tables.xml"_s).indexOf("<TABLE"));
    TTestReader skipping;
    EXPECT_TRUE(skipping.ConvertFromText(deep)) << skipping.LastError().toStdString();
    EXPECT_EQ(skipping.Rows(), 3);
}

TEST(XMLReader, AFileThatCannotBeReadSaysWhy)
{
    TTestReader reader;
    EXPECT_FALSE(reader.ConvertFromXML(u"/nonexistent/folder/a.xml"_s));
    EXPECT_TRUE(reader.LastError().contains(u"/nonexistent/folder/a.xml"_s)) << reader.LastError().toStdString();
    // chopped(4) takes off the .xml, so the name asked for is golden.xsv in the same folder.
    EXPECT_FALSE(reader.ConvertFromXML(FixturePath(u"golden.xml"_s).chopped(4) + u".xsv"_s));
    EXPECT_FALSE(reader.ConvertFromXML(QString()));
    // None of the three attempts got as far as a table name, so the lookup was never reached.
    EXPECT_TRUE(reader.Asked.isEmpty());
}

// ---------------------------------------------------------------- the registry

TEST(XMLConverterRegistry, AnArchivesXMLMembersAreReadButNoBareXMLFileIsFetched)
{
    const TtlConverterRegistry &registry = TtlConverterRegistry::Default();
    // Extensions are found without regard to case: .XML must lead to the converter registered for
    // .xml.
    ASSERT_NE(registry.Find(u".XML"_s), nullptr);
    EXPECT_EQ(registry.Extensions(), (QStringList{u".xml"_s, u".xsv"_s}));
    // Only .xsv may be fetched as a file on its own. If .xml were listed here, loose XML files
    // would be taken as units to import.
    EXPECT_EQ(registry.BareExtensions(), QStringList{u".xsv"_s});
    // Find returns a pointer to a factory, which is called here with an empty run. A converter
    // must therefore be constructible without a task, and only its kind is asked for below.
    const std::unique_ptr<TtlTaskConverter> converter = (*registry.Find(u".xml"_s))(TtlConverterRun{});
    EXPECT_NE(dynamic_cast<TtlXMLConverter *>(converter.get()), nullptr);
    EXPECT_TRUE(converter->ReadsKindOf(u"a.XML"_s));
    EXPECT_FALSE(converter->ReadsKindOf(u"a.xsv"_s));
}

// ---------------------------------------------------------------- the converter of a run

namespace {

// Keeps the lines in the order they were written and the two logs apart, so that tests can check
// the first event or the exact number of errors.
class TRecordingLog : public ItlLogSink
{
public:
    void WriteEventLog(const QString &AText) override { Events << AText; }
    void WriteErrorLog(const QString &AText) override { Errors << AText; }
    QStringList Events, Errors;
};

class XMLConverter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QStringList tables{u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s, u"TAB_HISTORICO"_s};
        // Both sites get the same table list and the same exchange, one as exporter and the other
        // as importer. A table missing from the list of B would be refused on import, as the test
        // on foreign table names shows.
        fA = std::make_unique<TSite>(fInstall, fErp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, fExchange, tables);
        fB = std::make_unique<TSite>(fInstall, fErp, u"site_b.fdb"_s, u"LJ2"_s, tlttImport, fExchange, tables);
        // The tasks hold only a plain pointer to the log, which stays a member of the fixture and
        // is not theirs to delete.
        fA->Task().RunServices().Log = &fLogA;
        fB->Task().RunServices().Log = &fLogB;
        fExecA = std::make_unique<TtlTaskExecuter>(fA->Task());
        fExecB = std::make_unique<TtlTaskExecuter>(fB->Task());
        // As the import loop does before the first unit it reads.
        fExecB->RunTables().ReadTaskColumns();
    }

    // File names are added directly behind it, so the folder has to end with its separator.
    QString TempB() const { return fB->Task().TempFolder(); }

    // The order of the members matters, as they are destroyed from the last to the first: the
    // executers go before the sites whose tasks they were made from, and the sites before the
    // exchange, the database and the installation they were built on.
    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    tltest::TExchange fExchange;
    std::unique_ptr<TSite> fA, fB;
    TRecordingLog fLogA, fLogB;
    std::unique_ptr<TtlTaskExecuter> fExecA, fExecB;
};

} // namespace

TEST_F(XMLConverter, RowsTravelFromOneSiteToTheOtherThroughAnXMLArchive)
{
    tltest::TTimeZoneGuard lisbon;
    for (TSite *site : {fA.get(), fB.get()}) {
        site->Task().SetZipActive(true);
        // Both sites need the same password, or B cannot open the archive. The blank, the
        // semicolon and the ö are characters that would be split or recoded if the password were
        // passed carelessly to the 7z program.
        site->Task().SetZipPassword(u"pa ss;wörd"_s);
    }
    // Values at the edge of their types: the ID is 2^53 + 1, which a double would round, and TOTAL
    // is the smallest 64-bit integer read with four decimals, -9223372036854775808 / 10000. QUANDO
    // falls into the hour that Lisbon clocks skip.
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, TOTAL, QUANDO, NOTAS, IMAGEM) "
                     "VALUES (9007199254740993, 'EUR', ?, 1.234567, -922337203685477.5808, ?, ?, ?)"_s,
                     {u"€ ção <&>"_s, WallClock(QDate(2024, 3, 31), QTime(1, 30, 0, 250)), u"a\r\nb"_s,
                      QByteArray::fromHex("00FF10")});
    TkbmMemTable &table = *fExecA->RunTables().FindOrAddMemDataSet(u"TAB_CAMBIOS"_s, nullptr);
    table.Open();
    // The row is read back from the database and not rebuilt from the literals above. The same
    // list is compared with site B at the end, so both sides have passed through the same column
    // types.
    const QList<QVariantList> rows = fA->Rows(u"ID, CODIGO, NOME, TAXA, TOTAL, QUANDO, NOTAS, IMAGEM"_s);
    ASSERT_EQ(rows.size(), 1);
    table.Append();
    // Must keep the order of the column list read above, because the loop pairs names and values
    // by index.
    const QStringList columns{u"ID"_s,    u"CODIGO"_s, u"NOME"_s,  u"TAXA"_s,
                              u"TOTAL"_s, u"QUANDO"_s, u"NOTAS"_s, u"IMAGEM"_s};
    for (int i = 0; i < columns.size(); ++i)
        table.FieldByName(columns[i])->SetValue(rows[0][i]);
    // Starts at 0, so that the 1 found on the other side can only come from the export.
    table.FieldByName(u"TL$FLAG"_s)->SetAsInteger(0);
    table.Post();

    TtlXMLConverter exporter(TtlConverterRun::Of(*fExecA));
    exporter.SetZipProgram(tltest::SevenZipProgram());
    // No value means that the export failed, an empty list that there was nothing to send. Only
    // the first is an error.
    const std::optional<QStringList> files = exporter.ExecuteExport(
        TtlTaskConverter::MemDataSetList(fExecA->RunTables()));
    ASSERT_TRUE(files) << Dump(fLogA.Errors);
    EXPECT_EQ(fLogA.Events.value(0), u"A converter tabelas em XML."_s);
    EXPECT_TRUE(fLogA.Events.contains(u"A comprimir ficheiros XML para 7z."_s)) << Dump(fLogA.Events);
    ASSERT_EQ(files->size(), 1);
    const QString archive = files->constFirst();
    EXPECT_TRUE(archive.endsWith(u".7z"_s));
    // The archive is opened by a second implementation of the 7z format, so a mistake shared by
    // our own packing and unpacking would still show. The result holds bare file names, hence the
    // folder in front.
    const QMap<QString, QByteArray> members = tltest::ReadWithPy7zr(fA->Task().TempFolder() + archive, u"pa ss;wörd"_s);
    ASSERT_EQ(members.size(), 1);
    EXPECT_TRUE(members.firstKey().endsWith(u".xml"_s));
    EXPECT_TRUE(members.first().contains(R"(<TABLE NAME="TAB_CAMBIOS">)")) << members.first().left(200).constData();
    // The copy takes the place of the transfer between the two sites.
    ASSERT_TRUE(QFile::copy(fA->Task().TempFolder() + archive, TempB() + archive));

    // Import goes through the unit converter with the registry, because the unit is an archive and
    // the converter is chosen by the extension of the member inside it.
    TtlUnitConverter importer(TtlConverterRun::Of(*fExecB), TtlConverterRegistry::Default());
    importer.SetZipProgram(tltest::SevenZipProgram());
    ASSERT_EQ(importer.ImportUnit({archive}), TtlUnitRead::Read) << Dump(fLogB.Events) << Dump(fLogB.Errors);
    EXPECT_EQ(importer.ImportedRecordCount(), 1);
    TkbmMemTable *cambios = fExecB->RunTables().FindMemDataSet(u"TAB_CAMBIOS"_s);
    ASSERT_NE(cambios, nullptr);
    cambios->First();
    EXPECT_EQ(cambios->FieldByName(u"TL$FLAG"_s)->AsInteger(), 1) << "the change flag travels as 1";
    // Up to here the row is only in the memory table of B. This call writes it to the database,
    // which the last line then reads.
    ASSERT_TRUE(fExecB->ImportFromMemData().Succeeded()) << Dump(fLogB.Errors);
    EXPECT_EQ(fB->Rows(u"ID, CODIGO, NOME, TAXA, TOTAL, QUANDO, NOTAS, IMAGEM"_s), rows);
}

// A TABLE NAME of the file reaches SQL only through the task's own table list.
TEST_F(XMLConverter, ATableNameThatIsNoneOfTheTasksFailsTheFileWithItsLine)
{
    const QByteArray text = "<?xml version=\"1.0\"?>\n<CORVANE>\n<TABLE NAME=\"TAB_HISTORICO\"><RECORD><FIELD NAME="
                            "\"TEXTO\">ok</FIELD></RECORD></TABLE>\n<TABLE NAME=\"TAB_X' OR '1'='1\"><RECORD><FIELD "
                            "NAME=\"ID\">1</FIELD></RECORD></TABLE></CORVANE>";
    ASSERT_TRUE(tltest::WriteFileBytes(TempB() + u"a.xml"_s, text));
    TtlXMLConverter importer(TtlConverterRun::Of(*fExecB));
    EXPECT_EQ(importer.ImportUnit({u"a.xml"_s}), TtlUnitRead::Refused);
    EXPECT_TRUE(fLogB.Events.contains(u"Erro ao importar o ficheiro: a.xml."_s)) << Dump(fLogB.Events);
    EXPECT_TRUE(fLogB.Errors.contains(
        u"a.xml: Linha 4: A tabela TAB_X' OR '1'='1 não faz parte da tarefa %1."_s.arg(fB->Task().Name())))
        << Dump(fLogB.Errors);
    // The lookup must not have added a memory table under the foreign name while refusing it.
    EXPECT_EQ(fExecB->RunTables().FindMemDataSet(u"TAB_X' OR '1'='1"_s), nullptr);
}

// A table left out of an export would never be sent: a value the document cannot carry fails
// the whole export, and a table without rows makes no file.
TEST_F(XMLConverter, AValueTheDocumentCannotCarryFailsTheExport)
{
    // Without the archive step no 7z program has to be set, and an XML file written by mistake
    // would lie in the folder for the checks below to find.
    fA->Task().SetZipActive(false);
    TkbmMemTable &empty = *fExecA->RunTables().FindOrAddMemDataSet(u"TAB_CAMBIOS_LINHAS"_s, nullptr);
    empty.Open();
    TtlXMLConverter first(TtlConverterRun::Of(*fExecA));
    const std::optional<QStringList> none = first.ExecuteExport(TtlTaskConverter::MemDataSetList(fExecA->RunTables()));
    // The list has a value but is empty: a table without rows is no failure, it merely gives no
    // file.
    ASSERT_TRUE(none) << Dump(fLogA.Errors);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(tltest::FolderEntries(fA->Task().TempFolder()).isEmpty())
        << Dump(tltest::FolderEntries(fA->Task().TempFolder()));

    TkbmMemTable &table = *fExecA->RunTables().FindOrAddMemDataSet(u"TAB_CAMBIOS"_s, nullptr);
    table.Open();
    table.Append();
    table.FieldByName(u"ID"_s)->SetAsInteger(1);
    table.FieldByName(u"CODIGO"_s)->SetAsString(u"EUR"_s);
    // The escape ends after 01 only because z is no hexadecimal digit. A letter from a to f in its
    // place would be taken into the escape and give another character.
    table.FieldByName(u"NOME"_s)->SetAsString(u"a\x01z"_s);
    table.Post();
    TtlXMLConverter converter(TtlConverterRun::Of(*fExecA));
    // False only when the optional has no value. An empty list would count as true, so this tells
    // a failed export from one with nothing to send.
    EXPECT_FALSE(converter.ExecuteExport(TtlTaskConverter::MemDataSetList(fExecA->RunTables())));
    EXPECT_TRUE(fLogA.Events.contains(u"A Tabela TAB_CAMBIOS não foi convertida em XML."_s)) << Dump(fLogA.Events);
    EXPECT_TRUE(fLogA.Events.contains(u"As Tabelas não foram convertidas em XML!"_s)) << Dump(fLogA.Events);
    // Exactly one error, for the faulty value. The table without rows is still in the list and
    // must not add one of its own.
    ASSERT_EQ(fLogA.Errors.size(), 1) << Dump(fLogA.Errors);
    EXPECT_TRUE(fLogA.Errors[0].contains(u"NOME"_s) && fLogA.Errors[0].contains(u"U+0001"_s)) << Dump(fLogA.Errors);
    EXPECT_TRUE(tltest::FolderEntries(fA->Task().TempFolder()).isEmpty())
        << Dump(tltest::FolderEntries(fA->Task().TempFolder()));
}
