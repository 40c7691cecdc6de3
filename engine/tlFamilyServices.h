#pragma once

// What the table families do beyond their rows' statements: delete a document's rows or the
// rows holding a value, run a procedure of the ERP, queue a document's stock or order work. The
// ...On services work in the transaction they are given (the row's, in ImportRecordUnit): their
// work stands or falls with the row. The others work on the run's second write transaction and
// commit at once, so outside a row's work only (AfterImportRecord of a row of its own,
// AfterImportTable); while a row's work is open there they refuse (EtlError), since they would
// commit it half-done.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class TpFIBTransaction;
class TtlTableRun;

class TtlFamilyServices
{
public:
    // ARowTransaction: the transaction of the row or unit being written, while one is.
    TtlFamilyServices(TtlTableRun &ARun, TpFIBTransaction *const &ARowTransaction)
        : fRun(ARun), fRowTransaction(ARowTransaction)
    {}

    // A document's rows of a detail table (by its *_ANEXOS columns for an attachments table).
    void DeleteDocumentRows(const QString &ATableName, const QString &ATipoDoc, const QString &ASerie, qint32 ANumero,
                            qint32 AAno);
    void DeleteDocumentRowsOn(TpFIBTransaction &ATransaction, const QString &ATableName, const QString &ATipoDoc,
                              const QString &ASerie, qint32 ANumero, qint32 AAno);
    // The rows whose AFieldName holds AValue (bound); EDatabaseError for a field that is no name.
    void DeleteRowsByField(const QString &ATableName, const QString &AFieldName, const QString &AValue);
    void DeleteRowsByFieldOn(TpFIBTransaction &ATransaction, const QString &ATableName, const QString &AFieldName,
                             const QVariant &AValue);
    // A stored procedure of the local database with these inputs; the outputs by name. The name
    // must be a procedure of the database (EtlError otherwise); server errors propagate.
    QVariantMap ExecuteProcedureAndCommit(const QString &AProcedureName, const QVariantMap &AInputs);
    QVariantMap ExecuteProcedureOn(TpFIBTransaction &ATransaction, const QString &AProcedureName,
                                   const QVariantMap &AInputs);
    // The run's stock queue.
    void QueueStock(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta);
    void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta);

private:
    // EtlError when a row's work is open on the second write transaction: AWhat would commit it.
    void CheckOutsideRow(const QString &AWhat) const;
    void RunDelete(const QString &ASQL, const QVariantList &AValues);
    void RunDeleteOn(TpFIBTransaction &ATransaction, const QString &ASQL, const QVariantList &AValues);

    TtlTableRun &fRun;
    TpFIBTransaction *const &fRowTransaction;
};
