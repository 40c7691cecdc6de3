/*
 * Once an order is written, queues its movements with -1 to take them back and 1 to apply them, as
 * its state and the task's tables decide.
 */
#include "engine/families/tlTEEncomendas.h"

using namespace Qt::StringLiterals;

TtlTEEncomendas::TtlTEEncomendas(TtlTableRun &ARun)
    : TtlDocumentExecuter(ARun, Family()), fTemEncMovimentos(TaskImports(u"ENCOMENDAS_MOVIMENTOS"_s))
{}

TtlFamily TtlTEEncomendas::Family()
{
    return DocumentFamily(u"ENCOMENDAS"_s,
                          {u"ENCOMENDAS_LINHAS"_s, u"ENCOMENDAS_GRELHAS"_s, u"ENCOMENDAS_IVAS"_s,
                           u"ENCOMENDAS_CONTROLO"_s, u"ENCOMENDAS_MOVIMENTOS"_s, u"ENCOMENDAS_ANEXOS"_s});
}

void TtlTEEncomendas::DocumentWritten(TDataSet &, const TDocKey &AKey)
{
    const bool annul = !(fTemEncMovimentos && AKey.Estado != 2);
    const bool process = AKey.Estado != 2;
    if (annul || process)
        CheckStockKey(AKey);
    if (annul)
        Services().QueueEncomenda(AKey.Numero, AKey.Ano, AKey.TipoDoc, AKey.Serie, -1);
    // State 1 without ENCOMENDAS_MOVIMENTOS in the task queues -1 and then 1; with it, only 1;
    // state 2 queues only -1.
    if (process)
        Services().QueueEncomenda(AKey.Numero, AKey.Ano, AKey.TipoDoc, AKey.Serie, 1);
}
