#pragma once

// The document-sequence check: for a period, a set of series and a set of document types, every
// gap in the numbering of the documents of the ERP database, with an update statement per
// missing number keyed on that document. It runs on a thread of its own with a connection of its
// own and reports by queued signals; it only reads.

#include "foundation/stock/uStocks.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

// The table a document type's documents are in, by TAB_TIPODOC.TIPO_DOC and DESTINO.
struct TDocSequenceTable
{
    QString Table;              // empty: the type has no documents to check
    bool RequiresEstado = true; // only documents with ESTADO > 0 count
};
TDocSequenceTable DocSequenceTableOf(int ATipoDoc, int ADestino);

// One document of a series and type, in the order of the check (year, then number).
struct TDocSequenceRow
{
    qint64 Numero = 0;
    int Ano = 0;
};

// The numbers missing between two documents of one year: After and Before are the numbers of
// the two documents that enclose the gap.
struct TDocSequenceGap
{
    qint64 After = 0;
    qint64 Before = 0;
    int Ano = 0;
    qint64 Missing() const { return Before - After - 1; }
    bool operator==(const TDocSequenceGap &) const = default;
};

// Each year's numbering is compared within that year: numbers before a year's first document
// in the period are not gaps, as at the start of the period.
QList<TDocSequenceGap> FindDocSequenceGaps(const QList<TDocSequenceRow> &ARows);

// The statement that rewrites one document without changing a value; the series is written
// as it is, quotes doubled.
QString DocSequenceStatement(const QString &ATable, qint64 ANumero, const QString &ATipoDoc, int AAno,
                             const QString &ASerie);

struct TDocSequenceParams
{
    QDate FromDate;
    QDate ToDate;
    QStringList Series; // codes, in the order they are checked
    QStringList Docs;   // TAB_TIPODOC codes
    // The connection to copy; empty when the task's local database did not open.
    TStockConnectionParams Connection;
    // Called on the check's thread before each series and type; tests hold or stop the check there.
    std::function<void()> BeforeEachPair;
};

class TDocSequenceCheck : public QThread
{
    Q_OBJECT
public:
    enum class TResult { Completed, Failed, Stopped };
    Q_ENUM(TResult)

    explicit TDocSequenceCheck(TDocSequenceParams AParams, QObject *AParent = nullptr);
    // A running check is asked to stop and waited for.
    ~TDocSequenceCheck() override;

    // The texts of the check's lines.
    static QString StartLine(const QDate &AFrom, const QDate &ATo);
    static QString GapLine(const TDocSequenceGap &AGap, const QString &ATipoDoc, const QString &ASerie);

signals:
    void LineLogged(const QDateTime &AStamp, const QString &AText);
    // The statements of a completed check, one a line (empty when there is no gap).
    void StatementsReady(const QString &ASQL);
    // The last signal of a check; AReason says why one failed.
    void CheckEnded(TDocSequenceCheck::TResult AResult, const QString &AReason);

protected:
    void run() override;

private:
    void Log(const QString &AText);
    TResult Check(QString &AStatements);

    TDocSequenceParams fParams;
};
