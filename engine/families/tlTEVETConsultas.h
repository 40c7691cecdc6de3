#pragma once

// Veterinary consultations (key PK) with their eleven children (PARENT_PK) and their hospital
// stays: the stays whose CONSULTA_PK is the consultation's PK, each with its details and lines
// (PARENT_PK = the stay's PK). The same link carries them both ways; nothing is deleted for an
// empty or null key. The stock of a consultation is annulled and processed again as the
// stock-bearing documents' is.

#include "engine/families/tlDocumentExecuter.h"

class TtlTEVETConsultas : public TtlDocumentExecuter
{
public:
    explicit TtlTEVETConsultas(TtlTableRun &ARun);

    static TtlFamily Family();
    static void Register(TtlTableExecuterRegistry &ARegistry)
    {
        RegisterFamily<TtlTEVETConsultas>(ARegistry, Family());
    }

protected:
    bool ExportsDocument(TDataSet &ASource) override;
    void AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget) override;
    bool ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet, TpFIBTransaction &ATransaction) override;
    void BeforeImportChildren(TDataSet &AMaster, const TtlKeyValues &AKey, TpFIBTransaction &ATransaction) override;
    void DocumentWritten(TDataSet &ARow, const TDocKey &AKey) override;

private:
    // The stays of a consultation that hold a key, local (ATransaction) or arrived.
    QStringList LocalStays(const QVariant &AConsulta, TpFIBTransaction *ATransaction);
    QStringList ArrivedStays(const QVariant &AConsulta);

    bool fTemStockMovimentos;
    // The consultation's local stays, read before its children are replaced.
    QStringList fLocalStays;
};
