// The program's registration of the executer classes: every ERP table name the program lists
// for a table family reaches that family, so that a peer's file of a child table is one of the
// task's tables and is written with its master; every transport reaches its executer.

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
#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlRegisteredClasses.h"
#include "exchange/tlTaskExecuter_EMAIL.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/core/tlScopeGuard.h"
#include "shell/tlApplication.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

TEST(ExecuterRegistration, EveryNameOfATableFamilyReachesItsClass)
{
    RegisterExecuterClasses();
    auto freeRegistries = Finally([] { FreeRegisteredClasses(); });
    const QList<std::pair<QString, const std::type_info *>> families{
        {u"TtlTEClientes"_s, &typeid(TtlTEClientes)},
        {u"TtlTEFornecedores"_s, &typeid(TtlTEFornecedores)},
        {u"TtlTEArtigos"_s, &typeid(TtlTEArtigos)},
        {u"TtlTEArtigosPromocoes"_s, &typeid(TtlTEArtigosPromocoes)},
        {u"TtlTEVETAnimais"_s, &typeid(TtlTEVETAnimais)},
        {u"TtlTEContasCorrentes"_s, &typeid(TtlTEContasCorrentes)},
        {u"TtlTELiquidacoes"_s, &typeid(TtlTELiquidacoes)},
        {u"TtlTEStockMovimentos"_s, &typeid(TtlTEStockMovimentos)},
        {u"TtlTEDocumentos"_s, &typeid(TtlTEDocumentos)},
        {u"TtlTEOrcamentos"_s, &typeid(TtlTEOrcamentos)},
        {u"TtlTEEncomendas"_s, &typeid(TtlTEEncomendas)},
        {u"TtlTEDocInventario"_s, &typeid(TtlTEDocInventario)},
        {u"TtlTEProducoes"_s, &typeid(TtlTEProducoes)},
        {u"TtlTEAssistencias"_s, &typeid(TtlTEAssistencias)},
        {u"TtlTEVETConsultas"_s, &typeid(TtlTEVETConsultas)},
        {u"TtlTEDocStocks"_s, &typeid(TtlTEDocStocks)},
        {u"TtlTEDocStocksEstados"_s, &typeid(TtlTEDocStocksEstados)},
    };
    for (const auto &[name, type] : families) {
        const QStringList tables = RegisteredNamesOf(TableExecuterNames(), name);
        ASSERT_FALSE(tables.isEmpty()) << name.toStdString();
        for (const QString &table : tables) {
            const auto *entry = RegisteredTableExecuters->FindByName(table);
            ASSERT_NE(entry, nullptr) << table.toStdString();
            EXPECT_TRUE(*entry->Class == *type) << table.toStdString() << " is not served by " << name.toStdString();
        }
    }
    // Any other table is the generic executer's.
    const auto *other = RegisteredTableExecuters->FindByName(kAnyTableName);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(*other->Class == typeid(TtlTableExecuter));
}

// A task over e-mail runs (it used to end with "não tem executor"), as do the folder and FTP ones.
TEST(ExecuterRegistration, EveryTransportReachesItsExecuter)
{
    RegisterExecuterClasses();
    auto freeRegistries = Finally([] { FreeRegisteredClasses(); });
    const QList<std::pair<QString, const std::type_info *>> transports{
        {u"EMAIL"_s, &typeid(TtlEMAILExecuter)},
        {u"FTP"_s, &typeid(TtlFTPExecuter)},
        {u"NET"_s, &typeid(TtlFTPExecuter)},
    };
    for (const auto &[name, type] : transports) {
        const auto *entry = RegisteredTaskExecuters->FindByName(name);
        ASSERT_NE(entry, nullptr) << name.toStdString();
        EXPECT_TRUE(*entry->Class == *type) << name.toStdString();
    }
}

} // namespace
