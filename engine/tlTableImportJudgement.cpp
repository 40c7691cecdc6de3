// Arriving rows against this site's own changes: which rows of an import are newer, unit by unit.

#include "engine/tlTableExecuter.h"

#include "engine/tlDBUtils.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/memtable/MemTable.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// Notes the keys of the arriving rows, works out how far back local changes matter, then reads
// those changes into fLocal for JudgeImport. True does not mean that changes were found: an
// untracked table, one without a key or one with no expected rows also gives true. False means
// that the read failed and the table must not be written.
bool TtlTableExecuter::LoadLocalChanges(const QString &ATableName, TkbmMemTable &ADataSet)
{
    // Cleared before the early returns, so that the changes and the time limit of the table before
    // are not used to judge this one.
    fLocal.Reset(ATableName, {});
    fLatestTaken = {};
    // A table whose rows carry no change here (not tracked) has nothing to stand against a row.
    if (!RunTables().LocalColumns(ATableName).FindField(u"TL$STAMP"_s))
        return true;
    // The rows meet as the update-or-insert matches them.
    QStringList key;
    for (const QString &column : ImportMatchingKey(ATableName).split(u';', Qt::SkipEmptyParts))
        key << column.trimmed();
    // With no matching key given, the rows meet by the table's primary key.
    if (key.isEmpty())
        key = RunTables().PrimaryKey(ATableName);
    if (key.isEmpty())
        return true;
    fLocal.Reset(ATableName, key);
    if (!fLocal.Bind(ADataSet))
        return true; // rows without their key: the statement refuses them as it always did
    // The program's end is looked at between two rows of each step: on a large exchange each
    // takes seconds.
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
        StopWhenAsked(ATableName);
        fLocal.Expect();
    }
    if (!fLocal.ExpectsAny())
        return true;

    QStringList columns;
    // A column name cannot be a parameter, so it is checked and quoted before it joins the text.
    // Identifier columns are read as text, the form in which the arriving keys are compared.
    for (const QString &column : std::as_const(key)) {
        if (!IsSafeSQLName(column))
            throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(column));
        const QString name = QuoteIdentifier(column);
        columns << (IsIdentifierColumn(column) ? u"uuid_to_char(%1) as %1"_s.arg(name) : name);
    }
    // And the changes here this task or another of this site still sends, that an arriving row
    // would replace: the line that says so names them.
    QDateTime oldest = fLocal.OldestExpected();
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    // The earlier start of the two exports counts. If the other task sends since 100 and this one
    // since 90, the result is 90; with no other task, value_or makes it this task's own start.
    std::optional<double> sendsSince = OtherExports(ATableName);
    if (TaskTypeExports(Task().TaskType()) && ExportsOwnRows(ATableName) && item && item->Active()
        && item->AllowExport())
        sendsSince = std::min(sendsSince.value_or(fExecuteSince), fExecuteSince);
    // A start of zero or less means that the export has no lower limit. The date is then left
    // invalid, and the query below reads each stamped row. Otherwise the read goes back to the
    // earlier of the oldest arriving stamp and the start of the export.
    if (oldest.isValid() && sendsSince) {
        const QDateTime since = *sendsSince > 0 ? DateTimeFromDelphi(*sendsSince) : QDateTime();
        oldest = since.isValid() ? std::min(oldest, since) : QDateTime();
    }
    std::unique_ptr<TpFIBDataSet> ds = CreateLocalDataSet(fTR1Local.get(), nullptr);
    // The cursor is closed before its transaction is committed, on an exception too.
    auto done = Finally([&] {
        ds->Close();
        CommitWhenActive(ds->Transaction());
    });
    try {
        TpFIBQuery &clock = ReadQuery();
        auto closed = Finally([&] { clock.Close(); });
        // The latest stamp an arriving row may carry is one day ahead of the database server's
        // clock, not of this machine's: at 10:00 today the limit is 10:00 tomorrow.
        clock.SetSQL(u"SELECT DATEADD(1 DAY TO CURRENT_TIMESTAMP) FROM RDB$DATABASE"_s);
        clock.Transaction()->EnsureActive();
        clock.ExecQuery();
        fLatestTaken = clock.Fields()[0]->AsDateTime();
        // Finished before the dataset opens. Both work in fTR1Local, and a commit made later would
        // end the transaction the dataset is reading in.
        clock.Close();
        CommitWhenActive(clock.Transaction());

        // Through the stamp's index: a row stamped before every arriving one is older than each.
        ds->SetSelectSQL(u"SELECT "_s + columns.join(u',')
                         + u",TL$STAMP,IIF(TL$UUID_UPDATE IS DISTINCT FROM TL$UUID_CREATE,1,0),"_s
                           "uuid_to_char(TL$UUID_UPDATE) FROM "_s
                         + SQLTableName(ATableName)
                         + (oldest.isValid() ? u" WHERE TL$STAMP >= :OLDEST"_s : u" WHERE TL$STAMP IS NOT NULL"_s));

        // The rows are passed over once, from first to last, so the dataset need not keep those
        // already read.
        ds->SetUniDirectional(true);
        ds->Transaction()->EnsureActive();
        // The parameter exists only in the text made for a valid date; the other form of the query
        // has none to set.
        if (oldest.isValid())
            ds->ParamByName(u"OLDEST"_s)->SetValue(oldest);
        ds->Open();
        // Fields are taken by position, in the order of the select list: the key columns, the
        // stamp, the local flag, the change identifier. With a key of two columns these are 0 and
        // 1, then 2, 3 and 4.
        std::vector<const TField *> keyFields;
        for (qsizetype i = 0; i < key.size(); ++i)
            keyFields.push_back(ds->Fields()[int(i)]);
        const TField *stamp = ds->Fields()[int(key.size())];
        // 1 when the identifiers of the last change and of the creation differ. IS DISTINCT FROM
        // gives an answer for nulls too, where a plain comparison would give none.
        const TField *local = ds->Fields()[int(key.size()) + 1];
        const TField *id = ds->Fields()[int(key.size()) + 2];
        for (ds->First(); !ds->Eof(); ds->Next()) {
            StopWhenAsked(ATableName);
            const QString text = TtlLocalChanges::KeyText(keyFields);
            // The query is limited by stamp, not by key, so it also returns rows that are not
            // arriving. Only those with an expected key are kept in memory.
            if (fLocal.Expects(text))
                fLocal.AddLocal(text, {stamp->IsNull() ? QDateTime() : stamp->AsDateTime(), local->AsInteger() == 1,
                                       id->IsNull() ? QString() : id->AsString().trimmed().toUpper()});
        }
    } catch (const EFIBRefusedError &e) {
        // Both handlers give up the whole table: going on would judge the rows against an
        // incomplete set of changes and could overwrite newer ones.
        StatementRefused(ATableName, e);
        return NotImported(ATableName, u"o servidor recusou a leitura das alterações dos seus registos"_s);
    } catch (const EValueError &e) {
        WriteErrorLog(u"Não foi possível ler as alterações dos registos da tabela [%1] nesta base de dados: os seus "
                      "registos não foram importados."_s.arg(ATableName));
        WriteErrorLog(e.Message());
        return NotImported(ATableName, u"as alterações dos seus registos nesta base de dados não se leem"_s);
    }
    return true;
}

// Made at first use and then kept. The clock read and the row probe share it, so each closes it
// and commits before the other can use it.
TpFIBQuery &TtlTableExecuter::ReadQuery()
{
    // Not the kit's second query, whose transaction is the one a row is written in.
    if (!fReadQuery)
        fReadQuery = CreateLocalQuery(fTR1Local.get());
    return *fReadQuery;
}

// Tells whether replacing this local change would lose something not yet sent. This task is asked
// first, by a probe of the database; another exporting task is judged by the stamp alone. A change
// not made here has nothing to send.
bool TtlTableExecuter::StillToBeSent(const QString &ATableName, TDataSet &ADataSet,
                                     const TtlLocalChanges::TChange &ALocal)
{
    if (!ALocal.Local)
        return false;
    if (SentByThisTask(ATableName, ADataSet, ALocal))
        return true;
    // Another task of this site that sends the table (an export-only task beside this
    // import-only one): the changes since its last window's start, by their stamp.
    const std::optional<double> other = OtherExports(ATableName);
    if (!other)
        return false;
    const QDateTime since = DateTimeFromDelphi(*other);
    // A window without a usable start covers each local change. Otherwise the start itself is
    // included: a change stamped in the same millisecond as the start is still to be sent.
    return *other <= 0 || !since.isValid()
           || TtlLocalChanges::StampMilliseconds(ALocal.Stamp) >= TtlLocalChanges::StampMilliseconds(since);
}

// The answer is kept per table under its upper-case name. An empty answer is kept as well, so a
// table that no other task sends is not looked up again for each row.
std::optional<double> TtlTableExecuter::OtherExports(const QString &ATableName)
{
    auto found = fOtherExports.constFind(ATableName.toUpper());
    if (found == fOtherExports.cend())
        found = fOtherExports.insert(ATableName.toUpper(), Task().OtherExportsSince(ATableName));
    return *found;
}

// Asks the database whether the row at the dataset's cursor falls within this task's export
// selection. The export's own condition is used, so that the two cannot disagree about which rows
// go out.
bool TtlTableExecuter::SentByThisTask(const QString &ATableName, TDataSet &ADataSet,
                                      const TtlLocalChanges::TChange &ALocal)
{
    if (!ALocal.Local || !TaskTypeExports(Task().TaskType()) || !ExportsOwnRows(ATableName))
        return false;
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (!item || !item->Active() || !item->AllowExport())
        return false;
    // The export's own selection of the row, open-ended: a row changed during this run goes with
    // the next one.
    static const double kNoEnd = DateTimeToDelphi(WallClock(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
    const QStringList &key = fLocal.KeyColumns();
    // The condition is put in parentheses because the key terms are joined to it with AND: an OR
    // inside it would otherwise let other rows match.
    QStringList terms{
        u'(' + ExportCondition(*item, fExecuteSince, kNoEnd, fRespectFilterSerie, RunTables().LocalColumns(ATableName))
        + u')'};
    QVariantList values;
    for (const QString &column : key) {
        // IS NOT DISTINCT FROM lets a null key part meet a null, which an equals sign would not.
        // The values are added in the order of the question marks, and identifiers are turned back
        // from text to their stored form.
        terms << QuoteIdentifier(column) + u" IS NOT DISTINCT FROM "_s
                     + (IsIdentifierColumn(column) ? u"char_to_uuid(?)"_s : u"?"_s);
        values << ADataSet.FieldByName(column)->Value();
    }
    TpFIBQuery &probe = ReadQuery();
    auto done = Finally([&] {
        probe.Close();
        CommitWhenActive(probe.Transaction());
    });
    // Only the row's existence matters, so one constant from one row is enough. Eof is read for
    // the return value before the guard closes the query.
    probe.SetSQL(u"SELECT FIRST 1 1 FROM "_s + SQLTableName(ATableName) + u" WHERE "_s + terms.join(u" AND "_s));
    probe.Transaction()->EnsureActive();
    probe.ExecWP(values);
    return !probe.Eof();
}

// Describes the row the bound dataset stands on, so the cursor must not have moved since the
// verdict's row was reached. Local stays empty when this database has no change for the key.
TtlTableExecuter::TRowVerdict TtlTableExecuter::DescribeRow(TVerdict AVerdict) const
{
    TRowVerdict row{AVerdict, fLocal.ArrivingKey(), std::nullopt, fLocal.ArrivingChange()};
    if (const TtlLocalChanges::TChange *local = fLocal.FindLocal(row.Key))
        row.Local = *local;
    return row;
}

// Groups the arriving rows into units and gives each row its verdict. False means that the units
// could not be made. True with Judged off means that the rows are to be written without a
// comparison.
bool TtlTableExecuter::JudgeImport(const QString &ATableName, TkbmMemTable &ADataSet, TJudgement &AJudgement)
{
    if (!ImportUnits(ATableName, ADataSet, ImportGroupColumns(ATableName), AJudgement.Positions, AJudgement.Ends))
        return false;
    // The rows are judged by their change: the table's own, not a child's imported with its
    // master, which stands or falls with it.
    AJudgement.Judged = fLocal.Table() == ATableName && fLocal.Bound();
    if (!AJudgement.Judged)
        return true;
    // Rows is indexed by record number, so its size follows from the highest one. For positions 4,
    // 2, 7 it gets 8 places, and the first verdict goes to place 4; places that no position names
    // stay at Write.
    int last = 0;
    std::vector<TtlRowJudgement::TRow> rows;
    rows.reserve(AJudgement.Positions.size());
    for (const int position : AJudgement.Positions) {
        StopWhenAsked(ATableName);
        last = std::max(last, position);
        // The cursor has to move first: the key and change taken next are those of the current
        // row.
        ADataSet.SetRecNo(position);
        rows.push_back({fLocal.ArrivingKey(), fLocal.ArrivingChange()});
    }
    // The verdicts come back in the order of Positions, not of the record numbers, which is why
    // the loop below maps them back.
    const std::vector<TVerdict> verdicts = TtlRowJudgement::Judge(rows, AJudgement.Ends, fLocal, fLatestTaken);
    AJudgement.Rows.assign(std::size_t(last) + 1, TVerdict::Write);
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        AJudgement.Rows[std::size_t(AJudgement.Positions[i])] = verdicts[i];
    return true;
}

// With no judgement at hand each row is written.
bool TtlTableExecuter::ImportWritesRow(int ARecNo) const
{
    return !fJudgement || fJudgement->Of(ARecNo) == TVerdict::Write;
}

QString TtlTableExecuter::StampText(const TtlLocalChanges::TChange &AChange)
{
    return AChange.Stamp.isValid() ? AChange.Stamp.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) : u"sem data"_s;
}

namespace {

// Two changes of a row at one millisecond: the change identifiers decide, as at every site.
bool IsTie(const TtlLocalChanges::TChange &ALocal, const TtlLocalChanges::TChange &AArriving)
{
    // Both stamps must be valid: two undated changes are not a tie.
    return ALocal.Stamp.isValid() && AArriving.Stamp.isValid()
           && TtlLocalChanges::StampMilliseconds(ALocal.Stamp) == TtlLocalChanges::StampMilliseconds(AArriving.Stamp);
}

} // namespace

// Counts a row that was not written under its reason, and keeps the first of each kind as the
// example for WriteStood. Verdicts not tested for here fall under Same, which keeps no example
// because its line names none.
void TtlTableExecuter::TStood::Add(TVerdict AVerdict, const TRowVerdict &ARow, const QString &AKey)
{
    const TFirst first{AKey, ARow.Local.value_or(TtlLocalChanges::TChange{}), ARow.Arriving};
    // The count is tested before it grows: the first call finds 0 and keeps the row, later ones
    // only add to the number.
    const auto count = [&](int &ACount, TFirst &AFirst) {
        if (ACount++ == 0)
            AFirst = first;
    };
    // A tie carries the Older verdict too, so it has to be tested before the plain Older case,
    // which would otherwise take it.
    if (AVerdict == TVerdict::Unstamped)
        count(Unstamped, FirstUnstamped);
    else if (AVerdict == TVerdict::Older && IsTie(first.Local, first.Arriving))
        count(Tied, FirstTied);
    else if (AVerdict == TVerdict::Older)
        count(Older, FirstOlder);
    else
        ++Same;
}

QString TtlTableExecuter::ChangedAtBothSitesText(const QString &ATableName, TDataSet &ADataSet,
                                                 const TRowVerdict &AVerdict) const
{
    // Any verdict but Write leaves this database's value in place, and the closing words follow
    // from that.
    const bool local = AVerdict.Verdict != TVerdict::Write;
    const TtlLocalChanges::TChange here = AVerdict.Local.value_or(TtlLocalChanges::TChange{});
    return u"O registo [%1]: %2 foi alterado nesta base de dados (%3) e na origem (%4) desde a última troca%5: fica "
           "%6."_s.arg(ATableName, RowText(ATableName, ADataSet), StampText(here), StampText(AVerdict.Arriving),
                       IsTie(here, AVerdict.Arriving)
                           ? u", no mesmo milissegundo, desempatadas pelo identificador da alteração (TL$UUID_UPDATE), "
                             "o maior ficando em todos os locais"_s
                           : QString(),
                       local ? u"o valor desta base de dados, que segue com a próxima exportação"_s
                             : u"o valor recebido"_s);
}

// Writes one line for each reason with its count and first row, instead of a line per row. A
// reason with no rows writes nothing.
void TtlTableExecuter::WriteStood(const QString &ATableName, const TStood &AStood) const
{
    // The key and the stamps go into one arg call: a percent sign and digit inside a key is then
    // not taken for a place still to be filled.
    if (AStood.Older > 0)
        WriteEventLog(u"Da tabela [%1], [%2] registos recebidos não foram escritos: esta base de dados tem uma "
                      "alteração mais recente de cada um, que fica (o primeiro: %3, alterado aqui a %4; o recebido, a "
                      "%5)."_s.arg(ATableName)
                          .arg(AStood.Older)
                          .arg(AStood.FirstOlder.Key, StampText(AStood.FirstOlder.Local),
                               StampText(AStood.FirstOlder.Arriving)));
    // One stamp serves both sides here, as a tie means the same millisecond.
    if (AStood.Tied > 0)
        WriteEventLog(u"Da tabela [%1], [%2] registos recebidos não foram escritos: esta base de dados tem uma "
                      "alteração de cada um do mesmo milissegundo, e o desempate pelo identificador da alteração "
                      "(TL$UUID_UPDATE), o mesmo em todos os locais, deixa a desta base de dados (o primeiro: %3, "
                      "alterado aqui e na origem a %4)."_s.arg(ATableName)
                          .arg(AStood.Tied)
                          .arg(AStood.FirstTied.Key, StampText(AStood.FirstTied.Local)));
    if (AStood.Unstamped > 0)
        WriteEventLog(u"Da tabela [%1], [%2] registos recebidos não foram escritos: chegaram sem a data da sua "
                      "alteração (TL$STAMP), e esta base de dados tem uma alteração datada de cada um, que fica (o "
                      "primeiro: %3, alterado aqui a %4)."_s.arg(ATableName)
                          .arg(AStood.Unstamped)
                          .arg(AStood.FirstUnstamped.Key, StampText(AStood.FirstUnstamped.Local)));
    if (AStood.Same > 0)
        WriteEventLog(u"Da tabela [%1], [%2] registos recebidos não foram escritos de novo: esta base de dados já tem "
                      "a alteração que trazem."_s.arg(ATableName)
                          .arg(AStood.Same));
}
