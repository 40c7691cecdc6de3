#pragma once

// Orders: their order movements are annulled unless the task carries them and the order is not
// annulled, and processed again whenever the order is not annulled.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEEncomendas : public TtlDocumentExecuter
{
public:
    explicit TtlTEEncomendas(TtlTableRun &ARun);

    // ENCOMENDAS and its children in the order they are written.
    static TtlFamily Family();
    static void Register(TtlTableExecuterRegistry &ARegistry) { RegisterFamily<TtlTEEncomendas>(ARegistry, Family()); }

protected:
    void DocumentWritten(TDataSet &ARow, const TDocKey &AKey) override;

private:
    bool fTemEncMovimentos;
};
