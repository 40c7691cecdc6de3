#pragma once

// Quotes: they travel with their children and move no stock, points or current accounts.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEOrcamentos : public TtlDocumentExecuter
{
public:
    explicit TtlTEOrcamentos(TtlTableRun &ARun);

    // ORCAMENTOS and its children in the order they are written.
    static TtlFamily Family();
    static void Register(TtlTableExecuterRegistry &ARegistry) { RegisterFamily<TtlTEOrcamentos>(ARegistry, Family()); }
};
