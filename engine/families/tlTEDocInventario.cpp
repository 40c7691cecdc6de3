/*
 * Lists the inventory tables for the shared document import and queues the stock jobs of each
 * committed document.
 */
#include "engine/families/tlTEDocInventario.h"

using namespace Qt::StringLiterals;

TtlTEDocInventario::TtlTEDocInventario(TtlTableRun &ARun)
    : TtlDocumentExecuter(ARun, Family()), fTemStockMovimentos(TaskImports(u"STOCK_MOVIMENTOS"_s))
{}

TtlFamily TtlTEDocInventario::Family()
{
    return DocumentFamily(u"DOC_INVENTARIO"_s,
                          {u"DOC_INVENTARIO_ANEXOS"_s, u"DOC_INVENTARIO_GRELHAS"_s, u"DOC_INVENTARIO_LINHAS"_s,
                           u"DOC_INVENTARIO_LOTES"_s, u"DOC_INVENTARIO_NUMSERIES"_s});
}

void TtlTEDocInventario::DocumentWritten(TDataSet &, const TDocKey &AKey)
{
    // The annulment goes before the processing, so the stock of a live document written again is
    // not counted twice.
    if (!(fTemStockMovimentos && AKey.Estado != 2))
        AnnulStock(AKey);
    if (!fTemStockMovimentos && AKey.Estado != 2)
        ProcessStock(AKey);
}
