/*
 * Two executers work here. The first matches current-account rows on a composite key and keeps ID
 * out of the imported columns. The second moves settlements with their children and hands a row
 * pointer from hook to hook: BeforeImportRecord notes the settlement row, and
 * BeforeExecuteImportSQL takes it just before that row's statement. For a state other than 1 it
 * then calls UndoCurrentAccount on the statement's own transaction. Two flags, read from the task
 * in the constructor, choose how the undo is done.
 */
#include "engine/families/tlTEContasCorrentes.h"

#include "engine/tlTaskClasses.h"
#include "platform/dataset/DataSet.h"
#include "platform/firebird/pFIBQuery.h"

using namespace Qt::StringLiterals;

namespace {

const QString kLiquidacoes = u"LIQUIDACOES"_s;

QVariant ValueOf(TDataSet &ARow, const QString &AColumn)
{
    // An absent column reads as an invalid QVariant, which converts to 0 or an empty string; a
    // caller that must tell absent from zero asks FindField itself.
    const TField *field = ARow.FindField(AColumn);
    return field ? field->Value() : QVariant();
}

// The task brings the table back: its item is active and may be imported.
bool TaskImports(TtlSyncTask &ATask, const QString &ATableName)
{
    const TtlTableItem *item = ATask.Tables().FindItemByName(ATableName);
    return item && item->Active() && item->AllowImport();
}

} // namespace

// ================================================================ current accounts

TtlTEContasCorrentes::TtlTEContasCorrentes(TtlTableRun &ARun) : TtlTableExecuter(ARun)
{
    SetRespectFilterSerie(false);
}

const QString &TtlTEContasCorrentes::Key()
{
    static const QString key =
        u"ENTIDADE_ID;OBRA_ID;REF_DOC_NUMERO;REF_DOC_TIPO_DOC;REF_DOC_ANO;REF_DOC_SERIE;PRESTACAO;TIPOVALOR"_s;
    return key;
}

QString TtlTEContasCorrentes::GetPrimaryKey(TtlTableItem *, const QString &)
{
    return Key();
}

QString TtlTEContasCorrentes::ImportMatchingKey(const QString &)
{
    // Must stay the same list as GetPrimaryKey returns: matching on ID would pair unrelated rows
    // of two sites that merely share a number.
    return Key();
}

void TtlTEContasCorrentes::PrepareDontImportFields(QStringList &AFields)
{
    // The number is each site's own: another site's would overwrite an unrelated local row.
    if (!AFields.contains(u"ID"_s, Qt::CaseInsensitive))
        AFields << u"ID"_s;
}

// ================================================================ settlements

TtlTELiquidacoes::TtlTELiquidacoes(TtlTableRun &ARun) : TtlMasterDetailExecuter(ARun, Family())
{
    fImportaCCCli = TaskImports(Task(), u"CONTAS_CORRENTES_CLI"_s);
    fImportaCCFor = TaskImports(Task(), u"CONTAS_CORRENTES_FOR"_s);
}

TtlFamily TtlTELiquidacoes::Family()
{
    const QStringList key{u"NUMERO"_s, u"TIPO_DOC"_s, u"ANO"_s, u"SERIE"_s};
    return {kLiquidacoes,
            key,
            {{u"LIQUIDACOES_ANEXOS"_s, {u"DOC_NUMERO"_s, u"DOC_TIPO_DOC"_s, u"DOC_ANO"_s, u"DOC_SERIE"_s}},
             {u"LIQUIDACOES_LINHAS"_s, key},
             {u"LIQUIDACOES_PAGAMENTOS"_s, key},
             {u"LIQUIDACOES_IVAS"_s, key}},
            {}};
}

void TtlTELiquidacoes::BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                                          bool &AAccept)
{
    TtlMasterDetailExecuter::BeforeExportRecord(ATableName, ASource, ATarget, AAccept);
    // A null, zero or negative NUMERO keeps the settlement at its source; child rows are not
    // tested here.
    if (AAccept && ATableName == kLiquidacoes)
        AAccept = ValueOf(ASource, u"NUMERO"_s).toLongLong() > 0;
}

void TtlTELiquidacoes::BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept)
{
    TtlMasterDetailExecuter::BeforeImportRecord(ATableName, ADataSet, AAccept);
    // A child row sets the pointer back to null, so its statement cannot undo the account of the
    // settlement before it.
    fSettlementRow = ATableName == kLiquidacoes ? &ADataSet : nullptr;
}

void TtlTELiquidacoes::BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept)
{
    TtlMasterDetailExecuter::BeforeExecuteImportSQL(AQuery, AItem, AAccept);
    if (!AAccept || !fSettlementRow)
        return;
    // Taken and cleared in one step: a further statement for the same row finds null and does not
    // undo a second time.
    TDataSet &row = *std::exchange(fSettlementRow, nullptr);
    const QVariant estado = ValueOf(row, u"ESTADO"_s);
    // A row without an ESTADO column undoes nothing, while a null ESTADO converts to 0 and does
    // undo, as 2 does.
    if (row.FindField(u"ESTADO"_s) && estado.toInt() != 1)
        UndoCurrentAccount(row, *AQuery.Transaction());
}

// On the row's transaction: when the settlement cannot be written, the current account stays
// as it was.
void TtlTELiquidacoes::UndoCurrentAccount(TDataSet &ARow, TpFIBTransaction &ATransaction)
{
    // DESTINO 0, null or absent is a receipt, on the customers' side; another number is a payment,
    // on the suppliers' side.
    const bool receipt = ValueOf(ARow, u"DESTINO"_s).toInt() == 0;
    const QVariant numero = ValueOf(ARow, u"NUMERO"_s);
    const QVariant tipoDoc = ValueOf(ARow, u"TIPO_DOC"_s);
    const QVariant ano = ValueOf(ARow, u"ANO"_s);
    const QVariant serie = ValueOf(ARow, u"SERIE"_s);
    // Only the flag of the settlement's own side counts: with DESTINO 1 and just
    // CONTAS_CORRENTES_CLI imported, fImportaCCFor is false and ANULAR_PAGAMENTO is called.
    if (receipt ? fImportaCCCli : fImportaCCFor) {
        DeleteLinkedRowsOn(ATransaction, receipt ? u"CONTAS_CORRENTES_CLI"_s : u"CONTAS_CORRENTES_FOR"_s,
                           {{u"REF_DOC_NUMERO"_s, numero},
                            {u"REF_DOC_TIPO_DOC"_s, tipoDoc},
                            {u"REF_DOC_ANO"_s, ano},
                            {u"REF_DOC_SERIE"_s, serie}});
        return;
    }
    // The task never brings that current account back: the ERP takes the settlement out of it.
    Services().ExecuteProcedureOn(ATransaction, receipt ? u"ANULAR_RECEBIMENTO"_s : u"ANULAR_PAGAMENTO"_s,
                                  {{u"TIPO"_s, tipoDoc},
                                   {u"SERIE"_s, serie},
                                   {u"ANO"_s, ano},
                                   {u"NUMERO"_s, numero},
                                   {u"ANULADO_POR"_s, ValueOf(ARow, u"ANULADO_POR"_s).toString()},
                                   {u"ANULADO_OBS"_s, ValueOf(ARow, u"ANULADO_OBS"_s).toString()},
                                   {u"ANULAR"_s, 1}});
}
