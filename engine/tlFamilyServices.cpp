/*
 * Deletes rows and runs stored procedures for the table families, and hands stock changes to the
 * run's queue. The database work comes in two forms. One uses the kit's second write transaction
 * and commits it before returning, so it first checks that no row is being written there. The
 * other, whose names end in "On", works in the transaction it is given and leaves the commit to
 * the caller. Both forms share the SQL builders and RunProcedure.
 */
#include "engine/tlFamilyServices.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlRunContext.h"
#include "engine/tlTableRun.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBStoredProc.h"

using namespace Qt::StringLiterals;

namespace {

// Both key lists name number, type, year and series in that order, and the callers bind their
// values by position. Changing the order here means changing it in DeleteDocumentRows and
// DeleteDocumentRowsOn too.
QString DocumentRowsSQL(const QString &ATableName)
{
    const bool anexos = ATableName.endsWith(u"_ANEXOS"_s, Qt::CaseInsensitive);
    return u"DELETE FROM "_s + SQLTableName(ATableName) + u" WHERE "_s
           + BuildKeyParamsWhere(anexos ? u"DOC_NUMERO;DOC_TIPO_DOC;DOC_ANO;DOC_SERIE"_s
                                        : u"NUMERO;TIPO_DOC;ANO;SERIE"_s);
}

QString RowsByFieldSQL(const QString &ATableName, const QString &AFieldName)
{
    // The field name goes into the statement as it stands, both as column and as parameter, so it
    // is checked before any text is built. The value itself is bound, never concatenated.
    if (!IsSafeSQLName(AFieldName))
        throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(AFieldName));
    return u"DELETE FROM "_s + SQLTableName(ATableName) + u" WHERE "_s + AFieldName + u"=:"_s + AFieldName;
}

// Inputs are matched by parameter name, not by position. The caller owns AProc and closes it, and
// the commit, if there is one, is also the caller's.
QVariantMap RunProcedure(TpFIBStoredProc &AProc, const QString &AProcedureName, const QVariantMap &AInputs)
{
    AProc.Transaction()->EnsureActive();
    AProc.SetStoredProcName(AProcedureName.toUpper());
    for (auto it = AInputs.cbegin(); it != AInputs.cend(); ++it)
        AProc.ParamByName(it.key())->SetValue(it.value());
    AProc.ExecProc();
    // The outputs are copied into a map so that they outlive the closing of the procedure.
    QVariantMap outputs;
    for (int i = 0; i < AProc.FieldCount(); ++i)
        outputs.insert(AProc.Fields()[i]->Name(), AProc.Fields()[i]->Value());
    return outputs;
}

} // namespace

// Compares transaction objects, so it has to run before the caller starts or executes anything on
// TW2. AWhat opens the sentence of the message.
void TtlFamilyServices::CheckOutsideRow(const QString &AWhat) const
{
    // The second write transaction is the one a row is written in: committing it here would
    // commit the row half-done.
    if (fRowTransaction == fRun.LocalKit().TW2.get())
        throw EtlError(u"%1 não pode ser confirmado a meio do registo que se incorpora: faça-o na transação do "
                       "registo."_s.arg(AWhat));
}

void TtlFamilyServices::RunDelete(const QString &ASQL, const QVariantList &AValues)
{
    CheckOutsideRow(u"Um apagamento de linhas"_s);
    TtlConnectionKit &kit = fRun.LocalKit();
    std::unique_ptr<TpFIBQuery> query = kit.CreateQuery(kit.TW2.get());
    // Runs on every way out, also when ExecWP throws, and commits only if the transaction is still
    // active.
    auto done = Finally([&] {
        CommitWhenActive(query->Transaction());
        query->Close();
    });
    query->SetSQL(ASQL);
    query->Transaction()->EnsureActive();
    query->ExecWP(AValues);
}

// Needs no CheckOutsideRow because it commits nothing: the delete stands or falls with the rest of
// the caller's transaction.
void TtlFamilyServices::RunDeleteOn(TpFIBTransaction &ATransaction, const QString &ASQL, const QVariantList &AValues)
{
    std::unique_ptr<TpFIBQuery> query = fRun.LocalKit().CreateQuery(&ATransaction);
    query->SetSQL(ASQL);
    ATransaction.EnsureActive();
    query->ExecWP(AValues);
    query->Close();
}

void TtlFamilyServices::DeleteDocumentRowsOn(TpFIBTransaction &ATransaction, const QString &ATableName,
                                             const QString &ATipoDoc, const QString &ASerie, qint32 ANumero,
                                             qint32 AAno)
{
    // The values follow the key list of DocumentRowsSQL, not the order of this method's own
    // parameters.
    RunDeleteOn(ATransaction, DocumentRowsSQL(ATableName), {ANumero, ATipoDoc, AAno, ASerie});
}

void TtlFamilyServices::DeleteRowsByFieldOn(TpFIBTransaction &ATransaction, const QString &ATableName,
                                            const QString &AFieldName, const QVariant &AValue)
{
    RunDeleteOn(ATransaction, RowsByFieldSQL(ATableName, AFieldName), {AValue});
}

void TtlFamilyServices::DeleteDocumentRows(const QString &ATableName, const QString &ATipoDoc, const QString &ASerie,
                                           qint32 ANumero, qint32 AAno)
{
    RunDelete(DocumentRowsSQL(ATableName), {ANumero, ATipoDoc, AAno, ASerie});
}

void TtlFamilyServices::DeleteRowsByField(const QString &ATableName, const QString &AFieldName, const QString &AValue)
{
    RunDelete(RowsByFieldSQL(ATableName, AFieldName), {AValue});
}

QVariantMap TtlFamilyServices::ExecuteProcedureAndCommit(const QString &AProcedureName, const QVariantMap &AInputs)
{
    CheckOutsideRow(u"O procedimento %1"_s.arg(AProcedureName));
    TtlConnectionKit &kit = fRun.LocalKit();
    // Checked first, so a missing procedure is reported by name before TW2 is touched.
    if (!ProcedureExists(*kit.DB, AProcedureName))
        throw EtlError(u"O procedimento %1 não existe na base de dados."_s.arg(AProcedureName));
    std::unique_ptr<TpFIBStoredProc> proc = kit.CreateStoredProc(kit.TW2.get());
    auto done = Finally([&] {
        proc->Close();
        CommitWhenActive(proc->Transaction());
    });
    // The result is built before the guard runs, so closing and committing do not affect the
    // returned map.
    return RunProcedure(*proc, AProcedureName, AInputs);
}

QVariantMap TtlFamilyServices::ExecuteProcedureOn(TpFIBTransaction &ATransaction, const QString &AProcedureName,
                                                  const QVariantMap &AInputs)
{
    TtlConnectionKit &kit = fRun.LocalKit();
    if (!ProcedureExists(*kit.DB, AProcedureName))
        throw EtlError(u"O procedimento %1 não existe na base de dados."_s.arg(AProcedureName));
    std::unique_ptr<TpFIBStoredProc> proc = kit.CreateStoredProc(&ATransaction);
    // Only closes the procedure. ATransaction stays active with the procedure's work in it, for
    // the caller to commit or roll back.
    auto done = Finally([&] { proc->Close(); });
    return RunProcedure(*proc, AProcedureName, AInputs);
}

// Only queues the change; no SQL is run here. The queue takes number, year, type, series, unlike
// the delete methods, which start with type and series.
void TtlFamilyServices::QueueStock(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                                   int ADelta)
{
    fRun.Context().StockQueue().Queue(ANumero, AAno, ATipoDoc, ASerie, ADelta);
}

void TtlFamilyServices::QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                                       int ADelta)
{
    fRun.Context().StockQueue().QueueEncomenda(ANumero, AAno, ATipoDoc, ASerie, ADelta);
}
