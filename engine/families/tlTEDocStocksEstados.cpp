/*
 * Imports the state rows of stock documents and keeps the stock in step with them.
 * BeforeImportRecord filters the row, ImportRecordUnit takes the stock back and has the movements
 * rewritten, and AfterImportRecord queues the processing after the commit. Two members carry the
 * progress between these calls: fProcessPending asks for the processing, and fTakenBack names a
 * document that still needs its stock restored. RebuildTakenBack settles the latter at the next
 * row, at the end of the table or in the destructor.
 */
#include "engine/families/tlTEDocStocksEstados.h"

#include "engine/tlDBUtils.h"
#include "engine/tlRunContext.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

using namespace Qt::StringLiterals;

namespace {

const QString kTable = u"DOC_STOCKS_ESTADOS"_s;

// 2 confirmed, 1 shipped, 0 neither.
int Phase(TDataSet &ARow)
{
    const auto set = [&](const QString &AColumn) {
        const TField *field = ARow.FindField(AColumn);
        return field && !field->IsNull() && field->Value().toInt() == 1;
    };
    // Confirmed wins over shipped: a row with both CONFIRMADO and EXPEDIDO at 1 gives 2.
    return set(u"CONFIRMADO"_s) ? 2 : set(u"EXPEDIDO"_s) ? 1 : 0;
}

} // namespace

TtlTEDocStocksEstados::TtlTEDocStocksEstados(TtlTableRun &ARun) : TtlTableExecuter(ARun)
{
    SetRespectFilterSerie(false);
}

TtlTEDocStocksEstados::~TtlTEDocStocksEstados()
{
    // A table left by an error that came after a take-back: its document is processed again
    // all the same. The destructor must not throw; what fails here is dropped.
    try {
        RebuildTakenBack();
    } catch (const EtlError &) {
    }
}

void TtlTEDocStocksEstados::Register(TtlTableExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlTEDocStocksEstados>(kTable);
}

TtlTableExport TtlTEDocStocksEstados::ExecuteExport(const QString &ATableName, TpFIBDataSet *ADataSet)
{
    fUsaDocStocksEstados = false;
    if (ATableName != kTable)
        return TtlTableExport::NotExported(u"não é tratada por este executor"_s);
    return TtlTableExecuter::ExecuteExport(ATableName, ADataSet);
}

QVariant TtlTEDocStocksEstados::Lookup(const QString &ASQL, const QVariantList &AValues)
{
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(TR2Local());
    // Runs on every way out, an exception included, and after the return value was read, so the
    // cursor is closed and the read transaction ended before the next lookup.
    auto done = Finally([&] {
        query->Close();
        CommitWhenActive(TR2Local());
    });
    query->SetSQL(ASQL);
    TR2Local()->EnsureActive();
    query->ExecWP(AValues);
    return query->Eof() ? QVariant() : query->Fields()[0]->Value();
}

bool TtlTEDocStocksEstados::GetTipoDocUsaEstados(const QString &ATipoDoc)
{
    return Lookup(u"SELECT FIRST 1 STK_TA_USA_ESTADOS FROM TAB_TIPODOC WHERE CODIGO=?"_s, {ATipoDoc}).toInt() == 1;
}

int TtlTEDocStocksEstados::GetDocEstadosFase(const TtlDocKey &AKey)
{
    // The join drops the state row of a document whose ESTADO is not 1. The empty result converts
    // to 0, so a confirmed state left on an annulled document does not block the import.
    return Lookup(u"SELECT FIRST 1 IIF(A.CONFIRMADO = 1, 2, IIF(A.EXPEDIDO = 1, 1, 0)) FROM DOC_STOCKS_ESTADOS A "
                  "INNER JOIN DOC_STOCKS B ON (B.NUMERO=A.NUMERO AND B.TIPO_DOC=A.TIPO_DOC AND B.ANO=A.ANO AND "
                  "B.SERIE=A.SERIE AND B.ESTADO=1) WHERE A.NUMERO=? AND A.TIPO_DOC=? AND A.ANO=? AND A.SERIE=?"_s,
                  AKey.Values())
        .toInt();
}

int TtlTEDocStocksEstados::GetDocStockEstado(const TtlDocKey &AKey)
{
    return Lookup(u"SELECT ESTADO FROM DOC_STOCKS WHERE NUMERO=? AND TIPO_DOC=? AND ANO=? AND SERIE=?"_s, AKey.Values())
        .toInt();
}

void TtlTEDocStocksEstados::RebuildTakenBack()
{
    if (!fTakenBack)
        return;
    // Cleared before the job is queued, so one take-back leads to one attempt even if a call below
    // throws.
    const TtlDocKey key = *std::exchange(fTakenBack, std::nullopt);
    WriteEventLog(u"A processar movimento de stocks: [%1]: %2."_s.arg(kTable, key.Text()));
    Services().QueueStock(key.Numero, key.Ano, key.TipoDoc, key.Serie, 1);
}

void TtlTEDocStocksEstados::BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept)
{
    TtlTableExecuter::BeforeImportRecord(ATableName, ADataSet, AAccept);
    // The row before did not reach its end after its document's stock was taken back.
    RebuildTakenBack();
    // A row that failed after setting the flag must not cause processing for this one.
    fProcessPending = false;
    const TtlDocKey key = TtlDocKey::Read(ADataSet);
    fUsaDocStocksEstados = key.Valid && GetTipoDocUsaEstados(key.TipoDoc);
    // The type is tested first, so an invalid key or a type without states is refused without
    // querying the phase.
    AAccept = AAccept && fUsaDocStocksEstados && GetDocEstadosFase(key) != 2;
}

bool TtlTEDocStocksEstados::ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet,
                                             TpFIBTransaction &ATransaction)
{
    if (!fUsaDocStocksEstados)
        return true;
    // A row neither shipped nor confirmed leaves the stock and the movements as they are.
    const int phase = Phase(ADataSet);
    if (phase == 0)
        return true;
    const TtlDocKey key = TtlDocKey::Read(ADataSet);
    // Without a local document this reads 0. The annulment is queued all the same, but no
    // movements are rewritten and no processing follows.
    const bool live = GetDocStockEstado(key) == 1;
    WriteEventLog(u"A anular movimento de stocks existente: [%1]: %2."_s.arg(ATableName, key.Text()));
    Services().QueueStock(key.Numero, key.Ano, key.TipoDoc, key.Serie, -1);
    // The movements are rewritten only once the applied ones were taken back: the annulment
    // would otherwise take back the new ones.
    ItlStockQueue &queue = Context().StockQueue();
    // The wait has to end before the procedure is called; when it runs out, the throw comes ahead
    // of any rewriting on the row's transaction.
    if (!queue.WaitUntilIdle(Run().StockQueueWaitLimit()))
        throw EtlStockQueueWaitError(
            u"O processamento de stocks não terminou a tempo; o estado do documento fica para a próxima execução: "
            "[%1]: %2 (em curso: %3)."_s.arg(ATableName, key.Text(), queue.RunningTaskKey()));
    if (live) {
        // Until the row is committed, its document's stock stands taken back: a row that fails
        // from here on has the document processed again from its local rows, as they stay.
        fTakenBack = key;
        // FASE is not the phase itself: confirmed (2) is passed as 0 and shipped (1) as 1.
        Services().ExecuteProcedureOn(ATransaction, u"SAVE_DOC_STOCK_EM_STKMOVS"_s,
                                      {{u"TIPO_DOC"_s, key.TipoDoc},
                                       {u"SERIE"_s, key.Serie},
                                       {u"ANO"_s, key.Ano},
                                       {u"NUMERO"_s, key.Numero},
                                       {u"FASE"_s, phase == 2 ? 0 : 1}});
        // Only noted here, because the rewritten movements are not yet committed;
        // AfterImportRecord queues the job.
        fProcessPending = true;
    }
    return true;
}

void TtlTEDocStocksEstados::AfterImportRecord(const QString &ATableName, TDataSet &ADataSet)
{
    TtlTableExecuter::AfterImportRecord(ATableName, ADataSet);
    fTakenBack.reset(); // the row and its rewritten movements are committed
    // Rows of phase 0 and rows without a live local document end here.
    if (!std::exchange(fProcessPending, false))
        return;
    const TtlDocKey key = TtlDocKey::Read(ADataSet);
    WriteEventLog(u"A processar movimento de stocks: [%1]: %2."_s.arg(ATableName, key.Text()));
    Services().QueueStock(key.Numero, key.Ano, key.TipoDoc, key.Serie, 1);
}

void TtlTEDocStocksEstados::AfterImportTable(const QString &ATableName, TDataSet &ADataSet)
{
    TtlTableExecuter::AfterImportTable(ATableName, ADataSet);
    // The last row has no following BeforeImportRecord to restore its document's stock if it
    // failed.
    RebuildTakenBack();
}
