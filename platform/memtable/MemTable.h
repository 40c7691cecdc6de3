#pragma once

// The in-memory table: a dataset whose rows live in memory only, shaped by the columns of
// another dataset or by field definitions a caller declares, with the filter texts of
// MemTableFilter.h. Values keep the types of their fields (see TFieldValue::Coerce): a BIGINT
// stays a 64-bit integer, a NUMERIC its exact decimal (TDecimal), a TIMESTAMP its wall clock,
// a blob its bytes.
// Rows are kept while the table is open; Close drops them.
//
// Filters are compiled when set (SetFilter, SetFiltered and Open raise EFilterError for a text
// that does not compile and leave the table as it was). Set them through this class: the
// dataset model's own SetFilter cannot refuse a text, and a filter it sets is compiled at the
// first row it judges. A filter that holds "field = value" terms at its top (a key condition
// such as (NUMERO=12)AND(SERIE='A')) is answered through the hash index on those fields, so
// picking the child rows of one master costs the rows found, not the rows held.

#include "platform/dataset/DataSet.h"
#include "platform/memtable/MemTableFilter.h"

#include <QObject>
#include <QString>

class TkbmMemTable : public TDataSet
{
    Q_OBJECT
public:
    explicit TkbmMemTable(QObject *AOwner = nullptr);
    ~TkbmMemTable() override;

    // The columns of ASource (its fields when it has any, else its field definitions): name,
    // type, size, precision, origin and read-only flag; no rows, and no required flags (the
    // table holds what arrives; the database judges it). The table must be closed.
    void CreateTableAs(const TDataSet &ASource);
    // Drops every row and stays open.
    void EmptyTable();

    void SetFilter(const QString &AValue);
    void SetFiltered(bool AValue);
    // The compiled form of Filter(), for index look-ups and tests.
    const TkbmFilterExpression &FilterExpression() const { return fExpression; }

protected:
    void InternalOpen() override;
    bool FilterRecord(const TRecordBuffer &ABuffer) override;
    bool FilterStoredRecord(int ARow) override;
    bool FilterCandidates(std::vector<int> &ARows) override;

private:
    // Compiles AText when the field definitions are known; EFilterError leaves the old filter.
    void Compile(const QString &AText);
    bool CompiledFor(const QString &AText) const { return fCompiled && fCompiledText == AText; }

    TkbmFilterExpression fExpression;
    QString fCompiledText;
    bool fCompiled = false;
};
