#include "engine/tlTableExecuter.h"

#include "engine/tlDBUtils.h"
#include "engine/tlRunTables.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/memtable/MemTable.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kSistema = u"SISTEMA"_s;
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

// The error lines of a table whose statement the server refused while it was made ready (a
// name it cannot take, a filter that does not compile): the table fails, the other tables go
// on. A lost connection is no fault of the table's and leaves the run.
bool StatementRefused(const TtlRunContext &AContext, const QString &ATableName, const EFIBRefusedError &AError)
{
    AContext.Log().WriteErrorLog(u"O servidor recusou a instrução da tabela [%1]."_s.arg(ATableName));
    AContext.Log().WriteErrorLog(AError.Message());
    return false;
}

} // namespace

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

TtlTableExecuter::TtlTableExecuter(TtlTaskExecuter &ATaskExecuter)
    : fTaskExecuter(ATaskExecuter), fLocalKit(ATaskExecuter.LocalKit())
{
    TtlSyncTask &task = ATaskExecuter.SyncTask();
    fExecuteSince = task.ExecuteSince();
    fExecuteUntil = task.ExecuteUntil();
    fExportAheadOf = task.ExportAheadOf();
    if (!fLocalKit.Open())
        throw EAbort();
}

TtlTableExecuter::~TtlTableExecuter()
{
    // The next table of the run finds the kit's datasets as this one found them.
    for (TpFIBDataSet *ds : {fDS1Local.get(), fDS2Local.get()})
        ds->Close();
}

void TtlTableExecuter::Register(TtlTableExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlTableExecuter>(kAnyTableName);
}

void TtlTableExecuter::UnRegister(TtlTableExecuterRegistry &ARegistry)
{
    ARegistry.Unregister<TtlTableExecuter>();
}

TtlSyncTask &TtlTableExecuter::Task() const
{
    return fTaskExecuter.SyncTask();
}

const TtlRunContext &TtlTableExecuter::Context() const
{
    return fTaskExecuter.Context();
}

void TtlTableExecuter::WriteEventLog(const QString &AText) const
{
    Context().Log().WriteEventLog(AText);
}

void TtlTableExecuter::WriteErrorLog(const QString &AText) const
{
    Context().Log().WriteErrorLog(AText);
}

void TtlTableExecuter::ProcessEvents() const
{
    Context().EventPump().ProcessEvents();
}

// ================================================================ export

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
        StatementRefused(Context(), ATableName, e);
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
    // A change stamped ahead of the server's clock (it replaced one that came from a site whose
    // clock is ahead) goes now, not once the clock has reached its stamp: within the day every
    // receiver takes. One stamped further ahead would be refused wherever it went, and waits.
    const bool ahead = fExportAheadOf > 0 && AUntil <= fExportAheadOf;
    const QString dayAhead = WindowLiteral(fExportAheadOf + 1.0);
    const QString until = AHeldAhead ? u"(TL$STAMP > '%1')"_s.arg(dayAhead)
                          : ahead    ? u"((TL$STAMP < '%1') OR (TL$STAMP > '%2' AND TL$STAMP <= '%3'))"_s.arg(
                                        WindowLiteral(AUntil), WindowLiteral(fExportAheadOf), dayAhead)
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
    while (!ASource.Eof()) {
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

// ================================================================ import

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

bool TtlTableExecuter::NotImported(const QString &ATableName, const QString &AReason)
{
    if (ATableName == fImportTable && fImport.Failure.isEmpty())
        fImport.Failure = AReason;
    return false;
}

bool TtlTableExecuter::LoadLocalChanges(const QString &ATableName, TkbmMemTable &ADataSet)
{
    fLocal.Reset(ATableName, {});
    fLatestTaken = {};
    // A table whose rows carry no change here (not tracked) has nothing to stand against a row.
    if (!RunTables().LocalColumns(ATableName).FindField(u"TL$STAMP"_s))
        return true;
    // The rows meet as the update-or-insert matches them.
    QStringList key;
    for (const QString &column : ImportMatchingKey(ATableName).split(u';', Qt::SkipEmptyParts))
        key << column.trimmed();
    if (key.isEmpty())
        key = RunTables().PrimaryKey(ATableName);
    if (key.isEmpty())
        return true;
    fLocal.Reset(ATableName, key);
    if (!fLocal.Bind(ADataSet))
        return true; // rows without their key: the statement refuses them as it always did
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
        fLocal.Expect();
    if (!fLocal.ExpectsAny())
        return true;

    QStringList columns;
    for (const QString &column : std::as_const(key)) {
        if (!IsSafeSQLName(column))
            throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(column));
        const QString name = QuoteIdentifier(column);
        columns << (IsIdentifierColumn(column) ? u"uuid_to_char(%1) as %1"_s.arg(name) : name);
    }
    // And the changes here this task still sends, that an arriving row would replace: the line
    // that says so names them.
    QDateTime oldest = fLocal.OldestExpected();
    const TtlTableItem *item = Task().Tables().FindItemByName(ATableName);
    if (oldest.isValid() && TaskTypeExports(Task().TaskType()) && ExportsOwnRows(ATableName) && item
        && item->Active() && item->AllowExport()) {
        const QDateTime since = DateTimeFromDelphi(fExecuteSince);
        oldest = since.isValid() ? std::min(oldest, since) : QDateTime();
    }
    std::unique_ptr<TpFIBDataSet> ds = CreateLocalDataSet(fTR1Local.get(), nullptr);
    auto done = Finally([&] {
        ds->Close();
        CommitWhenActive(ds->Transaction());
    });
    try {
        TpFIBQuery &clock = ReadQuery();
        auto closed = Finally([&] { clock.Close(); });
        clock.SetSQL(u"SELECT DATEADD(1 DAY TO CURRENT_TIMESTAMP) FROM RDB$DATABASE"_s);
        clock.Transaction()->EnsureActive();
        clock.ExecQuery();
        fLatestTaken = clock.Fields()[0]->AsDateTime();
        clock.Close();
        CommitWhenActive(clock.Transaction());

        // Through the stamp's index: a row stamped before every arriving one is older than each.
        ds->SetSelectSQL(u"SELECT "_s + columns.join(u',')
                         + u",TL$STAMP,IIF(TL$UUID_UPDATE IS DISTINCT FROM TL$UUID_CREATE,1,0),"_s
                           "uuid_to_char(TL$UUID_UPDATE) FROM "_s
                         + SQLTableName(ATableName)
                         + (oldest.isValid() ? u" WHERE TL$STAMP >= :OLDEST"_s : u" WHERE TL$STAMP IS NOT NULL"_s));

        ds->SetUniDirectional(true);
        ds->Transaction()->EnsureActive();
        if (oldest.isValid())
            ds->ParamByName(u"OLDEST"_s)->SetValue(oldest);
        ds->Open();
        std::vector<const TField *> keyFields;
        for (qsizetype i = 0; i < key.size(); ++i)
            keyFields.push_back(ds->Fields()[int(i)]);
        const TField *stamp = ds->Fields()[int(key.size())];
        const TField *local = ds->Fields()[int(key.size()) + 1];
        const TField *id = ds->Fields()[int(key.size()) + 2];
        for (ds->First(); !ds->Eof(); ds->Next()) {
            const QString text = TtlLocalChanges::KeyText(keyFields);
            if (fLocal.Expects(text))
                fLocal.AddLocal(text, {stamp->IsNull() ? QDateTime() : stamp->AsDateTime(), local->AsInteger() == 1,
                                       id->IsNull() ? QString() : id->AsString().trimmed().toUpper()});
        }
    } catch (const EFIBRefusedError &e) {
        StatementRefused(Context(), ATableName, e);
        return NotImported(ATableName, u"o servidor recusou a leitura das alterações dos seus registos"_s);
    } catch (const EValueError &e) {
        WriteErrorLog(u"Não foi possível ler as alterações dos registos da tabela [%1] nesta base de dados: os seus "
                      "registos não foram importados."_s.arg(ATableName));
        WriteErrorLog(e.Message());
        return NotImported(ATableName, u"as alterações dos seus registos nesta base de dados não se leem"_s);
    }
    return true;
}

TpFIBQuery &TtlTableExecuter::ReadQuery()
{
    // Not the kit's second query, whose transaction is the one a row is written in.
    if (!fReadQuery)
        fReadQuery = CreateLocalQuery(fTR1Local.get());
    return *fReadQuery;
}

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
    QStringList terms{u'(' + ExportCondition(*item, fExecuteSince, kNoEnd, fRespectFilterSerie,
                                             RunTables().LocalColumns(ATableName))
                      + u')'};
    QVariantList values;
    for (const QString &column : key) {
        terms << QuoteIdentifier(column) + u" IS NOT DISTINCT FROM "_s
                     + (IsIdentifierColumn(column) ? u"char_to_uuid(?)"_s : u"?"_s);
        values << ADataSet.FieldByName(column)->Value();
    }
    TpFIBQuery &probe = ReadQuery();
    auto done = Finally([&] {
        probe.Close();
        CommitWhenActive(probe.Transaction());
    });
    probe.SetSQL(u"SELECT FIRST 1 1 FROM "_s + SQLTableName(ATableName) + u" WHERE "_s + terms.join(u" AND "_s));
    probe.Transaction()->EnsureActive();
    probe.ExecWP(values);
    return !probe.Eof();
}

TtlTableExecuter::TVerdict TtlTableExecuter::JudgeRow(const TtlLocalChanges::TChange *ALocal,
                                                      const TtlLocalChanges::TChange &AArriving) const
{
    if (AArriving.Stamp.isValid() && fLatestTaken.isValid()
        && TtlLocalChanges::StampMilliseconds(AArriving.Stamp) > TtlLocalChanges::StampMilliseconds(fLatestTaken))
        return TVerdict::Ahead;
    if (!ALocal)
        return TVerdict::Write;
    switch (TtlLocalChanges::Compare(*ALocal, AArriving)) {
    case TtlLocalChanges::TOrder::Newer: return TVerdict::Write;
    case TtlLocalChanges::TOrder::Older: return TVerdict::Older;
    case TtlLocalChanges::TOrder::Same: break;
    }
    return TVerdict::Same;
}

TtlTableExecuter::TRowVerdict TtlTableExecuter::DescribeRow(TVerdict AVerdict) const
{
    TRowVerdict row{AVerdict, fLocal.ArrivingKey(), std::nullopt, fLocal.ArrivingChange()};
    if (const TtlLocalChanges::TChange *local = fLocal.FindLocal(row.Key))
        row.Local = *local;
    return row;
}

namespace {

bool IsLater(const std::optional<TtlLocalChanges::TChange> &ALatest, const TtlLocalChanges::TChange &AChange)
{
    return AChange.Stamp.isValid()
           && (!ALatest
               || TtlLocalChanges::StampMilliseconds(AChange.Stamp) > TtlLocalChanges::StampMilliseconds(ALatest->Stamp));
}

} // namespace

bool TtlTableExecuter::JudgeImport(const QString &ATableName, TkbmMemTable &ADataSet, TJudgement &AJudgement)
{
    if (!ImportUnits(ATableName, ADataSet, ImportGroupColumns(ATableName), AJudgement.Positions, AJudgement.Ends))
        return false;
    // The rows are judged by their change: the table's own, not a child's imported with its
    // master, which stands or falls with it.
    AJudgement.Judged = fLocal.Table() == ATableName && fLocal.Bound();
    if (!AJudgement.Judged)
        return true;
    int last = 0;
    for (const int position : AJudgement.Positions)
        last = std::max(last, position);
    AJudgement.Rows.assign(std::size_t(last) + 1, TVerdict::Write);
    // A key that comes twice is judged the second time against the first, written before it.
    QHash<QString, TtlLocalChanges::TChange> earlier;
    std::vector<std::pair<QString, TtlLocalChanges::TChange>> unit;
    std::size_t begin = 0;
    for (const std::size_t end : AJudgement.Ends) {
        bool newer = false, older = false, ahead = false;
        std::optional<TtlLocalChanges::TChange> latestLocal, latestArriving;
        unit.clear();
        for (std::size_t i = std::exchange(begin, end); i < end; ++i) {
            ADataSet.SetRecNo(AJudgement.Positions[i]);
            unit.emplace_back(fLocal.ArrivingKey(), fLocal.ArrivingChange());
            const auto &[key, arriving] = unit.back();
            const auto found = earlier.constFind(key);
            const TtlLocalChanges::TChange *local = found != earlier.cend() ? &*found : fLocal.FindLocal(key);
            const TVerdict verdict = JudgeRow(local, arriving);
            AJudgement.Rows[std::size_t(AJudgement.Positions[i])] = verdict;
            newer = newer || verdict == TVerdict::Write;
            older = older || verdict == TVerdict::Older;
            ahead = ahead || verdict == TVerdict::Ahead;
            if (local && IsLater(latestLocal, *local))
                latestLocal = *local;
            if (IsLater(latestArriving, arriving))
                latestArriving = arriving;
        }
        // A unit whose rows disagree is settled as a family at its master: the later of the
        // latest changes on each side stands whole.
        const std::size_t first = end - unit.size();
        const bool whole = newer
                           && (!older || !latestLocal || !latestArriving
                               || TtlLocalChanges::Compare(*latestLocal, *latestArriving)
                                      == TtlLocalChanges::TOrder::Newer);
        for (std::size_t i = first; i < end; ++i) {
            TVerdict &verdict = AJudgement.Rows[std::size_t(AJudgement.Positions[i])];
            if (ahead)
                verdict = verdict == TVerdict::Ahead ? TVerdict::Ahead : TVerdict::Refused;
            else if (whole)
                verdict = TVerdict::Write;
            else if (verdict == TVerdict::Write)
                verdict = TVerdict::Older;
            const auto &[key, arriving] = unit[i - first];
            if (verdict == TVerdict::Write && arriving.Stamp.isValid() && fLocal.Repeated(key))
                earlier.insert(key, arriving);
        }
    }
    return true;
}

bool TtlTableExecuter::ImportWritesRow(int ARecNo) const
{
    return !fJudgement || fJudgement->Of(ARecNo) == TVerdict::Write;
}

namespace {

QString StampText(const TtlLocalChanges::TChange &AChange)
{
    return AChange.Stamp.isValid() ? AChange.Stamp.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) : u"sem data"_s;
}

} // namespace

QString TtlTableExecuter::ChangedAtBothSitesText(const QString &ATableName, TDataSet &ADataSet,
                                                 const TRowVerdict &AVerdict) const
{
    const bool local = AVerdict.Verdict != TVerdict::Write;
    return u"O registo [%1]: %2 foi alterado nesta base de dados (%3) e na origem (%4) desde a última troca: fica "
           "%5."_s.arg(ATableName, RowText(ATableName, ADataSet), StampText(AVerdict.Local.value_or(TtlLocalChanges::TChange{})),
                       StampText(AVerdict.Arriving),
                       local ? u"o valor desta base de dados, que segue com a próxima exportação"_s
                             : u"o valor recebido"_s);
}

void TtlTableExecuter::WriteStood(const QString &ATableName, const TStood &AStood) const
{
    if (AStood.Older > 0)
        WriteEventLog(u"Da tabela [%1], [%2] registos recebidos não foram escritos: esta base de dados tem uma "
                      "alteração mais recente de cada um, que fica (o primeiro: %3, alterado aqui a %4; o recebido, a "
                      "%5)."_s.arg(ATableName)
                          .arg(AStood.Older)
                          .arg(AStood.FirstKey, StampText(AStood.FirstLocal), StampText(AStood.FirstArriving)));
    if (AStood.Same > 0)
        WriteEventLog(u"Da tabela [%1], [%2] registos recebidos não foram escritos de novo: esta base de dados já tem "
                      "a alteração que trazem."_s.arg(ATableName)
                          .arg(AStood.Same));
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

bool TtlTableExecuter::ImportTable(const QString &ATableName, TkbmMemTable &ADataSet)
{
    if (!ADataSet.Active() || ATableName.isEmpty())
        return false;
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(fTW2Local.get());
    bool prepared = false;
    try {
        prepared = PrepareImportSQL(ATableName, *query);
    } catch (const EFIBRefusedError &e) {
        StatementRefused(Context(), ATableName, e);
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

QString TtlTableExecuter::GetPrimaryKey(TtlTableItem *AItem, const QString &ATableName)
{
    if (AItem && !AItem->PrimaryKey().isEmpty())
        return AItem->PrimaryKey();
    return RunTables().PrimaryKey(ATableName).join(u';');
}

bool TtlTableExecuter::PrepareImportSQL(const QString &ATableName, TpFIBQuery &AQuery)
{
    fImportSqlCommand.clear();
    QStringList skip;
    QString key;
    if (TtlTableItem *item = Task().Tables().FindItemByName(ATableName)) {
        key = GetPrimaryKey(item, item->Name());
        if (item->PrimaryKey().isEmpty())
            item->SetPrimaryKey(key);
        PrepareDontImportFields(item->DontImportFields());
        skip = item->DontImportFields();
    } else {
        key = GetPrimaryKey(nullptr, ATableName);
    }
    // The database's primary key decides which row an update-or-insert replaces; without one a
    // plain insert would add every row again at each import.
    const QStringList tableKey = RunTables().PrimaryKey(ATableName);
    if (tableKey.isEmpty()) {
        WriteErrorLog(
            u"A tabela [%1] não tem chave primária na base de dados: os seus registos não foram importados."_s.arg(
                ATableName));
        return NotImported(ATableName, u"não tem chave primária na base de dados"_s);
    }

    fImportSqlCommand = BuildInsertSQL(ATableName, &RunTables().LocalColumns(ATableName), skip);
    if (!key.isEmpty() && !fImportSqlCommand.isEmpty()) {
        fImportSqlCommand.prepend(u"UPDATE OR "_s);
        // A family's key that is not the table's primary key: the row it names is the one
        // replaced (a key the table holds unique, not the number each site gives the row).
        const QStringList matching = ImportMatchingKey(ATableName).split(u';', Qt::SkipEmptyParts);
        const auto upper = [](QStringList AList) {
            for (QString &name : AList)
                name = name.trimmed().toUpper();
            AList.sort();
            return AList;
        };
        if (!matching.isEmpty() && upper(matching) != upper(tableKey)) {
            QStringList columns;
            for (const QString &name : matching) {
                if (!IsSafeSQLName(name.trimmed()))
                    throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(name));
                columns << QuoteIdentifier(name.trimmed());
            }
            fImportSqlCommand += u" MATCHING ("_s + columns.join(u',') + u')';
        }
    }
    AQuery.SetSQL(QString());
    if (fImportSqlCommand.isEmpty())
        return NotImported(ATableName, u"não tem colunas que se possam escrever"_s);
    // The written row's first key column comes back with the execution: a row written is known
    // without asking the server for the count in a request of its own.
    AQuery.SetSQL(fImportSqlCommand + u" RETURNING "_s + QuoteIdentifier(tableKey.first()) + u';');
    AQuery.Prepare();
    return true;
}

TtlTableExecuter::TParamMap TtlTableExecuter::MapParams(TpFIBQuery &AQuery, TDataSet &ADataSet)
{
    TParamMap map;
    TFIBXSQLDA &params = AQuery.Params();
    map.Fields.reserve(std::size_t(params.Count()));
    // Parameters are the local table's columns: a column of the in-memory table that the
    // local table lacks never reaches the statement.
    for (int i = 0; i < params.Count(); ++i)
        map.Fields.push_back(ADataSet.FindField(params[i]->Name()));
    map.Flag = AQuery.FindParam(u"TL$FLAG"_s);
    return map;
}

void TtlTableExecuter::FillParams(TpFIBQuery &AQuery, const TParamMap &AMap)
{
    TFIBXSQLDA &params = AQuery.Params();
    params.ClearValues();
    for (int i = 0; i < params.Count(); ++i) {
        const TField *field = AMap.Fields[std::size_t(i)];
        if (!field)
            continue;
        TFIBXSQLVAR *param = params[i];
        param->SetValue(field->Value());
        if (field->DataType() == ftBoolean && param->IsNull())
            param->SetValue(false);
    }
    if (AMap.Flag)
        AMap.Flag->SetAsInteger(1); // the change tracking keeps the row from going back out
}

void TtlTableExecuter::WriteRowProgress(TtlTableItem *AItem, TDataSet &ADataSet) const
{
    if (!AItem || AItem->PrimaryKey().isEmpty() || !Context().Log().ShowsProgress())
        return;
    Context().Log().WriteProgressLog(
        u"A incorporar registo: [%1]: %2."_s.arg(AItem->Name(), BuildKeyValuesWhere(AItem->PrimaryKey(), &ADataSet)));
}

bool TtlTableExecuter::ExecuteImportRow(TpFIBQuery &AQuery, const TParamMap &AMap, TtlTableItem *AItem,
                                        TDataSet &ADataSet)
{
    WriteRowProgress(AItem, ADataSet);
    FillParams(AQuery, AMap);
    bool accept = true;
    BeforeExecuteImportSQL(AQuery, AItem, accept);
    if (!accept)
        return false;
    AQuery.Transaction()->EnsureActive();
    AQuery.ExecQuery();
    if (AQuery.FieldCount() > 0 && !AQuery.Fields()[0]->IsNull())
        ++fImport.Written;
    else
        WriteEventLog(u"Registo não incorporado na base de dados."_s);
    AQuery.Close();
    return true;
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
        const std::size_t first = std::exchange(begin, end);
        // A row stamped past what this site takes refuses its unit before anything of it runs.
        if (const TVerdict verdict = AJudgement.Of(positions[first]);
            verdict == TVerdict::Ahead || verdict == TVerdict::Refused) {
            for (std::size_t i = first; i < end; ++i)
                if (AJudgement.Of(positions[i]) == TVerdict::Ahead) {
                    ADataSet.SetRecNo(positions[i]);
                    WriteErrorLog(u"O registo [%1]: %2 diz ter sido alterado a %3, mais de um dia à frente do "
                                  "relógio deste local: não é importado."_s.arg(ATableName, RowText(ATableName, ADataSet),
                                                                               StampText(fLocal.ArrivingChange())));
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
                if (verdict == TVerdict::Older && row.Local && SentByThisTask(ATableName, ADataSet, *row.Local)) {
                    WriteEventLog(ChangedAtBothSitesText(ATableName, ADataSet, row));
                    continue;
                }
                int &count = verdict == TVerdict::Older ? stood.Older : stood.Same;
                if (stood.Older + stood.Same == 0) {
                    stood.FirstKey = RowText(ATableName, ADataSet);
                    stood.FirstLocal = row.Local.value_or(TtlLocalChanges::TChange{});
                    stood.FirstArriving = row.Arriving;
                }
                ++count;
                continue;
            }
            bool accept = true;
            BeforeImportRecord(ATableName, ADataSet, accept);
            if (!accept)
                continue;
            const std::optional<TRowVerdict> row = AJudgement.Judged ? std::optional(DescribeRow(verdict)) : std::nullopt;
            const bool replaces = row && row->Local && SentByThisTask(ATableName, ADataSet, *row->Local);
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

// ================================================================ hooks

void TtlTableExecuter::BeforeExecuteImportSQL(TpFIBQuery &, TtlTableItem *, bool &AAccept)
{
    AAccept = true;
}

void TtlTableExecuter::BeforeImportTable(const QString &ATableName, TDataSet &, bool &AAccept)
{
    if (ATableName == kSistema)
        AAccept = false;
}

void TtlTableExecuter::BeforeImportRecord(const QString &, TDataSet &, bool &)
{}
bool TtlTableExecuter::ImportRecordUnit(const QString &, TDataSet &, TpFIBTransaction &)
{
    return true;
}
QString TtlTableExecuter::ImportMatchingKey(const QString &)
{
    return {};
}
bool TtlTableExecuter::ExportsOwnRows(const QString &) const
{
    return true;
}
QStringList TtlTableExecuter::ImportGroupColumns(const QString &)
{
    return {};
}
void TtlTableExecuter::AfterImportRecord(const QString &, TDataSet &)
{}
void TtlTableExecuter::AfterImportTable(const QString &, TDataSet &)
{}

void TtlTableExecuter::BeforeExportTable(const QString &ATableName, TDataSet &, TkbmMemTable &, bool &AAccept)
{
    if (ATableName == kSistema)
        AAccept = false;
}

void TtlTableExecuter::BeforeExportRecord(const QString &, TDataSet &, TkbmMemTable &, bool &)
{}
void TtlTableExecuter::BeforeExportField(const QString &, TField &, bool &)
{}
void TtlTableExecuter::AfterExportField(const QString &, TField &)
{}
void TtlTableExecuter::AfterExportRecord(const QString &, TDataSet &, TkbmMemTable &)
{}
void TtlTableExecuter::AfterExportTable(const QString &, TDataSet &, TkbmMemTable &)
{}

// ================================================================ services

void TtlTableExecuter::CheckOutsideRow(const QString &AWhat) const
{
    // The second write transaction is the one a row is written in: committing it here would
    // commit the row half-done.
    if (fRowTransaction == fTW2Local.get())
        throw EtlError(u"%1 não pode ser confirmado a meio do registo que se incorpora: faça-o na transação do "
                       "registo."_s.arg(AWhat));
}

void TtlTableExecuter::RunDelete(const QString &ASQL, const QVariantList &AValues)
{
    CheckOutsideRow(u"Um apagamento de linhas"_s);
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(fTW2Local.get());
    auto done = Finally([&] {
        CommitWhenActive(query->Transaction());
        query->Close();
    });
    query->SetSQL(ASQL);
    query->Transaction()->EnsureActive();
    query->ExecWP(AValues);
}

void TtlTableExecuter::RunDeleteOn(TpFIBTransaction &ATransaction, const QString &ASQL, const QVariantList &AValues)
{
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(&ATransaction);
    query->SetSQL(ASQL);
    ATransaction.EnsureActive();
    query->ExecWP(AValues);
    query->Close();
}

namespace {

QString DocumentRowsWhere(const QString &ATableName)
{
    const bool anexos = ATableName.endsWith(u"_ANEXOS"_s, Qt::CaseInsensitive);
    return BuildKeyParamsWhere(anexos ? u"DOC_NUMERO;DOC_TIPO_DOC;DOC_ANO;DOC_SERIE"_s
                                      : u"NUMERO;TIPO_DOC;ANO;SERIE"_s);
}

QString RowsByFieldSQL(const QString &ATableName, const QString &AFieldName)
{
    if (!IsSafeSQLName(AFieldName))
        throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(AFieldName));
    return u"DELETE FROM "_s + SQLTableName(ATableName) + u" WHERE "_s + AFieldName + u"=:"_s + AFieldName;
}

} // namespace

void TtlTableExecuter::DeleteDocumentRowsOn(TpFIBTransaction &ATransaction, const QString &ATableName,
                                            const QString &ATipoDoc, const QString &ASerie, qint32 ANumero, qint32 AAno)
{
    RunDeleteOn(ATransaction,
                u"DELETE FROM "_s + SQLTableName(ATableName) + u" WHERE "_s + DocumentRowsWhere(ATableName),
                {ANumero, ATipoDoc, AAno, ASerie});
}

void TtlTableExecuter::DeleteRowsByFieldOn(TpFIBTransaction &ATransaction, const QString &ATableName,
                                           const QString &AFieldName, const QVariant &AValue)
{
    RunDeleteOn(ATransaction, RowsByFieldSQL(ATableName, AFieldName), {AValue});
}

void TtlTableExecuter::DeleteDocumentRows(const QString &ATableName, const QString &ATipoDoc, const QString &ASerie,
                                          qint32 ANumero, qint32 AAno)
{
    RunDelete(u"DELETE FROM "_s + SQLTableName(ATableName) + u" WHERE "_s + DocumentRowsWhere(ATableName),
              {ANumero, ATipoDoc, AAno, ASerie});
}

void TtlTableExecuter::DeleteRowsByField(const QString &ATableName, const QString &AFieldName, const QString &AValue)
{
    RunDelete(RowsByFieldSQL(ATableName, AFieldName), {AValue});
}

TkbmMemTable *TtlTableExecuter::FindMemDataSet(const QString &ATableName) const
{
    return RunTables().FindMemDataSet(ATableName);
}

TtlRunTables &TtlTableExecuter::RunTables() const
{
    return fTaskExecuter.RunTables();
}

bool TtlTableExecuter::ImportChildRows(const QString &AChildTable, const QString &ACondition)
{
    TkbmMemTable *table = FindMemDataSet(AChildTable);
    if (!table || !table->Active())
        return true; // no rows of the child arrived
    auto unfilter = Finally([&] {
        table->SetFiltered(false);
        table->SetFilter(QString());
    });
    table->SetFilter(ACondition);
    table->SetFiltered(true);
    return ImportTable(AChildTable, *table);
}

void TtlTableExecuter::QueueStock(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                                  int ADelta)
{
    Context().StockQueue().Queue(ANumero, AAno, ATipoDoc, ASerie, ADelta);
}

void TtlTableExecuter::QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                                      int ADelta)
{
    Context().StockQueue().QueueEncomenda(ANumero, AAno, ATipoDoc, ASerie, ADelta);
}

namespace {

QVariantMap RunProcedure(TpFIBStoredProc &AProc, const QString &AProcedureName, const QVariantMap &AInputs)
{
    AProc.Transaction()->EnsureActive();
    AProc.SetStoredProcName(AProcedureName.toUpper());
    for (auto it = AInputs.cbegin(); it != AInputs.cend(); ++it)
        AProc.ParamByName(it.key())->SetValue(it.value());
    AProc.ExecProc();
    QVariantMap outputs;
    for (int i = 0; i < AProc.FieldCount(); ++i)
        outputs.insert(AProc.Fields()[i]->Name(), AProc.Fields()[i]->Value());
    return outputs;
}

} // namespace

QVariantMap TtlTableExecuter::ExecuteProcedureAndCommit(const QString &AProcedureName, const QVariantMap &AInputs)
{
    CheckOutsideRow(u"O procedimento %1"_s.arg(AProcedureName));
    if (!ProcedureExists(*fDBLocal, AProcedureName))
        throw EtlError(u"O procedimento %1 não existe na base de dados."_s.arg(AProcedureName));
    std::unique_ptr<TpFIBStoredProc> proc = CreateLocalStoredProc(fTW2Local.get());
    auto done = Finally([&] {
        proc->Close();
        CommitWhenActive(proc->Transaction());
    });
    return RunProcedure(*proc, AProcedureName, AInputs);
}

QVariantMap TtlTableExecuter::ExecuteProcedureOn(TpFIBTransaction &ATransaction, const QString &AProcedureName,
                                                 const QVariantMap &AInputs)
{
    if (!ProcedureExists(*fDBLocal, AProcedureName))
        throw EtlError(u"O procedimento %1 não existe na base de dados."_s.arg(AProcedureName));
    std::unique_ptr<TpFIBStoredProc> proc = CreateLocalStoredProc(&ATransaction);
    auto done = Finally([&] { proc->Close(); });
    return RunProcedure(*proc, AProcedureName, AInputs);
}

std::unique_ptr<TpFIBDataSet> TtlTableExecuter::CreateLocalDataSet(TpFIBTransaction *AReadTransaction,
                                                                   TpFIBTransaction *AWriteTransaction)
{
    return fLocalKit.CreateDataSet(AReadTransaction, AWriteTransaction);
}

std::unique_ptr<TpFIBQuery> TtlTableExecuter::CreateLocalQuery(TpFIBTransaction *AWriteTransaction)
{
    return fLocalKit.CreateQuery(AWriteTransaction);
}

std::unique_ptr<TpFIBStoredProc> TtlTableExecuter::CreateLocalStoredProc(TpFIBTransaction *AWriteTransaction)
{
    return fLocalKit.CreateStoredProc(AWriteTransaction);
}

std::unique_ptr<TpFIBDataSet> TtlTableExecuter::CreateTableDataSet(const QString &ATableName)
{
    std::unique_ptr<TpFIBDataSet> ds = CreateLocalDataSet(fTR1Local.get(), fTW1Local.get());
    ds->AutoUpdateOptions().UpdateTableName = ATableName;
    ds->SetSelectSQL(BuildSelectSQL(ATableName, &RunTables().LocalColumns(ATableName), {}));
    return ds;
}
