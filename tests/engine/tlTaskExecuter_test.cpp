// Runs of tasks between two sites of the stand-in ERP: rows changed at one site are exported
// into in-memory tables, travel, and are imported at the other by the generic table executer,
// through the task's own run (reload, window, schedule, run log).

#include "engine/tlRunLogReader.h"
#include "engine/tlTableExecuter.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TExchangeExecuter;
using tltest::TSite;

namespace {

bool Contains(const QStringList &ALines, const QString &AText)
{
    return ALines.contains(AText);
}

int CountStarting(const QStringList &ALines, const QString &APrefix)
{
    return static_cast<int>(
        std::count_if(ALines.begin(), ALines.end(), [&](const QString &l) { return l.startsWith(APrefix); }));
}

TExchange::TTable Table(const QStringList &AColumns, const QList<QVariantList> &ARows)
{
    TExchange::TTable table;
    table.Columns = AColumns;
    table.Rows = ARows;
    return table;
}

using tltest::Dump;

// Another ERP connection whose read-write transaction has run one statement and stays open
// until Commit, as an ERP form's does.
class TOpenErpTransaction
{
public:
    TOpenErpTransaction(const QString &APath, const QString &ASQL) : fDb(tltest::ServerConnection(APath))
    {
        fDb->Open();
        fTr.SetDefaultDatabase(fDb.get());
        fTr.TRParams() = {u"write"_s, u"wait"_s, u"rec_version"_s, u"read_committed"_s};
        fTr.StartTransaction();
        TpFIBQuery q;
        q.SetDatabase(fDb.get());
        q.SetTransaction(&fTr);
        q.SetSQL(ASQL);
        q.ExecQuery();
        q.Close();
    }
    void Commit() { fTr.Commit(); }

private:
    std::unique_ptr<TpFIBDatabase> fDb;
    TpFIBTransaction fTr;
};

// Counts the connections the executers make (the program's own factory underneath).
class TCountingConnections : public ItlConnectionFactory
{
public:
    std::unique_ptr<TpFIBDatabase> CreateConnection(const QString &ADBName) override
    {
        ++Made;
        std::unique_ptr<TpFIBDatabase> db = DefaultConnectionFactory().CreateConnection(ADBName);
        db->OnPrepare = [this](TpFIBDatabase &, const QString &ASQL) {
            static const QString probe = u"SELECT FIRST 1 * FROM "_s;
            if (ASQL.startsWith(probe, Qt::CaseInsensitive))
                ++ColumnReads[ASQL.mid(probe.size()).toUpper().toStdString()];
        };
        return db;
    }
    int Made = 0;
    // The statements that learn a table's columns, by table.
    std::map<std::string, int> ColumnReads;
};

class TwoSites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fA = std::make_unique<TSite>(fInstall, fErp, u"site_a.fdb"_s, u"LJ1"_s, tlttExport, fExchange);
        fB = std::make_unique<TSite>(fInstall, fErp, u"site_b.fdb"_s, u"LJ2"_s, tlttImport, fExchange);
    }

    static void Insert(TSite &ASite, qint64 AId, const QString &ACodigo, const QVariantMap &AOthers = {})
    {
        QStringList columns{u"ID"_s, u"CODIGO"_s};
        QVariantList values{AId, ACodigo};
        for (auto it = AOthers.cbegin(); it != AOthers.cend(); ++it) {
            columns << it.key();
            values << it.value();
        }
        ASite.Db().Execute(u"INSERT INTO TAB_CAMBIOS (%1) VALUES (%2)"_s.arg(
                               columns.join(u','), QStringList(columns.size(), u"?"_s).join(u',')),
                           values);
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    TExchange fExchange;
    std::unique_ptr<TSite> fA, fB;
};

TEST_F(TwoSites, RowsChangedAtOneSiteArriveAtTheOtherAndAreNotSentBack)
{
    tltest::TTimeZoneGuard lisbon;
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(255 - i));
    const QString ansi = u"€ Š œ Ÿ ção « O'Neil »"_s;
    const QByteArray guid = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    const qint64 big = std::numeric_limits<qint64>::max();
    Insert(*fA, big, u"USD"_s,
           {{u"NOME"_s, ansi},
            {u"TAXA"_s, u"123456789.123456"_s},
            {u"VALOR"_s, u"9999999999999.99"_s},
            {u"TOTAL"_s, u"-12345678901.2345"_s},
            {u"QUANDO"_s, WallClock({2024, 3, 31}, {1, 30, 15})},
            {u"DIA"_s, QDate(2024, 3, 31)},
            {u"QTD"_s, -2147483647},
            {u"NOTAS"_s, ansi},
            {u"IMAGEM"_s, bytes},
            {u"GUID"_s, guid}});
    Insert(*fA, 2, u"EUR"_s);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'Euro' WHERE ID = 2"_s);
    TCountingConnections connections;
    fA->Task().RunServices().Connections = &connections;

    fA->Run(tlttExport);
    const QStringList exported = fA->Events();
    EXPECT_TRUE(Contains(exported, u"Exportados [2] registos da tabela [TAB_CAMBIOS]."_s)) << Dump(exported);
    EXPECT_TRUE(Contains(exported, u"Tarefa concluída com sucesso."_s)) << Dump(exported);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    EXPECT_EQ(fExchange.RowCount(u"TAB_CAMBIOS"_s), 2);
    // One connection a run: the table executers work on the task executer's.
    EXPECT_EQ(connections.Made, 1);
    EXPECT_GT(fA->Task().LastTimeStamp(), 0);

    TCountingConnections importing;
    fB->Task().RunServices().Connections = &importing;
    fB->Run(tlttImport);
    const QStringList imported = fB->Events();
    EXPECT_TRUE(Contains(imported, u"A incorporar registo: [TAB_CAMBIOS]: (ID=9223372036854775807)."_s))
        << Dump(imported);
    // One connection, and a table's columns learned once: for its in-memory table and its
    // statement alike.
    EXPECT_EQ(importing.Made, 1);
    EXPECT_EQ(importing.ColumnReads, (std::map<std::string, int>{{"TAB_CAMBIOS", 1}}));
    EXPECT_TRUE(Contains(imported, u"Importados [2] registos da tabela [TAB_CAMBIOS]."_s)) << Dump(imported);
    EXPECT_TRUE(Contains(imported, u"Tarefa concluída com sucesso."_s)) << Dump(imported);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());

    const QString columns = u"ID, CODIGO, NOME, CAST(TAXA AS VARCHAR(30)), CAST(VALOR AS VARCHAR(30)), "
                            "CAST(TOTAL AS VARCHAR(30)), QUANDO, DIA, QTD, ATIVO, NOTAS, IMAGEM, GUID, TL$UUID_CREATE, "
                            "TL$STAMP"_s;
    const QList<QVariantList> atA = fA->Rows(columns);
    const QList<QVariantList> atB = fB->Rows(columns);
    ASSERT_EQ(atB.size(), 2);
    EXPECT_EQ(atB, atA);
    const QVariantList &usd = atB[1];
    EXPECT_EQ(usd[0], QVariant(big));
    EXPECT_EQ(usd[2], QVariant(ansi));
    EXPECT_EQ(usd[3], QVariant(u"123456789.123456"_s));
    EXPECT_EQ(usd[4], QVariant(u"9999999999999.99"_s));
    EXPECT_EQ(usd[5], QVariant(u"-12345678901.2345"_s));
    EXPECT_EQ(usd[6].toDateTime(), WallClock({2024, 3, 31}, {1, 30, 15}));
    EXPECT_EQ(usd[8].toInt(), -2147483647);
    EXPECT_EQ(usd[10], QVariant(ansi));
    EXPECT_EQ(usd[11].toByteArray(), bytes);
    EXPECT_EQ(usd[12].toByteArray(), guid);
    EXPECT_TRUE(atB[0][6].isNull());

    // At B the rows are marked as imported: the same identity for creation and last write, the
    // flag back to 0, so B's next export does not send them back.
    EXPECT_EQ(
        fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS WHERE TL$UUID_UPDATE = TL$UUID_CREATE AND TL$FLAG = 0"_s).toInt(),
        2);
    fB->Task().SetTaskType(tlttBoth);
    fB->Run(tlttExport);
    EXPECT_EQ(fExchange.RowCount(u"TAB_CAMBIOS"_s), 0);
    EXPECT_TRUE(Contains(fB->Events(), u"Tarefa concluída com sucesso."_s));

    // A change made at B goes out, and only that one.
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET QTD = 7 WHERE ID = 2"_s);
    fB->Run(tlttExport);
    EXPECT_EQ(fExchange.Column(u"TAB_CAMBIOS"_s, u"ID"_s), (QVariantList{qlonglong(2)}));
}

// The export reads short texts in the row and longer ones as blobs: every text arrives whole
// at every length, the room of the row (the longest text, up to a limit) and past it, NULL and
// empty apart; and a table whose texts are all short the same.
TEST_F(TwoSites, TextsOfEveryLengthAreExportedWhole)
{
    const QString pattern = u"Câmbio € ½ «nota»|; "_s;
    const auto text = [&](int AChars) {
        QString value;
        while (value.size() < AChars)
            value += pattern;
        return value.left(AChars);
    };
    const auto exported = [&](const QList<QVariant> &ATexts) {
        fA->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
        for (qsizetype i = 0; i < ATexts.size(); ++i)
            Insert(*fA, i + 1, u"C%1"_s.arg(i), {{u"NOTAS"_s, ATexts[i]}});
        fA->Run(tlttExport);
        EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
        // In the order of the IDs, whatever order the rows came in.
        const QVariantList ids = fExchange.Column(u"TAB_CAMBIOS"_s, u"ID"_s);
        const QVariantList notes = fExchange.Column(u"TAB_CAMBIOS"_s, u"NOTAS"_s);
        QVariantList byId(ATexts.size(), u"(missing)"_s);
        for (qsizetype i = 0; i < ids.size() && i < notes.size(); ++i)
            if (const qsizetype at = ids[i].toLongLong() - 1; at >= 0 && at < byId.size())
                byId[at] = notes[i];
        EXPECT_EQ(ids.size(), ATexts.size());
        return byId;
    };
    QList<QVariant> texts{QVariant(), text(0)};
    for (const int length : {1, 2, 99, 100, 4095, 4096, 4097, 8191, 8192, 16382, 16383, 32766, 70000})
        texts << text(length);
    const QVariantList all = exported(texts);
    ASSERT_EQ(all.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(all[i].isNull(), texts[i].isNull()) << i;
        EXPECT_EQ(all[i].toString(), texts[i].toString()) << texts[i].toString().size() << " characters";
    }
    const QList<QVariant> shortTexts{text(3), text(20), QVariant(), text(19)};
    const QVariantList few = exported(shortTexts);
    ASSERT_EQ(few.size(), shortTexts.size());
    for (qsizetype i = 0; i < shortTexts.size(); ++i)
        EXPECT_EQ(few[i].toString(), shortTexts[i].toString()) << i;
    EXPECT_TRUE(few[2].isNull());
}

// The room in the row is sized by the export's first rows: texts longer than any of theirs,
// further on, come whole, and so do short ones after first rows that hold none.
TEST_F(TwoSites, TextsLongerThanThoseOfTheFirstRowsAreExportedWhole)
{
    fA->Db().Execute(u"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 1500) DO BEGIN "
                     "INSERT INTO TAB_CAMBIOS (ID, CODIGO) VALUES (:I, 'C' || :I); I = I + 1; END END"_s);
    const QStringList texts{u"Nota curta"_s, QString(u"Observação € "_s).repeated(40),
                            QString(u"Nota longa «ação» "_s).repeated(700)};
    for (qsizetype i = 0; i < texts.size(); ++i)
        Insert(*fA, 1501 + i, u"L%1"_s.arg(i), {{u"NOTAS"_s, texts[i]}});
    fA->Run(tlttExport);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    const QVariantList ids = fExchange.Column(u"TAB_CAMBIOS"_s, u"ID"_s);
    const QVariantList notes = fExchange.Column(u"TAB_CAMBIOS"_s, u"NOTAS"_s);
    ASSERT_EQ(ids.size(), 1503);
    ASSERT_EQ(notes.size(), 1503);
    QHash<qint64, QVariant> byId;
    for (qsizetype i = 0; i < ids.size(); ++i)
        byId.insert(ids[i].toLongLong(), notes[i]);
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(byId.value(1501 + i).toString(), texts[i]) << texts[i].size() << " characters";
    EXPECT_TRUE(byId.value(1500).isNull());
}

TEST_F(TwoSites, ARowStampedInAnOpenTransactionGoesOutWithTheNextExport)
{
    Insert(*fA, 1, u"USD"_s);
    // Another connection stamps a row and stays open across the export.
    TOpenErpTransaction open(fA->Path(), u"INSERT INTO TAB_CAMBIOS (ID, CODIGO) VALUES (2, 'EUR')"_s);

    fA->Run(tlttExport);
    QVariantList sent = fExchange.Column(u"TAB_CAMBIOS"_s, u"ID"_s);
    EXPECT_FALSE(sent.contains(qlonglong(2)));
    const double firstEnd = fA->Task().LastTimeStamp();
    open.Commit();

    fA->Run(tlttExport);
    const QVariantList second = fExchange.Column(u"TAB_CAMBIOS"_s, u"ID"_s);
    EXPECT_TRUE(second.contains(qlonglong(2))) << "the row committed after the first export was never sent";
    sent += second;
    EXPECT_TRUE(sent.contains(qlonglong(1)));
    // The first window ended no later than the open transaction's stamp.
    const QDateTime stamp = fA->Value(u"SELECT TL$STAMP FROM TAB_CAMBIOS WHERE ID = 2"_s).toDateTime();
    EXPECT_LE(DateTimeFromDelphi(firstEnd), stamp);
}

// Connections that keep a transaction open without having written anything do not hold back
// the window: another task of the program, idle after reading its table list and keys, and an
// ERP form that read a row.
TEST_F(TwoSites, IdleConnectionsOnTheSameDatabaseDoNotHoldBackTheWindow)
{
    TtlSyncTask other;
    other.SetName(u"Receção"_s);
    tltest::UseLocalDatabase(other, fA->Path());
    ASSERT_NE(other.AddTable(u"TAB_CAMBIOS"_s), nullptr) << other.MetaDataErrorText().toStdString();
    EXPECT_EQ(other.GetTablePrimaryKey(u"TAB_CAMBIOS"_s), u"ID"_s);
    other.LoadTables();
    ASSERT_TRUE(other.DBLocal()->Connected());
    // An ERP form that read a row and keeps its read-write transaction open, writing nothing.
    TOpenErpTransaction idle(fA->Path(), u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s);
    QThread::msleep(20);
    Insert(*fA, 1, u"USD"_s);
    fA->Run(tlttExport);
    EXPECT_EQ(fExchange.Column(u"TAB_CAMBIOS"_s, u"ID"_s), (QVariantList{qlonglong(1)})) << Dump(fA->Events());
    idle.Commit();
}

TEST_F(TwoSites, AnImportWhoseRowsAllFailIsNoSuccess)
{
    TExchange::TTable &table = fExchange.Tables[u"TAB_CAMBIOS"_s];
    table.Columns = {u"ID"_s, u"CODIGO"_s, u"NOME"_s};
    // Characters the connection's code page cannot carry are refused, never written as "?".
    table.Rows = {{1, u"USD"_s, u"Dólar Ω"_s}, {2, u"EUR"_s, u"Euro ∑"_s}};
    fB->Run(tlttImport);
    const QStringList events = fB->Events();
    const QStringList errors = fB->Errors();
    EXPECT_FALSE(Contains(events, u"Tarefa concluída com sucesso."_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"A tabela TAB_CAMBIOS não foi importada!"_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"A tarefa não foi importada!"_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"Tarefa terminada."_s)) << Dump(events);
    EXPECT_EQ(CountStarting(events, u"Importados"_s), 0) << Dump(events);
    ASSERT_EQ(errors.size(), 5) << Dump(errors);
    // The log columns carry the refused character as its code.
    EXPECT_TRUE(errors[0].contains(u"U+03A9"_s)) << Dump(errors);
    EXPECT_EQ(errors[1], u"Valor recusado antes de chegar à base de dados: [TAB_CAMBIOS]: (ID=1)."_s);
    // The table's own line, with its reason, after its rows'.
    EXPECT_EQ(errors[4], u"A tabela [TAB_CAMBIOS] não foi importada: registos seus foram recusados."_s);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 0);
}

TEST_F(TwoSites, AFailingRowIsLoggedAndSkippedAndTheTableGoesOn)
{
    // B's quantity column is narrower than A's: a value past it is refused, not wrapped.
    fB->Db().Execute(u"ALTER TABLE TAB_CAMBIOS DROP QTD"_s);
    fB->Db().Execute(u"ALTER TABLE TAB_CAMBIOS ADD QTD SMALLINT"_s);
    Insert(*fA, 1, u"USD"_s, {{u"QTD"_s, 5}});
    Insert(*fA, 2, u"EUR"_s, {{u"QTD"_s, 40000}});
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"TAB_CAMBIOS"_s), 2);
    // A third row whose code another row already holds: the server refuses it.
    TExchange::TTable &table = fExchange.Tables[u"TAB_CAMBIOS"_s];
    QVariantList duplicate = table.Rows[0];
    duplicate[table.Columns.indexOf(u"ID"_s)] = qlonglong(3);
    table.Rows << duplicate;

    fExchange.ShapeFromLocal = false;
    QStringList reported;
    fB->Task().SetOnExecuteEventLog([&](TtlSyncTask &, const QString &AText) { reported << AText; });
    fB->Run(tlttImport);
    // The lines of the rows reach the window in the order of the rows, each error after its row.
    const QStringList rowLines = reported.mid(reported.indexOf(u"A incorporar registo: [TAB_CAMBIOS]: (ID=1)."_s), 9);
    ASSERT_EQ(rowLines.size(), 9) << Dump(reported);
    EXPECT_EQ(rowLines[1], u"A incorporar registo: [TAB_CAMBIOS]: (ID=2)."_s);
    EXPECT_TRUE(rowLines[2].contains(u"40000"_s));
    EXPECT_EQ(rowLines[4], u"A incorporar registo: [TAB_CAMBIOS]: (ID=3)."_s);
    EXPECT_TRUE(rowLines[5].contains(u"TAB_CAMBIOS_CODIGO"_s));
    EXPECT_EQ(rowLines[7], u"Importados [1] registos da tabela [TAB_CAMBIOS]."_s);
    // A refused row fails its table and the run; the row written stays written.
    EXPECT_EQ(rowLines[8], u"A tabela TAB_CAMBIOS não foi importada!"_s);
    const QStringList events = fB->Events();
    const QStringList errors = fB->Errors();
    EXPECT_TRUE(Contains(events, u"Importados [1] registos da tabela [TAB_CAMBIOS]."_s)) << Dump(events);
    EXPECT_FALSE(Contains(events, u"Tarefa concluída com sucesso."_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"Tarefa terminada."_s)) << Dump(events);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fB->Task().LastOutcome().Reason, u"A tarefa não foi importada."_s);
    ASSERT_EQ(errors.size(), 5) << Dump(errors);
    EXPECT_TRUE(errors[0].contains(u"40000"_s)) << Dump(errors);
    EXPECT_EQ(errors[1], u"Valor recusado antes de chegar à base de dados: [TAB_CAMBIOS]: (ID=2)."_s);
    EXPECT_TRUE(errors[2].contains(u"TAB_CAMBIOS_CODIGO"_s)) << Dump(errors);
    EXPECT_TRUE(errors[3].contains(u"duplicate column values"_s)) << Dump(errors); // the server's SQL message
    EXPECT_EQ(errors[4], u"A tabela [TAB_CAMBIOS] não foi importada: registos seus foram recusados."_s);
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || '=' || QTD) FROM TAB_CAMBIOS"_s).toString(), u"1=5"_s);
}

// The server's text of a refused row names the constraint and its table; the row's second line,
// the SQLCODE's own text, names them too rather than leave their places blank.
TEST_F(TwoSites, ARowAConstraintRefusesIsLoggedWithTheConstraintAndItsTable)
{
    fB->Db().Execute(u"ALTER TABLE TAB_CAMBIOS ADD CONSTRAINT CHK_CAMBIOS_QTD CHECK (QTD >= 0)"_s);
    fB->Db().Execute(u"ALTER TABLE TAB_CAMBIOS ADD CHECK (TOTAL < 1000)"_s);
    const QString unnamed =
        fB->Value(u"SELECT TRIM(C.RDB$CONSTRAINT_NAME) FROM RDB$RELATION_CONSTRAINTS C WHERE C.RDB$RELATION_NAME = "
                  "'TAB_CAMBIOS' AND C.RDB$CONSTRAINT_TYPE = 'CHECK' AND C.RDB$CONSTRAINT_NAME <> 'CHK_CAMBIOS_QTD'"_s)
            .toString();
    ASSERT_TRUE(unnamed.startsWith(u"INTEG_"_s)) << unnamed.toStdString();
    Insert(*fA, 1, u"USD"_s, {{u"QTD"_s, -1}});
    Insert(*fA, 2, u"EUR"_s, {{u"TOTAL"_s, 5000}});
    fA->Run(tlttExport);
    ASSERT_EQ(fExchange.RowCount(u"TAB_CAMBIOS"_s), 2);
    fB->Run(tlttImport);
    const QStringList errors = fB->Errors();
    ASSERT_EQ(errors.size(), 5) << Dump(errors);
    EXPECT_TRUE(errors[0].startsWith(u"Operation violates CHECK constraint CHK_CAMBIOS_QTD on view or table "
                                     "TAB_CAMBIOS"_s))
        << Dump(errors);
    EXPECT_EQ(errors[1], u"Operation violates CHECK constraint CHK_CAMBIOS_QTD on view or table TAB_CAMBIOS"_s);
    EXPECT_EQ(errors[3], u"Operation violates CHECK constraint %1 on view or table TAB_CAMBIOS"_s.arg(unnamed));
    EXPECT_EQ(errors[4], u"A tabela [TAB_CAMBIOS] não foi importada: registos seus foram recusados."_s);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 0);
}

TEST_F(TwoSites, EighteenSignificantDigitsTravelExactly)
{
    // More digits than a double keeps: the row goes out and arrives with every one of them.
    Insert(*fA, 1, u"USD"_s);
    Insert(*fA, 2, u"EUR"_s);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET TOTAL = 99999999999999.9999 WHERE ID = 2"_s);
    fA->Run(tlttExport);
    const QStringList events = fA->Events();
    EXPECT_FALSE(Contains(events, u"A tabela TAB_CAMBIOS não foi exportada!"_s)) << Dump(events);
    EXPECT_TRUE(fA->Errors().isEmpty()) << Dump(fA->Errors());
    ASSERT_EQ(fExchange.RowCount(u"TAB_CAMBIOS"_s), 2);
    const QVariantList totals = fExchange.Column(u"TAB_CAMBIOS"_s, u"TOTAL"_s);
    EXPECT_TRUE(totals.contains(DecimalVariant({999999999999999999, 4})));

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Value(u"SELECT CAST(TOTAL AS VARCHAR(30)) FROM TAB_CAMBIOS WHERE ID = 2"_s).toString(),
              u"99999999999999.9999"_s);
}

TEST_F(TwoSites, ATableWithoutPrimaryKeyIsAnErrorLineNotAnAbortedRun)
{
    TSite b(fInstall, fErp, u"site_b2.fdb"_s, u"LJ3"_s, tlttImport, fExchange, {u"TAB_HISTORICO"_s, u"TAB_CAMBIOS"_s});
    fExchange.Tables[u"TAB_HISTORICO"_s] = Table({u"QUANDO"_s, u"TEXTO"_s}, {{WallClock({2024, 1, 2}), u"Entrada"_s}});
    fExchange.Tables[u"TAB_CAMBIOS"_s] = Table({u"ID"_s, u"CODIGO"_s}, {{1, u"USD"_s}});
    b.Run(tlttImport);
    const QStringList events = b.Events();
    EXPECT_TRUE(Contains(
        b.Errors(), u"A tabela [TAB_HISTORICO] não tem chave primária na base de dados: os seus registos não foram "
                    "importados."_s))
        << Dump(b.Errors());
    EXPECT_TRUE(Contains(events, u"Importados [1] registos da tabela [TAB_CAMBIOS]."_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"A tabela TAB_HISTORICO não foi importada!"_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"Tarefa terminada."_s)) << Dump(events);
    EXPECT_EQ(b.Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(b.Value(u"SELECT COUNT(*) FROM TAB_HISTORICO"_s).toInt(), 0);
}

TEST_F(TwoSites, RowsOfATableWhoseImportIsSwitchedOffAreNotDroppedWithoutALine)
{
    fB->Task().Tables().FindItemByName(u"TAB_CAMBIOS"_s)->SetAllowImport(false);
    fExchange.Tables[u"TAB_CAMBIOS"_s] = Table({u"ID"_s, u"CODIGO"_s}, {{1, u"USD"_s}, {2, u"EUR"_s}});
    fB->Run(tlttImport);
    const QStringList events = fB->Events();
    EXPECT_TRUE(Contains(events, u"A importação da tabela [TAB_CAMBIOS] está desligada: os seus 2 registos recebidos "
                                 "não foram importados."_s))
        << Dump(events);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 0);
}

// An ERP table may name columns by words the server reserves: they travel as any other.
TEST_F(TwoSites, ColumnsNamedBySQLWordsAreExportedAndImported)
{
    for (TSite *site : {fA.get(), fB.get()}) {
        site->Db().Execute(u"CREATE TABLE TAB_ENCOMENDAS (ID INTEGER NOT NULL PRIMARY KEY, \"ORDER\" VARCHAR(20), "
                           "\"VALUE\" NUMERIC(15,2))"_s);
        ASSERT_NE(site->Task().AddTable(u"TAB_ENCOMENDAS"_s), nullptr)
            << site->Task().MetaDataErrorText().toStdString();
    }
    fB->Db().Execute(u"INSERT INTO TAB_ENCOMENDAS (ID, \"ORDER\", \"VALUE\") VALUES (1, 'antiga', 1)"_s);
    fA->Tick(); // A's row is the later change
    fA->Db().Execute(u"INSERT INTO TAB_ENCOMENDAS (ID, \"ORDER\", \"VALUE\") VALUES (1, 'E-1', 12.5)"_s);
    fA->Run(tlttExport);
    EXPECT_EQ(fExchange.Column(u"TAB_ENCOMENDAS"_s, u"ORDER"_s), (QVariantList{u"E-1"_s})) << Dump(fA->Errors());

    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(Contains(fB->Events(), u"Importados [1] registos da tabela [TAB_ENCOMENDAS]."_s)) << Dump(fB->Events());
    EXPECT_EQ(fB->Value(u"SELECT \"ORDER\" || ' ' || \"VALUE\" FROM TAB_ENCOMENDAS WHERE ID = 1"_s).toString(),
              u"E-1 12.50"_s);
}

// A statement of one table that the server refuses while it is made ready (here an export
// filter that does not compile, and an update-or-insert without the key, which is not
// imported) is that table's error line: the run goes on to its other tables, ends, and does
// not succeed.
TEST_F(TwoSites, AStatementTheServerRefusesIsTheTablesErrorLineNotAnAbortedRun)
{
    for (TSite *site : {fA.get(), fB.get()}) {
        site->Db().Execute(u"CREATE TABLE TAB_ENCOMENDAS (ID INTEGER NOT NULL PRIMARY KEY, NOTA VARCHAR(20))"_s);
        ASSERT_NE(site->Task().AddTable(u"TAB_ENCOMENDAS"_s), nullptr)
            << site->Task().MetaDataErrorText().toStdString();
    }
    fA->Db().Execute(u"INSERT INTO TAB_ENCOMENDAS (ID, NOTA) VALUES (1, 'E-1')"_s);
    Insert(*fA, 1, u"USD"_s);
    fA->Task().Tables().FindItemByName(u"TAB_CAMBIOS"_s)->SetExportFilter(u"QTD >"_s);
    fA->Run(tlttExport);

    const QStringList errors = fA->Errors();
    EXPECT_TRUE(Contains(errors, u"O servidor recusou a instrução da tabela [TAB_CAMBIOS]."_s)) << Dump(errors);
    const QStringList events = fA->Events();
    EXPECT_TRUE(Contains(events, u"A tabela TAB_CAMBIOS não foi exportada!"_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"Exportados [1] registos da tabela [TAB_ENCOMENDAS]."_s)) << Dump(events);
    EXPECT_TRUE(Contains(events, u"Tarefa terminada."_s)) << Dump(events);
    EXPECT_EQ(CountStarting(events, u"Tarefa concluída com sucesso."_s), 0) << Dump(events);

    fExchange.Tables[u"TAB_CAMBIOS"_s] = Table({u"ID"_s, u"CODIGO"_s}, {{1, u"USD"_s}});
    fExchange.Tables[u"TAB_ENCOMENDAS"_s] = Table({u"ID"_s, u"NOTA"_s}, {{1, u"E-1"_s}});
    fB->Task().Tables().FindItemByName(u"TAB_CAMBIOS"_s)->AddDontImportField(u"ID"_s);
    fB->Run(tlttImport);
    EXPECT_TRUE(Contains(fB->Errors(), u"O servidor recusou a instrução da tabela [TAB_CAMBIOS]."_s))
        << Dump(fB->Errors());
    const QStringList imported = fB->Events();
    EXPECT_TRUE(Contains(imported, u"A tabela TAB_CAMBIOS não foi importada!"_s)) << Dump(imported);
    EXPECT_TRUE(Contains(imported, u"Importados [1] registos da tabela [TAB_ENCOMENDAS]."_s)) << Dump(imported);
    EXPECT_TRUE(Contains(imported, u"Tarefa terminada."_s)) << Dump(imported);
    EXPECT_EQ(CountStarting(imported, u"Tarefa concluída com sucesso."_s), 0) << Dump(imported);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 0);
}

TEST_F(TwoSites, FiltersOfTheTaskApplyInsideTheChangeWindow)
{
    Insert(*fA, 1, u"USD"_s, {{u"SERIE"_s, u"A"_s}, {u"QTD"_s, 5}});
    Insert(*fA, 2, u"EUR"_s, {{u"SERIE"_s, u"B"_s}, {u"QTD"_s, 0}});
    Insert(*fA, 3, u"GBP"_s, {{u"SERIE"_s, u"A"_s}, {u"QTD"_s, 0}});
    // A row last written by an import: the task's own OR must not send it back.
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET TL$FLAG = 1 WHERE ID = 3"_s);
    TtlTableItem *item = fA->Task().Tables().FindItemByName(u"TAB_CAMBIOS"_s);
    item->SetExportFilter(u"QTD > 1 OR QTD = 0"_s);
    item->AddDontExportField(u"nome"_s);
    fA->Task().SetExportFilterSerie(u"a"_s);
    fA->Run(tlttExport);
    EXPECT_EQ(fExchange.Column(u"TAB_CAMBIOS"_s, u"ID"_s), (QVariantList{qlonglong(1)}));
    EXPECT_FALSE(fExchange.Tables[u"TAB_CAMBIOS"_s].Columns.contains(u"NOME"_s));
    EXPECT_TRUE(fExchange.Tables[u"TAB_CAMBIOS"_s].Columns.contains(u"TL$UUID_CREATE"_s));

    // On import the series listed are left out; rows without a series are not of those.
    fExchange.Tables[u"TAB_CAMBIOS"_s] = Table({u"ID"_s, u"CODIGO"_s, u"SERIE"_s, u"QTD"_s},
                                               {{1, u"USD"_s, u"A"_s, 5},
                                                {2, u"EUR"_s, u"B"_s, 5},
                                                {3, u"GBP"_s, u"C"_s, 5},
                                                {4, u"CHF"_s, QVariant(), 5},
                                                {5, u"JPY"_s, u"C"_s, 0}});
    fB->Task().SetImportFilterSerie(u"A,b"_s);
    fB->Task().Tables().FindItemByName(u"TAB_CAMBIOS"_s)->SetImportFilter(u"QTD > 1 OR QTD IS NULL"_s);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID) FROM (SELECT ID FROM TAB_CAMBIOS ORDER BY ID)"_s).toString(), u"3,4"_s);

    // A filter that does not compile imports nothing, and says so.
    fB->Task().Tables().FindItemByName(u"TAB_CAMBIOS"_s)->SetImportFilter(u"QTD >"_s);
    fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);
    const int succeeded = CountStarting(fB->Events(), u"Tarefa concluída com sucesso."_s);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Value(u"SELECT COUNT(*) FROM TAB_CAMBIOS"_s).toInt(), 0);
    const QStringList errors = fB->Errors();
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(Contains(errors, u"O filtro de importação da tabela [TAB_CAMBIOS] não é válido: os seus registos não "
                                 "foram importados."_s))
        << Dump(errors);
    EXPECT_EQ(CountStarting(fB->Events(), u"Tarefa concluída com sucesso."_s), succeeded);
}

// A table name from an exchange file reaches SQL only when the task carries the table, and
// columns reach the statement only as columns of the local table.
TEST_F(TwoSites, NamesFromOutsideReachSQLOnlyAsTheTasksOwnTablesAndColumns)
{
    Insert(*fB, 7, u"CHF"_s);
    TExchangeExecuter executer(fB->Task(), fExchange);
    for (const QString &name :
         {u"TAB_CAMBIOS; DELETE FROM TAB_CAMBIOS"_s, u"RDB$DATABASE"_s, u"TAB_HISTORICO"_s, u"\"TAB_CAMBIOS\""_s}) {
        EXPECT_THROW(executer.RunTables().FindOrAddMemDataSet(name, nullptr), EtlForeignTableError) << name.toStdString();
    }
    TkbmMemTable *lower = executer.RunTables().FindOrAddMemDataSet(u"tab_cambios"_s, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->objectName(), u"kbm_tab_cambios"_s);
    EXPECT_EQ(executer.RunTables().FindMemDataSet(u"TAB_CAMBIOS"_s), lower);
    // A 16-byte identifier column travels as its 36-character text.
    const TFieldDefs &defs = lower->FieldDefs();
    ASSERT_GE(defs.IndexOf(u"GUID"_s), 0);
    EXPECT_EQ(defs[defs.IndexOf(u"GUID"_s)].DataType, ftString);
    EXPECT_EQ(defs[defs.IndexOf(u"TL$UUID_CREATE"_s)].Size, 36);

    // An in-memory table shaped by another source, with a column whose name is SQL.
    TkbmMemTable source;
    source.FieldDefs().Add(u"id"_s, ftLargeint);
    source.FieldDefs().Add(u"CODIGO"_s, ftString, 10);
    source.FieldDefs().Add(u"X) VALUES (1); DELETE FROM TAB_CAMBIOS; --"_s, ftString, 10);
    executer.RunTables().FreeMemDataSets();
    ASSERT_EQ(executer.RunTables().AddMemDataSet(u"TAB_CAMBIOS"_s, executer.RunTables().CreateMemDataSet(u"TAB_CAMBIOS"_s, &source)), 0);
    TkbmMemTable &table = *executer.RunTables().FindMemDataSet(u"TAB_CAMBIOS"_s);
    table.Open();
    table.Append();
    table.Fields()[0]->SetAsLargeInt(8);
    table.Fields()[1]->SetAsString(u"JPY"_s);
    table.Fields()[2]->SetAsString(u"x"_s);
    table.Post();
    EXPECT_TRUE(executer.ImportTableFromMemData(u"TAB_CAMBIOS"_s, table).Imported());
    EXPECT_EQ(fB->Value(u"SELECT LIST(CODIGO) FROM (SELECT CODIGO FROM TAB_CAMBIOS ORDER BY ID)"_s).toString(),
              u"CHF,JPY"_s);
}

// A stock queue whose job never ends (a stand-in for the fault; the real queue is not waited
// for by time in a test).
class TStuckStockQueue : public ItlStockQueue
{
public:
    void Prepare(TpFIBDatabase &AConnection, const QString &AFilial) override
    {
        Prepared << AFilial;
        PreparedConnected = AConnection.Connected();
    }
    void Queue(qint32, qint32, const QString &, const QString &, int) override {}
    void QueueEncomenda(qint32, qint32, const QString &, const QString &, int) override {}
    bool IsExecuting() const override { return true; }
    bool WaitUntilIdle(std::chrono::milliseconds ALimit) override
    {
        Waited = ALimit;
        return false;
    }
    QString RunningTaskKey() const override { return u"FT.A.12.2024.1"_s; }
    void ReleaseControllerCaches() override { ++Released; }

    QStringList Prepared;
    bool PreparedConnected = false;
    std::chrono::milliseconds Waited{0};
    int Released = 0;
};

TEST_F(TwoSites, AStockQueueThatDoesNotFinishIsWaitedForALimitedTime)
{
    TStuckStockQueue queue;
    fB->Task().RunServices().StockQueue = &queue;
    fB->Task().SetFilial(u"F2"_s);
    fExchange.Tables[u"TAB_CAMBIOS"_s] = Table({u"ID"_s, u"CODIGO"_s}, {{1, u"USD"_s}});
    fB->Run(tlttImport);
    EXPECT_EQ(queue.Prepared, QStringList{u"F2"_s});
    EXPECT_TRUE(queue.PreparedConnected);
    EXPECT_EQ(queue.Waited, std::chrono::milliseconds(std::chrono::minutes(15)));
    EXPECT_EQ(queue.Released, 2); // before the import and after it
    // Before the import (the queue is readied) and after it: each wait runs out and is logged.
    const QString ranOut = u"O processamento de stocks não terminou em 15 minutos; a tarefa continua sem esperar por "
                           "ele (em curso: FT.A.12.2024.1)."_s;
    EXPECT_EQ(fB->Errors(), (QStringList{ranOut, ranOut}));
    EXPECT_TRUE(Contains(fB->Events(), u"Tarefa concluída com sucesso."_s));
}

// ---------------------------------------------------------------- the run itself

// A transport that records what the run hands it and can start the same task again.
class TRecordingExecuter : public TtlTaskExecuter
{
public:
    TRecordingExecuter(TtlSyncTask &ATask, QStringList &ATrace) : TtlTaskExecuter(ATask), fTrace(ATrace) {}
    TtlExecution Execute(TtlTaskType AExecuteType) override
    {
        fTrace << u"window %1 %2"_s.arg(SyncTask().ExecuteSince()).arg(SyncTask().ExecuteUntil());
        if (SyncTask().IsRunning())
            fTrace << (SyncTask().Execute(true, tlttBoth) ? u"again: already running"_s : u"again: ran"_s);
        return TtlTaskExecuter::Execute(AExecuteType);
    }

private:
    QStringList &fTrace;
};

class TaskRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fRegistry.Register(&typeid(TRecordingExecuter), u"NET"_s, [this](TtlSyncTask &ATask) {
            return std::unique_ptr<TtlTaskExecuter>(new TRecordingExecuter(ATask, fTrace));
        });
        TtlTableExecuter::Register(fTables);
        fTask.SetID(u"{5A0C3C1E-7B1B-4C52-9F0A-2C1D3E4F5A6B}"_s);
        fTask.SetName(u"Receção"_s);
        fTask.SetTaskType(tlttImport);
        fTask.SetTempFolder(fInstall.FilePath(u"Temp/"_s));
        tltest::UseLocalDatabase(fTask, fErp.path());
        fTask.RunServices().TaskExecuters = &fRegistry;
        fTask.RunServices().TableExecuters = &fTables;
        fTask.SaveToDB(false);
    }
    void TearDown() override { tltest::FreeStockQueue(); }

    QStringList Lines(const QString &ATable)
    {
        auto logs = fInstall.Connect(u"trovelink_logs.fdb"_s);
        const TtlLogKind kind = ATable == u"ERRORS"_s ? TtlLogKind::Error : TtlLogKind::Event;
        QStringList lines;
        for (const TtlLogLine &line : TtlRunLogReader(*logs).Lines(fTask.ID())) {
            if (line.Kind != kind)
                continue;
            lines << line.Text;
            fProcessIds << line.RunID;
        }
        return lines;
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    TtlTaskExecuterRegistry fRegistry;
    TtlTableExecuterRegistry fTables;
    TtlSyncTask fTask;
    QStringList fTrace;
    QStringList fProcessIds;
};

TEST_F(TaskRun, AScheduledRunOfAnImportTaskAdvancesTheScheduleAndTheExportTime)
{
    fTask.SetExecuteFirstRun(DateTimeToDelphi(CurrentWallClock()) - 1);
    fTask.SetExecuteRepeatEvery(1.0 / 24);
    fTask.SetExecuteWeekDays(127);
    fTask.SaveToDB(false);
    const QDateTime before = CurrentWallClock();
    EXPECT_FALSE(fTask.Execute(false, tlttBoth));
    EXPECT_FALSE(fTask.IsRunning());
    EXPECT_EQ(fTrace.size(), 2);
    EXPECT_EQ(fTrace.value(1), u"again: already running"_s);
    EXPECT_EQ(Lines(u"EVENTS"_s),
              (QStringList{u"A iniciar a tarefa: Receção - {5A0C3C1E-7B1B-4C52-9F0A-2C1D3E4F5A6B}."_s,
                           u"A guardar a tarefa."_s, u"Tarefa concluída com sucesso."_s, u"Tarefa terminada."_s}));
    EXPECT_EQ(fProcessIds.value(0), QString(fTask.ExecuteID()).remove(u'{').remove(u'}'));
    // The window ends at the server's time; the schedule moved on and is stored.
    const QDateTime end = DateTimeFromDelphi(fTask.LastTimeStamp());
    EXPECT_TRUE(end.isValid());
    EXPECT_GE(end.secsTo(before), -5);
    EXPECT_GT(fTask.ExecuteLastRun(), 0);
    EXPECT_GT(fTask.ExecuteNextRun(), fTask.ExecuteLastRun());
    TtlSyncTask stored;
    stored.SetID(fTask.ID());
    ASSERT_TRUE(stored.LoadFromDB(true));
    EXPECT_EQ(DateTimeFromDelphi(stored.ExecuteNextRun()), DateTimeFromDelphi(fTask.ExecuteNextRun()));
    EXPECT_EQ(stored.LastTimeStamp(), fTask.LastTimeStamp());
}

TEST_F(TaskRun, AManualExportWithAChosenWindowLeavesTheExportTime)
{
    fTask.SetTaskType(tlttExport);
    fTask.SetLastTimeStamp(100);
    fTask.SaveToDB(false);
    EXPECT_FALSE(fTask.Execute(true, tlttExport, 45000, 0));
    EXPECT_EQ(fTask.LastTimeStamp(), 100);
    EXPECT_TRUE(fTrace.value(0).startsWith(u"window 45000 "_s)) << fTrace.value(0).toStdString();
    fTrace.clear();
    EXPECT_FALSE(fTask.Execute(true, tlttExport));
    EXPECT_GT(fTask.LastTimeStamp(), 45000);
    EXPECT_EQ(fTrace.value(0), u"window 100 %1"_s.arg(fTask.LastTimeStamp()));
}

// A manual run (the window's or `t=`) stores when it ran, and leaves the schedule as it is:
// a task that runs once is still due at its own time afterwards.
TEST_F(TaskRun, AManualRunRecordsItsTimeAndLeavesTheSchedule)
{
    const double start = DateTimeToDelphi(CurrentWallClock()) - 1;
    for (const double every : {0.0, 1.0 / 24}) {
        SCOPED_TRACE(every);
        fTask.SetActive(true);
        fTask.SetExecuteFirstRun(start);
        fTask.SetExecuteRepeatEvery(every);
        fTask.SetExecuteWeekDays(127);
        fTask.SetExecuteLastRun(0);
        fTask.SetExecuteNextRun(start + 0.5);
        fTask.SaveToDB(false);
        const double before = DateTimeToDelphi(CurrentWallClock());
        EXPECT_FALSE(fTask.Execute(true, tlttBoth));
        TtlSyncTask stored;
        stored.SetID(fTask.ID());
        ASSERT_TRUE(stored.LoadFromDB(true));
        EXPECT_GE(stored.ExecuteLastRun(), before - 1.0 / (24 * 3600));
        EXPECT_NEAR(stored.ExecuteNextRun(), start + 0.5, 1e-6);
        EXPECT_TRUE(stored.Active());
        if (every == 0) {
            EXPECT_TRUE(stored.IsTaskScheduledNow()) << "the run by hand took the place of the scheduled one";
        }
    }
}

TEST_F(TaskRun, ExchangeFileNamesAreUniqueWithinARunAndFreeOfBlanks)
{
    fTask.SetIDLocal(u"LJ 2"_s);
    fTask.SetName(u"Envio diario"_s);
    TtlTaskExecuter executer(fTask);
    const QString first = executer.GetUniqueFileName();
    const QString second = executer.GetUniqueFileName();
    const QRegularExpression form(u"^\\d{8}_\\d{9}-(\\d+)-LJ_2-Envio_diario$"_s);
    const QRegularExpressionMatch a = form.match(first), b = form.match(second);
    ASSERT_TRUE(a.hasMatch()) << first.toStdString();
    ASSERT_TRUE(b.hasMatch()) << second.toStdString();
    EXPECT_EQ(a.captured(1), u"0"_s);
    EXPECT_EQ(b.captured(1), u"1"_s);
}

TEST_F(TaskRun, LogLinesAreStoredWholeAndInOrderWhateverTheirLength)
{
    const QString longLine = QString(9000, u'x') + u"€"_s;
    QStringList reported;
    fTask.SetOnExecuteEventLog([&](TtlSyncTask &, const QString &AText) { reported << AText; });
    fTask.WriteEventLog(u"curta ção"_s);
    fTask.WriteEventLogs({u"um"_s, longLine, u"dois"_s});
    fTask.WriteEventLogs({});
    QStringList expected{u"curta ção"_s, u"um"_s, longLine, u"dois"_s};
    EXPECT_EQ(Lines(u"EVENTS"_s), expected);
    EXPECT_EQ(reported, expected);

    // A batch of a row loop: many short lines, one of them at the edge of what goes in
    // together, with long ones between them and a character the column cannot carry.
    QStringList batch;
    for (int i = 0; i < 230; ++i)
        batch << u"A incorporar registo: [TAB_CAMBIOS]: (ID=%1) €"_s.arg(i);
    batch[7] = QString(250, u'ç');
    batch[8] = QString(251, u'y');
    batch[120] = longLine;
    batch[121] = u"Ω"_s;
    fTask.WriteEventLogs(batch);
    batch[121] = u"U+03A9"_s;
    expected += batch;
    EXPECT_EQ(Lines(u"EVENTS"_s), expected);
}

TEST_F(TaskRun, RunsThatCannotStartEndWithoutSuccess)
{
    // No executer for the transport: the run does not start, and says why.
    fTask.SetTransportKind(tltkFtp);
    fTask.SaveToDB(false);
    EXPECT_FALSE(fTask.Execute(true, tlttBoth));
    EXPECT_FALSE(fTask.ExecuteID().isEmpty());
    EXPECT_TRUE(Lines(u"EVENTS"_s).isEmpty());
    const QString noExecuter = u"O transporte [FTP] da tarefa não tem executor: a tarefa não foi executada."_s;
    EXPECT_EQ(Lines(u"ERRORS"_s), QStringList{noExecuter});
    EXPECT_EQ(fTask.LastOutcome().Result, TtlRunResult::NotRun);
    EXPECT_EQ(fTask.LastOutcome().Reason, noExecuter);

    // The local database does not open: the executer cannot be made, and the run ends.
    fTask.SetTransportKind(tltkNetwork);
    fTask.SetLocalDBFileName(fErp.folder() + u"/missing.fdb"_s);
    fTask.SaveToDB(false);
    EXPECT_FALSE(fTask.Execute(true, tlttImport));
    EXPECT_EQ(Lines(u"EVENTS"_s),
              (QStringList{u"A iniciar a tarefa: Receção - {5A0C3C1E-7B1B-4C52-9F0A-2C1D3E4F5A6B}."_s,
                           u"Erro ao criar objecto executor da tarefa."_s, u"Tarefa terminada."_s}));
    EXPECT_TRUE(fTrace.isEmpty());
    EXPECT_EQ(fTask.LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(fTask.LastOutcome().Reason, u"Erro ao criar objecto executor da tarefa."_s);
    // Its ERRORS line says why, in the program's words.
    const QStringList unopened = Lines(u"ERRORS"_s).filter(u"Não foi possível abrir a base de dados local da tarefa"_s);
    ASSERT_FALSE(unopened.isEmpty());
    EXPECT_TRUE(unopened.first().contains(u"A base de dados %1/missing.fdb não existe"_s.arg(fErp.folder())))
        << unopened.first().toStdString();

    // An export cannot fix its window without the server's clock; why follows, in the program's
    // words.
    fTask.SetTaskType(tlttBoth);
    fTask.SaveToDB(false);
    EXPECT_FALSE(fTask.Execute(true, tlttExport));
    const QString noClock =
        u"Não foi possível ler a hora do servidor da base de dados local: a tarefa não foi executada.\nA base de "
        "dados %1/missing.fdb não existe"_s.arg(fErp.folder());
    EXPECT_EQ(Lines(u"ERRORS"_s).filter(noClock).size(), 1) << Lines(u"ERRORS"_s).join(u'|').toStdString();
    EXPECT_FALSE(fTask.IsRunning());
    EXPECT_EQ(fTask.LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(fTask.LastOutcome().Reason.startsWith(noClock)) << fTask.LastOutcome().Reason.toStdString();

    // A shared exchange folder that cannot be made (its parent is a file) is an error line.
    QFile blocker(fInstall.FilePath(u"not a folder"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    tltest::UseLocalDatabase(fTask, fErp.path());
    fTask.SetFTPPath(fInstall.FilePath(u"not a folder/exchange/"_s));
    fTask.SaveToDB(false);
    EXPECT_FALSE(fTask.Execute(true, tlttImport));
    EXPECT_TRUE(Lines(u"ERRORS"_s).filter(u"Não foi possível criar a pasta"_s).size() == 1);
    EXPECT_FALSE(fTask.IsRunning());
    EXPECT_EQ(fTask.LastOutcome().Result, TtlRunResult::Failed);
}

} // namespace
