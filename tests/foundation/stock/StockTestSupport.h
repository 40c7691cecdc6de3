#pragma once

// A stand-in ERP database seeded for stock processing: settings of branch "-", two VAT rates,
// document types of the classes the processors act on, and helpers that write articles,
// documents, lines and movements and read back what processing did.

#include "foundation/stock/uStocks.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QVariant>

#include <memory>
#include <optional>

namespace stocktest {

// Document types: purchase invoice (entry, weighted cost), sale invoice (exit), entry with the
// entry's price as cost, customer and supplier orders, a works order, a transfer with states.
inline const QString kCompra = QStringLiteral("FC");
inline const QString kVenda = QStringLiteral("FT");
inline const QString kEntradaUltimo = QStringLiteral("EU");
inline const QString kEncCliente = QStringLiteral("ECL");
inline const QString kEncFornecedor = QStringLiteral("EFO");
inline const QString kEncObra = QStringLiteral("EOB");
inline const QString kEncOutro = QStringLiteral("EXX");
inline const QString kTransferencia = QStringLiteral("TR");

class StockDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb.reset(tltest::ConnectErpDatabase(fErp.path()));
        Exec("INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO, LUCRO_TIPO, LUCRO_IGNORA_IVA, MARGENS_AUTOMATICAS, "
             "BARCODE_LOTES) VALUES ('-', 2, 0, 0, 0, 0)");
        // 1: 23 % added to prices; 2: 23 % included in prices.
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) VALUES (1, 'Normal', 23, 0, 0, "
             "0)");
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) VALUES (2, 'Incluido', 23, 1, "
             "0, 0)");
        // CODIGO, class, stock direction, destination, cost policy, sale-price policy,
        // purchase-price policy, reduces pending.
        AddTipoDoc(kCompra, 0, 1, 1, 1, 0, 1, 1);
        AddTipoDoc(kVenda, 0, -1, 0, 0, 0, 0, 1);
        AddTipoDoc(kEntradaUltimo, 0, 1, 1, 2, 0, 0, 0);
        AddTipoDoc(kEncCliente, 4, 0, 0, 0, 0, 0, 0);
        AddTipoDoc(kEncFornecedor, 4, 0, 1, 0, 0, 0, 0);
        AddTipoDoc(kEncObra, 4, 0, 2, 0, 0, 0, 0);
        AddTipoDoc(kEncOutro, 4, 0, 3, 0, 0, 0, 0);
        AddTipoDoc(kTransferencia, 6, -1, 0, 0, 0, 0, 0);
    }

    void Exec(const char *ASql, const QVariantList &AParams = {}) { fDb->Execute(QString::fromUtf8(ASql), AParams); }
    QVariant Value(const char *ASql, const QVariantList &AParams = {})
    {
        return fDb->QueryValue(QString::fromUtf8(ASql), AParams);
    }

    void AddTipoDoc(const QString &ACodigo, int AClasse, int ATipoStk, int ADestino, int APCusto, int APVenda,
                    int APCompra, int AAbatePendentes)
    {
        Exec("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO, STK_ACT_PCUSTO, "
             "STK_ACT_PVENDA, STK_ACT_PCOMPRA, DOC_ABATE_PENDENTES) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {ACodigo, ACodigo, AClasse, ATipoStk, ADestino, APCusto, APVenda, APCompra, AAbatePendentes});
    }

    // An article with its price row (none when ACusto is empty).
    void AddArtigo(const QString &ACodigo, bool AMovimentaStock = true, std::optional<double> ACusto = 0.0,
                   int AIvaCompra = 1, int AIvaVenda = 1)
    {
        Exec("INSERT INTO ARTIGOS (CODIGO, NOME, MOVIMENTA_STOCK, IVA_COMPRA_ID, IVA_VENDA_ID) VALUES (?, ?, ?, ?, ?)",
             {ACodigo, ACodigo, AMovimentaStock ? 1 : 0, AIvaCompra, AIvaVenda});
        if (ACusto)
            Exec("INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO) VALUES (?, ?)", {ACodigo, *ACusto});
    }

    void AddDocumento(const QString &ATipo, qint32 ANumero, const QString &ASerie = QStringLiteral("A"),
                      qint32 AAno = 2024)
    {
        Exec("INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DATA, MES, SEMANA) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {ATipo, ASerie, ANumero, AAno, QDate(AAno, 3, 15), 3, 11});
    }

    void AddLinha(const QString &ATipo, qint32 ANumero, int ALinha, const QVariant &AArtigo, double AQtd, double APreco,
                  qint32 AArmazem = 1, const QString &ASerie = QStringLiteral("A"), qint32 AAno = 2024)
    {
        Exec("INSERT INTO DOCUMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, "
             "PRECO, PRECO_LIQUIDO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {ATipo, ASerie, ANumero, AAno, ALinha, AArtigo, AArmazem, AQtd, APreco, APreco});
    }

    // A live movement written as the ERP writes one; returns its ID.
    qint64 AddMovimento(const QString &ATipo, qint32 ANumero, const QVariant &AArtigo, double AQtd, int AStkDelta,
                        double APreco, const QVariant &AArmazem = 1, int AStkOk = 0)
    {
        Exec("INSERT INTO STOCK_MOVIMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, ARTIGO_ID, CODIGO, ARMAZEM_ID, QTD_TOTAL, "
             "STK_DELTA, PRECO, PRECO_LIQUIDO, STK_OK, ANULADO, IS_REFERENCIA, IS_NUMSERIE, IS_LOTE, CARTAO_OK, DATA) "
             "VALUES (?, 'A', ?, 2024, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, TIMESTAMP '2024-03-15 10:00:00')",
             {ATipo, ANumero, AArtigo, AArtigo, AArmazem, AQtd, AStkDelta, APreco, APreco, AStkOk});
        return Value("SELECT MAX(ID) FROM STOCK_MOVIMENTOS").toLongLong();
    }

    // A stock row; the processors make the rows a movement needs, tests make the ones it finds.
    void AddStockRow(const QString &AArtigo, qint32 AArmazem, double AStock, double APrecoCusto = 0)
    {
        Exec("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, IS_REFERENCIA, IS_LOTE, STOCK, "
             "PRECO_CUSTO) VALUES (?, ?, ?, 0, 0, 0, ?, ?)",
             {AArtigo, AArtigo, AArmazem, AStock, APrecoCusto});
    }

    // The stock of an article's row, NULL when the row does not exist.
    QVariant Stock(const QString &AArtigo, qint32 AArmazem, const char *AColumn = "STOCK")
    {
        return fDb->QueryValue(QStringLiteral("SELECT %1 FROM STOCK_ARMAZENS WHERE ARTIGO_ID=? AND CODIGO=? AND "
                                              "ARMAZEM_ID=? AND IS_NUMSERIE=0 AND IS_REFERENCIA=0 AND IS_LOTE=0")
                                   .arg(QLatin1StringView(AColumn)),
                               {AArtigo, AArtigo, AArmazem});
    }

    QVariant Movimento(qint64 AId, const char *AColumn)
    {
        return fDb->QueryValue(
            QStringLiteral("SELECT %1 FROM STOCK_MOVIMENTOS WHERE ID=?").arg(QLatin1StringView(AColumn)), {AId});
    }

    QVariant Preco(const QString &AArtigo, const char *AColumn = "PRECO_CUSTO")
    {
        return fDb->QueryValue(
            QStringLiteral("SELECT %1 FROM ARTIGOS_PRECOS WHERE CODIGO=?").arg(QLatin1StringView(AColumn)), {AArtigo});
    }

    std::unique_ptr<TStockController> NewStockController()
    {
        return std::make_unique<TStockController>(nullptr, fDb.get(), QStringLiteral("-"));
    }

    // Generates the document's movements and applies (1) or annuls (-1) them.
    bool Process(const QString &ATipo, qint32 ANumero, int ADelta)
    {
        auto controller = NewStockController();
        if (ADelta == 1)
            controller->SaveDocEmStockMovs(ANumero, 2024, ATipo, QStringLiteral("A"));
        return controller->Execute(QStringLiteral("trovelink"), ANumero, 2024, ATipo, QStringLiteral("A"), ADelta);
    }

    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

} // namespace stocktest
