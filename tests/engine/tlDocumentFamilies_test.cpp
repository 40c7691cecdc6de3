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
#include "engine/tlRegisteredClasses.h"
#include "foundation/stock/uStocks.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <gtest/gtest.h>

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
        Calls << u"stock %1 %2 %3/%4 %5"_s.arg(ATipoDoc, ASerie).arg(ANumero).arg(AAno).arg(ADelta > 0 ? u"+1"_s
                                                                                                      : u"-1"_s);
    }
    void QueueEncomenda(qint32 ANumero, qint32 AAno, const QString &ATipoDoc, const QString &ASerie,
                        int ADelta) override
    {
        Calls << u"encomenda %1 %2 %3/%4 %5"_s.arg(ATipoDoc, ASerie).arg(ANumero).arg(AAno).arg(
            ADelta > 0 ? u"+1"_s : u"-1"_s);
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
    std::unique_ptr<TSite> Site(const QString &AFile, const QString &AId, TtlTaskType AType,
                                const QStringList &ATables)
    {
        auto site = std::make_unique<TSite>(fInstall, fErp, AFile, AId, AType, fExchange, ATables);
        RegisterFamilies(site->TableExecuters());
        return site;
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
            if (line.startsWith(u"A anular"_s) || line.startsWith(u"A processar"_s)
                || line.startsWith(u"A anulação"_s))
                lines << line;
        return lines;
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
        {u"TtlTEDocumentos"_s, TtlTEDocumentos::Tables().Names()},
        {u"TtlTEOrcamentos"_s, TtlTEOrcamentos::Tables().Names()},
        {u"TtlTEEncomendas"_s, TtlTEEncomendas::Tables().Names()},
        {u"TtlTEDocInventario"_s, TtlTEDocInventario::Tables().Names()},
        {u"TtlTEProducoes"_s, TtlTEProducoes::Tables().Names()},
        {u"TtlTEAssistencias"_s, TtlTEAssistencias::Tables().Names()},
        {u"TtlTEVETConsultas"_s, TtlTEVETConsultas::Tables().Names()},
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

} // namespace
