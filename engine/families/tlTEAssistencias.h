#pragma once

// Service jobs: their stock is annulled and processed again, unless the task carries the stock
// movements themselves.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEAssistencias : public TtlDocumentExecuter
{
public:
    explicit TtlTEAssistencias(TtlTableRun &ARun);

    // ASSISTENCIAS and its children in the order they are written.
    static TtlFamily Family();
    static void Register(TtlTableExecuterRegistry &ARegistry)
    {
        RegisterFamily<TtlTEAssistencias>(ARegistry, Family());
    }

protected:
    void DocumentWritten(TDataSet &ARow, const TDocKey &AKey) override;

private:
    bool fTemStockMovimentos;
};
