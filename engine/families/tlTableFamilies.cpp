/*
 * Finds the master-detail family behind an ERP table name. The families the classes state are
 * joined by class name with TableExecuterNames(), whose order decides which class answers when
 * several list the same name. TableFamily takes that first class and looks up its family, and
 * TravelsWithItsMaster compares the family's master with the name asked.
 */
#include "engine/families/tlTableFamilies.h"

#include "engine/families/tlTEAssistencias.h"
#include "engine/families/tlTEContasCorrentes.h"
#include "engine/families/tlTEDocInventario.h"
#include "engine/families/tlTEDocStocks.h"
#include "engine/families/tlTEDocumentos.h"
#include "engine/families/tlTEEncomendas.h"
#include "engine/families/tlTEEntities.h"
#include "engine/families/tlTEOrcamentos.h"
#include "engine/families/tlTEProducoes.h"
#include "engine/families/tlTEVETConsultas.h"
#include "engine/tlRegisteredClasses.h"

using namespace Qt::StringLiterals;

const QList<TtlClassFamily> &TableFamilies()
{
    // Built on the first call and kept until the program ends, so the pointers TableFamily returns
    // into it stay valid.
    static const QList<TtlClassFamily> kFamilies = [] {
        const QList<TtlClassFamily> stated{
            {u"TtlTEClientes"_s, TtlTEClientes::Family()},
            {u"TtlTEFornecedores"_s, TtlTEFornecedores::Family()},
            {u"TtlTEArtigos"_s, TtlTEArtigos::Family()},
            {u"TtlTEDocumentos"_s, TtlTEDocumentos::Tables()},
            {u"TtlTEOrcamentos"_s, TtlTEOrcamentos::Tables()},
            {u"TtlTEEncomendas"_s, TtlTEEncomendas::Tables()},
            {u"TtlTELiquidacoes"_s, TtlTELiquidacoes::Family()},
            {u"TtlTEDocStocks"_s, TtlTEDocStocks::Tables()},
            {u"TtlTEDocInventario"_s, TtlTEDocInventario::Tables()},
            {u"TtlTEProducoes"_s, TtlTEProducoes::Tables()},
            {u"TtlTEAssistencias"_s, TtlTEAssistencias::Tables()},
            {u"TtlTEVETAnimais"_s, TtlTEVETAnimais::Family()},
            {u"TtlTEVETConsultas"_s, TtlTEVETConsultas::Tables()},
        };
        QList<TtlClassFamily> ordered;
        // The outer loop gives the result its order; a stated class that TableExecuterNames() does
        // not list drops out.
        for (const TtlRegisteredNames &entry : TableExecuterNames())
            for (const TtlClassFamily &family : stated)
                if (family.ClassName == entry.ClassName)
                    ordered << family;
        return ordered;
    }();
    return kFamilies;
}

const TtlFamily *TableFamily(const QString &ATableName)
{
    // The class the registry finds under the exact name: the first one listed with it.
    for (const TtlRegisteredNames &entry : TableExecuterNames()) {
        // The match is case-sensitive: "doc_stocks" does not find DOC_STOCKS.
        if (!entry.Names.contains(ATableName))
            continue;
        for (const TtlClassFamily &family : TableFamilies())
            if (family.ClassName == entry.ClassName)
                return &family.Family;
        // The first class listed has no family, and the search stops here, since a later class
        // with the same name is not the one the registry finds.
        return nullptr;
    }
    return nullptr;
}

bool TravelsWithItsMaster(const QString &ATableName)
{
    const TtlFamily *family = TableFamily(ATableName);
    // With DOC_STOCKS as master, DOC_STOCKS itself gives false, and so does a table of no family.
    return family && family->Master != ATableName;
}
