#pragma once

// Production documents: their stock is annulled and processed again, unless the task carries the
// stock movements themselves.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEProducoes : public TtlDocumentExecuter
{
public:
    explicit TtlTEProducoes(TtlTableRun &ARun);

    // PRODUCOES and its children in the order they are written.
    static TtlFamily Family();
    static void Register(TtlTableExecuterRegistry &ARegistry) { RegisterFamily<TtlTEProducoes>(ARegistry, Family()); }

protected:
    void DocumentWritten(TDataSet &ARow, const TDocKey &AKey) override;

private:
    bool fTemStockMovimentos;
};
