/*
 * Names the service job tables for the shared document import and decides from ESTADO which stock
 * jobs follow a committed document.
 */
#include "engine/families/tlTEAssistencias.h"

using namespace Qt::StringLiterals;

TtlTEAssistencias::TtlTEAssistencias(TtlTableRun &ARun)
    : TtlDocumentExecuter(ARun, Family()), fTemStockMovimentos(TaskImports(u"STOCK_MOVIMENTOS"_s))
{}

TtlFamily TtlTEAssistencias::Family()
{
    return DocumentFamily(u"ASSISTENCIAS"_s, {u"ASSISTENCIAS_ANEXOS"_s, u"ASSISTENCIAS_GRELHAS"_s, u"ASSISTENCIAS_EQ"_s,
                                              u"ASSISTENCIAS_LINHAS"_s, u"ASSISTENCIAS_IVAS"_s, u"ASSISTENCIAS_LOTES"_s,
                                              u"ASSISTENCIAS_NUMSERIES"_s, u"ASSISTENCIAS_TEMPOS"_s});
}

void TtlTEAssistencias::DocumentWritten(TDataSet &, const TDocKey &AKey)
{
    // An annulled document (ESTADO 2) is taken back even when the task brings STOCK_MOVIMENTOS; a
    // live one then queues nothing.
    if (!(fTemStockMovimentos && AKey.Estado != 2))
        AnnulStock(AKey);
    if (!fTemStockMovimentos && AKey.Estado != 2)
        ProcessStock(AKey);
}
