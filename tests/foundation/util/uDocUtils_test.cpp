/*
 * Checks the document helpers, from key conditions to prices. The two condition builders are
 * compared first as plain text and then by running their output as a WHERE clause on a test
 * database, which the suite fills once and the cases then read. Document items are checked mainly
 * through the key text they build, and the list tests lean on that text too, since it settles
 * which items are duplicates and how they are ordered. The last part covers margin, discount and
 * rounding arithmetic. Tables of values feed the parameterised tests, with a PrintTo for each case
 * type so that a failure names its case.
 */
#include "foundation/util/uDocUtils.h"

#include "foundation/util/MyUtils.h"

#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include "tests/common/ErpDatabase.h"
#include "tests/common/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// --- Key conditions as text.

struct TKeyWhereCase
{
    // The name becomes the last part of the test name, so it has to be unique in the table and
    // made of letters, digits or underscores, or GoogleTest rejects the suite.
    const char *fName;
    std::int32_t fNumero;
    QString fTipo;
    std::int32_t fAno;
    QString fSerie;
    // Both texts describe the same document: this one with the document's own columns, the next
    // with the DOC_ columns of a table that refers to it.
    QString fKeyWhere;
    QString fRefKeyWhere;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the struct. Without it a failure would dump the raw bytes of the case.
void PrintTo(const TKeyWhereCase &ACase, std::ostream *AOut)
{
    *AOut << ACase.fName;
}

class KeyWhereText : public ::testing::TestWithParam<TKeyWhereCase>
{};

TEST_P(KeyWhereText, NamesTheDocumentColumnsWithoutSpaces)
{
    const TKeyWhereCase &c = GetParam();
    // Compared as std::string so that a failure prints both conditions as readable text. The match
    // is exact, so a blank, another column order or a missing parenthesis fails the case.
    EXPECT_EQ(BuildDocKeyWhere(c.fNumero, c.fTipo, c.fAno, c.fSerie).toStdString(), c.fKeyWhere.toStdString());
    EXPECT_EQ(BuildDocRefKeyWhere(c.fNumero, c.fTipo, c.fAno, c.fSerie).toStdString(), c.fRefKeyWhere.toStdString());
}

// The series 'A', '2-B' and '-' pass unchanged, while lower case, four characters, an empty text
// or a quote give the default '-'. The type is never replaced but quoted, with its quotes doubled:
// X')OR('1'='1 becomes 'X'')OR(''1''=''1', one single literal, so the parentheses and the OR stay
// part of the value. Numbers are written as plain decimals, with a minus sign where needed.
INSTANTIATE_TEST_SUITE_P(
    DocUtils, KeyWhereText,
    ::testing::Values(
        TKeyWhereCase{"ValidSeries", 15, u"FT"_s, 2024, u"A"_s,
                      u"(NUMERO=15)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='A')"_s,
                      u"(DOC_NUMERO=15)AND(DOC_TIPO_DOC='FT')AND(DOC_ANO=2024)AND(DOC_SERIE='A')"_s},
        TKeyWhereCase{"SeriesWithHyphenAndDigit", 15, u"FT"_s, 2024, u"2-B"_s,
                      u"(NUMERO=15)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='2-B')"_s,
                      u"(DOC_NUMERO=15)AND(DOC_TIPO_DOC='FT')AND(DOC_ANO=2024)AND(DOC_SERIE='2-B')"_s},
        TKeyWhereCase{"LowerCaseSeries", 15, u"FT"_s, 2024, u"ab"_s,
                      u"(NUMERO=15)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='-')"_s,
                      u"(DOC_NUMERO=15)AND(DOC_TIPO_DOC='FT')AND(DOC_ANO=2024)AND(DOC_SERIE='-')"_s},
        TKeyWhereCase{"LongSeries", 15, u"FT"_s, 2024, u"ABCD"_s,
                      u"(NUMERO=15)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='-')"_s,
                      u"(DOC_NUMERO=15)AND(DOC_TIPO_DOC='FT')AND(DOC_ANO=2024)AND(DOC_SERIE='-')"_s},
        TKeyWhereCase{"EmptySeries", 15, u"FT"_s, 2024, QString(),
                      u"(NUMERO=15)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='-')"_s,
                      u"(DOC_NUMERO=15)AND(DOC_TIPO_DOC='FT')AND(DOC_ANO=2024)AND(DOC_SERIE='-')"_s},
        TKeyWhereCase{"SeriesWithQuote", 15, u"FT"_s, 2024, u"A'"_s,
                      u"(NUMERO=15)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='-')"_s,
                      u"(DOC_NUMERO=15)AND(DOC_TIPO_DOC='FT')AND(DOC_ANO=2024)AND(DOC_SERIE='-')"_s},
        TKeyWhereCase{"TypeWithQuote", 7, u"F'T"_s, 2023, u"-"_s,
                      u"(NUMERO=7)AND(TIPO_DOC='F''T')AND(ANO=2023)AND(SERIE='-')"_s,
                      u"(DOC_NUMERO=7)AND(DOC_TIPO_DOC='F''T')AND(DOC_ANO=2023)AND(DOC_SERIE='-')"_s},
        TKeyWhereCase{"TypeThatTriesToCloseTheLiteral", 1, u"X')OR('1'='1"_s, 2024, u"A"_s,
                      u"(NUMERO=1)AND(TIPO_DOC='X'')OR(''1''=''1')AND(ANO=2024)AND(SERIE='A')"_s,
                      u"(DOC_NUMERO=1)AND(DOC_TIPO_DOC='X'')OR(''1''=''1')AND(DOC_ANO=2024)AND(DOC_SERIE='A')"_s},
        TKeyWhereCase{"LargeAndNegativeNumbers", 1234567890, u"FT"_s, -1, u"A"_s,
                      u"(NUMERO=1234567890)AND(TIPO_DOC='FT')AND(ANO=-1)AND(SERIE='A')"_s,
                      u"(DOC_NUMERO=1234567890)AND(DOC_TIPO_DOC='FT')AND(DOC_ANO=-1)AND(DOC_SERIE='A')"_s}),
    [](const ::testing::TestParamInfo<TKeyWhereCase> &AInfo) { return std::string(AInfo.param.fName); });

// --- Key conditions on a real database: exactly the rows of one document.

// One set of rows, the same in the movements table (document columns) and in a table that
// refers to documents (DOC_ columns); CODIGO holds the label of each row.
struct TDocRow
{
    // Goes into CODIGO, which holds at most 10 characters in TL_DOC_REFS, and is what the cases
    // list as their expected result.
    const char *fLabel;
    std::int32_t fNumero;
    QString fTipo;
    std::int32_t fAno;
    QString fSerie;
};

// Rows a1 and a2 share one key, as a document may have several rows. The others each differ from
// a1 in a single key column: n in the number, y in the year, t, lc and the q rows in the type, and
// dash, ab and 2b in the series. A condition that lost or loosened one column would therefore pick
// up an extra label. A new row can change the expected labels of existing cases.
const TDocRow kRows[] = {
    {"a1", 15, u"FT"_s, 2024, u"A"_s},   {"a2", 15, u"FT"_s, 2024, u"A"_s},   {"b", 15, u"FT"_s, 2024, u"B"_s},
    {"n", 16, u"FT"_s, 2024, u"A"_s},    {"y", 15, u"FT"_s, 2023, u"A"_s},    {"t", 15, u"FR"_s, 2024, u"A"_s},
    {"lc", 15, u"ft"_s, 2024, u"A"_s},   {"dash", 15, u"FT"_s, 2024, u"-"_s}, {"ab", 15, u"FT"_s, 2024, u"ab"_s},
    {"2b", 15, u"FT"_s, 2024, u"2-B"_s}, {"q1", 15, u"F'T"_s, 2024, u"A"_s},  {"q2", 15, u"F'T"_s, 2024, u"A"_s},
    {"q3", 15, u"F''T"_s, 2024, u"A"_s},
};

struct TDocSelectCase
{
    const char *fName;
    std::int32_t fNumero;
    QString fTipo;
    std::int32_t fAno;
    QString fSerie;
    // An empty list means that no row may be selected. The order matters because the labels are
    // compared as one joined text.
    QStringList fLabels; // sorted
};

void PrintTo(const TDocSelectCase &ACase, std::ostream *AOut)
{
    *AOut << ACase.fName;
}

class KeyWhereOnDatabase : public ::testing::TestWithParam<TDocSelectCase>
{
protected:
    // Runs once for all cases of the suite, which is enough because the cases only read the rows.
    static void SetUpTestSuite()
    {
        fErp = new tltest::TErpDatabase();
        fDb = tltest::ConnectErpDatabase(fErp->path());
        fDb->Execute(u"CREATE TABLE TL_DOC_REFS (CODIGO VARCHAR(10) NOT NULL, DOC_NUMERO BIGINT, "
                     u"DOC_TIPO_DOC VARCHAR(5), DOC_ANO INTEGER, DOC_SERIE VARCHAR(3))"_s);
        for (const TDocRow &row : kRows) {
            // The order of the values fits both column lists below, so one list serves both tables
            // and their contents cannot drift apart.
            const QVariantList values{QString::fromLatin1(row.fLabel), row.fNumero, row.fTipo, row.fAno, row.fSerie};
            fDb->Execute(u"INSERT INTO STOCK_MOVIMENTOS (CODIGO, NUMERO, TIPO_DOC, ANO, SERIE) "
                         u"VALUES (?, ?, ?, ?, ?)"_s,
                         values);
            fDb->Execute(u"INSERT INTO TL_DOC_REFS (CODIGO, DOC_NUMERO, DOC_TIPO_DOC, DOC_ANO, DOC_SERIE) "
                         u"VALUES (?, ?, ?, ?, ?)"_s,
                         values);
        }
    }

    static void TearDownTestSuite()
    {
        // The connection goes first, since it was opened on the path that the other object
        // supplied. Setting the pointers to null keeps a later use from reaching freed objects.
        delete fDb;
        fDb = nullptr;
        delete fErp;
        fErp = nullptr;
    }

    // The labels of the rows the condition selects, sorted, joined by blanks.
    static std::string Select(const QString &ATable, const QString &AWhere)
    {
        // The query runs in its own read-committed transaction, so it sees the rows that were
        // committed during the suite set-up.
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(fDb);
        tr.SetTPBMode(tpbReadCommitted);
        tr.StartTransaction();
        // Declared after the transaction it uses, and so destroyed before it, also when a call
        // above throws.
        TpFIBQuery q;
        q.SetDatabase(fDb);
        q.SetTransaction(&tr);
        // The condition is pasted in as it stands, so the database parses the quoting exactly as
        // the builder wrote it. Column 1 is CODIGO, which gives the sorted labels.
        q.SetSQL(u"SELECT CODIGO FROM "_s + ATable + u" WHERE "_s + AWhere + u" ORDER BY 1"_s);
        q.ExecQuery();
        QStringList labels;
        for (; !q.Eof(); q.Next())
            labels << q.Fields()[0]->AsString();
        q.Close();
        tr.Commit();
        return labels.join(u' ').toStdString();
    }

    // Static because GoogleTest creates a new fixture object for each case, while the database has
    // to last for the whole suite.
    static tltest::TErpDatabase *fErp;
    static TpFIBDatabase *fDb;
};

tltest::TErpDatabase *KeyWhereOnDatabase::fErp = nullptr;
TpFIBDatabase *KeyWhereOnDatabase::fDb = nullptr;

TEST_P(KeyWhereOnDatabase, SelectsExactlyTheRowsOfTheDocument)
{
    const TDocSelectCase &c = GetParam();
    const std::string expected = c.fLabels.join(u' ').toStdString();
    // Both tables hold the same rows, so the two builders must select the same labels. A result
    // without rows joins to an empty text, which equals an empty list of expected labels.
    EXPECT_EQ(Select(u"STOCK_MOVIMENTOS"_s, BuildDocKeyWhere(c.fNumero, c.fTipo, c.fAno, c.fSerie)), expected);
    EXPECT_EQ(Select(u"TL_DOC_REFS"_s, BuildDocRefKeyWhere(c.fNumero, c.fTipo, c.fAno, c.fSerie)), expected);
}

// TypeWithQuote and TypeWithTwoQuotes belong together: F'T is written as 'F''T' and finds q1 and
// q2, while the stored F''T needs four quotes between its letters and finds q3 alone. In the case
// that tries to widen the condition the whole type is compared as one value, which no row holds.
// NoSuchDocument uses 17 because the rows have only the numbers 15 and 16.
INSTANTIATE_TEST_SUITE_P(
    DocUtils, KeyWhereOnDatabase,
    ::testing::Values(TDocSelectCase{"OneDocument", 15, u"FT"_s, 2024, u"A"_s, {u"a1"_s, u"a2"_s}},
                      TDocSelectCase{"TypeIsCaseSensitive", 15, u"ft"_s, 2024, u"A"_s, {u"lc"_s}},
                      TDocSelectCase{"SeriesWithHyphen", 15, u"FT"_s, 2024, u"2-B"_s, {u"2b"_s}},
                      // An invalid series selects the default series, never the rows stored under it.
                      TDocSelectCase{"InvalidSeriesSelectsDefault", 15, u"FT"_s, 2024, u"ab"_s, {u"dash"_s}},
                      TDocSelectCase{"EmptySeriesSelectsDefault", 15, u"FT"_s, 2024, QString(), {u"dash"_s}},
                      TDocSelectCase{"TypeWithQuote", 15, u"F'T"_s, 2024, u"A"_s, {u"q1"_s, u"q2"_s}},
                      TDocSelectCase{"TypeWithTwoQuotes", 15, u"F''T"_s, 2024, u"A"_s, {u"q3"_s}},
                      TDocSelectCase{"TypeThatTriesToWidenTheCondition", 15, u"X')OR('1'='1"_s, 2024, u"A"_s, {}},
                      TDocSelectCase{"NoSuchDocument", 17, u"FT"_s, 2024, u"A"_s, {}}),
    [](const ::testing::TestParamInfo<TDocSelectCase> &AInfo) { return std::string(AInfo.param.fName); });

// --- Document items and their key text.

TEST(DocItem, KeyTextOrdersByDateOrYearThenPaddedNumber)
{
    // The number is padded to ten digits so that texts sort as the numbers do. The semicolon after
    // the series stays even when no branch or version follows.
    EXPECT_EQ(TDocItem(123, 2024, u"FT"_s, u"A"_s).ToString(), u"2024;0000000123;FT;A;"_s);
    TDocItem withBranch(123, 2024, u"FT"_s, u"A"_s, u"V2"_s);
    // The branch comes before the version in the key text, although it is set later, through its
    // own setter.
    withBranch.SetFilial(u"L1"_s);
    EXPECT_EQ(withBranch.ToString(), u"2024;0000000123;FT;A;L1;V2"_s);
    // A date replaces the year with eight digits, and the time of day is dropped: 23:59:59 still
    // gives 20240307 and not the next day.
    const TDocItem dated(5, 2024, u"FT"_s, u"A"_s, QDateTime(QDate(2024, 3, 7), QTime(23, 59, 59)));
    EXPECT_EQ(dated.ToString(), u"20240307;0000000005;FT;A;"_s);
    // A number that fills the width is neither padded nor cut.
    EXPECT_EQ(TDocItem(1234567890, 2024, u"FT"_s, u"A"_s).ToString(), u"2024;1234567890;FT;A;"_s);
    // A date-time of 0 or below counts as not set: the year stands in for it.
    EXPECT_EQ(TDocItem(1, 1999, u"FT"_s, u"A"_s, DateTimeFromDelphi(0)).ToString(), u"1999;0000000001;FT;A;"_s);
    const TDocItem beforeEpoch(1, 1999, u"FT"_s, u"A"_s, QDateTime(QDate(1899, 12, 29), QTime(12, 0)));
    EXPECT_EQ(beforeEpoch.ToString(), u"1999;0000000001;FT;A;"_s);
    // Day 1 is the first whole day above the limit, 1899-12-31. It is used even though the item
    // says 1999, so a set date wins over the year.
    EXPECT_EQ(TDocItem(1, 1999, u"FT"_s, u"A"_s, DateTimeFromDelphi(1)).ToString(), u"18991231;0000000001;FT;A;"_s);
}

TEST(DocItem, KeyTextOfADateInsideTheSummerGap)
{
    // The zone has to be in force before the dates are built, as the gap exists only there: clocks
    // go from 01:00 to 02:00 that night. A conversion through local time could move the value or
    // make it invalid.
    tltest::TTimeZoneGuard lisbon;
    // 2024-03-31 01:30 is no local time in Lisbon, yet the document's date.
    const TDocItem local(5, 2024, u"FT"_s, u"A"_s, QDateTime(QDate(2024, 3, 31), QTime(1, 30)));
    EXPECT_EQ(local.ToString(), u"20240331;0000000005;FT;A;"_s);
    // Day 45382 is 2024-03-31 and 0.0625 of a day is 1.5 hours, so this is the same 01:30 reached
    // from the numeric form.
    const TDocItem fromDelphi(5, 2024, u"FT"_s, u"A"_s, DateTimeFromDelphi(45382.0625));
    EXPECT_EQ(fromDelphi.ToString(), u"20240331;0000000005;FT;A;"_s);
}

TEST(DocItem, ConstructorsSetTheirValuesAndNoClass)
{
    const TDocItem empty;
    EXPECT_EQ(empty.Numero(), 0);
    EXPECT_EQ(empty.ID(), 0);
    EXPECT_TRUE(empty.Tipo().isEmpty());
    EXPECT_FALSE(empty.Data().isValid());
    EXPECT_FALSE(empty.Entidade().isValid());
    EXPECT_FALSE(empty.Result());
    EXPECT_EQ(empty.ClasseDoc(), CLASSE_DOC_NONE);

    // With two texts before the last number, the first is the version and the second the user
    // text. The class stays unset, as no argument gives one.
    const TDocItem user(9, 2024, u"FT"_s, u"A"_s, u"V1"_s, u"ART1"_s, -1);
    EXPECT_EQ(user.Versao(), u"V1"_s);
    EXPECT_EQ(user.UserS(), u"ART1"_s);
    EXPECT_EQ(user.UserI(), -1);
    EXPECT_EQ(user.ClasseDoc(), CLASSE_DOC_NONE);
    EXPECT_EQ(user.ID(), 0);

    // With one text before the number, that text is the user value and not the version. Without
    // the number, a fifth text argument is the version, as in the key text test.
    const TDocItem noVersion(9, 2024, u"FT"_s, u"A"_s, u"ART1"_s, 1);
    EXPECT_TRUE(noVersion.Versao().isEmpty());
    EXPECT_EQ(noVersion.UserS(), u"ART1"_s);

    // The explicit type makes the fifth argument a class, so that this constructor is chosen.
    const TDocItem classed(9, 2024, u"FT"_s, u"A"_s, TClasseDocumento(0));
    EXPECT_EQ(classed.ClasseDoc(), 0);
}

TEST(DocItem, IsEmptyWithoutNumberYearTypeOrSeries)
{
    // One missing part is enough to make the item empty. Zero and negative numbers both count as
    // missing, and so does an empty series, which the key conditions would turn into '-' instead.
    EXPECT_FALSE(TDocItem(1, 2024, u"FT"_s, u"A"_s).IsEmpty());
    EXPECT_TRUE(TDocItem(0, 2024, u"FT"_s, u"A"_s).IsEmpty());
    EXPECT_TRUE(TDocItem(-3, 2024, u"FT"_s, u"A"_s).IsEmpty());
    EXPECT_TRUE(TDocItem(1, 0, u"FT"_s, u"A"_s).IsEmpty());
    EXPECT_TRUE(TDocItem(1, 2024, QString(), u"A"_s).IsEmpty());
    EXPECT_TRUE(TDocItem(1, 2024, u"FT"_s, QString()).IsEmpty());
    EXPECT_TRUE(TDocItem().IsEmpty());
}

// --- Tax-authority identifiers.

struct TATDocIDCase
{
    // All parts are texts, the year included, which is why the year is compared as text.
    QString fNumero, fAno, fTipo, fSerie, fExpected;
};

void PrintTo(const TATDocIDCase &ACase, std::ostream *AOut)
{
    *AOut << ACase.fTipo.toStdString() << ' ' << ACase.fSerie.toStdString() << ' ' << ACase.fAno.toStdString();
}

class ATDocID : public ::testing::TestWithParam<TATDocIDCase>
{};

TEST_P(ATDocID, FollowsTheYearOfTheDocument)
{
    const TATDocIDCase &c = GetParam();
    EXPECT_EQ(FormatATDocID(c.fNumero, c.fAno, c.fTipo, c.fSerie).toStdString(), c.fExpected.toStdString());
}

// Type and series are trimmed and put in upper case. Up to "2013" the series stands alone, so '-'
// is kept: FT -/7. After that the year is appended and a '-' or empty series vanishes: FT A2014/7
// and FT 2014/7. "10000" sorts before "2013" and so gets no year. The cases have no name field, so
// GoogleTest numbers them by position.
INSTANTIATE_TEST_SUITE_P(DocUtils, ATDocID,
                         ::testing::Values(TATDocIDCase{u"7"_s, u"2013"_s, u"ft "_s, u"a"_s, u"FT A/7"_s},
                                           TATDocIDCase{u"7"_s, u"2014"_s, u"ft "_s, u"a"_s, u"FT A2014/7"_s},
                                           TATDocIDCase{u"7"_s, u"2014"_s, u"FT"_s, u"-"_s, u"FT 2014/7"_s},
                                           TATDocIDCase{u"7"_s, u"2013"_s, u"FT"_s, u"-"_s, u"FT -/7"_s},
                                           TATDocIDCase{u"7"_s, u"2014"_s, u"FT"_s, QString(), u"FT 2014/7"_s},
                                           TATDocIDCase{u"7"_s, u"2014"_s, u"\tFT"_s, u" - "_s, u"FT 2014/7"_s},
                                           // Years compare as texts: "999" sorts after "2014".
                                           TATDocIDCase{u"7"_s, u"999"_s, u"FT"_s, u"A"_s, u"FT A999/7"_s},
                                           TATDocIDCase{u"7"_s, u"10000"_s, u"FT"_s, u"A"_s, u"FT A/7"_s}));

TEST(DocItem, ATDocIDFromTheItem)
{
    // The item turns its numeric number and year into text and follows the same rules: 'fr'
    // becomes FR, and series B1 takes the year 2024 directly behind it.
    EXPECT_EQ(TDocItem(42, 2024, u"fr"_s, u"B1"_s).ToATDocID(), u"FR B12024/42"_s);
    EXPECT_EQ(TDocItem(42, 2012, u"FR"_s, u"-"_s).ToATDocID(), u"FR -/42"_s);
}

// --- The document list.

TEST(DocList, KeepsEachDocumentOnce)
{
    TDocList list;
    // Add returns the position of the entry, whether new or already there. The list is sorted, so
    // a position holds only until something is inserted ahead of it. Here the one later insertion
    // has a longer key and lands behind.
    const int first = list.Add(10, 2024, u"FT"_s, u"A"_s);
    EXPECT_EQ(list.Add(10, 2024, u"FT"_s, u"A"_s), first);
    // The same key in other letter case is the same entry.
    EXPECT_EQ(list.Add(10, 2024, u"ft"_s, u"a"_s), first);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetObject(first)->Tipo(), u"FT"_s);
    // The user values are no part of the key: the first item stays.
    EXPECT_EQ(list.Add(10, 2024, u"FT"_s, u"A"_s, u"ART9"_s, 1), first);
    EXPECT_TRUE(list.GetObject(first)->UserS().isEmpty());
    // A version makes it another document.
    EXPECT_NE(list.Add(10, 2024, u"FT"_s, u"A"_s, u"V1"_s), first);
    EXPECT_EQ(list.Count(), 2);
}

TEST(DocList, OrdersByYearThenPaddedNumber)
{
    TDocList list;
    list.Add(10, 2024, u"FT"_s, u"A"_s);
    list.Add(2, 2024, u"FT"_s, u"A"_s);
    list.Add(1, 2025, u"FT"_s, u"A"_s);
    list.Add(99, 2023, u"FT"_s, u"A"_s);
    list.Add(2, 2024, u"FR"_s, u"A"_s);
    // Its key starts with 20240105 while the others of that year start with "2024;". They part at
    // the fifth character, where '0' comes before ';'.
    list.Add(3, 2024, u"FT"_s, u"A"_s, QDateTime(QDate(2024, 1, 5), QTime(0, 0)));
    // Six additions must give six entries. FR and FT with the number 2 differ in type alone and
    // must not be merged.
    ASSERT_EQ(list.Count(), 6);
    QStringList order;
    for (const TDocItem *item : list.ToObjectArray())
        order << QString::number(item->Ano()) + u'/' + QString::number(item->Numero()) + item->Tipo();
    // A dated item sorts by its date text, ahead of the bare year it begins with.
    EXPECT_EQ(order, (QStringList{u"2023/99FT"_s, u"2024/3FT"_s, u"2024/2FR"_s, u"2024/2FT"_s, u"2024/10FT"_s,
                                  u"2025/1FT"_s}));
}

TEST(DocList, FindByKeyComparesTypeAndSeriesExactly)
{
    TDocList list;
    list.Add(7, 2024, u"FT"_s, u"A"_s, u"V1"_s);
    list.Add(7, 2024, u"FT"_s, u"A"_s, u"V2"_s);
    list.Add(8, 2024, u"FT"_s, u"A"_s);
    // Without a version the search takes the first entry that fits the other parts, here V1 at
    // position 0. With a version it has to match as well, and -1 means nothing was found.
    EXPECT_EQ(list.Find(7, 2024, u"FT"_s, u"A"_s), 0);
    EXPECT_EQ(list.Find(7, 2024, u"FT"_s, u"A"_s, u"V2"_s), 1);
    EXPECT_EQ(list.Find(7, 2024, u"FT"_s, u"A"_s, u"V3"_s), -1);
    EXPECT_EQ(list.Find(8, 2024, u"FT"_s, u"A"_s), 2);
    // Add takes this for the same document; Find does not.
    EXPECT_EQ(list.Find(8, 2024, u"ft"_s, u"A"_s), -1);
    EXPECT_EQ(list.Find(8, 2024, u"FT"_s, u"a"_s), -1);
    EXPECT_EQ(list.Find(8, 2023, u"FT"_s, u"A"_s), -1);
}

TEST(DocList, FindByItemIsByIdentity)
{
    TDocList list;
    list.Add(1, 2024, u"FT"_s, u"A"_s);
    list.Add(2, 2024, u"FT"_s, u"A"_s);
    EXPECT_EQ(list.Find(list.GetObject(1)), 1);
    // Equal in every value to the second entry but another object, so the search by pointer must
    // not find it.
    const TDocItem twin(2, 2024, u"FT"_s, u"A"_s);
    EXPECT_EQ(list.Find(&twin), -1);
    // The text search of the list still works on the key.
    int index = -1;
    // This overload reports success as its result and hands the position back through the second
    // argument.
    EXPECT_TRUE(list.Find(twin.ToString(), index));
    EXPECT_EQ(index, 1);
}

// --- Texts never take the locale's digits or separators.

class DocUtilsLocale : public ::testing::Test
{
protected:
    // The default locale is global to the process, so TearDown has to put the C locale back or
    // later tests would run with Portuguese formats.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(DocUtilsLocale, NumbersAreWrittenPlain)
{
    // If this locale did not group digits, the checks below would pass even for code that formats
    // through the locale.
    ASSERT_NE(QLocale().toString(1234567), u"1234567"_s) << "the test locale must group digits";
    EXPECT_EQ(BuildDocKeyWhere(1234567, u"FT"_s, 2024, u"A"_s),
              u"(NUMERO=1234567)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='A')"_s);
    EXPECT_EQ(TDocItem(1234567, 2024, u"FT"_s, u"A"_s).ToString(), u"2024;0001234567;FT;A;"_s);
    EXPECT_EQ(TDocItem(1234567, 2024, u"FT"_s, u"A"_s).ToATDocID(), u"FT A2024/1234567"_s);
}

// --- Price arithmetic.

struct TPriceCase
{
    double fCost;
    // A margin when the case feeds PriceFromMargin and a price when it feeds MarginFromPrice;
    // fExpected is then the other of the two.
    double fMarginOrPrice;
    std::uint8_t fMarginType;
    double fExpected;
};

void PrintTo(const TPriceCase &ACase, std::ostream *AOut)
{
    *AOut << ACase.fCost << ", " << ACase.fMarginOrPrice << ", type " << int(ACase.fMarginType);
}

class PriceFromMarginCases : public ::testing::TestWithParam<TPriceCase>
{};

TEST_P(PriceFromMarginCases, GivesTheSalePrice)
{
    const TPriceCase &c = GetParam();
    EXPECT_DOUBLE_EQ(PriceFromMargin(c.fCost, c.fMarginOrPrice, c.fMarginType), c.fExpected);
}

INSTANTIATE_TEST_SUITE_P(DocUtils, PriceFromMarginCases,
                         ::testing::Values(TPriceCase{10, 25, 0, 12.5}, TPriceCase{10, 20, 1, 12.5},
                                           TPriceCase{10, 100, 1, 10}, TPriceCase{10, 150, 1, 10},
                                           TPriceCase{10, -25, 1, 8}, TPriceCase{10, -10, 0, 9},
                                           TPriceCase{10, 1.3, 2, 13}, TPriceCase{10, 1.3, 255, 13},
                                           TPriceCase{0, 50, 1, 0}, TPriceCase{0, 50, 0, 0}));

class MarginFromPriceCases : public ::testing::TestWithParam<TPriceCase>
{};

TEST_P(MarginFromPriceCases, GivesTheMarginWithoutDividingByZero)
{
    const TPriceCase &c = GetParam();
    const double margin = MarginFromPrice(c.fCost, c.fMarginOrPrice, c.fMarginType);
    // Checked separately so that a division by zero shows up as such and not just as a wrong
    // number.
    EXPECT_TRUE(std::isfinite(margin));
    EXPECT_DOUBLE_EQ(margin, c.fExpected);
}

// For cost 10 and price 12.5, type 0 divides the gain by the cost (25) and type 1 by the price
// (20). Where the divisor is zero a fixed value stands in: 100 for type 0 with no cost, -100 for
// type 1 with no price, and 0 when both are zero. For type 2 without cost the factor is 1 with a
// positive price and otherwise 0.
INSTANTIATE_TEST_SUITE_P(DocUtils, MarginFromPriceCases,
                         ::testing::Values(TPriceCase{10, 12.5, 0, 25}, TPriceCase{10, 12.5, 1, 20},
                                           TPriceCase{10, 0, 0, -100}, TPriceCase{10, 0, 1, -100},
                                           TPriceCase{0, 5, 0, 100}, TPriceCase{0, 5, 1, 100}, TPriceCase{0, 5, 2, 1},
                                           TPriceCase{0, -5, 2, 0}, TPriceCase{10, 0, 2, 0}, TPriceCase{10, 13, 2, 1.3},
                                           TPriceCase{0, 0, 0, 0}, TPriceCase{0, 0, 1, 0}, TPriceCase{0, 0, 2, 0},
                                           TPriceCase{10, 8, 0, -20}));

TEST(PriceArithmetic, DiscountTakesThePercentOff)
{
    EXPECT_DOUBLE_EQ(ApplyDiscount(200, 15), 170);
    EXPECT_DOUBLE_EQ(ApplyDiscount(200, 0), 200);
    EXPECT_DOUBLE_EQ(ApplyDiscount(200, 100), 0);
    // A negative discount is not cut to zero: it raises the price, 200 * 1.10 = 220.
    EXPECT_DOUBLE_EQ(ApplyDiscount(200, -10), 220);
}

// The routines leave rounding to the caller: results keep every digit until RoundValue.
struct TRoundedCase
{
    double fCost;
    double fMargin;
    std::uint8_t fMarginType;
    int fDecimals;
    double fUnrounded;
    double fRounded;
};

void PrintTo(const TRoundedCase &ACase, std::ostream *AOut)
{
    *AOut << ACase.fCost << ", " << ACase.fMargin << ", type " << int(ACase.fMarginType) << ", " << ACase.fDecimals
          << " decimals";
}

class RoundedPriceCases : public ::testing::TestWithParam<TRoundedCase>
{};

TEST_P(RoundedPriceCases, RoundsOnlyThroughRoundValue)
{
    const TRoundedCase &c = GetParam();
    const double price = PriceFromMargin(c.fCost, c.fMargin, c.fMarginType);
    // The tolerance allows for the expected values being written with limited decimals, yet is far
    // too small to hide early rounding: 1.49 would miss 1.4925373134328.
    EXPECT_NEAR(price, c.fUnrounded, 1e-9);
    EXPECT_DOUBLE_EQ(RoundValue(price, c.fDecimals), c.fRounded);
}

// The first case is 1 / (1 - 0.33) = 1.4925..., rounded to 1.49. A final 5 goes up, as 2.345 gives
// 2.35, and zero decimals give a whole number, 12.345 to 12.
INSTANTIATE_TEST_SUITE_P(
    DocUtils, RoundedPriceCases,
    ::testing::Values(TRoundedCase{1, 33, 1, 2, 1.4925373134328, 1.49}, TRoundedCase{3.33, 33, 0, 2, 4.4289, 4.43},
                      TRoundedCase{2.345, 0, 0, 2, 2.345, 2.35}, TRoundedCase{9.99, 12.5, 0, 3, 11.23875, 11.239},
                      TRoundedCase{10, 1.2345, 2, 0, 12.345, 12}, TRoundedCase{7, 30, 1, 4, 10, 10}));

} // namespace
