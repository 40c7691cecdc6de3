#pragma once

// Inventory documents: their stock is annulled and processed again, unless the task carries the
// stock movements themselves.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEDocInventario : public TtlDocumentExecuter
{
public:
    explicit TtlTEDocInventario(TtlTableRun &ARun);

    // DOC_INVENTARIO and its children in the order they are written.
    static TtlFamily Family();
    static void Register(TtlTableExecuterRegistry &ARegistry)
    {
        RegisterFamily<TtlTEDocInventario>(ARegistry, Family());
    }

protected:
    void DocumentWritten(TDataSet &ARow, const TDocKey &AKey) override;

private:
    bool fTemStockMovimentos;
};
