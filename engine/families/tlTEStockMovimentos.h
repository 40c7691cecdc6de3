#pragma once

// The ERP's stock movements, carried as rows of their own, a document's movements one unit;
// the receiving site processes the stock of every document whose movements it writes again.
// Before any movement is written, the stock effect of each such document's existing movements
// is taken back, and the import waits until that is done: a movement written before would
// escape the take-back and count twice. The incoming movements are written as not yet applied,
// a document's movements in one transaction; then each of those documents is processed again,
// also one whose movements were refused (the processing rebuilds them from the local
// document). A document whose movements here are as new as the arriving ones is left as it is.
// Annulled movements never travel.

#include "engine/tlTableExecuter.h"
#include "foundation/util/uDocUtils.h"

class TtlTEStockMovimentos : public TtlTableExecuter
{
public:
    explicit TtlTEStockMovimentos(TtlTableRun &ARun);
    ~TtlTEStockMovimentos() override;

    // The documents of the last import, in ascending order of their key text.
    const TDocList &DocList() const { return fDocList; }

protected:
    void BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                            bool &AAccept) override;
    void BeforeImportTable(const QString &ATableName, TDataSet &ADataSet, const TtlImportJudgement &AJudgement,
                           bool &AAccept) override;
    void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override;
    void AfterImportTable(const QString &ATableName, TDataSet &ADataSet) override;
    QStringList ImportGroupColumns(const QString &ATableName) override;

private:
    void QueueDocuments(const QString &ATableName, int ADelta);

    TDocList fDocList;
    // The documents whose arriving movements are not written.
    TDocList fStoodDocs;
};
