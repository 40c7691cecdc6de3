#include "engine/tlImportWriter.h"

#include "engine/tlDBUtils.h"
#include "engine/tlImportStatement.h"
#include "engine/tlRowGuard.h"
#include "engine/tlRunContext.h"
#include "engine/tlTableRun.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

#include <utility>

using namespace Qt::StringLiterals;

// The transaction of one unit of an import (a row of its own, or the rows of a group):
// committed when it is written, rolled back when it is refused, and rolled back quietly when
// something else leaves it. While it is open, AOpen names it.
class TtlImportWriter::TRowTransaction
{
public:
    TRowTransaction(TpFIBQuery &AQuery, TpFIBTransaction *&AOpen)
        : fQuery(AQuery), fTransaction(*AQuery.Transaction()), fOpen(AOpen), fOuter(std::exchange(AOpen, &fTransaction))
    {}
    TRowTransaction(const TRowTransaction &) = delete;
    TRowTransaction &operator=(const TRowTransaction &) = delete;

    ~TRowTransaction()
    {
        fOpen = fOuter;
        if (fDone)
            return;
        try {
            fQuery.Close();
            if (fTransaction.Active())
                fTransaction.Rollback();
        } catch (const EtlError &) {
            // the error that left the row is the one that counts
        }
    }

    void Commit()
    {
        fQuery.Close();
        CommitWhenActive(&fTransaction);
        fDone = true;
        fOpen = fOuter;
    }

    void Rollback()
    {
        fDone = true;
        fOpen = fOuter;
        fQuery.Close();
        if (fTransaction.Active())
            fTransaction.Rollback();
    }

private:
    TpFIBQuery &fQuery;
    TpFIBTransaction &fTransaction;
    TpFIBTransaction *&fOpen;
    TpFIBTransaction *const fOuter;
    bool fDone = false;
};

void TtlImportWriter::Begin(const QString &ATableName)
{
    fResult = {};
    fTable = ATableName;
}

bool TtlImportWriter::NotImported(const QString &ATableName, const QString &AReason)
{
    if (ATableName == fTable && fResult.Failure.isEmpty())
        fResult.Failure = AReason;
    return false;
}

void TtlImportWriter::StopWhenAsked(const QString &ATableName) const
{
    // What is written stands, each unit whole, and comes again in the next run as the same change.
    if (ATableName == fTable && fRun.Context().StopRequested())
        throw EtlRunStopped(
            u"A importação foi interrompida na tabela [%1], depois de [%2] registos escritos: o "
            "programa vai terminar, e a próxima execução importa o resto da sincronização."_s.arg(ATableName)
                .arg(fResult.Written));
}

void TtlImportWriter::WriteRowProgress(TtlTableItem *AItem, TDataSet &ADataSet) const
{
    if (!AItem || AItem->PrimaryKey().isEmpty() || !fRun.Context().Log().ShowsProgress())
        return;
    fRun.Context().Log().WriteProgressLog(
        u"A incorporar registo: [%1]: %2."_s.arg(AItem->Name(), BuildKeyValuesWhere(AItem->PrimaryKey(), &ADataSet)));
}

void TtlImportWriter::WriteRowError(const EDatabaseError &AError, const QString &ATableName,
                                    const QString &ARowText) const
{
    ItlLogSink &log = fRun.Context().Log();
    log.WriteErrorLog(AError.Message());
    if (const auto *server = dynamic_cast<const EFIBRefusedError *>(&AError))
        log.WriteErrorLog(server->SQLMessage());
    else
        log.WriteErrorLog(u"Valor recusado antes de chegar à base de dados: [%1]: %2."_s.arg(ATableName, ARowText));
}

bool TtlImportWriter::WriteRow(TtlImportStatement &AStatement, TtlTableItem *AItem, TDataSet &ARow)
{
    ItlLogSink &log = fRun.Context().Log();
    WriteRowProgress(AItem, ARow);
    AStatement.Fill();
    bool accept = true;
    fHooks.BeforeExecuteImportSQL(AStatement.Query(), AItem, accept);
    if (!accept)
        return false;
    if (AStatement.Execute())
        ++fResult.Written;
    else
        log.WriteEventLog(u"Registo não incorporado na base de dados."_s);
    return true;
}

void TtlImportWriter::WriteUnitRefused(const QString &ATableName, TDataSet &ADataSet) const
{
    fRun.Context().Log().WriteErrorLog(u"Registo não incorporado com os registos que o acompanham: [%1]: %2."_s.arg(
        ATableName, fRun.RowText(ATableName, ADataSet)));
}

TtlImportWriter::TRowImport TtlImportWriter::WriteUnitRow(const QString &ATableName, TDataSet &ADataSet,
                                                          TtlImportStatement &AStatement, TtlTableItem *AItem,
                                                          bool AInGroup)
{
    bool ran = false;
    bool declined = false;
    TpFIBQuery &query = AStatement.Query();
    const bool written = GuardRow(
        [&] {
            if (!WriteRow(AStatement, AItem, ADataSet)) {
                declined = true;
                return true;
            }
            ran = true;
            if (!fHooks.ImportRecordUnit(ATableName, ADataSet, *query.Transaction())) {
                WriteUnitRefused(ATableName, ADataSet);
                return false;
            }
            if (AInGroup)
                fHooks.AfterImportRecord(ATableName, ADataSet);
            return true;
        },
        [&](const EDatabaseError &AError) {
            query.Close();
            WriteRowError(AError, ATableName, fRun.RowText(ATableName, ADataSet));
            // A row of its own names what went with it; a group has a line of its own.
            if (ran && !AInGroup)
                WriteUnitRefused(ATableName, ADataSet);
        });
    if (!written)
        return TRowImport::Refused;
    return declined ? TRowImport::Declined : TRowImport::Written;
}

bool TtlImportWriter::Write(const QString &ATableName, TkbmMemTable &ADataSet, TtlImportStatement &AStatement,
                            const TtlImportJudgement &AJudgement, const QStringList &AGroupColumns)
{
    if (!ADataSet.Active())
        return false;
    ItlLogSink &log = fRun.Context().Log();
    const QStringList &groupColumns = AGroupColumns;
    const bool grouped = !groupColumns.isEmpty();
    const std::vector<int> &positions = AJudgement.Positions;
    const auto unitRefused = [&] {
        if (grouped)
            log.WriteErrorLog(u"Registos não incorporados, com o que falhou: [%1]: %2."_s.arg(
                ATableName, BuildKeyValuesWhere(groupColumns.join(u';'), &ADataSet)));
    };
    TtlTableItem *item = fRun.SyncTask().Tables().FindItemByName(ATableName);
    auto flush = Finally([this] { fRun.Context().Log().FlushLog(); });
    int failed = 0;
    const auto refused = [&] {
        ++failed;
        ++fResult.Refused;
    };
    // The fields stay the table's while it is open: each parameter's is found once.
    AStatement.Bind(ADataSet);
    // The lines of the changes here that the unit's rows replaced: said once it is committed.
    QStringList replaced;
    std::size_t begin = 0;
    for (const std::size_t end : AJudgement.Ends) {
        // The program ends: between two units, each written whole or not at all.
        StopWhenAsked(ATableName);
        const std::size_t first = std::exchange(begin, end);
        // A row stamped past what this site takes refuses its unit before anything of it runs.
        if (const TVerdict verdict = AJudgement.Of(positions[first]);
            verdict == TVerdict::Ahead || verdict == TVerdict::Refused) {
            for (std::size_t i = first; i < end; ++i)
                if (const QString line = AJudgement.LineOf(positions[i]); !line.isEmpty()) {
                    ADataSet.SetRecNo(positions[i]);
                    log.WriteErrorLog(line);
                    break;
                }
            unitRefused();
            refused();
            continue;
        }
        TRowTransaction unit(AStatement.Query(), fRowTransaction);
        const qint64 counted = fResult.Written;
        TRowImport outcome = TRowImport::Declined;
        replaced.clear();
        for (std::size_t i = first; i < end && outcome != TRowImport::Refused; ++i) {
            ADataSet.SetRecNo(positions[i]);
            const QString line = AJudgement.LineOf(positions[i]);
            if (!AJudgement.Writes(positions[i])) {
                // A change here still to send that stands is named as it meets the row.
                if (!line.isEmpty())
                    log.WriteEventLog(line);
                continue;
            }
            bool accept = true;
            fHooks.BeforeImportRecord(ATableName, ADataSet, accept);
            if (!accept)
                continue;
            const TRowImport result = WriteUnitRow(ATableName, ADataSet, AStatement, item, grouped);
            if (result != TRowImport::Declined)
                outcome = result;
            if (result == TRowImport::Written && !line.isEmpty())
                replaced << line;
        }
        if (outcome == TRowImport::Refused) {
            fResult.Written = counted;
            unit.Rollback();
            unitRefused();
            refused();
        } else {
            unit.Commit();
            for (const QString &line : std::as_const(replaced))
                log.WriteEventLog(line);
            // A row of its own is written; what travels with it comes after, in the hook's own
            // transactions.
            if (!grouped && outcome == TRowImport::Written)
                GuardRow(
                    [&] {
                        fHooks.AfterImportRecord(ATableName, ADataSet);
                        return true;
                    },
                    [&](const EDatabaseError &AError) {
                        log.WriteErrorLog(u"Registo incorporado sem os registos que o acompanham: [%1]: %2."_s.arg(
                            ATableName, fRun.RowText(ATableName, ADataSet)));
                        log.WriteErrorLog(AError.Message());
                        refused();
                    });
        }
        fRun.Context().EventPump().ProcessEvents();
    }
    for (const QString &line : AJudgement.Stood)
        log.WriteEventLog(line);
    // A refused row or unit fails the table; the ones written stay written.
    return failed == 0 || NotImported(ATableName, u"registos seus foram recusados"_s);
}
