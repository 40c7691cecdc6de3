#include "engine/tlExportSelection.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlTableResults.h"
#include "engine/tlTableRun.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBQuery.h"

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

TtlExportSelection::TtlExportSelection(TtlTableRun &ARun) : fRun(ARun)
{
    const TtlSyncTask &task = ARun.SyncTask();
    fSince = task.ExecuteSince();
    fUntil = task.ExecuteUntil();
    fAheadOf = task.ExportAheadOf();
    fDayLimit = task.ExportDayLimit();
}

bool TtlExportSelection::TakesAhead(double AUntil) const
{
    return fAheadOf > 0 && AUntil <= fAheadOf;
}

QString TtlExportSelection::Condition(const TtlTableItem &AItem, double ASince, double AUntil, bool ARespect,
                                      const TDataSet &AColumns, bool AHeldAhead) const
{
    // A change stamped ahead of the change clock (it replaced one that came from a site whose
    // clock is ahead) goes now, not once the clock has reached its stamp: within the day every
    // receiver takes. One stamped further ahead would be refused wherever it went, and waits.
    const QString dayLimit = WindowLiteral(fDayLimit);
    const QString until = AHeldAhead ? u"(TL$STAMP > '%1')"_s.arg(dayLimit)
                          : TakesAhead(AUntil)
                              ? u"((TL$STAMP < '%1') OR (TL$STAMP >= '%2')) AND (TL$STAMP <= '%3')"_s.arg(
                                  WindowLiteral(AUntil), WindowLiteral(fAheadOf), dayLimit)
                              : u"(TL$STAMP < '%1')"_s.arg(WindowLiteral(AUntil));
    QString condition = u"(TL$STAMP >= '%1') AND %2 AND (TL$UUID_CREATE <> TL$UUID_UPDATE) AND "
                        "(TL$UUID_UPDATE is not null)"_s.arg(WindowLiteral(ASince), until);
    const auto addList = [&](const QString &AField, const QString &AValues) {
        if (ARespect && !AValues.isEmpty() && AColumns.FindField(AField))
            condition += u" AND "_s + BuildValueListFilter(AField, AValues.toUpper(), true);
    };
    addList(u"SERIE"_s, fRun.SyncTask().ExportFilterSerie());
    addList(u"FILIAL"_s, fRun.SyncTask().ExportFilterFilial());
    // In parentheses: an OR in the task's own condition must not reach past the window.
    if (!AItem.ExportFilter().trimmed().isEmpty())
        condition += u" AND ("_s + AItem.ExportFilter() + u')';
    return condition;
}

bool TtlExportSelection::Prepare(const QString &ATableName, const TtlTableItem &AItem, TpFIBDataSet &ADataSet,
                                 double ASince, double AUntil, bool ARespect, TtlTableExport &AExport)
{
    TtlConnectionKit &kit = fRun.LocalKit();
    const QString &tableName = ATableName;
    const QStringList &dontExport = AItem.DontExportFields();
    QStringList columns;
    std::vector<TFIBColumnInfo> textBlobs;
    {
        auto commit = Finally([&] { CommitWhenActive(kit.TR2.get()); });
        kit.TR2->EnsureActive();
        for (const TFIBColumnInfo &info : GetTableColumns(*kit.DB, tableName, kit.TR2.get())) {
            const QString &name = info.Name;
            if (dontExport.contains(name, Qt::CaseInsensitive))
                continue;
            const QString column = QuoteIdentifier(name);
            columns << (IsIdentifierColumn(name) ? u"uuid_to_char(%1) as %1"_s.arg(column) : column);
            if (info.FieldType == kTextBlobType && info.SubType == 1)
                textBlobs.push_back(info);
        }
    }
    const QString table = SQLTableName(tableName);
    ResetStatements(ADataSet, tableName);
    ADataSet.SetMainWhereClause(QString());
    ADataSet.SetSelectSQL(u"SELECT "_s + columns.join(u',') + u" FROM "_s + table);
    ADataSet.Transaction()->EnsureActive();
    CreateFIBFields(&ADataSet);

    const QString condition = Condition(AItem, ASince, AUntil, ARespect, ADataSet);
    ADataSet.SetMainWhereClause(condition);

    TpFIBQuery &probe = *kit.QR2;
    auto done = Finally([&] {
        probe.Close();
        CommitWhenActive(probe.Transaction());
    });
    if (TakesAhead(AUntil)) {
        probe.SetSQL(u"SELECT COUNT(*), MIN(TL$STAMP) FROM "_s + table + u" WHERE "_s
                     + Condition(AItem, ASince, AUntil, ARespect, ADataSet, true));
        probe.Transaction()->EnsureActive();
        probe.ExecQuery();
        // A family's child tables count in with their master's.
        if (const qint64 held = probe.Fields()[0]->AsInt64(); held > 0)
            AExport.HoldAhead(held, probe.Fields()[1]->AsDateTime());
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

void TtlExportSelection::ReadTextBlobsInRow(TpFIBDataSet &ADataSet, const QString &ATable, const QString &ACondition,
                                            QStringList AColumns, const std::vector<TFIBColumnInfo> &ATextBlobs)
{
    // The longest text of each text blob column among the first rows, in bytes (never fewer
    // than its characters), sizes its room in the row: a short text then comes with its row
    // instead of as a blob read of its own (three requests to the server), and only a text
    // longer than the room is read as a blob.
    TpFIBQuery &probe = *fRun.LocalKit().QR2;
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
