// The document-sequence check on copies of the stand-in ERP database: the gap rule, the lines
// and statements of a check on its own thread, its failures and stops, and the dialog that runs
// it from a task and saves what it found.

#include "shell/DocSequencesDlg.h"

#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "shell/TrovelinkMainForm.h"
#include "shell/TrovelinkTaskDlg.h"
#include "shell/tlShellForms.h"
#include "tests/common/ErpDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QAction>
#include <QEventLoop>
#include <QProcess>
#include <QSemaphore>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using TResult = TDocSequenceCheck::TResult;

// Last line of a check that ran to its end. A failed check ends with its error line and a stopped
// one with "Tarefa abortada", so finding this line also tells that neither happened.
const QString kFinished = u"Verificação de sequência de documentos terminada!"_s;

// ---------------------------------------------------------------- the gap rule

struct TGapCase
{
    // Printed when the case fails, since the whole table runs inside one test.
    const char *Name;
    // Number and year of each document, in the order the rule reads them: the years ascending, and
    // the numbers ascending within a year.
    QList<TDocSequenceRow> Rows;
    // The numbers on both sides of the hole, then the year. {2, 5, 2025} means that 3 and 4 of
    // 2025 are missing; the two ends exist.
    QList<TDocSequenceGap> Gaps;
};

TEST(DocSequenceGaps, EachYearIsComparedWithinItselfFromItsFirstDocument)
{
    // The cases around a new year keep the rule from comparing across it. With 2024 ending at 2
    // and 2025 starting at 5, a plain walk over the rows would report 3 and 4, but the first
    // document of a year only sets where that year's comparison starts.
    const TGapCase cases[] = {
        {"1, 2, 5, 6: two missing between 2 and 5", {{1, 2025}, {2, 2025}, {5, 2025}, {6, 2025}}, {{2, 5, 2025}}},
        {"7, 7, 8: a number twice is no gap", {{7, 2025}, {7, 2025}, {8, 2025}}, {}},
        {"the period starts at 40: nothing below it", {{40, 2025}, {41, 2025}, {43, 2025}}, {{41, 43, 2025}}},
        {"a new year restarting at 1", {{8, 2024}, {9, 2024}, {1, 2025}, {2, 2025}}, {}},
        {"a new year starting at 3 after an old last 1", {{1, 2024}, {3, 2025}, {4, 2025}}, {}},
        {"a new year starting above the old last + 1", {{1, 2024}, {2, 2024}, {5, 2025}, {6, 2025}}, {}},
        {"a gap just after a year's first document", {{8, 2024}, {9, 2024}, {1, 2025}, {3, 2025}}, {{1, 3, 2025}}},
        {"no documents", {}, {}},
    };
    for (const TGapCase &c : cases)
        EXPECT_EQ(FindDocSequenceGaps(c.Rows), c.Gaps) << c.Name;
}

// Where a document type's documents are checked, by TAB_TIPODOC.TIPO_DOC and DESTINO: every
// class the ERP has, and the ones it has not, each with the table and whether ESTADO > 0 is
// asked for. A change of the map must change this table.
TEST(DocSequenceTables, EachDocumentClassIsCheckedInItsTable)
{
    struct TCase
    {
        int TipoDoc, Destino;
        const char *Table; // "" for a class whose documents are not checked
        bool RequiresEstado;
    };
    // DESTINO picks the table only for class 2, where 0 is the customers' table, 1 the suppliers'
    // and any other value none. The rows with 99 and -1 hold the answer for classes outside the
    // range: an empty table name, not a fallback to DOCUMENTOS.
    const TCase cases[] = {
        {0, 0, "DOCUMENTOS", true},
        {0, 1, "DOCUMENTOS", true},
        {1, 0, "", true},
        {2, 0, "LIQUIDACOES_CLI", true},
        {2, 1, "LIQUIDACOES_FOR", true},
        {2, 2, "", true},
        {2, -1, "", true},
        {3, 0, "DOCUMENTOS", true},
        {4, 0, "ENCOMENDAS", true},
        {4, 1, "ENCOMENDAS", true},
        {5, 0, "DOCUMENTOS", true},
        {6, 0, "DOC_STOCKS", true},
        {7, 1, "DOC_STOCKS", true},
        {8, 0, "", true},
        {9, 0, "", true},
        {10, 0, "POS_VALES_CHEQUES", false},
        {10, 1, "POS_VALES_CHEQUES", false},
        {11, 0, "DOC_INVENTARIO", true},
        {12, 0, "", true},
        {13, 0, "VET_CONSULTAS", true},
        {14, 0, "POS_VALES_CHEQUES", false},
        {15, 0, "", true},
        {16, 0, "", true},
        {99, 0, "", true},
        {-1, 0, "", true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE("TIPO_DOC " + std::to_string(c.TipoDoc) + ", DESTINO " + std::to_string(c.Destino));
        const TDocSequenceTable table = DocSequenceTableOf(c.TipoDoc, c.Destino);
        EXPECT_EQ(table.Table, QString::fromLatin1(c.Table));
        // The flag means nothing without a table, so it is not compared there. The true in the
        // rows with an empty table is a filler and asserts nothing.
        if (!table.Table.isEmpty()) {
            EXPECT_EQ(table.RequiresEstado, c.RequiresEstado);
        }
    }
}

// ---------------------------------------------------------------- the check on its thread

void AddSerie(TpFIBDatabase &ADb, const QString &AID, const QString &AName)
{
    ADb.Execute(u"INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO) VALUES (?, ?)"_s, {AID, AName});
}

void AddTipoDoc(TpFIBDatabase &ADb, const QString &ACodigo, const QString &AName, int ATipoDoc, int ADestino = 0)
{
    ADb.Execute(u"INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, DESTINO) VALUES (?, ?, ?, ?)"_s,
                {ACodigo, AName, ATipoDoc, ADestino});
}

// One document of DOCUMENTOS or ENCOMENDAS (names of the test's own).
void AddDoc(TpFIBDatabase &ADb, const QString &ATable, const QString &ATipo, const QString &ASerie, qint64 ANumero,
            const QDate &AData, int AEstado = 1)
{
    // A table name cannot be a bound parameter, so it is put into the text, while the values stay
    // bound. ANO is taken from the date: a document of 2024-12-30 belongs to the numbering of 2024
    // whatever the period checked.
    ADb.Execute(u"INSERT INTO %1 (TIPO_DOC, SERIE, NUMERO, ANO, DATA, ESTADO) VALUES (?, ?, ?, ?, ?, ?)"_s.arg(ATable),
                {ATipo, ASerie, ANumero, AData.year(), AData, AEstado});
}

void AddDocs(TpFIBDatabase &ADb, const QString &ATable, const QString &ATipo, const QString &ASerie,
             const QList<qint64> &ANumeros, const QDate &AData)
{
    for (qint64 n : ANumeros)
        AddDoc(ADb, ATable, ATipo, ASerie, n, AData);
}

// What one check reported through its signals, gathered so that a test can compare it after the
// check has ended.
struct TCheckRun
{
    QStringList Lines;
    // Stays without a value when StatementsReady was never emitted, which lets a test tell a check
    // that gave no statements from one that gave an empty script.
    std::optional<QString> SQL;
    TResult Result = TResult::Failed;
    QString Reason;
};

// Runs a check to its end and returns what it reported. The wait has no time limit: CheckEnded is
// what leaves the loop, so a check must emit it on success, failure and stop alike.
TCheckRun RunCheck(TDocSequenceParams AParams)
{
    TCheckRun run;
    TDocSequenceCheck check(std::move(AParams));
    QEventLoop loop;
    // The loop is the context object of the three connections, so what the check's thread emits is
    // queued and handled here, in the test's thread. No lock is needed for run, and the lines and
    // statements emitted before CheckEnded are handled before it.
    QObject::connect(&check, &TDocSequenceCheck::LineLogged, &loop,
                     [&](const QDateTime &, const QString &AText) { run.Lines << AText; });
    QObject::connect(&check, &TDocSequenceCheck::StatementsReady, &loop, [&](const QString &ASQL) { run.SQL = ASQL; });
    QObject::connect(&check, &TDocSequenceCheck::CheckEnded, &loop, [&](TResult AResult, const QString &AReason) {
        run.Result = AResult;
        run.Reason = AReason;
        loop.quit();
    });
    // The connections must exist before the start, or early lines would be lost. A check that ends
    // before exec() is entered does no harm, as its queued CheckEnded is handled once the loop
    // runs.
    check.start();
    loop.exec();
    return run;
}

class DocSequenceCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb.reset(tltest::ConnectErpDatabase(fErp.path()));
        AddSerie(*fDb, u"A"_s, u"Série A"_s);
        // Class 0 is checked in DOCUMENTOS and class 4 in ENCOMENDAS, so the two types send a
        // check through two different tables.
        AddTipoDoc(*fDb, u"FT"_s, u"Fatura"_s, 0);
        AddTipoDoc(*fDb, u"EN"_s, u"Encomenda"_s, 4);
    }

    TDocSequenceParams Params(const QStringList &ASeries, const QStringList &ADocs) const
    {
        TDocSequenceParams params;
        params.FromDate = QDate(2025, 1, 1);
        params.ToDate = QDate(2025, 6, 30);
        params.Series = ASeries;
        params.Docs = ADocs;
        // Opened only to read the connection parameters from it, and gone when this method
        // returns. It does not use fDb, so a test may drop fDb after taking its parameters.
        std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(fErp.path(), false));
        params.Connection = TStockConnectionParams::Of(db.get());
        return params;
    }

    // Declared before fDb so that it is destroyed after it: the connection is closed while its
    // database still exists.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

TEST_F(DocSequenceCheck, ReportsEachGapOfTheYearWithAStatementPerMissingNumber)
{
    const QDate day(2025, 3, 10);
    AddDocs(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, {1, 2, 5, 6}, day);
    // Were it counted, 6 and 9 would make a second gap of the series, with 7 and 8 missing. The
    // period ends on 2025-06-30.
    AddDoc(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, 9, QDate(2025, 7, 1)); // after the period
    AddDoc(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, 8, day, 0);            // cancelled: not counted
    // A new year starting at 3 after the old year's last 1: nothing is missing.
    AddSerie(*fDb, u"B"_s, u"Série B"_s);
    AddDoc(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"B"_s, 1, QDate(2024, 12, 30));
    AddDocs(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"B"_s, {3, 4}, QDate(2025, 1, 2));
    AddDocs(*fDb, u"ENCOMENDAS"_s, u"EN"_s, u"A"_s, {40, 42}, day);

    TDocSequenceParams params = Params({u"A"_s, u"B"_s}, {u"FT"_s, u"EN"_s});
    // Moves the start back so that document 1 of series B, dated 2024-12-30, is inside the period.
    // With the default start the check would not see it, and the change of year would go untested.
    params.FromDate = QDate(2024, 12, 1);
    const TCheckRun run = RunCheck(params);
    EXPECT_EQ(run.Result, TResult::Completed);
    // The count is the difference of the two ends less one: 5 - 2 - 1 = 2 and 42 - 40 - 1 = 1.
    // Series B adds no line, and the texts are compared exactly, with the space at their end.
    EXPECT_EQ(run.Lines,
              (QStringList{u"A iniciar a verificação da sequência de documentos entre 2024-12-01 e 2025-06-30"_s,
                           u"Faltam 2 documentos FT da série A, entre os numeros 2 e 5 "_s,
                           u"Faltam 1 documentos EN da série A, entre os numeros 40 e 42 "_s, kFinished}));
    ASSERT_TRUE(run.SQL.has_value());
    // One statement for each missing number, in the order of the types asked for. SET ID=ID
    // changes no value; it is there to make an update happen, which fires the table's update
    // triggers where the document exists.
    EXPECT_EQ(*run.SQL,
              u"UPDATE DOCUMENTOS SET ID=ID WHERE (NUMERO=3)AND(TIPO_DOC='FT')AND(ANO=2025)AND(SERIE='A');\n"
              "UPDATE DOCUMENTOS SET ID=ID WHERE (NUMERO=4)AND(TIPO_DOC='FT')AND(ANO=2025)AND(SERIE='A');\n"
              "UPDATE ENCOMENDAS SET ID=ID WHERE (NUMERO=41)AND(TIPO_DOC='EN')AND(ANO=2025)AND(SERIE='A');\n"_s);
}

TEST_F(DocSequenceCheck, WritesASeriesThatIsNoValidCodeAndATypeWithAQuoteAsTheyAre)
{
    // Neither would pass as a series code: the statements must name these documents, not
    // those of the series '-'.
    AddSerie(*fDb, u"a'1"_s, u"Série com plica"_s);
    AddTipoDoc(*fDb, u"F'T"_s, u"Fatura com plica"_s, 0);
    AddDocs(*fDb, u"DOCUMENTOS"_s, u"F'T"_s, u"a'1"_s, {1, 3}, QDate(2025, 2, 1));
    const TCheckRun run = RunCheck(Params({u"a'1"_s}, {u"F'T"_s}));
    EXPECT_EQ(run.Result, TResult::Completed);
    EXPECT_TRUE(run.Lines.contains(u"Faltam 1 documentos F'T da série a'1, entre os numeros 1 e 3 "_s));
    ASSERT_TRUE(run.SQL.has_value());
    // Inside the SQL literals each quote is doubled, while the log line above shows the codes with
    // a single one. Without the doubling the literal would end early and the script would break.
    EXPECT_EQ(*run.SQL,
              u"UPDATE DOCUMENTOS SET ID=ID WHERE (NUMERO=2)AND(TIPO_DOC='F''T')AND(ANO=2025)AND(SERIE='a''1');\n"_s);
}

TEST_F(DocSequenceCheck, AServerErrorHalfWayFailsTheCheckWithItsReasonAndNoStatements)
{
    AddDocs(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, {1, 3}, QDate(2025, 2, 1));
    // The orders' table refuses the check's select: a real refusal of the server, after the
    // first type found a gap.
    fDb->Execute(u"ALTER TABLE ENCOMENDAS DROP ESTADO"_s);
    // A third type after the failing one: the check must end at the error and not go on to it.
    // That is why exactly three lines are expected, the start, the gap of FT and the error, with
    // no finishing line.
    AddTipoDoc(*fDb, u"FT2"_s, u"Fatura 2"_s, 0);
    const TCheckRun run = RunCheck(Params({u"A"_s}, {u"FT"_s, u"EN"_s, u"FT2"_s}));
    EXPECT_EQ(run.Result, TResult::Failed);
    EXPECT_FALSE(run.SQL.has_value()) << "no partial statements";
    ASSERT_EQ(run.Lines.size(), 3) << run.Lines.join(u'\n').toStdString();
    EXPECT_EQ(run.Lines[1], u"Faltam 1 documentos FT da série A, entre os numeros 1 e 3 "_s);
    EXPECT_TRUE(run.Lines[2].startsWith(u"Erro na verificação da sequência de documentos: "_s));
    EXPECT_TRUE(run.Lines[2].contains(u"ESTADO"_s)) << run.Lines[2].toStdString();
    // The reason handed over at the end is the very text of the error line, so the dialog and the
    // log tell the same story.
    EXPECT_EQ(run.Reason, run.Lines[2]);
}

TEST_F(DocSequenceCheck, AConnectionCutHalfWayFailsTheCheckWithoutStatements)
{
    AddDocs(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, {1, 3}, QDate(2025, 2, 1));
    TDocSequenceParams params = Params({u"A"_s}, {u"FT"_s, u"EN"_s});
    // A pair is one type with one series. With a single series the first call comes before FT and
    // the second before EN, so at the second the gap of FT is already logged.
    int pairs = 0;
    params.BeforeEachPair = [&] {
        // The administrator ends the check's attachment after the first type.
        if (++pairs == 2) {
            // A connection of its own, as the cut spares only the attachment that asks for it and
            // the server's system ones. Deleting a row of MON$ATTACHMENTS makes Firebird end that
            // attachment.
            std::unique_ptr<TpFIBDatabase> admin(tltest::ConnectErpDatabase(fErp.path()));
            admin->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                           "AND MON$SYSTEM_FLAG = 0"_s);
        }
    };
    // The test's own connection would be cut along with the check's, so it is closed beforehand.
    fDb.reset();
    const TCheckRun run = RunCheck(params);
    EXPECT_EQ(run.Result, TResult::Failed);
    EXPECT_FALSE(run.SQL.has_value());
    EXPECT_EQ(run.Lines.value(1), u"Faltam 1 documentos FT da série A, entre os numeros 1 e 3 "_s);
    EXPECT_TRUE(run.Lines.value(2).startsWith(u"Erro na verificação da sequência de documentos: "_s))
        << run.Lines.join(u'\n').toStdString();
    EXPECT_EQ(run.Lines.size(), 3);
}

TEST_F(DocSequenceCheck, WithoutADatabaseNameItSaysSoAndFails)
{
    TDocSequenceParams params = Params({u"A"_s}, {u"FT"_s});
    params.Connection = {};
    const TCheckRun run = RunCheck(params);
    EXPECT_EQ(run.Result, TResult::Failed);
    // The whole log: without a database not even the starting line is written.
    EXPECT_EQ(run.Lines, QStringList{u"A base de dados local da tarefa não abriu: a verificação não foi feita."_s});
    EXPECT_EQ(run.Reason, run.Lines.value(0));
    EXPECT_FALSE(run.SQL.has_value());
}

TEST_F(DocSequenceCheck, AMissingDocumentTableIsNamedAndTheNextTypeIsChecked)
{
    // Whichever of the check's tables this database lacks (scripts of other tables may add some).
    const struct
    {
        // Classes with a document table other than DOCUMENTOS and ENCOMENDAS, the tables the
        // fixture itself relies on. The first whose table is absent becomes type XX.
        int TipoDoc, Destino;
    } types[] = {{10, 0}, {2, 1}, {2, 0}, {13, 0}, {11, 0}, {6, 0}};
    QString missing;
    for (const auto &t : types) {
        const QString table = DocSequenceTableOf(t.TipoDoc, t.Destino).Table;
        if (fDb->QueryValue(u"SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"_s, {table}).toInt()
            == 0) {
            AddTipoDoc(*fDb, u"XX"_s, u"Sem tabela"_s, t.TipoDoc, t.Destino);
            missing = table;
            break;
        }
    }
    ASSERT_FALSE(missing.isEmpty()) << "every document table exists";
    AddDocs(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, {1, 3}, QDate(2025, 2, 1));
    const TCheckRun run = RunCheck(Params({u"A"_s}, {u"XX"_s, u"FT"_s}));
    // An absent table skips its type without failing the check, unlike a select the server
    // refuses. The four lines are the start, the absent table, the gap of FT and the end, and the
    // statements are still given.
    EXPECT_EQ(run.Result, TResult::Completed);
    ASSERT_EQ(run.Lines.size(), 4) << run.Lines.join(u'\n').toStdString();
    EXPECT_EQ(run.Lines[1],
              u"A tabela %1 dos documentos XX não existe na base de dados: documentos não verificados."_s.arg(missing));
    EXPECT_EQ(run.Lines[2], u"Faltam 1 documentos FT da série A, entre os numeros 1 e 3 "_s);
    EXPECT_TRUE(run.SQL.value_or(QString()).contains(u"(NUMERO=2)"_s));
}

TEST_F(DocSequenceCheck, AStopRequestEndsItBeforeTheNextPairWithoutStatements)
{
    AddDocs(*fDb, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, {1, 3}, QDate(2025, 2, 1));
    TDocSequenceParams params = Params({u"A"_s}, {u"FT"_s, u"EN"_s});
    int pairs = 0;
    params.BeforeEachPair = [&pairs] {
        // The callback runs on the check's own thread, so currentThread() is the check. The
        // request comes at the second pair, EN with A, and must be noticed before that pair is
        // read.
        if (++pairs == 2)
            QThread::currentThread()->requestInterruption();
    };
    const TCheckRun run = RunCheck(params);
    EXPECT_EQ(run.Result, TResult::Stopped);
    EXPECT_EQ(run.Lines.value(1), u"Faltam 1 documentos FT da série A, entre os numeros 1 e 3 "_s);
    EXPECT_EQ(run.Lines.value(2), u"Tarefa abortada"_s);
    EXPECT_EQ(run.Lines.size(), 3);
    EXPECT_FALSE(run.SQL.has_value());
}

TEST_F(DocSequenceCheck, ItsConnectionHoldsOnlyReadOnlyTransactions)
{
    TDocSequenceParams params = Params({u"A"_s}, {u"FT"_s});
    // The query below sees the transactions of every attachment but the probe's, so the fixture's
    // connection has to be gone or its transactions would be taken for the check's.
    fDb.reset();
    QStringList modes;
    params.BeforeEachPair = [&] {
        // Seen from another connection while the check is under way.
        std::unique_ptr<TpFIBDatabase> probe(tltest::ConnectErpDatabase(fErp.path()));
        TpFIBTransaction tr;
        tr.SetDefaultDatabase(probe.get());
        tr.TRParams() = FIBReadOnlyParams();
        TpFIBQuery q;
        q.SetDatabase(probe.get());
        q.SetTransaction(&tr);
        q.SetOptions(qoStartTransaction);
        // MON$READ_ONLY is 1 for a read-only transaction. The probe leaves out its own attachment,
        // whose transaction would otherwise be listed too.
        q.SetSQL(u"SELECT MON$READ_ONLY FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"_s);
        for (q.ExecQuery(); !q.Eof(); q.Next())
            modes << q.Fields()[0]->AsString();
        q.Close();
        tr.Commit();
    };
    EXPECT_EQ(RunCheck(params).Result, TResult::Completed);
    // Needed for the next line to mean anything: with no transaction seen, zero would equal zero
    // and the test would pass having looked at nothing.
    EXPECT_FALSE(modes.isEmpty());
    EXPECT_EQ(modes.count(u"1"_s), modes.size()) << modes.join(u',').toStdString();
}

// ---------------------------------------------------------------- the dialog

class DocSequencesDialog : public ::testing::Test
{
protected:
    // Both days serve twice, as the dates of the documents and as the two ends of the period the
    // dialog checks, so every document added on them is inside it.
    inline static const QDate kLastYear{2024, 12, 30};
    inline static const QDate kDay{2025, 1, 10};

    void SetUp() override
    {
        auto db = tltest::ServerConnection(fShell.Erp.path());
        db->Open();
        AddSerie(*db, u"A"_s, u"Série A"_s);
        AddSerie(*db, u"a'1"_s, u"Série com plica"_s);
        AddSerie(*db, u"B"_s, u"Série B"_s);
        AddTipoDoc(*db, u"FT"_s, u"Fatura"_s, 0);
        AddTipoDoc(*db, u"EN"_s, u"Encomenda"_s, 4);
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, {1, 2, 5, 6}, kDay);
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"a'1"_s, {1, 3}, kDay);
        // The new year starts at 3 after the old year's last 1: no gap.
        AddDoc(*db, u"DOCUMENTOS"_s, u"FT"_s, u"B"_s, 1, kLastYear);
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"B"_s, {3, 4}, kDay);
        fTask = fShell.NewTask(u"Loja"_s);
        fTask->SaveToDB(false);
        fForm.SetTempFolder(fTemp.path());
    }

    // Checks FT of every series over both years and waits for the end handler.
    void RunCheck()
    {
        fForm.deFromDate->setDate(kLastYear);
        fForm.deToDate->setDate(kDay);
        EXPECT_EQ(fForm.deFromDate->text(), FormatSQLDate(kLastYear)) << "dates one way, as the window's lines";
        // The items read "code - name", so the prefix with its separator picks FT alone and clears
        // the others. The series are left as Prepare() set them, all checked.
        for (int i = 0; i < fForm.cbDocsToCheck->Count(); ++i)
            fForm.cbDocsToCheck->SetChecked(i, fForm.cbDocsToCheck->ItemText(i).startsWith(u"FT - "_s));
        QEventLoop loop;
        QObject::connect(&fForm, &TDocSequencesForm::CheckFinished, &loop, &QEventLoop::quit);
        fForm.btnExecute->click();
        // Holds however fast the check is: its end is handled in this thread, which does not
        // happen until the loop below runs.
        EXPECT_FALSE(fForm.btnExecute->isEnabled()) << "disabled while the check runs";
        loop.exec();
        EXPECT_TRUE(fForm.btnExecute->isEnabled());
    }

    QStringList Texts() const
    {
        QStringList texts;
        // Drops the first two fields of a log line and keeps everything from the third on, so a
        // text that has a '|' of its own stays whole.
        for (const QString &line : fForm.LogLines())
            texts << line.section(u'|', 2);
        return texts;
    }

    // The form comes last of these members and so is destroyed first, while the task, the folder
    // and the installation it works with still exist.
    tltest::TShellInstall fShell;
    std::unique_ptr<TtlSyncTask> fTask;
    tltest::TTempFolder fTemp;
    TDocSequencesForm fForm;
};

// A tooltip's text as Qt shows it: as markup when it looks like markup.
QString AsShown(const QString &ATip)
{
    if (!Qt::mightBeRichText(ATip))
        return ATip;
    QTextDocument document;
    document.setHtml(ATip);
    return document.toPlainText();
}

// A code of the database (peers' exchanges bring them) is shown as it is in the gap line's
// tooltip, never as markup.
TEST_F(DocSequencesDialog, AGapLineShowsItsCodesAsTheyAreInItsTooltip)
{
    {
        auto db = tltest::ServerConnection(fShell.Erp.path());
        db->Open();
        AddSerie(*db, u"<b>"_s, u"Série"_s);
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"<b>"_s, {1, 3}, kDay);
    }
    ASSERT_TRUE(fForm.Prepare(fTask.get()));
    RunCheck();
    const QString line = u"Faltam 1 documentos FT da série <b>, entre os numeros 1 e 3 "_s;
    const QTreeWidgetItem *item = nullptr;
    for (int i = 0; i < fForm.mclbLogs->topLevelItemCount(); ++i)
        if (fForm.mclbLogs->topLevelItem(i)->text(2) == line)
            item = fForm.mclbLogs->topLevelItem(i);
    ASSERT_TRUE(item) << Texts().join(u'\n').toStdString();
    // Rendering markup can change the blanks, and the line ends with one, so both sides are
    // compared with their blanks simplified. A tooltip that let <b> through as a tag would lose it
    // here and differ.
    EXPECT_EQ(AsShown(item->toolTip(2)).simplified(), line.simplified()) << item->toolTip(2).toStdString();
}

TEST_F(DocSequencesDialog, ListsTheSeriesCheckedAndTheTypesUnchecked)
{
    ASSERT_TRUE(fForm.Prepare(fTask.get()));
    EXPECT_EQ(fForm.windowTitle(), u"Verificador de Sequência de Documentos"_s);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(fForm.deFromDate->date(), QDate(today.year(), today.month(), 1));
    EXPECT_EQ(fForm.deToDate->date(), QDate(today.year(), today.month(), today.daysInMonth()));
    ASSERT_EQ(fForm.cbSeriesToCheck->Count(), 3);
    EXPECT_EQ(fForm.cbSeriesToCheck->ItemText(0), u"A - Série A"_s);
    EXPECT_EQ(TDocSequencesForm::GetCheckedCodes(*fForm.cbSeriesToCheck), u"A,a'1,B"_s);
    EXPECT_EQ(TDocSequencesForm::GetCheckedCodes(*fForm.cbDocsToCheck), QString());
    EXPECT_EQ(fForm.cbDocsToCheck->DisplayText(), u"Nenhum escolhido"_s);
    EXPECT_FALSE(fForm.Prepare(nullptr));
}

TEST_F(DocSequencesDialog, TheSavedScriptTouchesEachMissingDocumentOnceWhereTheDocumentsExist)
{
    ASSERT_TRUE(fForm.Prepare(fTask.get()));
    const QString sqlFile = fTemp.filePath(u"falta.sql"_s);
    const QString txtFile = fTemp.filePath(u"falta.txt"_s);
    // The answers are queued before the check starts, in the order the questions come, because the
    // boxes are answered from inside the loop of RunCheck().
    fShell.Dialogs.AnswerMessageBox(mrOk);  // "Tarefa concluída!"
    fShell.Dialogs.AnswerMessageBox(mrYes); // the logs
    fShell.Dialogs.AnswerFileName(txtFile);
    fShell.Dialogs.AnswerMessageBox(mrYes); // the statements
    fShell.Dialogs.AnswerFileName(sqlFile);
    RunCheck();
    EXPECT_EQ(fShell.Dialogs.MessageTexts(),
              (QStringList{u"Tarefa concluída!"_s, u"Quer guardar os logs?"_s, u"Quer guardar o SQL?"_s}));
    // Both files are proposed under one stamped name in the folder of the check's files.
    QStringList proposed;
    for (const auto &q : fShell.Dialogs.Asked())
        if (q.Kind == TScriptedOperatorDialogs::TQuestionKind::SaveFile)
            proposed << q.DefaultName;
    ASSERT_EQ(proposed.size(), 2);
    EXPECT_TRUE(proposed[0].startsWith(fTemp.path() + u'/') && proposed[0].endsWith(u".txt"_s));
    // Taking the four characters of ".txt" off the first name and adding ".sql" must give the
    // second, so both files share one stamp.
    EXPECT_EQ(proposed[1], proposed[0].chopped(4) + u".sql"_s);
    const QStringList logLines =
        QString::fromLatin1(tltest::ReadFileBytes(txtFile)).split(u"\r\n"_s, Qt::SkipEmptyParts);
    EXPECT_EQ(logLines, fForm.LogLines());
    EXPECT_EQ(Texts().value(1), u"Faltam 2 documentos FT da série A, entre os numeros 2 e 5 "_s);

    // The other site, where every document exists, those of the series '-' too.
    tltest::TErpDatabase other;
    {
        std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(other.path()));
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"A"_s, {1, 2, 3, 4, 5, 6}, kDay);
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"a'1"_s, {1, 2, 3}, kDay);
        AddDoc(*db, u"DOCUMENTOS"_s, u"FT"_s, u"B"_s, 1, kLastYear);
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"B"_s, {1, 2, 3, 4}, kDay);
        // These would be touched if the code a'1 were replaced by '-' in the statements. Likewise
        // number 2 of series B in 2025 exists here, so a false gap at the change of year would
        // show as a touched document.
        AddDocs(*db, u"DOCUMENTOS"_s, u"FT"_s, u"-"_s, {2, 3, 4}, kDay);
        db->Execute(u"CREATE TABLE TL_TOUCHED (DOC VARCHAR(40), SAME SMALLINT)"_s);
        // Logs each updated document with 1 when its date, state and ID kept their values, else 0.
        // ID is compared with IS NOT DISTINCT FROM because two nulls must count as equal.
        db->Execute(u"CREATE TRIGGER TL_TOUCH FOR DOCUMENTOS AFTER UPDATE AS BEGIN "
                    "INSERT INTO TL_TOUCHED VALUES (NEW.SERIE || '/' || NEW.NUMERO || '/' || NEW.ANO, "
                    "IIF(NEW.DATA = OLD.DATA AND NEW.ESTADO = OLD.ESTADO AND NEW.ID IS NOT DISTINCT FROM OLD.ID, "
                    "1, 0)); END"_s);
    }
    const QString driver = fTemp.filePath(u"run.sql"_s);
    ASSERT_TRUE(tltest::WriteFileBytes(driver, "INPUT '" + sqlFile.toUtf8() + "';\nCOMMIT;\n"));
    QProcess isql;
    // With -b isql ends at the first error and reports it in its exit code, so a statement that
    // fails cannot pass unnoticed.
    isql.start(u"isql-fb"_s, {u"-q"_s, u"-b"_s, u"-user"_s, u"SYSDBA"_s, u"-i"_s, driver, other.path()});
    ASSERT_TRUE(isql.waitForFinished(-1));
    EXPECT_EQ(isql.exitCode(), 0) << isql.readAllStandardError().toStdString();
    std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(other.path()));
    // Numbers 3 and 4 from the gap 2 to 5 of A, and 2 from the gap 1 to 3 of a'1. A document
    // touched twice would be listed twice, and a changed value would end in ":0".
    EXPECT_EQ(
        db->QueryValue(u"SELECT LIST(DOC || ':' || SAME, ',') FROM (SELECT DOC, SAME FROM TL_TOUCHED ORDER BY DOC)"_s)
            .toString(),
        u"A/3/2025:1,A/4/2025:1,a'1/2/2025:1"_s);
}

TEST_F(DocSequencesDialog, ADatabaseThatDoesNotOpenIsAFailureWithoutStatements)
{
    ASSERT_TRUE(fForm.Prepare(fTask.get()));
    // Between opening the dialog and "Verificar" the task's database went away.
    fTask->SetLocalDBFileName(fTemp.filePath(u"nao-existe.fdb"_s));
    fTask->SaveToDB(false);
    fTask->Close();
    RunCheck();
    EXPECT_EQ(Texts(), QStringList{u"A base de dados local da tarefa não abriu: a verificação não foi feita."_s});
    const QStringList boxes = fShell.Dialogs.MessageTexts();
    // The failure and the offer of the logs, which exist even now. There is no third box, as there
    // are no statements to save.
    ASSERT_EQ(boxes.size(), 2) << boxes.join(u'|').toStdString();
    EXPECT_EQ(boxes[0], u"A verificação da sequência de documentos falhou.\rA base de dados local da tarefa não abriu: "
                        "a verificação não foi feita."_s);
    EXPECT_EQ(boxes[1], u"Quer guardar os logs?"_s);
    EXPECT_TRUE(fForm.SQL().isEmpty());
}

TEST_F(DocSequencesDialog, AStoppedCheckOffersNoStatements)
{
    ASSERT_TRUE(fForm.Prepare(fTask.get()));
    int pairs = 0;
    fForm.BeforeEachPair = [&pairs] {
        // Only FT is checked, so the pairs differ by series: A is read in full and the stop comes
        // before a'1, whose gap must not appear in the log.
        if (++pairs == 2)
            QThread::currentThread()->requestInterruption();
    };
    RunCheck();
    EXPECT_EQ(Texts().value(1), u"Faltam 2 documentos FT da série A, entre os numeros 2 e 5 "_s);
    EXPECT_EQ(Texts().value(2), u"Tarefa abortada"_s);
    EXPECT_EQ(fShell.Dialogs.MessageTexts(), (QStringList{u"Tarefa abortada"_s, u"Quer guardar os logs?"_s}));
    EXPECT_TRUE(fForm.SQL().isEmpty());
}

// Without a window manager there is no title bar: a button of its own closes the window.
TEST_F(DocSequencesDialog, ItsOwnButtonClosesIt)
{
    bool clicked = false;
    // Queued before Execute() and run by the dialog's own event loop, since Execute() does not
    // return until the window is closed.
    QTimer::singleShot(0, &fForm, [&] {
        // Closes the window even when the button is missing or does nothing, or the test would
        // hang in Execute(). It runs after the visibility check, so it cannot hide a button that
        // fails.
        auto close = Finally([&] { fForm.reject(); });
        for (QPushButton *button : fForm.findChildren<QPushButton *>())
            if (button->text() == u"Fechar"_s) {
                button->click();
                clicked = true;
            }
        EXPECT_FALSE(fForm.isVisible());
    });
    fForm.Execute(fTask.get());
    EXPECT_TRUE(clicked);
}

TEST_F(DocSequencesDialog, AtTheEndOfTheProgramARunningCheckIsStoppedAndJoined)
{
    ASSERT_TRUE(EnsureDocSequencesForm());
    TDocSequencesForm &form = *DocSequencesForm;
    ASSERT_TRUE(form.Prepare(fTask.get()));
    form.cbDocsToCheck->SetChecked(0, true);
    QSemaphore reached;
    // Atomic, as the callback changes them on the check's thread and the test reads them on its
    // own.
    std::atomic<int> pairs = 0;
    std::atomic<bool> ended = false;
    form.BeforeEachPair = [&] {
        ++pairs;
        reached.release();
        // Held here until the check is asked to stop.
        while (!QThread::currentThread()->isInterruptionRequested())
            QThread::yieldCurrentThread();
        QThread *thread = QThread::currentThread();
        // A direct connection runs the handler in the ending thread itself. A queued one would
        // wait for this thread's event loop, which does not run here, and ended would still be
        // false at the check below.
        QObject::connect(
            thread, &QThread::finished, thread, [&ended] { ended = true; }, Qt::DirectConnection);
    };
    form.btnExecute->click();
    // Waits until the check is inside its callback, so that the form is freed while a check is
    // certainly running and not before it began.
    reached.acquire();
    FreeDocSequencesForm();
    EXPECT_EQ(DocSequencesForm, nullptr);
    EXPECT_TRUE(ended) << "the thread has ended when the dialog is gone";
    // One type with three series makes three pairs. The request to stop has to end the check
    // before the second.
    EXPECT_EQ(pairs, 1);
    EXPECT_TRUE(fShell.Dialogs.MessageTexts().isEmpty()) << "nothing asked on the way out";
}

TEST(DocSequencesWindow, TheWindowShowsTheCommandOfTheProgramsForms)
{
    tltest::TShellInstall shell;
    TtlShellForms forms;
    EXPECT_TRUE(forms.Provides(TtlShellForm::DocumentSequence));
    auto form = shell.NewForm(&forms);
    EXPECT_TRUE(form->actSequenciaDocumentos->isVisible());
}

} // namespace
