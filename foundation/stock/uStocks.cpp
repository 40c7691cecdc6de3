/*
 * Applies document movements to the warehouse stock and undoes them, on a database connection that
 * each controller opens for itself. Execute() starts a run, lists the movements and passes them
 * through ProcessMovimento(), which runs the concrete controller's ProcessMovimentoSteps() in one
 * write transaction and repeats it after a conflict with another writer. The steps share "current"
 * pointers such as fDBTipoDoc, fDBArtigo and fDBStockArmazens: a look-up sets them and later steps
 * read them, so the look-up has to come first. EndExecute() clears them, which is why follow-up
 * work on the document is done before it.
 */
#include "foundation/stock/uStocks.h"

#include "foundation/stock/uStocksSupport.h"
#include "foundation/util/MyUtils.h"
#include "platform/core/tlScopeGuard.h"

#include <QThread>

using namespace tlstock;

// --- Shared helpers

double tlstock::RoundToScale(double AValue, int AScale)
{
    // Infinities, NaN and a negative scale come back unchanged.
    if (!std::isfinite(AValue) || AScale < 0)
        return AValue;
    // Rounding works on the decimal text, because 15 significant digits hide the binary error.
    // 1.005 is stored slightly below its value, so 1.005 * 100 rounds to 100, whereas the text
    // "1.005" gives 1.01 at scale 2. The sign is taken off here and put back at the end, so halves
    // round away from zero.
    const QString text = QString::number(std::fabs(AValue), 'g', 15);
    // Values under 0.0001 or from 1e15 up are printed with an exponent, which the digit handling
    // below cannot split, so they are rounded arithmetically.
    if (text.contains(u'e')) {
        const double p = std::pow(10.0, AScale);
        return std::round(AValue * p) / p;
    }
    const qsizetype point = text.indexOf(u'.');
    const QString whole = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    // There are no digits to cut: 2.5 at scale 2 stays 2.5.
    if (fraction.size() <= AScale)
        return AValue < 0 ? -text.toDouble() : text.toDouble();
    // The kept digits are joined without the point so that a carry can run from the fraction into
    // the whole part. 9.996 at scale 2 gives "999" with 6 as the next digit; the carry turns it
    // into "000", a 1 goes in front, and "1000" becomes 10.00.
    QString digits = whole + fraction.left(AScale);
    if (fraction.at(AScale) >= u'5') {
        qsizetype i = digits.size() - 1;
        for (; i >= 0; --i) {
            if (digits.at(i) == u'9') {
                digits[i] = u'0';
            } else {
                digits[i] = QChar(digits.at(i).unicode() + 1);
                break;
            }
        }
        // The loop ran off the front, so each kept digit was a 9 and the number grows by one
        // place.
        if (i < 0)
            digits.prepend(u'1');
    }
    // The whole part has at least one digit, so there is always something before the point: 0.005
    // at scale 2 goes from "000" to "001" and then to 0.01.
    const QString rounded = AScale == 0 ? digits : digits.left(digits.size() - AScale) + u'.' + digits.right(AScale);
    const double value = rounded.toDouble();
    return AValue < 0 ? -value : value;
}

// Tells the errors after which repeating the movement can succeed from those that would just come
// back. NoteError() relies on it, so a code added here also makes ProcessMovimento() retry on it.
bool tlstock::IsConcurrentWriteError(const EFIBError &AError)
{
    return AError.HasErrorCode(335544451)     // update conflicts with concurrent update
           || AError.HasErrorCode(335544345)  // lock conflict on no wait transaction
           || AError.HasErrorCode(335544336)  // deadlock
           || AError.HasErrorCode(335544665); // a key another writer inserted first
}

// Takes a snapshot of the settings, so later changes to ADatabase do not reach the new connection.
// A null database gives default parameters.
TStockConnectionParams TStockConnectionParams::Of(const TpFIBDatabase *ADatabase)
{
    TStockConnectionParams params;
    if (!ADatabase)
        return params;
    params.DBName = ADatabase->DBName();
    params.DBParams = ADatabase->DBParams();
    params.SQLDialect = ADatabase->SQLDialect();
    params.LibraryName = ADatabase->LibraryName();
    params.LibraryName64 = ADatabase->LibraryName64();
    params.WaitForRestoreConnect = ADatabase->WaitForRestoreConnect();
    return params;
}

TStockOwnConnection::TStockOwnConnection(const TStockConnectionParams &AParams)
{
    // Without parameters there is nothing to connect to, and the constructor ends with EAbort
    // before any object is created.
    if (AParams.IsEmpty())
        throw EAbort();
    // The clone of the caller's connection: same parameters, dialect, name, client library and
    // reconnect wait, no owner.
    fDBConnection = std::make_unique<TpFIBDatabase>();
    fDBConnection->DBParams() = AParams.DBParams;
    fDBConnection->SetSQLDialect(AParams.SQLDialect);
    fDBConnection->SetDBName(AParams.DBName);
    fDBConnection->SetLibraryName(AParams.LibraryName);
    fDBConnection->SetLibraryName64(AParams.LibraryName64);
    fDBConnection->SetWaitForRestoreConnect(AParams.WaitForRestoreConnect);
    // Both transactions are created and set as the defaults before the connection opens. If Open()
    // throws, the destructor does not run, and the smart pointers release what was built so far.
    fDBReadTransaction.reset(CreateFIBReadTransaction(fDBConnection.get(), DefaultTimeoutAction()));
    fDBWriteTransaction.reset(CreateFIBWriteTransaction(fDBConnection.get(), DefaultTimeoutAction()));
    fDBConnection->SetDefaultTransaction(fDBReadTransaction.get());
    fDBConnection->SetDefaultUpdateTransaction(fDBWriteTransaction.get());
    fDBConnection->Open();
}

TStockOwnConnection::~TStockOwnConnection()
{
    if (!fFreeConnection || !fDBConnection)
        return;
    // A connection the server has already ended cannot be detached: it is dropped, and nothing
    // of it was pending (a movement commits or rolls back before the processor goes).
    try {
        // An exception leaving a destructor would terminate the process, so a database error on
        // closing stops here.
        fDBConnection->Close();
    } catch (const EDatabaseError &) {
    }
}

// --- TMovimentosController

TMovimentosController::TMovimentosController(const TStockConnectionParams &AConnection, const QString &AFilial,
                                             const QString &AMovimentosTable)
    : TStockOwnConnection(AConnection), TOrmControllerBase(OwnConnection()), fTabGeralFilial(AFilial),
      fMovimentosTable(AMovimentosTable)
{
    // Entities are read and written in the movement's own transaction: a warehouse row that
    // the check-insert call made in it is found, and a rollback takes everything back.
    fOrmManager = std::make_unique<TObjectManager>(fDataBase, fTrQryWrite, fTrQryWrite);
    fOrmManager->SetUseTransactions(true);
    // The helper controllers share this controller's connection, so they stay on the same thread's
    // database. The branch settings are loaded before the article controller is given them.
    fArtigoController = std::make_unique<TArtigoController>(fDataBase);
    fTabGeralController = std::make_unique<TTabGeralController>(fDataBase);
    fTabGeralController->Initialize(fTabGeralFilial);
    fTabTipoDocController = std::make_unique<TTabTipoDocController>(fDataBase);
    fTabIvasController = std::make_unique<TTabIvasController>(fDataBase);
    // The price arithmetic works with this branch's settings and rates, never with the
    // process-wide controllers another thread owns.
    fArtigoController->SetSettingsControllers(fTabGeralController.get(), fTabIvasController.get());
    // Created once and reused for each movement. It runs in the write transaction, so a warehouse
    // row it inserts disappears again if the movement is rolled back.
    spSTOCK_ARMAZENS_CHECK_INSERT.reset(NewStoredProc(QStringLiteral("STOCK_ARMAZENS_CHECK_INSERT")));
}

// The statements and the procedure are tied to the connection and its write transaction, so they
// go while both still exist. The article controller is released before the settings and rate
// controllers, as it was given plain pointers to them.
TMovimentosController::~TMovimentosController()
{
    TMovimentosController::Clear();
    fWriteStatements.clear();
    spSTOCK_ARMAZENS_CHECK_INSERT.reset();
    fArtigoController.reset();
    fTabGeralController.reset();
    fTabTipoDocController.reset();
    fTabIvasController.reset();
}

void TMovimentosController::Clear()
{
    if (fInstanceDestroyed)
        return;
    // The pointers are only forgotten here; evicting and deleting the rows is the job of
    // EndMovimento().
    fMovimentoStockRows.clear();
    TOrmControllerBase::Clear();
    fDBTipoDoc = nullptr;
    fDBStockArmazens = nullptr;
}

// Makes the next run read the reference tables again. The helper objects themselves are kept, so
// the pointers handed to the article controller stay valid. Call it between runs, because it also
// drops the current document type and stock row.
void TMovimentosController::ReloadReferenceTables()
{
    Clear();
    fArtigoController->Clear();
    fTabIvasController->Clear();
    fTabTipoDocController->Clear();
    fTabGeralController->Initialize(fTabGeralFilial);
}

// Commits every transaction the controller and its helpers hold. Call it only when no movement is
// in progress, as a half-applied one would be committed too.
void TMovimentosController::EndJob()
{
    // An idle transaction would hold back the server's garbage collection for as long as the
    // queue lives.
    for (TDBAccessBase *access :
         {static_cast<TDBAccessBase *>(this), static_cast<TDBAccessBase *>(fArtigoController.get()),
          static_cast<TDBAccessBase *>(fTabGeralController.get()),
          static_cast<TDBAccessBase *>(fTabTipoDocController.get()),
          static_cast<TDBAccessBase *>(fTabIvasController.get())}) {
        access->CommitRead();
        access->CommitWrite();
    }
    CommitIfActive(fDBReadTransaction.get());
    CommitIfActive(fDBWriteTransaction.get());
}

// Returns the statement kept for this exact text, creating it on first use. Values must go in as
// parameters, since a value written into the text would make a new entry each time. The controller
// keeps ownership, and callers close the statement before setting new values.
TpFIBQuery &TMovimentosController::WriteStatement(const QString &ASQL)
{
    // Past this many texts the kept statements start again.
    constexpr size_t MaxWriteStatements = 64;
    auto found = fWriteStatements.find(ASQL);
    if (found != fWriteStatements.end())
        return *found->second;
    // The whole store is emptied, which destroys statements handed out earlier. A reference from a
    // previous call must therefore not be used after asking for another text.
    if (fWriteStatements.size() >= MaxWriteStatements)
        fWriteStatements.clear();
    std::unique_ptr<TpFIBQuery> statement(CreateFIBQuery(fDataBase, fTrQryWrite));
    statement->SetSQL(ASQL);
    return *fWriteStatements.emplace(ASQL, std::move(statement)).first->second;
}

// The caller owns the returned procedure. It is bound to the movement's write transaction, so its
// changes are committed or rolled back with the movement.
TpFIBStoredProc *TMovimentosController::NewStoredProc(const QString &AName)
{
    TpFIBStoredProc *sp = CreateFIBStoredProc(fDataBase, fTrQryWrite);
    sp->SetStoredProcName(AName);
    return sp;
}

void TMovimentosController::BeginExecute()
{
    fIsExecuting = true;
    fAnuladoCounter = 0;
    fItemsToProcessCount = 0;
    fMustChangeFailed = false;
}

// The counters and fMustChangeFailed are left alone, because Execute() asks for ExecuteResult()
// after this call. BeginExecute() resets them for the next run.
void TMovimentosController::EndExecute()
{
    Clear();
    fIsExecuting = false;
}

// The type is looked up before the run is marked as started, so after a false result there is
// nothing for the caller to end.
bool TMovimentosController::BeginDocumento(const QString &AUserName, const QString &ADocType)
{
    if (fIsExecuting)
        return false;
    fUserName = AUserName;
    if (!FindTipoDoc(ADocType))
        return false;
    BeginExecute();
    return true;
}

// Database errors become a false result, with a conflict remembered by NoteError(). The procedure
// is closed on both paths so that it can be reused for the next movement.
bool TMovimentosController::CallProcedure(TpFIBStoredProc &AProcedure, const QList<QPair<QString, QVariant>> &AParams)
{
    try {
        AProcedure.Close();
        for (const auto &[name, value] : AParams)
            AProcedure.ParamByName(name)->SetValue(value);
        AProcedure.ExecProc();
        AProcedure.Close();
        return true;
    } catch (const EFIBError &error) {
        NoteError(error);
        AProcedure.Close();
        return false;
    }
}

// Sets fDBTipoDoc to the type with this code. The current one is reused without a refresh, so a
// change to the type is not noticed while it remains current. On failure the pointer is null, so
// no step can go on with the previous document's type.
bool TMovimentosController::FindTipoDoc(const QString &ATipoDoc)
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

// Finds the stock row for the given key and makes it current in fDBStockArmazens. If several rows
// match, the first is used. An empty code returns false before the current row is reset.
bool TMovimentosController::FindStockArmazem(const QString &AArtigo, const QString &ACodigo, qint32 AArmazem,
                                             bool ANumSerie, bool AReferencia, bool ALote)
{
    const QString artigo = AArtigo.toUpper();
    const QString codigo = ACodigo.toUpper();
    if (artigo.isEmpty() || codigo.isEmpty())
        return false;
    // Reset before the search, so that a failure cannot leave the previous warehouse's row to be
    // updated by mistake.
    fDBStockArmazens = nullptr;
    TCriteria criteria;
    criteria.Add(QStringLiteral("ARTIGO_ID"), artigo)
        .Add(QStringLiteral("CODIGO"), codigo)
        .Add(QStringLiteral("ARMAZEM_ID"), AArmazem)
        .Add(QStringLiteral("IS_NUMSERIE"), ANumSerie)
        .Add(QStringLiteral("IS_REFERENCIA"), AReferencia)
        .Add(QStringLiteral("IS_LOTE"), ALote);
    const QList<TSTOCK_ARMAZENS *> rows = fOrmManager->List<TSTOCK_ARMAZENS>(criteria);
    // Every row loaded is noted for EndMovimento(), which deletes it. A row found twice in one
    // movement must be listed once, or it would be handled again after its deletion.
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

// Has the stored procedure check the stock row for this key. The codes are passed as given, so the
// caller converts them to upper case first; FindStockArmazem() does that itself.
bool TMovimentosController::CheckInsertStockArmazem(const QString &AArtigo, const QString &ACodigo, qint32 AArmazem,
                                                    bool ANumSerie, bool AReferencia, bool ALote)
{
    return CallProcedure(*spSTOCK_ARMAZENS_CHECK_INSERT, {{QStringLiteral("ARTIGO_ID"), AArtigo},
                                                          {QStringLiteral("CODIGO"), ACodigo},
                                                          {QStringLiteral("ARMAZEM_ID"), AArmazem},
                                                          {QStringLiteral("IS_NUMSERIE"), BoolToInt(ANumSerie)},
                                                          {QStringLiteral("IS_REFERENCIA"), BoolToInt(AReferencia)},
                                                          {QStringLiteral("IS_LOTE"), BoolToInt(ALote)}});
}

// Looks in Firebird's system table for the TL$FLAG column on the movement table. Names created
// without quotes are stored there in upper case, so fMovimentosTable has to be in upper case as
// well. The result decides whether the UPDATE texts mention the column.
void TMovimentosController::CheckIsTrovelinkPresent()
{
    auto closeQuery = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME='TL$FLAG' AND "
                                          "RDB$RELATION_NAME=:T"));
    fReadQry->ParamByName(QStringLiteral("T"))->SetValue(fMovimentosTable);
    fReadQry->Open();
    fIsTrovelinkPresent = !fReadQry->IsEmpty() && !fReadQry->Fields()[0]->IsNull();
}

// Returns the highest annulment number used in the document. Live rows carry 0, so numbers 0, 0, 1
// and 2 give 2, and the caller takes 3 for the next annulment.
qint32 TMovimentosController::GetMaxAnulado(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                            const QString &ADocSeries)
{
    auto closeQuery = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT MAX(ANULADO) FROM ") + fMovimentosTable + QStringLiteral(" WHERE ")
                           + BuildDocKeyWhere(ADocNumber, ADocType, ADocYear, ADocSeries));
    fReadQry->Open();
    return fReadQry->IsEmpty() ? 0 : fReadQry->Fields()[0]->AsInteger();
}

namespace {

// Delta 1 selects live rows not yet applied; any other delta selects live rows that are applied.
// The text begins with AND, so it must follow a condition.
QString PendingCondition(int AMovDelta)
{
    return AMovDelta == 1 ? QStringLiteral(" AND(STK_OK=0)AND(ANULADO=0)")
                          : QStringLiteral(" AND(STK_OK=1)AND(ANULADO=0)");
}

} // namespace

// Counts the rows that still have work for this delta. With five live lines, two of them applied,
// delta 1 gives 3 and delta -1 gives 2.
qint32 TMovimentosController::CountItemsToProcess(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                                  const QString &ADocSeries, int AMovDelta)
{
    auto closeQuery = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT COUNT(*) FROM ") + fMovimentosTable + QStringLiteral(" WHERE ")
                           + BuildDocKeyWhere(ADocNumber, ADocType, ADocYear, ADocSeries)
                           + PendingCondition(AMovDelta));
    fReadQry->Open();
    return fReadQry->IsEmpty() ? 0 : fReadQry->Fields()[0]->AsInteger();
}

// The same count for one article over all documents in the movement table.
qint32 TMovimentosController::CountItemsToProcess(const QString &AArtigo, int AMovDelta)
{
    auto closeQuery = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT COUNT(*) FROM ") + fMovimentosTable
                           + QStringLiteral(" WHERE ARTIGO_ID=:A") + PendingCondition(AMovDelta));
    fReadQry->ParamByName(QStringLiteral("A"))->SetValue(AArtigo.toUpper());
    fReadQry->Open();
    return fReadQry->IsEmpty() ? 0 : fReadQry->Fields()[0]->AsInteger();
}

// False only when a movement to be applied is already applied. The flag is read by member name
// because this class does not know the concrete movement type.
bool TMovimentosController::MustChange(int AMode) const
{
    return AMode != 1 || !CurrentMovimento()->GetMemberValue(u"STK_OK").toBool();
}

// Only ever sets the flag. A step that turns its error into false thus still tells
// ProcessMovimento() that a retry is worthwhile, and each attempt starts by clearing it.
void TMovimentosController::NoteError(const EFIBError &AError)
{
    if (IsConcurrentWriteError(AError))
        fConflict = true;
}

// Ends the transaction first. If the commit throws, the rows are still listed, and the caller's
// second call with false rolls back and releases them.
void TMovimentosController::EndMovimento(bool ACommit)
{
    if (ACommit)
        CommitIfActive(fTrQryWrite);
    else
        RollbackIfActive(fTrQryWrite);
    // Warehouse rows are read afresh by the next movement: the one after a rollback, and any
    // other writer's change since.
    for (TSTOCK_ARMAZENS *row : fMovimentoStockRows) {
        // The row is evicted before it is deleted, so the manager never holds a pointer to freed
        // memory. Rows the manager has already let go of are skipped.
        if (fOrmManager->IsAttached(row)) {
            fOrmManager->Evict(row);
            delete row;
        }
    }
    fMovimentoStockRows.clear();
    fDBStockArmazens = nullptr;
    MovimentoEnded(ACommit);
}

// Runs the steps until they are committed, fail for a reason other than a conflict, or reach
// MaxMovimentoAttempts. Each attempt is all or nothing, so a repeat starts from the stored state
// and not from half-applied quantities.
bool TMovimentosController::ProcessMovimento(int AMode)
{
    for (int attempt = 1;; ++attempt) {
        fConflict = false;
        {
            // Covers exceptions that leave this block, which still need a rollback on their way to
            // the caller. A database error from the commit is caught inside, and the plain
            // rollback after the block handles it.
            auto undo = OnFailure([this] { EndMovimento(false); });
            fTrQryWrite->EnsureActive();
            if (ProcessMovimentoSteps(AMode)) {
                try {
                    EndMovimento(true);
                    return true;
                } catch (const EFIBError &error) {
                    NoteError(error);
                }
            }
        }
        // The rollback comes before the wait, so this movement's locks do not hold up the other
        // writer.
        EndMovimento(false);
        if (!fConflict || attempt >= MaxMovimentoAttempts)
            return false;
        // The other writer has committed or rolled back: read the movement again and redo it,
        // unless it is no longer live.
        QThread::msleep(attempt < 5 ? 1 : 10);
        TEntity *movimento = CurrentMovimento();
        // The refresh brings in the current STK_OK, so a movement that the other writer has
        // applied meanwhile is seen as applied. It also discards changes the failed attempt made
        // to the entity. A movement annulled in the meantime is given up.
        fOrmManager->Refresh(movimento);
        if (movimento->GetMemberValue(u"ANULADO").toInt() != 0)
            return false;
    }
}

// --- TStockController

TStockController::TStockController(TThreadStockController *AOwner, TpFIBDatabase *AConnection, const QString &AFilial)
    : TStockController(AOwner, TStockConnectionParams::Of(AConnection), AFilial)
{}

TStockController::TStockController(TThreadStockController *AOwner, const TStockConnectionParams &AConnection,
                                   const QString &AFilial)
    : TMovimentosController(AConnection, AFilial, QStringLiteral("STOCK_MOVIMENTOS"))
{
    Q_UNUSED(AOwner);
    fEncList = std::make_unique<TDocList>();
    fGRList = std::make_unique<TDocList>();
    // These switches decide whether ProcessMovimentoSteps() also handles the linked order and
    // guide lines.
    fProcessesEncomendas = true;
    fProcessesGuias = true;
    fProcessesPontos = false;
    // The two lists work as one cache: FindArtigo() uses the index found in the first to read the
    // second. They need the same ordering and duplicate settings and must be filled and emptied
    // together.
    fArtigosList = std::make_unique<TStringList<TARTIGOS2>>(false);
    fArtigosPrecosList = std::make_unique<TStringList<TARTIGOS_PRECOS>>(false);
    for (TStringListBase *cache : {static_cast<TStringListBase *>(fArtigosList.get()),
                                   static_cast<TStringListBase *>(fArtigosPrecosList.get())}) {
        cache->SetCaseSensitive(true);
        cache->SetSorted(true);
        cache->SetDuplicates(dupIgnore);
    }
    spNUMSERIE_CHECK_INSERT.reset(NewStoredProc(QStringLiteral("NUMSERIE_CHECK_INSERT")));
    spLOTE_CHECK_INSERT.reset(NewStoredProc(QStringLiteral("LOTE_CHECK_INSERT")));
    spUPDATE_ENCOMENDAS_CONTROLO.reset(NewStoredProc(QStringLiteral("UPDATE_ENCOMENDAS_CONTROLO")));
    spUPDATE_ENCOMENDA_SITUACAO.reset(NewStoredProc(QStringLiteral("UPDATE_ENCOMENDA_SITUACAO")));
    spUPDATE_DOCUMENTO_FACTURADO.reset(NewStoredProc(QStringLiteral("UPDATE_DOCUMENTO_FACTURADO")));
    spUPDATE_DOCUMENTOS_CONTROLO.reset(NewStoredProc(QStringLiteral("UPDATE_DOCUMENTOS_CONTROLO")));
    spUPDATE_DOCUMENTO_SITUACAO.reset(NewStoredProc(QStringLiteral("UPDATE_DOCUMENTO_SITUACAO")));
    spPROCESSA_DOCUMENTOS_PONTOS.reset(NewStoredProc(QStringLiteral("PROCESSA_DOCUMENTOS_PONTOS")));
}

TStockController::~TStockController()
{
    TStockController::Clear();
}

void TStockController::Clear()
{
    if (fInstanceDestroyed)
        return;
    TMovimentosController::Clear();
    fDBArtigo = nullptr;
    fDBArtigoPrecos = nullptr;
    fDBStockMovimentos = nullptr;
    fArtigosList->Clear();
    fArtigosPrecosList->Clear();
}

// Clearing fDBArtigo is enough to renew the price row too: it sends FindArtigo() to the cache
// branch, which refreshes both entities, while the shortcut for the current article refreshes just
// the article.
void TStockController::MovimentoEnded(bool ACommitted)
{
    // The next look-up reads the article's price row again when the one in memory may hold
    // values that were not kept.
    if (!ACommitted || fArtigoStale)
        fDBArtigo = nullptr;
    fArtigoStale = false;
}

// Sets the article and its price row together and succeeds only if both exist, so callers may use
// both pointers after true. An empty code leaves them as they were; a failed search sets both to
// null.
bool TStockController::FindArtigo(const QString &AArtigo)
{
    const QString code = AArtigo.toUpper();
    if (code.isEmpty())
        return false;
    if (fDBArtigo && fDBArtigo->CODIGO() == code) {
        // The price row is deliberately left out of this refresh: it keeps the values in memory
        // from the previous movement of the same article. MovimentoEnded() closes this shortcut
        // when they may be out of date.
        fOrmManager->Refresh(fDBArtigo);
        return true;
    }
    int index = -1;
    if (fArtigosList->Find(code, index)) {
        fDBArtigo = fArtigosList->GetObject(index);
        fDBArtigoPrecos = fArtigosPrecosList->GetObject(index);
        fOrmManager->Refresh(fDBArtigo);
        fOrmManager->Refresh(fDBArtigoPrecos);
        return true;
    }
    fDBArtigo = fOrmManager->Find<TARTIGOS2>(code);
    fDBArtigoPrecos = fOrmManager->Find<TARTIGOS_PRECOS>(code);
    if (fDBArtigo && fDBArtigoPrecos && fDBArtigo->CODIGO() == code && fDBArtigoPrecos->CODIGO() == code) {
        fArtigosList->Add(code, fDBArtigo);
        fArtigosPrecosList->Add(code, fDBArtigoPrecos);
        return true;
    }
    fDBArtigo = nullptr;
    fDBArtigoPrecos = nullptr;
    return false;
}

bool TStockController::Execute(const QString &AUserName, qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                               const QString &ADocSeries, int AMovDelta)
{
    if (!BeginDocumento(AUserName, ADocType))
        return false;
    {
        // The document follow-up runs also when the loop ended in an error.
        auto finish = Finally([&] {
            // Declared first so that it runs last: the follow-up calls still find the run's state,
            // and the run is ended even if one of them throws.
            auto end = Finally([this] {
                fStockMovimentosList.clear();
                EndExecute();
            });
            UpdateEncomendasSituacao();
            UpdateGuiasSituacao();
            UpdateDocumentoFacturado(ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
        });
        fStockMovimentosList = ListDocumento<TSTOCK_MOVIMENTOS>(ADocNumber, ADocYear, ADocType, ADocSeries, AMovDelta);
        ProcessMovimentos(fStockMovimentosList, AMovDelta, fDBStockMovimentos);
    }
    return ExecuteResult();
}

// Processes the article's movements across documents. Unlike the order movements, these can also
// be annulled by article, because the annulment number is worked out per movement.
bool TStockController::Execute(const QString &AUserName, const QString &AArtigo, int AMovDelta)
{
    if (fIsExecuting)
        return false;
    fUserName = AUserName;
    BeginExecute();
    {
        auto finish = Finally([this] {
            fStockMovimentosList.clear();
            EndExecute();
        });
        CheckIsTrovelinkPresent();
        fItemsToProcessCount = CountItemsToProcess(AArtigo, AMovDelta);
        // Annulling undoes the newest movements first.
        const bool descending = AMovDelta == -1;
        // ID settles the order within one DATA: movements 10 and 11 of the same date are applied
        // as 10, 11 and annulled as 11, 10.
        TCriteria criteria;
        criteria.Add(QStringLiteral("ARTIGO_ID"), AArtigo)
            .Add(QStringLiteral("ANULADO"), 0)
            .OrderBy(QStringLiteral("DATA"), descending)
            .OrderBy(QStringLiteral("ID"), descending);
        fStockMovimentosList = fOrmManager->List<TSTOCK_MOVIMENTOS>(criteria);
        ProcessMovimentos<TSTOCK_MOVIMENTOS>(
            fStockMovimentosList, AMovDelta, fDBStockMovimentos,
            [&](TSTOCK_MOVIMENTOS &AMovimento) {
                if (!FindTipoDoc(AMovimento.TIPO_DOC()))
                    return false;
                // Each movement gets the document's next annulment number.
                if (AMovDelta == -1)
                    fAnuladoCounter = GetMaxAnulado(qint32(AMovimento.NUMERO()), AMovimento.ANO(),
                                                    AMovimento.TIPO_DOC(), AMovimento.SERIE())
                                      + 1;
                return true;
            },
            [&](TSTOCK_MOVIMENTOS &AMovimento, bool AProcessed) {
                // The optional callback is told the document, the delta and the outcome for the
                // movement.
                if (!fCallBack)
                    return;
                TDocItem item(qint32(AMovimento.NUMERO()), AMovimento.ANO(), AMovimento.TIPO_DOC(), AMovimento.SERIE());
                item.SetUserI(AMovDelta);
                item.SetResult(AProcessed);
                fCallBack(item);
            });
    }
    return ExecuteResult();
}

// One attempt at a stock movement: the article is found, the stock updated, the linked lines
// handled, and the movement row marked with what was done. It runs in the transaction opened by
// ProcessMovimento(), which commits on true and rolls back on false.
bool TStockController::ProcessMovimentoSteps(int AMode)
{
    TSTOCK_MOVIMENTOS *m = fDBStockMovimentos;
    m->SetARTIGO_ID(ValueOr(m->ARTIGO_ID()).toUpper());
    m->SetCODIGO(ValueOr(m->CODIGO()).toUpper());
    m->SetCODIGO_EXTRA(ValueOr(m->CODIGO_EXTRA()).toUpper());

    // These members outlive a movement. Without the reset, a line that moves no stock, or a
    // repeated attempt, could store the figures of the one before.
    fPrecoCustoAnterior = 0;
    fPrecoCustoPosterior = 0;
    fStockAnterior = 0;
    fStockPosterior = 0;
    fStockAnteriorOk = false;
    fStockPosteriorOk = false;
    fStockPrecoCustoOk = false;
    bool moves = false;
    bool write = false;
    bool result = true;

    const bool found = FindArtigo(*m->ARTIGO_ID());
    const bool artigoOk = found && !m->CODIGO()->isEmpty();
    if (!artigoOk) {
        if (m->ARTIGO_ID()->isEmpty() || m->CODIGO()->isEmpty()) {
            write = true; // a line without an article
            result = true;
        } else {
            result = false; // an article that does not exist or has no price row
        }
    } else {
        // The movement's own MOV_STK wins over the article's setting. If it is null, the article
        // decides and the choice is stored in the row below, so a later annulment follows it even
        // if the article has been changed since.
        moves = m->MOV_STK() ? *m->MOV_STK() == 1 : ValueOr(fDBArtigo->MOVIMENTA_STOCK());
        if (moves && ValueOr(m->QTD_TOTAL()) != 0 && ValueOr(m->STK_DELTA()) != 0)
            write = result = UpdateStock(AMode);
        else
            write = result = true;
    }
    if (fProcessesEncomendas)
        result = result && ProcessEncomendaLinha(AMode);
    if (fProcessesGuias)
        result = result && ProcessGuiaLinha(AMode);
    // An unknown article or a failed stock update leaves the movement row unmarked.
    if (!write)
        return false;

    const bool qtdZero = ValueOr(m->QTD_TOTAL()) == 0;
    QString sql = QStringLiteral("UPDATE STOCK_MOVIMENTOS SET STK_OK=:STK_OK, OPERADOR=:OPERADOR, "
                                 "PROCESSED_AT=CURRENT_TIMESTAMP");
    if (fIsTrovelinkPresent)
        sql += QStringLiteral(", TL$FLAG=1 ");
    if (!m->MOV_STK())
        sql += QStringLiteral(", MOV_STK=:MOV_STK");
    // Annulling keeps the stock and cost figures recorded when the movement was applied. In the
    // other modes the stock columns are written only if the update supplied them, and a line
    // without an article or quantity gets STK_DELTA 0.
    if (AMode != -1) {
        if (!artigoOk || qtdZero)
            sql += QStringLiteral(", STK_DELTA=:STK_DELTA");
        if (fStockAnteriorOk)
            sql += QStringLiteral(", STOCK_ANTERIOR=:STOCK_ANTERIOR");
        if (fStockPosteriorOk)
            sql += QStringLiteral(", STOCK_POSTERIOR=:STOCK_POSTERIOR");
        sql += QStringLiteral(", PCUSTO_ANTERIOR=:PCUSTO_ANTERIOR, PCUSTO_POSTERIOR=:PCUSTO_POSTERIOR");
    }
    if (AMode == -1)
        sql += QStringLiteral(", ANULADO=:ANULADO");
    sql += QStringLiteral(" WHERE (GUID=:GUID)");

    TpFIBQuery &statement = WriteStatement(sql);
    try {
        statement.Close();
        // The statement is shared by movements that produce the same text, so old values must not
        // linger. A line without an article sets no costs, for instance, and would otherwise
        // inherit those of an earlier line.
        statement.Params().ClearValues();
        auto set = [&statement](const char *AName, const QVariant &AValue) {
            // The text varies with the conditions above, so a name that is not in it is skipped.
            // This lets the calls below list the values without repeating those conditions.
            if (TFIBXSQLVAR *param = statement.FindParam(QLatin1StringView(AName)))
                param->SetValue(AValue);
        };
        if (AMode != -1) {
            set("STK_DELTA", 0);
            set("STOCK_ANTERIOR", RoundToScale(fStockAnterior, QtdScale));
            set("STOCK_POSTERIOR", RoundToScale(fStockPosterior, QtdScale));
            // If the update worked out new costs, both are stored. Otherwise the cost did not
            // change, and the article's present cost, or null, goes into both columns.
            if (fStockPrecoCustoOk) {
                set("PCUSTO_ANTERIOR", RoundToScale(fPrecoCustoAnterior, ValorScale));
                set("PCUSTO_POSTERIOR", RoundToScale(fPrecoCustoPosterior, ValorScale));
            } else if (artigoOk && fDBArtigoPrecos) {
                const QVariant custo = fDBArtigoPrecos->PRECO_CUSTO() ? QVariant(*fDBArtigoPrecos->PRECO_CUSTO())
                                                                      : QVariant();
                set("PCUSTO_ANTERIOR", custo);
                set("PCUSTO_POSTERIOR", custo);
            }
        }
        set("MOV_STK", moves ? 1 : 0);
        set("GUID", GuidParam(m->GUID()));
        set("STK_OK", AMode == 1 ? 1 : 0);
        set("OPERADOR", fUserName);
        set("ANULADO", fAnuladoCounter);
        statement.ExecQuery();
        result = statement.RowsAffected() > 0;
        statement.Close();
    } catch (const EFIBError &error) {
        NoteError(error);
        statement.Close();
        result = false;
    }
    return result;
}

// Runs as a transaction of its own, with no retry. The procedure uses the same write transaction
// as the movements, so this must not be called while one is open, or the commit would include it.
bool TStockController::ExecutePontos(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                     const QString &ADocSeries, int AMovDelta)
{
    TpFIBStoredProc &sp = *spPROCESSA_DOCUMENTOS_PONTOS;
    bool result = false;
    try {
        sp.Close();
        sp.ParamByName(QStringLiteral("TIPO_DOC"))->SetValue(ADocType);
        sp.ParamByName(QStringLiteral("SERIE"))->SetValue(ADocSeries);
        sp.ParamByName(QStringLiteral("ANO"))->SetValue(ADocYear);
        sp.ParamByName(QStringLiteral("NUMERO"))->SetValue(ADocNumber);
        sp.ParamByName(QStringLiteral("DELTA"))->SetValue(AMovDelta);
        sp.ExecProc();
        // The result field is read before the procedure is closed. Only a value above 0 counts as
        // success.
        result = sp.FieldByName(QStringLiteral("RESULTADO"))->AsInteger() > 0;
        sp.Close();
        CommitIfActive(sp.Transaction());
    } catch (const EFIBError &) {
        sp.Close();
        result = false;
        // The call has already failed, so an error in the rollback adds nothing and is dropped.
        try {
            RollbackIfActive(sp.Transaction());
        } catch (const EFIBError &) {
        }
    }
    return result;
}

// Picks the stored procedure by the class of the document type and passes it the document key. An
// unknown type or a class not listed ends the call without touching the database further.
void TStockController::SaveDocEmStockMovs(qint32 ADocNumber, qint32 ADocYear, const QString &ADocType,
                                          const QString &ADocSeries)
{
    if (!FindTipoDoc(ADocType))
        return;
    const TClasseDocumento classe = static_cast<TClasseDocumento>(ValueOr(fDBTipoDoc->TIPO_DOC()));
    QString name;
    switch (classe) {
    case 0:
    case 3:
    case 5: name = QStringLiteral("SAVE_DOCUMENTO_EM_STKMOVS"); break;
    case 6:
    case 7: name = QStringLiteral("SAVE_DOC_STOCK_EM_STKMOVS"); break;
    case 9: name = QStringLiteral("SAVE_PRODUCAO_EM_STKMOVS"); break;
    case 11: name = QStringLiteral("SAVE_DOC_INVENTARIO_EM_STKMOVS"); break;
    case 12: name = QStringLiteral("SAVE_ASSISTENCIA_EM_STKMOVS"); break;
    case 13: name = QStringLiteral("SAVE_VET_CONSULTAS_EM_STKMOVS"); break;
    default: return;
    }
    TFIBTransaction *transaction = fWriteSQL->Transaction();
    std::unique_ptr<TpFIBStoredProc> spSAVE_DOCUMENTOS_STOCK(CreateFIBStoredProc(fDataBase, transaction));
    transaction->EnsureActive();
    // Declared after the procedure, so it runs before the procedure is destroyed, on each of the
    // return paths below.
    auto commit = Finally([&] { CommitIfActive(transaction); });
    TpFIBStoredProc &sp = *spSAVE_DOCUMENTOS_STOCK;
    sp.SetStoredProcName(name);
    sp.ParamByName(QStringLiteral("ANO"))->SetValue(ADocYear);
    sp.ParamByName(QStringLiteral("NUMERO"))->SetValue(ADocNumber);
    sp.ParamByName(QStringLiteral("TIPO_DOC"))->SetValue(ADocType);
    sp.ParamByName(QStringLiteral("SERIE"))->SetValue(ADocSeries);
    if (classe != 6) {
        sp.ExecProc();
        return;
    }
    // Only class 6 gets this far. Without states, the whole transfer is done in a single call with
    // phase 0.
    sp.ParamByName(QStringLiteral("FASE"))->SetValue(0);
    if (!ValueOr(fDBTipoDoc->STK_TA_USA_ESTADOS())) {
        sp.ExecProc();
        return;
    }
    // A transfer with states: sent (nothing of it applied yet), then confirmed.
    auto closeQuery = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT FIRST 1 ID FROM STOCK_MOVIMENTOS WHERE TIPO_DOC=:T AND SERIE=:S AND "
                                          "ANO=:A AND NUMERO=:N AND ANULADO=0 AND STK_OK=1;"));
    fReadQry->ParamByName(QStringLiteral("T"))->SetValue(ADocType);
    fReadQry->ParamByName(QStringLiteral("S"))->SetValue(ADocSeries);
    fReadQry->ParamByName(QStringLiteral("A"))->SetValue(ADocYear);
    fReadQry->ParamByName(QStringLiteral("N"))->SetValue(ADocNumber);
    fReadQry->Open();
    // Phase 1 is repeated as long as no live line is applied, and skipped once one is, so applied
    // lines are not written again.
    if (fReadQry->IsEmpty()) {
        sp.ParamByName(QStringLiteral("FASE"))->SetValue(1);
        sp.ExecProc();
    }
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT CONFIRMADO FROM DOC_STOCKS_ESTADOS WHERE ")
                           + BuildDocKeyWhere(ADocNumber, ADocType, ADocYear, ADocSeries));
    fReadQry->Open();
    // Checked independently of phase 1. A transfer confirmed before anything was applied runs
    // phases 1 and 2 in that order; one already applied runs just phase 2, or nothing while
    // unconfirmed.
    if (!fReadQry->IsEmpty() && fReadQry->Fields()[0]->AsInteger() == 1) {
        sp.ParamByName(QStringLiteral("FASE"))->SetValue(2);
        sp.ExecProc();
    }
}
