// A table's import: the row loop, one transaction per unit of work, and the row guard.

#include "engine/tlTableExecuter.h"

#include "engine/tlDBUtils.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/memtable/MemTable.h"

#include <QHash>

#include <utility>

using namespace Qt::StringLiterals;

// The transaction of one unit of an import (a row of its own, or the rows of a group):
// committed when it is written, rolled back when it is refused, and rolled back quietly when
// something else leaves it. While it is open, AOpen names it.
class TtlTableExecuter::TRowTransaction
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

TtlTableImport TtlTableExecuter::ExecuteImport(const QString &ATableName, TkbmMemTable &ADataSet)
{
    fImport = {};
    fImportTable = ATableName;
    auto pump = Finally([this] {
        fImportTable.clear();
        ProcessEvents();
    });
    if (!PrepareImportFilter(ATableName, ADataSet, fRespectFilterSerie)) {
        NotImported(ATableName, u"o seu filtro de importação não se aplica"_s);
        return fImport;
    }
    auto unfilter = Finally([&] {
        ADataSet.SetFiltered(false);
        ADataSet.SetFilter(QString());
    });
    auto forget = Finally([this] { fLocal.Reset({}, {}); });
    if (!LoadLocalChanges(ATableName, ADataSet) || !ImportTable(ATableName, ADataSet))
        NotImported(ATableName, u"não foi importada"_s);
    return fImport;
}

void TtlTableExecuter::StopWhenAsked(const QString &ATableName) const
{
    // What is written stands, each unit whole, and comes again in the next run as the same change.
    if (ATableName == fImportTable && Context().StopRequested())
        throw EtlRunStopped(
            u"A importação foi interrompida na tabela [%1], depois de [%2] registos escritos: o "
            "programa vai terminar, e a próxima execução importa o resto da sincronização."_s.arg(ATableName)
                .arg(fImport.Written));
}

bool TtlTableExecuter::NotImported(const QString &ATableName, const QString &AReason)
{
    if (ATableName == fImportTable && fImport.Failure.isEmpty())
        fImport.Failure = AReason;
    return false;
}

bool TtlTableExecuter::PrepareImportFilter(const QString &ATableName, TkbmMemTable &ADataSet, bool ARespect)
{
    if (!ADataSet.Active())
        return false;
    if (!fDBLocal->Connected() && !fDBLocal->Open(false))
        return false;
    TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (!item || !item->Active() || !item->AllowImport())
        return false;
    QString filter = item->ImportFilter().trimmed();
    const auto addList = [&](const QString &AField, const QString &AValues) {
        if (!ARespect || AValues.isEmpty() || !ADataSet.FindField(AField))
            return;
        const QString term = BuildValueListFilter(AField, AValues.toUpper(), false);
        // In parentheses: an OR in the item's own filter must not reach past the exclusions.
        filter = filter.isEmpty() ? term : u'(' + filter + u") AND "_s + term;
    };
    addList(u"SERIE"_s, Task().ImportFilterSerie());
    addList(u"FILIAL"_s, Task().ImportFilterFilial());
    ADataSet.SetFiltered(false);
    try {
        ADataSet.SetFilter(filter);
        ADataSet.SetFiltered(!filter.isEmpty());
    } catch (const EFilterError &e) {
        WriteErrorLog(
            u"O filtro de importação da tabela [%1] não é válido: os seus registos não foram importados."_s.arg(
                ATableName));
        WriteErrorLog(e.Message());
        return NotImported(ATableName, u"o seu filtro de importação não é válido"_s);
    }
    return true;
}

TtlTableImport TtlTableExecuter::ImportWithoutOwnRows(const QString &)
{
    return {};
}

bool TtlTableExecuter::ImportTable(const QString &ATableName, TkbmMemTable &ADataSet)
{
    if (!ADataSet.Active() || ATableName.isEmpty())
        return false;
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(fTW2Local.get());
    bool prepared = false;
    try {
        prepared = PrepareImportSQL(ATableName, *query);
    } catch (const EFIBRefusedError &e) {
        StatementRefused(ATableName, e);
        return NotImported(ATableName, u"o servidor recusou a sua instrução"_s);
    }
    if (!prepared)
        return false;
    TJudgement judgement;
    if (!JudgeImport(ATableName, ADataSet, judgement))
        return false;
    // A child table imported with its master row judges nothing: the master's judgement stands
    // again once the child is done.
    const TJudgement *outer = std::exchange(fJudgement, &judgement);
    auto restore = Finally([&] { fJudgement = outer; });
    bool accept = true;
    BeforeImportTable(ATableName, ADataSet, accept);
    if (!accept)
        return NotImported(ATableName, u"não é importada por esta tarefa"_s);
    const bool result = ImportDataSet(ATableName, ADataSet, *query, judgement);
    AfterImportTable(ATableName, ADataSet);
    return result;
}

void TtlTableExecuter::WriteRowProgress(TtlTableItem *AItem, TDataSet &ADataSet) const
{
    if (!AItem || AItem->PrimaryKey().isEmpty() || !Context().Log().ShowsProgress())
        return;
    Context().Log().WriteProgressLog(
        u"A incorporar registo: [%1]: %2."_s.arg(AItem->Name(), BuildKeyValuesWhere(AItem->PrimaryKey(), &ADataSet)));
}

void TtlTableExecuter::WriteUnitRefused(const QString &ATableName, TDataSet &ADataSet) const
{
    WriteErrorLog(u"Registo não incorporado com os registos que o acompanham: [%1]: %2."_s.arg(
        ATableName, RowText(ATableName, ADataSet)));
}

bool TtlTableExecuter::ImportUnits(const QString &ATableName, TkbmMemTable &ADataSet, const QStringList &AColumns,
                                   std::vector<int> &APositions, std::vector<std::size_t> &AEnds)
{
    APositions.clear();
    AEnds.clear();
    if (AColumns.isEmpty()) {
        for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
            StopWhenAsked(ATableName);
            APositions.push_back(ADataSet.RecNo());
            AEnds.push_back(APositions.size());
        }
        return true;
    }
    std::vector<const TField *> fields;
    for (const QString &column : AColumns) {
        const TField *field = ADataSet.FindField(column);
        if (!field) {
            WriteErrorLog(u"A tabela [%1] chegou sem a coluna [%2]: os seus registos não foram importados."_s.arg(
                ATableName, column));
            return NotImported(ATableName, u"chegou sem a coluna [%1]"_s.arg(column));
        }
        fields.push_back(field);
    }
    QStringList order;
    QHash<QString, QList<int>> positions;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
        StopWhenAsked(ATableName);
        const QString key = FieldsKeyText(fields, false);
        auto it = positions.find(key);
        if (it == positions.end()) {
            order << key;
            it = positions.insert(key, {});
        }
        it->append(ADataSet.RecNo());
    }
    for (const QString &key : std::as_const(order)) {
        for (const int position : std::as_const(positions[key]))
            APositions.push_back(position);
        AEnds.push_back(APositions.size());
    }
    return true;
}

TtlTableExecuter::TRowImport TtlTableExecuter::ImportRow(const QString &ATableName, TDataSet &ADataSet,
                                                         TpFIBQuery &AQuery, const TParamMap &AMap, TtlTableItem *AItem,
                                                         bool AInGroup)
{
    bool ran = false;
    bool declined = false;
    const bool written = GuardRow(
        [&] {
            if (!ExecuteImportRow(AQuery, AMap, AItem, ADataSet)) {
                declined = true;
                return true;
            }
            ran = true;
            if (!ImportRecordUnit(ATableName, ADataSet, *AQuery.Transaction())) {
                WriteUnitRefused(ATableName, ADataSet);
                return false;
            }
            if (AInGroup)
                AfterImportRecord(ATableName, ADataSet);
            return true;
        },
        [&](const EDatabaseError &AError) {
            AQuery.Close();
            WriteRowError(AError, ATableName, RowText(ATableName, ADataSet));
            // A row of its own names what went with it; a group has a line of its own.
            if (ran && !AInGroup)
                WriteUnitRefused(ATableName, ADataSet);
        });
    if (!written)
        return TRowImport::Refused;
    return declined ? TRowImport::Declined : TRowImport::Written;
}

bool TtlTableExecuter::ImportDataSet(const QString &ATableName, TkbmMemTable &ADataSet, TpFIBQuery &AQuery,
                                     const TJudgement &AJudgement)
{
    if (!ADataSet.Active())
        return false;
    const QStringList groupColumns = ImportGroupColumns(ATableName);
    const bool grouped = !groupColumns.isEmpty();
    const std::vector<int> &positions = AJudgement.Positions;
    const auto unitRefused = [&] {
        if (grouped)
            WriteErrorLog(u"Registos não incorporados, com o que falhou: [%1]: %2."_s.arg(
                ATableName, BuildKeyValuesWhere(groupColumns.join(u';'), &ADataSet)));
    };
    TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    auto flush = Finally([this] { Context().Log().FlushLog(); });
    int failed = 0;
    const auto refused = [&] {
        ++failed;
        ++fImport.Refused;
    };
    // The fields stay the table's while it is open: each parameter's is found once.
    const TParamMap map = MapParams(AQuery, ADataSet);
    TStood stood;
    // The unit's rows written, with their change, and the lines of the changes here they
    // replaced: taken once the unit is committed.
    QList<std::pair<QString, TtlLocalChanges::TChange>> written;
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
                if (AJudgement.Of(positions[i]) == TVerdict::Ahead) {
                    ADataSet.SetRecNo(positions[i]);
                    WriteErrorLog(u"O registo [%1]: %2 diz ter sido alterado a %3, mais de um dia à frente do "
                                  "relógio deste local: não é importado."_s.arg(
                                      ATableName, RowText(ATableName, ADataSet), StampText(fLocal.ArrivingChange())));
                    break;
                }
            unitRefused();
            refused();
            continue;
        }
        TRowTransaction unit(AQuery, fRowTransaction);
        const qint64 counted = fImport.Written;
        TRowImport outcome = TRowImport::Declined;
        written.clear();
        replaced.clear();
        for (std::size_t i = first; i < end && outcome != TRowImport::Refused; ++i) {
            ADataSet.SetRecNo(positions[i]);
            const TVerdict verdict = AJudgement.Of(positions[i]);
            if (verdict != TVerdict::Write) {
                const TRowVerdict row = DescribeRow(verdict);
                if (verdict == TVerdict::Older && row.Local && StillToBeSent(ATableName, ADataSet, *row.Local))
                    WriteEventLog(ChangedAtBothSitesText(ATableName, ADataSet, row));
                else
                    stood.Add(verdict, row, RowText(ATableName, ADataSet));
                continue;
            }
            bool accept = true;
            BeforeImportRecord(ATableName, ADataSet, accept);
            if (!accept)
                continue;
            const std::optional<TRowVerdict> row = AJudgement.Judged ? std::optional(DescribeRow(verdict))
                                                                     : std::nullopt;
            const bool replaces = row && row->Local && StillToBeSent(ATableName, ADataSet, *row->Local);
            const TRowImport result = ImportRow(ATableName, ADataSet, AQuery, map, item, grouped);
            if (result != TRowImport::Declined)
                outcome = result;
            if (result != TRowImport::Written || !row)
                continue;
            written.append({row->Key, row->Arriving});
            if (replaces)
                replaced << ChangedAtBothSitesText(ATableName, ADataSet, *row);
        }
        if (outcome == TRowImport::Refused) {
            fImport.Written = counted;
            unit.Rollback();
            unitRefused();
            refused();
        } else {
            unit.Commit();
            for (const auto &[key, change] : std::as_const(written))
                fLocal.Written(key, change);
            for (const QString &line : std::as_const(replaced))
                WriteEventLog(line);
            // A row of its own is written; what travels with it comes after, in the hook's own
            // transactions.
            if (!grouped && outcome == TRowImport::Written)
                GuardRow(
                    [&] {
                        AfterImportRecord(ATableName, ADataSet);
                        return true;
                    },
                    [&](const EDatabaseError &AError) {
                        WriteErrorLog(u"Registo incorporado sem os registos que o acompanham: [%1]: %2."_s.arg(
                            ATableName, RowText(ATableName, ADataSet)));
                        WriteErrorLog(AError.Message());
                        refused();
                    });
        }
        ProcessEvents();
    }
    WriteStood(ATableName, stood);
    // A refused row or unit fails the table; the ones written stay written.
    return failed == 0 || NotImported(ATableName, u"registos seus foram recusados"_s);
}

QString TtlTableExecuter::RowText(const QString &ATableName, TDataSet &ADataSet) const
{
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    QString key = item ? item->PrimaryKey() : QString();
    if (key.isEmpty())
        key = RunTables().PrimaryKey(ATableName).join(u';');
    return key.isEmpty() ? QString() : BuildKeyValuesWhere(key, &ADataSet);
}

void TtlTableExecuter::WriteRowError(const EDatabaseError &AError, const QString &ATableName,
                                     const QString &ARowText) const
{
    WriteErrorLog(AError.Message());
    if (const auto *server = dynamic_cast<const EFIBRefusedError *>(&AError))
        WriteErrorLog(server->SQLMessage());
    else
        WriteErrorLog(u"Valor recusado antes de chegar à base de dados: [%1]: %2."_s.arg(ATableName, ARowText));
}
