/*
 * Adapts the master-detail import and export to documents keyed by number, type, year and series.
 * On export it holds back master rows that fail ExportsDocument. On import, BeforeImportRecord
 * remembers an accepted master row until BeforeExecuteImportSQL passes it to BeforeWriteDocument,
 * just ahead of the write and in its transaction; DocumentWritten follows once the record is
 * imported. Both hooks are empty here. AnnulStock and ProcessStock queue the opposite stock
 * requests for a document.
 */
#include "engine/families/tlDocumentExecuter.h"

#include "engine/tlDBUtils.h"
#include "foundation/util/uDocUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QStringList kDocKey{u"NUMERO"_s, u"TIPO_DOC"_s, u"ANO"_s, u"SERIE"_s};
// The same four columns in the same order as kDocKey, under the names the attachment tables give
// them.
const QStringList kDocRefKey{u"DOC_NUMERO"_s, u"DOC_TIPO_DOC"_s, u"DOC_ANO"_s, u"DOC_SERIE"_s};

// An integer column's value when it is one the stock queue can name.
bool ReadInt32(TDataSet &ADataSet, const QString &AColumn, qint32 &AValue)
{
    const TField *field = ADataSet.FindField(AColumn);
    if (!field || field->IsNull())
        return false;
    bool ok = false;
    // Read as 64 bits first, so that 2147483648 is seen as out of range and refused instead of
    // wrapping to a negative number. On any refusal AValue keeps what it had.
    const qlonglong value = field->Value().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return false;
    AValue = qint32(value);
    return true;
}

} // namespace

TtlDocumentExecuter::TtlDocumentExecuter(TtlTableRun &ARun, TtlFamily AFamily)
    : TtlMasterDetailExecuter(ARun, std::move(AFamily))
{}

TtlFamily TtlDocumentExecuter::DocumentFamily(const QString &AMaster, const QStringList &AChildren)
{
    TtlFamily family{AMaster, kDocKey, {}, {}};
    // The table name's ending picks the key: a child "X_ANEXOS" is matched by DOC_NUMERO and its
    // companions, any other child by NUMERO and the rest.
    for (const QString &child : AChildren)
        family.Children.append({child, child.endsWith(u"_ANEXOS"_s) ? kDocRefKey : kDocKey});
    return family;
}

// Fills in what it can even when the key is not valid. Reading stops at the first bad number: if
// NUMERO fails, Ano keeps its initial value.
TtlDocKey TtlDocKey::Read(TDataSet &ADataSet)
{
    TtlDocKey key;
    const TField *tipo = ADataSet.FindField(u"TIPO_DOC"_s);
    const TField *serie = ADataSet.FindField(u"SERIE"_s);
    key.Valid = ReadInt32(ADataSet, u"NUMERO"_s, key.Numero) && ReadInt32(ADataSet, u"ANO"_s, key.Ano) && tipo
                && !tipo->IsNull() && serie && !serie->IsNull();
    if (tipo)
        key.TipoDoc = tipo->AsString();
    if (serie)
        key.Serie = serie->AsString();
    // The state has no part in Valid; a missing or unusable ESTADO counts as 0.
    if (!ReadInt32(ADataSet, u"ESTADO"_s, key.Estado))
        key.Estado = 0;
    return key;
}

QString TtlDocKey::Text() const
{
    return BuildDocKeyWhere(Numero, TipoDoc, Ano, Serie);
}

// A table that the task does not list, or lists as inactive, counts as not imported.
bool TtlDocumentExecuter::TaskImports(const QString &ATableName) const
{
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    return item && item->Active() && item->AllowImport();
}

bool TtlDocumentExecuter::TaskExports(const QString &ATableName) const
{
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    return item && item->Active() && item->AllowExport();
}

// Both numbers must be readable and above zero: ESTADO 1 with NUMERO 0 stays out, as does a null
// in either column.
bool TtlDocumentExecuter::ExportsDocument(TDataSet &ASource)
{
    qint32 estado = 0, numero = 0;
    return ReadInt32(ASource, u"ESTADO"_s, estado) && estado > 0 && ReadInt32(ASource, u"NUMERO"_s, numero)
           && numero > 0;
}

// Returns the first column of every row. A transaction passed in is left active for its owner;
// without one, TR2Local() is used and committed at the end.
QVariantList TtlDocumentExecuter::SelectValues(const QString &ASQL, const QVariantList &AValues,
                                               TpFIBTransaction *ATransaction)
{
    TpFIBTransaction *transaction = ATransaction ? ATransaction : TR2Local();
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(transaction);
    // Runs on an exception too, and closes the query before the commit.
    auto done = Finally([&] {
        query->Close();
        if (!ATransaction)
            CommitWhenActive(transaction);
    });
    query->SetSQL(ASQL);
    transaction->EnsureActive();
    query->ExecWP(AValues);
    QVariantList values;
    for (; !query->Eof(); query->Next())
        values << query->Fields()[0]->Value();
    return values;
}

void TtlDocumentExecuter::BeforeWriteDocument(TDataSet &, const TDocKey &, TpFIBTransaction &)
{}
void TtlDocumentExecuter::DocumentWritten(TDataSet &, const TDocKey &)
{}

// Throws before anything is logged or queued, since DocumentWritten can be handed a key that is
// not valid.
void TtlDocumentExecuter::CheckStockKey(const TDocKey &AKey) const
{
    if (!AKey.Valid)
        throw EValueError(u"A chave do documento não serve ao processamento de stocks: [%1]: %2."_s.arg(Family().Master,
                                                                                                        KeyText(AKey)));
}

void TtlDocumentExecuter::AnnulStock(const TDocKey &AKey)
{
    CheckStockKey(AKey);
    WriteEventLog(u"A anular movimento de stocks existente: [%1]: %2."_s.arg(Family().Master, KeyText(AKey)));
    // The last argument tells the two requests apart: -1 annuls the movement, 1 processes it.
    Services().QueueStock(AKey.Numero, AKey.Ano, AKey.TipoDoc, AKey.Serie, -1);
}

void TtlDocumentExecuter::ProcessStock(const TDocKey &AKey)
{
    CheckStockKey(AKey);
    WriteEventLog(u"A processar movimento de stocks: [%1]: %2."_s.arg(Family().Master, KeyText(AKey)));
    Services().QueueStock(AKey.Numero, AKey.Ano, AKey.TipoDoc, AKey.Serie, 1);
}

void TtlDocumentExecuter::BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                                             bool &AAccept)
{
    TtlMasterDetailExecuter::BeforeExportRecord(ATableName, ASource, ATarget, AAccept);
    // Can only narrow the inherited decision: a row already refused stays refused. Child rows are
    // not tested here.
    if (AAccept && ATableName == Family().Master)
        AAccept = ExportsDocument(ASource);
}

void TtlDocumentExecuter::BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept)
{
    TtlMasterDetailExecuter::BeforeImportRecord(ATableName, ADataSet, AAccept);
    // Holds a borrowed pointer, so the dataset must stay alive and on this row until the import
    // SQL runs. A refused master clears it, and child rows leave it alone.
    if (ATableName == Family().Master)
        fPendingMaster = AAccept ? &ADataSet : nullptr;
}

void TtlDocumentExecuter::BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept)
{
    TtlMasterDetailExecuter::BeforeExecuteImportSQL(AQuery, AItem, AAccept);
    // Taken and cleared before any test, so the hook runs at most once for a master row and a
    // refused statement leaves no stale pointer behind.
    TDataSet *master = std::exchange(fPendingMaster, nullptr);
    if (!master || !AAccept)
        return;
    const TDocKey key = DocKey(*master);
    // An invalid key skips the hook but does not stop the write. The hook gets the query's own
    // transaction, so what it does there is committed or rolled back with the document.
    if (key.Valid)
        BeforeWriteDocument(*master, key, *AQuery.Transaction());
}

void TtlDocumentExecuter::AfterImportRecord(const QString &ATableName, TDataSet &ADataSet)
{
    TtlMasterDetailExecuter::AfterImportRecord(ATableName, ADataSet);
    if (ATableName != Family().Master)
        return;
    // The key is read afresh from the dataset and passed on even when it is not valid, so an
    // override must check Valid itself.
    DocumentWritten(ADataSet, DocKey(ADataSet));
}
