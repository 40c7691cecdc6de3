// Order movement processing: the ordered quantities of the warehouse stock rows.

#include "foundation/stock/uStocks.h"

#include "foundation/stock/uStocksSupport.h"
#include "foundation/util/MyUtils.h"
#include "platform/core/tlScopeGuard.h"

#include <QThread>

using namespace tlstock;

TEncomendaController::TEncomendaController(TThreadStockController *AOwner, TpFIBDatabase *AConnection,
                                           const QString &AFilial)
    : TEncomendaController(AOwner, TStockConnectionParams::Of(AConnection), AFilial)
{
}

// The transactions belong to the controller's own connection, never to the caller's.
TEncomendaController::TEncomendaController(TThreadStockController *AOwner, const TStockConnectionParams &AConnection,
                                           const QString &AFilial)
    : TStockOwnConnection(AConnection), TOrmControllerBase(OwnConnection()), fTabGeralFilial(AFilial)
{
    Q_UNUSED(AOwner);
    fOrmManager = std::make_unique<TObjectManager>(fDataBase, fTrQryWrite, fTrQryWrite);
    fOrmManager->SetUseTransactions(true);
    CreateObjects();
}

void TEncomendaController::CreateObjects()
{
    fArtigoController = std::make_unique<TArtigoController>(fDataBase);
    fTabGeralController = std::make_unique<TTabGeralController>(fDataBase);
    fTabGeralController->Initialize(fTabGeralFilial);
    fTabTipoDocController = std::make_unique<TTabTipoDocController>(fDataBase);
    fTabIvasController = std::make_unique<TTabIvasController>(fDataBase);
    fArtigoController->SetSettingsControllers(fTabGeralController.get(), fTabIvasController.get());
    fArtigosList = std::make_unique<TStringList<TARTIGOS2>>(false);
    fArtigosList->SetCaseSensitive(true);
    fArtigosList->SetSorted(true);
    fArtigosList->SetDuplicates(dupIgnore);
    spSTOCK_ARMAZENS_CHECK_INSERT.reset(CreateFIBStoredProc(fDataBase, fTrQryWrite));
    spSTOCK_ARMAZENS_CHECK_INSERT->SetStoredProcName(QStringLiteral("STOCK_ARMAZENS_CHECK_INSERT"));
}

TEncomendaController::~TEncomendaController()
{
    Clear();
    spSAVE_DOCUMENTOS_STOCK.reset();
    spSTOCK_ARMAZENS_CHECK_INSERT.reset();
    fArtigoController.reset();
    fTabGeralController.reset();
    fTabTipoDocController.reset();
    fTabIvasController.reset();
}

void TEncomendaController::Clear()
{
    if (fInstanceDestroyed)
        return;
    fMovimentoStockRows.clear();
    TOrmControllerBase::Clear();
    fDBArtigo = nullptr;
    fDBTipoDoc = nullptr;
    fDBEncomendasMovimentos = nullptr;
    fDBStockArmazens = nullptr;
    if (fArtigosList)
        fArtigosList->Clear();
}

void TEncomendaController::CheckIsTrovelinkPresent()
{
    TDataSetCloser closer(fReadQry);
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME='TL$FLAG' AND "
                                          "RDB$RELATION_NAME='ENCOMENDAS_MOVIMENTOS'"));
    fReadQry->Open();
    fIsTrovelinkPresent = !fReadQry->IsEmpty() && !fReadQry->Fields()[0]->IsNull();
}

qint32 TEncomendaController::GetMaxAnulado(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                           const QString &ADocSeries)
{
    TDataSetCloser closer(fReadQry);
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT MAX(ANULADO) FROM ENCOMENDAS_MOVIMENTOS WHERE ")
                           + BuildDocKeyWhere(ADocNumber, ADocType, ADocYear, ADocSeries));
    fReadQry->Open();
    return fReadQry->IsEmpty() ? 0 : fReadQry->Fields()[0]->AsInteger();
}

namespace {

QString PendingCondition(int AMovDelta)
{
    return AMovDelta == 1 ? QStringLiteral(" AND(STK_OK=0)AND(ANULADO=0)") : QStringLiteral(" AND(STK_OK=1)AND(ANULADO=0)");
}

} // namespace

qint32 TEncomendaController::CountItemsToProcess(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                                 const QString &ADocSeries, int AMovDelta)
{
    TDataSetCloser closer(fReadQry);
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT COUNT(*) FROM ENCOMENDAS_MOVIMENTOS WHERE ")
                           + BuildDocKeyWhere(ADocNumber, ADocType, ADocYear, ADocSeries) + PendingCondition(AMovDelta));
    fReadQry->Open();
    return fReadQry->IsEmpty() ? 0 : fReadQry->Fields()[0]->AsInteger();
}

qint32 TEncomendaController::CountItemsToProcess(const QString &AArtigo, int AMovDelta)
{
    TDataSetCloser closer(fReadQry);
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT COUNT(*) FROM ENCOMENDAS_MOVIMENTOS WHERE ARTIGO_ID=:A")
                           + PendingCondition(AMovDelta));
    fReadQry->ParamByName(QStringLiteral("A"))->SetValue(AArtigo.toUpper());
    fReadQry->Open();
    return fReadQry->IsEmpty() ? 0 : fReadQry->Fields()[0]->AsInteger();
}

bool TEncomendaController::FindTipoDoc(const QString &ATipoDoc)
{
    const QString code = ATipoDoc.toUpper();
    if (fDBTipoDoc && fDBTipoDoc->CODIGO() == code)
        return true;
    fDBTipoDoc = nullptr;
    if (code.isEmpty())
        return false;
    TTAB_TIPODOC *found = fOrmManager->Find<TTAB_TIPODOC>(code);
    if (found && found->CODIGO() == code)
        fDBTipoDoc = found;
    return fDBTipoDoc != nullptr;
}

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

bool TEncomendaController::FindStockArmazem(const QString &AArtigo, const QString &ACodigo, qint32 AArmazem,
                                            bool ANumSerie, bool AReferencia, bool ALote)
{
    const QString artigo = AArtigo.toUpper();
    const QString codigo = ACodigo.toUpper();
    if (artigo.isEmpty() || codigo.isEmpty())
        return false;
    fDBStockArmazens = nullptr;
    TCriteria criteria;
    criteria.Add(QStringLiteral("ARTIGO_ID"), artigo)
        .Add(QStringLiteral("CODIGO"), codigo)
        .Add(QStringLiteral("ARMAZEM_ID"), AArmazem)
        .Add(QStringLiteral("IS_NUMSERIE"), ANumSerie)
        .Add(QStringLiteral("IS_REFERENCIA"), AReferencia)
        .Add(QStringLiteral("IS_LOTE"), ALote);
    const QList<TSTOCK_ARMAZENS *> rows = fOrmManager->List<TSTOCK_ARMAZENS>(criteria);
    for (TSTOCK_ARMAZENS *row : rows)
        if (std::find(fMovimentoStockRows.begin(), fMovimentoStockRows.end(), row) == fMovimentoStockRows.end())
            fMovimentoStockRows.push_back(row);
    if (rows.isEmpty())
        return false;
    TSTOCK_ARMAZENS *first = rows.first();
    if (first->ARTIGO_ID() != artigo || first->CODIGO() != codigo)
        return false;
    fDBStockArmazens = first;
    return true;
}

bool TEncomendaController::CheckInsertStockArmazem(const QString &AArtigo, const QString &ACodigo, qint32 AArmazem,
                                                   bool ANumSerie, bool AReferencia, bool ALote)
{
    TpFIBStoredProc &sp = *spSTOCK_ARMAZENS_CHECK_INSERT;
    try {
        sp.Close();
        sp.ParamByName(QStringLiteral("ARTIGO_ID"))->SetValue(AArtigo);
        sp.ParamByName(QStringLiteral("CODIGO"))->SetValue(ACodigo);
        sp.ParamByName(QStringLiteral("ARMAZEM_ID"))->SetValue(AArmazem);
        sp.ParamByName(QStringLiteral("IS_NUMSERIE"))->SetValue(BoolToInt(ANumSerie));
        sp.ParamByName(QStringLiteral("IS_REFERENCIA"))->SetValue(BoolToInt(AReferencia));
        sp.ParamByName(QStringLiteral("IS_LOTE"))->SetValue(BoolToInt(ALote));
        sp.ExecProc();
        sp.Close();
        return true;
    } catch (const EFIBError &error) {
        NoteError(error);
        sp.Close();
        return false;
    }
}

bool TEncomendaController::Execute(const QString &AUserName, qint32 ADocNumber, qint32 ADocYear,
                                   const QString &ADocType, const QString &ADocSeries, int AMovDelta)
{
    if (fIsExecuting)
        return false;
    fUserName = AUserName;
    if (!FindTipoDoc(ADocType))
        return false;
    fIsExecuting = true;
    fAnuladoCounter = 0;
    fItemsToProcessCount = 0;
    fMustChangeFailed = false;
    {
        auto finish = Finally([this] {
            Clear();
            fEncomendasMovimentosList.clear();
            fIsExecuting = false;
        });
        CheckIsTrovelinkPresent();
        if (AMovDelta == -1)
            fAnuladoCounter = GetMaxAnulado(ADocNumber, ADocYear, ADocType, ADocSeries) + 1;
        fItemsToProcessCount = CountItemsToProcess(ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
        TCriteria criteria;
        criteria.Add(QStringLiteral("NUMERO"), ADocNumber)
            .Add(QStringLiteral("ANO"), ADocYear)
            .Add(QStringLiteral("TIPO_DOC"), ADocType)
            .Add(QStringLiteral("SERIE"), ADocSeries)
            .Add(QStringLiteral("ANULADO"), 0)
            .OrderBy(QStringLiteral("ID"));
        fEncomendasMovimentosList = fOrmManager->List<TENCOMENDAS_MOVIMENTOS>(criteria);
        for (TENCOMENDAS_MOVIMENTOS *movimento : std::as_const(fEncomendasMovimentosList)) {
            fDBEncomendasMovimentos = movimento;
            const bool mustChange = MustChange(AMovDelta);
            if (ProcessMovimento(AMovDelta))
                --fItemsToProcessCount;
            else if (mustChange)
                fMustChangeFailed = true;
        }
    }
    return fItemsToProcessCount < 1 && !fMustChangeFailed;
}

bool TEncomendaController::Execute(const QString &AUserName, const QString &AArtigo, int AMovDelta)
{
    if (fIsExecuting || AMovDelta == -1)
        return false;
    fUserName = AUserName;
    fIsExecuting = true;
    fAnuladoCounter = 0;
    fItemsToProcessCount = 0;
    fMustChangeFailed = false;
    {
        auto finish = Finally([this] {
            Clear();
            fEncomendasMovimentosList.clear();
            fIsExecuting = false;
        });
        CheckIsTrovelinkPresent();
        fItemsToProcessCount = CountItemsToProcess(AArtigo, AMovDelta);
        TCriteria criteria;
        criteria.Add(QStringLiteral("ARTIGO_ID"), AArtigo).Add(QStringLiteral("ANULADO"), 0).OrderBy(QStringLiteral("ID"));
        fEncomendasMovimentosList = fOrmManager->List<TENCOMENDAS_MOVIMENTOS>(criteria);
        for (TENCOMENDAS_MOVIMENTOS *movimento : std::as_const(fEncomendasMovimentosList)) {
            fDBEncomendasMovimentos = movimento;
            if (!FindTipoDoc(movimento->TIPO_DOC()))
                continue;
            const bool mustChange = MustChange(AMovDelta);
            if (ProcessMovimento(AMovDelta))
                --fItemsToProcessCount;
            else if (mustChange)
                fMustChangeFailed = true;
        }
    }
    return fItemsToProcessCount < 1 && !fMustChangeFailed;
}

bool TEncomendaController::MustChange(int AMode) const
{
    return AMode != 1 || !fDBEncomendasMovimentos->STK_OK();
}

void TEncomendaController::NoteError(const EFIBError &AError)
{
    if (IsConcurrentWriteError(AError))
        fConflict = true;
}

void TEncomendaController::EndMovimento(bool ACommit)
{
    if (ACommit)
        CommitIfActive(fTrQryWrite);
    else
        RollbackIfActive(fTrQryWrite);
    for (TSTOCK_ARMAZENS *row : fMovimentoStockRows) {
        if (fOrmManager->IsAttached(row)) {
            fOrmManager->Evict(row);
            delete row;
        }
    }
    fMovimentoStockRows.clear();
    fDBStockArmazens = nullptr;
}

bool TEncomendaController::ProcessMovimento(int AMode)
{
    for (int attempt = 1;; ++attempt) {
        fConflict = false;
        bool written = false;
        {
            auto undo = OnFailure([this] { EndMovimento(false); });
            fTrQryWrite->EnsureActive();
            written = ProcessMovimentoSteps(AMode);
            if (written) {
                try {
                    EndMovimento(true);
                    return true;
                } catch (const EFIBError &error) {
                    NoteError(error);
                    written = false;
                }
            }
        }
        EndMovimento(false);
        if (!fConflict || attempt >= MaxMovimentoAttempts)
            return false;
        QThread::msleep(attempt < 5 ? 1 : 10);
        fOrmManager->Refresh(fDBEncomendasMovimentos);
        if (fDBEncomendasMovimentos->ANULADO() != 0)
            return false;
    }
}

bool TEncomendaController::ProcessMovimentoSteps(int AMode)
{
    TENCOMENDAS_MOVIMENTOS *m = fDBEncomendasMovimentos;
    m->SetARTIGO_ID(ValueOr(m->ARTIGO_ID()).toUpper());
    m->SetCODIGO(ValueOr(m->CODIGO()).toUpper());
    m->SetCODIGO_EXTRA(ValueOr(m->CODIGO_EXTRA()).toUpper());
    const bool found = FindArtigo(*m->ARTIGO_ID()) && !m->CODIGO()->isEmpty();
    bool outcome;
    if (found)
        outcome = ValueOr(fDBArtigo->MOVIMENTA_STOCK()) && ValueOr(m->QTD_TOTAL()) != 0 ? UpdateEncomendaStock(AMode)
                                                                                        : true;
    else
        outcome = m->ARTIGO_ID()->isEmpty() || m->CODIGO()->isEmpty();
    if (!outcome)
        return false;

    QString sql = QStringLiteral("UPDATE ENCOMENDAS_MOVIMENTOS SET STK_OK=:STK_OK, OPERADOR=:OPERADOR");
    if (fIsTrovelinkPresent)
        sql += QStringLiteral(", TL$FLAG=1 ");
    if (AMode == -1)
        sql += QStringLiteral(", ANULADO=:ANULADO");
    sql += QStringLiteral(" WHERE (GUID=:GUID)");
    try {
        fWriteSQL->Close();
        fWriteSQL->SetSQL(sql);
        fWriteSQL->ParamByName(QStringLiteral("GUID"))->SetValue(GuidParam(m->GUID()));
        fWriteSQL->ParamByName(QStringLiteral("STK_OK"))->SetValue(AMode == 1 ? 1 : 0);
        fWriteSQL->ParamByName(QStringLiteral("OPERADOR"))->SetValue(fUserName);
        if (AMode == -1)
            fWriteSQL->ParamByName(QStringLiteral("ANULADO"))->SetValue(fAnuladoCounter);
        fWriteSQL->ExecQuery();
        const bool changed = fWriteSQL->RowsAffected() > 0;
        fWriteSQL->Close();
        return changed;
    } catch (const EFIBError &error) {
        NoteError(error);
        fWriteSQL->Close();
        return false;
    }
}

bool TEncomendaController::UpdateEncomendaStock(int AMode)
{
    TENCOMENDAS_MOVIMENTOS *m = fDBEncomendasMovimentos;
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
    if (armazem == 0 || !FindStockArmazem(art, cod, 0, false, ref, false))
        return true;
    return UpdateQtdEncomenda(AMode);
}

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
    try {
        fWriteSQL->Close();
        fWriteSQL->SetSQL(QStringLiteral("UPDATE STOCK_ARMAZENS SET OPERADOR=:OPERADOR, ") + column
                          + QStringLiteral("=COALESCE(") + column
                          + QStringLiteral(",0)+:STOCK WHERE (CODIGO=:CODIGO) AND (ARMAZEM_ID=:ARMAZEM_ID) AND "
                                           "(ARTIGO_ID=:ARTIGO_ID) AND (IS_NUMSERIE=0) AND "
                                           "(IS_REFERENCIA=:IS_REFERENCIA) AND (IS_LOTE=0)"));
        fWriteSQL->ParamByName(QStringLiteral("STOCK"))
            ->SetValue(RoundToScale(ValueOr(fDBEncomendasMovimentos->QTD_TOTAL()) * AMode, QtdScale));
        fWriteSQL->ParamByName(QStringLiteral("ARMAZEM_ID"))->SetValue(s->ARMAZEM_ID());
        fWriteSQL->ParamByName(QStringLiteral("CODIGO"))->SetValue(s->CODIGO());
        fWriteSQL->ParamByName(QStringLiteral("ARTIGO_ID"))->SetValue(s->ARTIGO_ID());
        fWriteSQL->ParamByName(QStringLiteral("OPERADOR"))->SetValue(fUserName);
        fWriteSQL->ParamByName(QStringLiteral("IS_REFERENCIA"))->SetValue(BoolToInt(s->IS_REFERENCIA()));
        fWriteSQL->ExecQuery();
        const bool changed = fWriteSQL->RowsAffected() > 0;
        fWriteSQL->Close();
        return changed;
    } catch (const EFIBError &error) {
        NoteError(error);
        fWriteSQL->Close();
        return false;
    }
}

void TEncomendaController::SaveDocEmEncMovs(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                            const QString &ADocSeries)
{
    if (!FindTipoDoc(ADocType) || ValueOr(fDBTipoDoc->TIPO_DOC()) != 4)
        return;
    TFIBTransaction *transaction = fWriteSQL->Transaction();
    spSAVE_DOCUMENTOS_STOCK.reset(CreateFIBStoredProc(fDataBase, transaction));
    transaction->EnsureActive();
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
