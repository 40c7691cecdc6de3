/*
 * Leaves the carrying of production documents to the base executer and settles the stock of each
 * one after it is written.
 */
#include "engine/families/tlTEProducoes.h"

using namespace Qt::StringLiterals;

TtlTEProducoes::TtlTEProducoes(TtlTableRun &ARun)
    : TtlDocumentExecuter(ARun, Family()), fTemStockMovimentos(TaskImports(u"STOCK_MOVIMENTOS"_s))
{}

TtlFamily TtlTEProducoes::Family()
{
    return DocumentFamily(u"PRODUCOES"_s, {u"PRODUCOES_ANEXOS"_s, u"PRODUCOES_GRELHAS"_s, u"PRODUCOES_LINHAS"_s,
                                           u"PRODUCOES_LOTES"_s, u"PRODUCOES_NUMSERIES"_s, u"PRODUCOES_TEMPOS"_s});
}

void TtlTEProducoes::DocumentWritten(TDataSet &, const TDocKey &AKey)
{
    // State 2 only takes the stock back; state 1 without STOCK_MOVIMENTOS in the task takes it
    // back and then applies it.
    if (!(fTemStockMovimentos && AKey.Estado != 2))
        AnnulStock(AKey);
    if (!fTemStockMovimentos && AKey.Estado != 2)
        ProcessStock(AKey);
}
