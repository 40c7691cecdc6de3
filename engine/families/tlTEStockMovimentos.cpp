/*
 * Orders the import of stock movements around the stock queue. BeforeImportTable sorts the
 * arriving documents into two lists, by whether the judgement writes their rows, queues -1 for the
 * first list and blocks until the queue is idle. The rows are then written with STK_OK at 0, and
 * AfterImportTable queues 1 for the first list and for those of the second that still have rows
 * waiting. Both lists must therefore stay untouched between the two table hooks.
 */
#include "engine/families/tlTEStockMovimentos.h"

#include "engine/tlRunContext.h"
#include "engine/tlTaskClasses.h"
#include "platform/dataset/DataSet.h"
#include "platform/firebird/pFIBQuery.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

const QString kStockMovimentos = u"STOCK_MOVIMENTOS"_s;

// A data set without an ANULADO column has nothing to tell annulled rows by, so all its rows count
// as in force.
bool InForce(TDataSet &ARow)
{
    const TField *anulado = ARow.FindField(u"ANULADO"_s);
    return !anulado || anulado->AsInteger() == 0;
}

} // namespace

TtlTEStockMovimentos::TtlTEStockMovimentos(TtlTableRun &ARun) : TtlTableExecuter(ARun)
{
    SetRespectFilterSerie(false);
}

TtlTEStockMovimentos::~TtlTEStockMovimentos()
{
    fDocList.Clear();
}

void TtlTEStockMovimentos::BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                                              bool &AAccept)
{
    TtlTableExecuter::BeforeExportRecord(ATableName, ASource, ATarget, AAccept);
    if (AAccept)
        AAccept = InForce(ASource);
}

QStringList TtlTEStockMovimentos::ImportGroupColumns(const QString &ATableName)
{
    if (ATableName != kStockMovimentos)
        return {};
    // These are the same four values that key the document lists below; if the two differed, one
    // import group could span several listed documents.
    return {u"NUMERO"_s, u"ANO"_s, u"TIPO_DOC"_s, u"SERIE"_s};
}

void TtlTEStockMovimentos::QueueDocuments(const QString &ATableName, int ADelta)
{
    const QString line = ADelta < 0 ? u"A anular movimento de stocks existente: [%1]: %2."_s
                                    : u"A processar movimento de stocks: [%1]: %2."_s;
    for (int i = 0; i < fDocList.Count(); ++i) {
        const TDocItem &doc = *fDocList.GetObject(i);
        WriteEventLog(line.arg(ATableName, BuildDocKeyWhere(doc.Numero(), doc.Tipo(), doc.Ano(), doc.Serie())));
        Services().QueueStock(doc.Numero(), doc.Ano(), doc.Tipo(), doc.Serie(), ADelta);
    }
}

void TtlTEStockMovimentos::BeforeImportTable(const QString &ATableName, TDataSet &ADataSet,
                                             const TtlImportJudgement &AJudgement, bool &AAccept)
{
    TtlTableExecuter::BeforeImportTable(ATableName, ADataSet, AJudgement, AAccept);
    if (!AAccept || !ADataSet.Active())
        return;
    if (ATableName != kStockMovimentos) {
        AAccept = false;
        return;
    }
    // The lists outlive an import: without clearing, a second one on this executer would queue the
    // earlier documents again.
    fDocList.Clear();
    fStoodDocs.Clear();
    // Annulled rows add no document, so one that arrives with nothing but annulled rows is neither
    // taken back nor processed here.
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
        if (InForce(ADataSet))
            (AJudgement.Writes(ADataSet.RecNo()) ? fDocList : fStoodDocs)
                .Add(ADataSet.FieldByName(u"NUMERO"_s)->AsInteger(), ADataSet.FieldByName(u"ANO"_s)->AsInteger(),
                     ADataSet.FieldByName(u"TIPO_DOC"_s)->AsString(), ADataSet.FieldByName(u"SERIE"_s)->AsString());
    // With nothing to take back there is nothing to wait for; fStoodDocs stays filled for
    // AfterImportTable.
    if (fDocList.Count() == 0)
        return;
    QueueDocuments(ATableName, -1);
    // The take-back finds the movements applied before: none of the incoming may be written
    // until it is done.
    const std::chrono::milliseconds limit = Run().StockQueueWaitLimit();
    if (Context().StockQueue().WaitUntilIdle(limit))
        return;
    // The documents are processed again from what the database holds, as they were.
    QueueDocuments(ATableName, 1);
    // The wait fails either because the program is stopping or because the time ran out, and each
    // has its own exception. Both leave before a movement is written, with the -1 already balanced
    // by a 1.
    if (Context().StopRequested())
        throw EtlRunStopped(u"A importação foi interrompida na tabela [%1], antes de escrever os seus movimentos: o "
                            "programa vai terminar, e a próxima execução importa o resto da sincronização."_s.arg(
                                ATableName));
    // The cast drops the fraction: a limit of 90 seconds is reported as 1 minute.
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    throw EtlTaskError(u"A anulação dos movimentos de stocks existentes não terminou em %1 minutos: nenhum "
                       "movimento da tabela [%2] foi importado."_s.arg(minutes)
                           .arg(ATableName));
}

void TtlTEStockMovimentos::BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept)
{
    TtlTableExecuter::BeforeImportRecord(ATableName, ADataSet, AAccept);
    // The table hook only kept annulled rows out of its lists; they are still in the data set, and
    // this is where each one is refused.
    if (AAccept)
        AAccept = InForce(ADataSet);
}

void TtlTEStockMovimentos::BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept)
{
    TtlTableExecuter::BeforeExecuteImportSQL(AQuery, AItem, AAccept);
    // Written as not yet applied: the processing below applies it.
    if (TFIBXSQLVAR *stkOk = AQuery.FindParam(u"STK_OK"_s))
        stkOk->SetAsInteger(0);
}

void TtlTEStockMovimentos::AfterImportTable(const QString &ATableName, TDataSet &ADataSet)
{
    TtlTableExecuter::AfterImportTable(ATableName, ADataSet);
    // BeforeImportTable does not refill the lists for an inactive data set, so they could still
    // hold the documents of an earlier import.
    if (ATableName != kStockMovimentos || !ADataSet.Active())
        return;
    QueueDocuments(ATableName, 1);
    // A document whose movements this site already holds is not processed again, unless an
    // import that wrote them stopped before their processing: that one is finished now.
    for (int i = 0; i < fStoodDocs.Count(); ++i) {
        const TDocItem &doc = *fStoodDocs.GetObject(i);
        const QVariant pending = DBLocal()->QueryValue(
            u"SELECT FIRST 1 1 FROM STOCK_MOVIMENTOS WHERE NUMERO = ? AND ANO = ? AND TIPO_DOC = ? AND SERIE = ? "
            "AND STK_OK = 0 AND ANULADO = 0"_s,
            {doc.Numero(), doc.Ano(), doc.Tipo(), doc.Serie()});
        // Null means no row is waiting. Of three movements with STK_OK 1, 1 and 0, the last is
        // found and the whole document is queued.
        if (pending.isNull())
            continue;
        WriteEventLog(u"A processar movimento de stocks: [%1]: %2."_s.arg(
            ATableName, BuildDocKeyWhere(doc.Numero(), doc.Tipo(), doc.Ano(), doc.Serie())));
        Services().QueueStock(doc.Numero(), doc.Ano(), doc.Tipo(), doc.Serie(), 1);
    }
}
