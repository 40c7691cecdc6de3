/*
 * Turns text parameter lines into the byte blocks that the Firebird client API takes, and manages
 * the attachments and transactions opened with them. A connection goes from its lines through
 * BuildDPB to Attach, a transaction through BuildTPB to StartTransaction, and a line that is not
 * recognised is refused before the server is called. A database keeps raw pointers to its started
 * transactions and registered clients, and a transaction to its own clients, so that dependants
 * can let go before the handle they rely on ends. A lost connection takes a separate path that
 * drops handles instead of ending them in the normal way. The last part refuses the client
 * library's shutdown on a signal and runs the program's function instead.
 */
#include "platform/firebird/pFIBDatabase.h"

#include "platform/firebird/FBApi.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/firebird/pFIBQuery.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

using namespace Firebird;

namespace {

// "name=value" with the name lower-cased and without its "isc_dpb_"/"isc_tpb_" prefix.
struct TParamLine
{
    QString Name;
    QString Value;
    // Tells "nowait" from "nowait=": BuildTPB accepts a flag only when no "=" was written.
    bool HasValue = false;
};

// Cuts at the first "=", so a value may itself contain "=". The name is trimmed, but the value is
// kept exactly, spaces included. For example, " ISC_DPB_User_Name=SYSDBA" gives the name
// "user_name" and the value "SYSDBA".
TParamLine SplitParamLine(const QString &line, QLatin1String prefix)
{
    TParamLine p;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    p.Name = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
    // The prefix is compared after lower-casing, so it must be passed in lower case.
    if (p.Name.startsWith(prefix))
        p.Name = p.Name.mid(prefix.size());
    if (eq >= 0) {
        p.Value = line.mid(eq + 1);
        p.HasValue = true;
    }
    return p;
}

// Writes the tag, a length byte of 4, then the value with its lowest byte first. For example, 8192
// (0x2000) is written as 00 20 00 00 after the length.
void AppendInt(QByteArray &pb, char tag, int value)
{
    pb.append(tag);
    pb.append(char(4));
    // The cast to unsigned makes the shifts work on the plain bit pattern, so a negative value is
    // written as its two's complement bytes.
    for (int k = 0; k < 4; ++k)
        pb.append(static_cast<char>((static_cast<quint32>(value) >> (8 * k)) & 0xFF));
}

// Parameter values go as Latin-1 bytes; a character outside it is refused, not sent as "?".
QByteArray ParamBytes(const QString &value, const QString &name)
{
    for (QChar c : value)
        if (c.unicode() > 0xFF)
            // The value itself stays out of the message: it may be a password.
            throw EFIBClientError(QStringLiteral("Parameter %1 holds a character outside Latin-1").arg(name));
    return value.toLatin1();
}

void AppendString(QByteArray &pb, char tag, const QByteArray &value, const QString &name)
{
    // The length is stored in one byte, so 255 bytes is the most that fits; a longer value would
    // get a wrong length and the reader would lose its place in the rest of the block.
    if (value.size() > 255)
        throw EFIBClientError(QStringLiteral("Parameter value too long: %1").arg(name));
    pb.append(tag);
    pb.append(static_cast<char>(value.size()));
    pb.append(value);
}

// The whole trimmed text must be a number: " 30 " gives 30, while "8k" and an empty value throw.
int ParseIntParam(const TParamLine &p)
{
    bool ok = false;
    const int v = p.Value.trimmed().toInt(&ok);
    if (!ok)
        throw EFIBClientError(QStringLiteral("Parameter %1 needs a number: '%2'").arg(p.Name, p.Value));
    return v;
}

// Maps the name to the decoding used for text, ignoring case and outer spaces. Several names share
// one result, for example UNICODE_FSS and UTF8. An unknown name throws while the block is being
// built, so no connection is opened whose text could not be decoded.
TFIBCharSet CharSetOfName(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    if (n.isEmpty() || n == u"NONE")
        return TFIBCharSet::None;
    if (n == u"OCTETS" || n == u"BINARY")
        return TFIBCharSet::Octets;
    if (n == u"ASCII")
        return TFIBCharSet::Ascii;
    if (n == u"ISO8859_1" || n == u"LATIN1" || n == u"ISO88591")
        return TFIBCharSet::Latin1;
    if (n == u"UTF8" || n == u"UNICODE_FSS" || n == u"UTF-8")
        return TFIBCharSet::Utf8;
    if (n == u"WIN1252")
        return TFIBCharSet::Win1252;
    throw EFIBClientError(QStringLiteral("Character set %1 is not supported").arg(name));
}

// Builds the connection block and, as a second result, reports the character set found in
// lc_ctype. Lines are handled in their order, and blank ones are skipped. The same list serves
// attaching and creating; the create flag decides whether the lines meant for creation take
// effect.
QByteArray BuildDPB(const QStringList &lines, bool create, int dialect, TFIBCharSet &charSet)
{
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    // Reset first, so that the result does not depend on what the caller's variable held.
    charSet = TFIBCharSet::None;
    bool dialectGiven = false;
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const TParamLine p = SplitParamLine(line, QLatin1String("isc_dpb_"));
        struct TStringParam
        {
            const char *name;
            char tag;
        };
        static const TStringParam strings[] = {
            {"user_name", char(isc_dpb_user_name)},         {"user", char(isc_dpb_user_name)},
            {"password", char(isc_dpb_password)},           {"lc_ctype", char(isc_dpb_lc_ctype)},
            {"sql_role_name", char(isc_dpb_sql_role_name)}, {"set_db_charset", char(isc_dpb_set_db_charset)},
            {"process_name", char(isc_dpb_process_name)},   {"lc_messages", char(isc_dpb_lc_messages)}};
        struct TIntParam
        {
            const char *name;
            char tag;
            bool createOnly;
        };
        static const TIntParam ints[] = {{"sql_dialect", char(isc_dpb_sql_dialect), false},
                                         {"connect_timeout", char(isc_dpb_connect_timeout), false},
                                         {"num_buffers", char(isc_dpb_num_buffers), false},
                                         {"force_write", char(isc_dpb_force_write), false},
                                         {"page_size", char(isc_dpb_page_size), true},
                                         {"set_db_sql_dialect", char(isc_dpb_set_db_sql_dialect), true},
                                         {"no_garbage_collect", char(isc_dpb_no_garbage_collect), false}};
        // Becomes true as soon as a name is recognised, even if nothing is written for it, so a
        // skipped line is not reported as unknown.
        bool known = false;
        for (const TStringParam &s : strings) {
            if (p.Name != QLatin1String(s.name))
                continue;
            known = true;
            if (p.Value.isEmpty())
                break; // an empty value means "not given" ("sql_role_name=")
            // The character set is read before the bytes are appended, so the decoding and the
            // name sent to the server come from the same line.
            if (s.tag == char(isc_dpb_lc_ctype))
                charSet = CharSetOfName(p.Value);
            AppendString(dpb, s.tag, ParamBytes(p.Value, p.Name), p.Name);
            break;
        }
        for (const TIntParam &s : ints) {
            if (known || p.Name != QLatin1String(s.name))
                continue;
            known = true;
            // When attaching, a line such as "page_size=8192" is accepted but not sent, and its
            // number is not checked. This lets Attach reuse the creation lines for its second
            // connection.
            if (s.createOnly && !create)
                break;
            if (s.tag == char(isc_dpb_set_db_sql_dialect))
                dialectGiven = true;
            AppendInt(dpb, s.tag, ParseIntParam(p));
        }
        if (!known)
            throw EFIBClientError(QStringLiteral("Unknown connection parameter: %1").arg(line));
    }
    // An explicit set_db_sql_dialect line wins over the dialect argument. The argument matters for
    // creation alone; a plain attach gets a dialect only from a sql_dialect line.
    if (create && !dialectGiven)
        AppendInt(dpb, char(isc_dpb_set_db_sql_dialect), dialect);
    return dpb;
}

} // namespace

// ---------------------------------------------------------------- TpFIBDatabase

TpFIBDatabase::TpFIBDatabase(QObject *owner) : QObject(owner)
{}

// Close can throw, from the detach or from a BeforeDisconnect handler, and an exception must not
// leave a destructor. In that case the handles are released as for a lost connection.
TpFIBDatabase::~TpFIBDatabase()
{
    try {
        Close();
    } catch (...) {
        DropHandles(true);
    }
}

// Closes before storing the new name, so an open attachment is never paired with a name it was not
// opened with. Setting the same name again leaves the connection open.
void TpFIBDatabase::SetDBName(const QString &value)
{
    if (value == fDBName)
        return;
    Close();
    fDBName = value;
}

bool TpFIBDatabase::IsRemote() const
{
    // "host:path" and "host/port:path"; a one-letter drive ("C:") is a local path.
    const qsizetype colon = fDBName.indexOf(QLatin1Char(':'));
    // No colon, or a colon in first place, means there is no host part, so the name is taken as a
    // local path.
    if (colon <= 0)
        return false;
    const QString host = fDBName.left(colon);
    // A backslash before the colon, or a leading slash, marks a path and not a host. So
    // "srv:/data/a.fdb" and "srv/3050:/data/a.fdb" are remote, while "C:\a.fdb" and
    // "/data/a:b.fdb" are local.
    return !(host.size() == 1 && host.at(0).isLetter()) && !host.contains(QLatin1Char('\\'))
           && !host.startsWith(QLatin1Char('/'));
}

IAttachment *TpFIBDatabase::CheckedAttachment() const
{
    if (!fAttachment)
        throw EFIBClientError(QStringLiteral("Database not connected: %1").arg(fDBName));
    return fAttachment;
}

// Shared by Open and CreateDatabase, which first make sure that no attachment exists. The
// parameters are checked before the server is called, and the fields are set at the very end, so a
// failed attach leaves the object closed.
void TpFIBDatabase::Attach(bool create)
{
    if (fDBName.isEmpty())
        throw EFIBClientError(QStringLiteral("Database name is empty"));
    TFIBCharSet charSet;
    const QByteArray dpb = BuildDPB(fDBParams, create, fSQLDialect, charSet);
    // A local name goes out in the encoding the system uses for file names, a remote one as UTF-8.
    const QByteArray name = IsRemote() ? fDBName.toUtf8() : QFile::encodeName(fDBName);
    IProvider *provider = fbapi::Provider();
    auto attach = [&](const QByteArray &pb, bool makeFile) {
        return fbapi::Call(nullptr, makeFile ? "IProvider::createDatabase" : "IProvider::attachDatabase", QString(),
                           [&](CheckStatusWrapper *st) {
                               const auto *bytes = reinterpret_cast<const unsigned char *>(pb.constData());
                               const unsigned len = static_cast<unsigned>(pb.size());
                               return makeFile ? provider->createDatabase(st, name.constData(), len, bytes)
                                               : provider->attachDatabase(st, name.constData(), len, bytes);
                           });
    };
    IAttachment *att = nullptr;
    // An attach that fails is said for a person, with the server and the database named; the
    // server's own text follows it. The error keeps its class: a refusal, or the server's
    // machine that cannot go on (a file that cannot be read).
    const auto said = [this](const auto &AError) {
        // With -1 for a local name, the mid(colon + 1) below starts at 0 and yields the whole
        // name. For "srv:/data/a.fdb" the colon is at 3, which gives the host "srv" and the path
        // "/data/a.fdb".
        const qsizetype colon = IsRemote() ? fDBName.indexOf(QLatin1Char(':')) : -1;
        EFIBError::TDetails details = AError.Details();
        details.Reason = AttachFailureReason(colon > 0 ? fDBName.left(colon) : QString(), fDBName.mid(colon + 1),
                                             details);
        // Without a clearer reason the error is thrown on as it came.
        if (details.Reason.isEmpty())
            throw AError;
        // Strips const and reference from the parameter's type, so the new error has the class
        // that the catch clause named, and callers that catch by class still match.
        std::remove_cvref_t<decltype(AError)> error(std::move(details));
        RecordLastDBError(error.Kind(), error.Message());
        throw error;
    };
    // The said lambda throws on both of its paths, so the code after this block runs only with an
    // attachment in hand. Errors of a creation pass through unchanged.
    try {
        att = attach(dpb, create);
    } catch (const EFIBRefusedError &e) {
        if (create)
            throw;
        said(e);
    } catch (const EFIBSystemError &e) {
        if (create)
            throw;
        said(e);
    }
    if (create) {
        // The attachment of a creation does not speak the connection character set: attach anew.
        fbapi::EndInterface(att, nullptr, "IAttachment::detach", QString(),
                            [](auto *st, IAttachment *a) { a->detach(st); });
        // The block is built again with create false, which leaves out page_size and
        // set_db_sql_dialect. If this second attach fails, the database file already exists but
        // the object stays unconnected.
        att = attach(BuildDPB(fDBParams, false, fSQLDialect, charSet), false);
    }
    // Both fields are set before AfterConnect runs, so the handler gets a connected object and can
    // run statements on it.
    fAttachment = att;
    fCharSet = charSet;
    if (AfterConnect)
        AfterConnect(*this);
}

// An open connection counts as success and is left as it is. With raiseOnError false, only
// EDatabaseError becomes a false result; exceptions of other types still reach the caller.
bool TpFIBDatabase::Open(bool raiseOnError)
{
    if (Connected())
        return true;
    try {
        Attach(false);
    } catch (const EDatabaseError &) {
        if (raiseOnError)
            throw;
        return false;
    }
    return true;
}

void TpFIBDatabase::CreateDatabase()
{
    if (Connected())
        throw EFIBClientError(QStringLiteral("Database already connected: %1").arg(fDBName));
    Attach(true);
}

// Needs an open connection and throws without one. Transactions and clients release their handles
// first, because those belong to the attachment that is about to end. BeforeDisconnect is not
// called on this path.
void TpFIBDatabase::DropDatabase()
{
    CheckedAttachment();
    // Loops over a copy, because ConnectionClosing makes the transaction unregister itself, which
    // changes fTransactions during the loop.
    for (TpFIBTransaction *t : QList<TpFIBTransaction *>(fTransactions))
        t->ConnectionClosing(false);
    for (TFIBConnectionClient *c : QList<TFIBConnectionClient *>(fClients))
        c->ConnectionClosing(false);
    fbapi::EndInterface(fAttachment, this, "IAttachment::dropDatabase", QString(),
                        [](auto *st, IAttachment *a) { a->dropDatabase(st); });
}

// With lost false, it rolls back the transactions and lets clients release their handles while the
// server can still be called, and leaves the attachment for Close to detach. With lost true, it
// drops the attachment as well.
void TpFIBDatabase::DropHandles(bool lost)
{
    if (lost) {
        // A server that has shut the attachment down may leave the socket open and never answer
        // again: releasing an active transaction below would send its rollback and wait for
        // ever. Closing our side first makes every release end at once; the server rolls back.
        if (fAttachment)
            fAttachment->cancelOperation(fbapi::FreshStatus(), fb_cancel_abort);
        for (TFIBConnectionClient *c : QList<TFIBConnectionClient *>(fClients))
            c->ConnectionClosing(true);
        for (TpFIBTransaction *t : QList<TpFIBTransaction *>(fTransactions))
            t->ConnectionClosing(true);
        fbapi::Drop(fAttachment);
        return;
    }
    // Transactions go first here: their rollback tells the cursors to close before the clients
    // give up their own handles.
    for (TpFIBTransaction *t : QList<TpFIBTransaction *>(fTransactions))
        t->ConnectionClosing(false);
    for (TFIBConnectionClient *c : QList<TFIBConnectionClient *>(fClients))
        c->ConnectionClosing(false);
}

// Does nothing when already closed, so repeated calls are harmless.
void TpFIBDatabase::Close()
{
    if (!fAttachment)
        return;
    // Runs while the attachment and its transactions still work, so the handler can finish its
    // work. If it throws, nothing has been released yet and the connection stays open.
    if (BeforeDisconnect)
        BeforeDisconnect(*this);
    DropHandles(false);
    if (!fAttachment) // the connection was found lost on the way
        return;
    // If the detach fails, the handle is dropped and the error passed on, so the caller learns of
    // it but the object does not keep a half-closed attachment.
    try {
        fbapi::EndInterface(fAttachment, this, "IAttachment::detach", QString(),
                            [](auto *st, IAttachment *a) { a->detach(st); });
    } catch (const EDatabaseError &) {
        fbapi::Drop(fAttachment);
        throw;
    }
}

// Returns at once if a loss is already being handled or the database is closed. Releasing handles
// can itself meet the dead connection, and without the flag that would start the whole cleanup
// again.
void TpFIBDatabase::HandleLostConnect(const EFIBError &error)
{
    if (fHandlingLost || !fAttachment)
        return;
    fHandlingLost = true;
    // Comes before the event, so the handler sees a database whose handles are already released.
    DropHandles(true);
    TOnLostConnectActions action = laCloseConnect;
    if (OnLostConnect) {
        try {
            OnLostConnect(*this, error, action);
        } catch (...) {
            // The flag must be cleared here too, or a later loss on this object would be ignored.
            fHandlingLost = false;
            throw;
        }
    }
    fHandlingLost = false;
    // QCoreApplication::exit makes the event loop return with code 1; it does not stop the process
    // on the spot, so the caller still continues after this method.
    if (action == laTerminateApp && QCoreApplication::instance())
        QCoreApplication::exit(1);
}

// Adding the same client twice has no effect. The list does not own its entries, so a client must
// unregister before it is destroyed.
void TpFIBDatabase::RegisterClient(TFIBConnectionClient *client)
{
    if (!fClients.contains(client))
        fClients.append(client);
}

void TpFIBDatabase::UnregisterClient(TFIBConnectionClient *client)
{
    fClients.removeAll(client);
}

void TpFIBDatabase::RegisterTransaction(TpFIBTransaction *transaction)
{
    if (!fTransactions.contains(transaction))
        fTransactions.append(transaction);
}

// Removing a transaction that is not in the list does nothing. ConnectionClosing relies on this,
// since the Rollback it calls has already unregistered.
void TpFIBDatabase::UnregisterTransaction(TpFIBTransaction *transaction)
{
    fTransactions.removeAll(transaction);
}

// If a step throws before the commit, the destructor of tr rolls the work back. The query is
// declared after tr, so it is destroyed first, while its transaction still exists.
void TpFIBDatabase::Execute(const QString &sql, const QVariantList &params)
{
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(this);
    tr.TRParams() = FIBWriteNoWaitParams();
    TpFIBQuery q;
    q.SetDatabase(this);
    q.SetTransaction(&tr);
    q.SetSQL(sql);
    tr.StartTransaction();
    q.ExecWP(params);
    q.Close();
    tr.Commit();
}

// A transaction passed in is left open for its owner to end; the internal one is committed here.
QVariant TpFIBDatabase::QueryValue(const QString &sql, const QVariantList &params, TpFIBTransaction *transaction)
{
    TpFIBTransaction own;
    TpFIBTransaction *tr = transaction;
    if (!tr) {
        own.SetDefaultDatabase(this);
        own.TRParams() = FIBReadOnlyParams();
        tr = &own;
    }
    TpFIBQuery q;
    q.SetDatabase(this);
    q.SetTransaction(tr);
    // The internal transaction is not started explicitly: the query starts it because of this
    // option, which is why the Commit below finds it active.
    q.SetOptions(qoStartTransaction);
    q.SetSQL(sql);
    q.ExecWP(params);
    // Stays an invalid QVariant when there is no row or no column.
    QVariant value;
    if (!q.Eof() && q.FieldCount() > 0)
        value = q.Fields()[0]->Value();
    q.Close();
    if (tr == &own)
        own.Commit();
    return value;
}

// Passes its own write transaction, since QueryValue would otherwise use a read-only one. A step
// of 0 reads the current value without changing it. Firebird generators stand outside transaction
// control, so a step once taken is not undone by a rollback.
qint64 TpFIBDatabase::Gen_Id(const QString &generatorName, qint64 step)
{
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(this);
    tr.TRParams() = FIBWriteNoWaitParams();
    tr.StartTransaction();
    const QVariant v = QueryValue(QStringLiteral("SELECT GEN_ID(%1, %2) FROM RDB$DATABASE")
                                      .arg(QuoteIdentifier(generatorName.trimmed()))
                                      .arg(step),
                                  {}, &tr);
    tr.Commit();
    return v.toLongLong();
}

// ---------------------------------------------------------------- TpFIBTransaction

QStringList FIBReadOnlyParams()
{
    return {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version"),
            QStringLiteral("nowait")};
}

QStringList FIBWriteNoWaitParams()
{
    return {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
            QStringLiteral("read_committed")};
}

TpFIBTransaction::TpFIBTransaction(QObject *owner) : QObject(owner)
{}

// Rolls back an active transaction, and drops the handle if that throws. fDatabase is a QPointer,
// so it is null if the database was destroyed first. Clients still registered are told once more
// at the end, so TransactionEnding must tolerate being called twice.
TpFIBTransaction::~TpFIBTransaction()
{
    if (fTransaction) {
        try {
            Rollback();
        } catch (...) {
            fbapi::Drop(fTransaction);
        }
    }
    if (fDatabase)
        fDatabase->UnregisterTransaction(this);
    for (TFIBTransactionClient *c : QList<TFIBTransactionClient *>(fClients))
        c->TransactionEnding(false);
}

void TpFIBTransaction::SetDefaultDatabase(TpFIBDatabase *value)
{
    if (value == fDatabase)
        return;
    // A handle belongs to the attachment it was started on. Registration with the database happens
    // only at the start, so an inactive transaction has no entry to move.
    if (Active())
        throw EFIBClientError(QStringLiteral("Cannot change the database of an active transaction"));
    fDatabase = value;
}

// In the two fixed modes fTRParams is ignored; it counts in the default mode alone.
QStringList TpFIBTransaction::EffectiveParams() const
{
    switch (fTPBMode) {
    case tpbReadCommitted:
        return {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")};
    case tpbRepeatableRead: return {QStringLiteral("concurrency"), QStringLiteral("nowait")};
    default: return fTRParams;
    }
}

// Turns the lines into tag bytes in their written order, which matters because a table lock's
// mode, such as "protected", follows its lock_write entry. In tpbRepeatableRead mode the result is
// three bytes: version, concurrency, nowait.
QByteArray TpFIBTransaction::BuildTPB() const
{
    const QStringList lines = EffectiveParams();
    // TRParams() hands out a modifiable reference, so a change cannot be noticed when it is made;
    // comparing the lines here shows whether the cached block is still valid.
    if (!fTPB.isEmpty() && lines == fTPBSource)
        return fTPB;
    QByteArray tpb;
    tpb.append(char(isc_tpb_version3));
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const TParamLine p = SplitParamLine(line, QLatin1String("isc_tpb_"));
        struct TFlag
        {
            const char *name;
            char tag;
        };
        static const TFlag flags[] = {{"consistency", char(isc_tpb_consistency)},
                                      {"concurrency", char(isc_tpb_concurrency)},
                                      {"shared", char(isc_tpb_shared)},
                                      {"protected", char(isc_tpb_protected)},
                                      {"exclusive", char(isc_tpb_exclusive)},
                                      {"wait", char(isc_tpb_wait)},
                                      {"nowait", char(isc_tpb_nowait)},
                                      {"read", char(isc_tpb_read)},
                                      {"write", char(isc_tpb_write)},
                                      {"verb_time", char(isc_tpb_verb_time)},
                                      {"commit_time", char(isc_tpb_commit_time)},
                                      {"ignore_limbo", char(isc_tpb_ignore_limbo)},
                                      {"read_committed", char(isc_tpb_read_committed)},
                                      {"autocommit", char(isc_tpb_autocommit)},
                                      {"rec_version", char(isc_tpb_rec_version)},
                                      {"no_rec_version", char(isc_tpb_no_rec_version)},
                                      {"restart_requests", char(isc_tpb_restart_requests)},
                                      {"no_auto_undo", char(isc_tpb_no_auto_undo)}};
        bool known = false;
        for (const TFlag &f : flags) {
            if (p.Name == QLatin1String(f.name) && !p.HasValue) {
                tpb.append(f.tag);
                known = true;
                break;
            }
        }
        // An empty table name does not match here and ends in the unknown-parameter error below.
        // The value is trimmed, unlike a connection parameter's.
        if (!known && (p.Name == u"lock_read" || p.Name == u"lock_write") && !p.Value.trimmed().isEmpty()) {
            AppendString(tpb, p.Name == u"lock_read" ? char(isc_tpb_lock_read) : char(isc_tpb_lock_write),
                         ParamBytes(p.Value.trimmed(), p.Name), p.Name);
            known = true;
        } else if (!known && p.Name == u"lock_timeout") {
            AppendInt(tpb, char(isc_tpb_lock_timeout), ParseIntParam(p));
            known = true;
        }
        if (!known)
            throw EFIBClientError(QStringLiteral("Unknown transaction parameter: %1").arg(line));
    }
    // Stored only after every line was accepted, so a failed build leaves the earlier cached pair
    // intact.
    fTPBSource = lines;
    fTPB = tpb;
    return tpb;
}

ITransaction *TpFIBTransaction::CheckedHandle() const
{
    if (!fTransaction)
        throw EFIBClientError(QStringLiteral("Transaction is not active"));
    return fTransaction;
}

// Needs a database that is connected and no active transaction. The parameters are built before
// the server call, so a bad line fails without starting anything.
void TpFIBTransaction::StartTransaction()
{
    if (Active())
        throw EFIBClientError(QStringLiteral("Transaction is already active"));
    if (!fDatabase)
        throw EFIBClientError(QStringLiteral("Transaction has no database"));
    IAttachment *att = fDatabase->CheckedAttachment();
    const QByteArray tpb = BuildTPB();
    fTransaction = fbapi::Call(fDatabase, "IAttachment::startTransaction", QString(), [&](auto *st) {
        return att->startTransaction(st, static_cast<unsigned>(tpb.size()),
                                     reinterpret_cast<const unsigned char *>(tpb.constData()));
    });
    // Done after the start has succeeded, so the database's closing code does not meet a
    // transaction that never began.
    fDatabase->RegisterTransaction(this);
}

// Uses a copy of the list, so a client may unregister itself while it is being told.
void TpFIBTransaction::NotifyEnding(bool retaining)
{
    for (TFIBTransactionClient *c : QList<TFIBTransactionClient *>(fClients))
        c->TransactionEnding(retaining);
}

// Clients are told before the server call, so that they can close their cursors while the
// transaction still exists. The database's entry is removed only if the commit does not throw;
// after a failure the destructor or ConnectionClosing removes it.
void TpFIBTransaction::Commit()
{
    CheckedHandle();
    NotifyEnding(false);
    fbapi::EndInterface(fTransaction, fDatabase, "ITransaction::commit", QString(),
                        [](auto *st, ITransaction *t) { t->commit(st); });
    if (fDatabase)
        fDatabase->UnregisterTransaction(this);
}

void TpFIBTransaction::Rollback()
{
    CheckedHandle();
    NotifyEnding(false);
    fbapi::EndInterface(fTransaction, fDatabase, "ITransaction::rollback", QString(),
                        [](auto *st, ITransaction *t) { t->rollback(st); });
    if (fDatabase)
        fDatabase->UnregisterTransaction(this);
}

// The handle and the registration with the database stay, so Active() remains true and work can go
// on in the same object. Clients get retaining as true and keep their cursors.
void TpFIBTransaction::CommitRetaining()
{
    ITransaction *t = CheckedHandle();
    NotifyEnding(true);
    fbapi::Call(fDatabase, "ITransaction::commitRetaining", QString(), [&](auto *st) { t->commitRetaining(st); });
}

void TpFIBTransaction::RollbackRetaining()
{
    ITransaction *t = CheckedHandle();
    NotifyEnding(true);
    fbapi::Call(fDatabase, "ITransaction::rollbackRetaining", QString(), [&](auto *st) { t->rollbackRetaining(st); });
}

// Called by the database from its closing paths. A failed rollback is swallowed and the handle
// dropped, so that one transaction cannot stop the others from being released.
void TpFIBTransaction::ConnectionClosing(bool lost)
{
    if (!fTransaction)
        return;
    if (lost) {
        NotifyEnding(false);
        fbapi::Drop(fTransaction);
    } else {
        try {
            Rollback();
        } catch (const EDatabaseError &) {
            fbapi::Drop(fTransaction);
        }
    }
    if (fDatabase)
        fDatabase->UnregisterTransaction(this);
}

void TpFIBTransaction::RegisterClient(TFIBTransactionClient *client)
{
    if (!fClients.contains(client))
        fClients.append(client);
}

void TpFIBTransaction::UnregisterClient(TFIBTransactionClient *client)
{
    fClients.removeAll(client);
}

namespace {

// Atomic because the program's thread writes it while a thread of the client library may read it.
std::atomic<void (*)()> gOnShutdownSignal{nullptr};

// Returning 0 lets the shutdown go ahead, as for any reason other than a signal. A signal is
// refused even when no function is set.
int ConfirmShutdown(const int AReason, const int, void *)
{
    if (AReason != fb_shutrsn_signal)
        return 0;
    if (auto onSignal = gOnShutdownSignal.load())
        onSignal();
    return 1; // refuses the shutdown
}

} // namespace

// The library callback is registered on the first call alone. Later calls replace the function and
// return the first call's answer; passing null stops the notification but still refuses the
// shutdown.
bool InterceptSignalShutdown(void (*AOnSignal)())
{
    static std::once_flag registered;
    static bool accepted = false;
    // Set before the registration, so a signal that arrives right after it already finds the
    // function.
    gOnShutdownSignal = AOnSignal;
    std::call_once(registered, [] {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, ConfirmShutdown, fb_shut_confirmation, nullptr);
        // In a Firebird status vector a first element of 1 announces an error code in the second,
        // and a code of 0 means success. So {1, 0} and an untouched zero vector both count as
        // accepted.
        accepted = !(status[0] == 1 && status[1] != 0);
    });
    return accepted;
}
