// The in-memory table: filters as the engine and the table families write them (key
// conditions, value lists, import filters), filters that do not compile, and values that keep
// their types when rows are copied in from a Firebird table.

#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/FBTestDatabase.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// Documents as the families filter them, with a key column, a scaled value, a 64-bit id,
// wall-clock times and NULLs in the places a filter must not trip over.
class MemTableFilter : public ::testing::Test
{
protected:
    // Fills the open table with five rows, in the order 1, 2, 3, max and max - 1 of a 64-bit ID.
    // Tests name rows by these IDs, so changing a value here can change the expected sets of many
    // filters below.
    void SetUp() override
    {
        // The guard is a local and ends with SetUp. A test that depends on the zone while it
        // filters has to make its own.
        tltest::TTimeZoneGuard lisbon; // the gap time below is a wall clock, whatever the zone
        TFieldDefs &defs = fTable.FieldDefs();
        defs.Add(QStringLiteral("ID"), ftLargeint);
        defs.Add(QStringLiteral("NUMERO"), ftInteger);
        defs.Add(QStringLiteral("TIPO_DOC"), ftString, 3);
        defs.Add(QStringLiteral("ANO"), ftSmallint);
        defs.Add(QStringLiteral("SERIE"), ftString, 3);
        defs.Add(QStringLiteral("PARENT_PK"), ftString, 15);
        defs.Add(QStringLiteral("VALOR"), ftBCD, 2);
        defs.Add(QStringLiteral("DATA"), ftDateTime);
        defs.Add(QStringLiteral("DIA"), ftDate);
        defs.Add(QStringLiteral("ATIVO"), ftBoolean);
        // The order of these definitions matters: Add fills the fields by position, and the index
        // look-up test expects NUMERO at 1 and SERIE at 4.
        defs.Add(QStringLiteral("NOTAS"), ftMemo);
        fTable.setObjectName(QStringLiteral("kbm_DOCUMENTOS"));
        fTable.Open();
        const qint64 big = std::numeric_limits<qint64>::max();
        Add({1, 12, u"FT"_s, 2024, u"A"_s, u"C1"_s, 12.35, WallClock({2024, 3, 31}, {1, 30}), QDate(2024, 3, 31), true,
             u"primeira"_s});
        Add({2, 12, u"FT"_s, 2024, u"B"_s, u"O'NEIL"_s, 100.0, WallClock({2024, 1, 2}, {9, 0}), QDate(2024, 1, 2),
             false, QVariant()});
        Add({3, 12, u"NC"_s, 2023, QVariant(), u"C1"_s, -0.5, QVariant(), QDate(2023, 12, 31), QVariant(), u"€ção"_s});
        Add({big, 13, u"FT"_s, 2024, u"C"_s, QVariant(), QVariant(), WallClock({2024, 10, 27}, {1, 30}), QVariant(),
             true, QVariant()});
        Add({big - 1, 7, u"ft"_s, 2022, u"a"_s, u"C2"_s, 99999999999.99, QVariant(), QDate(2022, 5, 1), false,
             QVariant()});
    }

    // Appends one row with the values given in the order of the field definitions; QVariant()
    // stands for NULL. The list must not be longer than the field list, because the loop indexes
    // the fields by the position of the value.
    void Add(const QVariantList &AValues)
    {
        fTable.Append();
        for (int i = 0; i < AValues.size(); ++i)
            fTable.Fields()[i]->SetValue(AValues[i]);
        fTable.Post();
    }

    // Collects the IDs by walking the cursor from first to last, so it sees just what the active
    // filter lets through. The result is a set, which says nothing about row order, and the cursor
    // is left at the end.
    std::set<qint64> Visible()
    {
        std::set<qint64> ids;
        for (fTable.First(); !fTable.Eof(); fTable.Next())
            ids.insert(fTable.FieldByName(QStringLiteral("ID"))->AsLargeInt());
        return ids;
    }

    // The framework builds a new fixture for each test, so rows, filter text and the filtered flag
    // do not carry over between tests.
    TkbmMemTable fTable;
};

// The same ID as in SetUp. As doubles, kBig and kBig - 1 both round to 9223372036854775808, so a
// comparison through doubles would mix up these two rows.
constexpr qint64 kBig = std::numeric_limits<qint64>::max();

TEST_F(MemTableFilter, AcceptsTheRowsTheTextNames)
{
    // NOT binds tighter than AND, and AND tighter than OR: in ANO = 2024 OR NUMERO = 7 AND SERIE =
    // 'x' no row has series x, so just the rows of 2024 remain. NULL counts as different from a
    // value, so SERIE<>'A' keeps row 3, but an ordering comparison with NULL matches nothing:
    // VALOR < -0.25 leaves out kBig. A date without a time reads as midnight, so DATA >=
    // '2024-03-31' takes in row 1 at 01:30.
    const struct
    {
        const char *Filter;
        std::set<qint64> Rows;
    } cases[] = {
        // the key conditions of the document families, with and without blanks
        {"(NUMERO=12)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='A')", {1}},
        {"( NUMERO = 12 ) and ( tipo_doc = 'FT' ) AND (ano=2024)", {1, 2}},
        {"PARENT_PK='C1'", {1, 3}},
        {"PARENT_PK='O''NEIL'", {2}},
        {"[PARENT_PK] = 'C2'", {kBig - 1}},
        // the series lists of a task: rows without a series are not series A or B
        {"((SERIE='A') OR (SERIE='B'))", {1, 2}},
        {"((SERIE<>'A') AND (SERIE<>'B'))", {3, kBig, kBig - 1}},
        // texts compare with case and exactly
        {"SERIE = 'a'", {kBig - 1}},
        {"TIPO_DOC = 'F'", {}},
        {"NOTAS = '€ção'", {3}},
        {"NOT (ANO = 2024)", {3, kBig - 1}},
        {"NOT NOT ANO = 2024 AND NOT SERIE = 'C'", {1, 2}},
        {"ANO = 2024 OR NUMERO = 7 AND SERIE = 'x'", {1, 2, kBig}},
        {"(ANO = 2024 OR NUMERO = 7) AND SERIE = 'a'", {kBig - 1}},
        // 64-bit ids compare exactly, not as doubles
        {"ID = 9223372036854775807", {kBig}},
        {"ID = 9223372036854775806", {kBig - 1}},
        {"ID < 9223372036854775806", {1, 2, 3}},
        // scaled numbers, fractions against integers, signs
        {"VALOR = 12.35", {1}},
        {"VALOR >= 100", {2, kBig - 1}},
        {"VALOR < -0.25", {3}},
        {"VALOR = 99999999999.99", {kBig - 1}},
        {"ANO > 2023.5", {1, 2, kBig}},
        {"NUMERO >= +12 AND NUMERO <= 12", {1, 2, 3}},
        {"NUMERO = '12'", {1, 2, 3}},
        {"NUMERO != 12", {kBig, kBig - 1}},
        // wall-clock times, one of them in Lisbon's summer-time gap
        {"DATA = '2024-03-31 01:30:00'", {1}},
        {"DATA >= '2024-03-31' AND DATA < '2024-11-01'", {1, kBig}},
        {"DIA >= '2024-01-01'", {1, 2}},
        // NULL tests
        {"SERIE IS NULL", {3}},
        {"SERIE = NULL", {3}},
        {"SERIE IS NOT NULL AND VALOR IS NULL", {kBig}},
        {"NULL <> VALOR", {1, 2, 3, kBig - 1}},
        {"DATA > NULL", {}},
        {"ATIVO = 'Sim'", {1, kBig}},
        {"ATIVO = 0", {2, kBig - 1}},
        // two fields, and constants
        {"NUMERO < ANO", {1, 2, 3, kBig, kBig - 1}},
        {"TIPO_DOC = SERIE", {}},
        {"1 = 1", {1, 2, 3, kBig, kBig - 1}},
        {"'A' = 'B' OR NUMERO = 13", {kBig}},
        {"   ", {1, 2, 3, kBig, kBig - 1}},
    };
    // Needed here again because the filter texts with times are read during this test, after the
    // guard of SetUp has gone.
    tltest::TTimeZoneGuard lisbon;
    for (const auto &c : cases) {
        const QString filter = QString::fromUtf8(c.Filter);
        // Switched off first, so that each text is set on an unfiltered table and takes effect at
        // the switch. Setting a text while the filter is on is covered by the test of refused
        // texts.
        fTable.SetFiltered(false);
        fTable.SetFilter(filter);
        fTable.SetFiltered(true);
        EXPECT_EQ(Visible(), c.Rows) << c.Filter;
    }
}

TEST(MemTableDecimals, FiltersCompareScaledNumbersExactly)
{
    // Two values a double cannot tell apart (both are 1E14 as doubles).
    TkbmMemTable table;
    table.FieldDefs().Add(u"ID"_s, ftInteger);
    table.FieldDefs().Add(u"VALOR"_s, ftBCD, 4);
    // Two decimals against the four of VALOR, so that VALOR > OUTRO has to compare across scales.
    // Row 3 has NULL here and therefore does not match.
    table.FieldDefs().Add(u"OUTRO"_s, ftBCD, 2);
    table.Open();
    // The values are given as text because a double literal would already have lost the last
    // digits. At scale 4 the third value is -9223372036854775808 as a raw integer, the lowest a
    // qint64 holds.
    const QVariantList rows[] = {{1, u"99999999999999.9999"_s, u"99999999999999.99"_s},
                                 {2, u"99999999999999.9998"_s, u"99999999999999.99"_s},
                                 {3, u"-922337203685477.5808"_s, QVariant()}};
    for (const QVariantList &row : rows) {
        table.Append();
        for (int i = 0; i < row.size(); ++i)
            table.Fields()[i]->SetValue(row[i]);
        table.Post();
    }
    // At scale 4 the first value is 999999999999999999 and 1E14 would be 1000000000000000000, so
    // VALOR = 1E14 finds nothing. A further trailing zero, as in .99990, does not change a number.
    const struct
    {
        const char *Filter;
        std::set<int> Rows;
    } cases[] = {
        {"VALOR = 99999999999999.9999", {1}},
        {"VALOR = 99999999999999.99990", {1}},
        {"VALOR < 99999999999999.9999", {2, 3}},
        {"VALOR > 99999999999999.9998", {1}},
        {"VALOR = -922337203685477.5808", {3}},
        {"VALOR > OUTRO", {1, 2}},
        {"VALOR = 1E14", {}},
        {"(VALOR = 99999999999999.9998) AND (ID = 2)", {2}},
    };
    for (const auto &c : cases) {
        table.SetFiltered(false);
        table.SetFilter(QString::fromUtf8(c.Filter));
        table.SetFiltered(true);
        std::set<int> ids;
        for (table.First(); !table.Eof(); table.Next())
            ids.insert(table.FieldByName(u"ID"_s)->AsInteger());
        EXPECT_EQ(ids, c.Rows) << c.Filter;
    }
}

TEST_F(MemTableFilter, ATextThatIsNoFilterIsRefusedAndTheTableStaysAsItWas)
{
    // A working filter is in force before any bad text is tried, so the loop can tell a refused
    // text from one that cleared or replaced the old filter.
    fTable.SetFilter(QStringLiteral("SERIE = 'A'"));
    fTable.SetFiltered(true);
    ASSERT_EQ(Visible(), (std::set<qint64>{1}));
    // The brackets are balanced and the condition inside is well formed, so what gets this text
    // refused is its nesting, 70 levels deep.
    const QString deep = QString(70, u'(') + u"ANO = 1"_s + QString(70, u')');
    const char *bad[] = {
        "NUMERO =",
        "NUMERO = 1)",
        "(NUMERO = 1",
        "NOSUCH = 1",
        "SERIE = 'unterminated",
        "SERIE = ''A'",
        "NUMERO = 'abc'",
        "DATA = 'not a date'",
        "DIA = 2024",
        "NUMERO == 1",
        "NUMERO = 12AB",
        "AND",
        "NOT",
        "SERIE IS 'A'",
        "\"SERIE\" = 'A'",
        "NUMERO = 1 ANDD ANO = 2",
        "NUMERO 12",
        "TIPO_DOC = VALOR",
        "ATIVO = 'talvez'",
        "[SERIE = 'A'",
        "SERIE = 'A';",
        "- NUMERO = 1",
        "NUMERO = 1 OR",
    };
    for (const char *text : bad) {
        // A text has to be compiled before anything of the old filter is given up: after the
        // exception both the stored text and the visible rows must still be those of SERIE = 'A'.
        EXPECT_THROW(fTable.SetFilter(QString::fromUtf8(text)), EFilterError) << text;
        EXPECT_EQ(fTable.Filter(), QStringLiteral("SERIE = 'A'")) << text;
        EXPECT_EQ(Visible(), (std::set<qint64>{1})) << text;
    }
    EXPECT_THROW(fTable.SetFilter(deep), EFilterError);
    // The message says what is wrong and where.
    try {
        // Caught by hand rather than with EXPECT_THROW, since the message itself is examined.
        fTable.SetFilter(QStringLiteral("NUMERO = 1 AND NOSUCH = 2"));
        ADD_FAILURE() << "no error";
    } catch (const EFilterError &e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("NOSUCH"))) << e.what();
        // Positions count from 1: NUMERO = 1 AND and the blank after it take up 15 characters, so
        // NOSUCH starts at 16.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("position 16"))) << e.what();
    }
}

TEST_F(MemTableFilter, AFilterSetBehindTheTablesBackIsCheckedWhenSwitchedOn)
{
    // The qualified call goes straight to the base class and skips the table's own SetFilter, so
    // the unknown field name is stored without an error.
    fTable.TDataSet::SetFilter(QStringLiteral("NOSUCH = 1")); // the model's own setter cannot refuse it
    EXPECT_THROW(fTable.SetFiltered(true), EFilterError);
    // The failed switch leaves the flag off, and so the five rows of SetUp stay visible.
    EXPECT_FALSE(fTable.Filtered());
    EXPECT_EQ(Visible().size(), 5u);

    // A closed table binds the names at open.
    fTable.Close();
    // With the table closed, setting a text and switching the filter on both succeed; the check
    // that can fail comes with Open.
    fTable.SetFilter(QStringLiteral("SERIE = 'A'"));
    fTable.SetFiltered(true);
    // Puts an incomplete condition behind the flag that is already on, so Open has to compile it,
    // and on failure the table must stay closed.
    fTable.TDataSet::SetFilter(QStringLiteral("SERIE = "));
    EXPECT_THROW(fTable.Open(), EFilterError);
    EXPECT_FALSE(fTable.Active());
}

// RequiredEqualities lists the field = value terms that a row must meet to pass the filter, which
// is what makes them usable as index keys. Terms joined by AND qualify, while ANO > 2000 is left
// out because it is no equality.
TEST_F(MemTableFilter, EqualitiesOfAKeyConditionAreGivenForIndexLookups)
{
    // The filter is not switched on here: on an open table, setting the text is enough to have the
    // compiled expression.
    fTable.SetFilter(QStringLiteral("(NUMERO=12)AND(TIPO_DOC='FT')AND(ANO > 2000)AND(SERIE='A')"));
    const auto terms = fTable.FilterExpression().RequiredEqualities();
    ASSERT_EQ(terms.size(), 3u);
    // Field is the position in the field definitions, counted from 0, so NUMERO is 1 and SERIE is
    // 4.
    EXPECT_EQ(terms[0].Field, 1);
    // The number comes as a 64-bit integer although NUMERO is an ftInteger field.
    EXPECT_EQ(terms[0].Value, QVariant(qlonglong(12)));
    EXPECT_EQ(terms[1].Value, QVariant(u"FT"_s));
    EXPECT_EQ(terms[2].Field, 4);
    // A row may pass through either side of the OR, so neither equality is required of it.
    fTable.SetFilter(QStringLiteral("SERIE = 'A' OR SERIE = 'B'"));
    EXPECT_TRUE(fTable.FilterExpression().RequiredEqualities().empty());
    // This is a NULL test, which row 3 passes, and it is not offered as a key value.
    fTable.SetFilter(QStringLiteral("SERIE = NULL"));
    EXPECT_TRUE(fTable.FilterExpression().RequiredEqualities().empty());
}

TEST_F(MemTableFilter, RowsPostedWhileFilteredAndEmptyingTheTable)
{
    fTable.SetFilter(QStringLiteral("PARENT_PK = 'C1'"));
    fTable.SetFiltered(true);
    // The new row meets the active filter, so it must show up at once, without the filter being
    // set again.
    Add({10, 1, u"FT"_s, 2024, u"A"_s, u"C1"_s, 1.0, QVariant(), QVariant(), QVariant(), QVariant()});
    EXPECT_EQ(Visible(), (std::set<qint64>{1, 3, 10}));
    fTable.SetFiltered(false);
    // The five rows of SetUp and the one just added.
    EXPECT_EQ(fTable.RecordCount(), 6);
    // Removes the rows but keeps the table open with its fields, so the next Add works without
    // another Open.
    fTable.EmptyTable();
    EXPECT_TRUE(fTable.Active());
    EXPECT_TRUE(fTable.IsEmpty());
    Add({11, 1, u"FT"_s, 2024, u"A"_s, u"C1"_s, 1.0, QVariant(), QVariant(), QVariant(), QVariant()});
    EXPECT_EQ(fTable.RecordCount(), 1);
}

// Child rows of many masters, picked per master by key conditions (through the index on the
// key fields), while rows are added and removed between look-ups.
TEST(MemTableChildRows, KeyConditionsFindTheRowsOfEachMasterAsRowsComeAndGo)
{
    TkbmMemTable lines;
    lines.FieldDefs().Add(QStringLiteral("NUMERO"), ftInteger);
    lines.FieldDefs().Add(QStringLiteral("SERIE"), ftString, 3);
    lines.FieldDefs().Add(QStringLiteral("LINHA"), ftInteger);
    lines.Open();
    // Number n gets n % 7 + 1 lines, from 1 to 7 of them: 6 has seven lines, 7 and 14 have one.
    // Odd numbers are in series A and even ones in series B.
    for (int numero = 1; numero <= 50; ++numero)
        for (int linha = 1; linha <= numero % 7 + 1; ++linha) {
            lines.Append();
            lines.Fields()[0]->SetAsInteger(numero);
            lines.Fields()[1]->SetAsString(numero % 2 ? u"A"_s : u"B"_s);
            lines.Fields()[2]->SetAsInteger(linha);
            lines.Post();
        }
    // Returns the LINHA values of one master in table order. It is a vector and not a set, so a
    // look-up that returned the rows out of order or twice would fail the comparison.
    auto linesOf = [&](int ANumero, const QString &ASerie) {
        lines.SetFilter(u"(NUMERO=%1)AND(SERIE='%2')"_s.arg(ANumero).arg(ASerie));
        lines.SetFiltered(true);
        std::vector<int> found;
        for (lines.First(); !lines.Eof(); lines.Next())
            found.push_back(lines.Fields()[2]->AsInteger());
        // Switched off again so that the appends, Locate and Delete further down work on the whole
        // table.
        lines.SetFiltered(false);
        return found;
    };
    for (int numero = 1; numero <= 50; ++numero) {
        const QString serie = numero % 2 ? u"A"_s : u"B"_s;
        std::vector<int> expected;
        for (int linha = 1; linha <= numero % 7 + 1; ++linha)
            expected.push_back(linha);
        EXPECT_EQ(linesOf(numero, serie), expected) << numero;
        // The number exists but under the other series, so a look-up that went by NUMERO alone
        // would wrongly return rows.
        EXPECT_TRUE(linesOf(numero, serie == u"A"_s ? u"B"_s : u"A"_s).empty()) << numero;
    }
    // A row added and a row removed after the index was built.
    lines.Append();
    lines.Fields()[0]->SetAsInteger(7);
    lines.Fields()[1]->SetAsString(u"A"_s);
    lines.Fields()[2]->SetAsInteger(99);
    lines.Post();
    ASSERT_TRUE(lines.Locate(u"NUMERO;LINHA"_s, QVariantList{7, 1}));
    lines.Delete();
    EXPECT_EQ(linesOf(7, u"A"_s), (std::vector<int>{99}));
    // The row of number 14 lies behind the deleted one and so moves up by one place; it must still
    // be found there.
    EXPECT_EQ(linesOf(14, u"B"_s), (std::vector<int>{1}));
}

// Rows of a Firebird table copied into an in-memory table shaped like it come out with the
// values and types they went in with.
TEST(MemTableValues, RowsCopiedFromFirebirdKeepTheirValuesAndTypes)
{
    tltest::TTimeZoneGuard lisbon;
    tltest::TTestDatabase test;
    test.Exec(QStringLiteral("CREATE TABLE T (ID BIGINT NOT NULL PRIMARY KEY, VALOR NUMERIC(15,2), TAXA NUMERIC(15,6), "
                             "QUANDO TIMESTAMP, NOME VARCHAR(40), IMAGEM BLOB SUB_TYPE BINARY, OBS BLOB SUB_TYPE TEXT, "
                             "COD CHAR(4) NOT NULL)"));
    auto db = test.NewConnection();
    db->Open();
    // Declared after the connection and before the data set, so on leaving the test it is
    // destroyed after the data set and before the connection.
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    tr.SetTPBMode(tpbReadCommitted);
    QByteArray bytes;
    // Each byte value once, including zero and those above 127, so that cutting at a zero byte or
    // converting the column as text would show.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    const QString ansi = u"€ Š œ Ÿ ção « »"_s;
    const qint64 big = std::numeric_limits<qint64>::max();
    // The two NUMERIC values are passed as text and use the full 15 digits of their columns, so no
    // double comes between them and the database.
    db->Execute(QStringLiteral("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {big, u"9999999999999.99"_s, u"123456789.123456"_s, WallClock({2024, 3, 31}, {1, 30, 15}), ansi, bytes,
                 ansi, u"AB"_s});
    // Gives just the two NOT NULL columns; the others are NULL and must arrive as NULL in the
    // copy.
    db->Execute(QStringLiteral("INSERT INTO T (ID, COD) VALUES (-9223372036854775807, 'X')"));

    TpFIBDataSet source;
    source.SetDatabase(db.get());
    source.SetTransaction(&tr);
    // COD is CHAR(4), which Firebird pads with blanks; the trim option is what lets AB come back
    // as two characters.
    source.SetOptions(poStartTransaction | poTrimCharFields);
    source.SetPrepareOptions(source.PrepareOptions() | psUseLargeIntField);
    // Descending, so the full row comes first and the row of NULLs second, the order in which the
    // copy is checked.
    source.SetSelectSQL(QStringLiteral("SELECT * FROM T ORDER BY ID DESC"));
    source.Open();

    TkbmMemTable copy;
    // Takes over the structure only; the rows are copied by the loop below, once the table is
    // open.
    copy.CreateTableAs(source);
    ASSERT_EQ(copy.FieldDefs().Count(), 8);
    EXPECT_EQ(copy.FieldDefs()[0].DataType, ftLargeint);
    // COD is NOT NULL in the database, but the copy does not take over that demand.
    EXPECT_FALSE(copy.FieldDefs()[7].Required);
    copy.Open();
    for (source.First(); !source.Eof(); source.Next()) {
        copy.Append();
        // Copying by position works because the copy has the fields of the source in the same
        // order.
        for (int i = 0; i < source.FieldCount(); ++i)
            copy.Fields()[i]->SetValue(source.Fields()[i]->Value());
        copy.Post();
    }
    // The source is closed and its transaction ended before the checks, so what they read comes
    // from the copy alone.
    source.Close();
    tr.Commit();

    ASSERT_EQ(copy.RecordCount(), 2);
    copy.First();
    // Compares the value as a QVariant, where the neighbouring checks go through a conversion to
    // text.
    EXPECT_EQ(copy.FieldByName(u"ID"_s)->Value(), QVariant(big));
    EXPECT_EQ(copy.FieldByName(u"VALOR"_s)->AsString(), u"9999999999999.99"_s);
    EXPECT_EQ(copy.FieldByName(u"TAXA"_s)->AsString(), u"123456789.123456"_s);
    // On this day Lisbon's clocks go from 01:00 to 02:00, so 01:30:15 does not exist as local time
    // and would shift if it were converted as such.
    EXPECT_EQ(copy.FieldByName(u"QUANDO"_s)->AsDateTime(), WallClock({2024, 3, 31}, {1, 30, 15}));
    EXPECT_EQ(copy.FieldByName(u"NOME"_s)->AsString(), ansi);
    EXPECT_EQ(copy.FieldByName(u"IMAGEM"_s)->AsBytes(), bytes);
    EXPECT_EQ(copy.FieldByName(u"OBS"_s)->AsString(), ansi);
    EXPECT_EQ(copy.FieldByName(u"COD"_s)->AsString(), u"AB"_s);
    copy.Next();
    EXPECT_EQ(copy.FieldByName(u"ID"_s)->AsLargeInt(), -std::numeric_limits<qint64>::max());
    EXPECT_TRUE(copy.FieldByName(u"VALOR"_s)->IsNull());
    EXPECT_TRUE(copy.FieldByName(u"IMAGEM"_s)->IsNull());

    // A value a field cannot keep is refused, not wrapped or rounded away.
    copy.Edit();
    // With two decimals this is 9223372036854775808 as a raw integer, one more than a qint64
    // holds.
    EXPECT_THROW(copy.FieldByName(u"VALOR"_s)->SetAsString(u"92233720368547758.08"_s), EValueError);
    // 12345 at scale 3 is 12.345, one decimal more than VALOR keeps.
    EXPECT_THROW(copy.FieldByName(u"VALOR"_s)->SetValue(DecimalVariant({12345, 3})), EValueError);
    // One more than the largest 64-bit integer.
    EXPECT_THROW(copy.FieldByName(u"ID"_s)->SetAsString(u"9223372036854775808"_s), EValueError);
    copy.Cancel();

    // The structure cannot change under open rows.
    EXPECT_THROW(copy.CreateTableAs(source), EDatabaseError);
}

} // namespace
