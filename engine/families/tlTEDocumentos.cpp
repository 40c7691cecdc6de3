/*
 * Settles what an imported commercial document did to points, current accounts and stock, around
 * the write of its row. The constructor asks once whether the task imports STOCK_MOVIMENTOS, and
 * both hooks combine that answer with the document's state, where 2 means annulled.
 * BeforeWriteDocument calls its procedures on the row's own transaction; DocumentWritten then
 * leaves the stock to AnnulStock and ProcessStock.
 */
#include "engine/families/tlTEDocumentos.h"

#include "platform/core/tlErrors.h"

using namespace Qt::StringLiterals;

TtlTEDocumentos::TtlTEDocumentos(TtlTableRun &ARun)
    : TtlDocumentExecuter(ARun, Family()), fTemStockMovimentos(TaskImports(u"STOCK_MOVIMENTOS"_s))
{}

TtlFamily TtlTEDocumentos::Family()
{
    return DocumentFamily(u"DOCUMENTOS"_s,
                          {u"DOCUMENTOS_ANEXOS"_s, u"DOCUMENTOS_CONTROLO"_s, u"DOCUMENTOS_GRELHAS"_s,
                           u"DOCUMENTOS_IVAS"_s, u"DOCUMENTOS_LINHAS"_s, u"DOCUMENTOS_LOTES"_s,
                           u"DOCUMENTOS_NUMSERIES"_s, u"DOCUMENTOS_PAGAMENTOS"_s, u"DOCUMENTOS_PONTOS"_s});
}

void TtlTEDocumentos::BeforeWriteDocument(TDataSet &, const TDocKey &AKey, TpFIBTransaction &ATransaction)
{
    const QVariantMap key{
        {u"TIPO_DOC"_s, AKey.TipoDoc}, {u"SERIE"_s, AKey.Serie}, {u"ANO"_s, AKey.Ano}, {u"NUMERO"_s, AKey.Numero}};
    // This call stands outside the try below: a refusal here leaves the hook as an exception,
    // while a refused points reversal is only logged.
    if (AKey.Estado == 2)
        Services().ExecuteProcedureOn(ATransaction, u"REMOVE_DOCUMENTO_DE_CC"_s, key);
    if (fTemStockMovimentos && AKey.Estado != 2)
        return;
    const QString master = Family().Master;
    WriteEventLog(u"A anular movimento de pontos: [%1]: %2."_s.arg(master, KeyText(AKey)));
    bool annulled = false;
    try {
        QVariantMap inputs = key;
        inputs.insert(u"DELTA"_s, -1);
        const QVariantMap outputs = Services().ExecuteProcedureOn(ATransaction, u"PROCESSA_DOCUMENTOS_PONTOS"_s,
                                                                  inputs);
        // A missing RESULTADO reads as 0, which counts as not annulled.
        annulled = outputs.value(u"RESULTADO"_s).toInt() > 0;
    } catch (const EFIBRefusedError &) {
        // As the points procedure's own answer: the document goes on without it.
        annulled = false;
    }
    if (!annulled)
        WriteEventLog(
            u"A anulação do movimento de pontos não foi bem sucedida: [%1]: %2."_s.arg(master, KeyText(AKey)));
}

void TtlTEDocumentos::DocumentWritten(TDataSet &, const TDocKey &AKey)
{
    // With state 1 and the movements in the task neither call runs; with state 1 and no movements
    // both do, annulment first; state 2 only annuls.
    if (!(fTemStockMovimentos && AKey.Estado != 2))
        AnnulStock(AKey);
    if (!fTemStockMovimentos && AKey.Estado != 2)
        ProcessStock(AKey);
}
