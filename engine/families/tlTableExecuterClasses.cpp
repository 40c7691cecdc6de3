#include "engine/families/tlTableExecuterClasses.h"

#include "engine/families/tlTEAssistencias.h"
#include "engine/families/tlTEContasCorrentes.h"
#include "engine/families/tlTEDocInventario.h"
#include "engine/families/tlTEDocStocks.h"
#include "engine/families/tlTEDocStocksEstados.h"
#include "engine/families/tlTEDocumentos.h"
#include "engine/families/tlTEEncomendas.h"
#include "engine/families/tlTEEntities.h"
#include "engine/families/tlTEOrcamentos.h"
#include "engine/families/tlTEProducoes.h"
#include "engine/families/tlTEStockMovimentos.h"
#include "engine/families/tlTEVETConsultas.h"
#include "engine/tlTableExecuter.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace {

template <class TClass> TtlTableExecuterClass ClassOf(const char *AClassName, QStringList ANames)
{
    return {
        QString::fromLatin1(AClassName), std::move(ANames),
        [](TtlTableExecuterRegistry &ARegistry, const QStringList &ATables) { ARegistry.Register<TClass>(ATables); }};
}

} // namespace

const QList<TtlTableExecuterClass> &TableExecuterClasses()
{
    static const QList<TtlTableExecuterClass> kClasses = {
        ClassOf<TtlTableExecuter>("TtlTableExecuter", {kAnyTableName}),
        ClassOf<TtlTEClientes>("TtlTEClientes", TtlTEClientes::Family().Names()),
        ClassOf<TtlTEFornecedores>("TtlTEFornecedores", TtlTEFornecedores::Family().Names()),
        ClassOf<TtlTEArtigos>("TtlTEArtigos", TtlTEArtigos::Family().Names()),
        ClassOf<TtlTEArtigosPromocoes>("TtlTEArtigosPromocoes", {u"ARTIGOS_PROMOCOES"_s}),
        ClassOf<TtlTEDocumentos>("TtlTEDocumentos", TtlTEDocumentos::Tables().Names()),
        ClassOf<TtlTEOrcamentos>("TtlTEOrcamentos", TtlTEOrcamentos::Tables().Names()),
        ClassOf<TtlTEEncomendas>("TtlTEEncomendas", TtlTEEncomendas::Tables().Names()),
        ClassOf<TtlTELiquidacoes>("TtlTELiquidacoes", TtlTELiquidacoes::Family().Names()),
        ClassOf<TtlTEContasCorrentes>("TtlTEContasCorrentes", {u"CONTAS_CORRENTES_CLI"_s, u"CONTAS_CORRENTES_FOR"_s}),
        ClassOf<TtlTEDocStocks>("TtlTEDocStocks", TtlTEDocStocks::RegisteredNames()),
        ClassOf<TtlTEDocStocksEstados>("TtlTEDocStocksEstados", {u"DOC_STOCKS_ESTADOS"_s}),
        ClassOf<TtlTEDocInventario>("TtlTEDocInventario", TtlTEDocInventario::Tables().Names()),
        ClassOf<TtlTEStockMovimentos>("TtlTEStockMovimentos", {u"STOCK_MOVIMENTOS"_s}),
        ClassOf<TtlTEProducoes>("TtlTEProducoes", TtlTEProducoes::Tables().Names()),
        ClassOf<TtlTEAssistencias>("TtlTEAssistencias", TtlTEAssistencias::Tables().Names()),
        ClassOf<TtlTEVETAnimais>("TtlTEVETAnimais", TtlTEVETAnimais::Family().Names()),
        ClassOf<TtlTEVETConsultas>("TtlTEVETConsultas", TtlTEVETConsultas::Tables().Names()),
    };
    return kClasses;
}

const QList<TtlRegisteredNames> &TableExecuterNames()
{
    static const QList<TtlRegisteredNames> kNames = [] {
        QList<TtlRegisteredNames> names;
        for (const TtlTableExecuterClass &entry : TableExecuterClasses())
            names.append({entry.ClassName, entry.Names});
        return names;
    }();
    return kNames;
}

void RegisterTableExecuters(TtlTableExecuterRegistry &ARegistry)
{
    for (const TtlTableExecuterClass &entry : TableExecuterClasses())
        entry.Register(ARegistry, entry.Names);
}
