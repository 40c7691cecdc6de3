/*
 * Runs a SELECT in a transaction of its own and hands the rows to Qt views batch by batch. Open
 * builds the query and transaction when they are missing, binds the kept parameters, maps model
 * columns to result fields and reads the first batch; fetchMore and FetchAll read on through
 * FetchRows. The cursor may end long before the model is closed: fMore falls with the cursor,
 * while fOpen and the rows stay until Close. A different database or SQL text closes the model, so
 * Open has to be called again.
 */
#include "shell/tlQueryTableModel.h"

#include "engine/tlDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"

#include <QDate>
#include <QDateTime>
#include <QTextDocument>
#include <QTime>

using namespace Qt::StringLiterals;

// With "NOTE", "NOTE_ALL" and 1024, a text of exactly 1024 characters comes whole in NOTE and
// leaves NOTE_ALL NULL; one of 1025 fills both. The names go into the SQL as they stand.
QString TextHeadAndWhole(const QString &AColumn, const QString &AWholeName, int AHeadLength)
{
    return u"CAST(SUBSTRING(%1 FROM 1 FOR %3) AS VARCHAR(%3)) AS %1, CASE WHEN CHAR_LENGTH(%1) > %3 THEN %1 END AS %2"_s
        .arg(AColumn, AWholeName)
        .arg(AHeadLength);
}

TtlQueryTableModel::TtlQueryTableModel(QList<TtlQueryColumn> AColumns, QObject *AParent)
    : QAbstractTableModel(AParent), fColumns(std::move(AColumns))
{}

TtlQueryTableModel::~TtlQueryTableModel()
{
    // Not Close, which would announce a model reset to the views while the model is being
    // destroyed.
    EndCursor();
}

void TtlQueryTableModel::SetDatabase(TpFIBDatabase *ADatabase)
{
    if (ADatabase == fDatabase)
        return;
    // The cursor is ended while its query and transaction still exist; then the query goes before
    // the transaction it was given.
    Close();
    fQuery.reset();
    fTransaction.reset();
    fDatabase = ADatabase;
}

void TtlQueryTableModel::SetSQL(const QString &ASQL)
{
    if (ASQL == fSQL)
        return;
    Close();
    // Only the query depends on the text; the transaction is kept for the next Open.
    fQuery.reset();
    fSQL = ASQL;
}

void TtlQueryTableModel::SetParam(const QString &AName, const QVariant &AValue)
{
    // Names match in any case, so a second value for "id" replaces that of "ID". Entries outlive
    // Close and SetSQL, and Open passes each of them to the query.
    for (auto &param : fParams)
        if (param.first.compare(AName, Qt::CaseInsensitive) == 0) {
            param.second = AValue;
            return;
        }
    fParams.emplace_back(AName, AValue);
}

QVariant TtlQueryTableModel::Param(const QString &AName) const
{
    for (const auto &param : fParams)
        if (param.first.compare(AName, Qt::CaseInsensitive) == 0)
            return param.second;
    return {};
}

void TtlQueryTableModel::Open()
{
    if (fOpen)
        return;
    // Checked before the reset begins, so this error leaves the model as it was.
    if (!fDatabase)
        throw EFIBClientError(u"O conjunto de dados não tem base de dados."_s);
    if (!fTransaction) {
        fTransaction = std::make_unique<TpFIBTransaction>();
        fTransaction->SetDefaultDatabase(fDatabase);
        fTransaction->TRParams() = FIBReadOnlyParams();
    }
    if (!fQuery) {
        fQuery = std::make_unique<TpFIBQuery>();
        fQuery->SetDatabase(fDatabase);
        fQuery->SetTransaction(fTransaction.get());
        fQuery->SetOptions(qoStartTransaction | qoTrimCharFields);
        fQuery->SetSQL(fSQL);
    }
    beginResetModel();
    auto reset = Finally([this] { endResetModel(); });
    // Guards run in reverse order of declaration: on an error the rows are dropped first, and the
    // reset ends after that, so the views find an empty model.
    auto failed = OnFailure([this] {
        EndCursor();
        fRows.clear();
        fOpen = false;
    });
    for (const auto &[name, value] : fParams)
        fQuery->ParamByName(name)->SetValue(value);
    fQuery->ExecQuery();
    // Field names are resolved to indexes once per Open, which spares FetchRows a search by name
    // for every cell.
    fFieldOfColumn.clear();
    fWholeOfColumn.clear();
    for (const TtlQueryColumn &column : std::as_const(fColumns)) {
        fFieldOfColumn.push_back(fQuery->Fields().ByName(column.Field)->Index());
        fWholeOfColumn.push_back(column.WholeField.isEmpty() ? -1
                                                             : fQuery->Fields().ByName(column.WholeField)->Index());
    }
    fOpen = true;
    // Must be set before FetchRows, which otherwise returns at once. An empty result sets it back
    // to false there, and the model stays open with no rows.
    fMore = true;
    FetchRows(fFetchBatch);
}

void TtlQueryTableModel::Close()
{
    // With nothing shown there is nothing to reset, so the views are not told.
    if (!fOpen && fRows.empty()) {
        EndCursor();
        return;
    }
    beginResetModel();
    EndCursor();
    fRows.clear();
    fRows.shrink_to_fit();
    fOpen = false;
    endResetModel();
}

void TtlQueryTableModel::EndCursor() noexcept
{
    // Touches neither fRows nor fOpen: rows already read stay visible after the cursor has ended.
    // The query is closed before its transaction is committed.
    fMore = false;
    if (fQuery)
        fQuery->Close();
    QuietlyCommit(fTransaction.get());
}

void TtlQueryTableModel::FetchRows(int ARows)
{
    if (!fMore)
        return;
    TpFIBQuery &q = *fQuery;
    // The rows are read into a list of their own first: the view hears of them once, and a
    // failure half-way keeps those already read.
    std::vector<QList<QVariant>> rows;
    // Declared before the failure guard, so it runs after it: when the views hear of the new rows,
    // canFetchMore already refuses. With 256 rows held and 100 read, rows 256 to 355 are
    // announced.
    auto deliver = Finally([&] {
        if (rows.empty())
            return;
        const int first = static_cast<int>(fRows.size());
        beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
        for (auto &row : rows)
            fRows.push_back(std::move(row));
        endInsertRows();
    });
    auto failed = OnFailure([this] { EndCursor(); });
    // Stays valid during the loop because fRows does not change until the rows are delivered.
    const QList<QVariant> *previous = fRows.empty() ? nullptr : &fRows.back();
    for (int n = 0; (ARows < 0 || n < ARows) && !q.Eof(); ++n) {
        QList<QVariant> row;
        row.reserve(static_cast<qsizetype>(fFieldOfColumn.size()));
        for (std::size_t c = 0; c < fFieldOfColumn.size(); ++c) {
            QVariant value = q.Fields()[fFieldOfColumn[c]]->Value();
            // The whole text replaces the head only when the select gave one; NULL means the head
            // is already complete.
            if (fWholeOfColumn[c] >= 0 && !q.Fields()[fWholeOfColumn[c]]->IsNull())
                value = q.Fields()[fWholeOfColumn[c]]->Value();
            // A text that repeats the row before (the task, the run) shares its storage.
            if (previous && value.typeId() == QMetaType::QString) {
                const QVariant &before = (*previous)[qsizetype(c)];
                if (before.typeId() == QMetaType::QString && before == value)
                    value = before;
            }
            row << std::move(value);
        }
        rows.push_back(std::move(row));
        // Taken anew after each push_back, which may move the rows and leave the old pointer
        // dangling.
        previous = &rows.back();
        q.Next();
    }
    // Tested as soon as the loop stops, so a result of exactly one batch frees its transaction now
    // and not at a further fetch.
    if (q.Eof())
        EndCursor();
}

void TtlQueryTableModel::FetchAll()
{
    if (fOpen)
        FetchRows(-1);
}

int TtlQueryTableModel::ColumnOf(const QString &AField) const
{
    for (int i = 0; i < fColumns.size(); ++i)
        if (fColumns[i].Field.compare(AField, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant TtlQueryTableModel::Value(int ARow, int AColumn) const
{
    // Rows not fetched yet count as out of range and give the same invalid QVariant as a NULL.
    if (ARow < 0 || ARow >= rowCount() || AColumn < 0 || AColumn >= fColumns.size())
        return {};
    return fRows[std::size_t(ARow)][AColumn];
}

int TtlQueryTableModel::rowCount(const QModelIndex &AParent) const
{
    // A table's cells have no children. Only fetched rows are counted, so the number grows as the
    // view scrolls.
    return AParent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int TtlQueryTableModel::columnCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(fColumns.size());
}

QString TtlQueryTableModel::DisplayText(const QVariant &AValue, TtlColumnFormat AFormat)
{
    if (!AValue.isValid() || AValue.isNull())
        return {};
    // A value whose type does not fit the format leaves the switch and is shown by its own type: a
    // plain date in a DateTime column gives "2024-03-05", without a time.
    switch (AFormat) {
    case TtlColumnFormat::Date:
        if (AValue.typeId() == QMetaType::QDateTime)
            return AValue.toDateTime().date().toString(u"yyyy-MM-dd"_s);
        if (AValue.typeId() == QMetaType::QDate)
            return AValue.toDate().toString(u"yyyy-MM-dd"_s);
        break;
    case TtlColumnFormat::Time:
        if (AValue.typeId() == QMetaType::QDateTime)
            return AValue.toDateTime().time().toString(u"HH:mm:ss"_s);
        if (AValue.typeId() == QMetaType::QTime)
            return AValue.toTime().toString(u"HH:mm:ss"_s);
        break;
    case TtlColumnFormat::DateTime:
        if (AValue.typeId() == QMetaType::QDateTime)
            return AValue.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
        break;
    // No text, so that the cell shows its check mark alone.
    case TtlColumnFormat::Boolean: return {};
    case TtlColumnFormat::Plain:
    case TtlColumnFormat::Memo: break;
    }
    if (AValue.typeId() == QMetaType::QDateTime)
        return AValue.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    if (AValue.typeId() == QMetaType::QTime)
        return AValue.toTime().toString(u"HH:mm:ss"_s);
    if (AValue.typeId() == QMetaType::QDate)
        return AValue.toDate().toString(u"yyyy-MM-dd"_s);
    return AValue.toString();
}

QVariant TtlQueryTableModel::data(const QModelIndex &AIndex, int ARole) const
{
    if (!AIndex.isValid() || AIndex.row() >= rowCount() || AIndex.column() >= columnCount())
        return {};
    const TtlQueryColumn &column = fColumns[AIndex.column()];
    const QVariant &value = fRows[std::size_t(AIndex.row())][AIndex.column()];
    switch (ARole) {
    case Qt::DisplayRole: return DisplayText(value, column.Format);
    case Qt::CheckStateRole:
        // A NULL gets no check box at all, which keeps it apart from an unchecked zero.
        if (column.Format != TtlColumnFormat::Boolean || !value.isValid())
            return {};
        return value.toLongLong() != 0 ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole: {
        if (column.Format != TtlColumnFormat::Plain && column.Format != TtlColumnFormat::Memo)
            return {};
        const QString text = DisplayText(value, column.Format);
        if (text.isEmpty())
            return {};
        // A tooltip that looks like markup is rendered as markup: the text goes escaped.
        return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    }
    default: return {};
    }
}

QVariant TtlQueryTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 && ASection < fColumns.size())
        return fColumns[ASection].Header.isEmpty() ? fColumns[ASection].Field : fColumns[ASection].Header;
    // Everything else, such as the row numbers of the vertical header, is left to Qt.
    return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
}

Qt::ItemFlags TtlQueryTableModel::flags(const QModelIndex &AIndex) const
{
    return AIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool TtlQueryTableModel::canFetchMore(const QModelIndex &AParent) const
{
    return !AParent.isValid() && fOpen && fMore;
}

void TtlQueryTableModel::fetchMore(const QModelIndex &AParent)
{
    if (!canFetchMore(AParent))
        return;
    try {
        // By the time the handler runs, the rows read before the error are in the model, so a
        // listener of FetchFailed can already see them.
        FetchRows(fFetchBatch);
    } catch (const EDatabaseError &AError) {
        // The cursor is ended: the rows read stay, and the view asks for no more.
        emit FetchFailed(AError.Message());
    }
}
