// The updatable Firebird dataset: cursor, field lookup, generated statements that write only
// the changed columns, refresh after post, conditions and automatic commit, and Locate through
// its index over rows fetched on demand.

#include "platform/firebird/pFIBDataSet.h"
#include "tests/platform/FBTestDatabase.h"
#include "tests/platform/LocateCases.h"

#include <gtest/gtest.h>

using tltest::TTestDatabase;

namespace {

// Runs one dataset over table ART with its reads and writes in two separate transactions. A post
// can thus be committed on its own while the cursor stays open in the read transaction. The tests
// rely on the exact values of the three rows inserted here.
class FIBDataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fTest.Exec(QStringLiteral("CREATE TABLE ART (ID INTEGER NOT NULL PRIMARY KEY, CODIGO CHAR(8) NOT NULL, "
                                  "NOME VARCHAR(30), PRECO NUMERIC(15,2), QTD INTEGER DEFAULT 7, "
                                  "TOTAL COMPUTED BY (PRECO * QTD))"));
        fTest.Exec(QStringLiteral("CREATE GENERATOR G_ART"));
        // The trigger fills the key just when it is NULL, so the rows below keep their explicit
        // ids and an append without an id gets one from the generator.
        fTest.Exec(QStringLiteral("CREATE TRIGGER ART_BI FOR ART BEFORE INSERT AS BEGIN "
                                  "IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(G_ART, 1); END"));
        fTest.Exec(QStringLiteral("INSERT INTO ART (ID, CODIGO, NOME, PRECO, QTD) VALUES (1, 'A1', 'Alfa', 1.5, 2)"));
        fTest.Exec(QStringLiteral("INSERT INTO ART (ID, CODIGO, NOME, PRECO, QTD) VALUES (2, 'b2', 'Beta', 2.25, 4)"));
        fTest.Exec(QStringLiteral("INSERT INTO ART (ID, CODIGO, NOME, PRECO, QTD) VALUES (3, 'C3', 'Gama', NULL, 1)"));
        // The next generated key is 101, well clear of ids 1 to 3, so a key made by the trigger
        // can be told from an inserted one.
        fTest.Exec(QStringLiteral("SET GENERATOR G_ART TO 100"));
        fDb = fTest.NewConnection();
        fDb->Open();
        fRead.SetDefaultDatabase(fDb.get());
        fRead.SetTPBMode(tpbReadCommitted);
        fWrite.SetDefaultDatabase(fDb.get());
        fWrite.TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                             QStringLiteral("read_committed")};
        fDs.SetDatabase(fDb.get());
        fDs.SetTransaction(&fRead);
        fDs.SetUpdateTransaction(&fWrite);
        // The refresh after a post runs in the write transaction, which also sees what the
        // trigger, the defaults and the computed column made of the row.
        fDs.SetRefreshTransactionKind(tkUpdateTransaction);
        fDs.SetAutoCommit(true);
        fDs.AutoUpdateOptions().UpdateOnlyModifiedFields = true;
        fDs.SetOptions(poTrimCharFields | poRefreshAfterPost | poStartTransaction);
        fDs.SetPrepareOptions(pfSetRequiredFields | pfSetReadOnlyFields | psUseGuidField | psUseLargeIntField);
        fDs.SetFieldOriginRule(forTableAliasAndFieldName);
        // TOTAL is computed by the server and DOBRO is an expression, so neither can be written.
        // The alias A shows up in the field origins, as in A.CODIGO.
        fDs.SetSelectSQL(QStringLiteral("SELECT A.ID, A.CODIGO, A.NOME, A.PRECO, A.QTD, A.TOTAL, A.ID * 2 AS DOBRO "
                                        "FROM ART A ORDER BY A.ID"));
    }

    // Reads through a fresh connection, which cannot see uncommitted work of the dataset's
    // connection. A value found here proves that the automatic commit took place.
    QVariant Committed(const QString &sql)
    {
        auto other = fTest.NewConnection();
        other->Open();
        return other->QueryValue(sql);
    }

    // Members are destroyed in reverse order: the dataset first, then its transactions, then their
    // connection, and last the database itself. Moving fTest down would drop the database while
    // the others still use it.
    TTestDatabase fTest;
    std::unique_ptr<TpFIBDatabase> fDb;
    TpFIBTransaction fRead;
    TpFIBTransaction fWrite;
    TpFIBDataSet fDs;
};

TEST_F(FIBDataSetTest, CursorFieldsAndLocate)
{
    fDs.Open();
    EXPECT_EQ(fDs.RecordCount(), 3);
    EXPECT_TRUE(fDs.Bof());
    EXPECT_EQ(fDs.RecNo(), 1);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("codigo"))->AsString(), QStringLiteral("A1"));
    EXPECT_EQ(fDs.FindField(QStringLiteral("nope")), nullptr);
    EXPECT_THROW(fDs.FieldByName(QStringLiteral("nope")), EDatabaseError);
    TField *codigo = fDs.FieldByName(QStringLiteral("CODIGO"));
    // The size is the declared length of CHAR(8), not the length of the trimmed value A1.
    EXPECT_EQ(codigo->Size(), 8);
    EXPECT_TRUE(codigo->Required());
    EXPECT_FALSE(fDs.FieldByName(QStringLiteral("NOME"))->Required());
    EXPECT_EQ(codigo->Origin(), QStringLiteral("A.CODIGO"));
    // TOTAL and DOBRO are read-only for different reasons: one is a computed column of the table,
    // the other exists just in the SELECT.
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("TOTAL"))->ReadOnly());
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("DOBRO"))->ReadOnly());
    EXPECT_FALSE(fDs.FieldByName(QStringLiteral("NOME"))->ReadOnly());
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->DataType(), ftBCD);

    fDs.Last();
    EXPECT_TRUE(fDs.Eof());
    EXPECT_EQ(fDs.RecNo(), 3);
    EXPECT_TRUE(fDs.FieldByName(QStringLiteral("PRECO"))->IsNull());
    fDs.Prior();
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);

    // The stored code is b2, so B2 finds row 2 when case is ignored and finds nothing two lines
    // below, where no option is given.
    EXPECT_TRUE(fDs.Locate(QStringLiteral("CODIGO"), QStringLiteral("B2"), loCaseInsensitive));
    EXPECT_EQ(fDs.RecNo(), 2);
    EXPECT_FALSE(fDs.Locate(QStringLiteral("CODIGO"), QStringLiteral("B2"), {}));
    // With several fields the values come as a list in the order of the names. Ga is the start of
    // Gama, and QTD 1 matches in full, which leaves row 3.
    EXPECT_TRUE(fDs.Locate(QStringLiteral("NOME;QTD"), QVariantList{QStringLiteral("Ga"), 1}, loPartialKey));
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
    // The text 1 is compared with an integer column, so the value must be converted before the
    // comparison.
    EXPECT_TRUE(fDs.Locate(QStringLiteral("ID"), QStringLiteral("1")));
    EXPECT_EQ(fDs.RecNo(), 1);
}

// The dataset holds the old PRECO of 2.25 while the server already has 9.99. Writing every column
// on post would put 2.25 back, so the 9.99 found afterwards shows that NOME alone was written.
TEST_F(FIBDataSetTest, PostWritesOnlyTheChangedColumn)
{
    fDs.Open();
    ASSERT_TRUE(fDs.Locate(QStringLiteral("ID"), 2));
    // A second connection changes another column of the same row meanwhile.
    auto other = fTest.NewConnection();
    other->Open();
    other->Execute(QStringLiteral("UPDATE ART SET PRECO = 9.99 WHERE ID = 2"));

    fDs.Edit();
    fDs.FieldByName(QStringLiteral("NOME"))->SetAsString(QStringLiteral("Beta nova"));
    // The flags follow the order of the SELECT list, so the third one marks NOME. The WHERE clause
    // takes the key from its value before the edit, under the OLD_ prefix.
    EXPECT_EQ(fDs.GeneratedUpdateSQL({false, false, true, false, false, false, false}),
              QStringLiteral("UPDATE ART SET NOME = :NOME WHERE ID = :OLD_ID"));
    fDs.Post();
    EXPECT_EQ(Committed(QStringLiteral("SELECT NOME FROM ART WHERE ID = 2")).toString(), QStringLiteral("Beta nova"));
    EXPECT_DOUBLE_EQ(Committed(QStringLiteral("SELECT PRECO FROM ART WHERE ID = 2")).toDouble(), 9.99);
    // The refresh after post brought the other connection's value into the row.
    EXPECT_DOUBLE_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->AsFloat(), 9.99);
    // The computed column follows the refreshed price: 9.99 times the QTD of 4.
    EXPECT_DOUBLE_EQ(fDs.FieldByName(QStringLiteral("TOTAL"))->AsFloat(), 9.99 * 4);

    // Fields are written only in edit mode, and never a read-only one.
    EXPECT_THROW(fDs.FieldByName(QStringLiteral("NOME"))->SetAsString(QStringLiteral("x")), EDatabaseError);
    // The refused write leaves the dataset in edit state with no field changed, which is what the
    // next Post is given.
    fDs.Edit();
    EXPECT_THROW(fDs.FieldByName(QStringLiteral("TOTAL"))->SetAsFloat(1), EDatabaseError);
    fDs.Post(); // nothing changed: nothing is written
    EXPECT_EQ(fDs.State(), dsBrowse);
}

// Covers the three ways a row set changes or fails to change: an append completed by the server, a
// delete, and an insert that the server rejects.
TEST_F(FIBDataSetTest, AppendGetsKeyAndDefaultsFromTheServerAndDeleteRemoves)
{
    fDs.Open();
    fDs.Append();
    // ID and QTD are left unset on purpose. They must be left out of the INSERT or the default of
    // QTD would not apply, because an explicit NULL overrides a column default.
    fDs.FieldByName(QStringLiteral("CODIGO"))->SetAsString(QStringLiteral("N1"));
    fDs.FieldByName(QStringLiteral("PRECO"))->SetAsString(QStringLiteral("3.5"));
    fDs.Post();
    // The key came from the trigger, the default of QTD and the computed total from the refresh.
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 101);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("QTD"))->AsInteger(), 7);
    // 3.5 times the default quantity of 7 gives 24.5.
    EXPECT_DOUBLE_EQ(fDs.FieldByName(QStringLiteral("TOTAL"))->AsFloat(), 24.5);
    EXPECT_EQ(fDs.RecordCount(), 4);
    // The direct query does not trim, so CHAR(8) returns N1 with six blanks. The dataset itself
    // trims through poTrimCharFields.
    EXPECT_EQ(Committed(QStringLiteral("SELECT CODIGO FROM ART WHERE ID = 101")).toString(),
              QStringLiteral("N1      "));

    ASSERT_TRUE(fDs.Locate(QStringLiteral("ID"), 1));
    fDs.Delete();
    EXPECT_EQ(fDs.RecordCount(), 3);
    // After the delete the cursor stands on the row that followed the deleted one.
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);
    EXPECT_TRUE(Committed(QStringLiteral("SELECT COUNT(*) FROM ART WHERE ID = 1")).toInt() == 0);

    // A server error on post leaves the dataset in insert state with nothing lost.
    fDs.Append();
    // An explicit id keeps the trigger from making one, so the insert collides with the existing
    // row 2.
    fDs.FieldByName(QStringLiteral("ID"))->SetAsInteger(2);
    fDs.FieldByName(QStringLiteral("CODIGO"))->SetAsString(QStringLiteral("DUP"));
    EXPECT_THROW(fDs.Post(), EFIBError);
    EXPECT_EQ(fDs.State(), dsInsert);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("CODIGO"))->AsString(), QStringLiteral("DUP"));
    fDs.Cancel();
    // Cancel discards the row in the dataset, while this ends the transaction the rejected insert
    // ran in.
    fWrite.Rollback();
}

TEST_F(FIBDataSetTest, ExplicitStatementsConditionsAndParameters)
{
    // The server stores the text in upper case, so reading ALFA after typing alfa shows that the
    // value came from the refresh and not from the edit buffer.
    fDs.SetUpdateSQL(QStringLiteral("UPDATE ART SET NOME = UPPER(:NOME) WHERE ID = :OLD_ID"));
    // QTD >= 2 keeps rows 1 and 2, and the condition on ID removes row 2, so one row is left.
    fDs.SetMainWhereClause(QStringLiteral("A.QTD >= :MINQTD"));
    fDs.Conditions().AddCondition(QStringLiteral("cxFilter"), QStringLiteral("A.ID <> 2"), true);
    fDs.ApplyConditions();
    fDs.ParamByName(QStringLiteral("MINQTD"))->SetAsInteger(2);
    fDs.Open();
    EXPECT_EQ(fDs.RecordCount(), 1);
    fDs.Edit();
    fDs.FieldByName(QStringLiteral("NOME"))->SetAsString(QStringLiteral("alfa"));
    fDs.Post();
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("NOME"))->AsString(), QStringLiteral("ALFA"));
    fDs.Close();
    fDs.CancelConditions();
    fDs.Open();
    // Cancelling the conditions leaves the main WHERE clause and its parameter value in place:
    // rows 1 and 2 pass, while row 3 with QTD 1 stays out.
    EXPECT_EQ(fDs.RecordCount(), 2);
}

// The shared cases expect a fixed set of rows, so they are copied into a real table and Locate is
// run on what the server returns.
TEST_F(FIBDataSetTest, IndexFindsTheRowAScanFinds)
{
    fTest.Exec(QStringLiteral("CREATE TABLE LOC (ID INTEGER NOT NULL PRIMARY KEY, CODIGO VARCHAR(8), GRUPO INTEGER, "
                              "NOME VARCHAR(20), PRECO DOUBLE PRECISION)"));
    for (const TRecordBuffer &row : tltest::LocateRows()) {
        // Each value becomes an SQL literal: an invalid variant turns into NULL, text is put
        // between apostrophes and numbers are written as they are. Text holding an apostrophe
        // would need it doubled before it could be used here.
        QStringList values;
        for (const QVariant &v : row)
            values << (!v.isValid()                       ? QStringLiteral("NULL")
                       : v.typeId() == QMetaType::QString ? QLatin1Char('\'') + v.toString() + QLatin1Char('\'')
                                                          : v.toString());
        fTest.Exec(QStringLiteral("INSERT INTO LOC VALUES (%1)").arg(values.join(QLatin1Char(','))));
    }
    fDs.SetSelectSQL(QStringLiteral("SELECT * FROM LOC ORDER BY ID"));
    fDs.Open();
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->DataType(), ftFloat);
    tltest::ExpectLocateCases(fDs);
}

// The steps build on each other: each one starts from the row and the index state that the
// previous ones left, so their order matters.
TEST_F(FIBDataSetTest, IndexFollowsPostsRefreshesDeletesAndTheFilter)
{
    fDs.Open();
    // Returns the ID of the row found, or 0 for a miss. That is unambiguous because no row has ID
    // 0.
    const auto locate = [this](const char *field, const QVariant &value) {
        return fDs.Locate(QString::fromLatin1(field), value) ? fDs.FieldByName(QStringLiteral("ID"))->AsInteger() : 0;
    };
    // Rows not fetched yet are sought as they arrive.
    EXPECT_EQ(locate("CODIGO", QStringLiteral("C3")), 3);
    // The search for C3 has already gone past this row, so a Locate must also find rows that lie
    // before the current one.
    EXPECT_EQ(locate("NOME", QStringLiteral("Beta")), 2);

    fDs.Edit();
    fDs.FieldByName(QStringLiteral("CODIGO"))->SetAsString(QStringLiteral("B9"));
    fDs.Post();
    // The old code must be gone from the index as well as the new one added, or Locate would land
    // on a row that no longer matches.
    EXPECT_EQ(locate("CODIGO", QStringLiteral("b2")), 0);
    EXPECT_EQ(locate("CODIGO", QStringLiteral("B9")), 2);

    // A row read again from the server is sought by its new value.
    auto other = fTest.NewConnection();
    other->Open();
    other->Execute(QStringLiteral("UPDATE ART SET CODIGO = 'Z1' WHERE ID = 1"));
    // Refresh reads the current row again, so the cursor has to stand on row 1 first.
    ASSERT_EQ(locate("ID", 1), 1);
    fDs.Refresh();
    EXPECT_EQ(locate("CODIGO", QStringLiteral("Z1")), 1);
    EXPECT_EQ(locate("CODIGO", QStringLiteral("A1")), 0);

    ASSERT_EQ(locate("ID", 3), 3);
    fDs.Delete();
    EXPECT_EQ(locate("CODIGO", QStringLiteral("C3")), 0);

    // Row 3 is deleted by now, so QTD >= 3 leaves just row 2 with its QTD of 4.
    fDs.OnFilterRecord = [](TDataSet &ds, bool &accept) {
        accept = ds.FieldByName(QStringLiteral("QTD"))->AsInteger() >= 3;
    };
    fDs.SetFiltered(true);
    EXPECT_EQ(locate("CODIGO", QStringLiteral("Z1")), 0); // QTD 2: filtered out
    EXPECT_EQ(locate("CODIGO", QStringLiteral("B9")), 2);
    // The record number counts visible rows: ID 2 comes first once ID 1 is filtered out.
    EXPECT_EQ(fDs.RecNo(), 1);
    fDs.Append();
    fDs.FieldByName(QStringLiteral("CODIGO"))->SetAsString(QStringLiteral("N1"));
    // QTD 1 fails the filter, which makes the row a test of what happens to a posted row that the
    // filter would hide.
    fDs.FieldByName(QStringLiteral("QTD"))->SetAsInteger(1);
    fDs.Post(); // posted rows stay visible until the filter is applied again
    EXPECT_EQ(locate("CODIGO", QStringLiteral("N1")), 101);
    fDs.SetFiltered(false);
    EXPECT_EQ(locate("CODIGO", QStringLiteral("Z1")), 1);
    EXPECT_EQ(locate("CODIGO", QStringLiteral("N1")), 101);
    // Without the filter the rows are 1, 2 and 101, so the new one is third.
    EXPECT_EQ(fDs.RecNo(), 3);
}

// Rows fetched while the dataset opens are judged by the handler once the fields exist.
TEST_F(FIBDataSetTest, FilteredDatasetFetchingEverythingAtOpen)
{
    // The option is added to those of the fixture. Every row is then fetched within Open, and the
    // handler already has to find QTD by name at that point.
    fDs.SetOptions(fDs.Options() | poFetchAll);
    fDs.OnFilterRecord = [](TDataSet &ds, bool &accept) {
        accept = ds.FieldByName(QStringLiteral("QTD"))->AsInteger() >= 2;
    };
    fDs.SetFiltered(true);
    fDs.Open();
    // The quantities are 2, 4 and 1, so rows 1 and 2 pass, and the count leaves out the rejected
    // row.
    EXPECT_EQ(fDs.RecordCount(), 2);
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 1);
    fDs.Last();
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);
}

TEST_F(FIBDataSetTest, PersistentFieldsFromAClosedDataset)
{
    // The definitions come from the statement without opening the cursor, and the fields are then
    // made from them. The count of 7 is the SELECT list, including TOTAL and DOBRO.
    fDs.UpdateFieldDefs();
    fDs.CreateFields();
    ASSERT_EQ(fDs.FieldCount(), 7);
    EXPECT_FALSE(fDs.Active());
    // The format is set before Open and checked after it: Open must keep the existing field
    // objects, since newly made ones would lose it.
    fDs.FieldByName(QStringLiteral("PRECO"))->SetDisplayFormat(QStringLiteral("#,##0.00"));
    fDs.Open();
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("PRECO"))->DisplayFormat(), QStringLiteral("#,##0.00"));
    EXPECT_EQ(fDs.FieldByName(QStringLiteral("NOME"))->AsString(), QStringLiteral("Alfa"));
}

} // namespace
