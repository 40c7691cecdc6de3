/*
 * Drives the stock and order controllers against a test ERP database and checks what they write
 * back. Typically a test inserts articles, stock rows and movements through the fixture, calls
 * Process with delta 1 to apply a document or -1 to annul it, then reads the tables again.
 * Warehouse 0 serves as the total row of an article, so many tests check both it and the
 * movement's own warehouse. Stored procedures are observed through a table of recorded calls and
 * made to fail through a table of faults. Both tables keep their rows during a test, so a test
 * with several phases clears them in between.
 */
#include "tests/foundation/stock/StockTestSupport.h"

#include "foundation/stock/uStocksSupport.h"

#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>

using namespace stocktest;

namespace {

// The OPERADOR check in ApplyThenAnnul compares against this although Process is given no user, so
// it has to equal the name the fixture processes with.
const QString kUser = QStringLiteral("trovelink");
// SQL texts further down spell this series out as 'A', and so do the expected procedure calls. A
// change here has to be made there too.
const QString kSerie = QStringLiteral("A");

// --- Applying and annulling the kinds of lines a document has

struct TLineCase
{
    // Becomes the suffix of the generated test name, so it must be unique in the table and use
    // only letters, digits and underscores.
    const char *Name;
    const char *Artigo; // nullptr: a line without an article
    double Qtd;
    // Also the value expected afterwards when the movement is neither applied nor annulled, since
    // such a movement keeps its old mark.
    int StkOk;          // as the movement was before processing
    bool Applied;       // applying marks the movement
    bool ExecuteResult; // applying reports every movement processed
    // The total row is always read for A1, even when the line names another article. Cases on
    // other articles therefore expect 0 here, which also proves that A1 was left alone.
    double StockAfter;  // warehouse 1 and the total row after applying
    int MovStk;         // MOV_STK written when applying
    // Compared only when Applied is true. The 1 in the rows for unknown_article and
    // article_without_prices is never looked at.
    QVariant StkDelta;  // STK_DELTA after applying
    bool Annulled;      // annulling tags the movement (and reports it)
    // Not checked for a line without an article. For already_applied it is -10: the test starts
    // with stock 0 although the movement claims to be applied, so taking back its 10 units goes
    // below zero.
    double StockAfterAnnul;
};

// A1 moves stock (cost 4), S1 does not (cost 7), NP has no price row, ZZ does not exist. A line
// whose article cannot be found is never written back, neither applied nor annulled. The
// already-applied line changes no stock when applied again, and annulling takes its quantity.
const TLineCase LineCases[] = {
    {"normal", "A1", 10, 0, true, true, 10, 1, 1, true, 0},
    {"no_article", nullptr, 10, 0, true, true, 0, 0, 0, true, 0},
    {"unknown_article", "ZZ", 10, 0, false, false, 0, 0, 1, false, 0},
    {"article_without_prices", "NP", 10, 0, false, false, 0, 0, 1, false, 0},
    {"not_moving_article", "S1", 10, 0, true, true, 0, 0, 1, true, 0},
    {"zero_quantity", "A1", 0, 0, true, true, 0, 1, 0, true, 0},
    {"already_applied", "A1", 10, 1, true, true, 0, 1, 1, true, -10},
};

class LineKinds : public StockDatabaseTest, public ::testing::WithParamInterface<TLineCase>
{};

// Each case gets the same three articles and a single movement, is applied once and then annulled
// once. Only A1 has a total row beforehand, and no warehouse 1 row exists, so the case "normal"
// also covers the making of that row.
TEST_P(LineKinds, ApplyThenAnnul)
{
    const TLineCase &c = GetParam();
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddArtigo(QStringLiteral("S1"), false, 7.0);
    // std::nullopt leaves the article without a price row, which is different from a cost of 0:
    // the cost cases below accept a zero cost, while this article makes the movement fail.
    AddArtigo(QStringLiteral("NP"), true, std::nullopt);
    AddStockRow(QStringLiteral("A1"), 0, 0);
    // A null QVariant stores NULL as the article, which is the "no_article" case. An empty string
    // would be an article code that is not found.
    const QVariant artigo = c.Artigo ? QVariant(QString::fromLatin1(c.Artigo)) : QVariant();
    const qint64 id = AddMovimento(kCompra, 1, artigo, c.Qtd, 1, 5.0, 1, c.StkOk);

    EXPECT_EQ(Process(kCompra, 1, 1), c.ExecuteResult);
    EXPECT_EQ(Movimento(id, "STK_OK").toInt(), c.Applied ? 1 : c.StkOk);
    const double stockAfter = c.Artigo ? Stock(QString::fromLatin1(c.Artigo), 1).toDouble() : 0.0;
    EXPECT_DOUBLE_EQ(stockAfter, c.StockAfter);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), c.StockAfter);
    if (c.Applied) {
        EXPECT_EQ(Movimento(id, "OPERADOR").toString(), kUser);
        EXPECT_EQ(Movimento(id, "MOV_STK").toInt(), c.MovStk);
        EXPECT_EQ(Movimento(id, "STK_DELTA"), c.StkDelta);
        EXPECT_TRUE(Movimento(id, "PROCESSED_AT").isValid());
    } else {
        EXPECT_FALSE(Movimento(id, "PROCESSED_AT").isValid()) << "a failed movement is not written back";
        EXPECT_FALSE(Movimento(id, "MOV_STK").isValid());
    }

    // Annulling takes the stock back and tags every live movement with the annulment number.
    EXPECT_EQ(Process(kCompra, 1, -1), c.Annulled);
    EXPECT_EQ(Movimento(id, "STK_OK").toInt(), c.Annulled ? 0 : c.StkOk);
    EXPECT_EQ(Movimento(id, "ANULADO").toInt(), c.Annulled ? 1 : 0);
    if (c.Artigo) {
        EXPECT_DOUBLE_EQ(Stock(QString::fromLatin1(c.Artigo), 1).toDouble(), c.StockAfterAnnul);
    }
}

// googletest builds the full name from the suite prefix and this suffix, for example
// Lines/LineKinds.ApplyThenAnnul/normal, which is what a test filter has to match.
INSTANTIATE_TEST_SUITE_P(Lines, LineKinds, ::testing::ValuesIn(LineCases),
                         [](const ::testing::TestParamInfo<TLineCase> &AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// Processing succeeds, but with no article there is no cost or stock to take a snapshot of, so
// those columns stay NULL instead of becoming 0.
TEST_F(StockDatabaseTest, LineWithoutArticleIsMarkedWithoutCost)
{
    const qint64 id = AddMovimento(kCompra, 1, QVariant(), 3, 1, 5.0);
    EXPECT_TRUE(Process(kCompra, 1, 1));
    EXPECT_FALSE(Movimento(id, "PCUSTO_ANTERIOR").isValid());
    EXPECT_FALSE(Movimento(id, "PCUSTO_POSTERIOR").isValid());
    EXPECT_FALSE(Movimento(id, "STOCK_ANTERIOR").isValid());
}

// The purchase price of 5 must not reach the cost: both snapshots show the article's own 7,
// because a line that moves no stock has nothing to average.
TEST_F(StockDatabaseTest, NotMovingArticleKeepsItsCostOnTheMovement)
{
    AddArtigo(QStringLiteral("S1"), false, 7.0);
    const qint64 id = AddMovimento(kCompra, 1, QStringLiteral("S1"), 3, 1, 5.0);
    EXPECT_TRUE(Process(kCompra, 1, 1));
    EXPECT_DOUBLE_EQ(Movimento(id, "PCUSTO_ANTERIOR").toDouble(), 7.0);
    EXPECT_DOUBLE_EQ(Movimento(id, "PCUSTO_POSTERIOR").toDouble(), 7.0);
    EXPECT_FALSE(Stock(QStringLiteral("S1"), 1).isValid()) << "no stock row is made";
}

// --- Generated movements, entries, exits and the document follow-up

TEST_F(StockDatabaseTest, GeneratedDocumentIsAppliedOnceAndAnnulledWhole)
{
    AddArtigo(QStringLiteral("A1"), true, 0.0);
    AddArtigo(QStringLiteral("A2"), true, 0.0);
    AddStockRow(QStringLiteral("A1"), 0, 0);
    AddStockRow(QStringLiteral("A2"), 0, 0);
    AddDocumento(kCompra, 7);
    AddLinha(kCompra, 7, 1, QStringLiteral("A1"), 10, 5.0);
    // The last argument puts this line in warehouse 2. The total row of A2 must still show its 4
    // units, so the total does not depend on which warehouse was moved.
    AddLinha(kCompra, 7, 2, QStringLiteral("A2"), 4, 2.5, 2);

    ASSERT_TRUE(Process(kCompra, 7, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A2"), 2).toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A2"), 0).toDouble(), 4.0);
    // 10 units at 5.0 give an entry value of 50, which annulling has to bring back to exactly 0.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TE_VALOR").toDouble(), 50.0);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "UE_NUMERO").toInt(), 7);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "PE_NUMERO").toInt(), 7);

    // A second run generates nothing new and applies nothing twice.
    ASSERT_TRUE(Process(kCompra, 7, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    // Two lines give two movements. A count of 4 would mean that the second run had generated the
    // document again.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS").toInt(), 2);

    ASSERT_TRUE(Process(kCompra, 7, -1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TE_VALOR").toDouble(), 0.0);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "UE_NUMERO").toInt(), 7) << "annulling leaves the last entry alone";
    // Both lines carry the same annulment number, since it is given once for a document run. The
    // run by article further down numbers each movement by itself.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE ANULADO=1 AND STK_OK=0").toInt(), 2);

    // Applied again, the document gets new movements; annulled again, the number goes up.
    ASSERT_TRUE(Process(kCompra, 7, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    ASSERT_TRUE(Process(kCompra, 7, -1));
    // The movements annulled first keep their 1, so the new pair can be told apart by its 2.
    // Annulled movements stay in the table as history and are not used again.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE ANULADO=2").toInt(), 2);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 0.0);
}

// Exits add to their totals with their sign: 4 units at 9.0 give TS_QTD -4 and TS_VALOR -36. The
// value uses the sale price of the line, while the cost stays at 4.
TEST_F(StockDatabaseTest, ExitSetsTheLastExitAndSignedTotals)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddStockRow(QStringLiteral("A1"), 1, 10, 4.0);
    AddStockRow(QStringLiteral("A1"), 0, 10, 4.0);
    const qint64 id = AddMovimento(kVenda, 3, QStringLiteral("A1"), 4, -1, 9.0);
    ASSERT_TRUE(Process(kVenda, 3, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 6.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 6.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TS_QTD").toDouble(), -4.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TS_VALOR").toDouble(), -36.0);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "US_NUMERO").toInt(), 3);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1")).toDouble(), 4.0) << "an exit keeps the cost";
    EXPECT_DOUBLE_EQ(Movimento(id, "STOCK_ANTERIOR").toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(Movimento(id, "STOCK_POSTERIOR").toDouble(), 6.0);
    // The movement changes two stock rows, warehouse 1 and the total, but the history procedure
    // may run only once for it.
    const QStringList calls = tltest::RecordedCalls(*fDb);
    EXPECT_EQ(calls.filter(QStringLiteral("UPDATE_STOCK_HISTORICO")).size(), 1) << "only the total row's pass";
}

// --- Cost averages

struct TCostCase
{
    const char *Name;
    const char *Tipo;
    // The 1.23 between net and included prices shows in the numbers of the "included_vat" case.
    int IvaCompra;     // 2: the purchase rate is included in prices
    double Stock;      // warehouse 1 before the entry
    // Seeds the article, the warehouse row and the total row alike, so any difference between them
    // afterwards comes from the entry.
    double Custo;      // the article's and the warehouse's cost before it
    double Preco;      // the entry's net price (10 units)
    double CustoAfter; // the article's cost after it
    // The warehouse averages by itself and does not follow the article's policy: with "last_price"
    // the article takes 6 while the warehouse gets (10*4 + 10*6) / 20 = 5.
    double ArmazemAfter;
};

// Weighted average of the stock and the entry, the entry's price alone without stock or without
// a cost, the last price by policy, the included VAT taken off and put back, an entry without a
// price that leaves the article alone but still weighs on the warehouse's own cost.
const TCostCase CostCases[] = {
    {"weighted", "FC", 1, 10, 4, 6, 5, 5},       {"no_stock", "FC", 1, 0, 4, 6, 6, 6},
    {"negative_stock", "FC", 1, -5, 4, 6, 6, 6}, {"no_cost", "FC", 1, 10, 0, 6, 6, 6},
    {"last_price", "EU", 1, 10, 4, 6, 6, 5},     {"included_vat", "FC", 2, 10, 4.92, 6, 6.15, 6.15},
    {"zero_price", "FC", 1, 10, 4, 0, 4, 2},
};

class CostAverages : public StockDatabaseTest, public ::testing::WithParamInterface<TCostCase>
{};

// Worked cases: "weighted" is (10*4 + 10*6) / 20 = 5. "included_vat" takes 4.92 / 1.23 = 4,
// averages to 5 and stores 5 * 1.23 = 6.15. "zero_price" keeps the article at 4, but its warehouse
// becomes (10*4 + 10*0) / 20 = 2. "negative_stock" ignores the -5 units and takes the entry's 6.
TEST_P(CostAverages, EntryUpdatesTheCost)
{
    const TCostCase &c = GetParam();
    const QString tipo = QString::fromLatin1(c.Tipo);
    AddArtigo(QStringLiteral("A1"), true, c.Custo, c.IvaCompra, 1);
    AddStockRow(QStringLiteral("A1"), 1, c.Stock, c.Custo);
    AddStockRow(QStringLiteral("A1"), 0, c.Stock, c.Custo);
    const qint64 id = AddMovimento(tipo, 1, QStringLiteral("A1"), 10, 1, c.Preco);
    ASSERT_TRUE(Process(tipo, 1, 1));
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1")).toDouble(), c.CustoAfter);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "PRECO_CUSTO").toDouble(), c.ArmazemAfter);
    // The seeded cost must survive in the total row even though its quantity changes with the
    // entry.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, "PRECO_CUSTO").toDouble(), c.Custo)
        << "the total row keeps its cost";
    EXPECT_DOUBLE_EQ(Movimento(id, "PCUSTO_ANTERIOR").toDouble(), c.Custo);
    EXPECT_DOUBLE_EQ(Movimento(id, "PCUSTO_POSTERIOR").toDouble(), c.CustoAfter);
    // Holds for the negative case as well: the -5 units are left out of the average but not out of
    // the stock, which ends at 5.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), c.Stock + 10);
}

INSTANTIATE_TEST_SUITE_P(Costs, CostAverages, ::testing::ValuesIn(CostCases),
                         [](const ::testing::TestParamInfo<TCostCase> &AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// Checks the price columns an entry touches beside the cost: average, purchase price, last price
// and its date, and the highest and lowest price so far.
TEST_F(StockDatabaseTest, EntryFollowsPurchasePricesAndHistory)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    // The entry's price of 6 lies between the seeded highest 7 and lowest 5, so neither may move.
    // The seeded average of 4 becomes (10*4 + 10*6) / 20 = 5.
    Exec("UPDATE ARTIGOS_PRECOS SET PRECO_CUSTO_MEDIO=4, PC_MAIS_ALTO=7, PC_MAIS_ALTO_LIQUIDO=7, PC_MAIS_BAIXO=5, "
         "PC_MAIS_BAIXO_LIQUIDO=5 WHERE CODIGO='A1'");
    AddStockRow(QStringLiteral("A1"), 1, 10, 4.0);
    AddMovimento(kCompra, 1, QStringLiteral("A1"), 10, 1, 6.0);
    ASSERT_TRUE(Process(kCompra, 1, 1));
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1"), "PRECO_CUSTO_MEDIO").toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1"), "PRECO_COMPRA").toDouble(), 6.0) << "no stored purchase price";
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1"), "PC_ULTIMO").toDouble(), 6.0);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1"), "PC_MAIS_ALTO").toDouble(), 7.0);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1"), "PC_MAIS_BAIXO").toDouble(), 5.0);
    EXPECT_TRUE(Preco(QStringLiteral("A1"), "DATA_PC_ULTIMO").isValid());
}

// DOWN averages to (10*8 + 10*4) / 20 = 6, and its 25 percent margin gives a sale price of 7.5.
// With VAT that is 7.5 * 1.23 = 9.225, stored as 9.23. UP averages to 10, where the same margin
// would give 12.5, so the unchanged 10 shows that no recalculation took place.
TEST_F(StockDatabaseTest, SalePricesFollowACostThatFell)
{
    AddTipoDoc(QStringLiteral("FCP"), 0, 1, 1, 1, 1, 0, 0); // recalculates when the cost falls
    for (const char *code : {"UP", "DOWN"}) {
        const QString artigo = QString::fromLatin1(code);
        AddArtigo(artigo, true, 8.0);
        Exec("UPDATE ARTIGOS_PRECOS SET MARGEM_LUCRO1=25, PRECO_VENDA1=10, PRECO_VENDA1I=12.3 WHERE CODIGO=?",
             {artigo});
        AddStockRow(artigo, 1, 10, 8.0);
    }
    // Both articles are in one document, so the decision to recalculate has to be made for each
    // movement and not once for the run.
    AddMovimento(QStringLiteral("FCP"), 1, QStringLiteral("DOWN"), 10, 1, 4.0);
    AddMovimento(QStringLiteral("FCP"), 1, QStringLiteral("UP"), 10, 1, 12.0);
    ASSERT_TRUE(Process(QStringLiteral("FCP"), 1, 1));
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("DOWN")).toDouble(), 6.0);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("DOWN"), "PRECO_VENDA1").toDouble(), 7.5);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("DOWN"), "PRECO_VENDA1I").toDouble(), 9.23);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("UP")).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("UP"), "PRECO_VENDA1").toDouble(), 10.0) << "a rising cost keeps the prices";
}

// --- Faults of the movement processing

TEST_F(StockDatabaseTest, FailedMovementIsRolledBackWhole)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddStockRow(QStringLiteral("A1"), 0, 0, 4.0);
    const qint64 id = AddMovimento(kCompra, 1, QStringLiteral("A1"), 10, 1, 6.0);
    // The history call after the total row fails: nothing of the movement may stay.
    tltest::SetProcedureFault(*fDb, QStringLiteral("UPDATE_STOCK_HISTORICO"));
    EXPECT_FALSE(Process(kCompra, 1, 1));
    EXPECT_FALSE(Stock(QStringLiteral("A1"), 1).isValid()) << "the warehouse row made for it is gone too";
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1")).toDouble(), 4.0);
    EXPECT_EQ(Movimento(id, "STK_OK").toInt(), 0);

    // Once the fault is gone the movement is applied once, not on top of a half-applied one.
    Exec("DELETE FROM TL_TEST_FAULTS");
    EXPECT_TRUE(Process(kCompra, 1, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 10.0);
    // The stock was 0 before the entry, so the cost is the entry's 6 alone. A leftover of the
    // first attempt would show in the quantities above, as 20 instead of 10.
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1")).toDouble(), 6.0);
    EXPECT_EQ(Movimento(id, "STK_OK").toInt(), 1);
}

// The total row could be updated without trouble here, so the test shows that a movement counts as
// applied only with its own warehouse, and that the total is not left changed alone.
TEST_F(StockDatabaseTest, MovementWhoseOwnRowDidNotChangeIsNotApplied)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    // The row has to exist beforehand, because the trigger fires on UPDATE only and the insertion
    // of a new row would pass it.
    AddStockRow(QStringLiteral("A1"), 1, 0, 4.0);
    AddStockRow(QStringLiteral("A1"), 0, 0, 4.0);
    // The ERP refuses the change of warehouse 1 (fault injected by a trigger of the database).
    Exec("CREATE TRIGGER TL_TEST_REFUSE_W1 FOR STOCK_ARMAZENS BEFORE UPDATE AS BEGIN "
         "IF (NEW.ARMAZEM_ID = 1) THEN EXCEPTION TL_TEST_FAULT; END");
    const qint64 id = AddMovimento(kCompra, 1, QStringLiteral("A1"), 10, 1, 6.0);
    EXPECT_FALSE(Process(kCompra, 1, 1));
    EXPECT_EQ(Movimento(id, "STK_OK").toInt(), 0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 0.0) << "the total alone does not apply it";
}

// Here the movement's own warehouse is the total row itself. Treating it as both would count the 5
// units twice, giving 10, and would call the history procedure twice.
TEST_F(StockDatabaseTest, WarehouseZeroIsCountedOnce)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddStockRow(QStringLiteral("A1"), 0, 0, 4.0);
    const qint64 id = AddMovimento(kCompra, 1, QStringLiteral("A1"), 5, 1, 4.0, 0);
    ASSERT_TRUE(Process(kCompra, 1, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0, "TE_QTD").toDouble(), 5.0);
    EXPECT_EQ(tltest::RecordedCalls(*fDb).filter(QStringLiteral("UPDATE_STOCK_HISTORICO")).size(), 1);
    ASSERT_TRUE(Process(kCompra, 1, -1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 0.0);
    EXPECT_EQ(Movimento(id, "ANULADO").toInt(), 1);
}

// The outcome of a run covers all its movements: one that succeeds must not hide one that fails.
// The line already applied counts as processed, so the false result comes from the unknown
// article.
TEST_F(StockDatabaseTest, ExecuteReportsAFailedMovementBesideAnAppliedOne)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddMovimento(kCompra, 1, QStringLiteral("A1"), 10, 1, 6.0, 1, 1); // already applied
    const qint64 unknown = AddMovimento(kCompra, 1, QStringLiteral("ZZ"), 10, 1, 6.0);
    EXPECT_FALSE(Process(kCompra, 1, 1));
    EXPECT_EQ(Movimento(unknown, "STK_OK").toInt(), 0);
}

// Both controllers are built from a connection that is destroyed before they are used. They may
// take from it what they need to connect, but must not hold on to the pointer, or Execute would
// work on a deleted object.
TEST_F(StockDatabaseTest, ProcessorsKeepNothingOfTheCallersConnection)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddMovimento(kCompra, 1, QStringLiteral("A1"), 10, 1, 6.0);
    // An open customer order line of 3 units. Processing the order adds it to QTD_ENC_CLI and
    // leaves the stock at the 10 units of the purchase.
    Exec("INSERT INTO ENCOMENDAS_MOVIMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, ARTIGO_ID, CODIGO, ARMAZEM_ID, QTD_TOTAL, "
         "STK_OK, ANULADO, IS_REFERENCIA) VALUES ('ECL', 'A', 1, 2024, 'A1', 'A1', 1, 3, 0, 0, 0)");
    std::unique_ptr<TStockController> stock;
    std::unique_ptr<TEncomendaController> orders;
    {
        std::unique_ptr<TpFIBDatabase> caller(tltest::ConnectErpDatabase(fErp.path()));
        stock = std::make_unique<TStockController>(nullptr, caller.get(), QStringLiteral("-"));
        orders = std::make_unique<TEncomendaController>(nullptr, caller.get(), QStringLiteral("-"));
    } // the caller's connection is closed and gone before the processors work
    EXPECT_TRUE(stock->Execute(kUser, 1, 2024, kCompra, kSerie, 1));
    EXPECT_TRUE(orders->Execute(kUser, 1, 2024, kEncCliente, kSerie, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "QTD_ENC_CLI").toDouble(), 3.0);
}

// A null database ends in EAbort, while a database object that cannot be opened ends in EFIBError.
// Callers can tell the two apart, and in neither case is a controller left behind.
TEST_F(StockDatabaseTest, NoConnectionAbortsConstruction)
{
    // The cast gives the null pointer the type of a database pointer, as there is also a
    // constructor that takes connection parameters.
    EXPECT_THROW(TStockController(nullptr, static_cast<TpFIBDatabase *>(nullptr), QStringLiteral("-")), EAbort);
    EXPECT_THROW(TEncomendaController(nullptr, static_cast<TpFIBDatabase *>(nullptr), QStringLiteral("-")), EAbort);
    std::unique_ptr<TpFIBDatabase> missing(
        tltest::ConnectErpDatabase(fErp.folder() + QStringLiteral("/none.fdb"), false));
    EXPECT_THROW(TStockController(nullptr, missing.get(), QStringLiteral("-")), EFIBError);
}

// --- Sums written back land on the column's own decimals

TEST_F(StockDatabaseTest, SumsAndAveragesLandExact)
{
    // Six price decimals are needed for 1234567.891234 to pass through the cost without being cut.
    Exec("UPDATE TAB_GERAL SET A_DECIMAIS_PRECO=6");
    AddArtigo(QStringLiteral("A1"), true, 0.0);
    AddArtigo(QStringLiteral("B1"), true, 0.0);
    const qint64 first = AddMovimento(kCompra, 1, QStringLiteral("A1"), 0.1, 1, 1.0);
    const qint64 second = AddMovimento(kCompra, 1, QStringLiteral("A1"), 0.2, 1, 1.0);
    const qint64 large = AddMovimento(kCompra, 1, QStringLiteral("B1"), 1, 1, 1234567.891234);
    ASSERT_TRUE(Process(kCompra, 1, 1));
    EXPECT_EQ(Movimento(first, "STOCK_POSTERIOR").toDouble(), 0.1);
    EXPECT_EQ(Movimento(second, "STOCK_ANTERIOR").toDouble(), 0.1);
    EXPECT_EQ(Movimento(second, "STOCK_POSTERIOR").toDouble(), 0.3) << "not 0.30000000000000004";
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 0.3);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "TE_VALOR").toDouble(), 0.3);
    // Reading the column as text shows the stored decimals themselves, without a conversion to
    // double that could round an error away.
    EXPECT_EQ(Value("SELECT CAST(STOCK AS VARCHAR(30)) FROM STOCK_ARMAZENS WHERE ARTIGO_ID='A1'").toString(),
              QStringLiteral("0.3000"));
    EXPECT_EQ(Preco(QStringLiteral("B1")).toDouble(), 1234567.891234);
    EXPECT_EQ(Movimento(large, "PCUSTO_POSTERIOR").toDouble(), 1234567.891234);
    EXPECT_EQ(Stock(QStringLiteral("B1"), 1, "TE_VALOR").toDouble(), 1234567.891234);
    EXPECT_EQ(Value("SELECT CAST(TE_VALOR AS VARCHAR(30)) FROM STOCK_ARMAZENS WHERE ARTIGO_ID='B1'").toString(),
              QStringLiteral("1234567.891234"));
}

// The stock column has four decimals, as the previous test shows. A 64-bit scaled integer with
// four decimals ends near 9.2e14, so a stock of 1e15 does not fit.
TEST_F(StockDatabaseTest, QuantityPastTheColumnIsRefusedAndChangesNothing)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    const qint64 id = AddMovimento(kCompra, 1, QStringLiteral("A1"), 1e15, 1, 1.0);
    // The starting values are those of a run that accepted the quantity, so the check below passes
    // only if an exception or a false result really occurred. Either form of refusal will do; what
    // matters is that nothing was changed.
    bool threw = false;
    bool result = true;
    try {
        result = Process(kCompra, 1, 1);
    } catch (const EDatabaseError &) {
        threw = true;
    }
    EXPECT_TRUE(threw || !result);
    EXPECT_FALSE(Stock(QStringLiteral("A1"), 1).isValid());
    EXPECT_DOUBLE_EQ(Preco(QStringLiteral("A1")).toDouble(), 4.0);
    EXPECT_EQ(Movimento(id, "STK_OK").toInt(), 0);
}

TEST(StockRounding, ScaleOfTheDecimalForm)
{
    struct TCase
    {
        double Value;
        int Scale;
        double Expected;
    };
    const TCase cases[] = {
        {0.1 + 0.2, 4, 0.3},
        {2.675, 2, 2.68},
        {-2.675, 2, -2.68},
        {0.7 * 3, 6, 2.1},
        {9999.99995, 4, 10000.0},
        {1234567.8912345, 6, 1234567.891235},
        {5.0, 0, 5.0},
        {0.0, 6, 0.0},
    };
    // The exact comparison is intended: the result must be the same double as the written literal,
    // not just one close to it.
    for (const TCase &c : cases)
        EXPECT_EQ(tlstock::RoundToScale(c.Value, c.Scale), c.Expected) << c.Value << " at " << c.Scale;
}

// --- Follow-up of orders, delivery notes and invoices

TEST_F(StockDatabaseTest, InvoiceLinesFromAnOrderFollowItUp)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    for (int line = 1; line <= 2; ++line) {
        const qint64 id = AddMovimento(kVenda, 9, QStringLiteral("A1"), 3, -1, 9.0);
        Exec("UPDATE STOCK_MOVIMENTOS SET REF_DOCUMENTO=4, REF_DOC_NUMERO=5, REF_DOC_ANO=2024, REF_DOC_TIPO_DOC='ECL', "
             "REF_DOC_SERIE='A', REF_DOC_LINHA=? WHERE ID=?",
             {line, id});
    }
    ASSERT_TRUE(Process(kVenda, 9, 1));
    QStringList calls = tltest::RecordedCalls(*fDb);
    const QStringList control = calls.filter(QStringLiteral("UPDATE_ENCOMENDAS_CONTROLO"));
    ASSERT_EQ(control.size(), 2);
    // The movement leaves the stock with sign -1, yet it satisfies the order with a positive 3.
    // Annulling turns this into -3.
    EXPECT_TRUE(control[0].contains(QStringLiteral("QTD_SATISFEITA=3.0000"))) << control[0].toStdString();
    EXPECT_TRUE(control[0].contains(QStringLiteral("NUMERO=5;ANO=2024;SERIE=A;TIPO_DOC=ECL")));
    EXPECT_EQ(calls.filter(QStringLiteral("UPDATE_ENCOMENDA_SITUACAO(TIPO_DOC=ECL;NUMERO=5")).size(), 1);
    EXPECT_EQ(calls.filter(QStringLiteral("UPDATE_DOCUMENTO_FACTURADO2(TIPO_DOC=FT;NUMERO=9;ANO=2024;SERIE=A;DELTA=1)"))
                  .size(),
              1);
    EXPECT_EQ(calls.filter(QStringLiteral("UPDATE_DOCUMENTO_FACTURADO4")).size(), 1);

    Exec("DELETE FROM TL_TEST_CALLS");
    ASSERT_TRUE(Process(kVenda, 9, -1));
    calls = tltest::RecordedCalls(*fDb);
    EXPECT_EQ(calls.filter(QStringLiteral("QTD_SATISFEITA=-3.0000")).size(), 2);
    // Two calls, because the filter matches both UPDATE_DOCUMENTO_FACTURADO2 and
    // UPDATE_DOCUMENTO_FACTURADO4.
    EXPECT_EQ(calls.filter(QStringLiteral("FACTURADO")).filter(QStringLiteral("DELTA=-1")).size(), 2);

    // Applying what is applied satisfies the order no further.
    Exec("DELETE FROM TL_TEST_CALLS");
    // Puts the annulled movements straight back into the applied state without running the
    // processor, so the next run meets lines that are already marked.
    Exec("UPDATE STOCK_MOVIMENTOS SET ANULADO=0, STK_OK=1");
    ASSERT_TRUE(Process(kVenda, 9, 1));
    EXPECT_TRUE(tltest::RecordedCalls(*fDb).filter(QStringLiteral("UPDATE_ENCOMENDAS_CONTROLO")).isEmpty());
}

struct TSaveCase
{
    const char *Name;
    int Classe;
    const char *Procedure; // nullptr: none runs
};

// Three classes share one procedure, and three run none because their documents are not saved as
// stock movements. A new class needs a row here with its procedure or nullptr.
const TSaveCase SaveCases[] = {
    {"sale", 0, "SAVE_DOCUMENTO_EM_STKMOVS"},
    {"miscellaneous", 3, "SAVE_DOCUMENTO_EM_STKMOVS"},
    {"delivery", 5, "SAVE_DOCUMENTO_EM_STKMOVS"},
    {"class7", 7, "SAVE_DOC_STOCK_EM_STKMOVS"},
    {"production", 9, "SAVE_PRODUCAO_EM_STKMOVS"},
    {"inventory", 11, "SAVE_DOC_INVENTARIO_EM_STKMOVS"},
    {"assistance", 12, "SAVE_ASSISTENCIA_EM_STKMOVS"},
    {"consultation", 13, "SAVE_VET_CONSULTAS_EM_STKMOVS"},
    {"quotation", 1, nullptr},
    {"order", 4, nullptr},
    {"settlement", 2, nullptr},
};

class SaveDocument : public StockDatabaseTest, public ::testing::WithParamInterface<TSaveCase>
{};

// The document type XX is made with the class under test, so the choice of procedure can depend on
// the class alone and not on a known type code.
TEST_P(SaveDocument, ByDocumentClass)
{
    AddTipoDoc(QStringLiteral("XX"), GetParam().Classe, 1, 0, 0, 0, 0, 0);
    NewStockController()->SaveDocEmStockMovs(4, 2024, QStringLiteral("XX"), kSerie);
    // The opening parenthesis is part of the filter, so only the ends of procedure names match and
    // not an argument that contains the text.
    const QStringList calls = tltest::RecordedCalls(*fDb).filter(QStringLiteral("_EM_STKMOVS("));
    if (!GetParam().Procedure) {
        EXPECT_TRUE(calls.isEmpty());
        return;
    }
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].startsWith(QString::fromLatin1(GetParam().Procedure)
                                    + QStringLiteral("(TIPO_DOC=XX;SERIE=A;ANO=2024;NUMERO=4")));
}

INSTANTIATE_TEST_SUITE_P(Classes, SaveDocument, ::testing::ValuesIn(SaveCases),
                         [](const ::testing::TestParamInfo<TSaveCase> &AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// Without states a transfer is saved in one go as phase 0. With states, phase 1 is saved while the
// document has no applied movement, and phase 2 once it is confirmed, so a confirmed document
// without applied movements gets both, in that order.
TEST_F(StockDatabaseTest, TransferWithStatesSavesItsPhases)
{
    struct TCase
    {
        bool States;
        bool Applied;
        bool Confirmed;
        QStringList Phases;
    };
    const TCase cases[] = {
        {false, false, false, {QStringLiteral("FASE=0")}},
        {true, false, false, {QStringLiteral("FASE=1")}},
        {true, true, true, {QStringLiteral("FASE=2")}},
        {true, false, true, {QStringLiteral("FASE=1"), QStringLiteral("FASE=2")}},
        {true, true, false, {}},
    };
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    int numero = 0;
    for (const TCase &c : cases) {
        // A number of its own for each case keeps the movements and confirmations of earlier cases
        // from counting for it.
        ++numero;
        Exec("DELETE FROM TL_TEST_CALLS");
        Exec("UPDATE TAB_TIPODOC SET STK_TA_USA_ESTADOS=? WHERE CODIGO='TR'", {c.States ? 1 : 0});
        if (c.Applied)
            AddMovimento(kTransferencia, numero, QStringLiteral("A1"), 1, -1, 1.0, 1, 1);
        if (c.Confirmed)
            Exec("INSERT INTO DOC_STOCKS_ESTADOS (TIPO_DOC, SERIE, NUMERO, ANO, CONFIRMADO) VALUES ('TR', 'A', ?, "
                 "2024, 1)",
                 {numero});
        NewStockController()->SaveDocEmStockMovs(numero, 2024, kTransferencia, kSerie);
        QStringList phases;
        for (const QString &call : tltest::RecordedCalls(*fDb).filter(QStringLiteral("SAVE_DOC_STOCK_EM_STKMOVS")))
            phases << call.section(u';', 4).chopped(1);
        EXPECT_EQ(phases, c.Phases) << "case " << numero;
    }
}

// A result of 0 and a failing procedure both come back as false, without an exception reaching the
// caller. The count of three shows that the failing call was recorded too.
TEST_F(StockDatabaseTest, PointsAnswerTheirResult)
{
    auto controller = NewStockController();
    EXPECT_TRUE(controller->ExecutePontos(1, 2024, kVenda, kSerie, -1));
    tltest::SetProcedureResult(*fDb, QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS"), 0);
    EXPECT_FALSE(controller->ExecutePontos(1, 2024, kVenda, kSerie, -1));
    tltest::SetProcedureFault(*fDb, QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS"));
    EXPECT_FALSE(controller->ExecutePontos(1, 2024, kVenda, kSerie, -1));
    EXPECT_EQ(tltest::RecordedCalls(*fDb)
                  .filter(QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS(TIPO_DOC=FT;SERIE=A;ANO=2024;NUMERO=1;DELTA=-1)"))
                  .size(),
              3);
}

// Runs by article instead of by document. Annulling goes from the newest movement to the oldest,
// so the newer one gets number 1 and the older one 2.
TEST_F(StockDatabaseTest, ArticleRunAnnulsNewestFirstAndReportsEachMovement)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    const qint64 older = AddMovimento(kCompra, 1, QStringLiteral("A1"), 2, 1, 4.0);
    const qint64 newer = AddMovimento(kCompra, 1, QStringLiteral("A1"), 3, 1, 4.0);
    // Moves the second movement one day later, so that the order expected when annulling follows
    // from the dates.
    Exec("UPDATE STOCK_MOVIMENTOS SET DATA=DATA+1 WHERE ID=?", {newer});
    auto controller = NewStockController();
    QList<int> results;
    controller->SetCallBack([&](const TDocItem &AItem) {
        EXPECT_EQ(AItem.Tipo(), kCompra);
        EXPECT_EQ(AItem.Numero(), 1);
        results << (AItem.Result() ? 1 : 0);
    });
    ASSERT_TRUE(controller->Execute(kUser, QStringLiteral("A1"), 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 5.0);
    ASSERT_TRUE(controller->Execute(kUser, QStringLiteral("A1"), -1));
    // Two movements applied and two annulled make four reports, all successful: the callback runs
    // per movement and not per run.
    EXPECT_EQ(results, (QList<int>{1, 1, 1, 1}));
    EXPECT_EQ(Movimento(newer, "ANULADO").toInt(), 1);
    EXPECT_EQ(Movimento(older, "ANULADO").toInt(), 2) << "each movement gets the next number";
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 0.0);
}

TEST_F(StockDatabaseTest, ChangeTrackingFlagIsSetWhenTheColumnExists)
{
    Exec("ALTER TABLE STOCK_MOVIMENTOS ADD TL$FLAG SMALLINT");
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    const qint64 id = AddMovimento(kCompra, 1, QStringLiteral("A1"), 2, 1, 4.0);
    ASSERT_TRUE(Process(kCompra, 1, 1));
    EXPECT_EQ(Movimento(id, "TL$FLAG").toInt(), 1);
}

// --- Two documents of one article from two threads, each on its own connection

TEST_F(StockDatabaseTest, ConcurrentDocumentsOfOneArticleAddUp)
{
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddStockRow(QStringLiteral("A1"), 1, 0, 4.0);
    AddStockRow(QStringLiteral("A1"), 0, 0, 4.0);
    constexpr int kLines = 25;
    for (int line = 0; line < kLines; ++line) {
        AddMovimento(kCompra, 1, QStringLiteral("A1"), 1, 1, 4.0);
        AddMovimento(kVenda, 2, QStringLiteral("A1"), 2, -1, 9.0);
    }
    // Taken before the threads start, so that neither of them touches fDb. Each controller is then
    // built inside its own thread from these parameters.
    const TStockConnectionParams params = TStockConnectionParams::Of(fDb.get());
    // Each thread writes only its own element, and both are read after the joins, so no lock is
    // needed.
    bool results[2] = {false, false};
    auto run = [&](int AIndex, const QString &ATipo, qint32 ANumero) {
        TStockController controller(nullptr, params, QStringLiteral("-"));
        results[AIndex] = controller.Execute(kUser, ANumero, 2024, ATipo, kSerie, 1);
    };
    std::thread purchases(run, 0, kCompra, 1);
    std::thread sales(run, 1, kVenda, 2);
    purchases.join();
    sales.join();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    // 25 purchases of 1 and 25 sales of 2 give 25 - 50 = -25. The stock may go below zero, so the
    // result does not depend on which thread comes first.
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), -kLines);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), -kLines);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TE_QTD").toDouble(), kLines);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TS_QTD").toDouble(), -2 * kLines);
    // Checks the movements as well as the sums: all 50 must be marked, so no line was skipped in
    // either document.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE STK_OK=1").toInt(), 2 * kLines);
}

} // namespace
