// A table's export: the selection of its changed rows and their copy into the in-memory table.

#include "engine/tlTableExecuter.h"

#include "engine/tlDBUtils.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/memtable/MemTable.h"

#include <QElapsedTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// RDB$FIELD_TYPE of a blob; sub-type 1 is text.
constexpr int kTextBlobType = 261;
// The in-row characters of all text blob columns of a row together: a longer row fetches fewer
// rows a request, and a text past its column's share is read as a blob.
constexpr int kInRowCharsOfARow = 16 * 1024;
// The rows whose longest text sizes the room in the row: the export's own first rows. When the
// lengths do not grow along the table, about one row in this many is longer and is read as a
// blob, at a small share of the cost of a second pass over every row and its texts.
constexpr int kInRowSampleRows = 1000;
// The room in the row that short texts get even when the first rows hold none or shorter ones:
// it costs a row next to nothing, where each such text read as a blob costs three requests.
constexpr int kInRowLeastChars = 256;

// A window bound as the condition writes it, to the millisecond as the stamps hold it: a
// bound cut to the second would leave the rows of the window's last second to the next run,
// or, read back rounded, to none; 0 is the Delphi epoch.
QString WindowLiteral(double AValue)
{
    const QDateTime when = DateTimeFromDelphi(AValue);
    const QDateTime bound = when.isValid() ? when : WallClock(DelphiEpoch());
    return FormatSQLDateTime(bound) + u'.' + QString::number(bound.time().msec()).rightJustified(3, u'0');
}

// The statements of a dataset are its own from now on, none generated.
void ResetStatements(TpFIBDataSet &ADataSet, const QString &ATableName)
{
    ADataSet.Close();
    ADataSet.SetInsertSQL(QString());
    ADataSet.SetUpdateSQL(QString());
    ADataSet.SetRefreshSQL(QString());
    ADataSet.SetDeleteSQL(QString());
    ADataSet.AutoUpdateOptions().UpdateTableName = ATableName;
}

} // namespace

void TtlTableExport::Count(const QString &ATableName)
{
    // A handful of tables, the same name row after row: the last one first.
    if (!Copied.isEmpty() && Copied.constLast().Table == ATableName) {
        ++Copied.last().Rows;
        return;
    }
    for (TTableRows &table : Copied)
        if (table.Table.compare(ATableName, Qt::CaseInsensitive) == 0) {
            ++table.Rows;
            return;
        }
    Copied.append({ATableName, 1});
}

qint64 TtlTableExport::CopiedRows(const QString &ATableName) const
{
    qint64 rows = 0;
    for (const TTableRows &table : Copied)
        if (ATableName.isEmpty() || table.Table.compare(ATableName, Qt::CaseInsensitive) == 0)
            rows += table.Rows;
    return rows;
}

TtlTableExport TtlTableExecuter::ExecuteExport(const QString &ATableName, TpFIBDataSet *ADataSet)
{
    TpFIBDataSet &ds = ADataSet ? *ADataSet : *fDS1Local;
    fMainWhereClause = ds.MainWhereClause();
    fExport = {};
    fExportTable = ATableName;
    auto done = Finally([&] {
        fExportTable.clear();
        CommitWhenActive(ds.Transaction());
    });
    bool changed = false;
    try {
        changed = PrepareExportDataSet(ATableName, ds, fExecuteSince, fExecuteUntil, fRespectFilterSerie);
    } catch (const EFIBRefusedError &e) {
        StatementRefused(ATableName, e);
        NotExported(ATableName, u"o servidor recusou a sua instrução"_s);
        return fExport;
    }
    // Not exported by this task, or no row changed: nothing to copy.
    if (changed && !ExportTable(ATableName, ds))
        NotExported(ATableName, u"os seus registos não puderam ser copiados"_s);
    return fExport;
}

bool TtlTableExecuter::NotExported(const QString &ATableName, const QString &AReason)
{
    if (ATableName == fExportTable && fExport.Failure.isEmpty())
        fExport.Failure = AReason;
    return false;
}

QString TtlTableExecuter::ExportCondition(const TtlTableItem &AItem, double ASince, double AUntil, bool ARespect,
                                          const TDataSet &AColumns, bool AHeldAhead) const
{
    // A change stamped ahead of the change clock (it replaced one that came from a site whose
    // clock is ahead) goes now, not once the clock has reached its stamp: within the day every
    // receiver takes. One stamped further ahead would be refused wherever it went, and waits.
    const bool ahead = fExportAheadOf > 0 && AUntil <= fExportAheadOf;
    const QString dayLimit = WindowLiteral(fExportDayLimit);
    const QString until = AHeldAhead ? u"(TL$STAMP > '%1')"_s.arg(dayLimit)
                          : ahead    ? u"((TL$STAMP < '%1') OR (TL$STAMP >= '%2')) AND (TL$STAMP <= '%3')"_s.arg(
                                   WindowLiteral(AUntil), WindowLiteral(fExportAheadOf), dayLimit)
                                  : u"(TL$STAMP < '%1')"_s.arg(WindowLiteral(AUntil));
    QString condition = u"(TL$STAMP >= '%1') AND %2 AND (TL$UUID_CREATE <> TL$UUID_UPDATE) AND "
                        "(TL$UUID_UPDATE is not null)"_s.arg(WindowLiteral(ASince), until);
    const auto addList = [&](const QString &AField, const QString &AValues) {
        if (ARespect && !AValues.isEmpty() && AColumns.FindField(AField))
            condition += u" AND "_s + BuildValueListFilter(AField, AValues.toUpper(), true);
    };
    addList(u"SERIE"_s, Task().ExportFilterSerie());
    addList(u"FILIAL"_s, Task().ExportFilterFilial());
    // In parentheses: an OR in the task's own condition must not reach past the window.
    if (!AItem.ExportFilter().trimmed().isEmpty())
        condition += u" AND ("_s + AItem.ExportFilter() + u')';
    return condition;
}

bool TtlTableExecuter::PrepareExportDataSet(const QString &ATableName, TpFIBDataSet &ADataSet, double ASince,
                                            double AUntil, bool ARespect)
{
    if (!fDBLocal->Connected() && !fDBLocal->Open(false))
        return false;
    TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (!item || !item->Active() || !item->AllowExport())
        return false;
    PrepareDontExportFields(item->DontExportFields());

    QStringList columns;
    std::vector<TFIBColumnInfo> textBlobs;
    {
        auto commit = Finally([&] { CommitWhenActive(fTR2Local.get()); });
        fTR2Local->EnsureActive();
        for (const TFIBColumnInfo &info : GetTableColumns(*fDBLocal, ATableName, fTR2Local.get())) {
            const QString &name = info.Name;
            if (item->DontExportFields().contains(name, Qt::CaseInsensitive))
                continue;
            const QString column = QuoteIdentifier(name);
            columns << (IsIdentifierColumn(name) ? u"uuid_to_char(%1) as %1"_s.arg(column) : column);
            if (info.FieldType == kTextBlobType && info.SubType == 1)
                textBlobs.push_back(info);
        }
    }
    const QString table = SQLTableName(ATableName);
    ResetStatements(ADataSet, ATableName);
    ADataSet.SetMainWhereClause(QString());
    ADataSet.SetSelectSQL(u"SELECT "_s + columns.join(u',') + u" FROM "_s + table);
    ADataSet.Transaction()->EnsureActive();
    CreateFIBFields(&ADataSet);

    const QString condition = ExportCondition(*item, ASince, AUntil, ARespect, ADataSet);
    ADataSet.SetMainWhereClause(condition);

    TpFIBQuery &probe = *fQR2Local;
    auto done = Finally([&] {
        probe.Close();
        CommitWhenActive(probe.Transaction());
    });
    if (fExportAheadOf > 0 && AUntil <= fExportAheadOf) {
        probe.SetSQL(u"SELECT COUNT(*), MIN(TL$STAMP) FROM "_s + table + u" WHERE "_s
                     + ExportCondition(*item, ASince, AUntil, ARespect, ADataSet, true));
        probe.Transaction()->EnsureActive();
        probe.ExecQuery();
        // A family's child tables count in with their master's.
        if (const qint64 held = probe.Fields()[0]->AsInt64(); held > 0) {
            fExport.HeldAhead += held;
            const QDateTime first = probe.Fields()[1]->AsDateTime();
            if (!fExport.FirstHeldAhead.isValid() || first < fExport.FirstHeldAhead)
                fExport.FirstHeldAhead = first;
        }
        probe.Close();
    }
    probe.SetSQL(u"SELECT FIRST 1 1 FROM "_s + table + u" WHERE "_s + condition);
    probe.Transaction()->EnsureActive();
    probe.ExecQuery();
    if (probe.Eof())
        return false;
    if (!textBlobs.empty())
        ReadTextBlobsInRow(ADataSet, table, condition, columns, textBlobs);
    return true;
}

void TtlTableExecuter::ReadTextBlobsInRow(TpFIBDataSet &ADataSet, const QString &ATable, const QString &ACondition,
                                          QStringList AColumns, const std::vector<TFIBColumnInfo> &ATextBlobs)
{
    // The longest text of each text blob column among the first rows, in bytes (never fewer
    // than its characters), sizes its room in the row: a short text then comes with its row
    // instead of as a blob read of its own (three requests to the server), and only a text
    // longer than the room is read as a blob.
    TpFIBQuery &probe = *fQR2Local;
    probe.Close();
    QStringList lengths, texts;
    for (const TFIBColumnInfo &blob : ATextBlobs) {
        const QString column = QuoteIdentifier(blob.Name);
        lengths << u"MAX(OCTET_LENGTH(S.%1))"_s.arg(column);
        texts << column;
    }
    probe.SetSQL(u"SELECT %1 FROM (SELECT FIRST %2 %3 FROM %4 WHERE %5) S"_s.arg(
        lengths.join(u','), QString::number(kInRowSampleRows), texts.join(u','), ATable, ACondition));
    probe.Transaction()->EnsureActive();
    probe.ExecQuery();
    std::vector<qint64> longest;
    for (int i = 0; i < probe.FieldCount(); ++i)
        longest.push_back(probe.Fields()[i]->IsNull() ? 0 : probe.Fields()[i]->AsInt64());
    probe.Close();
    const int share = std::max(1, kInRowCharsOfARow / int(ATextBlobs.size()));
    for (std::size_t i = 0; i < ATextBlobs.size(); ++i) {
        const TFIBColumnInfo &blob = ATextBlobs[i];
        probe.SetSQL(u"SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS WHERE RDB$CHARACTER_SET_ID = ?"_s);
        probe.ExecWP({blob.CharSetId});
        const QString charSet = probe.Eof() ? QString() : probe.Fields()[0]->AsString();
        probe.Close();
        if (charSet.isEmpty())
            continue; // read as blobs
        const int room = std::min(kMaxInRowChars, share);
        const int chars = int(std::min<qint64>(std::max<qint64>(longest[i], kInRowLeastChars), room));
        const QString column = QuoteIdentifier(blob.Name);
        const qsizetype at = AColumns.indexOf(column);
        if (at >= 0)
            AColumns[at] = TextBlobInRowItems(column, blob.Name, chars, charSet);
    }
    ADataSet.SetSelectSQL(u"SELECT "_s + AColumns.join(u',') + u" FROM "_s + ATable);
    CreateFIBFields(&ADataSet);
}

bool TtlTableExecuter::ExportTable(const QString &ATableName, TpFIBDataSet &ADataSet)
{
    TkbmMemTable *table = RunTables().FindOrAddMemDataSet(ATableName, &ADataSet);
    if (!table)
        return NotExported(ATableName, u"a sua tabela em memória não pôde ser feita"_s);
    bool accept = true;
    BeforeExportTable(ATableName, ADataSet, *table, accept);
    if (!accept)
        return NotExported(ATableName, u"não é exportada por esta tarefa"_s);
    const bool result = CopyRecords(ATableName, ADataSet, *table);
    AfterExportTable(ATableName, ADataSet, *table);
    return result;
}

bool TtlTableExecuter::CopyRecords(const QString &ATableName, TpFIBDataSet &ASource, TkbmMemTable &ATarget)
{
    // A row the layer cannot read (a value no field type here can keep) stops the table: the
    // rows after it cannot be reached, and none of them may go missing unseen.
    const auto unreadable = [&](const EValueError &AError) {
        WriteErrorLog(u"Não foi possível ler os registos da tabela [%1]."_s.arg(ATableName));
        WriteErrorLog(AError.Message());
        return NotExported(ATableName, u"os seus registos não se leem"_s);
    };
    // Each row is copied once, front to back: the source keeps only the current one.
    ASource.SetUniDirectional(true);
    auto bidirectional = Finally([&] { ASource.SetUniDirectional(false); });
    try {
        ASource.Open();
        ASource.First();
    } catch (const EValueError &e) {
        return unreadable(e);
    }
    if (ASource.Eof())
        return true;
    if (!ATarget.Active())
        ATarget.Open();
    // The field lists stay the same for the whole table: match them by name once.
    const TFields &sourceFields = ASource.Fields();
    QList<TField *> targets;
    targets.reserve(sourceFields.Count());
    for (int i = 0; i < sourceFields.Count(); ++i)
        targets.append(ATarget.FindField(sourceFields[i]->FieldName()));
    // The window stays responsive without paying for a pump on every row.
    QElapsedTimer sincePump;
    sincePump.start();
    int rowsSincePump = 0;
    int failed = 0;
    // The rows that go with a master are copied with it, whole: only the table's own rows stop.
    const bool stoppable = ATableName == fExportTable;
    while (!ASource.Eof()) {
        if (stoppable && Context().StopRequested())
            throw EtlRunStopped(ExportStoppedText());
        bool accept = true;
        BeforeExportRecord(ATableName, ASource, ATarget, accept);
        if (accept) {
            bool whole = GuardRow(
                [&] {
                    CopyRow(ATableName, ASource, ATarget, targets);
                    return true;
                },
                [&](const EDatabaseError &AError) {
                    WriteErrorLog(u"Registo não exportado: [%1]: %2."_s.arg(ATableName, RowText(ATableName, ASource)));
                    WriteErrorLog(AError.Message());
                });
            if (whole) {
                fExport.Count(ATableName);
                fExportRowRefusal.reset();
                whole = GuardRow(
                    [&] {
                        AfterExportRecord(ATableName, ASource, ATarget);
                        return !fExportRowRefusal;
                    },
                    [&](const EDatabaseError &AError) { fExportRowRefusal = AError.Message(); });
                if (!whole) {
                    // The row went out without the rows that travel with it.
                    WriteErrorLog(u"Registo exportado sem os registos que o acompanham: [%1]: %2."_s.arg(
                        ATableName, RowText(ATableName, ASource)));
                    WriteErrorLog(*fExportRowRefusal);
                }
            }
            if (!whole) {
                ++failed;
                // A child's row refused counts under the master row it travels with.
                if (ATableName == fExportTable)
                    ++fExport.Refused;
            }
            if (++rowsSincePump >= 256 || sincePump.hasExpired(50)) {
                ProcessEvents();
                rowsSincePump = 0;
                sincePump.restart();
            }
        }
        try {
            ASource.Next();
        } catch (const EValueError &e) {
            return unreadable(e);
        }
    }
    if (rowsSincePump > 0)
        ProcessEvents();
    return failed == 0 || NotExported(ATableName, u"registos seus não foram exportados"_s);
}

void TtlTableExecuter::CopyRow(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                               const QList<TField *> &ATargets)
{
    ATarget.Append();
    // Whatever stops the copy, no half-copied row stays behind.
    auto cancel = OnFailure([&] { ATarget.Cancel(); });
    const TFields &fields = ASource.Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        TField &field = *fields[i];
        bool accept = true;
        BeforeExportField(ATableName, field, accept);
        if (!accept)
            continue;
        if (TField *target = ATargets.value(i)) {
            if (target->ReadOnly()) {
                target->SetReadOnly(false);
                auto restore = Finally([&] { target->SetReadOnly(true); });
                target->SetValue(field.Value());
            } else {
                target->SetValue(field.Value());
            }
        }
        AfterExportField(ATableName, field);
    }
    ATarget.Post();
}

void TtlTableExecuter::RefuseExportedRow(const QString &AWhy)
{
    if (!fExportRowRefusal)
        fExportRowRefusal = AWhy;
}
