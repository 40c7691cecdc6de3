#pragma once

// The ERP's stock movements, carried as rows of their own; the receiving site processes the
// stock of every document they belong to again. Before any movement is written, the stock
// effect of each document's existing movements is taken back, and the import waits until that
// is done: a movement written before would escape the take-back and count twice. The incoming
// movements are written as not yet applied, a document's movements in one transaction; then
// every document is processed again, also one whose movements were refused (the processing
// rebuilds them from the local document). Annulled movements never travel.

#include "engine/tlTableExecuter.h"
#include "foundation/util/uDocUtils.h"

class TtlTEStockMovimentos : public TtlTableExecuter
{
public:
    explicit TtlTEStockMovimentos(TtlTaskExecuter &ATaskExecuter);
    ~TtlTEStockMovimentos() override;

    // The documents of the last import, in ascending order of their key text.
    const TDocList &DocList() const { return fDocList; }

protected:
    void BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                            bool &AAccept) override;
    void BeforeImportTable(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override;
    void AfterImportTable(const QString &ATableName, TDataSet &ADataSet) override;
    QStringList ImportGroupColumns(const QString &ATableName) override;

private:
    void QueueDocuments(const QString &ATableName, int ADelta);

    TDocList fDocList;
};
