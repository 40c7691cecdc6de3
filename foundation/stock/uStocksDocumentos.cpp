// The follow-up of stock processing: the orders, delivery notes and other documents a movement
// came from, and the invoiced state of the processed document. The ERP's procedures do the
// work; these steps decide when to call which.

#include "foundation/stock/uStocks.h"

#include "foundation/stock/uStocksSupport.h"
#include "foundation/util/MyUtils.h"

using namespace tlstock;

namespace {

// The movement is already in the state the mode asks for.
bool InTargetState(const TSTOCK_MOVIMENTOS &AMovimento, int AMode)
{
    // A mode other than 1 or -1 matches neither side, so it never counts as already reached.
    return (AMode == -1 && !AMovimento.STK_OK()) || (AMode == 1 && AMovimento.STK_OK());
}

} // namespace

// Reports one movement's quantity to the order line it came from and notes the order for
// UpdateEncomendasSituacao. Each test that returns true early means the movement does not concern
// an order, which is not a failure.
bool TStockController::ProcessEncomendaLinha(int AMode)
{
    const TSTOCK_MOVIMENTOS &m = *fDBStockMovimentos;
    // Serial number and lot rows stop here, so only plain and reference rows reach the order line.
    if (m.IS_NUMSERIE() || m.IS_LOTE())
        return true;
    // A missing REF_DOCUMENTO counts as 0 and stops here as well.
    if (static_cast<quint8>(ValueOr(m.REF_DOCUMENTO())) != 4)
        return true;
    // STK_OK must still hold the state from before this run. If it were switched first, the
    // movement would look finished and the order line would not be updated.
    if (InTargetState(m, AMode))
        return true;
    const qint32 classe = ValueOr(fDBTipoDoc->TIPO_DOC());
    // Transfers count only the movements in the type's own stock direction.
    if ((classe == 6 || classe == 7) && ValueOr(m.STK_DELTA()) != ValueOr(fDBTipoDoc->TIPO_STK()))
        return true;
    // The document type decides whether its movements settle pending documents at all; an empty
    // setting counts as no.
    if (!ValueOr(fDBTipoDoc->DOC_ABATE_PENDENTES()))
        return true;
    // The quantity loses its own sign and takes that of the mode: a movement of 5 or of -5 sends 5
    // when applied and -5 when annulled, so annulling takes back what applying reported.
    CallProcedure(*spUPDATE_ENCOMENDAS_CONTROLO, {{QStringLiteral("DESTINO"), ValueOr(m.DESTINO())},
                                                  {QStringLiteral("NUMERO"), ValueOr(m.REF_DOC_NUMERO())},
                                                  {QStringLiteral("ANO"), ValueOr(m.REF_DOC_ANO())},
                                                  {QStringLiteral("SERIE"), ValueOr(m.REF_DOC_SERIE())},
                                                  {QStringLiteral("TIPO_DOC"), ValueOr(m.REF_DOC_TIPO_DOC())},
                                                  {QStringLiteral("CODIGO"), ValueOr(m.CODIGO())},
                                                  {QStringLiteral("ARTIGO"), ValueOr(m.ARTIGO_ID())},
                                                  {QStringLiteral("ARMAZEM_ID"), ValueOr(m.ARMAZEM_ID())},
                                                  {QStringLiteral("IS_REFERENCIA"), BoolToInt(m.IS_REFERENCIA())},
                                                  {QStringLiteral("HOR"), ValueOr(m.HOR())},
                                                  {QStringLiteral("VER"), ValueOr(m.VER())},
                                                  {QStringLiteral("LINHA"), ValueOr(m.REF_DOC_LINHA())},
                                                  {QStringLiteral("QTD_SATISFEITA"),
                                                   RoundToScale(std::fabs(ValueOr(m.QTD_TOTAL())) * AMode, QtdScale)}});
    // Reference rows update their line but do not put the order on the list.
    if (!m.IS_REFERENCIA())
        fEncList->Add(qint32(ValueOr(m.REF_DOC_NUMERO())), ValueOr(m.REF_DOC_ANO()), ValueOr(m.REF_DOC_TIPO_DOC()),
                      ValueOr(m.REF_DOC_SERIE()), QString(), AMode);
    return true;
}

// The counterpart of ProcessEncomendaLinha for delivery notes and other source documents, noting
// them for UpdateGuiasSituacao. Here serial number rows do go through and only lots are left out.
bool TStockController::ProcessGuiaLinha(int AMode)
{
    const TSTOCK_MOVIMENTOS &m = *fDBStockMovimentos;
    if (m.IS_LOTE())
        return true;
    const quint8 ref = static_cast<quint8>(ValueOr(m.REF_DOCUMENTO()));
    if (ref != 3 && ref != 5)
        return true;
    if (InTargetState(m, AMode))
        return true;
    const qint32 classe = ValueOr(fDBTipoDoc->TIPO_DOC());
    // Only these document classes can settle a source document. A type without a class counts as 0
    // and is let through.
    if (classe != 0 && classe != 3 && classe != 4 && classe != 5 && classe != 6 && classe != 13)
        return true;
    // Classes 5 and 6 qualify only if the type also has a CLASSE_GUIA.
    if ((classe == 5 || classe == 6) && ValueOr(fDBTipoDoc->CLASSE_GUIA()).isEmpty())
        return true;
    if (!ValueOr(fDBTipoDoc->DOC_ABATE_PENDENTES()))
        return true;
    CallProcedure(
        *spUPDATE_DOCUMENTOS_CONTROLO,
        {{QStringLiteral("NUMERO"), ValueOr(m.REF_DOC_NUMERO())},
         {QStringLiteral("ANO"), ValueOr(m.REF_DOC_ANO())},
         {QStringLiteral("SERIE"), ValueOr(m.REF_DOC_SERIE())},
         {QStringLiteral("TIPO_DOC"), ValueOr(m.REF_DOC_TIPO_DOC())},
         {QStringLiteral("CODIGO"), ValueOr(m.CODIGO())},
         {QStringLiteral("ARTIGO_ID"), ValueOr(m.ARTIGO_ID())},
         {QStringLiteral("IS_REFERENCIA"), BoolToInt(m.IS_REFERENCIA())},
         {QStringLiteral("IS_NUMSERIE"), BoolToInt(m.IS_NUMSERIE())},
         {QStringLiteral("LINHA"), ValueOr(m.REF_DOC_LINHA())},
         {QStringLiteral("QTD_SATISFEITA"), RoundToScale(std::fabs(ValueOr(m.QTD_TOTAL())) * AMode, QtdScale)},
         {QStringLiteral("VALOR_SATISFEITO"),
          RoundToScale(std::fabs(ValueOr(m.PRECO_LIQUIDO())) * AMode, ValorScale)}});
    // Serial number and reference rows have reached the procedure above, but only a plain row puts
    // the document on the list.
    if (!m.IS_NUMSERIE() && !m.IS_REFERENCIA())
        fGRList->Add(qint32(ValueOr(m.REF_DOC_NUMERO())), ValueOr(m.REF_DOC_ANO()), ValueOr(m.REF_DOC_TIPO_DOC()),
                     ValueOr(m.REF_DOC_SERIE()), QString(), AMode);
    return true;
}

// Runs after the lines, since it works through the list that ProcessEncomendaLinha filled, and
// brings each order's state up to date from its identity alone.
void TStockController::UpdateEncomendasSituacao()
{
    if (!fProcessesEncomendas || !fDBTipoDoc || !ValueOr(fDBTipoDoc->DOC_ABATE_PENDENTES()))
        return;
    // The commit inside the loop closes each order by itself, so a problem with a later order does
    // not undo the earlier ones.
    for (int i = 0; i < fEncList->Count(); ++i) {
        const TDocItem *item = fEncList->GetObject(i);
        CallProcedure(*spUPDATE_ENCOMENDA_SITUACAO, {{QStringLiteral("TIPO_DOC"), item->Tipo()},
                                                     {QStringLiteral("NUMERO"), item->Numero()},
                                                     {QStringLiteral("ANO"), item->Ano()},
                                                     {QStringLiteral("SERIE"), item->Serie()}});
        CommitIfActive(spUPDATE_ENCOMENDA_SITUACAO->Transaction());
    }
    // Emptied so that the next run does not process the same orders again.
    fEncList->Clear();
}

// Does for fGRList what UpdateEncomendasSituacao does for the orders, except that the procedure
// depends on the class of each document.
void TStockController::UpdateGuiasSituacao()
{
    if (!fProcessesGuias || !fDBTipoDoc || !ValueOr(fDBTipoDoc->DOC_ABATE_PENDENTES()))
        return;
    TpFIBStoredProc &sp = *spUPDATE_DOCUMENTO_SITUACAO;
    for (int i = 0; i < fGRList->Count(); ++i) {
        const TDocItem *item = fGRList->GetObject(i);
        sp.Close();
        // One procedure object serves both names, so it is closed and renamed for each document
        // before its parameters are set. Documents whose type has class 1 go to
        // UPDATE_ORCAMENTO_SITUACAO and the others to UPDATE_DOCUMENTO_SITUACAO.
        sp.SetStoredProcName(fTabTipoDocController->GetClasse(item->Tipo()) == 1
                                 ? QStringLiteral("UPDATE_ORCAMENTO_SITUACAO")
                                 : QStringLiteral("UPDATE_DOCUMENTO_SITUACAO"));
        CallProcedure(sp, {{QStringLiteral("TIPO_DOC"), item->Tipo()},
                           {QStringLiteral("NUMERO"), item->Numero()},
                           {QStringLiteral("ANO"), item->Ano()},
                           {QStringLiteral("SERIE"), item->Serie()}});
        CommitIfActive(sp.Transaction());
    }
    fGRList->Clear();
}

// Passes the processed document and the mode, as DELTA, to one or two procedures. Each is
// committed on its own, so the second starts after the first one's work is already stored.
void TStockController::UpdateDocumentoFacturado(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                                const QString &ADocSeries, int AMode)
{
    if (!fProcessesGuias)
        return;
    TpFIBStoredProc &sp = *spUPDATE_DOCUMENTO_FACTURADO;
    // The name has to be set before the parameters, because they are looked up on the procedure
    // that is then current.
    auto run = [&](const char *AName) {
        sp.Close();
        sp.SetStoredProcName(QLatin1StringView(AName));
        sp.ParamByName(QStringLiteral("TIPO_DOC"))->SetValue(ADocType);
        sp.ParamByName(QStringLiteral("NUMERO"))->SetValue(ADocNumber);
        sp.ParamByName(QStringLiteral("ANO"))->SetValue(ADocYear);
        sp.ParamByName(QStringLiteral("SERIE"))->SetValue(ADocSeries);
        sp.ParamByName(QStringLiteral("DELTA"))->SetValue(AMode);
        sp.ExecProc();
        sp.Close();
        CommitIfActive(sp.Transaction());
    };
    try {
        run("UPDATE_DOCUMENTO_FACTURADO2");
        // Technical assistances are invoiced by the first procedure alone.
        if (fTabTipoDocController->GetClasse(ADocType) != 12)
            run("UPDATE_DOCUMENTO_FACTURADO4");
    } catch (const EFIBError &) {
        // The rollback covers only the call that failed: if the second procedure fails, the first
        // has been committed and stands. An error from the rollback itself is dropped too, so no
        // EFIBError from these calls reaches the caller.
        sp.Close();
        try {
            RollbackIfActive(sp.Transaction());
        } catch (const EFIBError &) {
        }
    }
}
