#include "tests/foundation/stock/StockTestSupport.h"

#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>

using namespace stocktest;

namespace {

const QString kUser = QStringLiteral("trovelink");
const QString kSerie = QStringLiteral("A");

// --- Applying and annulling the kinds of lines a document has

struct TLineCase {
    const char *Name;
    const char *Artigo;    // nullptr: a line without an article
    double Qtd;
    int StkOk;             // as the movement was before processing
    bool Applied;          // applying marks the movement
    bool ExecuteResult;    // applying reports every movement processed
    double StockAfter;     // warehouse 1 and the total row after applying
    int MovStk;            // MOV_STK written when applying
    QVariant StkDelta;     // STK_DELTA after applying
    bool Annulled;         // annulling tags the movement (and reports it)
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
{
};

TEST_P(LineKinds, ApplyThenAnnul)
{
    const TLineCase &c = GetParam();
    AddArtigo(QStringLiteral("A1"), true, 4.0);
    AddArtigo(QStringLiteral("S1"), false, 7.0);
    AddArtigo(QStringLiteral("NP"), true, std::nullopt);
    AddStockRow(QStringLiteral("A1"), 0, 0);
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

INSTANTIATE_TEST_SUITE_P(Lines, LineKinds, ::testing::ValuesIn(LineCases),
                         [](const ::testing::TestParamInfo<TLineCase> &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(StockDatabaseTest, LineWithoutArticleIsMarkedWithoutCost)
{
    const qint64 id = AddMovimento(kCompra, 1, QVariant(), 3, 1, 5.0);
    EXPECT_TRUE(Process(kCompra, 1, 1));
    EXPECT_FALSE(Movimento(id, "PCUSTO_ANTERIOR").isValid());
    EXPECT_FALSE(Movimento(id, "PCUSTO_POSTERIOR").isValid());
    EXPECT_FALSE(Movimento(id, "STOCK_ANTERIOR").isValid());
}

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
    AddLinha(kCompra, 7, 2, QStringLiteral("A2"), 4, 2.5, 2);

    ASSERT_TRUE(Process(kCompra, 7, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A2"), 2).toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A2"), 0).toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TE_VALOR").toDouble(), 50.0);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "UE_NUMERO").toInt(), 7);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "PE_NUMERO").toInt(), 7);

    // A second run generates nothing new and applies nothing twice.
    ASSERT_TRUE(Process(kCompra, 7, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS").toInt(), 2);

    ASSERT_TRUE(Process(kCompra, 7, -1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 0).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1, "TE_VALOR").toDouble(), 0.0);
    EXPECT_EQ(Stock(QStringLiteral("A1"), 1, "UE_NUMERO").toInt(), 7) << "annulling leaves the last entry alone";
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE ANULADO=1 AND STK_OK=0").toInt(), 2);

    // Applied again, the document gets new movements; annulled again, the number goes up.
    ASSERT_TRUE(Process(kCompra, 7, 1));
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 10.0);
    ASSERT_TRUE(Process(kCompra, 7, -1));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE ANULADO=2").toInt(), 2);
    EXPECT_DOUBLE_EQ(Stock(QStringLiteral("A1"), 1).toDouble(), 0.0);
}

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
    const QStringList calls = tltest::RecordedCalls(*fDb);
    EXPECT_EQ(calls.filter(QStringLiteral("UPDATE_STOCK_HISTORICO")).size(), 1) << "only the total row's pass";
}

} // namespace
