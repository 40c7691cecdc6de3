// The dataset model on its own: field types, value conversions, GUID texts, and the cursor and
// edit cycle over rows held in memory (as the in-memory table will hold them).

#include "platform/dataset/DataSet.h"
#include "platform/firebird/FIBSQLText.h"

#include <gtest/gtest.h>

namespace {

// Rows given up front; posts and deletes only touch the row store.
class TRowsDataSet : public TDataSet
{
public:
    std::vector<TRecordBuffer> fSource;
    int fPosts = 0;

protected:
    void InternalOpen() override { fNext = 0; }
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

class DataSetModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDs.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
        fDs.FieldDefs().Add(QStringLiteral("Nome"), ftString, 20);
        fDs.FieldDefs().Add(QStringLiteral("PRECO"), ftFloat);
        fDs.fSource = {{1, QStringLiteral("alfa"), 1.5}, {2, QStringLiteral("Beta"), QVariant()}, {3, QStringLiteral("gama"), 3.0}};
        fDs.Open();
    }
    TRowsDataSet fDs;
};

TEST(FieldTypes, OrdinalsOfTheVclEnumeration)
{
    // These numbers are written into exchange files.
    const std::pair<TFieldType, int> cases[] = {
        {ftUnknown, 0}, {ftString, 1}, {ftSmallint, 2}, {ftInteger, 3}, {ftBoolean, 5}, {ftFloat, 6}, {ftBCD, 8},
        {ftDate, 9}, {ftTime, 10}, {ftDateTime, 11}, {ftBytes, 12}, {ftVarBytes, 13}, {ftAutoInc, 14}, {ftBlob, 15},
        {ftMemo, 16}, {ftGraphic, 17}, {ftFmtMemo, 18}, {ftCursor, 22}, {ftFixedChar, 23}, {ftWideString, 24},
        {ftLargeint, 25}, {ftVariant, 32}, {ftGuid, 35}, {ftTimeStamp, 36}, {ftFMTBcd, 37}, {ftFixedWideChar, 38},
        {ftWideMemo, 39}, {ftLongWord, 42}, {ftShortint, 43}, {ftByte, 44}, {ftExtended, 45}, {ftSingle, 51}};
    for (const auto &[type, ordinal] : cases) {
        EXPECT_EQ(static_cast<int>(type), ordinal) << FieldTypeName(type).toStdString();
        EXPECT_EQ(FieldTypeFromName(FieldTypeName(type)), type);
    }
    EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(52)), QString());
}

TEST(FieldTypes, GuidTextRoundTrip)
{
    const QByteArray bytes = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_EQ(GuidBytesToText(bytes), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(GuidTextToBytes(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}")), bytes);
    EXPECT_TRUE(GuidTextToBytes(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FX")).isEmpty());
    EXPECT_TRUE(GuidTextToBytes(QStringLiteral("0F1E2D3C4B5A697887-96A5B4C3D2E1F0")).isEmpty());
    EXPECT_EQ(GuidBytesToText(QByteArray(15, 'x')), QString());
}

TEST(FieldTypes, CoerceConvertsOrRefuses)
{
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral(" 42 "), ftInteger, QStringLiteral("F")), QVariant(42));
    EXPECT_EQ(TFieldValue::Coerce(2.6, ftInteger, QStringLiteral("F")), QVariant(3));
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("1.25"), ftBCD, QStringLiteral("F")), QVariant(1.25));
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("2024-03-01 10:20:30"), ftDateTime, QStringLiteral("F")),
              QVariant(QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30))));
    EXPECT_EQ(TFieldValue::Coerce(QStringLiteral("Sim"), ftBoolean, QStringLiteral("F")), QVariant(true));
    EXPECT_EQ(TFieldValue::Coerce(1.5, ftString, QStringLiteral("F")), QVariant(QStringLiteral("1.5")));
    EXPECT_FALSE(TFieldValue::Coerce(QVariant(), ftInteger, QStringLiteral("F")).isValid());
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("12x"), ftInteger, QStringLiteral("F")), EDatabaseError);
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("3000000000"), ftInteger, QStringLiteral("F")), EDatabaseError);
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("31/02/2024"), ftDate, QStringLiteral("F")), EDatabaseError);
    EXPECT_THROW(TFieldValue::Coerce(QStringLiteral("talvez"), ftBoolean, QStringLiteral("F")), EDatabaseError);
}

TEST_F(DataSetModel, CursorMovesAndReportsEnds)
{
    EXPECT_TRUE(fDs.Bof());
    EXPECT_FALSE(fDs.Eof());
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("nome"))->AsString(), QStringLiteral("alfa"));
    fDs.Next();
    fDs.Next();
    EXPECT_EQ(fDs.RecNo(), 3);
    fDs.Next();
    EXPECT_TRUE(fDs.Eof());
    EXPECT_EQ(fDs.RecNo(), 3);
    EXPECT_EQ(fDs.RecordCount(), 3);
    fDs.First();
    fDs.Prior();
    EXPECT_TRUE(fDs.Bof());
    EXPECT_EQ(fDs.MoveBy(5), 2);
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("PRECO"))->IsNull() == false);
    fDs.SetRecNo(2);
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("PRECO"))->IsNull());
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->AsFloat(), 0.0);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->AsString(), QString());
}

TEST_F(DataSetModel, EditInsertCancelDeleteAndRequiredFields)
{
    fDs.SetRecNo(2);
    fDs.Insert();
    EXPECT_EQ(fDs.State(), dsInsert);
    fDs.FieldByName(QStringLiteral("NOME"))->SetAsString(QStringLiteral("novo"));
    EXPECT_THROW(fDs.Post(), EDatabaseError); // ID is required
    fDs.FieldByName(QStringLiteral("ID"))->SetAsString(QStringLiteral("9"));
    fDs.Post();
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
    EXPECT_EQ(fDs.fPosts, 2);
    fDs.First();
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
    fDs.OnFilterRecord = [](TDataSet &ds, bool &accept) { accept = !ds.FieldByName(QStringLiteral("PRECO"))->IsNull(); };
    fDs.SetFiltered(true);
    EXPECT_EQ(fDs.RecordCount(), 2);
    EXPECT_FALSE(fDs.Locate(QStringLiteral("ID"), 2));
    fDs.SetFiltered(false);
    EXPECT_TRUE(fDs.Locate(QStringLiteral("NOME"), QStringLiteral("BET"), loCaseInsensitive | loPartialKey));
    EXPECT_EQ(fDs.RecNo(), 2);
    EXPECT_TRUE(fDs.Locate(QStringLiteral("ID;PRECO"), QVariantList{3, QStringLiteral("3")}));
    EXPECT_THROW(fDs.Locate(QStringLiteral("ID;NOPE"), QVariantList{1, 2}), EDatabaseError);
}

struct TParamCase
{
    const char *sql;
    const char *sent;
    QStringList positions;
};

TEST(SQLText, NamedParametersBecomePositional)
{
    const TParamCase cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B = :b OR A = :A", "SELECT * FROM T WHERE A = ? AND B = ? OR A = ?",
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}},
        {"SELECT ':X', \":Y\" FROM T -- :Z\nWHERE C = :C /* :W */", "SELECT ':X', \":Y\" FROM T -- :Z\nWHERE C = ? /* :W */",
         {QStringLiteral("C")}},
        {"INSERT INTO T VALUES (?, :\"Mixed\", char_to_uuid(:GUID))", "INSERT INTO T VALUES (?, ?, char_to_uuid(?))",
         {QString(), QStringLiteral("Mixed"), QStringLiteral("GUID")}},
        {"UPDATE T SET TL$FLAG = :TL$FLAG", "UPDATE T SET TL$FLAG = ?", {QStringLiteral("TL$FLAG")}},
        {"CREATE PROCEDURE P AS BEGIN X = :Y; END", "CREATE PROCEDURE P AS BEGIN X = :Y; END", {}},
        {"EXECUTE BLOCK (A INTEGER = :A) AS DECLARE B INTEGER; BEGIN B = :A; END",
         "EXECUTE BLOCK (A INTEGER = ?) AS DECLARE B INTEGER; BEGIN B = :A; END", {QStringLiteral("A")}},
        // An unclosed quoted name is no parameter and loses nothing.
        {":\"i\xEF\xBF\xBD", ":\"i\xEF\xBF\xBD", {}},
        {"SELECT * FROM T WHERE A = :\"ab", "SELECT * FROM T WHERE A = :\"ab", {}},
    };
    for (const TParamCase &c : cases) {
        const TPositionalSQL r = ConvertNamedParams(QString::fromUtf8(c.sql));
        EXPECT_EQ(r.SQL, QString::fromUtf8(c.sent)) << c.sql;
        EXPECT_EQ(r.Positions, c.positions) << c.sql;
    }
}

TEST(SQLText, ConditionsJoinTheWhereClause)
{
    const std::pair<const char *, const char *> cases[] = {
        {"SELECT * FROM T", "SELECT * FROM T WHERE (X = 1)"},
        {"SELECT * FROM T;", "SELECT * FROM T WHERE (X = 1);"},
        {"SELECT * FROM T WHERE A = 1 OR B = 2 ORDER BY A", "SELECT * FROM T WHERE (A = 1 OR B = 2) AND (X = 1) ORDER BY A"},
        {"SELECT (SELECT MAX(ID) FROM U WHERE U.A = T.A) FROM T GROUP BY 1",
         "SELECT (SELECT MAX(ID) FROM U WHERE U.A = T.A) FROM T WHERE (X = 1) GROUP BY 1"},
        {"SELECT 'WHERE' FROM T ROWS 5", "SELECT 'WHERE' FROM T WHERE (X = 1) ROWS 5"},
        // A line comment before the condition must not comment it out.
        {"--", "--\n WHERE (X = 1)"},
        {"SELECT * FROM T -- all rows", "SELECT * FROM T -- all rows\n WHERE (X = 1)"},
        {"SELECT * FROM T -- all rows\nORDER BY 1", "SELECT * FROM T -- all rows\n WHERE (X = 1) ORDER BY 1"},
        {"SELECT * FROM T WHERE A = 1 -- one\nORDER BY A", "SELECT * FROM T WHERE (A = 1 -- one\n) AND (X = 1) ORDER BY A"},
    };
    for (const auto &[select, expected] : cases)
        EXPECT_EQ(AddWhereCondition(QString::fromUtf8(select), QStringLiteral("X = 1")), QString::fromUtf8(expected));
    EXPECT_EQ(AddWhereCondition(QStringLiteral("SELECT 1 FROM T"), QStringLiteral(" ")), QStringLiteral("SELECT 1 FROM T"));
    EXPECT_EQ(AddWhereCondition(QStringLiteral("SELECT 1 FROM T"), QStringLiteral("A = 1 -- one")),
              QStringLiteral("SELECT 1 FROM T WHERE (A = 1 -- one\n)"));
    EXPECT_EQ(FirstFromTable(QStringLiteral("select a.x from ARTIGOS a join B on 1=1")).Alias, QStringLiteral("A"));
    EXPECT_EQ(FirstFromTable(QStringLiteral("SELECT * FROM ARTIGOS WHERE 1=1")).Table, QStringLiteral("ARTIGOS"));
    EXPECT_TRUE(FirstFromTable(QStringLiteral("SELECT * FROM ARTIGOS WHERE 1=1")).Alias.isEmpty());
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("TL$FLAG")), QStringLiteral("TL$FLAG"));
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

} // namespace
