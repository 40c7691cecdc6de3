/*
 * Decides whether an incoming stock document may replace the local one and which stock jobs follow
 * it. BeforeImportRecord looks up whether the document's type uses states and keeps the answer in
 * fUsaDocStocksEstados, which DocumentWritten reads after the commit. The master row must
 * therefore pass through the first before the second runs.
 */
#include "engine/families/tlTEDocStocks.h"

using namespace Qt::StringLiterals;

namespace {

const QString kMaster = u"DOC_STOCKS"_s;
const QString kEstados = u"DOC_STOCKS_ESTADOS"_s;
const QString kKeyWhere = u" WHERE NUMERO=? AND TIPO_DOC=? AND ANO=? AND SERIE=?"_s;

} // namespace

TtlTEDocStocks::TtlTEDocStocks(TtlTableRun &ARun)
    : TtlDocumentExecuter(ARun, Family()), fTemStockMovimentos(TaskImports(u"STOCK_MOVIMENTOS"_s)),
      fImportsDocStockEstados(TaskImports(kEstados)), fExportsDocStockEstados(TaskExports(kEstados))
{}

TtlFamily TtlTEDocStocks::Family()
{
    return DocumentFamily(kMaster, {u"DOC_STOCKS_ANEXOS"_s, kEstados, u"DOC_STOCKS_GRELHAS"_s, u"DOC_STOCKS_LINHAS"_s,
                                    u"DOC_STOCKS_LOTES"_s, u"DOC_STOCKS_NUMSERIES"_s});
}

QStringList TtlTEDocStocks::RegisteredNames()
{
    QStringList names = Family().Names();
    names.removeAll(kEstados);
    return names;
}

bool TtlTEDocStocks::CarriesChild(const TtlChildTable &AChild, bool AOnExport) const
{
    // Each direction is judged alone: a task that imports DOC_STOCKS_ESTADOS but does not export
    // it carries the state rows as a child on export only.
    if (AChild.Name == kEstados)
        return AOnExport ? !fExportsDocStockEstados : !fImportsDocStockEstados;
    return true;
}

bool TtlTEDocStocks::GetTipoDocUsaEstados(const QString &ATipoDoc)
{
    // The stored type is null until the first lookup, so the initial false is not mistaken for an
    // answer.
    if (!fLastTipoDocCUDSE.isNull() && ATipoDoc == fLastTipoDocCUDSE)
        return fLastResultCUDSE;
    const QVariantList values = SelectValues(u"SELECT FIRST 1 STK_TA_USA_ESTADOS FROM TAB_TIPODOC WHERE CODIGO=?"_s,
                                             {ATipoDoc});
    fLastTipoDocCUDSE = ATipoDoc.isNull() ? u""_s : ATipoDoc;
    fLastResultCUDSE = !values.isEmpty() && values.first().toInt() == 1;
    return fLastResultCUDSE;
}

int TtlTEDocStocks::GetDocEstadosFase(const TtlDocKey &AKey)
{
    const QVariantList values = SelectValues(
        u"SELECT FIRST 1 IIF(CONFIRMADO = 1, 2, IIF(EXPEDIDO = 1, 1, 0)) FROM DOC_STOCKS_ESTADOS"_s + kKeyWhere,
        AKey.Values());
    return values.isEmpty() ? 0 : values.first().toInt();
}

bool TtlTEDocStocks::DocStockExists(const TtlDocKey &AKey)
{
    return !SelectValues(u"SELECT FIRST 1 1 FROM DOC_STOCKS"_s + kKeyWhere, AKey.Values()).isEmpty();
}

void TtlTEDocStocks::BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept)
{
    if (ATableName == kMaster) {
        const TtlDocKey key = DocKey(ADataSet);
        fUsaDocStocksEstados = key.Valid && GetTipoDocUsaEstados(key.TipoDoc);
        // The queries run only for a live document of a type with states. A confirmed state row
        // alone does not refuse the document: the local document must exist too, or there is
        // nothing to protect.
        if (fUsaDocStocksEstados && key.Estado != 2 && GetDocEstadosFase(key) == 2 && DocStockExists(key)) {
            AAccept = false;
            WriteEventLog(u"Documento não incorporado, confirmado nesta base de dados: [%1]: %2."_s.arg(ATableName,
                                                                                                        KeyText(key)));
        }
    }
    TtlDocumentExecuter::BeforeImportRecord(ATableName, ADataSet, AAccept);
}

void TtlTEDocStocks::DocumentWritten(TDataSet &, const TDocKey &AKey)
{
    const bool annulled = AKey.Estado == 2;
    // For a live document of a type with states, when the task imports DOC_STOCKS_ESTADOS, process
    // is false and the condition below is false too: no job is queued here, and the stock is left
    // to the import of the state row.
    const bool process = !fTemStockMovimentos && !annulled && (!fImportsDocStockEstados || !fUsaDocStocksEstados);
    // The processing rewrites the document's movements: the ones applied before are taken back
    // first, whatever the type, or their stock would stay counted after they are gone.
    if (!fUsaDocStocksEstados || annulled || process)
        AnnulStock(AKey);
    if (process)
        ProcessStock(AKey);
}
