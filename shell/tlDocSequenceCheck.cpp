/*
 * Looks for missing document numbers by series and type on a thread of its own and offers
 * statements for them. run() calls Check, which opens a private connection, maps each type to its
 * table, reads the numbers of the period, passes them to FindDocSequenceGaps and writes one
 * statement for each missing number. Progress and outcome leave through signals: statements are
 * sent only after a complete check, and CheckEnded comes last.
 */
#include "shell/tlDocSequenceCheck.h"

#include "foundation/db/MyDBUtils.h"
#include "foundation/util/StrUnit.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kStarting = u"A iniciar a verificação da sequência de documentos entre %1 e %2"_s;
const QString kMissing = u"Faltam %1 documentos %2 da série %3, entre os numeros %4 e %5 "_s;
const QString kAborted = u"Tarefa abortada"_s;
const QString kFinished = u"Verificação de sequência de documentos terminada!"_s;
const QString kNoDatabase = u"A base de dados local da tarefa não abriu: a verificação não foi feita."_s;
const QString kNoTable = u"A tabela %1 dos documentos %2 não existe na base de dados: documentos não verificados."_s;
const QString kFailed = u"Erro na verificação da sequência de documentos: %1"_s;

} // namespace

// The flag tells Check to count only rows with ESTADO>0. ADestino matters for type 2 alone; an
// empty table name means that the type is not checked.
TDocSequenceTable DocSequenceTableOf(int ATipoDoc, int ADestino)
{
    switch (ATipoDoc) {
    case 0:
    case 3:
    case 5: return {u"DOCUMENTOS"_s, true};
    case 2:
        if (ADestino == 0)
            return {u"LIQUIDACOES_CLI"_s, true};
        if (ADestino == 1)
            return {u"LIQUIDACOES_FOR"_s, true};
        return {};
    case 4: return {u"ENCOMENDAS"_s, true};
    case 6:
    case 7: return {u"DOC_STOCKS"_s, true};
    case 10:
    case 14: return {u"POS_VALES_CHEQUES"_s, false};
    case 11: return {u"DOC_INVENTARIO"_s, true};
    case 13: return {u"VET_CONSULTAS"_s, true};
    default: return {};
    }
}

// Rows must come sorted by year, then number. With 5, 6, 9 in one year, 9 - 6 - 1 = 2 gives a gap
// after 6 and before 9; a repeated number gives -1 and no gap. Numbers after the last document of
// a year are not reported.
QList<TDocSequenceGap> FindDocSequenceGaps(const QList<TDocSequenceRow> &ARows)
{
    QList<TDocSequenceGap> gaps;
    qint64 prev = 0;
    for (qsizetype i = 0; i < ARows.size(); ++i) {
        const TDocSequenceRow &row = ARows.at(i);
        // A year's numbering starts at its first document in the period.
        if (i == 0 || row.Ano != ARows.at(i - 1).Ano)
            prev = row.Numero - 1;
        if (row.Numero - prev - 1 > 0)
            gaps.append({prev, row.Numero, row.Ano});
        prev = row.Numero;
    }
    return gaps;
}

// SET ID=ID changes no value, but Firebird still runs the update triggers of a matching row. A
// match is possible because a number also counts as missing when its document is dated outside the
// period or, where the flag applies, has no positive ESTADO. The texts are quoted here because the
// statement is handed out whole, without parameters.
QString DocSequenceStatement(const QString &ATable, qint64 ANumero, const QString &ATipoDoc, int AAno,
                             const QString &ASerie)
{
    return u"UPDATE "_s + ATable + u" SET ID=ID WHERE (NUMERO="_s + QString::number(ANumero) + u")AND(TIPO_DOC="_s
           + QuoteText(ATipoDoc) + u")AND(ANO="_s + QString::number(AAno) + u")AND(SERIE="_s + QuoteText(ASerie)
           + u");"_s;
}

TDocSequenceCheck::TDocSequenceCheck(TDocSequenceParams AParams, QObject *AParent)
    : QThread(AParent), fParams(std::move(AParams))
{}

// The thread uses the members, so it must end before they go, and Qt does not allow a running
// QThread to be destroyed. Check looks at the interruption only before each pair of series and
// type, so wait() can last as long as the current pair's queries.
TDocSequenceCheck::~TDocSequenceCheck()
{
    requestInterruption();
    wait();
}

QString TDocSequenceCheck::StartLine(const QDate &AFrom, const QDate &ATo)
{
    return kStarting.arg(FormatSQLDate(AFrom), FormatSQLDate(ATo));
}

QString TDocSequenceCheck::GapLine(const TDocSequenceGap &AGap, const QString &ATipoDoc, const QString &ASerie)
{
    return kMissing.arg(QString::number(AGap.Missing()), ATipoDoc, ASerie, QString::number(AGap.After),
                        QString::number(AGap.Before));
}

void TDocSequenceCheck::Log(const QString &AText)
{
    emit LineLogged(QDateTime::currentDateTime(), AText);
}

void TDocSequenceCheck::run()
{
    QString statements;
    // Failed until Check returns, so that an exception caught below ends as a failure. When Check
    // itself returns Failed it has already logged kNoDatabase, hence only the reason is set.
    TResult result = TResult::Failed;
    QString reason;
    try {
        result = Check(statements);
        if (result == TResult::Failed)
            reason = kNoDatabase;
    } catch (const EDatabaseError &AError) {
        // The server refused a statement or the connection went: what was read so far is no
        // list of the gaps, so no statement is offered.
        reason = kFailed.arg(AError.Message());
        Log(reason);
    } catch (const EtlError &AError) {
        // Nothing above this thread would see it: it ends the check as a failure.
        reason = kFailed.arg(AError.Message());
        Log(reason);
    }
    if (result == TResult::Completed) {
        emit StatementsReady(statements);
        Log(kFinished);
    }
    emit CheckEnded(result, reason);
}

TDocSequenceCheck::TResult TDocSequenceCheck::Check(QString &AStatements)
{
    if (fParams.Connection.IsEmpty()) {
        Log(kNoDatabase);
        return TResult::Failed;
    }
    // A connection of the check's own, a clone of the task's, with one read-only transaction.
    auto db = std::make_unique<TpFIBDatabase>();
    db->DBParams() = fParams.Connection.DBParams;
    db->SetSQLDialect(fParams.Connection.SQLDialect);
    db->SetDBName(fParams.Connection.DBName);
    db->SetLibraryName(fParams.Connection.LibraryName);
    db->SetLibraryName64(fParams.Connection.LibraryName64);
    db->SetWaitForRestoreConnect(fParams.Connection.WaitForRestoreConnect);
    auto tr = std::make_unique<TpFIBTransaction>();
    tr->SetDefaultDatabase(db.get());
    tr->TRParams() = FIBReadOnlyParams();
    db->SetDefaultTransaction(tr.get());
    db->Open();
    // Declared after db and tr but before the queries, so on leaving, the queries go first, then
    // come the commit and the close, and the two objects go last.
    auto close = Finally([&] {
        if (tr->Active())
            tr->Commit();
        db->Close();
    });
    tr->StartTransaction();

    auto query = [&](const QString &ASQL) {
        auto q = std::make_unique<TpFIBQuery>();
        q->SetDatabase(db.get());
        q->SetTransaction(tr.get());
        q->SetOptions(qoStartTransaction | qoTrimCharFields);
        q->SetSQL(ASQL);
        return q;
    };
    auto qTipoDoc = query(u"SELECT TIPO_DOC, DESTINO FROM TAB_TIPODOC WHERE CODIGO=:C"_s);
    auto qTable = query(u"SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME=:T"_s);

    Log(StartLine(fParams.FromDate, fParams.ToDate));
    QStringList statements;
    for (const QString &serie : std::as_const(fParams.Series)) {
        for (const QString &tipo : std::as_const(fParams.Docs)) {
            // The hook runs before the test, so a stop requested in it takes effect at this same
            // pair. The statements gathered so far are then dropped, as AStatements is set only at
            // the end.
            if (fParams.BeforeEachPair)
                fParams.BeforeEachPair();
            if (isInterruptionRequested()) {
                Log(kAborted);
                return TResult::Stopped;
            }
            qTipoDoc->ParamByName(u"C"_s)->SetAsString(tipo);
            qTipoDoc->ExecQuery();
            if (qTipoDoc->Eof()) {
                qTipoDoc->Close();
                continue;
            }
            const QVariant tipoDoc = qTipoDoc->FieldByName(u"TIPO_DOC"_s)->Value();
            const QVariant destino = qTipoDoc->FieldByName(u"DESTINO"_s)->Value();
            qTipoDoc->Close();
            // toInt() would turn a missing type into 0, which selects DOCUMENTOS. For the same
            // reason a missing DESTINO becomes -1 below, as 0 would select LIQUIDACOES_CLI.
            if (!tipoDoc.isValid())
                continue;
            const TDocSequenceTable table = DocSequenceTableOf(tipoDoc.toInt(),
                                                               destino.isValid() ? destino.toInt() : -1);
            if (table.Table.isEmpty())
                continue;
            // A table the database lacks is no reason to leave the other types unchecked.
            qTable->ParamByName(u"T"_s)->SetAsString(table.Table);
            qTable->ExecQuery();
            const bool exists = !qTable->Eof();
            qTable->Close();
            if (!exists) {
                Log(kNoTable.arg(table.Table, tipo));
                continue;
            }
            // A table name cannot be a parameter; this one comes from the fixed list in
            // DocSequenceTableOf. The order by year and number is the one FindDocSequenceGaps
            // needs.
            auto docs = query(u"SELECT ID, NUMERO, SERIE, DATA, TIPO_DOC, ANO FROM "_s + table.Table
                              + u" WHERE TIPO_DOC=:T AND SERIE=:S AND (DATA BETWEEN :D1 AND :D2)"_s
                              + (table.RequiresEstado ? u" AND ESTADO>0"_s : QString()) + u" AND NUMERO>0"_s
                              + u" ORDER BY ANO, SERIE, NUMERO"_s);
            docs->ParamByName(u"T"_s)->SetAsString(tipo);
            docs->ParamByName(u"S"_s)->SetAsString(serie);
            docs->ParamByName(u"D1"_s)->SetAsDate(fParams.FromDate);
            docs->ParamByName(u"D2"_s)->SetAsDate(fParams.ToDate);
            QList<TDocSequenceRow> rows;
            for (docs->ExecQuery(); !docs->Eof(); docs->Next())
                rows.append({docs->FieldByName(u"NUMERO"_s)->AsInt64(), docs->FieldByName(u"ANO"_s)->AsInteger()});
            docs->Close();
            for (const TDocSequenceGap &gap : FindDocSequenceGaps(rows)) {
                Log(GapLine(gap, tipo, serie));
                // Both ends are existing documents and stay out: for the gap between 6 and 9 this
                // writes the statements of 7 and 8.
                for (qint64 n = gap.After + 1; n < gap.Before; ++n)
                    statements << DocSequenceStatement(table.Table, n, tipo, gap.Ano, serie);
            }
        }
    }
    AStatements = statements.isEmpty() ? QString() : statements.join(u'\n') + u'\n';
    return TResult::Completed;
}
