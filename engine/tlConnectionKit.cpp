/*
 * Builds and tears down one Firebird connection with the transactions, datasets, queries and
 * stored procedure that work on it. Open connects when needed. Close commits what is active, while
 * the destructor rolls it back, so work nobody committed is lost when the kit is simply destroyed.
 */
#include "engine/tlConnectionKit.h"

#include "engine/tlDBUtils.h"
#include "foundation/db/MyDBUtils.h"

namespace {

TpFIBTransaction *ReadTransaction(TpFIBDatabase *ADatabase)
{
    return CreateFIBReadTransaction(ADatabase, DefaultTimeoutAction());
}

TpFIBTransaction *WriteTransaction(TpFIBDatabase *ADatabase)
{
    return CreateFIBWriteTransaction(ADatabase, DefaultTimeoutAction());
}

} // namespace

// The transactions are made on the connection before the kit owns it (members in declaration
// order).
TtlConnectionKit::TtlConnectionKit(std::unique_ptr<TpFIBDatabase> ADatabase)
    : TR1(ReadTransaction(ADatabase.get())), TR2(ReadTransaction(ADatabase.get())),
      TW1(WriteTransaction(ADatabase.get())), TW2(WriteTransaction(ADatabase.get())), DB(std::move(ADatabase)),
      DS1(CreateDataSet(TR1.get(), TW1.get())), DS2(CreateDataSet(TR2.get(), TW2.get())), QR1(CreateQuery(TW1.get())),
      QR2(CreateQuery(TW2.get())), SP(CreateStoredProc(TW2.get()))
{
    DB->SetDefaultTransaction(TR1.get());
    DB->SetDefaultUpdateTransaction(TW1.get());
}

TtlConnectionKit::~TtlConnectionKit()
{
    for (TpFIBDataSet *ds : {DS1.get(), DS2.get()})
        ds->Close();
    for (TpFIBTransaction *tr : {TR1.get(), TR2.get(), TW1.get(), TW2.get()})
        QuietlyRollback(tr);
    // An exception leaving a destructor would end the program, so a failed close is swallowed
    // here, while Close() lets it through.
    try {
        DB->Close();
    } catch (const EtlError &) {
        // a connection that is going
    }
}

bool TtlConnectionKit::Open()
{
    return DB->Connected() || (DB->Open(false) && DB->Connected());
}

void TtlConnectionKit::Close()
{
    // Commits come before anything is closed. When one throws, the steps after it do not run, and
    // the destructor later rolls back what is still active.
    for (TpFIBTransaction *tr : {TR1.get(), TR2.get(), TW1.get(), TW2.get()})
        CommitWhenActive(tr);
    for (TpFIBDataSet *ds : {DS1.get(), DS2.get()})
        ds->Close();
    DB->Close();
}

std::unique_ptr<TpFIBDataSet> TtlConnectionKit::CreateDataSet(TpFIBTransaction *ARead,
                                                              TpFIBTransaction *AWrite) const
{
    // Reads DB, so the constructor can call this for DS1 and DS2 only because DB is declared
    // before them.
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(DB.get(), ARead, AWrite));
    // The run decides when a row's work is committed.
    ds->SetAutoCommit(false);
    // Only this flag is cleared; the other options stay as CreateFIBDataSet set them.
    ds->SetOptions(ds->Options() & ~TpFIBDsOptions(poRefreshAfterPost));
    ds->SetPrepareOptions((ds->PrepareOptions() & ~TpPrepareOptions(psUseGuidField)) | psUseLargeIntField);
    return ds;
}

std::unique_ptr<TpFIBQuery> TtlConnectionKit::CreateQuery(TpFIBTransaction *AWrite) const
{
    return std::unique_ptr<TpFIBQuery>(CreateFIBQuery(DB.get(), AWrite ? AWrite : TW1.get()));
}

std::unique_ptr<TpFIBStoredProc> TtlConnectionKit::CreateStoredProc(TpFIBTransaction *AWrite) const
{
    // The fallback is TW2, not TW1 as for a query: a procedure made with nullptr shares its
    // transaction with SP and QR2, and is committed or rolled back together with their work.
    return std::unique_ptr<TpFIBStoredProc>(CreateFIBStoredProc(DB.get(), AWrite ? AWrite : TW2.get()));
}
