// The dataset model on its own: field types, value conversions, GUID texts, the cursor and
// edit cycle over rows held in memory (as the in-memory table will hold them), filtering, and
// Locate through its index.

#include "platform/core/tlConvert.h"
#include "platform/dataset/DataSet.h"
#include "platform/firebird/FIBSQLText.h"
#include "tests/platform/LocateCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Rows given up front; posts and deletes only touch the row store.
class TRowsDataSet : public TDataSet
{
public:
    // The rows a fetch will deliver. Posts and deletes do not change this list, so opening again
    // replays it as the test filled it. Values stand in the order of the field definitions.
    std::vector<TRecordBuffer> fSource;
    // Counts the posts that reach storage, so a test can tell a post refused earlier from one that
    // was carried out.
    int fPosts = 0;
    size_t StoredRows() { return Records().size(); }

protected:
    // Rewinds to the first source row. Without this, a dataset closed and opened again would find
    // its source used up.
    void InternalOpen() override { fNext = 0; }
    // Hands over one row per call, and false means that no more will come. The base class decides
    // when to ask, so rows can be fetched bit by bit and not all on opening.
    bool FetchRecord(TRecordBuffer &buffer) override
    {
        if (fNext >= fSource.size())
            return false;
        buffer = fSource[fNext++];
        return true;
    }
    void InternalPost(TRecordBuffer &, const TRecordBuffer *, const std::vector<bool> &) override { ++fPosts; }

private:
    size_t fNext = 0;
};

// Opens a fresh dataset of three rows for each test. Row 2 has no price, which the null, filter
// and edit tests depend on, and ID is the one required field. fDs stays open, so a test that
// replaces the rows must close it first.
class DataSetModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDs.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
        fDs.FieldDefs().Add(QStringLiteral("Nome"), ftString, 20);
        fDs.FieldDefs().Add(QStringLiteral("PRECO"), ftFloat);
        fDs.fSource = {{1, QStringLiteral("alfa"), 1.5},
                       {2, QStringLiteral("Beta"), QVariant()},
                       {3, QStringLiteral("gama"), 3.0}};
        fDs.Open();
    }
    TRowsDataSet fDs;
};

TEST(FieldTypes, OrdinalsOfTheVclEnumeration)
{
    // These numbers are written into exchange files.
    const std::pair<TFieldType, int> cases[] = {
        {ftUnknown, 0},        {ftString, 1},    {ftSmallint, 2},  {ftInteger, 3},    {ftBoolean, 5},
        {ftFloat, 6},          {ftBCD, 8},       {ftDate, 9},      {ftTime, 10},      {ftDateTime, 11},
        {ftBytes, 12},         {ftVarBytes, 13}, {ftAutoInc, 14},  {ftBlob, 15},      {ftMemo, 16},
        {ftGraphic, 17},       {ftFmtMemo, 18},  {ftCursor, 22},   {ftFixedChar, 23}, {ftWideString, 24},
        {ftLargeint, 25},      {ftVariant, 32},  {ftGuid, 35},     {ftTimeStamp, 36}, {ftFMTBcd, 37},
        {ftFixedWideChar, 38}, {ftWideMemo, 39}, {ftLongWord, 42}, {ftShortint, 43},  {ftByte, 44},
        {ftExtended, 45},      {ftSingle, 51}};
    for (const auto &[type, ordinal] : cases) {
        EXPECT_EQ(static_cast<int>(type), ordinal) << FieldTypeName(type).toStdString();
        // The name must lead back to the same type, so no two types in the table can share a name.
        EXPECT_EQ(FieldTypeFromName(FieldTypeName(type)), type);
    }
    EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(52)), QString());
}

TEST(FieldTypes, GuidTextRoundTrip)
{
    const QByteArray bytes = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // The bytes appear in the text in the order in which they are stored: 0f1e2d3c opens the text
    // as 0F1E2D3C, with none of the reversal that some GUID layouts use for the first groups.
    EXPECT_EQ(GuidBytesToText(bytes), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(GuidTextToBytes(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}")), bytes);
    // Unreadable text gives an empty array and no exception. The first case has a character that
    // is not hexadecimal; the second has the right 32 digits but a dash in the wrong place.
    EXPECT_TRUE(GuidTextToBytes(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FX")).isEmpty());
    EXPECT_TRUE(GuidTextToBytes(QStringLiteral("0F1E2D3C4B5A697887-96A5B4C3D2E1F0")).isEmpty());
    EXPECT_EQ(GuidBytesToText(QByteArray(15, 'x')), QString());
}

// Coerce brings a value into the form a field of the given type keeps, or throws. Texts are
// trimmed, and a float rounds to an integer, 2.6 giving 3. A null value is not an error and stays
// null. The last argument used here is the field's name, which goes into the error message.
TEST(FieldTypes, CoerceConvertsOrRefuses)
{
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral(" 42 "), ftInteger, QStringLiteral("F")), QVariant(42));
    EXPECT_EQ(TFieldValue::Coerce(2.6, ftInteger, QStringLiteral("F")), QVariant(3));
    // No scale is passed, so the text's own is kept: 125 at scale 2.
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("1.25"), ftBCD, QStringLiteral("F")), DecimalVariant({125, 2}));
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("2024-03-01 10:20:30"), ftDateTime, QStringLiteral("F")),
              QVariant(WallClock(QDate(2024, 3, 1), QTime(10, 20, 30))));
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("Sim"), ftBoolean, QStringLiteral("F")), QVariant(true));
    EXPECT_EQ(TFieldValue::Coerce(1.5, ftString, QStringLiteral("F")), QVariant(QStringLiteral("1.5")));
    EXPECT_FALSE(TFieldValue::Coerce(QVariant(), ftInteger, QStringLiteral("F")).isValid());
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("12x"), ftInteger, QStringLiteral("F")), EDatabaseError);
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("3000000000"), ftInteger, QStringLiteral("F")), EDatabaseError);
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("31/02/2024"), ftDate, QStringLiteral("F")), EDatabaseError);
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("talvez"), ftBoolean, QStringLiteral("F")), EDatabaseError);
}

TEST(FieldTypes, NumbersThatDoNotFitAreRefused)
{
    const double nan = std::nan("");
    // An invalid Expected marks a refusal, so this table cannot describe a value that ought to
    // become null.
    const struct
    {
        QVariant Value;
        TFieldType Type;
        int Scale;
        QVariant Expected; // invalid: refused
    } cases[] = {
        {3e9, ftInteger, 0, {}},
        {-3e9, ftInteger, 0, {}},
        {nan, ftInteger, 0, {}},
        {std::numeric_limits<double>::infinity(), ftInteger, 0, {}},
        {QVariant(Q_INT64_C(3000000000)), ftInteger, 0, {}},
        {2147483647.4, ftInteger, 0, QVariant(2147483647)},
        {-2.5, ftInteger, 0, QVariant(-3)},
        {40000, ftSmallint, 0, {}},
        {-32768, ftSmallint, 0, QVariant(-32768)},
        {-1, ftWord, 0, {}},
        {256, ftByte, 0, {}},
        {1e19, ftLargeint, 0, {}},
        {9.3e18, ftLargeint, 0, {}},
        {nan, ftLargeint, 0, {}},
        {QVariant(std::numeric_limits<quint64>::max()), ftLargeint, 0, {}},
        {9.2e18, ftLargeint, 0, QVariant(Q_INT64_C(9200000000000000000))},
        {QStringLiteral("9223372036854775808"), ftLargeint, 0, {}},
        // Scaled numbers: texts round on their own digits at the field's scale.
        {QStringLiteral("0.285"), ftBCD, 2, DecimalVariant({29, 2})},
        {QStringLiteral("1.005"), ftBCD, 2, DecimalVariant({101, 2})},
        {QStringLiteral("-8.325"), ftBCD, 2, DecimalVariant({-833, 2})},
        {QStringLiteral("0.285"), ftBCD, -1, DecimalVariant({285, 3})}, // no scale known: kept
        {QStringLiteral("1e400"), ftBCD, 2, {}},
        {QStringLiteral("x"), ftBCD, 2, {}},
    };
    // Rounding comes before the range check: 2147483647.4 fits an integer once rounded, and -2.5
    // becomes -3. For the 64-bit type 9.2e18 fits but 9.3e18 does not, as the limit is about
    // 9.22e18.
    for (const auto &c : cases) {
        const std::string what = c.Value.toString().toStdString() + " as " + FieldTypeName(c.Type).toStdString();
        if (!c.Expected.isValid()) {
            EXPECT_THROW(TFieldValue::Coerce(c.Value, c.Type, QStringLiteral("F"), c.Scale), EDatabaseError) << what;
            continue;
        }
        QVariant got;
        EXPECT_NO_THROW(got = TFieldValue::Coerce(c.Value, c.Type, QStringLiteral("F"), c.Scale)) << what;
        EXPECT_EQ(got, c.Expected) << what;
    }
}

TEST(FieldTypes, ScaledNumbersAreKeptExactly)
{
    const qint64 kMax = std::numeric_limits<qint64>::max();
    const qint64 kMin = std::numeric_limits<qint64>::min();
    const struct
    {
        QVariant Value;
        int Scale;
        QVariant Expected; // invalid: refused
    } cases[] = {
        // More digits than a double keeps: every one of them.
        {QStringLiteral("99999999999999.9999"), 4, DecimalVariant({999999999999999999, 4})},
        {QStringLiteral("99999999999999.99"), 2, DecimalVariant({9999999999999999, 2})},
        {QStringLiteral("922337203685477.5807"), 4, DecimalVariant({kMax, 4})},
        {QStringLiteral("-922337203685477.5808"), 4, DecimalVariant({kMin, 4})},
        {QStringLiteral("9.223372036854775807"), 18, DecimalVariant({kMax, 18})},
        {QStringLiteral("-9223372036854775808"), 0, DecimalVariant({kMin, 0})},
        {QVariant((Q_INT64_C(1) << 53) + 1), 0, DecimalVariant({(Q_INT64_C(1) << 53) + 1, 0})},
        {QVariant(kMax), 0, DecimalVariant({kMax, 0})},
        // One unit past the range: refused, never wrapped.
        {QStringLiteral("922337203685477.5808"), 4, {}},
        {QStringLiteral("-922337203685477.5809"), 4, {}},
        {QStringLiteral("9.223372036854775808"), 18, {}},
        {QVariant(kMax), 1, {}},
        {DecimalVariant({kMax, 3}), 4, {}},
        // An exact value moves to the field's scale only when no digit is lost.
        {DecimalVariant({12340, 3}), 2, DecimalVariant({1234, 2})},
        {DecimalVariant({12345, 3}), 2, {}},
        {DecimalVariant({5, 1}), 0, {}},
        {DecimalVariant({12, 1}), 4, DecimalVariant({12000, 4})},
        {DecimalVariant({12345, 3}), -1, DecimalVariant({12345, 3})},
        // Doubles by their shortest digits, rounded as texts are.
        {0.1 + 0.2, 2, DecimalVariant({30, 2})},
        {1e20, 2, {}},
        {std::nan(""), 2, {}},
        {std::numeric_limits<double>::infinity(), -1, {}},
        {QStringLiteral("nan"), 2, {}},
        {QStringLiteral("-inf"), -1, {}},
    };
    for (const auto &c : cases) {
        const std::string what = c.Value.toString().toStdString() + " at scale " + std::to_string(c.Scale);
        if (!c.Expected.isValid()) {
            EXPECT_THROW(TFieldValue::Coerce(c.Value, ftBCD, QStringLiteral("F"), c.Scale), EValueError) << what;
            continue;
        }
        QVariant got;
        EXPECT_NO_THROW(got = TFieldValue::Coerce(c.Value, ftBCD, QStringLiteral("F"), c.Scale)) << what;
        ASSERT_TRUE(IsDecimal(got)) << what;
        // Raw value and scale are compared separately because two decimals of equal value count as
        // equal whatever their scale. Comparing the variants would let 150 at scale 2 pass for 15
        // at scale 1.
        EXPECT_EQ(got.value<TDecimal>().Raw, c.Expected.value<TDecimal>().Raw) << what;
        EXPECT_EQ(got.value<TDecimal>().Scale, c.Expected.value<TDecimal>().Scale) << what;
    }

    // Callers that want a double, an integer or a text still get one.
    TRowsDataSet ds;
    // For a scaled number the third argument is the count of decimals, where for a text field it
    // is the length.
    ds.FieldDefs().Add(QStringLiteral("N"), ftBCD, 4);
    ds.fSource = {{DecimalVariant({999999999999999999, 4})}, {DecimalVariant({-25, 1})}};
    ds.Open();
    TField &n = *ds.FieldByName(QStringLiteral("N"));
    EXPECT_EQ(n.AsString(), QStringLiteral("99999999999999.9999"));
    EXPECT_EQ(n.AsFloat(), 99999999999999.9999);
    // 99999999999999.9999 rounds up to the next whole number, so reading such a field as an
    // integer is lossy, unlike AsString.
    EXPECT_EQ(n.AsInt64(), 100000000000000);
    EXPECT_EQ(n.Value().toDouble(), 99999999999999.9999);
    EXPECT_EQ(n.Value().toString(), QStringLiteral("99999999999999.9999"));
    EXPECT_TRUE(n.AsBoolean());
    ds.Next();
    // The stored value is -2.5. Reading it as an integer rounds, yet the direct conversion into an
    // integer field at the end of this test refuses the same value: reading may lose digits,
    // storing may not.
    EXPECT_EQ(n.AsInteger(), -3); // halves away from zero, as floats round
    EXPECT_EQ(n.Value().toLongLong(), -3);
    EXPECT_EQ(TFieldValue::Coerce(n.Value(), ftString, QStringLiteral("S")), QVariant(QStringLiteral("-2.5")));
    // Values compare by value whatever their scale, in Locate too.
    EXPECT_EQ(DecimalVariant({150, 2}), DecimalVariant({15, 1}));
    EXPECT_NE(DecimalVariant({151, 2}), DecimalVariant({15, 1}));
    EXPECT_TRUE(ds.Locate(QStringLiteral("N"), DecimalVariant({-2500, 3})));
    EXPECT_EQ(ds.RecNo(), 2);
    // The key is a text with 18 significant digits. Turned into a double it would come out as
    // 99999999999999.984375 or a neighbour of it, so it has to be compared as an exact decimal.
    EXPECT_TRUE(ds.Locate(QStringLiteral("N"), QStringLiteral("99999999999999.9999")));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.Locate(QStringLiteral("N"), -2.5)); // a double by its shortest digits
    EXPECT_EQ(ds.RecNo(), 2);
    // Into an integer field an exact value goes whole or not at all; a float rounds.
    EXPECT_THROW(TFieldValue::Coerce(DecimalVariant({-25, 1}), ftLargeint, QStringLiteral("I")), EValueError);
    EXPECT_EQ(TFieldValue::Coerce(DecimalVariant({-300, 2}), ftInteger, QStringLiteral("I")), QVariant(-3));
}

TEST(FieldTypes, FloatFieldsRefuseNaNAndInfinities)
{
    // The refused values come both as doubles and as texts. "1e309" is well formed but above the
    // largest double, about 1.8e308, so it would turn into an infinity if it were let through.
    const double inf = std::numeric_limits<double>::infinity();
    const QVariant values[] = {std::nan(""),
                               inf,
                               -inf,
                               QStringLiteral("nan"),
                               QStringLiteral("inf"),
                               QStringLiteral("-inf"),
                               QStringLiteral(" NaN "),
                               QStringLiteral("1e309")};
    for (const TFieldType type : {ftFloat, ftCurrency, ftExtended, ftSingle}) {
        for (const QVariant &v : values)
            EXPECT_THROW(TFieldValue::Coerce(v, type, QStringLiteral("F")), EValueError)
                << v.toString().toStdString() << " as " << FieldTypeName(type).toStdString();
        EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("-1.5e3"), type, QStringLiteral("F")), QVariant(-1500.0));
    }
    TRowsDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("F"), ftFloat);
    ds.fSource = {{1.5}};
    ds.Open();
    ds.Edit();
    // A refused value leaves the field as it was and the row still in edit state, so 1.5 can be
    // read and Cancel is needed to finish.
    EXPECT_THROW(ds.FieldByName(QStringLiteral("F"))->SetAsFloat(std::nan("")), EValueError);
    EXPECT_THROW(ds.FieldByName(QStringLiteral("F"))->SetAsString(QStringLiteral("inf")), EValueError);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("F"))->AsFloat(), 1.5);
    ds.Cancel();
}

TEST(FieldTypes, ConversionErrorsQuoteAShortPrefixOfTheValue)
{
    // A value of 10 MB that no field of these types takes: the message stays short.
    const QString big = QStringLiteral("x") + QString(10 * 1024 * 1024, u'9');
    for (const TFieldType type :
         {ftInteger, ftLargeint, ftFloat, ftBCD, ftDate, ftDateTime, ftTime, ftBoolean, ftGuid}) {
        try {
            TFieldValue::Coerce(big, type, QStringLiteral("CAMPO"), 2);
            // Without this line a conversion that accepted the text would pass unnoticed, because
            // the checks stand in the catch block.
            ADD_FAILURE() << FieldTypeName(type).toStdString() << " took the value";
        } catch (const EValueError &e) {
            EXPECT_LT(e.Message().size(), 200) << FieldTypeName(type).toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("x999999999"))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("..."))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("CAMPO"))) << e.Message().toStdString();
        }
    }
    // Out of range, as a number of 10 MB digits.
    try {
        // Digits alone form a valid number, so this failure comes from the range and not from the
        // syntax. Its message has to be kept short as well.
        TFieldValue::Coerce(QString(10 * 1024 * 1024, u'9'), ftBCD, QStringLiteral("CAMPO"), 2);
        ADD_FAILURE() << "took the value";
    } catch (const EValueError &e) {
        EXPECT_LT(e.Message().size(), 200);
    }
    // Forty characters is the limit: a text of exactly that length is shown whole, and from 41 on
    // the first forty are followed by dots.
    EXPECT_EQ(MessageExcerpt(QString(40, u'a')), QString(40, u'a'));
    EXPECT_EQ(MessageExcerpt(QString(41, u'a')), QString(40, u'a') + QStringLiteral("..."));
}

TEST(FieldTypes, TextsAndBytesGoThroughWindows1252)
{
    // Bytes are read as Windows-1252, where 0x80 is the euro sign, and texts go into a blob by the
    // same table. A character without a place in it, such as Ω, is refused and not replaced by a
    // question mark.
    EXPECT_EQ(TFieldValue::Coerce(QByteArray("10 \x80"), ftString, QStringLiteral("F")),
              QVariant(QStringLiteral("10 €")));
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("10 €"), ftBlob, QStringLiteral("F")).toByteArray().toHex(),
              QByteArray("31302080"));
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("Ω"), ftBlob, QStringLiteral("F")), EDatabaseError);
}

TEST(DataSetValues, ScaledFieldsShowEveryDigitTheyHold)
{
    TRowsDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("N"), ftBCD, 2);
    ds.FieldDefs().Add(QStringLiteral("S"), ftBCD, 8);
    ds.FieldDefs().Add(QStringLiteral("T"), ftString, 20);
    // The numbers are doubles on purpose. Shown with all their decimals they prove that the field
    // converts by shortest digits at its own scale.
    ds.fSource = {{12345678901234.56, 0.00000001, QStringLiteral("Ω")}};
    ds.Open();
    EXPECT_EQ(ds.FieldByName(QStringLiteral("N"))->AsString(), QStringLiteral("12345678901234.56"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("S"))->AsString(), QStringLiteral("0.00000001"));
    // The field can hold this character as text, but asking for bytes needs the Windows-1252 form,
    // which does not exist for it.
    EXPECT_THROW(ds.FieldByName(QStringLiteral("T"))->AsBytes(), EDatabaseError);
    ds.Edit();
    // The value is rounded when it is set and not when it is posted, so the field shows 2.68 while
    // the row is still being edited.
    ds.FieldByName(QStringLiteral("N"))->SetAsString(QStringLiteral("2.675"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("N"))->AsString(), QStringLiteral("2.68"));
    ds.FieldByName(QStringLiteral("N"))->SetAsFloat(0.1 + 0.2); // shown as the column will hold it
    EXPECT_EQ(ds.FieldByName(QStringLiteral("N"))->AsString(), QStringLiteral("0.3"));
    EXPECT_THROW(ds.FieldByName(QStringLiteral("N"))->SetAsString(QStringLiteral("1e400")), EDatabaseError);
    ds.Cancel();
}

TEST(DataSetValues, AReadersKeptValuesAreTheValuesTheFieldsKeep)
{
    // What a reader stores in the form a field keeps is the value SetValue leaves: equal, of
    // the same type, over an empty slot, over a value already there, in an edited stored row
    // (which changes only when posted), and refused where SetValue refuses.
    TRowsDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("T"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("I"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("L"), ftLargeint);
    ds.FieldDefs().Add(QStringLiteral("N"), ftBCD, 2);
    ds.FieldDefs().Add(QStringLiteral("D"), ftTimeStamp);
    // The flag is set on the definition that Add returns, before Open builds the fields from it.
    ds.FieldDefs().Add(QStringLiteral("R"), ftInteger).ReadOnly = true;
    ds.Open();
    const QDateTime when = WallClock(QDate(2024, 3, 31), QTime(1, 30, 5, 7));
    // The expected values, in the order of the first five fields. The switch below repeats them
    // because each call must pass its own C++ type, while this list has already wrapped them as
    // variants. A change in one place must be made in the other.
    const QVariantList values = {QStringLiteral("ação"), qint32(-7), qint64(1) << 40, DecimalVariant(TDecimal{-1250, 2}),
                                 when};
    const auto keep = [&](int AIndex) {
        TField &field = *ds.Fields()[AIndex];
        switch (AIndex) {
        case 0: ds.SetFieldValueAsKept(field, QStringLiteral("ação")); break;
        case 1: ds.SetFieldValueAsKept(field, qint32(-7)); break;
        case 2: ds.SetFieldValueAsKept(field, qint64(1) << 40); break;
        case 3: ds.SetFieldValueAsKept(field, TDecimal{-1250, 2}); break;
        default: ds.SetFieldValueAsKept(field, when); break;
        }
    };
    // Gives field 1 the value 99 as soon as Append creates the row, so the loop overwrites a
    // filled slot there and fills empty ones elsewhere.
    ds.OnNewRecord = [](TDataSet &ADataSet) { ADataSet.Fields()[1]->SetAsInteger(99); }; // a slot that holds a value
    ds.Append();
    for (int i = 0; i < values.size(); ++i) {
        keep(i);
        const QVariant kept = ds.Fields()[i]->Value();
        EXPECT_EQ(kept, TFieldValue::Coerce(values[i], ds.Fields()[i]->DataType(), QString(), ds.Fields()[i]->Scale()))
            << i;
        // Equality is not enough here, since variants holding numbers of different integer types
        // can compare equal. This check makes sure that the stored type is the one SetValue would
        // leave.
        EXPECT_EQ(kept.metaType(), values[i].metaType()) << i;
        EXPECT_FALSE(kept.isNull()) << i;
        EXPECT_TRUE(ds.Fields()[i]->Modified()) << i;
    }
    EXPECT_EQ(ds.Fields()[0]->AsString(), QStringLiteral("ação"));
    EXPECT_EQ(ds.Fields()[4]->AsDateTime(), when);
    EXPECT_THROW(ds.SetFieldValueAsKept(*ds.Fields()[5], qint32(1)), EDatabaseError);
    ds.SetFieldNullAsKept(*ds.Fields()[1]);
    EXPECT_TRUE(ds.Fields()[1]->IsNull());
    // A fresh row is a block of its own fields only.
    EXPECT_EQ(ds.ActiveBuffer().capacity(), ds.FieldCount());
    ds.Post();
    EXPECT_EQ(ds.Fields()[2]->AsInt64(), qint64(1) << 40);
    // Editing the stored row: a copy taken before keeps the old values, and so does the row
    // until Post.
    ds.Edit();
    // This copy must not follow the changes below. Should the copy and the edited row share their
    // storage, the setters have to separate them before writing.
    const TRecordBuffer before = ds.ActiveBuffer();
    ds.SetFieldValueAsKept(*ds.Fields()[0], QStringLiteral("outro"));
    ds.SetFieldNullAsKept(*ds.Fields()[3]);
    EXPECT_EQ(before.at(0), QVariant(QStringLiteral("ação")));
    EXPECT_EQ(ds.Fields()[0]->OldValue(), QVariant(QStringLiteral("ação")));
    EXPECT_EQ(ds.Fields()[3]->OldValue(), values[3]);
    ds.Cancel();
    EXPECT_EQ(ds.Fields()[0]->AsString(), QStringLiteral("ação"));
    // Cancel ended the editing, so this setter refuses too: writing in the kept form does not
    // bypass the state check.
    EXPECT_THROW(ds.SetFieldValueAsKept(*ds.Fields()[0], QStringLiteral("x")), EDatabaseError); // not editing
    ds.Edit();
    ds.SetFieldValueAsKept(*ds.Fields()[0], QStringLiteral("outro"));
    ds.Post();
    EXPECT_EQ(ds.Fields()[0]->AsString(), QStringLiteral("outro"));
    // The null written in the cancelled edit must not come back: the second edit began from the
    // stored row and changed the text alone.
    EXPECT_TRUE(ds.Fields()[3]->Value() == values[3]);
}

TEST_F(DataSetModel, ForwardOnlyKeepsOnlyTheCurrentRow)
{
    // Copied once, front to back: every row arrives in order and the rows behind the cursor are
    // not kept; at the end the last row stays current. With a filter, only the rows it passes.
    struct TCase
    {
        bool Filtered;
        std::vector<int> Expected;
    };
    // The expected IDs of the two runs. 1000 is even, so both lists end with it and the check for
    // the last current row suits both.
    std::vector<int> all, even;
    for (int i = 1; i <= 1000; ++i) {
        all.push_back(i);
        if (i % 2 == 0)
            even.push_back(i);
    }
    for (const TCase &c : {TCase{false, all}, TCase{true, even}}) {
        // The fixture has already opened the dataset with its three rows. It is closed before the
        // source and the one-way setting are changed, and the next Open starts from the new rows.
        fDs.Close();
        fDs.fSource.clear();
        for (int i = 1; i <= 1000; ++i)
            fDs.fSource.push_back({i, QStringLiteral("n%1").arg(i), i % 3 == 0 ? QVariant() : QVariant(i * 0.5)});
        // The handler is set in both runs but counts just when filtering is on, so the unfiltered
        // run also shows that it is ignored.
        fDs.OnFilterRecord = [](TDataSet &ADataSet, bool &AAccept) {
            AAccept = ADataSet.FieldByName(QStringLiteral("ID"))->AsInteger() % 2 == 0;
        };
        fDs.SetFiltered(c.Filtered);
        fDs.SetUniDirectional(true);
        fDs.Open();
        std::vector<int> seen;
        size_t stored = 0;
        for (fDs.First(); !fDs.Eof(); fDs.Next()) {
            const int id = fDs.Fields()[0]->AsInteger();
            seen.push_back(id);
            EXPECT_EQ(fDs.Fields()[1]->AsString(), QStringLiteral("n%1").arg(id));
            // The nulls fall on multiples of three, out of step with the filter on even numbers. A
            // value left over from the row before would show up here.
            EXPECT_EQ(fDs.Fields()[2]->IsNull(), id % 3 == 0) << id;
            if (seen.size() > 1) // First may keep the rows its filter passed over
                stored = std::max(stored, fDs.StoredRows());
        }
        EXPECT_EQ(seen, c.Expected);
        // The highest count seen after the first row. One means that moving on discards the row
        // behind instead of gathering them.
        EXPECT_EQ(stored, 1u);
        EXPECT_EQ(fDs.Fields()[0]->AsInteger(), 1000);
        fDs.SetUniDirectional(false);
        fDs.SetFiltered(false);
        fDs.OnFilterRecord = nullptr;
    }
}

TEST_F(DataSetModel, CursorMovesAndReportsEnds)
{
    EXPECT_TRUE(fDs.Bof());
    EXPECT_FALSE(fDs.Eof());
    // Field names are found without regard to case: the definition says "Nome".
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("nome"))->AsString(), QStringLiteral("alfa"));
    fDs.Next();
    fDs.Next();
    EXPECT_EQ(fDs.RecNo(), 3);
    // A further Next on the last row sets Eof but does not leave that row, so RecNo stays at 3 and
    // the fields can still be read.
    fDs.Next();
    EXPECT_TRUE(fDs.Eof());
    EXPECT_EQ(fDs.RecNo(), 3);
    EXPECT_EQ(fDs.RecordCount(), 3);
    fDs.First();
    fDs.Prior();
    EXPECT_TRUE(fDs.Bof());
    // From row 1 just two of the five steps are possible. The result is the distance really moved
    // and not the one asked for.
    EXPECT_EQ(fDs.MoveBy(5), 2);
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("PRECO"))->IsNull() == false);
    fDs.SetRecNo(2);
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("PRECO"))->IsNull());
    // A null reads as zero or as an empty text, so these readers cannot tell it from a real zero.
    // IsNull has to be asked for that.
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->AsFloat(), 0.0);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->AsString(), QString());
}

TEST_F(DataSetModel, EditInsertCancelDeleteAndRequiredFields)
{
    fDs.SetRecNo(2);
    fDs.Insert();
    EXPECT_EQ(fDs.State(), dsInsert);
    fDs.FieldByName(QStringLiteral("NOME"))->SetAsString(QStringLiteral("novo"));
    // The refused post leaves the row in insert state with its values, so adding the missing ID
    // and posting again is enough.
    EXPECT_THROW(fDs.Post(), EDatabaseError); // ID is required
    fDs.FieldByName(QStringLiteral("ID"))->SetAsString(QStringLiteral("9"));
    fDs.Post();
    // The rows now run 1, 9, 2, 3: the new row takes position 2 and the old row 2 moves to 3.
    EXPECT_EQ(fDs.RecNo(), 2); // inserted before the row that was current
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 9);
    fDs.Next();
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);

    fDs.Edit();
    fDs.FieldByName(QStringLiteral("NOME"))->SetAsString(QStringLiteral("mudado"));
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("NOME"))->Modified());
    EXPECT_FALSE(fDs.FieldByName(QStringLiteral("ID"))->Modified());
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("NOME"))->OldValue(), QVariant(QStringLiteral("Beta")));
    fDs.Cancel();
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("NOME"))->AsString(), QStringLiteral("Beta"));

    fDs.Append();
    fDs.FieldByName(QStringLiteral("ID"))->SetAsInteger(10);
    fDs.Post();
    EXPECT_EQ(fDs.RecNo(), 5);
    // Three posts were tried, but the one without an ID is not counted. The check for required
    // fields thus runs before InternalPost is called.
    EXPECT_EQ(fDs.fPosts, 2);
    fDs.First();
    // Deleting the first row makes its successor current, which is the inserted row with ID 9.
    fDs.Delete();
    EXPECT_EQ(fDs.RecordCount(), 4);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 9);
    // A field value that does not convert is refused and the row keeps its value.
    fDs.Edit();
    EXPECT_THROW(fDs.FieldByName(QStringLiteral("ID"))->SetAsString(QStringLiteral("nove")), EDatabaseError);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 9);
    fDs.Cancel();
}

TEST_F(DataSetModel, FilterAndLocate)
{
    fDs.OnFilterRecord = [](TDataSet &ds, bool &accept) {
        accept = !ds.FieldByName(QStringLiteral("PRECO"))->IsNull();
    };
    fDs.SetFiltered(true);
    EXPECT_EQ(fDs.RecordCount(), 2);
    // Row 2 has no price, so the filter hides it, and Locate searches the visible rows alone.
    EXPECT_FALSE(fDs.Locate(QStringLiteral("ID"), 2));
    fDs.SetFiltered(false);
    // With both options "BET" matches the beginning of "Beta". The filter has just been switched
    // off, so the row can be found again.
    EXPECT_TRUE(fDs.Locate(QStringLiteral("NOME"), QStringLiteral("BET"), loCaseInsensitive | loPartialKey));
    EXPECT_EQ(fDs.RecNo(), 2);
    // Several fields are separated by semicolons and take a list of keys in the same order. The
    // text "3" is converted to the field's type before it is compared with 3.0. An unknown name
    // throws, which keeps it apart from a row that was not found.
    EXPECT_TRUE(fDs.Locate(QStringLiteral("ID;PRECO"), QVariantList{3, QStringLiteral("3")}));
    EXPECT_THROW(fDs.Locate(QStringLiteral("ID;NOPE"), QVariantList{1, 2}), EDatabaseError);
}

// The rows and the expected results come from the shared cases header. The definitions here must
// keep the order and types of the values in those rows, since a row is matched to its fields by
// position.
TEST(DataSetLocate, IndexFindsTheRowAScanFinds)
{
    TRowsDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
    ds.FieldDefs().Add(QStringLiteral("CODIGO"), ftString, 8);
    ds.FieldDefs().Add(QStringLiteral("GRUPO"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NOME"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("PRECO"), ftFloat);
    ds.fSource = tltest::LocateRows();
    ds.Open();
    tltest::ExpectLocateCases(ds);
}

// Random edits, inserts, appends, deletes and filter switches between look-ups, against a
// model of the rows in store order: the visible rows are those that passed the filter when it was
// switched, and those posted since. Each Locate must land on the first visible row with the key.
TEST(DataSetLocate, IndexAndCursorFollowEveryChangeOfTheRows)
{
    struct TRow
    {
        int Id;
        QVariant K;
        int F;
        bool Visible;
    };
    TRowsDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
    ds.FieldDefs().Add(QStringLiteral("K"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("F"), ftInteger);
    std::vector<TRow> model;
    // The keys repeat (0 to 6) and are null for 11, 22 and 33, so look-ups meet duplicates and
    // nulls. F is zero for one row in three, and those are the rows the filter hides.
    for (int i = 1; i <= 40; ++i) {
        model.push_back({i, i % 11 == 0 ? QVariant() : QVariant(i % 7), i % 3, true});
        ds.fSource.push_back({model.back().Id, model.back().K, model.back().F});
    }
    ds.Open();
    TField *id = ds.FieldByName(QStringLiteral("ID"));
    TField *k = ds.FieldByName(QStringLiteral("K"));
    TField *f = ds.FieldByName(QStringLiteral("F"));
    ds.OnFilterRecord = [f](TDataSet &, bool &accept) { accept = f->AsInteger() != 0; };

    // The fixed seed repeats the same sequence of steps on each run, so the step number in a
    // failure message can be reached again.
    std::mt19937 random(7);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Counts down over the visible rows and returns the index in the full model. If the first row
    // is hidden, position 0 gives index 1. The size of the model means that there is no such
    // position.
    const auto visibleRow = [&](int position) { // model index of the visible row at a position
        for (size_t i = 0; i < model.size(); ++i)
            if (model[i].Visible && position-- == 0)
                return i;
        return model.size();
    };
    int nextId = 100;
    for (int step = 0; step < 3000; ++step) {
        // One key in nine is null. The others run from 0 to 7, and 7 is in no starting row, so
        // look-ups that find nothing occur as well.
        const QVariant key = pick(9) == 0 ? QVariant() : QVariant(pick(8));
        const int count = ds.RecordCount();
        const int position = count > 0 ? pick(count) : -1;
        if (count > 0)
            ds.SetRecNo(position + 1);
        switch (pick(8)) {
        case 0: // edit the key of a row
            // With the filter on there may be no visible row to edit; the same reason forces
            // Append in the insert case below.
            if (count == 0)
                break;
            ds.Edit();
            k->SetValue(key);
            ds.Post();
            // Visible stays as it is, because the filter looks at F and this step changes K alone.
            model[visibleRow(position)].K = key;
            break;
        case 1: // insert before a row, or append; now and then cancelled
        case 2: {
            const bool append = count == 0 || pick(2) == 0;
            append ? ds.Append() : ds.Insert();
            // Visible is true even when F is 0 and the filter is on: a posted row stays in view
            // until the filter is next switched. The ID is used up even if the insert is
            // cancelled, so IDs are not repeated.
            const TRow row{nextId++, key, pick(3), true};
            id->SetAsInteger(row.Id);
            k->SetValue(row.K);
            f->SetAsInteger(row.F);
            if (pick(6) == 0) {
                ds.Cancel();
                break;
            }
            ds.Post();
            // The position counts visible rows, so it is translated to a model index first. Hidden
            // rows standing before that row stay before the new one as well, which matters once
            // the filter is switched off.
            model.insert(append ? model.end() : model.begin() + static_cast<std::ptrdiff_t>(visibleRow(position)), row);
            break;
        }
        case 3:
            // Deleting stops at ten visible rows, which keeps enough of them for the other steps
            // to work on.
            if (count > 10) {
                ds.Delete();
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(visibleRow(position)));
            }
            break;
        case 4:
            // Switching tests the rows anew in both directions, so rows posted against the filter
            // disappear here at the latest and hidden ones return when it goes off.
            ds.SetFiltered(!ds.Filtered());
            for (TRow &row : model)
                row.Visible = !ds.Filtered() || row.F != 0;
            break;
        default: {
            // Zero stands for "not found"; the IDs start at 1. A null key matches null values
            // alone, and the search stops at the first hit because Locate must return the first in
            // store order.
            int expected = 0;
            for (const TRow &row : model)
                if (row.Visible
                    && (key.isValid() ? row.K.isValid() && row.K.toInt() == key.toInt() : !row.K.isValid())) {
                    expected = row.Id;
                    break;
                }
            ASSERT_EQ(ds.Locate(QStringLiteral("K"), key), expected != 0) << "step " << step;
            if (expected != 0) {
                ASSERT_EQ(id->AsInteger(), expected) << "step " << step;
            }
        }
        }
        // Walks all the visible rows after each step, so a slip in the order is reported at the
        // step that caused it and not at some later look-up.
        QList<int> walked, modelled;
        for (ds.First(); !ds.Eof(); ds.Next())
            walked << id->AsInteger();
        for (const TRow &row : model)
            if (row.Visible)
                modelled << row.Id;
        ASSERT_EQ(walked, modelled) << "step " << step;
    }
}

// Stored values that only a scan compares as Locate must: a text in an integer field compares
// as a number, and 64-bit integers that one double stands for are still told apart, also when
// a post changes one into the other.
TEST(DataSetLocate, ValuesTheHashCannotTellApart)
{
    TRowsDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("N"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("BIG"), ftLargeint);
    ds.FieldDefs().Add(QStringLiteral("BIG2"), ftLargeint);
    // Two to the power of 53 is 9007199254740992. The next integer has no double of its own and
    // rounds to this one, so an index that hashes by double puts both in the same place.
    const qint64 big = qint64(1) << 53; // big and big + 1 are the same double
    ds.fSource = {{1, 5, big, big}, {2, QStringLiteral("7"), big + 1, 5}, {3, 7, big, big}};
    ds.Open();
    // Returns the ID of the row found, or 0 for none, so one comparison checks both the result and
    // the row.
    const auto locate = [&ds](const char *field, const QVariant &value) {
        return ds.Locate(QString::fromLatin1(field), value) ? ds.FieldByName(QStringLiteral("ID"))->AsInteger() : 0;
    };
    // Row 2 holds the text "7" and row 3 the number. The answer must be 2, the first in order;
    // looking for stored numbers alone would skip to row 3.
    EXPECT_EQ(locate("N", 7), 2);
    EXPECT_EQ(locate("BIG", big + 1), 2);
    EXPECT_EQ(locate("BIG", big), 1);

    ds.Last(); // every row in the index from the start
    EXPECT_EQ(locate("BIG2", big), 1);
    // Row 3 changes from one value to its neighbour while the double behind both stays the same. A
    // post that compared hashes alone would take the key as unchanged.
    ds.SetRecNo(3);
    ds.Edit();
    ds.FieldByName(QStringLiteral("BIG2"))->SetAsLargeInt(big + 1);
    ds.Post();
    EXPECT_EQ(locate("BIG2", big + 1), 3);
    EXPECT_EQ(locate("BIG2", big), 1);
    // The look-up just before left the cursor on row 1, so that is the row deleted. The order of
    // these lines therefore matters.
    ds.Delete(); // row 1
    EXPECT_EQ(locate("BIG2", big), 0);
    EXPECT_EQ(locate("BIG2", big + 1), 3);
}

// A filter that is an equality on a field: the subclass names the candidate rows through the
// index, so only those are tested.
class TKeyFilterDataSet : public TRowsDataSet
{
public:
    QVariant fKey;
    // Counts calls of the row test. A test that wants the figure for one switch of the filter must
    // set it back to zero first.
    int fTested = 0;
    using TDataSet::FindIndexedRows;

protected:
    // Reads the key by position, so K must be the second field defined. A null fKey or a value
    // that cannot be ordered is left to what QVariant::compare reports; just Equivalent is
    // accepted.
    bool FilterRecord(const TRecordBuffer &buffer) override
    {
        ++fTested;
        return QVariant::compare(buffer.at(1), fKey) == QPartialOrdering::Equivalent;
    }
    // Names the candidates for the same field and key that FilterRecord tests; the two must agree,
    // since a row missing from this list is not tested at all. A false result means that the index
    // has no answer and the rows have to be tested one by one.
    bool FilterCandidates(std::vector<int> &rows) override
    {
        return FindIndexedRows(QStringLiteral("K"), fKey, {}, rows);
    }
};

TEST(DataSetFilter, CandidatesFromTheIndexAreTheOnlyRowsTested)
{
    TKeyFilterDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("K"), ftInteger);
    // Integer division gives the same key to four rows in a row: 400 to 403 share 100, and 28 to
    // 31 share 7.
    for (int i = 1; i <= 1000; ++i)
        ds.fSource.push_back({i, i / 4});
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), 1000); // candidates name fetched rows; later ones are tested as fetched
    ds.fKey = 100;
    ds.SetFiltered(true);
    EXPECT_EQ(ds.fTested, 4);
    QList<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids << ds.FieldByName(QStringLiteral("ID"))->AsInteger();
    EXPECT_EQ(ids, (QList<int>{400, 401, 402, 403}));

    // A changed key moves its row to the other key's candidates.
    ds.First();
    // Moves row 400 from key 100 to key 7. The next filter must find five rows, 28 to 31 and then
    // 400, which still comes last because candidates keep the store order.
    ds.Edit();
    ds.FieldByName(QStringLiteral("K"))->SetAsInteger(7);
    ds.Post();
    ds.SetFiltered(false);
    ds.fKey = 7;
    ds.fTested = 0;
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_EQ(ds.fTested, 5);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 28);
    ds.Last();
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 400);

    // Values the index cannot answer for leave every row to the test.
    std::vector<int> rows;
    // False means "cannot say" and true with an empty list means "no such row". A partial key gets
    // the first answer. The text "sete" gets the second, as no integer can equal it.
    EXPECT_FALSE(ds.FindIndexedRows(QStringLiteral("K"), 7, loPartialKey, rows));
    EXPECT_TRUE(ds.FindIndexedRows(QStringLiteral("K"), QStringLiteral("sete"), {}, rows));
    EXPECT_TRUE(rows.empty());
}

TEST(DataSetFilter, HandlerSeesTheCandidateRowAndAFailureLeavesACursor)
{
    TRowsDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    for (int i = 1; i <= 6; ++i)
        ds.fSource.push_back({i});
    ds.Open();
    // Last brings in the remaining rows, and the cursor is then placed on row 5, which the filter
    // will hide. After the switch the dataset must stand on the first accepted row, with ID 2.
    ds.Last();
    ds.SetRecNo(5);
    QList<int> seen;
    ds.OnFilterRecord = [&seen](TDataSet &d, bool &accept) {
        // While the handler runs, the state is dsFilter and the fields read the row under test,
        // not the cursor's row. That is why FieldByName gives 1 to 6 in turn.
        EXPECT_EQ(d.State(), dsFilter);
        seen << d.FieldByName(QStringLiteral("ID"))->AsInteger();
        accept = seen.last() % 2 == 0;
    };
    ds.SetFiltered(true);
    EXPECT_EQ(seen, (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);

    ds.SetFiltered(false);
    ds.OnFilterRecord = [](TDataSet &d, bool &accept) {
        if (d.FieldByName(QStringLiteral("ID"))->AsInteger() == 4)
            throw EDatabaseError(QStringLiteral("filter failed"));
        accept = true;
    };
    EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
    // The handler throws at ID 4. The state must still return to dsBrowse, and the three rows
    // accepted before the failure remain with the cursor on the first, so the dataset can be used
    // afterwards.
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 1);
    EXPECT_EQ(ds.RecordCount(), 3);
}

// The SQL as written, the SQL as sent, and one name for each question mark in the sent text, in
// order. A name used twice is listed twice, and a plain "?" has an empty name.
struct TParamCase
{
    const char *sql;
    const char *sent;
    QStringList positions;
};

// Unquoted names are raised to upper case (":b" gives B) and quoted ones keep theirs. Colons
// inside literals, quoted identifiers and comments are left alone. So is the body of a procedure
// or block, where a colon marks a local variable: in EXECUTE BLOCK just the header's :A is
// converted.
TEST(SQLText, NamedParametersBecomePositional)
{
    const TParamCase cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B = :b OR A = :A",
         "SELECT * FROM T WHERE A = ? AND B = ? OR A = ?",
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}},
        {"SELECT ':X', \":Y\" FROM T -- :Z\nWHERE C = :C /* :W */",
         "SELECT ':X', \":Y\" FROM T -- :Z\nWHERE C = ? /* :W */",
         {QStringLiteral("C")}},
        {"INSERT INTO T VALUES (?, :\"Mixed\", char_to_uuid(:GUID))",
         "INSERT INTO T VALUES (?, ?, char_to_uuid(?))",
         {QString(), QStringLiteral("Mixed"), QStringLiteral("GUID")}},
        {"UPDATE T SET TL$FLAG = :TL$FLAG", "UPDATE T SET TL$FLAG = ?", {QStringLiteral("TL$FLAG")}},
        {"CREATE PROCEDURE P AS BEGIN X = :Y; END", "CREATE PROCEDURE P AS BEGIN X = :Y; END", {}},
        {"EXECUTE BLOCK (A INTEGER = :A) AS DECLARE B INTEGER; BEGIN B = :A; END",
         "EXECUTE BLOCK (A INTEGER = ?) AS DECLARE B INTEGER; BEGIN B = :A; END",
         {QStringLiteral("A")}},
        // An unclosed quoted name is no parameter and loses nothing.
        {":\"i\xEF\xBF\xBD", ":\"i\xEF\xBF\xBD", {}},
        {"SELECT * FROM T WHERE A = :\"ab", "SELECT * FROM T WHERE A = :\"ab", {}},
    };
    for (const TParamCase &c : cases) {
        // The cases hold raw UTF-8 bytes, one of them a replacement character, so both sides are
        // decoded as UTF-8 before they are compared.
        const TPositionalSQL r = ConvertNamedParams(QString::fromUtf8(c.sql));
        EXPECT_EQ(r.SQL, QString::fromUtf8(c.sent)) << c.sql;
        EXPECT_EQ(r.Positions, c.positions) << c.sql;
    }
}

// An existing condition is put in parentheses, as AND binds tighter than OR: without them "A = 1
// OR B = 2 AND X = 1" would let rows with A = 1 past the new condition. A WHERE inside a
// sub-select or a literal does not count, and the clause goes before GROUP BY, ORDER BY, ROWS or a
// closing semicolon.
TEST(SQLText, ConditionsJoinTheWhereClause)
{
    const std::pair<const char *, const char *> cases[] = {
        {"SELECT * FROM T", "SELECT * FROM T WHERE (X = 1)"},
        {"SELECT * FROM T;", "SELECT * FROM T WHERE (X = 1);"},
        {"SELECT * FROM T WHERE A = 1 OR B = 2 ORDER BY A",
         "SELECT * FROM T WHERE (A = 1 OR B = 2) AND (X = 1) ORDER BY A"},
        {"SELECT (SELECT MAX(ID) FROM U WHERE U.A = T.A) FROM T GROUP BY 1",
         "SELECT (SELECT MAX(ID) FROM U WHERE U.A = T.A) FROM T WHERE (X = 1) GROUP BY 1"},
        {"SELECT 'WHERE' FROM T ROWS 5", "SELECT 'WHERE' FROM T WHERE (X = 1) ROWS 5"},
        // A line comment before the condition must not comment it out.
        {"--", "--\n WHERE (X = 1)"},
        {"SELECT * FROM T -- all rows", "SELECT * FROM T -- all rows\n WHERE (X = 1)"},
        {"SELECT * FROM T -- all rows\nORDER BY 1", "SELECT * FROM T -- all rows\n WHERE (X = 1) ORDER BY 1"},
        {"SELECT * FROM T WHERE A = 1 -- one\nORDER BY A",
         "SELECT * FROM T WHERE (A = 1 -- one\n) AND (X = 1) ORDER BY A"},
    };
    for (const auto &[select, expected] : cases)
        EXPECT_EQ(AddWhereCondition(QString::fromUtf8(select), QStringLiteral("X = 1")), QString::fromUtf8(expected));
    // A blank condition returns the statement unchanged instead of adding empty parentheses, which
    // would not be valid SQL.
    EXPECT_EQ(AddWhereCondition(QStringLiteral("SELECT 1 FROM T"), QStringLiteral(" ")),
              QStringLiteral("SELECT 1 FROM T"));
    // Here the added condition itself ends in a line comment, so the closing parenthesis must go
    // on a new line or it would become part of the comment.
    EXPECT_EQ(AddWhereCondition(QStringLiteral("SELECT 1 FROM T"), QStringLiteral("A = 1 -- one")),
              QStringLiteral("SELECT 1 FROM T WHERE (A = 1 -- one\n)"));
    // The alias is raised to upper case like other unquoted names. Without an alias the field
    // stays empty, and the keyword WHERE after the table must not be taken for one.
    EXPECT_EQ(FirstFromTable(QStringLiteral("select a.x from ARTIGOS a join B on 1=1")).Alias, QStringLiteral("A"));
    EXPECT_EQ(FirstFromTable(QStringLiteral("SELECT * FROM ARTIGOS WHERE 1=1")).Table, QStringLiteral("ARTIGOS"));
    EXPECT_TRUE(FirstFromTable(QStringLiteral("SELECT * FROM ARTIGOS WHERE 1=1")).Alias.isEmpty());
    // A name that is valid without quotes stays bare, the dollar sign included. Otherwise it is
    // quoted, and a quote inside it is doubled so that it does not end the name early.
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("TL$FLAG")), QStringLiteral("TL$FLAG"));
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

} // namespace
