#pragma once

// A site of the stand-in ERP seeded for stock movements: branch "-", a VAT rate, purchases (FC)
// that enter stock, articles A1 and A2 with their prices; helpers that write purchases, their
// movements and stock rows, and a lock that keeps the stock queue's job waiting.

#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace tltest {

inline void SeedPurchases(TSite &ASite)
{
    ASite.Task().SetFilial(QStringLiteral("-"));
    TpFIBDatabase &db = ASite.Db();
    db.Execute(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO, LUCRO_TIPO, LUCRO_IGNORA_IVA, "
                              "MARGENS_AUTOMATICAS, BARCODE_LOTES) VALUES ('-', 2, 0, 0, 0, 0)"));
    db.Execute(QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) "
                              "VALUES (1, 'Normal', 23, 0, 0, 0)"));
    db.Execute(QStringLiteral("INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO, "
                              "STK_ACT_PCUSTO, STK_ACT_PVENDA, STK_ACT_PCOMPRA, DOC_ABATE_PENDENTES) "
                              "VALUES ('FC', 'FC', 0, 1, 1, 1, 0, 1, 1)"));
    for (const QString &artigo : {QStringLiteral("A1"), QStringLiteral("A2")}) {
        db.Execute(QStringLiteral("INSERT INTO ARTIGOS (CODIGO, NOME, MOVIMENTA_STOCK, IVA_COMPRA_ID, IVA_VENDA_ID) "
                                  "VALUES (?, ?, 1, 1, 1)"),
                   {artigo, artigo});
        db.Execute(QStringLiteral("INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO) VALUES (?, 1)"), {artigo});
    }
}

// Purchase FC A ANumero/2024.
inline void AddPurchase(TSite &ASite, int ANumero)
{
    ASite.Db().Execute(QStringLiteral("INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DATA, MES, SEMANA) "
                                      "VALUES ('FC', 'A', ?, 2024, DATE '2024-03-15', 3, 11)"),
                       {ANumero});
}

// A movement of purchase ANumero into warehouse 1; AGuid names it at both sites.
inline void AddPurchaseMovement(TSite &ASite, int ANumero, const QString &AArtigo, double AQtd, int AStkOk,
                                const QString &AGuid = {})
{
    ASite.Db().Execute(
        QStringLiteral(
            "INSERT INTO STOCK_MOVIMENTOS (GUID, TIPO_DOC, SERIE, NUMERO, ANO, ARTIGO_ID, CODIGO, ARMAZEM_ID, "
            "QTD_TOTAL, STK_DELTA, PRECO, PRECO_LIQUIDO, STK_OK, ANULADO, IS_REFERENCIA, IS_NUMSERIE, IS_LOTE, "
            "CARTAO_OK, DATA) VALUES (COALESCE(CHAR_TO_UUID(CAST(? AS VARCHAR(36))), GEN_UUID()), 'FC', 'A', ?, "
            "2024, ?, ?, 1, ?, 1, 1, 1, ?, 0, 0, 0, 0, 0, TIMESTAMP '2024-03-15 10:00:00')"),
        {AGuid.isEmpty() ? QVariant() : QVariant(AGuid), ANumero, AArtigo, AArtigo, AQtd, AStkOk});
}

inline void AddStockRow(TSite &ASite, const QString &AArtigo, double AStock)
{
    ASite.Db().Execute(QStringLiteral("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, "
                                      "IS_REFERENCIA, IS_LOTE, STOCK, PRECO_CUSTO) VALUES (?, ?, 1, 0, 0, 0, ?, 1)"),
                       {AArtigo, AArtigo, AStock});
}

// The stock of an article in warehouse 1.
inline double SiteStock(TSite &ASite, const QString &AArtigo)
{
    return ASite
        .Value(QStringLiteral("SELECT STOCK FROM STOCK_ARMAZENS WHERE ARTIGO_ID = ? AND ARMAZEM_ID = 1 AND "
                              "IS_NUMSERIE = 0 AND IS_REFERENCIA = 0 AND IS_LOTE = 0"),
               {AArtigo})
        .toDouble();
}

// Holds A1's stock row of a site in a transaction of the test: a stock job that writes it waits
// (the queue stays busy) until Release.
class TStockRowLock
{
public:
    void Hold(TSite &ASite)
    {
        fHolder = ServerConnection(ASite.Path());
        fHolder->Open();
        fLock = std::make_unique<TpFIBTransaction>();
        fLock->SetDefaultDatabase(fHolder.get());
        fLock->TRParams() = {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"),
                             QStringLiteral("read_committed")};
        fLock->StartTransaction();
        TpFIBQuery hold;
        hold.SetDatabase(fHolder.get());
        hold.SetTransaction(fLock.get());
        hold.SetSQL(QStringLiteral("UPDATE STOCK_ARMAZENS SET OPERADOR = 'teste' WHERE ARTIGO_ID = 'A1'"));
        hold.ExecQuery();
        hold.Close();
    }
    void Release()
    {
        if (fLock && fLock->Active())
            fLock->Rollback();
    }
    ~TStockRowLock() { Release(); }

private:
    std::unique_ptr<TpFIBDatabase> fHolder;
    std::unique_ptr<TpFIBTransaction> fLock;
};

} // namespace tltest
