// The XSV exchange file, written and read: byte for byte against files written by hand, the
// escapes and marks both ways, the lenient readings, and every way a file or a value can fail
// to travel whole, which must end in a clear error rather than a row or value lost.

#include "exchange/tlTaskConverter_XSV.h"
#include "exchange/tlXSVParser.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestPaths.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/FBTestDatabase.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

QByteArray Fixture(const QString &AName)
{
    QFile file(tltest::FixturePath(u"xsv/"_s + AName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The shape of the hand-written fixture rows.xsv.
void DeclareTesteTable(TkbmMemTable &ATable)
{
    TFieldDefs &d = ATable.FieldDefs();
    d.Add(u"ID"_s, ftInteger);
    d.Add(u"NOME"_s, ftString, 20);
    d.Add(u"PRECO"_s, ftFloat);
    d.Add(u"ATIVO"_s, ftBoolean);
    d.Add(u"DIA"_s, ftDate);
    d.Add(u"HORA"_s, ftTime);
    d.Add(u"QUANDO"_s, ftTimeStamp);
    d.Add(u"NOTAS"_s, ftMemo);
    d.Add(u"GUID"_s, ftString, 36);
    d.Add(u"TL$FLAG"_s, ftSmallint);
    d.Add(u"TOTAL"_s, ftLargeint);
    ATable.Open();
}

const QString kNome = u"a|b;c\\d\n\r\t€§ø\x01"_s;
const QString kGuid = u"0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"_s;

void FillTesteRows(TkbmMemTable &ATable)
{
    ATable.Append();
    ATable.FieldByName(u"ID"_s)->SetAsInteger(1);
    ATable.FieldByName(u"NOME"_s)->SetAsString(kNome);
    ATable.FieldByName(u"PRECO"_s)->SetAsFloat(1.5);
    ATable.FieldByName(u"ATIVO"_s)->SetAsBoolean(true);
    ATable.FieldByName(u"DIA"_s)->SetAsDate(QDate(2024, 3, 5));
    ATable.FieldByName(u"HORA"_s)->SetAsTime(QTime(14, 7, 9, 45));
    // 01:30 on 31 March 2024 does not exist on a Lisbon clock; the wall clock travels as it is.
    ATable.FieldByName(u"QUANDO"_s)->SetAsDateTime(WallClock(QDate(2024, 3, 31), QTime(1, 30)));
    ATable.FieldByName(u"NOTAS"_s)->SetAsString(u"Olá\nmundo"_s);
    ATable.FieldByName(u"GUID"_s)->SetAsString(kGuid);
    ATable.FieldByName(u"TL$FLAG"_s)->SetAsInteger(0);
    ATable.FieldByName(u"TOTAL"_s)->SetAsInt64(9007199254740993LL);
    ATable.Post();
    ATable.Append();
    ATable.FieldByName(u"ID"_s)->SetAsInteger(2);
    ATable.FieldByName(u"NOME"_s)->SetAsString(QString(u""_s));
    ATable.FieldByName(u"PRECO"_s)->SetAsFloat(1e20);
    ATable.FieldByName(u"ATIVO"_s)->SetAsBoolean(false);
    ATable.Post();
}

// A table of one text column, for the value cases.
struct TOneColumn
{
    explicit TOneColumn(TFieldType AType = ftString, int ASize = 200, const QString &AName = u"V"_s)
    {
        Table.FieldDefs().Add(AName, AType, ASize);
        Table.Open();
    }
    QByteArray Write(const QVariant &AValue)
    {
        Table.Append();
        Table.Fields()[0]->SetValue(AValue);
        Table.Post();
        TtlXSVParser parser;
        EXPECT_EQ(parser.ExportDataSet(&Table, u"T"_s), 1);
        const QByteArray text = parser.Buffer();
        // The value: what stands between the field line and the closing LF.
        const qsizetype start = text.indexOf('\n', text.indexOf("\\F")) + 1;
        return text.mid(start, text.size() - start - 1);
    }
    TkbmMemTable Table;
};

QByteArray OneColumnFile(const QByteArray &AValue, const QByteArray &AName = "V")
{
    return "\\TT;1\n\\F" + AName + ";0;1\n" + AValue + "\n";
}

} // namespace

TEST(XSVWriter, WritesTheRowsByteForByteAsTheHandWrittenFile)
{
    tltest::TTimeZoneGuard lisbon;
    const QByteArray expected = Fixture(u"rows.xsv"_s);
    ASSERT_FALSE(expected.isEmpty());
    TkbmMemTable table;
    DeclareTesteTable(table);
    FillTesteRows(table);
    TtlXSVParser parser;
    EXPECT_EQ(parser.ExportDataSet(&table, u"TAB_TESTE"_s), 2);
    EXPECT_EQ(parser.Buffer(), expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"saída com espaço.v1.xsv"_s);
    EXPECT_EQ(parser.ExportDataSet(&table, u"TAB_TESTE"_s, path), 2);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
}

TEST(XSVReader, ReadsTheHandWrittenFileBackToEveryValue)
{
    tltest::TTimeZoneGuard lisbon;
    TkbmMemTable table;
    DeclareTesteTable(table);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"rows.xsv"_s);
    QFile::copy(tltest::FixturePath(u"xsv/rows.xsv"_s), path);
    TtlXSVParser parser;
    ASSERT_TRUE(parser.ImportDataSet(&table, u"TAB_TESTE"_s, path)) << parser.LastError().toStdString();
    EXPECT_TRUE(parser.Buffer().isEmpty());
    ASSERT_EQ(table.RecordCount(), 2);
    table.First();
    EXPECT_EQ(table.FieldByName(u"ID"_s)->AsInteger(), 1);
    EXPECT_EQ(table.FieldByName(u"NOME"_s)->AsString(), kNome);
    EXPECT_EQ(table.FieldByName(u"PRECO"_s)->AsFloat(), 1.5);
    EXPECT_TRUE(table.FieldByName(u"ATIVO"_s)->AsBoolean());
    EXPECT_EQ(table.FieldByName(u"DIA"_s)->AsDate(), QDate(2024, 3, 5));
    EXPECT_EQ(table.FieldByName(u"HORA"_s)->AsTime(), QTime(14, 7, 9, 45));
    EXPECT_EQ(table.FieldByName(u"QUANDO"_s)->AsDateTime(), WallClock(QDate(2024, 3, 31), QTime(1, 30)));
    EXPECT_EQ(table.FieldByName(u"NOTAS"_s)->AsString(), u"Olá\nmundo"_s);
    EXPECT_EQ(table.FieldByName(u"GUID"_s)->AsString(), kGuid);
    EXPECT_EQ(table.FieldByName(u"TL$FLAG"_s)->AsInteger(), 0);
    EXPECT_EQ(table.FieldByName(u"TOTAL"_s)->AsInt64(), 9007199254740993LL);
    table.Next();
    EXPECT_EQ(table.FieldByName(u"ID"_s)->AsInteger(), 2);
    EXPECT_FALSE(table.FieldByName(u"NOME"_s)->IsNull()) << "an empty text stays an empty text";
    EXPECT_EQ(table.FieldByName(u"NOME"_s)->AsString(), QString());
    EXPECT_EQ(table.FieldByName(u"PRECO"_s)->AsFloat(), 1e20);
    EXPECT_FALSE(table.FieldByName(u"ATIVO"_s)->AsBoolean());
    for (const char *name : {"DIA", "HORA", "QUANDO", "NOTAS", "GUID", "TL$FLAG", "TOTAL"})
        EXPECT_TRUE(table.FieldByName(QString::fromLatin1(name))->IsNull()) << name;

    // The same file read twice into the same table adds its rows twice.
    ASSERT_TRUE(parser.ImportDataSetB(&table, u"TAB_TESTE"_s, path));
    EXPECT_EQ(table.RecordCount(), 4);
}

TEST(XSVReader, ReadsWhatAnotherWriterMayProduce)
{
    // Lower-case hex digits, a column the table lacks, "T" between date and time, a time
    // without seconds, CR LF line ends (the CR stays in the last value).
    TkbmMemTable table;
    DeclareTesteTable(table);
    TtlXSVParser parser;
    parser.SetBuffer(Fixture(u"other_writer.xsv"_s));
    ASSERT_TRUE(parser.ImportDataSet(&table, QString())) << parser.LastError().toStdString();
    EXPECT_EQ(parser.SkippedFields(), QStringList{u"EXTRA"_s});
    ASSERT_EQ(table.RecordCount(), 2);
    table.First();
    EXPECT_EQ(table.FieldByName(u"ID"_s)->AsInteger(), 7);
    EXPECT_EQ(table.FieldByName(u"QUANDO"_s)->AsDateTime(), WallClock(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(table.FieldByName(u"NOME"_s)->AsString(), u"x§y\r"_s);
    table.Next();
    EXPECT_EQ(table.FieldByName(u"QUANDO"_s)->AsDateTime(), WallClock(QDate(2024, 3, 5), QTime(14, 7)));
    EXPECT_TRUE(table.FieldByName(u"NOME"_s)->IsNull());
}

TEST(XSVWriter, EscapesEveryByteThatWouldBreakALine)
{
    struct TCase
    {
        QString Value;
        QByteArray Written;
    };
    const TCase cases[] = {
        {u"|;\\"_s, "\\p\\c\\e"},
        {u"\n\r\t\b"_s, "\\l\\r\\t\\b"},
        {u"\x01\x1f\x0b\x0c"_s, "\\\xf8"
                                "01\\\xf8"
                                "1F\\\xf8"
                                "0B\\\xf8"
                                "0C"},
        {u"§ø"_s, "\\\xf8"
                  "A7\\\xf8"
                  "F8"},
        {u"€ç Ÿ\x7f"_s, "\x80\xe7 \x9f\x7f"},
        // Where the code page equals Latin-1, and a character beyond it after escapes.
        {u"ÿ\u00a0«»"_s, "\xff\xa0\xab\xbb"},
        {u"a|b;€"_s, "a\\pb\\c\x80"},
    };
    for (const TCase &c : cases) {
        TOneColumn column;
        EXPECT_EQ(column.Write(c.Value), c.Written) << c.Value.toStdString();
        // ... and reads back unchanged.
        TOneColumn back;
        TtlXSVParser parser;
        ASSERT_TRUE(parser.ImportText(OneColumnFile(c.Written), &back.Table, u"T"_s)) << c.Value.toStdString();
        back.Table.First();
        EXPECT_EQ(back.Table.Fields()[0]->AsString(), c.Value);
    }
}

TEST(XSVWriter, WritesEachTypeInItsOwnForm)
{
    tltest::TTimeZoneGuard lisbon;
    struct TCase
    {
        TFieldType Type;
        QVariant Value;
        QByteArray Written;
    };
    QByteArray raw("\x00\x01\xff", 3);
    const TCase cases[] = {
        {ftFloat, 1.5, "1.5"},
        {ftFloat, -0.25, "-0.25"},
        {ftFloat, 100.0, "100"},
        {ftFloat, 0.00001, "0.00001"},
        {ftFloat, 1.5e-7, "1.5E-7"},
        {ftFloat, 123456789012345.0, "123456789012345"},
        {ftFloat, 1234567890123456.0, "1.234567890123456E15"},
        // A double that needs 17 digits keeps them all.
        {ftFloat, 0.1 + 0.2, "0.30000000000000004"},
        {ftCurrency, 12.34, "12.34"},
        {ftSingle, 0.5, "0.5"},
        {ftBoolean, true, "1"},
        {ftInteger, -2147483647 - 1, "-2147483648"},
        {ftLargeint, qint64(-9007199254740993LL), "-9007199254740993"},
        {ftDateTime, WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45)), "2024-03-05 14:07:09.045"},
        // Every year of four digits with them all.
        {ftTimeStamp, WallClock(QDate(5, 1, 2), QTime(3, 4, 5, 6)), "0005-01-02 03:04:05.006"},
        {ftTimeStamp, WallClock(QDate(9999, 12, 31), QTime(23, 59, 59, 999)), "9999-12-31 23:59:59.999"},
        {ftDate, QDate(999, 7, 8), "0999-07-08"},
        {ftTime, QTime(0, 0, 0, 1), "00:00:00.001"},
        {ftSmallint, -5, "-5"},
        {ftBlob, raw,
         "\\\xa7"
         "AAH/"},
        // Raw bytes hold 0x00: they travel as Base64, never cut.
        {ftVarBytes, raw,
         "\\\xa7"
         "AAH/"},
        {ftWideString, u"ção"_s, "\xe7\xe3o"},
    };
    for (const TCase &c : cases) {
        TOneColumn column(c.Type, c.Type == ftWideString ? 20 : 0);
        EXPECT_EQ(column.Write(c.Value), c.Written) << FieldTypeName(c.Type).toStdString();
        TOneColumn back(c.Type, c.Type == ftWideString ? 20 : 0);
        TtlXSVParser parser;
        ASSERT_TRUE(parser.ImportText(OneColumnFile(c.Written), &back.Table, u"T"_s))
            << FieldTypeName(c.Type).toStdString() << ": " << parser.LastError().toStdString();
        back.Table.First();
        EXPECT_EQ(back.Table.Fields()[0]->Value(), column.Table.Fields()[0]->Value())
            << FieldTypeName(c.Type).toStdString();
    }
}

TEST(XSVWriter, IdentifierColumnsTravelAsBase64OfTheirBytes)
{
    // A wide text as UTF-16LE code units; a text column as its 8-bit characters.
    TOneColumn wide(ftWideString, 10, u"UUID"_s);
    EXPECT_EQ(wide.Write(u"Ω1"_s), "\\\xa7" + QByteArray("\xa9\x03\x31\x00", 4).toBase64());
    TOneColumn text(ftString, 36, u"TL$UUID_CREATE"_s);
    EXPECT_EQ(text.Write(u"ab"_s), "\\\xa7"
                                   "YWI=");
    // Only the exact upper-case names.
    TOneColumn lower(ftString, 36, u"guid"_s);
    EXPECT_EQ(lower.Write(u"ab"_s), "ab");

    TOneColumn back(ftWideString, 10, u"UUID"_s);
    TtlXSVParser parser;
    ASSERT_TRUE(parser.ImportText(OneColumnFile("\\\xa7" + QByteArray("\xa9\x03\x31\x00", 4).toBase64(), "UUID"),
                                  &back.Table, u"T"_s));
    back.Table.First();
    EXPECT_EQ(back.Table.Fields()[0]->AsString(), u"Ω1"_s);
}

TEST(XSVWriter, TheChangeFlagTravelsAsOneFromTheTaskParserOnly)
{
    TOneColumn column(ftSmallint, 0, u"TL$FLAG"_s);
    EXPECT_EQ(column.Write(0), "0");
    TtlDBXSV xsv(nullptr);
    EXPECT_EQ(xsv.ExportDataSet(&column.Table, u"T"_s), 1);
    EXPECT_TRUE(xsv.Buffer().endsWith("\n1\n")) << xsv.Buffer().toStdString();
    EXPECT_EQ(xsv.FindDataSet(u"T"_s), nullptr);
}

TEST(XSVWriter, RefusesAValueTheFileCannotCarry)
{
    // A character the code page lacks, a 0x00 inside a text, a number that is no number: the
    // writing stops with the table, row and field named, instead of "?", a cut or "\0".
    struct TCase
    {
        TFieldType Type;
        QVariant Value;
        const char *Says;
    };
    const TCase cases[] = {
        {ftString, u"Ωmega"_s, "U+03A9"},
        {ftWideString, u"a\u4e2d"_s, "U+4E2D"},
        {ftMemo, u"\U0001F600"_s, "U+1F600"},
        {ftString, u"a\0b"_s, "0x00"},
    };
    for (const TCase &c : cases) {
        TOneColumn column(c.Type, 20);
        column.Table.Append();
        column.Table.Fields()[0]->SetValue(c.Value);
        column.Table.Post();
        TtlXSVParser parser;
        try {
            parser.ExportDataSet(&column.Table, u"TAB_X"_s);
            ADD_FAILURE() << "written: " << FieldTypeName(c.Type).toStdString();
        } catch (const EXSVError &e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Says))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(u"TAB_X"_s)) << e.Message().toStdString();
        }
        EXPECT_TRUE(parser.Buffer().isEmpty());
    }
    // No table holds a number that is no number; the writer refuses one all the same.
    EXPECT_THROW(TtlXSVParser::FormatFloatValue(std::numeric_limits<double>::infinity()), EXSVError);
    EXPECT_THROW(TtlXSVParser::FormatFloatValue(std::nan("")), EXSVError);
    // A name the lines cannot carry.
    TkbmMemTable table;
    table.FieldDefs().Add(u"A|B"_s, ftInteger);
    table.Open();
    table.Append();
    table.Post();
    TtlXSVParser parser;
    EXPECT_THROW(parser.ExportDataSet(&table, u"T"_s), EXSVError);
}

// A stored row is written from its values where the row store holds them; a row being edited
// from its QVariants (the way every value the first does not serve takes). The two write the
// same text, or refuse with the same reason, for every kind of value in every type of field.
TEST(XSVWriter, AStoredRowIsWrittenAsTheSameRowBeingEdited)
{
    tltest::TTimeZoneGuard lisbon;
    struct TColumn
    {
        const char *Name;
        TFieldType Type;
        int Size;
    };
    const TColumn columns[] = {
        {"TEXTO", ftString, 100},  {"LARGO", ftWideString, 100}, {"FIXO", ftFixedChar, 10},
        {"NOTAS", ftMemo, 0},      {"FOTO", ftBlob, 0},          {"ATIVO", ftBoolean, 0},
        {"DIA", ftDate, 0},        {"HORA", ftTime, 0},          {"QUANDO", ftDateTime, 0},
        {"CARIMBO", ftTimeStamp, 0}, {"VALOR", ftBCD, 4},        {"PRECO", ftFloat, 0},
        {"N", ftInteger, 0},       {"PEQ", ftSmallint, 0},       {"GRANDE", ftLargeint, 0},
        {"OCTETOS", ftBytes, 4},   {"VOCTETOS", ftVarBytes, 8},  {"CHAVE", ftGuid, 0},
        {"GUID", ftGuid, 0},       {"UUID", ftString, 36},       {"TL$UUID_CREATE", ftWideString, 36},
        {"TL$UUID_UPDATE", ftBlob, 0},
    };
    const char16_t lone[] = {u'a', 0xd800};
    const QVariant values[] = {
        QVariant(),
        QVariant(QString()),
        QVariant(u""_s),
        QVariant(u"a|b;c\\d\n\r\t\b§ø\x01 ação ÿ"_s),
        QVariant(QString(20, u'x') + u"\u0081\u008d"_s), // bytes Windows-1252 leaves undefined
        QVariant(u"\u0080"_s),                           // a Latin-1 character it lacks
        QVariant(u"€ 100 – “ação” Œ"_s),
        QVariant(u"Ωmega"_s),
        QVariant(QString(reinterpret_cast<const QChar *>(lone), 2)),
        QVariant(u"a\0b"_s),
        QVariant(u"123"_s),
        QVariant(u"2024-03-05"_s),
        QVariant(u"0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"_s),
        QVariant(QString(70000, u'ç')), // kept beside the row
        QVariant(QString(1500, u'€')),  // the same
        QVariant(false),
        QVariant(true),
        QVariant(std::numeric_limits<qint32>::min()),
        QVariant(qint32(-5)),
        QVariant(qint32(0)),
        QVariant(qint32(40000)),
        QVariant(qint64(-9007199254740993LL)),
        QVariant(std::numeric_limits<qint64>::max()),
        QVariant(1.5),
        QVariant(-0.0),
        QVariant(1e20),
        QVariant(std::numeric_limits<double>::infinity()),
        DecimalVariant(TDecimal{-1250, 2}),
        DecimalVariant(TDecimal{std::numeric_limits<qint64>::max(), 18}),
        DecimalVariant(TDecimal{0, 4}),
        QVariant(QDate(1, 1, 1)),
        QVariant(QDate(999, 7, 8)),
        QVariant(QDate(1899, 12, 30)),
        QVariant(QDate(2024, 2, 29)),
        QVariant(QDate(9999, 12, 31)),
        QVariant(QDate(-44, 3, 15)),
        QVariant(QTime(0, 0, 0, 1)),
        QVariant(QTime(23, 59, 59, 999)),
        QVariant(WallClock(QDate(2024, 3, 31), QTime(1, 30))),
        QVariant(WallClock(QDate(1899, 12, 30), QTime(0, 0))),
        QVariant(WallClock(QDate(1969, 12, 31), QTime(23, 59, 59, 999))),
        QVariant(WallClock(QDate(1600, 2, 29), QTime(12, 0, 0, 500))),
        QVariant(WallClock(QDate(1, 1, 1), QTime(0, 0))),
        QVariant(WallClock(QDate(9999, 12, 31), QTime(23, 59, 59, 999))),
        QVariant(WallClock(QDate(10000, 1, 1), QTime(0, 0))),
        QVariant(QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::LocalTime)),
        QVariant(QByteArray()),
        QVariant(QByteArray("")),
        QVariant(QByteArray("a")),
        QVariant(QByteArray("ab")),
        QVariant(QByteArray("abc")),
        QVariant(QByteArray("\x00\xff\x80\x9f", 4)),
        QVariant(QByteArray::fromHex("00112233445566778899aabbccddeeff")),
        QVariant(QByteArray(3000, '\x81')), // kept beside the row
        QVariant(QStringList{u"a"_s}),
    };
    TkbmMemTable table;
    for (const TColumn &c : columns)
        table.FieldDefs().Add(QString::fromLatin1(c.Name), c.Type, c.Size);
    table.Open();
    // Each value as it is, in every field.
    for (const QVariant &value : values) {
        table.Append();
        for (int f = 0; f < table.FieldCount(); ++f)
            table.SetFieldValueAsKept(*table.Fields()[f], value);
        table.Post();
    }
    TtlXSVParser parser;
    const auto written = [&parser](TField &AField) {
        QByteArray text = "(stale)";
        try {
            parser.ExportField(AField, text);
            return text;
        } catch (const EtlError &e) {
            return "refused: " + e.Message().toUtf8();
        }
    };
    int row = 0;
    for (table.First(); !table.Eof(); table.Next(), ++row) {
        std::vector<QByteArray> stored;
        for (int f = 0; f < table.FieldCount(); ++f)
            stored.push_back(written(*table.Fields()[f]));
        table.Edit();
        for (int f = 0; f < table.FieldCount(); ++f)
            EXPECT_EQ(stored[size_t(f)], written(*table.Fields()[f]))
                << "value " << row << " (" << values[row].typeName() << " "
                << values[row].toString().left(40).toStdString() << ") in " << columns[f].Name;
        table.Cancel();
    }
    EXPECT_EQ(row, static_cast<int>(std::size(values)));
}

// The writer reckons the calendar itself: every year of four digits, the days around the
// turns of the centuries and the leap days, as Qt writes them.
TEST(XSVWriter, WritesDatesAsQtReckonsThem)
{
    TkbmMemTable table;
    table.FieldDefs().Add(u"DIA"_s, ftDate);
    table.FieldDefs().Add(u"QUANDO"_s, ftTimeStamp);
    table.Open();
    std::vector<QDate> dates;
    for (QDate d(1, 1, 1); d.year() <= 9999; d = d.addDays(89))
        dates.push_back(d);
    for (const int year : {4, 100, 400, 1582, 1600, 1700, 1899, 1900, 1969, 1970, 2000, 2024, 2100, 9999})
        for (QDate d(year, 1, 1); d.year() == year; d = d.addDays(1))
            dates.push_back(d);
    const QTime time(23, 59, 59, 999);
    for (const QDate &d : dates) {
        table.Append();
        table.Fields()[0]->SetAsDate(d);
        table.Fields()[1]->SetAsDateTime(WallClock(d, time));
        table.Post();
    }
    TtlXSVParser parser;
    ASSERT_EQ(parser.ExportDataSet(&table, u"T"_s), static_cast<int>(dates.size()));
    const QList<QByteArray> lines = parser.Buffer().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(dates.size()) + 3); // the two header lines, the last LF
    for (size_t i = 0; i < dates.size(); ++i) {
        const QString day = dates[i].toString(u"yyyy-MM-dd"_s);
        ASSERT_EQ(lines[qsizetype(i) + 2].toStdString(),
                  (day + u'|' + day + u' ' + time.toString(u"HH:mm:ss.zzz"_s)).toStdString());
    }
}

TEST(XSVWriter, WritesNoFileForNoRows)
{
    TOneColumn column;
    TtlXSVParser parser;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"t.xsv"_s);
    EXPECT_EQ(parser.ExportDataSet(&column.Table, u"T"_s, path), 0);
    EXPECT_EQ(parser.ExportDataSet(nullptr, u"T"_s, path), 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(parser.SaveToFile(path));
}

TEST(XSVReader, IsWiderThanTheWriter)
{
    struct TCase
    {
        QByteArray Token;
        QVariant Expected; // invalid: NULL
    };
    const TCase cases[] = {
        {"\\\xf8"
         "a7",
         u"§"_s},
        {"a\\\xf8"
         "zzb",
         u"ab"_s},                  // invalid digits: consumed, nothing added
        {"a\\qb", u"ab"_s},         // an unknown escape drops its byte
        {"abc\\0", QVariant()},     // the null mark throws away what came before
        {"\\0\\q", QString()},      // ... and an unknown escape cancels it
        {"abc\\\xa7YWI=", u"ab"_s}, // the Base64 mark too
        {"\\\xa7", QString()},      // Base64 with nothing after it: empty
        {"a\tb\rc", u"a\tb\rc"_s},  // raw control bytes are characters
        {"\\\\x", u"x"_s},          // an escaped backslash is an unknown escape
    };
    for (const TCase &c : cases) {
        TOneColumn table;
        TtlXSVParser parser;
        ASSERT_TRUE(parser.ImportText(OneColumnFile(c.Token), &table.Table, u"T"_s))
            << c.Token.toStdString() << ": " << parser.LastError().toStdString();
        table.Table.First();
        EXPECT_EQ(table.Table.Fields()[0]->Value(), c.Expected) << c.Token.toStdString();
    }
    // A separator acts even right after a backslash; the escape then applies to the byte after
    // it, here the null mark of the second value.
    TkbmMemTable two;
    two.FieldDefs().Add(u"A"_s, ftString, 5);
    two.FieldDefs().Add(u"B"_s, ftString, 5);
    two.Open();
    TtlXSVParser parser;
    ASSERT_TRUE(parser.ImportText("\\TT;2\n\\FA;0;1|B;0;1\nx\\|0y\n", &two, u"T"_s))
        << parser.LastError().toStdString();
    two.First();
    EXPECT_EQ(two.Fields()[0]->AsString(), u"x"_s);
    EXPECT_TRUE(two.Fields()[1]->IsNull());
}

TEST(XSVReader, ReadsEmptyTokensAsTheirTypesAsk)
{
    // An empty token is an empty text for the four text types and no value for the others.
    TkbmMemTable table;
    table.FieldDefs().Add(u"S"_s, ftString, 5);
    table.FieldDefs().Add(u"I"_s, ftInteger);
    table.FieldDefs().Add(u"D"_s, ftDate);
    table.FieldDefs().Add(u"M"_s, ftMemo);
    table.Open();
    TtlXSVParser parser;
    ASSERT_TRUE(parser.ImportText("\\TT;4\n\\FS;6;1|I;4;3|D;4;9|M;0;16\n|||\n", &table, u"T"_s));
    table.First();
    EXPECT_FALSE(table.Fields()[0]->IsNull());
    EXPECT_TRUE(table.Fields()[1]->IsNull());
    EXPECT_TRUE(table.Fields()[2]->IsNull());
    EXPECT_FALSE(table.Fields()[3]->IsNull());
}

TEST(XSVReader, ParsesDatesAndTimesLeniently)
{
    struct TCase
    {
        const char *Text;
        QDateTime Expected; // invalid: refused
    };
    const QDate epoch = DelphiEpoch();
    const TCase cases[] = {
        {"2024-03-05 14:07:09.045", WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45))},
        {"2024-03-05T14:07:09", WallClock(QDate(2024, 3, 5), QTime(14, 7, 9))},
        {"2024-03-05 14:07", WallClock(QDate(2024, 3, 5), QTime(14, 7))},
        {"2024-03-05", WallClock(QDate(2024, 3, 5))},
        {"14:07:09.045", WallClock(epoch, QTime(14, 7, 9, 45))},
        {"2024-13-01", QDateTime()},
        {"2024-02-30", QDateTime()},
        {"14:75", QDateTime()},
        {"24:00:00", QDateTime()},
        {"2024-03-05 xx:00", QDateTime()},
        {"12345", QDateTime()},
        {"99999999999999-1-1", QDateTime()},
        // Numbers of up to nine characters, as an integer's text reads (a sign too).
        {"0999-7-8 000000003:4", WallClock(QDate(999, 7, 8), QTime(3, 4))},
        {"2024-+3-05", WallClock(QDate(2024, 3, 5))},
        {"2024-03-05 14:07:09.0000000045", QDateTime()},
        {"2024-03-05 1x:07", QDateTime()},
    };
    for (const TCase &c : cases) {
        QDateTime value;
        const bool ok = TtlXSVParser::ParseDateTime(QByteArrayView(c.Text), value);
        EXPECT_EQ(ok, c.Expected.isValid()) << c.Text;
        if (ok) {
            EXPECT_EQ(value, c.Expected) << c.Text;
        }
    }
}

TEST(XSVReader, ReadsTheWritersDateTimesAsTheirDateAndTimeGiveThem)
{
    // Every day of the years around the leap rules, each at a time of its own: the writer's two
    // forms read to the wall clock that QDate and QTime give.
    for (const int year : {1, 4, 100, 1600, 1899, 1900, 1970, 2000, 2023, 2024, 9999}) {
        for (QDate day(year, 1, 1); day.isValid() && day.year() == year; day = day.addDays(1)) {
            const QTime time = QTime::fromMSecsSinceStartOfDay(int((day.dayOfYear() * 236'629'811LL) % 86'400'000));
            const QByteArray full = day.toString(u"yyyy-MM-dd "_s).toLatin1()
                                    + time.toString(u"HH:mm:ss.zzz"_s).toLatin1();
            QDateTime value;
            ASSERT_TRUE(TtlXSVParser::ParseDateTime(full, value)) << full.constData();
            EXPECT_EQ(value, WallClock(day, time)) << full.constData();
            EXPECT_EQ(value.date(), day) << full.constData();
            EXPECT_EQ(value.time(), time) << full.constData();
            EXPECT_EQ(value.timeSpec(), Qt::UTC) << full.constData();
            ASSERT_TRUE(TtlXSVParser::ParseDateTime(full.left(10), value)) << full.constData();
            EXPECT_EQ(value, WallClock(day)) << full.constData();
        }
    }
    // The writer's shapes with a date or time that does not exist, and ones that are not
    // quite the shape, which the lenient reading then takes or refuses.
    const struct
    {
        const char *Text;
        QDateTime Expected; // invalid: refused
    } cases[] = {
        {"2023-02-29 00:00:00.000", QDateTime()},
        {"1900-02-29", QDateTime()},
        {"2000-02-29", WallClock(QDate(2000, 2, 29))},
        {"2024-04-31", QDateTime()},
        {"2024-00-10", QDateTime()},
        {"2024-01-00", QDateTime()},
        {"0000-01-01", QDateTime()},
        {"2024-01-01 24:00:00.000", QDateTime()},
        {"2024-01-01 23:60:00.000", QDateTime()},
        {"2024-01-01 23:59:60.000", QDateTime()},
        {"2024-01-01 23:59:59.999", WallClock(QDate(2024, 1, 1), QTime(23, 59, 59, 999))},
        {"2024-01-01T23:59:59.999", WallClock(QDate(2024, 1, 1), QTime(23, 59, 59, 999))},
        {"2024-01-01 23:59:59,999", QDateTime()},
        {"2024-01-01 23:59:5/.999", QDateTime()},
        {"2024-01-01 2:59:59.9999", QDateTime()},
        {"2024-01-01 12:34:56.78:", WallClock(QDate(2024, 1, 1), QTime(12, 34, 56, 78))},
        {"+024-01-01", WallClock(QDate(24, 1, 1))},
        {"2024-1-01 ", WallClock(QDate(2024, 1, 1))},
        {"2024-01-0\xff", QDateTime()},
        {"2024/01/01", QDateTime()},
    };
    for (const auto &c : cases) {
        QDateTime value;
        const bool ok = TtlXSVParser::ParseDateTime(QByteArrayView(c.Text), value);
        EXPECT_EQ(ok, c.Expected.isValid()) << c.Text;
        if (ok) {
            EXPECT_EQ(value, c.Expected) << c.Text;
        }
    }
}

TEST(XSVReader, KeepsEveryDigitOfAPlainNumberOrRefusesIt)
{
    // Around the eight digits read at once, and the limits of each type; nullopt: refused.
    const struct
    {
        TFieldType Type;
        QByteArray Text;
        std::optional<QVariant> Expected;
    } cases[] = {
        {ftLargeint, "0", QVariant(qint64(0))},
        {ftLargeint, "-0", QVariant(qint64(0))},
        {ftLargeint, "1234567", QVariant(qint64(1234567))},
        {ftLargeint, "12345678", QVariant(qint64(12345678))},
        {ftLargeint, "-87654321", QVariant(qint64(-87654321))},
        {ftLargeint, "1000000000", QVariant(qint64(1000000000))},
        {ftLargeint, "123456789012345678", QVariant(qint64(123456789012345678))},
        {ftLargeint, "-999999999999999999", QVariant(qint64(-999999999999999999))},
        {ftLargeint, "9223372036854775807", QVariant(qint64(9223372036854775807))}, // 19 digits
        {ftLargeint, "9223372036854775808", std::nullopt},
        {ftLargeint, "1234567a", std::nullopt},
        {ftLargeint, "/2345678", std::nullopt},
        {ftLargeint, "123:5678", std::nullopt},
        {ftLargeint, "12345678\xb9", std::nullopt},
        {ftLargeint, "-", std::nullopt},
        {ftInteger, "2147483647", QVariant(qint32(2147483647))},
        {ftInteger, "-2147483648", QVariant(qint32(-2147483647 - 1))},
        {ftInteger, "2147483648", std::nullopt},
        {ftSmallint, "-32768", QVariant(qint32(-32768))},
        {ftSmallint, "32768", std::nullopt},
        {ftBCD, "12.5", DecimalVariant(TDecimal{1250, 2})},
        {ftBCD, ".5", DecimalVariant(TDecimal{50, 2})},
        {ftBCD, "-0.01", DecimalVariant(TDecimal{-1, 2})},
        {ftBCD, "12345678.9", DecimalVariant(TDecimal{1234567890, 2})},
        {ftBCD, "1234567890123456.78", DecimalVariant(TDecimal{123456789012345678, 2})},
        {ftBCD, "92233720368547758.07", DecimalVariant(TDecimal{std::numeric_limits<qint64>::max(), 2})},
        {ftBCD, "92233720368547758.08", std::nullopt},
        {ftBCD, "123456789012345678", std::nullopt}, // too large at two decimals
        {ftBCD, "1.234", std::nullopt},
        {ftBCD, "1.230", DecimalVariant(TDecimal{123, 2})},
        {ftBCD, "1.2.3", std::nullopt},
        {ftBCD, "12.", DecimalVariant(TDecimal{1200, 2})}, // the general reading takes it
    };
    for (const auto &c : cases) {
        TOneColumn column(c.Type, 2);
        TtlXSVParser parser;
        const bool ok = parser.ImportText(OneColumnFile(c.Text), &column.Table, u"T"_s);
        EXPECT_EQ(ok, c.Expected.has_value()) << c.Text.toStdString() << ": " << parser.LastError().toStdString();
        if (ok && c.Expected) {
            column.Table.First();
            const QVariant value = column.Table.Fields()[0]->Value();
            EXPECT_EQ(value, *c.Expected) << c.Text.toStdString();
            EXPECT_EQ(value.metaType(), c.Expected->metaType()) << c.Text.toStdString();
        }
    }
}

TEST(XSVReader, ValuesOfEveryLengthReadBackAroundTheSixteenBytesSearchedAtOnce)
{
    // Texts of 0 to 40 bytes with an escape at every place, among short values, so that the
    // ends of values fall everywhere within and across the blocks the reader searches at once;
    // a raw control byte, which our writer never leaves, is kept as it stands.
    TkbmMemTable table;
    table.FieldDefs().Add(u"A"_s, ftInteger);
    table.FieldDefs().Add(u"B"_s, ftString, 60);
    table.FieldDefs().Add(u"C"_s, ftString, 60);
    table.Open();
    QStringList expected;
    for (int size = 0; size <= 40; ++size) {
        for (int at = 0; at <= size; at += 7) {
            QString text(size, u'x');
            for (int i = 0; i < size; ++i)
                text[i] = QChar(u'a' + (i + size) % 26);
            if (at < size)
                text[at] = (size % 3 == 0) ? u'|' : (size % 3 == 1) ? u'\\' : u'\x01';
            table.Append();
            table.Fields()[0]->SetAsInteger(size * 100 + at);
            table.Fields()[1]->SetAsString(text);
            table.Fields()[2]->SetAsString(text.left(size % 5));
            table.Post();
            expected << text;
        }
    }
    TtlXSVParser writer;
    ASSERT_GT(writer.ExportDataSet(&table, u"T"_s), 0);
    const QByteArray raw = "\\TT;3\n\\FA;0;3|B;0;1|C;0;1\n7|a\x01"
                           "b\x09"
                           "c|\x02\n";
    for (const QByteArray &text : {writer.Buffer(), raw}) {
        TkbmMemTable back;
        back.CreateTableAs(table);
        back.Open();
        TtlXSVParser reader;
        ASSERT_TRUE(reader.ImportText(text, &back, u"T"_s)) << reader.LastError().toStdString();
        if (text == raw) {
            back.First();
            EXPECT_EQ(back.Fields()[1]->AsString(), u"a\x01"
                                                    u"b\tc"_s);
            EXPECT_EQ(back.Fields()[2]->AsString(), u"\x02"_s);
            continue;
        }
        ASSERT_EQ(back.RecordCount(), expected.size());
        int row = 0;
        for (back.First(); !back.Eof(); back.Next(), ++row) {
            EXPECT_EQ(back.Fields()[1]->AsString(), expected[row]) << row;
            EXPECT_EQ(back.Fields()[2]->AsString(), expected[row].left(expected[row].size() % 5)) << row;
        }
    }
}

TEST(XSVReader, ASubclassesImportFieldTakesEveryValue)
{
    // The reader's quick ways for plain and escaped values still hand each value to the
    // subclass's ImportField, and what it refuses fails the import as the base's refusals do.
    class TUpperParser : public TtlXSVParser
    {
    public:
        void ImportField(TField &AField, const QByteArray &AData, TXSVValueType AValueType) override
        {
            ++Calls;
            if (AData == "refuse")
                throw EXSVError(u"recusado"_s);
            TtlXSVParser::ImportField(AField, AData.toUpper(), AValueType);
        }
        int Calls = 0;
    };
    TkbmMemTable table;
    table.FieldDefs().Add(u"A"_s, ftString, 10);
    table.FieldDefs().Add(u"B"_s, ftString, 10);
    table.Open();
    TUpperParser parser;
    ASSERT_TRUE(parser.ImportText("\\TT;2\n\\FA;0;1|B;0;1\nab|c\\pd\n\\0|e\n", &table, u"T"_s));
    EXPECT_EQ(parser.Calls, 4);
    table.First();
    EXPECT_EQ(table.Fields()[0]->AsString(), u"AB"_s);
    EXPECT_EQ(table.Fields()[1]->AsString(), u"C|D"_s);
    table.Next();
    EXPECT_TRUE(table.Fields()[0]->IsNull());
    EXPECT_EQ(table.Fields()[1]->AsString(), u"E"_s);
    EXPECT_FALSE(parser.ImportText("\\TT;2\n\\FA;0;1|B;0;1\nx|refuse\n", &table, u"T"_s));
    EXPECT_TRUE(parser.LastError().contains(u"o valor refuse do campo B não pode ser guardado: recusado"_s))
        << parser.LastError().toStdString();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.RecordCount(), 2);
}

TEST(XSVReader, ImportsNothingAndSaysWhyForAFileThatCannotBeReadWhole)
{
    // Each file fails with the reason named: nothing is reported as a good import.
    struct TCase
    {
        QByteArray Text;
        const char *Says;
        int RowsKept;
    };
    const TCase cases[] = {
        {"", "vazio", 0},
        {"1|2\n", "tabela", 0},
        {"\\TT;2\n", "campos", 0},
        {"\\TT;2\n1|2\n", "\\F", 0},
        {"\\TOUTRA;2\n\\FA;0;3|B;0;1\n1|x\n", "OUTRA", 0},
        {"\\TT;0\n\\F\n\n", "campos", 0},
        // separators before the table mark do not shift the table line
        {"9;\\T991\n\\FA;0;3\n1\n", "991", 0},
        {"\\T;2\n\\FA;0;3|B;0;1\n1|x\n", "e não da tabela T", 0},
        {"\\TT;32768\n", "32768", 0},
        {"\\TT;-1\n", "-1", 0},
        {"\\TT;99999999999999999999\n", "99999999999999999999", 0},
        {"\\TT;x\n", "x", 0},
        {"\\TT;2\n\\FA;0;3\n1\n", "1 campos", 0},
        {"\\TT;2\n\\FA;0;3|B;0;1|C;0;1\n", "mais campos", 0},
        // a row cut short (no LF at the end): the rows before it stay, the import fails
        {"\\TT;2\n\\FA;0;3|B;0;1\n1|x\n2|y", "meio", 1},
        {"\\TT;2\n\\FA;0;3|B;0;1\n1|x|z\n", "mais valores", 0},
        {"\\TT;2\n\\FA;0;3|B;0;1\n1\n", "1 valores", 0},
        {"\\TT;2\n\\FA;0;3|B;0;1\n1;9|x\n", "';'", 0},
        // values the table cannot keep
        {"\\TT;2\n\\FA;0;3|B;0;1\n1|x\n99999999999|y\n", "99999999999", 1},
        {"\\TT;2\n\\FA;0;3|B;0;1\n1.5|x\n", "1.5", 0},
        {"\\TT;3\n\\FA;0;3|B;0;1|D;0;9\n1|x|2024-02-30\n", "2024-02-30", 0},
        {"\\TT;3\n\\FA;0;3|B;0;1|F;0;6\n1|x|um\n", "um", 0},
        {"\\TT;3\n\\FA;0;3|B;0;1|F;0;6\n1|x|\\\xa7!!\n", "Base64", 0},
        // a 0x00 byte in the file
        {QByteArray("\\TT;2\n\\FA;0;3|B;0;1\n1|x\n\0"
                    "2|y\n",
                    29),
         "0x00", 1},
        // no column the table has
        {"\\TT;1\n\\FZ;0;3\n1\n", "registos", 0},
    };
    for (const TCase &c : cases) {
        TkbmMemTable table;
        table.FieldDefs().Add(u"A"_s, ftInteger);
        table.FieldDefs().Add(u"B"_s, ftString, 5);
        table.FieldDefs().Add(u"D"_s, ftDate);
        table.FieldDefs().Add(u"F"_s, ftFloat);
        table.Open();
        TtlXSVParser parser;
        parser.SetBuffer(c.Text);
        EXPECT_FALSE(parser.ImportDataSet(&table, u"T"_s)) << c.Text.toStdString();
        EXPECT_TRUE(parser.LastError().contains(QString::fromUtf8(c.Says)))
            << c.Text.toStdString() << " -> " << parser.LastError().toStdString();
        EXPECT_EQ(table.State(), dsBrowse) << c.Text.toStdString();
        EXPECT_EQ(table.RecordCount(), c.RowsKept) << c.Text.toStdString();
    }
}

TEST(XSVReader, ARowThatCannotBePostedFailsTheImport)
{
    // The in-memory table refuses nothing on its own: the fault is injected before the post.
    TOneColumn table(ftInteger);
    int posts = 0;
    table.Table.BeforePost = [&posts](TDataSet &) {
        if (++posts == 2)
            throw EDatabaseError(u"recusado"_s);
    };
    TtlXSVParser parser;
    EXPECT_FALSE(parser.ImportText("\\TT;1\n\\FV;0;3\n1\n2\n3\n", &table.Table, u"T"_s));
    EXPECT_TRUE(parser.LastError().contains(u"recusado"_s)) << parser.LastError().toStdString();
    EXPECT_TRUE(parser.LastError().startsWith(u"Linha 4"_s)) << parser.LastError().toStdString();
    EXPECT_EQ(parser.ImportedRecordCount(), 1);
    EXPECT_EQ(table.Table.State(), dsBrowse);
    EXPECT_EQ(table.Table.RecordCount(), 1);
}

TEST(XSVReader, ChoosesTheTableByTheTableLineAndSkipsComputedColumns)
{
    class TFinder : public TtlXSVParser
    {
    public:
        TDataSet *FindDataSet(const QString &ATableName) override
        {
            Asked << ATableName;
            return ATableName == u"TAB_CÂMBIO"_s ? &Table : nullptr;
        }
        QStringList Asked;
        TkbmMemTable Table;
    } finder;
    TFieldDef def;
    def.Name = u"A"_s;
    def.DataType = ftInteger;
    finder.Table.FieldDefs().Add(def);
    def.Name = u"TOTAL"_s;
    def.ReadOnly = true; // computed by the database
    finder.Table.FieldDefs().Add(def);
    // The table name is upper-cased; the table is opened.
    ASSERT_TRUE(finder.ImportText("\\Ttab_c\xe2mbio;2\n\\FA;0;3|TOTAL;0;3\n4|99\n", nullptr, QString()))
        << finder.LastError().toStdString();
    EXPECT_EQ(finder.Asked, QStringList{u"TAB_CÂMBIO"_s});
    finder.Table.First();
    EXPECT_EQ(finder.Table.Fields()[0]->AsInteger(), 4);
    EXPECT_TRUE(finder.Table.Fields()[1]->IsNull());
    EXPECT_FALSE(finder.ImportText("\\TNENHUMA;1\n\\FA;0;3\n4\n", nullptr, QString()));
    EXPECT_TRUE(finder.LastError().contains(u"NENHUMA"_s));
}

TEST(XSVReader, AFileThatCannotBeOpenedIsAStreamError)
{
    TOneColumn table;
    TtlXSVParser parser;
    QTemporaryDir dir;
    EXPECT_THROW(parser.ImportDataSet(&table.Table, QString(), dir.filePath(u"nenhum.xsv"_s)), EStreamError);
    QFile empty(dir.filePath(u"vazio.xsv"_s));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(parser.ImportDataSet(&table.Table, QString(), empty.fileName()));
}

TEST(XSVReader, ReadsBackWhatTheWriterWroteForEveryByte)
{
    // Every byte the code page has, through a text and through a blob.
    QString text;
    QByteArray bytes;
    for (int b = 1; b < 256; ++b) {
        text += FromAnsiChar(static_cast<unsigned char>(b));
        bytes += static_cast<char>(b);
    }
    bytes += '\0';
    TkbmMemTable table;
    table.FieldDefs().Add(u"T"_s, ftString, 300);
    table.FieldDefs().Add(u"B"_s, ftBlob);
    table.Open();
    table.Append();
    table.Fields()[0]->SetAsString(text);
    table.Fields()[1]->SetAsBytes(bytes);
    table.Post();
    TtlXSVParser parser;
    ASSERT_EQ(parser.ExportDataSet(&table, u"X"_s), 1);
    const QByteArray file = parser.Buffer();
    EXPECT_EQ(file.count('\n'), 3);
    EXPECT_FALSE(file.contains('\r'));

    TkbmMemTable back;
    back.FieldDefs().Add(u"T"_s, ftString, 300);
    back.FieldDefs().Add(u"B"_s, ftBlob);
    back.Open();
    ASSERT_TRUE(parser.ImportDataSet(&back, u"X"_s)) << parser.LastError().toStdString();
    back.First();
    EXPECT_EQ(back.Fields()[0]->AsString(), text);
    EXPECT_EQ(back.Fields()[1]->AsBytes(), bytes);
}

// What the writer writes the reader reads back to the same values, and written again it gives
// the same bytes: every kind of value the reader takes at once (plain digits, decimals, date-
// times, texts with and without escapes, NULL, Base64) and the ones it reads byte by byte.
TEST(XSVRoundTrip, EveryValueReadsBackAndWritesTheSameBytes)
{
    const auto declare = [](TkbmMemTable &ATable) {
        TFieldDefs &d = ATable.FieldDefs();
        d.Add(u"ID"_s, ftLargeint);
        d.Add(u"Q"_s, ftSmallint);
        d.Add(u"I"_s, ftInteger);
        d.Add(u"S"_s, ftString, 40);
        d.Add(u"V"_s, ftBCD, 4);
        d.Add(u"W"_s, ftTimeStamp);
        d.Add(u"D"_s, ftDate);
        d.Add(u"M"_s, ftMemo);
        d.Add(u"B"_s, ftBlob);
        ATable.Open();
    };
    struct TRow
    {
        QVariantList Values; // ID, Q, I, S, V, W, D, M, B
    };
    const QVariant null;
    const QDateTime epoch = WallClock(QDate(1899, 12, 30));
    const TRow rows[] = {
        {{Q_INT64_C(-9223372036854775807) - 1, -32768, -2147483647 - 1, u""_s, DecimalVariant({0, 4}), epoch,
          QDate(1, 1, 1), u""_s, null}},
        {{Q_INT64_C(9223372036854775807), 32767, 2147483647, u"a|b;c\\d\n\r\t\b€§ø\x01 ação"_s,
          DecimalVariant({-123456789012345678, 4}), WallClock(QDate(9999, 12, 31), QTime(23, 59, 59, 999)),
          QDate(9999, 12, 31), u"nota|;\\\n"_s, QByteArray("\0\1|;\\\n\xff", 7)}},
        {{0, 0, 0, u"simples"_s, DecimalVariant({15000, 4}), WallClock(QDate(2024, 3, 31), QTime(1, 30)),
          QDate(2024, 2, 29), null, null}},
        {{1, null, null, null, null, null, null, u"só"_s, QByteArray("x")}},
        {{2, 7, -7, u"\\"_s, DecimalVariant({-1, 4}), WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45)),
          QDate(2024, 3, 5), u"|"_s, QByteArray("|")}},
    };
    TkbmMemTable source;
    declare(source);
    for (const TRow &row : rows) {
        source.Append();
        for (int i = 0; i < row.Values.size(); ++i)
            source.Fields()[i]->SetValue(row.Values[i]);
        source.Post();
    }
    TtlXSVParser writer;
    ASSERT_EQ(writer.ExportDataSet(&source, u"T"_s), int(std::size(rows)));
    const QByteArray file = writer.Buffer();

    TkbmMemTable back;
    declare(back);
    TtlXSVParser reader;
    ASSERT_TRUE(reader.ImportText(file, &back, u"T"_s)) << reader.LastError().toStdString();
    ASSERT_EQ(back.RecordCount(), int(std::size(rows)));
    // Value for value, as the source table holds them.
    source.First();
    back.First();
    for (; !source.Eof(); source.Next(), back.Next())
        for (int i = 0; i < source.FieldCount(); ++i)
            EXPECT_EQ(back.Fields()[i]->Value(), source.Fields()[i]->Value())
                << source.Fields()[i]->FieldName().toStdString() << " of row " << source.RecNo();
    TtlXSVParser again;
    ASSERT_EQ(again.ExportDataSet(&back, u"T"_s), int(std::size(rows)));
    EXPECT_EQ(again.Buffer(), file);

    // A value the field cannot hold is refused with the field's reason, not stored cut.
    TkbmMemTable small;
    declare(small);
    TtlXSVParser refusing;
    EXPECT_FALSE(refusing.ImportText("\\TT;2\n\\FID;8;25|Q;2;2\n1|32768\n"_ba, &small, u"T"_s));
    EXPECT_FALSE(refusing.LastError().isEmpty());
    EXPECT_FALSE(refusing.ImportText("\\TT;2\n\\FID;8;25|V;34;8\n1|0.00001\n"_ba, &small, u"T"_s));
    EXPECT_TRUE(refusing.LastError().contains(u"V"_s)) << refusing.LastError().toStdString();
}

// ---------------------------------------------------------------- decimals

TEST(XSVDecimals, WrittenInTheFormOfTheirDoubleWithEveryDigit)
{
    const qint64 kMax = std::numeric_limits<qint64>::max();
    const qint64 kMin = std::numeric_limits<qint64>::min();
    const struct
    {
        qint64 Raw;
        int Scale;
        const char *Text;
    } cases[] = {
        {125, 2, "1.25"},
        {-5, 2, "-0.05"},
        {0, 4, "0"},
        {1, 8, "1E-8"},
        {1200, 2, "12"},
        {1234567890123456, 2, "12345678901234.56"},
        // more digits than a double keeps: every one of them, in the same form
        {999999999999999999, 4, "99999999999999.9999"},
        {kMax, 4, "922337203685477.5807"},
        {kMin, 4, "-922337203685477.5808"},
        {kMax, 0, "9.223372036854775807E18"},
        {kMin, 18, "-9.223372036854775808"},
        {123456789012345678, 18, "0.123456789012345678"},
    };
    for (const auto &c : cases) {
        const TDecimal value{c.Raw, c.Scale};
        EXPECT_EQ(TtlXSVParser::FormatDecimalValue(value), QByteArray(c.Text)) << c.Text;
        // Where a double holds the value, the text is the one its double always had.
        double d = 0;
        if (ScaledToDouble(c.Raw, c.Scale, d)) {
            EXPECT_EQ(TtlXSVParser::FormatDecimalValue(value), TtlXSVParser::FormatFloatValue(d)) << c.Text;
        }
    }
    // The same over many values of every scale that a double holds.
    std::uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int scale = int(seed >> 59) % 19;
        const qint64 raw = qint64(seed >> 11) % 1000000000000000 - 500000000000000;
        double d = 0;
        ASSERT_TRUE(ScaledToDouble(raw, scale, d));
        ASSERT_EQ(TtlXSVParser::FormatDecimalValue({raw, scale}), TtlXSVParser::FormatFloatValue(d))
            << raw << " at scale " << scale;
    }
}

TEST(XSVDecimals, EveryNumeric18EdgeTravelsExactlyThroughTheTableAndTheFile)
{
    // Rows the server casts itself, read into an in-memory table, written to a file, read into
    // another one and written back through parameters: the server finds them equal.
    tltest::TTestDatabase db;
    QString columns;
    for (int s = 0; s <= 18; ++s)
        columns += u", N%1 NUMERIC(18,%1)"_s.arg(s);
    db.Exec(u"CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY%1)"_s.arg(columns));
    db.Exec(u"CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY%1)"_s.arg(columns));
    const qint64 raws[] = {std::numeric_limits<qint64>::max(),
                           std::numeric_limits<qint64>::min(),
                           999999999999999999,
                           -123456789012345678,
                           1,
                           0};
    int id = 0;
    for (const qint64 raw : raws) {
        QString values;
        for (int s = 0; s <= 18; ++s)
            values += u", CAST('%1' AS NUMERIC(18,%2))"_s.arg(ScaledToText(raw, s)).arg(s);
        db.Exec(u"INSERT INTO A VALUES (%1%2)"_s.arg(++id).arg(values));
    }
    db.Exec(u"INSERT INTO A (ID) VALUES (%1)"_s.arg(++id)); // and NULLs

    auto connection = db.NewConnection();
    connection->Open();
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(connection.get());
    tr.TRParams() = QStringList{u"write"_s, u"wait"_s, u"rec_version"_s, u"read_committed"_s};
    TpFIBDataSet source;
    source.SetDatabase(connection.get());
    source.SetTransaction(&tr);
    source.SetOptions(poStartTransaction);
    source.SetSelectSQL(u"SELECT * FROM A ORDER BY ID"_s);
    source.Open();
    TkbmMemTable sent;
    sent.CreateTableAs(source);
    sent.Open();
    for (source.First(); !source.Eof(); source.Next()) {
        sent.Append();
        for (int i = 0; i < source.FieldCount(); ++i)
            sent.Fields()[i]->SetValue(source.Fields()[i]->Value());
        sent.Post();
    }
    TtlXSVParser writer;
    ASSERT_EQ(writer.ExportDataSet(&sent, u"A"_s), id);
    EXPECT_TRUE(writer.Buffer().contains("|99999999999999.9999|")) << writer.Buffer().toStdString();
    EXPECT_TRUE(writer.Buffer().contains("|-922337203685477.5808|")) << writer.Buffer().toStdString();

    TkbmMemTable received;
    received.CreateTableAs(source);
    received.Open();
    TtlXSVParser reader;
    reader.SetBuffer(writer.Buffer());
    ASSERT_TRUE(reader.ImportDataSet(&received, u"A"_s)) << reader.LastError().toStdString();
    ASSERT_EQ(received.RecordCount(), id);
    source.Close();

    TpFIBQuery insert;
    insert.SetDatabase(connection.get());
    insert.SetTransaction(&tr);
    insert.SetOptions(qoStartTransaction);
    insert.SetSQL(u"INSERT INTO B VALUES (%1)"_s.arg(QStringList(20, u"?"_s).join(u',')));
    for (received.First(); !received.Eof(); received.Next()) {
        QVariantList row;
        for (int i = 0; i < received.FieldCount(); ++i) {
            row << received.Fields()[i]->Value();
            if (i > 0 && row.last().isValid()) {
                EXPECT_TRUE(IsDecimal(row.last()) || row.last().typeId() == QMetaType::LongLong) << i;
            }
        }
        insert.ExecWP(row);
    }
    tr.Commit();
    QStringList differs;
    for (int s = 0; s <= 18; ++s)
        differs << u"A.N%1 IS DISTINCT FROM B.N%1"_s.arg(s);
    EXPECT_EQ(
        connection->QueryValue(u"SELECT COUNT(*) FROM A JOIN B ON B.ID = A.ID WHERE %1"_s.arg(differs.join(u" OR "_s)))
            .toInt(),
        0);
    EXPECT_EQ(connection->QueryValue(u"SELECT COUNT(*) FROM B"_s).toInt(), id);
}

TEST(XSVDecimals, AValueTheFieldCannotKeepIsRefusedNotRounded)
{
    const struct
    {
        int Scale;
        QByteArray Value;
        const char *Says;
    } cases[] = {
        {2, "1.235", "1.235"},
        {0, "12.5", "12.5"},
        {4, "922337203685477.5808", "922337203685477.5808"},
        {4, "-922337203685477.5809", "-922337203685477.5809"},
        {18, "1E-19", "1E-19"},
        {2, "\\\xa7MS4yMzU=", "1.235"}, // the same through the Base64 form
        {2, "1e400", "1e400"},
        {2, "12x", "12x"},
    };
    for (const auto &c : cases) {
        TOneColumn column(ftBCD, c.Scale);
        TtlXSVParser parser;
        EXPECT_FALSE(parser.ImportText(OneColumnFile(c.Value), &column.Table, u"T"_s)) << c.Value.toStdString();
        EXPECT_TRUE(parser.LastError().contains(QString::fromLatin1(c.Says))
                    || parser.LastError().contains(u"Base64"_s))
            << parser.LastError().toStdString();
        EXPECT_EQ(column.Table.State(), dsBrowse);
        EXPECT_EQ(column.Table.RecordCount(), 0) << c.Value.toStdString();
    }
    // What fits arrives exactly, trailing zeros or an exponent aside.
    TOneColumn column(ftBCD, 4);
    TtlXSVParser parser;
    ASSERT_TRUE(parser.ImportText("\\TT;1\n\\FV;0;8\n922337203685477.5807\n1.50000\n1E-4\n\\\xa7MTIuNQ==\n",
                                  &column.Table, u"T"_s))
        << parser.LastError().toStdString();
    const char *expected[] = {"922337203685477.5807", "1.5", "0.0001", "12.5"};
    column.Table.First();
    for (const char *text : expected) {
        ASSERT_FALSE(column.Table.Eof());
        EXPECT_EQ(column.Table.Fields()[0]->AsString(), QString::fromLatin1(text));
        column.Table.Next();
    }
}

// ---------------------------------------------------------------- failures leave no row open

TEST(XSVReader, AZeroByteInsideARowOverAnExistingRowPostsNothing)
{
    TkbmMemTable table;
    table.FieldDefs().Add(u"A"_s, ftInteger);
    table.FieldDefs().Add(u"B"_s, ftString, 5);
    table.FieldDefs().Add(u"C"_s, ftString, 5);
    table.Open();
    TtlXSVParser parser;
    ASSERT_TRUE(parser.ImportText("\\TT;3\n\\FA;0;3|B;0;1|C;0;1\n1|x|y\n", &table, u"T"_s));
    // The same key again, cut by a 0x00 after its first values.
    const QByteArray text("\\TT;3\n\\FA;0;3|B;0;1|C;0;1\n2|u|v\n1|z\0|w\n", 40);
    EXPECT_FALSE(parser.ImportText(text, &table, u"T"_s));
    EXPECT_TRUE(parser.LastError().contains(u"0x00"_s)) << parser.LastError().toStdString();
    EXPECT_EQ(parser.ImportedRecordCount(), 1);
    EXPECT_EQ(table.State(), dsBrowse);
    // The next move or append posts nothing of the row that was cut.
    table.First();
    table.Append();
    table.Cancel();
    ASSERT_EQ(table.RecordCount(), 2);
    EXPECT_TRUE(table.Locate(u"A"_s, 1));
    EXPECT_EQ(table.FieldByName(u"C"_s)->AsString(), u"y"_s);
    EXPECT_FALSE(table.Locate(u"B"_s, u"z"_s));
}

TEST(XSVReader, AnErrorRaisedMidRowLeavesNoRowOpen)
{
    // The silent abort from a handler, thrown in the middle of a row: it propagates, and the row
    // is cancelled on its way out.
    TOneColumn column(ftInteger);
    column.Table.FieldDefs().Add(u"W"_s, ftInteger);
    column.Table.Close();
    column.Table.Open();
    TtlXSVParser parser;
    parser.OnImportFieldEvent = [](TField &AField, QByteArray &, bool &, bool &, TXSVValueType) {
        if (AField.FieldName() == u"W"_s)
            throw EAbort();
    };
    EXPECT_THROW(parser.ImportText("\\TT;2\n\\FV;0;3|W;0;3\n1|2\n", &column.Table, u"T"_s), EAbort);
    EXPECT_EQ(column.Table.State(), dsBrowse);
    column.Table.First();
    EXPECT_EQ(column.Table.RecordCount(), 0);
}

TEST(XSVReader, RefusesNaNAndInfinitiesInEveryForm)
{
    const QByteArray values[] = {"nan",
                                 "inf",
                                 "-inf",
                                 "NaN",
                                 "1e309",
                                 "\\\xa7"
                                 "bmFu",
                                 "\\\xa7"
                                 "aW5m",
                                 "\\\xa7"
                                 "LWluZg==",
                                 "\\\xa7"
                                 "MWUzMDk="};
    for (const TFieldType type : {ftFloat, ftCurrency, ftBCD}) {
        for (const QByteArray &value : values) {
            TOneColumn column(type, 2);
            TtlXSVParser parser;
            EXPECT_FALSE(parser.ImportText(OneColumnFile(value), &column.Table, u"T"_s))
                << value.toStdString() << " as " << FieldTypeName(type).toStdString();
            EXPECT_EQ(column.Table.State(), dsBrowse);
            EXPECT_EQ(column.Table.RecordCount(), 0) << value.toStdString();
        }
    }
}

TEST(XSVReader, ErrorsQuoteAShortPrefixOfABadValue)
{
    const QByteArray big = "x" + QByteArray(10 * 1024 * 1024, '9');
    for (const TFieldType type : {ftInteger, ftFloat, ftBCD, ftDate, ftBoolean, ftGuid}) {
        TOneColumn column(type, 2);
        TtlXSVParser parser;
        EXPECT_FALSE(parser.ImportText(OneColumnFile(big), &column.Table, u"T"_s)) << FieldTypeName(type).toStdString();
        EXPECT_LT(parser.LastError().size(), 300) << FieldTypeName(type).toStdString();
        EXPECT_TRUE(parser.LastError().contains(u"x999"_s)) << parser.LastError().left(300).toStdString();
    }
    // Through the Base64 form, and as a table name.
    TOneColumn column(ftInteger);
    TtlXSVParser parser;
    EXPECT_FALSE(parser.ImportText(OneColumnFile("\\\xa7" + big.toBase64()), &column.Table, u"T"_s));
    EXPECT_LT(parser.LastError().size(), 300);
    EXPECT_FALSE(parser.ImportText("\\T" + big + ";1\n\\FV;0;3\n1\n", nullptr, QString()));
    EXPECT_LT(parser.LastError().size(), 300);
    EXPECT_TRUE(parser.LastError().contains(u"X999"_s)) << parser.LastError().left(300).toStdString();
}

TEST(XSVReader, AValuePastTheCeilingIsRefusedWithAClearError)
{
    EXPECT_EQ(TtlXSVParser().MaxValueSize(), qsizetype(64) * 1024 * 1024);
    const struct
    {
        TFieldType Type;
        QByteArray Value;
        bool Taken;
    } cases[] = {
        {ftString, QByteArray(1024, 'a'), true},
        {ftString, QByteArray(1025, 'a'), false},
        {ftBlob, "\\\xa7" + QByteArray(700, 'z').toBase64(), true},
        {ftBlob, "\\\xa7" + QByteArray(800, 'z').toBase64(), false},
        // an escape counts as the byte it stands for
        {ftString, QByteArray(1024, '|').replace("|", "\\p"), true},
    };
    for (const auto &c : cases) {
        TOneColumn column(c.Type, 2000);
        TtlXSVParser parser;
        parser.SetMaxValueSize(1024);
        const bool ok = parser.ImportText("\\TT;2\n\\FV;0;1|W;0;3\n" + c.Value + "|1\n2|3\n", &column.Table, u"T"_s);
        EXPECT_EQ(ok, c.Taken) << c.Value.size() << ": " << parser.LastError().toStdString();
        if (!c.Taken) {
            EXPECT_TRUE(parser.LastError().contains(u"campo V tem mais de 1024 bytes"_s))
                << parser.LastError().toStdString();
            EXPECT_EQ(column.Table.State(), dsBrowse);
            EXPECT_EQ(column.Table.RecordCount(), 0);
        }
    }
    // A setting may raise it.
    TOneColumn column(ftString, 5000);
    TtlXSVParser parser;
    parser.SetMaxValueSize(4096);
    EXPECT_TRUE(parser.ImportText(OneColumnFile(QByteArray(3000, 'b')), &column.Table, u"T"_s))
        << parser.LastError().toStdString();
}

namespace {

// Every row of a table as text, each value with its type, to compare two reads.
QStringList RowsOf(TDataSet &ATable)
{
    QStringList rows;
    for (ATable.First(); !ATable.Eof(); ATable.Next()) {
        QString row;
        for (int i = 0; i < ATable.FieldCount(); ++i) {
            const TField &field = *ATable.Fields()[i];
            const QVariant value = field.Value();
            row += field.IsNull() ? u"null|"_s
                   : value.typeId() == QMetaType::QByteArray
                       ? u"bytes:"_s + QString::fromLatin1(value.toByteArray().toHex()) + u'|'
                       : QString::fromUtf8(value.typeName()) + u':' + value.toString() + u'|';
        }
        rows << row;
    }
    return rows;
}

// What one read gave: its answer, error, counts and the rows it left in the table.
struct TReadResult
{
    bool Ok = false;
    QString Error;
    int Imported = 0;
    QStringList Skipped;
    QStringList Rows;
    bool operator==(const TReadResult &) const = default;
};

std::ostream &operator<<(std::ostream &AOut, const TReadResult &AResult)
{
    return AOut << (AResult.Ok ? "ok" : "failed") << ", " << AResult.Imported
                << " rows: " << AResult.Error.toStdString() << " [" << AResult.Rows.join(u" / "_s).toStdString() << "]";
}

// A table of many kinds of column; one row is there before each read.
struct TManyColumns
{
    TManyColumns()
    {
        TFieldDefs &d = Table.FieldDefs();
        d.Add(u"A"_s, ftInteger);
        d.Add(u"B"_s, ftString, 40);
        d.Add(u"M"_s, ftMemo);
        d.Add(u"IMAGEM"_s, ftBlob);
        d.Add(u"D"_s, ftDate);
        d.Add(u"F"_s, ftFloat);
        Table.Open();
        Table.Append();
        Table.Fields()[0]->SetAsInteger(-1);
        Table.Post();
    }
    TkbmMemTable Table;
};

TReadResult ReadWith(const std::function<bool(TtlXSVParser &, TDataSet &)> &ARead, qsizetype AMaxValueSize)
{
    TManyColumns columns;
    TtlXSVParser parser;
    parser.SetMaxValueSize(AMaxValueSize);
    TReadResult result;
    result.Ok = ARead(parser, columns.Table);
    result.Error = parser.LastError();
    result.Imported = parser.ImportedRecordCount();
    result.Skipped = parser.SkippedFields();
    EXPECT_EQ(columns.Table.State(), dsBrowse);
    result.Rows = RowsOf(columns.Table);
    return result;
}

} // namespace

TEST(XSVReader, AFileReadInBlocksOfAnySizeReadsAsTheWholeText)
{
    // Each text is read whole from the buffer, then from its file in blocks of every size from
    // one byte to more than the file: every byte position is the edge of a block once, so that
    // a value, an escape, a mark, a Base64 run and a line end are each cut at every byte, and
    // the fast ways of the reader meet the edges too.
    const QByteArray head = "\\TT;6\n\\FA;0;3|B;0;1|M;0;16|IMAGEM;0;15|D;0;9|F;0;6\n";
    const QByteArray base64 = "\\\xa7" + QByteArray("bytes \x00\x01\xff of a picture", 23).toBase64();
    const struct
    {
        QByteArray Text;
        qsizetype MaxValueSize;
    } cases[] = {
        // every escape, NULL, Base64 and plain values of more than sixteen bytes
        {head + "1|a\\pb\\lc\\cd\\ee\\tf\\rg\\bh|\\\xf8" "41\\\xf8" "e9\\\xf8" "0A|" + base64 + "|2024-03-05|1.5\n"
                + "2|\\0|uma nota bem mais longa do que dezasseis bytes|\\0||\n"
                + "3|x\\zy|\\\xf8" "zz|" + base64 + "|\\0|-2.5E-7\n",
         1024},
        // the hand-written file of the other tests: its own columns, some the table lacks
        {Fixture(u"rows.xsv"_s).replace("TAB_TESTE", "T").replace("\\FID;", "\\FA;").replace("|NOME;", "|B;")
             .replace("|NOTAS;", "|M;"),
         1024},
        // separators before the marks, a field line with extra parts
        {"9;\\TT;2\n;\\FA;0;3;7|B;0;1\n5|cinco\n", 1024},
        // an escape, a "\ø" and its first digit, the Base64 mark as the text's last bytes
        {head + "1|a||||\n\\", 1024},
        {head + "1|a||||\n2|\\\xf8", 1024},
        {head + "1|a||||\n2|\\\xf8" "4", 1024},
        {head + "1|a||||\n2|b|||\\\xa7", 1024},
        // the failures: a row cut short, a 0x00 (its position counts from the file's start), a
        // ';' in a row, too many values, a value the table refuses
        {head + "1|a||||\n2|b|c", 1024},
        {head + "1|a||||\n2|b\0c||||\n"_ba, 1024},
        {head + "1|a;b||||\n", 1024},
        {head + "1|a|||||\n", 1024},
        {head + "1|a|||2024-02-30|\n", 1024},
        {head + "x1|a||||\n", 1024},
        // values past the ceiling, plain, escaped and Base64, and one just within it
        {head + "1|0123456789abcdef||||\n", 16},
        {head + "1|0123456789abcde\\p||||\n", 16},
        {head + "1|0123456789abcdef0||||\n", 16},
        {head + "1|0123456789\\pabcdef||||\n", 16},
        {head + "1|||" + base64 + "||\n", 16},
        {"\\T" + QByteArray(40, 'N') + ";1\n\\FA;0;3\n1\n", 16},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(u"blocos.xsv"_s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        const TReadResult whole = ReadWith(
            [&](TtlXSVParser &AParser, TDataSet &ATable) { return AParser.ImportText(c.Text, &ATable, u"T"_s); },
            c.MaxValueSize);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.Text), c.Text.size());
        }
        for (qsizetype block = 1; block <= c.Text.size() + 1; ++block) {
            const TReadResult inBlocks = ReadWith(
                [&](TtlXSVParser &AParser, TDataSet &ATable) {
                    AParser.SetBlockSize(block);
                    return AParser.ImportDataSet(&ATable, u"T"_s, path);
                },
                c.MaxValueSize);
            ASSERT_EQ(inBlocks, whole) << "blocks of " << block << " bytes";
        }
    }
}

TEST(XSVReader, AValuePastTheCeilingIsRefusedFromAFileReadInBlocks)
{
    // A value of 4 MB with no end, read 64 KB at a time under a ceiling of 1 MB: refused once it
    // passes the ceiling, not held whole.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"grande.xsv"_s);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(OneColumnFile(QByteArray(4 << 20, 'g')).chopped(1));
    }
    TOneColumn column(ftMemo);
    TtlXSVParser parser;
    parser.SetMaxValueSize(1 << 20);
    parser.SetBlockSize(64 << 10);
    EXPECT_FALSE(parser.ImportDataSet(&column.Table, u"T"_s, path));
    EXPECT_TRUE(parser.LastError().contains(u"campo V tem mais de 1048576 bytes"_s)) << parser.LastError().toStdString();
    EXPECT_EQ(column.Table.RecordCount(), 0);
    EXPECT_TRUE(parser.Buffer().isEmpty());
}

TEST(XSVWriter, AFileWrittenInBlocksIsTheBufferByteForByte)
{
    tltest::TTimeZoneGuard lisbon;
    TkbmMemTable table;
    DeclareTesteTable(table);
    FillTesteRows(table);
    // Values longer than the smaller blocks, which go past the block as they are.
    for (const int size : {15, 16, 17, 999, 1000, 1001, 5000}) {
        table.Append();
        table.FieldByName(u"ID"_s)->SetAsInteger(size);
        table.FieldByName(u"NOTAS"_s)->SetAsString(QString(size, u'n') + u"|\n"_s);
        table.Post();
    }
    TtlXSVParser parser;
    ASSERT_EQ(parser.ExportDataSet(&table, u"TAB_TESTE"_s), 9);
    const QByteArray expected = parser.Buffer();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"blocos.xsv"_s);
    for (const qsizetype block : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(16), qsizetype(1000),
                                  expected.size() - 1, expected.size(), TtlXSVParser::kDefaultBlockSize}) {
        TtlXSVParser writer;
        writer.SetBlockSize(block);
        ASSERT_EQ(writer.ExportDataSet(&table, u"TAB_TESTE"_s, path), 9);
        EXPECT_TRUE(writer.Buffer().isEmpty());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), expected) << "blocks of " << block << " bytes";
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"blocos.xsv"_s});
}

TEST(XSVWriter, AFileThatCannotBeWrittenWholeIsAClearErrorAndLeavesNoFile)
{
    // A full disk, as the process's file-size limit gives it (a small file system of its own
    // needs privileges): the writes past 64 KB fail with EFBIG instead of the signal.
    TOneColumn column(ftMemo);
    for (int i = 0; i < 2000; ++i) {
        column.Table.Append();
        column.Table.Fields()[0]->SetAsString(u"Nota %1 com texto bastante para encher o disco."_s.arg(i));
        column.Table.Post();
    }
    QTemporaryDir dir;
    const QString fresh = dir.filePath(u"novo.xsv"_s), existing = dir.filePath(u"antigo.xsv"_s);
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the file of an earlier export\n");
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const QString &path : {fresh, existing}) {
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, savedSignal);
        });
        TtlXSVParser parser;
        parser.SetBlockSize(4096);
        try {
            parser.ExportDataSet(&column.Table, u"T"_s, path);
            ADD_FAILURE() << "the export did not fail";
        } catch (const EStreamError &e) {
            EXPECT_TRUE(e.Message().startsWith(u"Não foi possível escrever o ficheiro %1: "_s.arg(path)))
                << e.Message().toStdString();
            EXPECT_GT(e.Message().size(), u"Não foi possível escrever o ficheiro %1: "_s.arg(path).size());
        }
    }
    // Nothing of the new name, the earlier file as it was, no temporary file left beside them.
    EXPECT_FALSE(QFile::exists(fresh));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "the file of an earlier export\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"antigo.xsv"_s});
    // A folder that cannot hold the file: the same error, before any row.
    TtlXSVParser parser;
    EXPECT_THROW(parser.ExportDataSet(&column.Table, u"T"_s, dir.filePath(u"nenhuma/pasta.xsv"_s)), EStreamError);
}
