/*
 * Pins the exact SQL text that the filter criteria parser produces for a grid filter. A table of
 * cases pairs a function that builds the criteria with the expected condition; one parameterised
 * test runs each case against a dataset that has field definitions but no data. The remaining
 * tests cover what the table cannot express: values that must raise EFilterCriteriaError, null
 * arguments, wall clock times in a fixed time zone, and the readable text that the criteria give
 * of themselves. No database is involved, so the field types, origins and display formats set up
 * in TFieldsDataSet decide the expected texts.
 */
#include "foundation/db/FilterCriteriaParser.h"

#include "foundation/db/MyDBUtils.h"
#include "tests/common/ErpDatabase.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace {

// A dataset of fields only: the translator reads names, types, origins and display formats.
class TFieldsDataSet : public TDataSet
{
public:
    TFieldsDataSet()
    {
        // Text fields need a length, 40 here; the other types are added with size 0.
        auto add = [this](const char *name, TFieldType type) {
            FieldDefs().Add(QString::fromLatin1(name), type, type == ftString ? 40 : 0);
        };
        add("A", ftInteger);
        add("B", ftInteger);
        add("C", ftLargeint);
        add("NAME", ftString);
        add("NOMEALIAS", ftString);
        add("PRICE", ftFloat);
        add("AMOUNT", ftBCD);
        add("DAY", ftDate);
        add("STAMP", ftDateTime);
        add("HOUR", ftTime);
        add("HOURS", ftTime);
        add("FLAG", ftBoolean);
        add("ODD", ftString);
        add("KEY", ftGuid);
        // Turns the definitions into field objects. It has to come before the FieldByName calls
        // below, which look up those objects.
        CreateFields();
        // Gives the field an origin that differs from its name, so the cases can show that the SQL
        // uses the origin and that an item may name the field by either one.
        FieldByName(QStringLiteral("NOMEALIAS"))->SetOrigin(QStringLiteral("T.NOME"));
        // HOUR shows no seconds while HOURS has no format of its own. The same value 08:30:15 is
        // therefore written as '08:30' for the first and '08:30:15' for the second.
        FieldByName(QStringLiteral("HOUR"))->SetDisplayFormat(QStringLiteral("hh:nn"));
        // An origin that is more than a column name. An item on this field must be left out of the
        // condition rather than have this text copied into it.
        FieldByName(QStringLiteral("ODD"))->SetOrigin(QStringLiteral("T.X;DROP TABLE T"));
    }

protected:
    // Nothing to open: the tests read field properties and do not open the dataset.
    void InternalOpen() override {}
};

using TBuild = std::function<void(TcxDBDataFilterCriteria &)>;

// One row of the table. Name also becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct TFilterCase
{
    const char *Name;
    TBuild Build;
    const char *Expected;
};

// Builds the list value for the list and range operators, so that AddItem receives one value
// holding several entries.
QVariantList List(std::initializer_list<QVariant> values)
{
    return QVariantList(values);
}

// Found by GoogleTest through the argument's type. Without it a failing case would be printed as
// raw bytes.
void PrintTo(const TFilterCase &c, std::ostream *os)
{
    *os << c.Name;
}

// Each item is put in its own brackets and joined by the operator of its group. A change in
// brackets or spacing fails these cases even where the SQL would mean the same.
const TFilterCase FilterCases[] = {
    {"AndGroup",
     [](auto &c) {
         c.Root.AddItem(QStringLiteral("A"), foEqual, 1);
         c.Root.AddItem(QStringLiteral("B"), foGreater, 2);
     },
     "(A = 1) AND (B > 2)"},
    {"NotOrGroup",
     [](auto &c) {
         // A negated group is joined by its plain operator first and then wrapped whole in NOT (
         // ), so the negation covers both items.
         c.Root.BoolOperatorKind = fboNotOr;
         c.Root.AddItem(QStringLiteral("A"), foEqual, 1);
         c.Root.AddItem(QStringLiteral("B"), foGreater, 2);
     },
     "NOT ((A = 1) OR (B > 2))"},
    {"NotAndOfOneItem",
     [](auto &c) {
         // The NOT brackets come on top of the item's own, which explains the doubled pair for a
         // single item.
         c.Root.BoolOperatorKind = fboNotAnd;
         c.Root.AddItem(QStringLiteral("A"), foLessEqual, 7);
     },
     "NOT ((A <= 7))"},
    {"NestedGroup",
     [](auto &c) {
         c.Root.BoolOperatorKind = fboOr;
         c.Root.AddItem(QStringLiteral("A"), foEqual, 1);
         // The inner group is returned by reference, so items added to it land in the tree. It
         // appears in its own brackets as one operand of the outer OR.
         auto &inner = c.Root.AddItemList(fboAnd);
         inner.AddItem(QStringLiteral("B"), foEqual, 2);
         inner.AddItem(QStringLiteral("C"), foEqual, 3);
     },
     "(A = 1) OR ((B = 2) AND (C = 3))"},
    {"EqualNull", [](auto &c) { c.Root.AddItem(QStringLiteral("A"), foEqual, QVariant()); }, "(A is null)"},
    {"NotEqualNull", [](auto &c) { c.Root.AddItem(QStringLiteral("A"), foNotEqual, QVariant()); }, "(A is not null)"},
    {"LikeNull", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foLike, QVariant()); }, "(NAME LIKE null)"},
    {"CaseInsensitiveText",
     [](auto &c) {
         // Both sides have to change together: the column is wrapped in UPPER and the value is put
         // in upper case. One without the other would miss matching rows.
         c.Options = fcoCaseInsensitive;
         c.Root.AddItem(QStringLiteral("NAME"), foEqual, QStringLiteral("abc"));
     },
     "(UPPER(NAME) = 'ABC')"},
    {"CaseInsensitiveContains",
     [](auto &c) {
         c.Options = fcoCaseInsensitive;
         c.Root.AddItem(QStringLiteral("NAME"), foContains, QStringLiteral("abc"));
     },
     "(UPPER(NAME) LIKE '%ABC%')"},
    {"CaseInsensitiveLeavesNumbers",
     [](auto &c) {
         // The option applies to text only; a numeric column is compared as it is.
         c.Options = fcoCaseInsensitive;
         c.Root.AddItem(QStringLiteral("A"), foEqual, 5);
     },
     "(A = 5)"},
    {"Contains", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foContains, QStringLiteral("abc")); },
     "(NAME LIKE '%abc%')"},
    {"LikeWithTrailingWildcard",
     [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foLike, QStringLiteral("abc%")); }, "(NAME LIKE '%abc%')"},
    {"NotContains", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foNotContains, QStringLiteral("abc")); },
     "(NAME NOT LIKE '%abc%')"},
    {"BeginsWith", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foBeginsWith, QStringLiteral("abc")); },
     "(NAME LIKE 'abc%')"},
    {"EndsWith", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foEndsWith, QStringLiteral("abc")); },
     "(NAME LIKE '%abc')"},
    // A percent sign in an equality is part of the value, not a wildcard.
    {"EqualKeepsPercent", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foEqual, QStringLiteral("50%")); },
     "(NAME = '50%')"},
    {"NotEqualKeepsPercent", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foNotEqual, QStringLiteral("50%")); },
     "(NAME <> '50%')"},
    {"QuoteDoubled", [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foEqual, QStringLiteral("O'Brien")); },
     "(NAME = 'O''Brien')"},
    {"QuoteDoubledInLike",
     [](auto &c) { c.Root.AddItem(QStringLiteral("NAME"), foContains, QStringLiteral("x' OR '1'='1")); },
     "(NAME LIKE '%x'' OR ''1''=''1%')"},
    {"InList",
     [](auto &c) {
         // A list becomes a chain of equalities joined by OR, not an SQL IN, inside one more pair
         // of brackets.
         c.Root.AddItem(QStringLiteral("A"), foInList, List({1, 2, 3}));
     },
     "((A = 1) OR (A = 2) OR (A = 3))"},
    {"NotInList",
     [](auto &c) {
         c.Root.AddItem(QStringLiteral("A"), foNotInList, List({1, 2}));
     },
     "(NOT ((A = 1) OR (A = 2)))"},
    {"InListOfTexts",
     [](auto &c) {
         // Each entry gets its own quoting, so the quote in b'c is doubled.
         c.Root.AddItem(QStringLiteral("NAME"), foInList, QStringList{QStringLiteral("a"), QStringLiteral("b'c")});
     },
     "((NAME = 'a') OR (NAME = 'b''c'))"},
    {"Between",
     [](auto &c) {
         c.Root.AddItem(QStringLiteral("A"), foBetween, List({1, 5}));
     },
     "(A BETWEEN 1 AND 5)"},
    {"NotBetweenTexts",
     [](auto &c) {
         c.Root.AddItem(QStringLiteral("NAME"), foNotBetween, List({QStringLiteral("a"), QStringLiteral("m")}));
     },
     "(NAME NOT BETWEEN 'a' AND 'm')"},
    {"DateTimePureTime", [](auto &c) { c.Root.AddItem(QStringLiteral("STAMP"), foEqual, QTime(8, 30)); },
     "(STAMP = '08:30:00')"},
    {"DateTimeOnDayZero",
     [](auto &c) { c.Root.AddItem(QStringLiteral("STAMP"), foEqual, QDateTime(QDate(1899, 12, 30), QTime(8, 30))); },
     "(STAMP = '08:30:00')"},
    {"DateTimeWithDate",
     [](auto &c) {
         // A value with a real date is written with date and time. The two cases above write the
         // time alone, for a bare QTime and for a date of 1899-12-30, the day zero of Delphi's
         // date type.
         c.Root.AddItem(QStringLiteral("STAMP"), foGreaterEqual, QDateTime(QDate(2024, 1, 1), QTime(8, 30)));
     },
     "(STAMP >= '2024-01-01 08:30:00')"},
    {"DateField",
     [](auto &c) { c.Root.AddItem(QStringLiteral("DAY"), foLess, QDateTime(QDate(2024, 1, 1), QTime(8, 30))); },
     "(DAY < '2024-01-01')"},
    {"TimeShortDisplay", [](auto &c) { c.Root.AddItem(QStringLiteral("HOUR"), foEqual, QTime(8, 30, 15)); },
     "(HOUR = '08:30')"},
    {"TimeFullDisplay", [](auto &c) { c.Root.AddItem(QStringLiteral("HOURS"), foEqual, QTime(8, 30, 15)); },
     "(HOURS = '08:30:15')"},
    {"FloatCommaText", [](auto &c) { c.Root.AddItem(QStringLiteral("PRICE"), foEqual, QStringLiteral("1,5")); },
     "(PRICE = 1.5)"},
    {"FloatNumber", [](auto &c) { c.Root.AddItem(QStringLiteral("AMOUNT"), foGreater, 2.25); }, "(AMOUNT > 2.25)"},
    {"Boolean",
     [](auto &c) {
         // Booleans are written as 1 and 0, not as words.
         c.Root.AddItem(QStringLiteral("FLAG"), foEqual, true);
         c.Root.AddItem(QStringLiteral("FLAG"), foNotEqual, false);
     },
     "(FLAG = 1) AND (FLAG <> 0)"},
    {"GuidQuoted", [](auto &c) { c.Root.AddItem(QStringLiteral("KEY"), foEqual, QStringLiteral("x'y")); },
     "(KEY = 'x''y')"},
    {"OriginWithAlias", [](auto &c) { c.Root.AddItem(QStringLiteral("NOMEALIAS"), foEqual, QStringLiteral("x")); },
     "(T.NOME = 'x')"},
    {"FoundByOrigin", [](auto &c) { c.Root.AddItem(QStringLiteral("T.NOME"), foEqual, QStringLiteral("x")); },
     "(T.NOME = 'x')"},
    {"FilterFieldNameFallback",
     [](auto &c) {
         // The dataset has no field GRIDCOLUMN, so the name in FilterFieldName is tried next and B
         // is used.
         auto &item = c.Root.AddItem(QStringLiteral("GRIDCOLUMN"), foEqual, 4);
         item.FilterFieldName = QStringLiteral("B");
     },
     "(B = 4)"},
    {"MissingFieldInGroupOfThree",
     [](auto &c) {
         // The item with the unknown field disappears together with its AND. What remains must
         // still be a well-formed condition.
         c.Root.AddItem(QStringLiteral("A"), foEqual, 1);
         c.Root.AddItem(QStringLiteral("NOPE"), foEqual, 2);
         c.Root.AddItem(QStringLiteral("C"), foEqual, 3);
     },
     "(A = 1) AND (C = 3)"},
    {"UnsafeOriginIsLeftOut",
     [](auto &c) {
         c.Root.AddItem(QStringLiteral("ODD"), foEqual, QStringLiteral("x"));
         c.Root.AddItem(QStringLiteral("A"), foEqual, 1);
     },
     "(A = 1)"},
    {"EmptyGroupLeavesNoTrace",
     [](auto &c) {
         // The nested group loses its only item, so neither an empty NOT ( ) nor a dangling AND
         // may remain.
         c.Root.AddItem(QStringLiteral("A"), foEqual, 1);
         c.Root.AddItemList(fboNotOr).AddItem(QStringLiteral("NOPE"), foEqual, 1);
     },
     "(A = 1)"},
    {"DatePeriodBothBounds",
     [](auto &c) {
         // For date periods the value is null and the range comes from the two bounds. The lower
         // bound is included and the upper one is not, so one day runs from 2024-01-01 to before
         // 2024-01-02.
         auto &item = c.Root.AddItem(QStringLiteral("DAY"), foToday, QVariant());
         item.DateBound1 = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
         item.DateBound2 = QDateTime(QDate(2024, 1, 2), QTime(0, 0));
     },
     "((DAY >= '2024-01-01') AND (DAY < '2024-01-02'))"},
    {"DatePeriodOnDateTime",
     [](auto &c) {
         // A missing bound drops its half of the range but keeps the outer brackets. STAMP holds
         // date and time, so midnight is written out, which a DATE field such as DAY does not get.
         auto &item = c.Root.AddItem(QStringLiteral("STAMP"), foInFuture, QVariant());
         item.DateBound1 = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
     },
     "((STAMP >= '2024-03-05 00:00:00'))"},
    {"DatePeriodUpperOnly",
     [](auto &c) {
         auto &item = c.Root.AddItem(QStringLiteral("DAY"), foInPast, QVariant());
         item.DateBound2 = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
     },
     "((DAY < '2024-03-05'))"},
    {"DatePeriodWithoutBounds", [](auto &c) { c.Root.AddItem(QStringLiteral("DAY"), foThisYear, QVariant()); }, ""},
};

class FilterCriteriaText : public ::testing::TestWithParam<TFilterCase>
{};

TEST_P(FilterCriteriaText, TranslatesToSql)
{
    TFieldsDataSet ds;
    TcxDBDataFilterCriteria criteria;
    // The case fills a fresh criteria object, so nothing carries over from one case to the next.
    GetParam().Build(criteria);
    EXPECT_EQ(GetFilterCriteriaParser()->GetFilterText(&criteria, &ds).toStdString(), GetParam().Expected);
}

// The lambda takes the test name from the case, which makes a failure readable without counting
// positions in the table.
INSTANTIATE_TEST_SUITE_P(Cases, FilterCriteriaText, ::testing::ValuesIn(FilterCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// Values that would change the statement if written bare are refused.
TEST(FilterCriteriaValues, RefusesValuesThatDoNotFitTheField)
{
    TFieldsDataSet ds;
    // One text for each kind of value that should not pass through as it is: an integer, a
    // floating point number and a date.
    const std::pair<const char *, QVariant> bad[] = {
        {"A", QStringLiteral("1 OR 1=1")},
        {"PRICE", QStringLiteral("1) OR (1=1")},
        {"DAY", QStringLiteral("yesterday')--")},
    };
    for (const auto &[field, value] : bad) {
        // Made anew in each round. With a shared object the first bad item would stay in it and
        // make the later rounds throw whatever their own value was.
        TcxDBDataFilterCriteria criteria;
        criteria.Root.AddItem(QString::fromLatin1(field), foEqual, value);
        EXPECT_THROW(GetFilterCriteriaParser()->GetFilterText(&criteria, &ds), EFilterCriteriaError) << field;
    }
}

// Spellings of NaN and infinity that text-to-number conversions accept: written bare they
// would read as column names.
TEST(FilterCriteriaValues, RefusesNumbersThatAreNotFinite)
{
    TFieldsDataSet ds;
    // Besides the spellings there are texts such as 1e999, which is too large for a double and
    // overflows to infinity, and real double values that are already NaN or infinite.
    const QVariant values[] = {
        QStringLiteral("nan"),
        QStringLiteral("NaN"),
        QStringLiteral("-nan"),
        QStringLiteral("+NAN"),
        QStringLiteral("nan(1)"),
        QStringLiteral("inf"),
        QStringLiteral("-inf"),
        QStringLiteral("+Inf"),
        QStringLiteral("INF"),
        QStringLiteral("infinity"),
        QStringLiteral("-Infinity"),
        QStringLiteral(" inf "),
        QStringLiteral("1e999"),
        QStringLiteral("-1e999"),
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    // Both numeric types are tried, ftFloat and ftBCD, so a check made for only one of them would
    // fail here.
    for (const char *field : {"PRICE", "AMOUNT"})
        for (const QVariant &value : values) {
            TcxDBDataFilterCriteria criteria;
            criteria.Root.AddItem(QString::fromLatin1(field), foGreater, value);
            EXPECT_THROW(GetFilterCriteriaParser()->GetFilterText(&criteria, &ds), EFilterCriteriaError)
                << field << " " << value.toString().toStdString();
        }
    // Finite numbers in exponent form are still numbers.
    TcxDBDataFilterCriteria criteria;
    // The text is kept as typed: the result holds 1e5, not 100000.
    criteria.Root.AddItem(QStringLiteral("PRICE"), foLess, QStringLiteral("1e5"));
    EXPECT_EQ(GetFilterCriteriaParser()->GetFilterText(&criteria, &ds), QStringLiteral("(PRICE < 1e5)"));
}

TEST(FilterCriteriaValues, ListOperatorsNeedLists)
{
    TFieldsDataSet ds;
    TcxDBDataFilterCriteria criteria;
    // A single value is not taken as a list of one entry.
    criteria.Root.AddItem(QStringLiteral("A"), foInList, 1);
    EXPECT_THROW(GetFilterCriteriaParser()->GetFilterText(&criteria, &ds), EFilterCriteriaError);
    TcxDBDataFilterCriteria empty;
    // An empty list would leave nothing between the brackets, so it is an error and not an empty
    // condition.
    empty.Root.AddItem(QStringLiteral("A"), foNotInList, QVariantList());
    EXPECT_THROW(GetFilterCriteriaParser()->GetFilterText(&empty, &ds), EFilterCriteriaError);
}

TEST(FilterCriteriaValues, NothingToTranslate)
{
    TFieldsDataSet ds;
    TcxDBDataFilterCriteria criteria;
    EXPECT_TRUE(GetFilterCriteriaParser()->GetFilterText(&criteria, &ds).isEmpty());
    // The item is added so that the empty result for the null dataset cannot be explained by empty
    // criteria.
    criteria.Root.AddItem(QStringLiteral("A"), foEqual, 1);
    EXPECT_TRUE(GetFilterCriteriaParser()->GetFilterText(&criteria, nullptr).isEmpty());
    EXPECT_TRUE(GetFilterCriteriaParser()->GetFilterText(nullptr, &ds).isEmpty());
}

TEST(FilterCriteriaValues, WallClockTimesAndBooleanWords)
{
    tltest::TTimeZoneGuard lisbon;
    // The Lisbon clocks jump from 01:00 to 02:00 on this date, so 01:30 does not exist there. A
    // conversion through local time would shift the hour; the expected texts keep 01:30.
    const QDateTime gap(QDate(2024, 3, 31), QTime(1, 30)); // no local time in Lisbon
    // A local table because its lambdas capture the variable above by reference, so it must not
    // outlive this function.
    const TFilterCase cases[] = {
        {"GapStamp", [&](auto &c) { c.Root.AddItem(QStringLiteral("STAMP"), foEqual, gap); },
         "(STAMP = '2024-03-31 01:30:00')"},
        {"GapTime", [&](auto &c) { c.Root.AddItem(QStringLiteral("HOURS"), foEqual, gap); }, "(HOURS = '01:30:00')"},
        {"GapBound",
         [&](auto &c) {
             auto &item = c.Root.AddItem(QStringLiteral("STAMP"), foInFuture, QVariant());
             item.DateBound1 = gap;
         },
         "((STAMP >= '2024-03-31 01:30:00'))"},
        {"FalseWord", [](auto &c) { c.Root.AddItem(QStringLiteral("FLAG"), foEqual, QStringLiteral("Não")); },
         "(FLAG = 0)"},
        {"TrueWord", [](auto &c) { c.Root.AddItem(QStringLiteral("FLAG"), foEqual, QStringLiteral("sim")); },
         "(FLAG = 1)"},
    };
    TFieldsDataSet ds;
    for (const TFilterCase &c : cases) {
        TcxDBDataFilterCriteria criteria;
        c.Build(criteria);
        EXPECT_EQ(GetFilterCriteriaParser()->GetFilterText(&criteria, &ds).toStdString(), c.Expected) << c.Name;
    }
    TcxDBDataFilterCriteria unknown;
    // A word that stands for neither true nor false raises an error instead of counting as false.
    unknown.Root.AddItem(QStringLiteral("FLAG"), foEqual, QStringLiteral("talvez"));
    EXPECT_THROW(GetFilterCriteriaParser()->GetFilterText(&unknown, &ds), EFilterCriteriaError);
}

TEST(FilterCriteriaValues, DisplayText)
{
    TcxDBDataFilterCriteria criteria;
    criteria.Root.BoolOperatorKind = fboOr;
    criteria.Root.AddItem(QStringLiteral("A"), foEqual, 1);
    // The third argument is the readable form of the value and is what FilterText shows. The first
    // item has none, so its value is shown directly.
    criteria.Root.AddItem(QStringLiteral("B"), foInList, List({1, 2}), QStringLiteral("(1, 2)"));
    EXPECT_EQ(criteria.FilterText(), QStringLiteral("A = 1 OR B IN (1, 2)"));
}

} // namespace
