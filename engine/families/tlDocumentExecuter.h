#pragma once

// What the document families share: a master known by its document key (NUMERO, TIPO_DOC,
// ANO, SERIE) or by a key of its own, children that carry that key, and side effects at the
// receiving site. Only documents with ESTADO and NUMERO above 0 travel; ESTADO 2 is the
// annulled state.
//
// Where the side effects go, so that a document that fails leaves nothing half done: what must
// be undone before the document is written (current accounts, points) runs in the row's own
// transaction before its statement, and stands or falls with the row; the stock and order jobs
// are queued after the row and its children were committed, the annulment (-1) before the
// processing (+1). A document whose row is refused queues nothing.

#include "engine/tlMasterDetailExecuter.h"
#include "engine/tlTaskClasses.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

// The document key of a row as the row holds it; Valid is false when a part of it is null or
// out of the range the stock queue names (the row's statement fails on the server for a null
// key: nothing is done for it).
struct TtlDocKey
{
    qint32 Numero = 0;
    qint32 Ano = 0;
    QString TipoDoc;
    QString Serie;
    int Estado = 0;
    bool Valid = false;

    static TtlDocKey Read(TDataSet &ADataSet);
    // As the log lines name it: (NUMERO=12)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='A').
    QString Text() const;
    // NUMERO, TIPO_DOC, ANO, SERIE: the values of "NUMERO=? AND TIPO_DOC=? AND ANO=? AND SERIE=?".
    QVariantList Values() const { return {Numero, TipoDoc, Ano, Serie}; }
};

class TtlDocumentExecuter : public TtlMasterDetailExecuter
{
public:
    TtlDocumentExecuter(TtlTableRun &ARun, TtlFamily AFamily);

    // A master linked to its children by the document key; the child whose name ends in
    // _ANEXOS holds it in its DOC_ columns. AChildren in the order they are written.
    static TtlFamily DocumentFamily(const QString &AMaster, const QStringList &AChildren);

protected:
    using TDocKey = TtlDocKey;
    static TDocKey DocKey(TDataSet &ADataSet) { return TtlDocKey::Read(ADataSet); }
    static QString KeyText(const TDocKey &AKey) { return AKey.Text(); }
    // The task imports the table: an item of that name, active, with import allowed.
    bool TaskImports(const QString &ATableName) const;
    bool TaskExports(const QString &ATableName) const;

    // --- what a family says
    // Whether a master row goes out (ESTADO and NUMERO above 0 by default).
    virtual bool ExportsDocument(TDataSet &ASource);
    // In the row's transaction, before the master's statement; an error fails the row.
    virtual void BeforeWriteDocument(TDataSet &ARow, const TDocKey &AKey, TpFIBTransaction &ATransaction);
    // After the master and its children were committed; AKey may be invalid.
    virtual void DocumentWritten(TDataSet &ARow, const TDocKey &AKey);

    // The first column of every row a select with bound values returns, read committed on
    // the own read transaction (ATransaction nullptr) or on ATransaction.
    QVariantList SelectValues(const QString &ASQL, const QVariantList &AValues,
                              TpFIBTransaction *ATransaction = nullptr);

    // The stock jobs with their lines; EValueError for a key the queue cannot name.
    void CheckStockKey(const TDocKey &AKey) const;
    void AnnulStock(const TDocKey &AKey);
    void ProcessStock(const TDocKey &AKey);

    void BeforeExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                            bool &AAccept) override;
    void BeforeImportRecord(const QString &ATableName, TDataSet &ADataSet, bool &AAccept) override;
    void BeforeExecuteImportSQL(TpFIBQuery &AQuery, TtlTableItem *AItem, bool &AAccept) override;
    void AfterImportRecord(const QString &ATableName, TDataSet &ADataSet) override;

private:
    // The master row whose statement comes next: set when the row is accepted, taken by the
    // statement's hook (child rows pass through the same hooks).
    TDataSet *fPendingMaster = nullptr;
};

// The stock queue did not become idle in time while a document waited for it: nothing of the
// document is written, its exchange stays at its source for the next run.
class EtlStockQueueWaitError : public EtlTaskError
{
public:
    using EtlTaskError::EtlTaskError;
};
