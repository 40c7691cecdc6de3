#pragma once

// Commercial documents: their points and, once annulled, their current-account rows are undone in
// the row's transaction; their stock is annulled and processed again after the commit, unless the
// task carries the stock movements themselves.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEDocumentos : public TtlDocumentExecuter
{
public:
    explicit TtlTEDocumentos(TtlTableRun &ARun);

    // DOCUMENTOS and its children in the order they are written.
    static TtlFamily Family();
    static void Register(TtlTableExecuterRegistry &ARegistry) { RegisterFamily<TtlTEDocumentos>(ARegistry, Family()); }

protected:
    void BeforeWriteDocument(TDataSet &ARow, const TDocKey &AKey, TpFIBTransaction &ATransaction) override;
    void DocumentWritten(TDataSet &ARow, const TDocKey &AKey) override;

private:
    bool fTemStockMovimentos;
};
