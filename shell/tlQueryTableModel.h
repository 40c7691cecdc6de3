#pragma once

// A read-only table model over a SELECT of a Firebird connection, for the views that show what a
// database holds. Rows are fetched as the view asks for them (canFetchMore/fetchMore), in a
// read-only transaction of the model's own that ends when the last row has been read or the
// model is closed. Every value is shown as plain text: a view never renders what a row holds as
// markup, tooltips included.

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

class TpFIBDatabase;
class TpFIBQuery;
class TpFIBTransaction;

// How a column shows its value.
enum class TtlColumnFormat {
    Plain,    // the value's text
    Date,     // "yyyy-MM-dd"
    Time,     // "HH:mm:ss"
    DateTime, // "yyyy-MM-dd HH:mm:ss"
    Boolean,  // a check mark: non-zero is checked
    Memo      // text of any length, read whole in its tooltip
};

struct TtlQueryColumn
{
    QString Field;  // the result column
    QString Header; // the field's name when empty
    TtlColumnFormat Format = TtlColumnFormat::Plain;
    bool Hidden = false; // hidden at first; the view may show it
    // A result column that holds the whole text where Field holds only its first characters,
    // NULL when Field holds all of it (TextHeadAndWhole): short texts then come with the row,
    // not as a blob read of their own.
    QString WholeField;
};

// The select list items of a text blob column read as its first characters (a VARCHAR named
// after the column) and, only when it is longer, the whole blob (named AWholeName).
QString TextHeadAndWhole(const QString &AColumn, const QString &AWholeName, int AHeadLength = 1024);

class TtlQueryTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TtlQueryTableModel(QList<TtlQueryColumn> AColumns, QObject *AParent = nullptr);
    ~TtlQueryTableModel() override;

    // The connection is the caller's. A new one closes the model.
    void SetDatabase(TpFIBDatabase *ADatabase);
    TpFIBDatabase *Database() const { return fDatabase; }
    // The SELECT with named parameters (":NAME"); a new text closes the model.
    void SetSQL(const QString &ASQL);
    const QString &SQL() const { return fSQL; }
    // The value of a named parameter for the next Open.
    void SetParam(const QString &AName, const QVariant &AValue);
    QVariant Param(const QString &AName) const;

    // Runs the select and fetches the first rows. A database error propagates (EDatabaseError)
    // and leaves the model closed and empty. Nothing when already open.
    void Open();
    // Drops the rows and ends the cursor and its transaction.
    void Close();
    bool IsOpen() const { return fOpen; }
    // Fetches every remaining row. A database error propagates; the rows read stay.
    void FetchAll();
    // Rows fetched in one step as the view scrolls.
    void SetFetchBatch(int ARows) { fFetchBatch = ARows > 0 ? ARows : 1; }

    const QList<TtlQueryColumn> &Columns() const { return fColumns; }
    int ColumnOf(const QString &AField) const; // -1 when absent
    // The stored value of a fetched row (an invalid QVariant is NULL).
    QVariant Value(int ARow, int AColumn) const;

    int rowCount(const QModelIndex &AParent = {}) const override;
    int columnCount(const QModelIndex &AParent = {}) const override;
    QVariant data(const QModelIndex &AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &AIndex) const override;
    // The view asks for more rows while it scrolls: a database error here cannot leave through
    // the event loop, so it ends the fetching and is told by FetchFailed.
    bool canFetchMore(const QModelIndex &AParent) const override;
    void fetchMore(const QModelIndex &AParent) override;

    // The text a cell shows, as the display role gives it.
    static QString DisplayText(const QVariant &AValue, TtlColumnFormat AFormat);

signals:
    // Rows could not be fetched any further: the server's reason.
    void FetchFailed(const QString &AMessage);

private:
    // Reads up to ARows rows (all when negative) into the model; throws on a database error.
    void FetchRows(int ARows);
    void EndCursor() noexcept;

    QList<TtlQueryColumn> fColumns;
    TpFIBDatabase *fDatabase = nullptr;
    QString fSQL;
    std::vector<std::pair<QString, QVariant>> fParams;
    std::unique_ptr<TpFIBTransaction> fTransaction;
    std::unique_ptr<TpFIBQuery> fQuery;
    std::vector<int> fFieldOfColumn; // result column of each model column
    std::vector<int> fWholeOfColumn; // result column of its whole text, -1 when none
    std::vector<QList<QVariant>> fRows;
    bool fOpen = false;
    bool fMore = false; // the cursor may hold further rows
    int fFetchBatch = 256;
};
