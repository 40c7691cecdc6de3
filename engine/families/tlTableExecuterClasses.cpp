/*
 * Holds the list that ties each executer class to its table names and, where it has one, its
 * family. TableExecuterClasses builds the list and the other functions read it:
 * RegisterTableExecuters walks it into a registry, TableExecuterNames and TableFamilies derive
 * shorter lists, and TableFamily searches it by name. Each entry hides its class behind a
 * registering function, so callers need no template. A new class needs an entry here, and its
 * place matters if it shares a name with another.
 */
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

// The class is fixed by the template and the names come in as an argument, so a caller can
// register an entry under other names than those it lists.
template <class TClass>
TtlTableExecuterClass ClassOf(const char *AClassName, QStringList ANames, std::optional<TtlFamily> AFamily = {})
{
    return {
        QString::fromLatin1(AClassName), std::move(ANames), std::move(AFamily),
        [](TtlTableExecuterRegistry &ARegistry, const QStringList &ATables) { ARegistry.Register<TClass>(ATables); }};
}

// A family's class, under the names its family states (or ANames, when it answers for other
// ones), with the child tables of its own executer that go with its master.
template <class TClass>
TtlTableExecuterClass FamilyOf(const char *AClassName, const TtlFamily &AFamily, QStringList ANames = {})
{
    // Empty ANames means the family's own names; TtlTEDocStocks is the one entry that passes
    // others. The family is stored either way.
    return {QString::fromLatin1(AClassName), ANames.isEmpty() ? AFamily.Names() : std::move(ANames), AFamily,
            [](TtlTableExecuterRegistry &ARegistry, const QStringList &ATables) {
                // The lambda captures nothing and asks TClass for its family again: an AFamily
                // that differed from it would be listed with one layout and registered with
                // another.
                TtlMasterDetailExecuter::RegisterFamily<TClass>(ARegistry, TClass::Family(), ATables);
            }};
}

} // namespace

const QList<TtlTableExecuterClass> &TableExecuterClasses()
{
    // Built once, at the first call, and constant from then on: TableFamilies and TableFamily hand
    // out pointers into it, which stay valid until the program ends.
    static const QList<TtlTableExecuterClass> kClasses = {
        ClassOf<TtlTableExecuter>("TtlTableExecuter", {kAnyTableName}),
        FamilyOf<TtlTEClientes>("TtlTEClientes", TtlTEClientes::Family()),
        FamilyOf<TtlTEFornecedores>("TtlTEFornecedores", TtlTEFornecedores::Family()),
        FamilyOf<TtlTEArtigos>("TtlTEArtigos", TtlTEArtigos::Family()),
        ClassOf<TtlTEArtigosPromocoes>("TtlTEArtigosPromocoes", {u"ARTIGOS_PROMOCOES"_s}),
        FamilyOf<TtlTEDocumentos>("TtlTEDocumentos", TtlTEDocumentos::Family()),
        FamilyOf<TtlTEOrcamentos>("TtlTEOrcamentos", TtlTEOrcamentos::Family()),
        FamilyOf<TtlTEEncomendas>("TtlTEEncomendas", TtlTEEncomendas::Family()),
        FamilyOf<TtlTELiquidacoes>("TtlTELiquidacoes", TtlTELiquidacoes::Family()),
        ClassOf<TtlTEContasCorrentes>("TtlTEContasCorrentes", {u"CONTAS_CORRENTES_CLI"_s, u"CONTAS_CORRENTES_FOR"_s}),
        FamilyOf<TtlTEDocStocks>("TtlTEDocStocks", TtlTEDocStocks::Family(), TtlTEDocStocks::RegisteredNames()),
        ClassOf<TtlTEDocStocksEstados>("TtlTEDocStocksEstados", {u"DOC_STOCKS_ESTADOS"_s}),
        FamilyOf<TtlTEDocInventario>("TtlTEDocInventario", TtlTEDocInventario::Family()),
        ClassOf<TtlTEStockMovimentos>("TtlTEStockMovimentos", {u"STOCK_MOVIMENTOS"_s}),
        FamilyOf<TtlTEProducoes>("TtlTEProducoes", TtlTEProducoes::Family()),
        FamilyOf<TtlTEAssistencias>("TtlTEAssistencias", TtlTEAssistencias::Family()),
        FamilyOf<TtlTEVETAnimais>("TtlTEVETAnimais", TtlTEVETAnimais::Family()),
        FamilyOf<TtlTEVETConsultas>("TtlTEVETConsultas", TtlTEVETConsultas::Family()),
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
    // Goes in list order, so the general class under kAnyTableName is registered before the
    // specific ones.
    for (const TtlTableExecuterClass &entry : TableExecuterClasses())
        entry.Register(ARegistry, entry.Names);
}

const QList<const TtlTableExecuterClass *> &TableFamilies()
{
    static const QList<const TtlTableExecuterClass *> kFamilies = [] {
        QList<const TtlTableExecuterClass *> families;
        // The loop must take entries by reference: the address of a copy would dangle after its
        // turn.
        for (const TtlTableExecuterClass &entry : TableExecuterClasses())
            if (entry.Family)
                families << &entry;
        return families;
    }();
    return kFamilies;
}

// The search is case-sensitive and ends at the first match, even one without a family:
// ARTIGOS_PROMOCOES gives null through its own entry, an unlisted name gives null at the end. The
// result belongs to the static list and must not be deleted.
const TtlFamily *TableFamily(const QString &ATableName)
{
    // The class the registry finds under the exact name: the first one listed with it.
    for (const TtlTableExecuterClass &entry : TableExecuterClasses())
        if (entry.Names.contains(ATableName))
            return entry.Family ? &*entry.Family : nullptr;
    return nullptr;
}

bool TravelsWithItsMaster(const QString &ATableName)
{
    // ARTIGOS is its family's master and gives false, as does ARTIGOS_PROMOCOES, which has no
    // family; another name listed with the ARTIGOS family gives true.
    const TtlFamily *family = TableFamily(ATableName);
    return family && family->Master != ATableName;
}
