/*
 * Fixes the program's folder and settings file, installs the administrator credentials and opens
 * the three databases, in that order because each step feeds the next. The constructor builds and
 * wires databases, transactions and the task list before OpenDatabases fills the path globals and
 * hands each database to OpenOne. OpenOne takes its parameters from a freshly made model
 * connection, so the credentials must be set before it runs. The two password flags kept from the
 * settings serve only to explain a failed opening.
 */
#include "engine/TrovelinkDM.h"

#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBError.h"

#include <QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

QString GAppDir;
QString GIniFileName;
QString GDBPathPrefix;

void ClearDataModuleGlobals()
{
    GAppDir.clear();
    GIniFileName.clear();
    GDBPathPrefix.clear();
}

namespace {

// An empty folder would come out as "/", the root, so OpenDatabases tests AppDir for empty before
// calling this.
QString WithSeparator(const QString &AFolder)
{
    return AFolder.endsWith(u'/') ? AFolder : AFolder + u'/';
}

QString ExecutableFolder()
{
    return WithSeparator(QCoreApplication::applicationDirPath());
}

} // namespace

QString AppFolder()
{
    return GAppDir.isEmpty() ? ExecutableFolder() : GAppDir;
}

// User and password fall back independently, so a user from the settings can be paired with a
// password from the environment. A user of blanks counts as missing.
TtlDBAdminCredentials ReadDBAdminCredentials(const TMyIniFile &AIniFile,
                                             const std::function<QString(const QString &)> &AVariable)
{
    auto variable = [&](const QString &AName) {
        return AVariable ? AVariable(AName) : qEnvironmentVariable(AName.toLatin1().constData());
    };
    TtlDBAdminCredentials result;
    result.UserName = AIniFile.ReadKey(kDBUserKey, kTrovelinkIniSection).trimmed();
    if (result.UserName.isEmpty())
        result.UserName = variable(u"ISC_USER"_s);
    if (result.UserName.isEmpty())
        result.UserName = u"SYSDBA"_s;
    // Not trimmed, unlike the user name. A stored password wins over ISC_PASSWORD even when its
    // unscrambled form turns out unreadable.
    const QString stored = AIniFile.ReadKey(kDBPasswordKey, kTrovelinkIniSection);
    result.Password = stored.isEmpty() ? variable(u"ISC_PASSWORD"_s) : UnscramblePassword(stored);
    result.PasswordFromSettings = !stored.isEmpty();
    // Only a stored password is tested; one from the environment never sets the flag. The flag
    // does not stop the connection attempt.
    result.PasswordUnreadable = result.PasswordFromSettings
                                && std::any_of(result.Password.cbegin(), result.Password.cend(),
                                               [](QChar c) { return c.category() == QChar::Other_Control; });
    return result;
}

// ADatabaseName is the full name with its prefix. The reason is kept out of the message, so a
// caller that wants it logged must ask Reason().
EtlDataOpenError::EtlDataOpenError(const QString &ADatabaseName, QString AReason)
    : EtlError(u"Erro ao tentar abrir a base de dados do Trovelink!\r"_s + ADatabaseName), fDatabaseName(ADatabaseName),
      fReason(std::move(AReason))
{}

TtlData::TtlData(TtlDataSettings ASettings) : fSettings(std::move(ASettings))
{
    // Must come first: OpenDatabases dereferences the databases made here.
    CreateComponents();
    OpenDatabases();
}

TtlData::~TtlData()
{
    // The list goes before the connection and transaction it reads through. Member destruction
    // then follows reverse declaration order: list, databases, transactions.
    fTblTasks->Close();
    for (TpFIBDatabase *db : {fLogsDB.get(), fTasksDB.get(), fSysDB.get()}) {
        // One try for each database, so a failure in one still lets the others close.
        try {
            db->Close();
        } catch (const EtlError &) {
            // the program is ending; a connection that will not close cleanly is dropped
        }
    }
}

void TtlData::CreateComponents()
{
    auto transaction = [](TTransactionAction AAction) {
        auto tr = std::unique_ptr<TpFIBTransaction>(CreateFIBWriteTransaction(nullptr, AAction));
        return tr;
    };
    fSysTR = transaction(TARollback);
    fTasksTR = transaction(TARollback);
    fLogsTR = transaction(TACommit);
    // Links database and transaction both ways, with the same transaction for reads and updates.
    // The transactions must therefore exist already.
    auto database = [](TpFIBTransaction &ATransaction) {
        auto db = std::make_unique<TpFIBDatabase>();
        db->SetDefaultTransaction(&ATransaction);
        db->SetDefaultUpdateTransaction(&ATransaction);
        ATransaction.SetDefaultDatabase(db.get());
        return db;
    };
    fSysDB = database(*fSysTR);
    fTasksDB = database(*fTasksTR);
    fLogsDB = database(*fLogsTR);

    fTblTasks = std::make_unique<TpFIBDataSet>();
    fTblTasks->setObjectName(u"tblTasks"_s);
    fTblTasks->SetDatabase(fTasksDB.get());
    fTblTasks->SetTransaction(fTasksTR.get());
    fTblTasks->SetUpdateTransaction(fTasksTR.get());
    fTblTasks->SetAllowedUpdateKinds({});
    fTblTasks->SetRefreshTransactionKind(tkUpdateTransaction);
    fTblTasks->SetOptions(poStartTransaction | poTrimCharFields);
    fTblTasks->SetPrepareOptions(fTblTasks->PrepareOptions() | psUseLargeIntField);
    fTblTasks->DefaultFormats().DateTimeDisplayFormat = u"yyyy-mm-dd HH:nn:ss"_s;
    const QString select = u"SELECT T.ID, T.TASK_ID, T.IS_ACTIVE, T.NAME, T.HEADER, T.TABLES, T.LAST_RUN, "
                           "T.NEXT_RUN, T.EXPIRE_AT, T.LAST_STAMP, T.START_AT, T.REPEAT_EVERY, T.WEEK_DAYS, "
                           "T.MANUAL_RUN, T.LAST_CLOCK, T.LAST_CLOCK_TX FROM TASKS T"_s;
    fTblTasks->SetSelectSQL(select);
    // Built on the same select text, so a refreshed row has the same columns as the opened list.
    // The OLD_ prefix takes the key from the current record.
    fTblTasks->SetRefreshSQL(select + u" WHERE T.TASK_ID = :OLD_TASK_ID"_s);
}

void TtlData::OpenOne(TpFIBDatabase &ADatabase, const QString &AFileName) const
{
    ADatabase.Close();
    // With the prefix "localhost:/opt/tl/", "trovelink_logs.fdb" becomes
    // "localhost:/opt/tl/trovelink_logs.fdb".
    const QString name = GDBPathPrefix + AFileName;
    ADatabase.SetDBName(name);
    // Parameters as every connection of the program has them, with the credentials now set.
    std::unique_ptr<TpFIBDatabase> model(CreateFIBDatabase(nullptr, name, nullptr, nullptr));
    ADatabase.DBParams() = model->DBParams();
    ADatabase.SetSQLDialect(model->SQLDialect());
    ADatabase.SetTimeout(model->Timeout());
    ADatabase.SetLibraryName(model->LibraryName());
    ADatabase.SetLibraryName64(model->LibraryName64());
    if (!ADatabase.Open(false) || !ADatabase.Connected()) {
        QString reason = GLastDBErrorText.Value();
        // An unreadable password is reported whatever the error was. The refused text needs a
        // security error, so a missing file or a stopped server is not blamed on the password.
        if (fPasswordUnreadable)
            reason += u'\r' + kPasswordNotScrambled;
        else if (fPasswordFromSettings && GLastDBErrorKind.load() == keSecurity)
            reason += u'\r' + kPasswordRefused;
        throw EtlDataOpenError(name, reason);
    }
}

// Never returns false: a failure leaves as an exception. A later call reads the settings again and
// reopens everything.
bool TtlData::OpenDatabases()
{
    GAppDir = fSettings.AppDir.isEmpty() ? ExecutableFolder() : WithSeparator(fSettings.AppDir);
    GIniFileName = GAppDir + kTrovelinkIniFile;
    GDBPathPrefix = u"localhost:"_s + GAppDir;

    {
        // An unreadable settings file counts as a missing one: every key takes its default.
        std::unique_ptr<TMyIniFile> file;
        try {
            file = std::make_unique<TMyIniFile>(GIniFileName, kTrovelinkIniSection);
        } catch (const EStreamError &) {
            file = std::make_unique<TMyIniFile>(QString(), kTrovelinkIniSection);
        }
        const TMyIniFile &ini = *file;
        // Replaces only the database prefix; the settings file stays in GAppDir. No separator is
        // added, so the callback's text must already end in one. Without a callback the local
        // prefix stays.
        if (ini.ReadKey(u"PathLedgora"_s) == u"1"_s && fSettings.GetMainDBPath)
            GDBPathPrefix = fSettings.GetMainDBPath();
        fBlockRDP = ini.ReadKey(u"Block_RDP"_s) == u"1"_s;
        // One administrator pair for every connection of the program.
        const TtlDBAdminCredentials credentials = ReadDBAdminCredentials(ini);
        SetDBAdminUser(credentials.UserName);
        SetDBAdminPassword(credentials.Password);
        fPasswordFromSettings = credentials.PasswordFromSettings;
        fPasswordUnreadable = credentials.PasswordUnreadable;
    }

    // The ones after a failed database stay closed and unnamed.
    for (TpFIBDatabase *db : {fSysDB.get(), fLogsDB.get(), fTasksDB.get()}) {
        db->Close();
        db->SetDBName(QString());
    }
    // If the logs database fails here, the system database stays open and the tasks database is
    // left without a name.
    OpenOne(*fSysDB, u"trovelink.fdb"_s);
    OpenOne(*fLogsDB, u"trovelink_logs.fdb"_s);
    OpenOne(*fTasksDB, u"trovelink_tasks.fdb"_s);
    return true;
}
