#pragma once

// Stock documents with their children. Their stock is processed again after the document was
// written unless the task carries the stock movements, the document is annulled, or its states
// arrive in a table of their own for a type that uses them; it is taken back first whenever it
// is processed again, and also when the type has no states or the document is annulled. A
// document confirmed locally, of a type with states, is not replaced by a version that is not
// annulled. The state rows travel as a child only in the directions in which the task does not
// carry DOC_STOCKS_ESTADOS itself.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEDocStocks : public TtlDocumentExecuter
{
public:
    explicit TtlTEDocStocks(TtlTableRun &ARun);

    static TtlFamily Family();
    // Every name of the family but DOC_STOCKS_ESTADOS, which has an executer of its own.
    static QStringList RegisteredNames();
    static void Register(TtlTableExecuterRegistry &ARegistry)
    {
        RegisterFamily<TtlTEDocStocks>(ARegistry, Family(), RegisteredNames());
    }

    // The type uses states (TAB_TIPODOC.STK_TA_USA_ESTADOS = 1); the last answer is kept.
    bool GetTipoDocUsaEstados(const QString &ATipoDoc);
    // 2 confirmed, 1 shipped, 0 neither or no state row, of the local document.
    int GetDocEstadosFase(const TtlDocKey &AKey);
    bool DocStockExists(const TtlDocKey &AKey);

protected:
    bool CarriesChild(const TtlChildTable &AChild, bool AOnExport) const override;
    void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    void DocumentWritten(TDataSet &ARow, const TDocKey &AKey) override;

private:
    bool fTemStockMovimentos;
    bool fImportsDocStockEstados;
    bool fExportsDocStockEstados;
    // Whether the type of the document row being imported uses states: the document's own
    // answer, which its child rows leave alone.
    bool fUsaDocStocksEstados = false;
    QString fLastTipoDocCUDSE;
    bool fLastResultCUDSE = false;
};
