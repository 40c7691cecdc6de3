// Order movement processing: the ordered quantities of the warehouse stock rows.

#include "foundation/stock/uStocks.h"

#include "foundation/stock/uStocksSupport.h"
#include "foundation/util/MyUtils.h"
#include "platform/core/tlScopeGuard.h"

using namespace tlstock;

// Takes just the connection parameters from AConnection, so the controller works on a database
// object of its own. A null AConnection yields default-constructed parameters, which the base
// constructor then has to accept or refuse.
TEncomendaController::TEncomendaController(TThreadStockController *AOwner, TpFIBDatabase *AConnection,
                                           const QString &AFilial)
    : TEncomendaController(AOwner, TStockConnectionParams::Of(AConnection), AFilial)
{}

// The transactions belong to the controller's own connection, never to the caller's.
TEncomendaController::TEncomendaController(TThreadStockController *AOwner, const TStockConnectionParams &AConnection,
                                           const QString &AFilial)
    : TMovimentosController(AConnection, AFilial, QStringLiteral("ENCOMENDAS_MOVIMENTOS"))
{
    Q_UNUSED(AOwner);
    // A cache of articles already fetched in this run. FindArtigo() stores and searches codes in
    // upper case, so a case-sensitive comparison is enough.
    fArtigosList = std::make_unique<TStringList<TARTIGOS2>>(false);
    fArtigosList->SetCaseSensitive(true);
    fArtigosList->SetSorted(true);
    fArtigosList->SetDuplicates(dupIgnore);
}

// Clear() runs here while fArtigosList still exists; the base destructor then repeats only its own
// part of the clean-up.
TEncomendaController::~TEncomendaController()
{
    TEncomendaController::Clear();
    spSAVE_DOCUMENTOS_STOCK.reset();
}

// Drops the entity pointers and the article cache along with the base's state, so the next run has
// to look its articles up again.
void TEncomendaController::Clear()
{
    if (fInstanceDestroyed)
        return;
    TMovimentosController::Clear();
    fDBArtigo = nullptr;
    fDBEncomendasMovimentos = nullptr;
    fArtigosList->Clear();
}

// Makes the article current in fDBArtigo, trying the current one, then the cache, then the
// database. An article already in memory is refreshed, since another writer may have changed it.
// An empty code returns false and leaves fDBArtigo untouched; a failed search sets it to null.
bool TEncomendaController::FindArtigo(const QString &AArtigo)
{
    const QString code = AArtigo.toUpper();
    if (code.isEmpty())
        return false;
    if (fDBArtigo && fDBArtigo->CODIGO() == code) {
        fOrmManager->Refresh(fDBArtigo);
        return true;
    }
    int index = -1;
    if (fArtigosList->Find(code, index)) {
        fDBArtigo = fArtigosList->GetObject(index);
        fOrmManager->Refresh(fDBArtigo);
        return true;
    }
    fDBArtigo = fOrmManager->Find<TARTIGOS2>(code);
    if (fDBArtigo && fDBArtigo->CODIGO() == code) {
        fArtigosList->Add(code, fDBArtigo);
        return true;
    }
    fDBArtigo = nullptr;
    return false;
}

// Applies or annuls the movements of one document. The guard's block closes before ExecuteResult()
// is called, so the list is emptied and the run ended first, also when the loop throws.
bool TEncomendaController::Execute(const QString &AUserName, qint32 ADocNumber, qint32 ADocYear,
                                   const QString &ADocType, const QString &ADocSeries, int AMovDelta)
{
    if (!BeginDocumento(AUserName, ADocType))
        return false;
    {
        auto finish = Finally([this] {
            fEncomendasMovimentosList.clear();
            EndExecute();
        });
        fEncomendasMovimentosList = ListDocumento<TENCOMENDAS_MOVIMENTOS>(ADocNumber, ADocYear, ADocType, ADocSeries,
                                                                          AMovDelta);
        ProcessMovimentos(fEncomendasMovimentosList, AMovDelta, fDBEncomendasMovimentos);
    }
    return ExecuteResult();
}

// Processes the article's movements across documents. Delta -1 is refused: this method works out
// no annulment number and BeginExecute() sets fAnuladoCounter to 0, which would leave an annulled
// row marked as live.
bool TEncomendaController::Execute(const QString &AUserName, const QString &AArtigo, int AMovDelta)
{
    if (fIsExecuting || AMovDelta == -1)
        return false;
    fUserName = AUserName;
    BeginExecute();
    {
        auto finish = Finally([this] {
            fEncomendasMovimentosList.clear();
            EndExecute();
        });
        CheckIsTrovelinkPresent();
        fItemsToProcessCount = CountItemsToProcess(AArtigo, AMovDelta);
        // Live rows are listed whether or not they are applied already, while the count above
        // covers just the pending ones. UpdateEncomendaStock() leaves the quantities alone for a
        // row already in the wanted state.
        TCriteria criteria;
        criteria.Add(QStringLiteral("ARTIGO_ID"), AArtigo)
            .Add(QStringLiteral("ANULADO"), 0)
            .OrderBy(QStringLiteral("ID"));
        fEncomendasMovimentosList = fOrmManager->List<TENCOMENDAS_MOVIMENTOS>(criteria);
        // The rows may belong to documents of different types, so the type is looked up per
        // movement. UpdateQtdEncomenda() depends on it, because fDBTipoDoc selects the column to
        // change.
        ProcessMovimentos<TENCOMENDAS_MOVIMENTOS>(
            fEncomendasMovimentosList, AMovDelta, fDBEncomendasMovimentos,
            [this](TENCOMENDAS_MOVIMENTOS &AMovimento) { return FindTipoDoc(AMovimento.TIPO_DOC()); });
    }
    return ExecuteResult();
}

// One attempt at a movement, run inside the transaction that ProcessMovimento() opened. False
// makes the caller roll back the quantities together with the row's mark. Mode 1 writes STK_OK 1,
// any other mode writes 0, and -1 also stores the annulment number.
bool TEncomendaController::ProcessMovimentoSteps(int AMode)
{
    TENCOMENDAS_MOVIMENTOS *m = fDBEncomendasMovimentos;
    // A null code becomes an empty string here, which is what makes the dereferences below valid.
    m->SetARTIGO_ID(ValueOr(m->ARTIGO_ID()).toUpper());
    m->SetCODIGO(ValueOr(m->CODIGO()).toUpper());
    m->SetCODIGO_EXTRA(ValueOr(m->CODIGO_EXTRA()).toUpper());
    const bool found = FindArtigo(*m->ARTIGO_ID()) && !m->CODIGO()->isEmpty();
    bool outcome;
    // An article that moves no stock, or a zero quantity, succeeds with nothing to update. A line
    // lacking either code also succeeds and is just marked; a line with both codes whose article
    // is not found fails.
    if (found)
        outcome = ValueOr(fDBArtigo->MOVIMENTA_STOCK()) && ValueOr(m->QTD_TOTAL()) != 0 ? UpdateEncomendaStock(AMode)
                                                                                        : true;
    else
        outcome = m->ARTIGO_ID()->isEmpty() || m->CODIGO()->isEmpty();
    if (!outcome)
        return false;

    QString sql = QStringLiteral("UPDATE ENCOMENDAS_MOVIMENTOS SET STK_OK=:STK_OK, OPERADOR=:OPERADOR");
    // The column is named only when CheckIsTrovelinkPresent() found it, as the statement would
    // fail on a table without it.
    if (fIsTrovelinkPresent)
        sql += QStringLiteral(", TL$FLAG=1 ");
    if (AMode == -1)
        sql += QStringLiteral(", ANULADO=:ANULADO");
    sql += QStringLiteral(" WHERE (GUID=:GUID)");
    TpFIBQuery &statement = WriteStatement(sql);
    try {
        statement.Close();
        statement.ParamByName(QStringLiteral("GUID"))->SetValue(GuidParam(m->GUID()));
        statement.ParamByName(QStringLiteral("STK_OK"))->SetValue(AMode == 1 ? 1 : 0);
        statement.ParamByName(QStringLiteral("OPERADOR"))->SetValue(fUserName);
        if (AMode == -1)
            statement.ParamByName(QStringLiteral("ANULADO"))->SetValue(fAnuladoCounter);
        statement.ExecQuery();
        // If no row has this GUID any more the step fails, and the quantities changed above are
        // rolled back.
        const bool changed = statement.RowsAffected() > 0;
        statement.Close();
        return changed;
    } catch (const EFIBError &error) {
        NoteError(error);
        statement.Close();
        return false;
    }
}

bool TEncomendaController::UpdateEncomendaStock(int AMode)
{
    TENCOMENDAS_MOVIMENTOS *m = fDBEncomendasMovimentos;
    // Annulling a movement that was never applied, or applying one twice, must not touch the
    // quantities. True lets the caller still mark the row.
    if ((AMode == -1 && !m->STK_OK()) || (AMode == 1 && m->STK_OK()))
        return true;
    const QString art = ValueOr(m->ARTIGO_ID());
    const QString cod = ValueOr(m->CODIGO());
    const qint32 armazem = ValueOr(m->ARMAZEM_ID());
    const bool ref = m->IS_REFERENCIA();
    if (!CheckInsertStockArmazem(art, cod, armazem, false, ref, false))
        return false;
    // The movement's own row must change; warehouse 0 is the total row and changes once.
    if (!FindStockArmazem(art, cod, armazem, false, ref, false) || !UpdateQtdEncomenda(AMode))
        return false;
    // FindStockArmazem() moves fDBStockArmazens to the total row, so the second update hits that
    // one. A quantity of 5 for warehouse 3 adds 5 to rows 3 and 0; for warehouse 0 it is added
    // once.
    if (armazem == 0 || !FindStockArmazem(art, cod, 0, false, ref, false))
        return true;
    return UpdateQtdEncomenda(AMode);
}

// Adds the signed quantity to the row in fDBStockArmazens. The sum is done by the server on the
// stored value, not on the copy in memory, and a null column counts as 0. A DESTINO outside 0 to 2
// fails the movement.
bool TEncomendaController::UpdateQtdEncomenda(int AMode)
{
    QString column;
    switch (ValueOr(fDBTipoDoc->DESTINO())) {
    case 0: column = QStringLiteral("QTD_ENC_CLI"); break;
    case 1: column = QStringLiteral("QTD_ENC_FOR"); break;
    case 2: column = QStringLiteral("QTD_ENC_OBRA"); break;
    default: return false;
    }
    const TSTOCK_ARMAZENS *s = fDBStockArmazens;
    TpFIBQuery &statement = WriteStatement(
        QStringLiteral("UPDATE STOCK_ARMAZENS SET OPERADOR=:OPERADOR, ") + column + QStringLiteral("=COALESCE(")
        + column
        + QStringLiteral(",0)+:STOCK WHERE (CODIGO=:CODIGO) AND (ARMAZEM_ID=:ARMAZEM_ID) AND "
                         "(ARTIGO_ID=:ARTIGO_ID) AND (IS_NUMSERIE=0) AND "
                         "(IS_REFERENCIA=:IS_REFERENCIA) AND (IS_LOTE=0)"));
    try {
        statement.Close();
        // The mode gives the sign: a quantity of 2.5 is added as 2.5 in mode 1 and as -2.5 in mode
        // -1.
        statement.ParamByName(QStringLiteral("STOCK"))
            ->SetValue(RoundToScale(ValueOr(fDBEncomendasMovimentos->QTD_TOTAL()) * AMode, QtdScale));
        statement.ParamByName(QStringLiteral("ARMAZEM_ID"))->SetValue(s->ARMAZEM_ID());
        statement.ParamByName(QStringLiteral("CODIGO"))->SetValue(s->CODIGO());
        statement.ParamByName(QStringLiteral("ARTIGO_ID"))->SetValue(s->ARTIGO_ID());
        statement.ParamByName(QStringLiteral("OPERADOR"))->SetValue(fUserName);
        statement.ParamByName(QStringLiteral("IS_REFERENCIA"))->SetValue(BoolToInt(s->IS_REFERENCIA()));
        statement.ExecQuery();
        const bool changed = statement.RowsAffected() > 0;
        statement.Close();
        return changed;
    } catch (const EFIBError &error) {
        NoteError(error);
        statement.Close();
        return false;
    }
}

// Runs the stored procedure for documents whose type has TIPO_DOC 4 and silently does nothing for
// others. It works outside ProcessMovimento(), so there is no retry and a database error reaches
// the caller.
void TEncomendaController::SaveDocEmEncMovs(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                            const QString &ADocSeries)
{
    if (!FindTipoDoc(ADocType) || ValueOr(fDBTipoDoc->TIPO_DOC()) != 4)
        return;
    TFIBTransaction *transaction = fWriteSQL->Transaction();
    spSAVE_DOCUMENTOS_STOCK.reset(CreateFIBStoredProc(fDataBase, transaction));
    transaction->EnsureActive();
    // The inner guard frees the procedure after the transaction has ended, even if the commit
    // throws.
    auto release = Finally([this, transaction] {
        auto free = Finally([this] { spSAVE_DOCUMENTOS_STOCK.reset(); });
        CommitIfActive(transaction);
    });
    TpFIBStoredProc &sp = *spSAVE_DOCUMENTOS_STOCK;
    sp.SetStoredProcName(QStringLiteral("SAVE_ENCOMENDA_EM_ENCMOVS"));
    sp.ParamByName(QStringLiteral("ANO"))->SetValue(ADocYear);
    sp.ParamByName(QStringLiteral("NUMERO"))->SetValue(ADocNumber);
    sp.ParamByName(QStringLiteral("TIPO_DOC"))->SetValue(ADocType);
    sp.ParamByName(QStringLiteral("SERIE"))->SetValue(ADocSeries);
    sp.ExecProc();
}
