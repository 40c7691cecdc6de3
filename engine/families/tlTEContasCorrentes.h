#pragma once

// The customers' and suppliers' current accounts, and the settlements (receipts and payments)
// that post into them.
//
// A current-account row is known across sites by its composite key (entity, work, referenced
// document, instalment, kind of value); its ID is each site's own. The import matches on the
// composite and never writes the ID: the local row keeps its number, a new row gets one from
// the database.
//
// A settlement travels with its attachments, lines, payments and VAT rows as one unit. One
// that arrives in a state other than 1 first takes its effect out of the current account, in
// the settlement's own transaction: from the current-account table itself when the task brings
// that table back (active, import allowed), else through the ERP's own annulment procedure.

#include "engine/tlMasterDetailExecuter.h"

class TtlTEContasCorrentes : public TtlTableExecuter
{
public:
    explicit TtlTEContasCorrentes(TtlTableRun &ARun);

    // "ENTIDADE_ID;OBRA_ID;REF_DOC_NUMERO;REF_DOC_TIPO_DOC;REF_DOC_ANO;REF_DOC_SERIE;PRESTACAO;TIPOVALOR"
    static const QString &Key();

protected:
    QString GetPrimaryKey(TtlTableItem *AItem, const QString &ATableName) override;
    QString ImportMatchingKey(const QString &ATableName) override;
    void PrepareDontImportFields(QStringList &AFields) override;
};

class TtlTELiquidacoes : public TtlMasterDetailExecuter
{
public:
    explicit TtlTELiquidacoes(TtlTableRun &ARun);
    static TtlFamily Family();

    bool ImportsCCCli() const { return fImportaCCCli; }
    bool ImportsCCFor() const { return fImportaCCFor; }

protected:
    void BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                            bool &AAccept) override;
    void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override;

private:
    void UndoCurrentAccount(TDataSet &ARow, TpFIBTransaction &ATransaction);

    bool fImportaCCCli = false;
    bool fImportaCCFor = false;
    // The row whose statement comes next: a settlement's, or one of its children's.
    TDataSet *fSettlementRow = nullptr;
};
