#pragma once

// The states of stock documents as a table of their own. A state row is written only for a
// type that uses states and a document not confirmed locally. A shipped or confirmed state
// takes the document's stock back, waits for the stock queue to have done so, rewrites the
// document's movements for its phase (when the document is live locally) in the state row's
// transaction, and processes the stock again once that is committed; a row that fails after
// the take-back (the rewrite refused) has its document processed again from its local rows, so
// that the stock never stays taken back. A wait that runs out writes nothing of the row: the
// exchange stays for the next run.

#include "engine/families/tlDocumentExecuter.h"
#include "engine/tlTableExecuter.h"

#include <optional>

class TtlTEDocStocksEstados : public TtlTableExecuter
{
public:
    explicit TtlTEDocStocksEstados(TtlTableRun &ARun);
    ~TtlTEDocStocksEstados() override;

    static void Register(TtlTableExecuterRegistry &ARegistry);

    TtlTableExport ExecuteExport(const QString &ATableName, TpFIBDataSet *ADataSet) override;

    bool GetTipoDocUsaEstados(const QString &ATipoDoc);
    // The phase of the local state row, counted only while its document is live (ESTADO 1).
    int GetDocEstadosFase(const TtlDocKey &AKey);
    // The ESTADO of the local document, 0 when there is none.
    int GetDocStockEstado(const TtlDocKey &AKey);

protected:
    void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    bool ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet, TpFIBTransaction &ATransaction) override;
    void AfterImportRecord(const QString &ATableName, TDataSet &ADataSet) override;
    void AfterImportTable(const QString &ATableName, TDataSet &ADataSet) override;

private:
    QVariant Lookup(const QString &ASQL, const QVariantList &AValues);
    // Processes again the document whose stock was taken back for a row that did not commit.
    void RebuildTakenBack();

    bool fUsaDocStocksEstados = false;
    // The row's document once its movements were rewritten: processed after the commit.
    bool fProcessPending = false;
    // The live local document whose stock the current row took back, until the row commits.
    std::optional<TtlDocKey> fTakenBack;
};
