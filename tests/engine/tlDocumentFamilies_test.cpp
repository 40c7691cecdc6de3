// The document families carried between two stand-in sites by real runs: which side effects
// each class has for which document and task, where they happen (a document that fails leaves
// nothing half done), the key that links a document to its children, the consultations'
// hospital stays, and the stock documents with states. The order of the queue's calls is read
// from a recording queue; the stock figures come from the ERP data layer's real queue.

#include "engine/families/tlTEAssistencias.h"
#include "engine/families/tlTEDocInventario.h"
#include "engine/families/tlTEDocStocks.h"
#include "engine/families/tlTEDocStocksEstados.h"
#include "engine/families/tlTEDocumentos.h"
#include "engine/families/tlTEEncomendas.h"
#include "engine/families/tlTEOrcamentos.h"
#include "engine/families/tlTEProducoes.h"
#include "engine/families/tlTEVETConsultas.h"
#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlRegisteredClasses.h"
#include "foundation/stock/uStocks.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <QDate>

#include <functional>

using namespace Qt::StringLiterals;
using tltest::TExchange;
using tltest::TSite;

namespace {

// Every family under the names the program registers it with.
void RegisterFamilies(TtlTableExecuterRegistry &ARegistry)
{
    TtlTEDocumentos::Register(ARegistry);
    TtlTEOrcamentos::Register(ARegistry);
    TtlTEEncomendas::Register(ARegistry);
    TtlTEDocInventario::Register(ARegistry);
    TtlTEProducoes::Register(ARegistry);
    TtlTEAssistencias::Register(ARegistry);
    TtlTEVETConsultas::Register(ARegistry);
    TtlTEDocStocks::Register(ARegistry);
    TtlTEDocStocksEstados::Register(ARegistry);
}

// The calls a family makes on the run's queue, in order; the queue is always idle. A wait
// notes how many SAVE_DOC_STOCK_EM_STKMOVS calls the database had recorded by then.
class TRecordingQueue : public ItlStockQueue
{
public:
    void Prepare(TpFIBDatabase &, const QString &) override {}
    void Queue(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta) override
    {
        Calls << u"stock %1 %2 %3/%4 %5"_s.arg(ATipoDoc, ASerie)
                     .arg(ANumero)
                     .arg(AAno)
                     .arg(ADelta > 0 ? u"+1"_s : u"-1"_s);
    }
    void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                        int ADelta) override
    {
        Calls << u"encomenda %1 %2 %3/%4 %5"_s.arg(ATipoDoc, ASerie)
                     .arg(ANumero)
                     .arg(AAno)
                     .arg(ADelta > 0 ? u"+1"_s : u"-1"_s);
    }
    bool IsExecuting() const override { return false; }
    bool WaitUntilIdle(std::chrono::milliseconds) override
    {
        if (Db)
            Calls << u"espera (%1 gravações)"_s.arg(
                Db->QueryValue(u"SELECT COUNT(*) FROM TL_TEST_CALLS WHERE PROC_NAME='SAVE_DOC_STOCK_EM_STKMOVS'"_s)
                    .toInt());
        return true;
    }
    QString RunningTaskKey() const override { return {}; }
    void ReleaseControllerCaches() override {}

    QStringList Calls;
    TpFIBDatabase *Db = nullptr;
};

// The lines of the log a run added.
struct TRunLines
{
    QStringList Events, Errors;
};

class DocumentFamilies : public ::testing::Test
{
protected:
    // A site of ATables, with the families registered.
    std::unique_ptr<TSite> Site(const QString &AFile, const QString &AId, TtlTaskType AType, const QStringList &ATables)
    {
        auto site = std::make_unique<TSite>(fInstall, fErp, AFile, AId, AType, fExchange, ATables);
        RegisterFamilies(site->TableExecuters());
        return site;
    }

    // A sender of AFamily's master and a receiver that queues its stock work on AQueue.
    std::pair<std::unique_ptr<TSite>, std::unique_ptr<TSite>> FamilySites(const TtlFamily &AFamily,
                                                                          ItlStockQueue &AQueue)
    {
        const QString file = AFamily.Master.toLower();
        std::pair<std::unique_ptr<TSite>, std::unique_ptr<TSite>> sites{
            Site(file + u"_a.fdb"_s, u"LJ1"_s, tlttExport, {AFamily.Master}),
            Site(file + u"_b.fdb"_s, u"LJ2"_s, tlttImport, {AFamily.Master})};
        sites.second->Task().RunServices().StockQueue = &AQueue;
        return sites;
    }

    // Runs ASite and returns the lines the run added.
    static TRunLines Run(TSite &ASite, TtlTaskType AType)
    {
        const qsizetype events = ASite.Events().size(), errors = ASite.Errors().size();
        ASite.Run(AType);
        return {ASite.Events().mid(events), ASite.Errors().mid(errors)};
    }

    // The side-effect lines of the families, in order.
    static QStringList EffectLines(const QStringList &AEvents)
    {
        QStringList lines;
        for (const QString &line : AEvents)
            if (line.startsWith(u"A anular"_s) || line.startsWith(u"A processar"_s) || line.startsWith(u"A anulação"_s))
                lines << line;
        return lines;
    }

    // What the ERP data layer's stock processing needs at a site: the branch "-", a VAT rate,
    // the entry type FT (class 0, stock +1), the stock document types GT (with states) and
    // GS (without), and the articles A1 and LOCK.
    static void SeedStock(TSite &ASite)
    {
        Exec(ASite, u"INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO, LUCRO_TIPO, LUCRO_IGNORA_IVA, "
                    "MARGENS_AUTOMATICAS, BARCODE_LOTES) VALUES ('-', 2, 0, 0, 0, 0)"_s);
        Exec(ASite, u"INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) "
                    "VALUES (1, 'Normal', 23, 0, 0, 0)"_s);
        const QString tipo = u"INSERT INTO TAB_TIPODOC (CODIGO, DESIGNACAO, TIPO_DOC, TIPO_STK, DESTINO, "
                             "STK_ACT_PCUSTO, STK_ACT_PVENDA, STK_ACT_PCOMPRA, DOC_ABATE_PENDENTES, "
                             "STK_TA_USA_ESTADOS) VALUES (?, ?, ?, 1, 1, 0, 0, 0, 0, ?)"_s;
        Exec(ASite, tipo, {u"FT"_s, u"Entrada"_s, 0, 0});
        Exec(ASite, tipo, {u"GT"_s, u"Guia com estados"_s, 7, 1});
        Exec(ASite, tipo, {u"GS"_s, u"Guia sem estados"_s, 7, 0});
        for (const QString &artigo : {u"A1"_s, u"LOCK"_s}) {
            Exec(ASite,
                 u"INSERT INTO ARTIGOS (CODIGO, NOME, MOVIMENTA_STOCK, IVA_COMPRA_ID, IVA_VENDA_ID) "
                 "VALUES (?, ?, 1, 1, 1)"_s,
                 {artigo, artigo});
            Exec(ASite, u"INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO) VALUES (?, 1)"_s, {artigo});
        }
        ASite.Task().SetFilial(u"-"_s);
    }

    // Generates and applies the document's movements as the ERP did when it was written.
    static void ApplyStock(TSite &ASite, const QString &ATipo, qint32 ANumero)
    {
        TStockController controller(nullptr, &ASite.Db(), u"-"_s);
        controller.SaveDocEmStockMovs(ANumero, 2024, ATipo, u"A"_s);
        ASSERT_TRUE(controller.Execute(u"trovelink"_s, ANumero, 2024, ATipo, u"A"_s, 1));
    }

    static double Stock(TSite &ASite, const QString &AArtigo)
    {
        return ASite.Value(u"SELECT STOCK FROM STOCK_ARMAZENS WHERE ARTIGO_ID=? AND ARMAZEM_ID=1"_s, {AArtigo})
            .toDouble();
    }

    static void Exec(TSite &ASite, const QString &ASQL, const QVariantList &AParams = {})
    {
        ASite.Db().Execute(ASQL, AParams);
    }
    static QString List(TSite &ASite, const QString &ASQL) { return ASite.Value(ASQL).toString(); }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    TExchange fExchange;
};

TEST_F(DocumentFamilies, EachClassIsRegisteredUnderTheNamesTheProgramGivesIt)
{
    const QList<std::pair<QString, QStringList>> classes{
        {u"TtlTEDocumentos"_s, TtlTEDocumentos::Family().Names()},
        {u"TtlTEOrcamentos"_s, TtlTEOrcamentos::Family().Names()},
        {u"TtlTEEncomendas"_s, TtlTEEncomendas::Family().Names()},
        {u"TtlTEDocInventario"_s, TtlTEDocInventario::Family().Names()},
        {u"TtlTEProducoes"_s, TtlTEProducoes::Family().Names()},
        {u"TtlTEAssistencias"_s, TtlTEAssistencias::Family().Names()},
        {u"TtlTEVETConsultas"_s, TtlTEVETConsultas::Family().Names()},
        {u"TtlTEDocStocks"_s, TtlTEDocStocks::RegisteredNames()},
        {u"TtlTEDocStocksEstados"_s, {u"DOC_STOCKS_ESTADOS"_s}},
    };
    for (const auto &[name, names] : classes) {
        SCOPED_TRACE(name.toStdString());
        QStringList expected = RegisteredNamesOf(TableExecuterNames(), name);
        QStringList actual = names;
        expected.sort();
        actual.sort();
        EXPECT_EQ(actual, expected);
    }
}

// The state table is named once, in the stock documents' family: that it goes with them, and
// that its own executer and not the family's answers under its name, both come from there.
TEST_F(DocumentFamilies, TheStateTableGoesWithItsDocumentsByTheFamilyList)
{
    const QString estados = u"DOC_STOCKS_ESTADOS"_s;
    EXPECT_TRUE(TtlTEDocStocks::Family().Names().contains(estados));
    EXPECT_FALSE(TtlTEDocStocks::RegisteredNames().contains(estados));
    EXPECT_EQ(TableFamily(estados), nullptr);
    // The program's registry and the family's own registration say the same.
    TtlTableExecuterRegistry program;
    RegisterTableExecuters(program);
    TtlTableExecuterRegistry own;
    TtlTEDocStocks::Register(own);
    for (const TtlTableExecuterRegistry *registry : {&program, &own}) {
        EXPECT_EQ(registry->Carried(u"DOC_STOCKS"_s), QStringList{estados});
        EXPECT_EQ(registry->Carried(u"doc_stocks"_s), QStringList{estados});
    }
    QStringList carriedByAny;
    for (int i = 0; i < program.Count(); ++i)
        carriedByAny << program.Carried(program.Items(i).Name);
    EXPECT_EQ(carriedByAny, QStringList{estados});
}

// The side effects of one imported document, per class, state and the task's movement item:
// the queue's calls in order, the ERP procedures called, the lines in order. An inactive
// movement item is no item: the task never imports that table, so the documents keep their
// stock work.
TEST_F(DocumentFamilies, SideEffectsPerClassStateAndMovementItem)
{
    enum TItem { None, Active, Inactive };
    struct TCase
    {
        int Estado;
        TItem Item;
        QStringList Queue;
        QStringList Calls;
        QStringList Lines;
    };
    struct TClass
    {
        QString Master;
        QString MovementItem;
        QList<TCase> Cases;
    };
    const QString k = u"(NUMERO=12)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='A')"_s;
    const auto line = [&](const char *AFormat, const QString &AMaster) {
        return QString::fromUtf8(AFormat).arg(AMaster, k);
    };
    const auto stockCases = [&](const QString &AMaster) {
        const QString annul = line("A anular movimento de stocks existente: [%1]: %2.", AMaster);
        const QString process = line("A processar movimento de stocks: [%1]: %2.", AMaster);
        const QString minus = u"stock FT A 12/2024 -1"_s, plus = u"stock FT A 12/2024 +1"_s;
        return QList<TCase>{
            {1, None, {minus, plus}, {}, {annul, process}},
            {1, Active, {}, {}, {}},
            {1, Inactive, {minus, plus}, {}, {annul, process}},
            {2, None, {minus}, {}, {annul}},
            {2, Active, {minus}, {}, {annul}},
            {2, Inactive, {minus}, {}, {annul}},
        };
    };
    const QString pontos = u"PROCESSA_DOCUMENTOS_PONTOS(TIPO_DOC=FT;SERIE=A;ANO=2024;NUMERO=12;DELTA=-1)"_s;
    const QString cc = u"REMOVE_DOCUMENTO_DE_CC(TIPO_DOC=FT;SERIE=A;ANO=2024;NUMERO=12)"_s;
    const QString pontosLine = line("A anular movimento de pontos: [%1]: %2.", u"DOCUMENTOS"_s);
    const QString annulDoc = line("A anular movimento de stocks existente: [%1]: %2.", u"DOCUMENTOS"_s);
    const QString processDoc = line("A processar movimento de stocks: [%1]: %2.", u"DOCUMENTOS"_s);
    const QString minus = u"stock FT A 12/2024 -1"_s, plus = u"stock FT A 12/2024 +1"_s;
    const QString encMinus = u"encomenda FT A 12/2024 -1"_s, encPlus = u"encomenda FT A 12/2024 +1"_s;
    const QList<TClass> classes{
        {u"DOCUMENTOS"_s,
         u"STOCK_MOVIMENTOS"_s,
         {
             {1, None, {minus, plus}, {pontos}, {pontosLine, annulDoc, processDoc}},
             {1, Active, {}, {}, {}},
             {1, Inactive, {minus, plus}, {pontos}, {pontosLine, annulDoc, processDoc}},
             {2, None, {minus}, {cc, pontos}, {pontosLine, annulDoc}},
             {2, Active, {minus}, {cc, pontos}, {pontosLine, annulDoc}},
             {2, Inactive, {minus}, {cc, pontos}, {pontosLine, annulDoc}},
         }},
        {u"ORCAMENTOS"_s,
         u"STOCK_MOVIMENTOS"_s,
         {{1, None, {}, {}, {}}, {1, Active, {}, {}, {}}, {2, None, {}, {}, {}}, {2, Inactive, {}, {}, {}}}},
        {u"ENCOMENDAS"_s,
         u"ENCOMENDAS_MOVIMENTOS"_s,
         {
             {1, None, {encMinus, encPlus}, {}, {}},
             {1, Active, {encPlus}, {}, {}},
             {1, Inactive, {encMinus, encPlus}, {}, {}},
             {2, None, {encMinus}, {}, {}},
             {2, Active, {encMinus}, {}, {}},
             {2, Inactive, {encMinus}, {}, {}},
         }},
        {u"DOC_INVENTARIO"_s, u"STOCK_MOVIMENTOS"_s, stockCases(u"DOC_INVENTARIO"_s)},
        {u"PRODUCOES"_s, u"STOCK_MOVIMENTOS"_s, stockCases(u"PRODUCOES"_s)},
        {u"ASSISTENCIAS"_s, u"STOCK_MOVIMENTOS"_s, stockCases(u"ASSISTENCIAS"_s)},
        {u"VET_CONSULTAS"_s, u"STOCK_MOVIMENTOS"_s, stockCases(u"VET_CONSULTAS"_s)},
    };
    for (const TClass &c : classes) {
        SCOPED_TRACE(c.Master.toStdString());
        std::unique_ptr<TSite> b = Site(c.Master.toLower() + u".fdb"_s, u"LJ2"_s, tlttImport, {c.Master});
        TRecordingQueue queue;
        b->Task().RunServices().StockQueue = &queue;
        fExchange.Tables.clear();
        TExchange::TTable &master = fExchange.Tables[c.Master];
        master.Columns = {u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s, u"ESTADO"_s};
        if (c.Master == u"VET_CONSULTAS"_s)
            master.Columns << u"PK"_s;
        for (const TCase &tc : c.Cases) {
            SCOPED_TRACE("ESTADO " + std::to_string(tc.Estado) + ", item " + std::to_string(int(tc.Item)));
            TtlTableCollection &tables = b->Task().Tables();
            if (TtlTableItem *item = tables.FindItemByName(c.MovementItem))
                tables.Delete(tables.IndexOf(item));
            if (tc.Item != None) {
                TtlTableItem &item = tables.Add(c.MovementItem);
                item.SetActive(tc.Item == Active);
                item.SetAllowImport(true);
            }
            master.Rows = {{u"FT"_s, u"A"_s, 12, 2024, tc.Estado, u"C12"_s}};
            Exec(*b, u"DELETE FROM TL_TEST_CALLS"_s);
            queue.Calls.clear();
            const TRunLines lines = Run(*b, tlttImport);
            EXPECT_TRUE(lines.Errors.isEmpty()) << lines.Errors.join(u'\n').toStdString();
            EXPECT_EQ(queue.Calls, tc.Queue);
            EXPECT_EQ(tltest::RecordedCalls(b->Db()), tc.Calls);
            EXPECT_EQ(EffectLines(lines.Events), tc.Lines) << lines.Events.join(u'\n').toStdString();
        }
    }
}

// A commercial document whose row the server refuses leaves the site as it was: its lines, its
// stock (the real queue), its points and its current-account rows. The same document written
// has all of them undone.
TEST_F(DocumentFamilies, ADocumentTheServerRefusesLeavesItsSideEffectsAsTheyWere)
{
    std::unique_ptr<TSite> b = Site(u"site_b.fdb"_s, u"LJ2"_s, tlttImport, {u"DOCUMENTOS"_s});
    SeedStock(*b);
    Exec(*b, u"INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO, DATA, MES, SEMANA) "
             "VALUES ('FT', 'A', 12, 2024, 1, '2024-03-15', 3, 11)"_s);
    Exec(*b, u"INSERT INTO DOCUMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, QTD_TOTAL, "
             "PRECO, PRECO_LIQUIDO) VALUES ('FT', 'A', 12, 2024, 1, 'A1', 1, 5, 1, 1)"_s);
    Exec(*b, u"INSERT INTO DOCUMENTOS_PONTOS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, ENTIDADE_ID, PONTOS, PROCESSADO) "
             "VALUES ('FT', 'A', 12, 2024, 1, 'C1', 10, 1)"_s);
    Exec(*b, u"INSERT INTO CONTAS_CORRENTES_CLI (ENTIDADE_ID, REF_DOC_NUMERO, REF_DOC_TIPO_DOC, REF_DOC_ANO, "
             "REF_DOC_SERIE, DEBITO) VALUES ('C1', 12, 'FT', 2024, 'A', 10)"_s);
    ApplyStock(*b, u"FT"_s, 12);
    ASSERT_DOUBLE_EQ(Stock(*b, u"A1"_s), 5.0);
    // The receiving site's documents have a column the sender's lack: it arrives empty.
    Exec(*b, u"ALTER TABLE DOCUMENTOS ADD OBRIGATORIO VARCHAR(10) DEFAULT 'x' NOT NULL"_s);

    // The annulled version with a line of 7.
    fExchange.Tables[u"DOCUMENTOS"_s].Columns = {u"TIPO_DOC"_s, u"SERIE"_s,  u"NUMERO"_s,
                                                 u"ANO"_s,      u"ESTADO"_s, u"DATA"_s};
    fExchange.Tables[u"DOCUMENTOS"_s].Rows = {{u"FT"_s, u"A"_s, 12, 2024, 2, QDate(2024, 3, 15)}};
    fExchange.Tables[u"DOCUMENTOS_LINHAS"_s].Columns = {
        u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s, u"LINHA"_s, u"REF_ARTIGO"_s, u"ARMAZEM_ID"_s, u"QTD_TOTAL"_s};
    fExchange.Tables[u"DOCUMENTOS_LINHAS"_s].Rows = {{u"FT"_s, u"A"_s, 12, 2024, 1, u"A1"_s, 1, 7}};
    fExchange.Stamp(u"DOCUMENTOS"_s, b->Later());
    const TRunLines refused = Run(*b, tlttImport);
    EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Failed);
    // The row's two lines, then the table's with its reason.
    ASSERT_EQ(refused.Errors.size(), 3) << refused.Errors.join(u'\n').toStdString();
    EXPECT_TRUE(refused.Errors[1].contains(u"validation error"_s, Qt::CaseInsensitive)
                || refused.Errors[0].contains(u"OBRIGATORIO"_s))
        << refused.Errors.join(u'\n').toStdString();
    EXPECT_EQ(refused.Errors[2], u"A tabela [DOCUMENTOS] não foi importada: registos seus foram recusados."_s);
    EXPECT_TRUE(refused.Events.contains(u"A tabela DOCUMENTOS não foi importada!"_s))
        << refused.Events.join(u'\n').toStdString();
    EXPECT_EQ(b->Value(u"SELECT ESTADO FROM DOCUMENTOS"_s).toInt(), 1);
    EXPECT_EQ(List(*b, u"SELECT LIST(QTD_TOTAL) FROM DOCUMENTOS_LINHAS"_s).toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(Stock(*b, u"A1"_s), 5.0);
    EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE ANULADO=0 AND STK_OK=1"_s).toInt(), 1);
    EXPECT_EQ(b->Value(u"SELECT PROCESSADO FROM DOCUMENTOS_PONTOS"_s).toInt(), 1);
    EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM CONTAS_CORRENTES_CLI"_s).toInt(), 1);
    EXPECT_TRUE(EffectLines(refused.Events).filter(u"stocks"_s).isEmpty()) << refused.Events.join(u'\n').toStdString();

    // Written, the annulled document takes everything with it.
    fExchange.Tables[u"DOCUMENTOS"_s].Columns.insert(fExchange.Tables[u"DOCUMENTOS"_s].Columns.size() - 1,
                                                     u"OBRIGATORIO"_s);
    fExchange.Tables[u"DOCUMENTOS"_s].Rows[0].insert(fExchange.Tables[u"DOCUMENTOS"_s].Rows[0].size() - 1, u"y"_s);
    const TRunLines written = Run(*b, tlttImport);
    EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Succeeded) << written.Errors.join(u'\n').toStdString();
    EXPECT_EQ(b->Value(u"SELECT ESTADO FROM DOCUMENTOS"_s).toInt(), 2);
    EXPECT_EQ(List(*b, u"SELECT LIST(QTD_TOTAL) FROM DOCUMENTOS_LINHAS"_s).toDouble(), 7.0);
    EXPECT_DOUBLE_EQ(Stock(*b, u"A1"_s), 0.0);
    EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM DOCUMENTOS_PONTOS"_s).toInt(), 0);
    EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM CONTAS_CORRENTES_CLI"_s).toInt(), 0);
}

// A series that is no valid series code ('ab' in lower case, 'A123' too long) is the document's
// key as stored: its lines go out with it, replace the receiver's and a second import changes
// nothing. The key text of the log lines writes such a series as '-'; the rows never use it.
TEST_F(DocumentFamilies, ADocumentOfAnInvalidSeriesTravelsWithItsLines)
{
    struct TCase
    {
        QString Master;
        QString Serie;
    };
    const QList<TCase> cases{{u"DOC_INVENTARIO"_s, u"ab"_s},
                             {u"DOC_INVENTARIO"_s, u"A123"_s},
                             {u"DOC_STOCKS"_s, u"ab"_s},
                             {u"DOCUMENTOS"_s, u"ab"_s}};
    for (const TCase &c : cases) {
        SCOPED_TRACE((c.Master + u' ' + c.Serie).toStdString());
        const QString file = c.Master.toLower() + u'_' + c.Serie.toLower();
        fExchange.Tables.clear();
        std::unique_ptr<TSite> a = Site(file + u"_a.fdb"_s, u"LJ1"_s, tlttExport, {c.Master});
        std::unique_ptr<TSite> b = Site(file + u"_b.fdb"_s, u"LJ2"_s, tlttImport, {c.Master});
        TRecordingQueue queue;
        b->Task().RunServices().StockQueue = &queue;
        const QString lines = c.Master + u"_LINHAS"_s;
        const QString anexos = c.Master + u"_ANEXOS"_s;
        for (TSite *site : {b.get(), a.get()}) { // A's is the later change
            site->Tick();
            Exec(*site,
                 u"INSERT INTO %1 (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) VALUES ('FT', ?, 12, 2024, 1)"_s.arg(c.Master),
                 {c.Serie});
        }
        for (int linha : {1, 2})
            Exec(*a,
                 u"INSERT INTO %1 (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO) VALUES ('FT', ?, 12, 2024, ?, ?)"_s
                     .arg(lines),
                 {c.Serie, linha, u"nova %1"_s.arg(linha)});
        Exec(*a,
             u"INSERT INTO %1 (DOC_TIPO_DOC, DOC_SERIE, DOC_NUMERO, DOC_ANO, LINHA, NOME) "
             "VALUES ('FT', ?, 12, 2024, 1, 'anexo')"_s.arg(anexos),
             {c.Serie});
        Exec(
            *b,
            u"INSERT INTO %1 (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO) VALUES ('FT', ?, 12, 2024, 9, 'velha')"_s
                .arg(lines),
            {c.Serie});

        Run(*a, tlttExport);
        EXPECT_EQ(fExchange.RowCount(lines), 2);
        EXPECT_EQ(fExchange.RowCount(anexos), 1);
        const QString linesOfB =
            u"SELECT LIST(REF_ARTIGO) FROM (SELECT REF_ARTIGO FROM %1 WHERE SERIE=? ORDER BY LINHA)"_s.arg(lines);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("import " + std::to_string(run));
            const TRunLines imported = Run(*b, tlttImport);
            EXPECT_TRUE(imported.Errors.isEmpty()) << imported.Errors.join(u'\n').toStdString();
            EXPECT_EQ(b->Value(linesOfB, {c.Serie}).toString(), u"nova 1,nova 2"_s);
            EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM %1 WHERE DOC_SERIE=?"_s.arg(anexos), {c.Serie}).toInt(), 1);
        }
        // The stock work names the document by its own series.
        ASSERT_FALSE(queue.Calls.isEmpty());
        EXPECT_TRUE(queue.Calls.first().startsWith(u"stock FT "_s + c.Serie + u" 12/2024"_s))
            << queue.Calls.join(u'\n').toStdString();
    }
}

// A consultation's hospital stays are those whose CONSULTA_PK is its PK, both ways, and each
// stay's details and lines those whose PARENT_PK is the stay's: every stay travels with its
// own, the receiver's stays of the consultation are replaced, and nothing is deleted for an
// empty or null key.
TEST_F(DocumentFamilies, HospitalStaysTravelWithTheirConsultation)
{
    std::unique_ptr<TSite> a = Site(u"site_a.fdb"_s, u"LJ1"_s, tlttExport, {u"VET_CONSULTAS"_s});
    std::unique_ptr<TSite> b = Site(u"site_b.fdb"_s, u"LJ2"_s, tlttImport, {u"VET_CONSULTAS"_s});
    TRecordingQueue queue;
    b->Task().RunServices().StockQueue = &queue;
    const auto consulta = [&](TSite &ASite, const QString &APk, const QString &AHospital) {
        Exec(ASite,
             u"INSERT INTO VET_CONSULTAS (PK, HOSPITAL_PK, TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) "
             "VALUES (?, ?, 'CV', 'A', ?, 2024, 1)"_s,
             {APk, AHospital, APk.size() * 100 + int(APk.back().unicode())});
    };
    const auto stay = [&](TSite &ASite, const QString &APk, const QString &AConsulta, const QString &ATexto) {
        Exec(ASite, u"INSERT INTO VET_HOSPITAL (PK, CONSULTA_PK, TEXTO) VALUES (?, ?, ?)"_s, {APk, AConsulta, ATexto});
    };
    const auto detail = [&](TSite &ASite, const QString &ATable, const QString &APk, const QVariant &AStay) {
        Exec(ASite, u"INSERT INTO %1 (PK, PARENT_PK, TEXTO) VALUES (?, ?, 'x')"_s.arg(ATable), {APk, AStay});
    };
    const QString detalhes = u"VET_HOSPITAL_DETALHES"_s, linhas = u"VET_HOSPITAL_LINHAS"_s;
    // 1: no stay at A; B holds a stay and details of empty or null keys, of no consultation of A.
    consulta(*a, u"C1"_s, QString(u""_s));
    stay(*b, u""_s, u"C9"_s, u"sem chave"_s);
    detail(*b, detalhes, u"D0"_s, u""_s);
    detail(*b, detalhes, u"D00"_s, QVariant());
    // 2: the consultation's HOSPITAL_PK names another stay than the one that points at it.
    consulta(*a, u"C2"_s, u"H9"_s);
    stay(*a, u"H2"_s, u"C2"_s, u"nova"_s);
    detail(*a, detalhes, u"D2"_s, u"H2"_s);
    stay(*b, u"H2"_s, u"C2"_s, u"velha"_s);
    detail(*b, detalhes, u"D2B"_s, u"H2"_s);
    // 3: two stays with details and lines; B's third stay of the consultation went at A.
    consulta(*a, u"C3"_s, u"H31"_s);
    for (const QString &h : {u"H31"_s, u"H32"_s}) {
        stay(*a, h, u"C3"_s, u"nova"_s);
        detail(*a, detalhes, u"D"_s + h.mid(1) + u'1', h);
        detail(*a, detalhes, u"D"_s + h.mid(1) + u'2', h);
        detail(*a, linhas, u"L"_s + h.mid(1), h);
    }
    stay(*b, u"H33"_s, u"C3"_s, u"velha"_s);
    detail(*b, detalhes, u"D331"_s, u"H33"_s);
    // 4: keys holding a quote.
    consulta(*a, u"C'4"_s, u"H'4"_s);
    stay(*a, u"H'4"_s, u"C'4"_s, u"nova"_s);
    detail(*a, detalhes, u"D'4"_s, u"H'4"_s);

    Run(*a, tlttExport);
    EXPECT_TRUE(a->Errors().isEmpty()) << a->Errors().join(u'\n').toStdString();
    const TRunLines imported = Run(*b, tlttImport);
    EXPECT_TRUE(imported.Errors.isEmpty()) << imported.Errors.join(u'\n').toStdString();

    const auto keys = [&](const QString &ATable, const QString &AWhere, const QVariant &AValue) {
        // Each key in brackets, so that an empty key is seen.
        return b
            ->Value(u"SELECT LIST('[' || PK || ']', ' ') FROM (SELECT PK FROM %1 WHERE %2 ORDER BY PK)"_s.arg(ATable,
                                                                                                              AWhere),
                    {AValue})
            .toString();
    };
    struct TCheck
    {
        const char *Name;
        QString Table, Where;
        QVariant Value;
        QString Expected;
    };
    const QList<TCheck> checks{
        {"1: the stay of an empty key stays", u"VET_HOSPITAL"_s, u"CONSULTA_PK=?"_s, u"C9"_s, u"[]"_s},
        {"1: its details stay", detalhes, u"PARENT_PK=? OR PARENT_PK IS NULL"_s, u""_s, u"[D0] [D00]"_s},
        {"2: the stay that points at the consultation", u"VET_HOSPITAL"_s, u"CONSULTA_PK=?"_s, u"C2"_s, u"[H2]"_s},
        {"2: its details are A's", detalhes, u"PARENT_PK=?"_s, u"H2"_s, u"[D2]"_s},
        {"3: both stays, the third gone", u"VET_HOSPITAL"_s, u"CONSULTA_PK=?"_s, u"C3"_s, u"[H31] [H32]"_s},
        {"3: the first stay's details", detalhes, u"PARENT_PK=?"_s, u"H31"_s, u"[D311] [D312]"_s},
        {"3: the second stay's details", detalhes, u"PARENT_PK=?"_s, u"H32"_s, u"[D321] [D322]"_s},
        {"3: the second stay's lines", linhas, u"PARENT_PK=?"_s, u"H32"_s, u"[L32]"_s},
        {"3: the third stay's details gone", detalhes, u"PARENT_PK=?"_s, u"H33"_s, u""_s},
        {"4: a stay with a quote", u"VET_HOSPITAL"_s, u"CONSULTA_PK=?"_s, u"C'4"_s, u"[H'4]"_s},
        {"4: its detail", detalhes, u"PARENT_PK=?"_s, u"H'4"_s, u"[D'4]"_s},
    };
    for (const TCheck &check : checks)
        EXPECT_EQ(keys(check.Table, check.Where, check.Value), check.Expected) << check.Name;
    EXPECT_EQ(b->Value(u"SELECT TEXTO FROM VET_HOSPITAL WHERE PK='H2'"_s).toString(), u"nova"_s);
}

// A state row of a stock document, per phase and local document: the jobs in order (the
// annulment waited for before the movements are rewritten), the procedure and its FASE. A
// type without states, and a document confirmed locally, have no state rows written.
TEST_F(DocumentFamilies, AStateRowTakesTheStockBackBeforeTheMovementsAreRewritten)
{
    std::unique_ptr<TSite> b = Site(u"site_b.fdb"_s, u"LJ2"_s, tlttImport, {u"DOC_STOCKS_ESTADOS"_s});
    SeedStock(*b);
    TRecordingQueue queue;
    queue.Db = &b->Db();
    b->Task().RunServices().StockQueue = &queue;
    struct TCase
    {
        const char *Name;
        QString Tipo;
        int Expedido, Confirmado;
        QVariant LocalEstado;     // null: no local document
        QVariant LocalConfirmado; // null: no local state row
        bool Written;
        QStringList Queue;
        QStringList Calls;
    };
    const QString save = u"SAVE_DOC_STOCK_EM_STKMOVS(TIPO_DOC=GT;SERIE=A;ANO=2024;NUMERO=5;FASE=%1)"_s;
    const QStringList changed{u"stock GT A 5/2024 -1"_s, u"espera (0 gravações)"_s, u"stock GT A 5/2024 +1"_s};
    const QStringList annulled{u"stock GT A 5/2024 -1"_s, u"espera (0 gravações)"_s};
    const QList<TCase> cases{
        {"shipped, live locally", u"GT"_s, 1, 0, 1, {}, true, changed, {save.arg(1)}},
        {"confirmed, live locally", u"GT"_s, 0, 1, 1, {}, true, changed, {save.arg(0)}},
        {"shipped and confirmed, live locally", u"GT"_s, 1, 1, 1, 0, true, changed, {save.arg(0)}},
        {"shipped, not here", u"GT"_s, 1, 0, {}, {}, true, annulled, {}},
        {"confirmed, not here", u"GT"_s, 0, 1, {}, {}, true, annulled, {}},
        {"neither", u"GT"_s, 0, 0, 1, {}, true, {}, {}},
        {"a type without states", u"GS"_s, 1, 0, 1, {}, false, {}, {}},
        {"confirmed here", u"GT"_s, 1, 1, 1, 1, false, {}, {}},
    };
    fExchange.Tables[u"DOC_STOCKS_ESTADOS"_s].Columns = {u"TIPO_DOC"_s, u"SERIE"_s,    u"NUMERO"_s,
                                                         u"ANO"_s,      u"EXPEDIDO"_s, u"CONFIRMADO"_s};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Exec(*b, u"DELETE FROM DOC_STOCKS"_s);
        Exec(*b, u"DELETE FROM DOC_STOCKS_ESTADOS"_s);
        Exec(*b, u"DELETE FROM TL_TEST_CALLS"_s);
        if (!c.LocalEstado.isNull())
            Exec(*b, u"INSERT INTO DOC_STOCKS (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) VALUES (?, 'A', 5, 2024, ?)"_s,
                 {c.Tipo, c.LocalEstado});
        if (!c.LocalConfirmado.isNull())
            Exec(*b,
                 u"INSERT INTO DOC_STOCKS_ESTADOS (TIPO_DOC, SERIE, NUMERO, ANO, CONFIRMADO) "
                 "VALUES (?, 'A', 5, 2024, ?)"_s,
                 {c.Tipo, c.LocalConfirmado});
        fExchange.Tables[u"DOC_STOCKS_ESTADOS"_s].Rows = {{c.Tipo, u"A"_s, 5, 2024, c.Expedido, c.Confirmado}};
        fExchange.Stamp(u"DOC_STOCKS_ESTADOS"_s, b->Later());
        queue.Calls.clear();
        const TRunLines lines = Run(*b, tlttImport);
        EXPECT_TRUE(lines.Errors.isEmpty()) << lines.Errors.join(u'\n').toStdString();
        EXPECT_EQ(queue.Calls, c.Queue);
        EXPECT_EQ(tltest::RecordedCalls(b->Db()), c.Calls);
        EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM DOC_STOCKS_ESTADOS WHERE EXPEDIDO IS NOT NULL"_s).toInt(),
                  c.Written ? 1 : 0);
    }
}

// The stock of a stock document, per type and state, when the task carries the state rows
// itself: a type with states leaves the stock to them whatever its children are; a document
// confirmed here keeps its version and says so.
TEST_F(DocumentFamilies, AStockDocumentOfATypeWithStatesLeavesTheStockToItsStates)
{
    std::unique_ptr<TSite> b = Site(u"site_b.fdb"_s, u"LJ2"_s, tlttImport, {u"DOC_STOCKS"_s, u"DOC_STOCKS_ESTADOS"_s});
    SeedStock(*b);
    TRecordingQueue queue;
    b->Task().RunServices().StockQueue = &queue;
    struct TCase
    {
        const char *Name;
        QString Tipo;
        int Estado;
        bool ConfirmedHere;
        QStringList Queue;
        QString Line; // the family's line of the run, when one
    };
    const QString k = u"(NUMERO=5)AND(TIPO_DOC='%1')AND(ANO=2024)AND(SERIE='A')"_s;
    const QList<TCase> cases{
        {"with states, three lines", u"GT"_s, 1, false, {}, {}},
        {"without states, three lines",
         u"GS"_s,
         1,
         false,
         {u"stock GS A 5/2024 -1"_s, u"stock GS A 5/2024 +1"_s},
         u"A processar movimento de stocks: [DOC_STOCKS]: "_s + k.arg(u"GS"_s) + u'.'},
        {"with states, annulled", u"GT"_s, 2, false, {u"stock GT A 5/2024 -1"_s}, {}},
        {"with states, confirmed here",
         u"GT"_s,
         1,
         true,
         {},
         u"Documento não incorporado, confirmado nesta base de dados: [DOC_STOCKS]: "_s + k.arg(u"GT"_s) + u'.'},
        {"with states, confirmed here, annulled", u"GT"_s, 2, true, {u"stock GT A 5/2024 -1"_s}, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Exec(*b, u"DELETE FROM DOC_STOCKS"_s);
        Exec(*b, u"DELETE FROM DOC_STOCKS_LINHAS"_s);
        Exec(*b, u"DELETE FROM DOC_STOCKS_ESTADOS"_s);
        if (c.ConfirmedHere) {
            Exec(*b,
                 u"INSERT INTO DOC_STOCKS (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO, OBS) "
                 "VALUES (?, 'A', 5, 2024, 1, 'local')"_s,
                 {c.Tipo});
            Exec(*b,
                 u"INSERT INTO DOC_STOCKS_ESTADOS (TIPO_DOC, SERIE, NUMERO, ANO, CONFIRMADO) "
                 "VALUES (?, 'A', 5, 2024, 1)"_s,
                 {c.Tipo});
        }
        fExchange.Tables.clear();
        fExchange.Tables[u"DOC_STOCKS"_s].Columns = {u"TIPO_DOC"_s, u"SERIE"_s,  u"NUMERO"_s,
                                                     u"ANO"_s,      u"ESTADO"_s, u"OBS"_s};
        fExchange.Tables[u"DOC_STOCKS"_s].Rows = {{c.Tipo, u"A"_s, 5, 2024, c.Estado, u"chegou"_s}};
        fExchange.Tables[u"DOC_STOCKS_LINHAS"_s].Columns = {u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s,
                                                            u"ANO"_s,      u"LINHA"_s, u"REF_ARTIGO"_s};
        for (int linha : {1, 2, 3})
            fExchange.Tables[u"DOC_STOCKS_LINHAS"_s].Rows << QVariantList{c.Tipo, u"A"_s, 5, 2024, linha, u"A1"_s};
        fExchange.Stamp(u"DOC_STOCKS"_s, b->Later());
        queue.Calls.clear();
        const TRunLines lines = Run(*b, tlttImport);
        EXPECT_TRUE(lines.Errors.isEmpty()) << lines.Errors.join(u'\n').toStdString();
        EXPECT_EQ(queue.Calls, c.Queue);
        const bool kept = c.ConfirmedHere && c.Estado != 2;
        EXPECT_EQ(b->Value(u"SELECT OBS FROM DOC_STOCKS"_s).toString(), kept ? u"local"_s : u"chegou"_s);
        EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM DOC_STOCKS_LINHAS"_s).toInt(), kept ? 0 : 3);
        if (!c.Line.isEmpty()) {
            EXPECT_TRUE(lines.Events.contains(c.Line)) << lines.Events.join(u'\n').toStdString();
        }
    }
}

// The ERP data layer's queue, held busy by a row lock while a state row's annulment waits in it
// (a job of another document moves the locked article): the import waits for the queue before
// it rewrites the movements, or, when the wait runs out, writes nothing of the row and leaves
// it for the next run.
class THeldQueue : public ItlStockQueue
{
public:
    explicit THeldQueue(TSite &ASite) : fHolder(tltest::ServerConnection(ASite.Path()))
    {
        fHolder->Open();
        fLock.SetDefaultDatabase(fHolder.get());
        fLock.TRParams() = {u"write"_s, u"wait"_s, u"rec_version"_s, u"read_committed"_s};
        fLock.StartTransaction();
        TpFIBQuery hold;
        hold.SetDatabase(fHolder.get());
        hold.SetTransaction(&fLock);
        hold.SetSQL(u"UPDATE STOCK_ARMAZENS SET OPERADOR='teste' WHERE ARTIGO_ID='LOCK'"_s);
        hold.ExecQuery();
        hold.Close();
    }
    ~THeldQueue() override { Release(); }

    void Prepare(TpFIBDatabase &AConnection, const QString &AFilial) override { Real().Prepare(AConnection, AFilial); }
    void Queue(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie, int ADelta) override
    {
        if (!std::exchange(fBusy, true))
            Real().Queue(100, 2024, u"FT"_s, u"A"_s, 1); // waits for the locked row
        Real().Queue(ANumero, AAno, ATipoDoc, ASerie, ADelta);
    }
    void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                        int ADelta) override
    {
        Real().QueueEncomenda(ANumero, AAno, ATipoDoc, ASerie, ADelta);
    }
    bool IsExecuting() const override { return Real().IsExecuting(); }
    bool WaitUntilIdle(std::chrono::milliseconds ALimit) override
    {
        if (RunsOut && ++fWaits == 1)
            return Real().WaitUntilIdle(std::chrono::milliseconds(300));
        Release();
        return Real().WaitUntilIdle(ALimit);
    }
    QString RunningTaskKey() const override { return Real().RunningTaskKey(); }
    void ReleaseControllerCaches() override { Real().ReleaseControllerCaches(); }
    QStringList TakeFailures() override { return Real().TakeFailures(); }

    bool RunsOut = false;

private:
    static ItlStockQueue &Real() { return DefaultStockQueue(); }
    void Release()
    {
        if (fLock.Active())
            fLock.Rollback();
    }
    std::unique_ptr<TpFIBDatabase> fHolder;
    TpFIBTransaction fLock;
    bool fBusy = false;
    int fWaits = 0;
};

TEST_F(DocumentFamilies, AConfirmedStateLeavesTheNewMovementsOnceOnTheRealQueue)
{
    for (const bool runsOut : {false, true}) {
        SCOPED_TRACE(runsOut ? "the wait runs out" : "the queue gets idle");
        std::unique_ptr<TSite> b = Site(runsOut ? u"site_b2.fdb"_s : u"site_b1.fdb"_s, u"LJ2"_s, tlttImport,
                                        {u"DOC_STOCKS_ESTADOS"_s});
        SeedStock(*b);
        // Document 100 moves LOCK; the stock document GT A 5 moved 5 of A1, and its lines now say 7.
        Exec(*b, u"INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, IS_REFERENCIA, IS_LOTE, "
                 "STOCK, PRECO_CUSTO) VALUES ('LOCK', 'LOCK', 1, 0, 0, 0, 0, 1)"_s);
        Exec(*b, u"INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DATA) VALUES ('FT', 'A', 100, 2024, "
                 "'2024-03-15')"_s);
        Exec(*b, u"INSERT INTO DOCUMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, "
                 "QTD_TOTAL, PRECO, PRECO_LIQUIDO) VALUES ('FT', 'A', 100, 2024, 1, 'LOCK', 1, 1, 1, 1)"_s);
        Exec(*b, u"INSERT INTO DOC_STOCKS (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO, DATA) VALUES ('GT', 'A', 5, 2024, 1, "
                 "'2024-03-15')"_s);
        Exec(*b, u"INSERT INTO DOC_STOCKS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, "
                 "QTD_TOTAL, PRECO, PRECO_LIQUIDO) VALUES ('GT', 'A', 5, 2024, 1, 'A1', 1, 5, 1, 1)"_s);
        ApplyStock(*b, u"GT"_s, 5);
        ASSERT_DOUBLE_EQ(Stock(*b, u"A1"_s), 5.0);
        Exec(*b, u"UPDATE DOC_STOCKS_LINHAS SET QTD_TOTAL = 7"_s);
        Exec(*b, u"DELETE FROM TL_TEST_CALLS"_s);

        fExchange.Tables.clear();
        fExchange.Tables[u"DOC_STOCKS_ESTADOS"_s].Columns = {u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s,
                                                             u"CONFIRMADO"_s};
        fExchange.Tables[u"DOC_STOCKS_ESTADOS"_s].Rows = {{u"GT"_s, u"A"_s, 5, 2024, 1}};
        auto queue = std::make_unique<THeldQueue>(*b);
        queue->RunsOut = runsOut;
        b->Task().RunServices().StockQueue = queue.get();
        const TRunLines first = Run(*b, tlttImport);
        if (runsOut) {
            EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Failed);
            ASSERT_FALSE(first.Errors.isEmpty());
            EXPECT_TRUE(first.Errors[0].startsWith(u"A tarefa falhou: O processamento de stocks não terminou a tempo; "
                                                   "o estado do documento fica para a próxima execução: "
                                                   "[DOC_STOCKS_ESTADOS]: (NUMERO=5)AND(TIPO_DOC='GT')AND(ANO=2024)"
                                                   "AND(SERIE='A')"_s))
                << first.Errors.join(u'\n').toStdString();
            EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM DOC_STOCKS_ESTADOS"_s).toInt(), 0);
            EXPECT_TRUE(tltest::RecordedCalls(b->Db()).filter(u"FASE="_s).isEmpty());
            // The annulment ran once the queue was free; the next run redoes the document.
            b->Task().RunServices().StockQueue = nullptr;
            queue.reset();
            Run(*b, tlttImport);
        }
        EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Succeeded) << b->Errors().join(u'\n').toStdString();
        EXPECT_DOUBLE_EQ(Stock(*b, u"A1"_s), 7.0);
        EXPECT_EQ(b->Value(u"SELECT LIST(QTD_TOTAL) FROM STOCK_MOVIMENTOS WHERE TIPO_DOC='GT' AND ANULADO=0 AND "
                           "STK_OK=1"_s)
                      .toDouble(),
                  7.0);
        EXPECT_EQ(b->Value(u"SELECT CONFIRMADO FROM DOC_STOCKS_ESTADOS"_s).toInt(), 1);
    }
}

// The stock of an article in warehouse 1 as its live movements add it up, and how many of them
// are not applied.
struct TLiveMovements
{
    double Sum = 0;
    int Pending = 0;
};

TLiveMovements LiveMovements(TSite &ASite, const QString &AArtigo)
{
    return {
        ASite
            .Value(u"SELECT COALESCE(SUM(QTD_TOTAL * STK_DELTA), 0) FROM STOCK_MOVIMENTOS WHERE ARTIGO_ID=? AND "
                   "ARMAZEM_ID=1 AND ANULADO=0"_s,
                   {AArtigo})
            .toDouble(),
        ASite.Value(u"SELECT COUNT(*) FROM STOCK_MOVIMENTOS WHERE ARTIGO_ID=? AND ANULADO=0 AND STK_OK=0"_s, {AArtigo})
            .toInt()};
}

// A stock document GT A 5 of the seeded site: its row and one line of AQtd of A1.
void AddStockDocument(TSite &ASite, double AQtd)
{
    ASite.Db().Execute(u"INSERT INTO DOC_STOCKS (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO, DATA) VALUES ('GT', 'A', 5, "
                       "2024, 1, '2024-03-15')"_s);
    ASite.Db().Execute(u"INSERT INTO DOC_STOCKS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, ARMAZEM_ID, "
                       "QTD_TOTAL, PRECO, PRECO_LIQUIDO) VALUES ('GT', 'A', 5, 2024, 1, 'A1', 1, ?, 1, 1)"_s,
                       {AQtd});
}

// A state row whose rewrite of the movements the ERP refuses, on the real queue: the row is
// refused, and the document's stock, taken back for the rewrite, is processed again from its
// local rows: it is as it was, the sum of its live movements, all applied.
TEST_F(DocumentFamilies, AStateRowWhoseRewriteFailsLeavesTheStockAsItWas)
{
    std::unique_ptr<TSite> b = Site(u"site_b.fdb"_s, u"LJ2"_s, tlttImport, {u"DOC_STOCKS_ESTADOS"_s});
    SeedStock(*b);
    AddStockDocument(*b, 5);
    ApplyStock(*b, u"GT"_s, 5);
    ASSERT_DOUBLE_EQ(Stock(*b, u"A1"_s), 5.0);
    // The rewrite for the shipped phase fails; the processing's own rewrite does not.
    tltest::SetProcedureFault(b->Db(), u"SAVE_DOC_STOCK_EM_STKMOVS"_s,
                              u"TIPO_DOC=GT;SERIE=A;ANO=2024;NUMERO=5;FASE=1"_s);
    fExchange.Tables[u"DOC_STOCKS_ESTADOS"_s].Columns = {u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s,
                                                         u"EXPEDIDO"_s};
    fExchange.Tables[u"DOC_STOCKS_ESTADOS"_s].Rows = {{u"GT"_s, u"A"_s, 5, 2024, 1}};

    const TRunLines lines = Run(*b, tlttImport);
    EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_TRUE(lines.Errors.join(u'\n').contains(u"Falha simulada em SAVE_DOC_STOCK_EM_STKMOVS"_s))
        << lines.Errors.join(u'\n').toStdString();
    EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM DOC_STOCKS_ESTADOS"_s).toInt(), 0);
    EXPECT_DOUBLE_EQ(Stock(*b, u"A1"_s), 5.0);
    const TLiveMovements live = LiveMovements(*b, u"A1"_s);
    EXPECT_DOUBLE_EQ(live.Sum, 5.0);
    EXPECT_EQ(live.Pending, 0);
}

// A stock document sent again, as it was, with its line changed, and annulled, on the real
// queue, of a type with states and of one without, its states travelling with it: after every
// import the article's stock is the sum of its live movements, which is what the document's
// lines say.
TEST_F(DocumentFamilies, AStockDocumentSentAgainLeavesTheStockOfItsLiveMovements)
{
    struct TStep
    {
        const char *Name;
        double Qtd;
        int Estado;
        double Stock;
    };
    const QList<TStep> steps{
        {"the first time", 5, 1, 5}, {"again, as it was", 5, 1, 5}, {"its line changed", 7, 1, 7},
        {"again, changed", 7, 1, 7}, {"annulled", 7, 2, 0},
    };
    for (const QString &tipo : {u"GT"_s, u"GS"_s}) {
        SCOPED_TRACE(tipo.toStdString());
        std::unique_ptr<TSite> b = Site(tipo.toLower() + u".fdb"_s, u"LJ2"_s, tlttImport, {u"DOC_STOCKS"_s});
        SeedStock(*b);
        fExchange.Tables.clear();
        TExchange::TTable &doc = fExchange.Tables[u"DOC_STOCKS"_s];
        doc.Columns = {u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s, u"ESTADO"_s, u"DATA"_s};
        TExchange::TTable &linhas = fExchange.Tables[u"DOC_STOCKS_LINHAS"_s];
        linhas.Columns = {u"TIPO_DOC"_s,   u"SERIE"_s,      u"NUMERO"_s,    u"ANO"_s,   u"LINHA"_s,
                          u"REF_ARTIGO"_s, u"ARMAZEM_ID"_s, u"QTD_TOTAL"_s, u"PRECO"_s, u"PRECO_LIQUIDO"_s};
        for (const TStep &step : steps) {
            SCOPED_TRACE(step.Name);
            doc.Rows = {{tipo, u"A"_s, 5, 2024, step.Estado, QDate(2024, 3, 15)}};
            linhas.Rows = {{tipo, u"A"_s, 5, 2024, 1, u"A1"_s, 1, step.Qtd, 1.0, 1.0}};
            Run(*b, tlttImport);
            EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Succeeded) << b->Errors().join(u'\n').toStdString();
            const TLiveMovements live = LiveMovements(*b, u"A1"_s);
            EXPECT_DOUBLE_EQ(Stock(*b, u"A1"_s), live.Sum);
            EXPECT_DOUBLE_EQ(live.Sum, step.Stock);
            EXPECT_EQ(live.Pending, 0);
        }
    }
}

// Documents go out with ESTADO and NUMERO above 0, consultations whatever their state; a
// document left out takes none of its lines with it.
TEST_F(DocumentFamilies, OnlyLiveNumberedDocumentsAreExported)
{
    std::unique_ptr<TSite> a = Site(u"site_a.fdb"_s, u"LJ1"_s, tlttExport, {u"DOC_INVENTARIO"_s, u"VET_CONSULTAS"_s});
    for (const auto &[numero, estado] : QList<std::pair<int, int>>{{1, 1}, {2, 0}, {0, 1}, {4, 2}}) {
        Exec(*a, u"INSERT INTO DOC_INVENTARIO (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) VALUES ('IV', 'A', ?, 2024, ?)"_s,
             {numero, estado});
        Exec(
            *a,
            u"INSERT INTO DOC_INVENTARIO_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA) VALUES ('IV', 'A', ?, 2024, 1)"_s,
            {numero});
        Exec(
            *a,
            u"INSERT INTO VET_CONSULTAS (PK, TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) VALUES (?, 'CV', 'A', ?, 2024, ?)"_s,
            {u"C%1"_s.arg(numero), numero, estado});
    }
    Run(*a, tlttExport);
    EXPECT_TRUE(a->Errors().isEmpty()) << a->Errors().join(u'\n').toStdString();
    EXPECT_EQ(fExchange.Column(u"DOC_INVENTARIO"_s, u"NUMERO"_s), (QVariantList{1, 4}));
    EXPECT_EQ(fExchange.Column(u"DOC_INVENTARIO_LINHAS"_s, u"NUMERO"_s), (QVariantList{1, 4}));
    EXPECT_EQ(fExchange.RowCount(u"VET_CONSULTAS"_s), 4);
    // Each table's rows under its own name.
    EXPECT_TRUE(a->Events().contains(u"Exportados [2] registos da tabela [DOC_INVENTARIO]."_s))
        << a->Events().join(u'\n').toStdString();
    EXPECT_TRUE(a->Events().contains(u"Exportados [2] registos da tabela [DOC_INVENTARIO_LINHAS]."_s))
        << a->Events().join(u'\n').toStdString();
}

// A master whose key is null is refused by the server with its lines; nothing is undone or
// queued for it, and the other documents go on.
TEST_F(DocumentFamilies, AMasterWithANullKeyFailsWithItsLines)
{
    struct TCase
    {
        QString Master;
        QStringList Columns;
        QList<QVariantList> Rows;
    };
    const QList<TCase> cases{
        {u"DOCUMENTOS"_s,
         {u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s, u"ESTADO"_s},
         {{u"FT"_s, QVariant(), 1, 2024, 2}, {u"FT"_s, u"A"_s, 2, 2024, 1}}},
        {u"VET_CONSULTAS"_s,
         {u"PK"_s, u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s, u"ESTADO"_s},
         {{QVariant(), u"FT"_s, u"A"_s, 1, 2024, 2}, {u"C2"_s, u"FT"_s, u"A"_s, 2, 2024, 1}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Master.toStdString());
        std::unique_ptr<TSite> b = Site(c.Master.toLower() + u".fdb"_s, u"LJ2"_s, tlttImport, {c.Master});
        TRecordingQueue queue;
        b->Task().RunServices().StockQueue = &queue;
        fExchange.Tables.clear();
        fExchange.Tables[c.Master].Columns = c.Columns;
        fExchange.Tables[c.Master].Rows = c.Rows;
        const TRunLines lines = Run(*b, tlttImport);
        EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Failed);
        // The row's two lines, then the table's.
        EXPECT_EQ(lines.Errors.size(), 3) << lines.Errors.join(u'\n').toStdString();
        EXPECT_EQ(lines.Errors.value(2),
                  u"A tabela [%1] não foi importada: registos seus foram recusados."_s.arg(c.Master));
        EXPECT_EQ(queue.Calls, (QStringList{u"stock FT A 2/2024 -1"_s, u"stock FT A 2/2024 +1"_s}));
        EXPECT_TRUE(tltest::RecordedCalls(b->Db()).filter(u"NUMERO=1"_s).isEmpty())
            << tltest::RecordedCalls(b->Db()).join(u'\n').toStdString();
        EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM %1"_s.arg(c.Master)).toInt(), 1);
    }
}

// Points that cannot be annulled (the procedure answers 0, or fails) are said, and the document
// is written with its stock work as any other.
TEST_F(DocumentFamilies, PointsThatAreNotAnnulledAreSaid)
{
    std::unique_ptr<TSite> b = Site(u"site_b.fdb"_s, u"LJ2"_s, tlttImport, {u"DOCUMENTOS"_s});
    TRecordingQueue queue;
    b->Task().RunServices().StockQueue = &queue;
    fExchange.Tables[u"DOCUMENTOS"_s].Columns = {u"TIPO_DOC"_s, u"SERIE"_s, u"NUMERO"_s, u"ANO"_s, u"ESTADO"_s};
    fExchange.Tables[u"DOCUMENTOS"_s].Rows = {{u"FT"_s, u"A"_s, 12, 2024, 1}};
    const QString k = u"[DOCUMENTOS]: (NUMERO=12)AND(TIPO_DOC='FT')AND(ANO=2024)AND(SERIE='A')."_s;
    const QStringList expected{
        u"A anular movimento de pontos: "_s + k, u"A anulação do movimento de pontos não foi bem sucedida: "_s + k,
        u"A anular movimento de stocks existente: "_s + k, u"A processar movimento de stocks: "_s + k};
    const QList<std::function<void()>> causes{
        [&] { tltest::SetProcedureResult(b->Db(), u"PROCESSA_DOCUMENTOS_PONTOS"_s, 0); },
        [&] { tltest::SetProcedureFault(b->Db(), u"PROCESSA_DOCUMENTOS_PONTOS"_s); },
    };
    for (const auto &cause : causes) {
        cause();
        queue.Calls.clear();
        const TRunLines lines = Run(*b, tlttImport);
        EXPECT_TRUE(lines.Errors.isEmpty()) << lines.Errors.join(u'\n').toStdString();
        EXPECT_EQ(EffectLines(lines.Events), expected) << lines.Events.join(u'\n').toStdString();
        EXPECT_EQ(queue.Calls.size(), 2);
        EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM DOCUMENTOS"_s).toInt(), 1);
    }
}

// The document families, and the tables linked to each with the column that links them: the
// children, and a consultation's stays' details and lines.
QList<TtlFamily> DocumentFamilyList()
{
    return {TtlTEDocumentos::Family(),    TtlTEOrcamentos::Family(), TtlTEEncomendas::Family(),
            TtlTEDocInventario::Family(), TtlTEProducoes::Family(),  TtlTEAssistencias::Family(),
            TtlTEVETConsultas::Family(),  TtlTEDocStocks::Family()};
}

QList<TtlChildTable> LinkedTables(const TtlFamily &AFamily)
{
    QList<TtlChildTable> tables = AFamily.Children;
    if (AFamily.Master == u"VET_CONSULTAS"_s)
        tables << TtlChildTable{u"VET_HOSPITAL_DETALHES"_s, {u"PARENT_PK"_s}}
               << TtlChildTable{u"VET_HOSPITAL_LINHAS"_s, {u"PARENT_PK"_s}};
    return tables;
}

// One document of the family (a consultation C1 with a stay P1), with one row in each table
// linked to it.
void AddFamilyDocument(TSite &ASite, const TtlFamily &AFamily)
{
    TpFIBDatabase &db = ASite.Db();
    const bool vet = AFamily.Master == u"VET_CONSULTAS"_s;
    if (vet)
        db.Execute(u"INSERT INTO VET_CONSULTAS (PK, TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) "
                   "VALUES ('C1', 'CV', 'A', 1, 2024, 1)"_s);
    else
        db.Execute(u"INSERT INTO %1 (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) VALUES ('FT', 'A', 1, 2024, 1)"_s.arg(
            AFamily.Master));
    for (const TtlChildTable &child : LinkedTables(AFamily)) {
        if (child.Name.startsWith(u"VET_HOSPITAL_"_s))
            db.Execute(u"INSERT INTO %1 (PK, PARENT_PK) VALUES ('P1', 'P1')"_s.arg(child.Name));
        else if (vet)
            db.Execute(u"INSERT INTO %1 (PK, %2) VALUES ('P1', 'C1')"_s.arg(child.Name, child.LinkColumns.first()));
        else if (child.Name.endsWith(u"_ANEXOS"_s))
            db.Execute(u"INSERT INTO %1 (DOC_TIPO_DOC, DOC_SERIE, DOC_NUMERO, DOC_ANO, LINHA) "
                       "VALUES ('FT', 'A', 1, 2024, 1)"_s.arg(child.Name));
        else if (child.Name == u"DOC_STOCKS_ESTADOS"_s)
            db.Execute(u"INSERT INTO DOC_STOCKS_ESTADOS (TIPO_DOC, SERIE, NUMERO, ANO, CONFIRMADO) "
                       "VALUES ('FT', 'A', 1, 2024, 0)"_s);
        else if (child.Name == u"ENCOMENDAS_MOVIMENTOS"_s)
            db.Execute(u"INSERT INTO ENCOMENDAS_MOVIMENTOS (ID, GUID, TIPO_DOC, SERIE, NUMERO, ANO, QTD) "
                       "VALUES (1, GEN_UUID(), 'FT', 'A', 1, 2024, 3)"_s);
        else
            db.Execute(u"INSERT INTO %1 (TIPO_DOC, SERIE, NUMERO, ANO, LINHA) VALUES ('FT', 'A', 1, 2024, 1)"_s.arg(
                child.Name));
    }
}

// Every child of every document family goes out with its document and arrives in its place.
TEST_F(DocumentFamilies, EveryChildTravelsWithItsDocument)
{
    for (const TtlFamily &family : DocumentFamilyList()) {
        SCOPED_TRACE(family.Master.toStdString());
        fExchange.Tables.clear();
        TRecordingQueue queue;
        auto [a, b] = FamilySites(family, queue);
        AddFamilyDocument(*a, family);
        Run(*a, tlttExport);
        EXPECT_TRUE(a->Errors().isEmpty()) << a->Errors().join(u'\n').toStdString();
        const TRunLines imported = Run(*b, tlttImport);
        EXPECT_TRUE(imported.Errors.isEmpty()) << imported.Errors.join(u'\n').toStdString();
        const QList<TtlChildTable> tables = LinkedTables(family);
        EXPECT_TRUE(imported.Events.contains(
            u"Importados [%1] registos da tabela [%2]."_s.arg(tables.size() + 1).arg(family.Master)))
            << imported.Events.join(u'\n').toStdString();
        for (const TtlChildTable &table : tables)
            EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM %1"_s.arg(table.Name)).toInt(), 1) << table.Name.toStdString();
    }
}

// A row that arrives with its link empty belongs to no document (a file without the column
// reads so), at every level: a document's children and a consultation's stays' details and
// lines. The document is refused before anything of it is deleted, and the receiver keeps what
// it holds, for each table of each family.
class DocumentFamilyLinks : public DocumentFamilies, public ::testing::WithParamInterface<TtlFamily>
{};

TEST_P(DocumentFamilyLinks, ARowWithoutItsLinkRefusesTheDocumentAndDeletesNothing)
{
    const TtlFamily &family = GetParam();
    TRecordingQueue queue;
    auto [a, b] = FamilySites(family, queue);
    AddFamilyDocument(*b, family);
    a->Tick();
    AddFamilyDocument(*a, family); // the later change
    Run(*a, tlttExport);
    ASSERT_TRUE(a->Errors().isEmpty()) << a->Errors().join(u'\n').toStdString();
    const std::map<QString, TExchange::TTable> sent = fExchange.Tables;
    const QList<TtlChildTable> tables = LinkedTables(family);
    for (const TtlChildTable &linked : tables) {
        SCOPED_TRACE(linked.Name.toStdString());
        fExchange.Tables = sent;
        const QString link = linked.LinkColumns.last();
        ASSERT_TRUE(fExchange.EmptyColumn(linked.Name, link));
        const TRunLines lines = Run(*b, tlttImport);
        EXPECT_EQ(b->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_TRUE(
            lines.Errors.contains(u"A tabela [%1] chegou sem a coluna de ligação [%2]."_s.arg(linked.Name, link)))
            << lines.Errors.join(u'\n').toStdString();
        for (const TtlChildTable &held : tables)
            EXPECT_EQ(b->Value(u"SELECT COUNT(*) FROM %1"_s.arg(held.Name)).toInt(), 1) << held.Name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(DocumentFamilies, DocumentFamilyLinks, ::testing::ValuesIn(DocumentFamilyList()),
                         [](const auto &AInfo) { return AInfo.param.Master.toStdString(); });

// A task that carries DOC_STOCKS_ESTADOS itself exports the state rows once, as a table of their
// own (the changed ones, whatever the series filter), not again with their documents.
TEST_F(DocumentFamilies, StateRowsOfATaskThatCarriesThemGoOutOnce)
{
    std::unique_ptr<TSite> a = Site(u"site_a.fdb"_s, u"LJ1"_s, tlttExport, {u"DOC_STOCKS"_s, u"DOC_STOCKS_ESTADOS"_s});
    a->Task().SetExportFilterSerie(u"A"_s);
    for (const auto &[serie, numero] : QList<std::pair<QString, int>>{{u"A"_s, 1}, {u"B"_s, 2}}) {
        Exec(*a, u"INSERT INTO DOC_STOCKS (TIPO_DOC, SERIE, NUMERO, ANO, ESTADO) VALUES ('GT', ?, ?, 2024, 1)"_s,
             {serie, numero});
        Exec(*a,
             u"INSERT INTO DOC_STOCKS_ESTADOS (TIPO_DOC, SERIE, NUMERO, ANO, CONFIRMADO) "
             "VALUES ('GT', ?, ?, 2024, 1)"_s,
             {serie, numero});
    }
    Run(*a, tlttExport);
    EXPECT_TRUE(a->Errors().isEmpty()) << a->Errors().join(u'\n').toStdString();
    EXPECT_EQ(fExchange.Column(u"DOC_STOCKS"_s, u"NUMERO"_s), (QVariantList{1}));
    EXPECT_EQ(fExchange.Column(u"DOC_STOCKS_ESTADOS"_s, u"NUMERO"_s), (QVariantList{1, 2}));
}

} // namespace
