/*
 * Runs TEncomendaController against the seeded ERP database and reads the results back with SQL.
 * Order lines, or rows inserted directly, become movements in ENCOMENDAS_MOVIMENTOS; applying them
 * adds their quantities to the ordered-quantity columns of STOCK_ARMAZENS, and annulling takes
 * them off again. A quantity goes to the row of the movement's own warehouse and to the row of
 * warehouse 0, which holds the total. The tests cover the choice of column, missing rows, repeated
 * runs, rollback after a database error, and refused calls.
 */
#include "tests/foundation/stock/StockTestSupport.h"

#include <gtest/gtest.h>

using namespace stocktest;

namespace {

const QString kUser = QStringLiteral("trovelink");
const QString kSerie = QStringLiteral("A");

class EncomendaTest : public StockDatabaseTest
{
protected:
    // Inserts a live movement that is not yet applied (STK_OK and ANULADO both 0), bypassing the
    // order document. Series A and year 2024 match what ProcessEnc asks for. MAX(ID) is the new
    // row because nothing else inserts in between.
    qint64 AddEncMovimento(const QString &ATipo, qint32 ANumero, const QString &AArtigo, double AQtd,
                           const QVariant &AArmazem = 1)
    {
        Exec("INSERT INTO ENCOMENDAS_MOVIMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, ARTIGO_ID, CODIGO, ARMAZEM_ID, "
             "QTD_TOTAL, STK_OK, ANULADO, IS_REFERENCIA) VALUES (?, 'A', ?, 2024, ?, ?, ?, ?, 0, 0, 0)",
             {ATipo, ANumero, AArtigo, AArtigo, AArmazem, AQtd});
        return Value("SELECT MAX(ID) FROM ENCOMENDAS_MOVIMENTOS").toLongLong();
    }
    QVariant EncMovimento(qint64 AId, const char *AColumn)
    {
        return fDb->QueryValue(
            QStringLiteral("SELECT %1 FROM ENCOMENDAS_MOVIMENTOS WHERE ID=?").arg(QLatin1StringView(AColumn)), {AId});
    }
    // Movements are generated just before applying; annulling works on those already there. A new
    // controller for each call means that nothing carries over except what is in the database.
    bool ProcessEnc(const QString &ATipo, qint32 ANumero, int ADelta)
    {
        TEncomendaController controller(nullptr, fDb.get(), QStringLiteral("-"));
        if (ADelta == 1)
            controller.SaveDocEmEncMovs(ANumero, 2024, ATipo, kSerie);
        return controller.Execute(kUser, ANumero, 2024, ATipo, kSerie, ADelta);
    }
};

struct TDestinoCase
{
    const char *Name;
    const char *Tipo;
    const char *Column; // nullptr: the destination has no ordered quantity
};

// The fixture gives these types DESTINO 0, 1, 2 and 3 in this order. The last has no matching
// column, so processing it must fail and leave its movements unapplied.
const TDestinoCase DestinoCases[] = {
    {"customers", "ECL", "QTD_ENC_CLI"},
    {"suppliers", "EFO", "QTD_ENC_FOR"},
    {"works", "EOB", "QTD_ENC_OBRA"},
    {"other", "EXX", nullptr},
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// base beside the one from EncomendaTest.
class OrderQuantities : public EncomendaTest, public ::testing::WithParamInterface<TDestinoCase>
{};

TEST_P(OrderQuantities, ByDestination)
{
    const TDestinoCase &c = GetParam();
    const QString tipo = QString::fromLatin1(c.Tipo);
    AddArtigo(QStringLiteral("A1"));
    // Only the total row exists beforehand; the row of warehouse 1 has to be made by the
    // processing.
    AddStockRow(QStringLiteral("A1"), 0, 0);
    Exec("INSERT INTO ENCOMENDAS (TIPO_DOC, SERIE, NUMERO, ANO) VALUES (?, 'A', 3, 2024)", {tipo});
    Exec("INSERT INTO ENCOMENDAS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL) "
         "VALUES (?, 'A', 3, 2024, 1, 'A1', 1, 2.5)",
         {tipo});
    Exec("INSERT INTO ENCOMENDAS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL) "
         "VALUES (?, 'A', 3, 2024, 2, 'A1', 1, 0.5)",
         {tipo});

    EXPECT_EQ(ProcessEnc(tipo, 3, 1), c.Column != nullptr);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ENCOMENDAS_MOVIMENTOS WHERE STK_OK=1").toInt(), c.Column ? 2 : 0);
    for (const char *column : {"QTD_ENC_CLI", "QTD_ENC_FOR", "QTD_ENC_OBRA"}) {
        const double expected = c.Column && qstrcmp(column, c.Column) == 0 ? 3.0 : 0.0;
        EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, column).toDouble(), expected) << column;
        EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, column).toDouble(), expected) << column;
    }
    if (!c.Column)
        return;
    // Annulling brings both rows back to zero and leaves the movements in the table, marked as
    // annulled.
    EXPECT_TRUE(ProcessEnc(tipo, 3, -1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, c.Column).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, c.Column).toDouble(), 0.0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ENCOMENDAS_MOVIMENTOS WHERE STK_OK=0 AND ANULADO=1").toInt(), 2);
}

INSTANTIATE_TEST_SUITE_P(Destinos, OrderQuantities, ::testing::ValuesIn(DestinoCases),
                         [](const ::testing::TestParamInfo<TDestinoCase> &AInfo) {
                             return std::string(AInfo.param.Name);
                         });

TEST_F(EncomendaTest, WarehouseRowsOfAnOrder)
{
    AddArtigo(QStringLiteral("A1"));
    AddArtigo(QStringLiteral("B1"));
    AddStockRow(QStringLiteral("A1"), 0, 0);
    AddEncMovimento(kEncCliente, 1, QStringLiteral("A1"), 4, 0); // warehouse 0: the total row once
    AddEncMovimento(kEncCliente, 1, QStringLiteral("B1"), 2);    // no total row: its own row alone
    ASSERT_TRUE(ProcessEnc(kEncCliente, 1, 1));
    // For warehouse 0 the own row and the total row are the same one; adding to both would give 8.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, "QTD_ENC_CLI").toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("B1"), 1, "QTD_ENC_CLI").toDouble(), 2.0);
    // A missing total row is not created, although a missing own row is.
    EXPECT_FALSE(Stock(QStringLiteral("B1"), 0).isValid());
    // Applying again changes no quantity.
    Exec("UPDATE ENCOMENDAS_MOVIMENTOS SET OPERADOR=NULL");
    // The operator was cleared first, so the count below shows that the second run did reach both
    // movements, while the quantity stays 4 and does not become 8.
    ASSERT_TRUE(ProcessEnc(kEncCliente, 1, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, "QTD_ENC_CLI").toDouble(), 4.0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ENCOMENDAS_MOVIMENTOS WHERE OPERADOR='trovelink'").toInt(), 2);
}

TEST_F(EncomendaTest, FailedOrderMovementIsRolledBackWhole)
{
    AddArtigo(QStringLiteral("A1"));
    // Both rows are seeded so that the processing updates them: the trigger fires on UPDATE and
    // would miss an insert.
    AddStockRow(QStringLiteral("A1"), 1, 0);
    AddStockRow(QStringLiteral("A1"), 0, 0);
    // The ERP refuses the change of the total row (fault injected by a trigger of the database).
    Exec("CREATE TRIGGER TL_TEST_REFUSE_W0 FOR STOCK_ARMAZENS BEFORE UPDATE AS BEGIN "
         "IF (NEW.ARMAZEM_ID = 0) THEN EXCEPTION TL_TEST_FAULT; END");
    const qint64 id = AddEncMovimento(kEncCliente, 1, QStringLiteral("A1"), 4);
    EXPECT_FALSE(ProcessEnc(kEncCliente, 1, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "QTD_ENC_CLI").toDouble(), 0.0) << "the own row is taken back";
    EXPECT_EQ(EncMovimento(id, "STK_OK").toInt(), 0);

    Exec("DROP TRIGGER TL_TEST_REFUSE_W0");
    // The movement was left unapplied, so the same row can be processed once the fault is gone. A
    // result of 4 also shows that the failed run left nothing behind.
    EXPECT_TRUE(ProcessEnc(kEncCliente, 1, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "QTD_ENC_CLI").toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, "QTD_ENC_CLI").toDouble(), 4.0);
}

// The counterpart of the test above: here the movement's own row refuses the change, and the total
// must not move without it.
TEST_F(EncomendaTest, OwnRowMustChange)
{
    AddArtigo(QStringLiteral("A1"));
    AddStockRow(QStringLiteral("A1"), 1, 0);
    AddStockRow(QStringLiteral("A1"), 0, 0);
    Exec("CREATE TRIGGER TL_TEST_REFUSE_W1 FOR STOCK_ARMAZENS BEFORE UPDATE AS BEGIN "
         "IF (NEW.ARMAZEM_ID = 1) THEN EXCEPTION TL_TEST_FAULT; END");
    const qint64 id = AddEncMovimento(kEncCliente, 1, QStringLiteral("A1"), 4);
    EXPECT_FALSE(ProcessEnc(kEncCliente, 1, 1));
    EXPECT_EQ(EncMovimento(id, "STK_OK").toInt(), 0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, "QTD_ENC_CLI").toDouble(), 0.0);
}

TEST_F(EncomendaTest, LookUpsAndRefusals)
{
    AddArtigo(QStringLiteral("a1")); // a stored code in lower case is never found
    const qint64 lower = AddEncMovimento(kEncCliente, 1, QStringLiteral("a1"), 1);
    EXPECT_FALSE(ProcessEnc(kEncCliente, 1, 1));
    EXPECT_EQ(EncMovimento(lower, "STK_OK").toInt(), 0);

    // Empties the call log, because the ProcessEnc call above may have recorded a generation that
    // would upset the last check.
    Exec("DELETE FROM TL_TEST_CALLS");
    TEncomendaController controller(nullptr, fDb.get(), QStringLiteral("-"));
    EXPECT_FALSE(controller.Execute(kUser, QStringLiteral("A1"), -1)) << "by article only applies";
    EXPECT_FALSE(controller.Execute(kUser, 1, 2024, QStringLiteral("NOPE"), kSerie, 1));
    controller.SaveDocEmEncMovs(1, 2024, kCompra, kSerie); // not an order: nothing runs
    controller.SaveDocEmEncMovs(1, 2024, QStringLiteral("NOPE"), kSerie);
    EXPECT_TRUE(tltest::RecordedCalls(*fDb).filter(QStringLiteral("SAVE_ENCOMENDA_EM_ENCMOVS")).isEmpty());
}

// The overload by article needs no document number and takes in movements from different orders.
// The type of each one selects its column, so 1 and 5 end up apart in the same stock row.
TEST_F(EncomendaTest, ArticleRunAppliesEveryLiveMovement)
{
    AddArtigo(QStringLiteral("A1"));
    AddEncMovimento(kEncCliente, 1, QStringLiteral("A1"), 1);
    AddEncMovimento(kEncFornecedor, 2, QStringLiteral("A1"), 5);
    TEncomendaController controller(nullptr, fDb.get(), QStringLiteral("-"));
    ASSERT_TRUE(controller.Execute(kUser, QStringLiteral("A1"), 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "QTD_ENC_CLI").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "QTD_ENC_FOR").toDouble(), 5.0);
}

} // namespace
