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
#include "engine/tlTaskExecuter.h"
#include "exchange/tlTaskExecuter_EMAIL.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/core/tlScopeGuard.h"
#include "shell/tlApplication.h"
#include "tests/common/ErpDatabase.h"
#include "tests/engine/EngineTestSupport.h"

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

// The families the task editor shows are the ones the registered classes carry: every class of
// the program's list that is a master-detail executer, with the tables its instances state.
TEST(ExecuterRegistration, TheFamiliesTheEditorShowsAreTheOnesTheClassesCarry)
{
    tltest::TProgramInstall install;
    tltest::TErpDatabase erp;
    RegisterExecuterClasses();
    auto freeRegistries = Finally([] { FreeRegisteredClasses(); });
    TtlSyncTask task;
    tltest::UseLocalDatabase(task, erp.path());
    ASSERT_TRUE(task.OpenLocalDB());
    TtlTaskExecuter run(task);
    const auto listed = [](const QString &AClassName) -> const TtlFamily * {
        for (const TtlTableExecuterClass *entry : TableFamilies())
            if (entry->ClassName == AClassName)
                return &*entry->Family;
        return nullptr;
    };
    int families = 0;
    for (const TtlRegisteredNames &entry : TableExecuterNames()) {
        SCOPED_TRACE(entry.ClassName.toStdString());
        const std::unique_ptr<TtlTableExecuter> executer = RegisteredTableExecuters->Create(entry.Names.first(), run);
        ASSERT_NE(executer, nullptr);
        const auto *family = dynamic_cast<const TtlMasterDetailExecuter *>(executer.get());
        const TtlFamily *shown = listed(entry.ClassName);
        ASSERT_EQ(shown != nullptr, family != nullptr);
        if (!family)
            continue;
        ++families;
        EXPECT_EQ(shown->Master, family->Family().Master);
        EXPECT_EQ(shown->Names(), family->Family().Names());
        // Each name the class serves is its family's, and the master alone is a task's table.
        for (const QString &name : entry.Names) {
            EXPECT_EQ(TableFamily(name), shown) << name.toStdString();
            EXPECT_EQ(TravelsWithItsMaster(name), name != shown->Master) << name.toStdString();
        }
    }
    EXPECT_EQ(families, TableFamilies().size());
    EXPECT_FALSE(TravelsWithItsMaster(u"DOC_STOCKS_ESTADOS"_s)) << "a child with an executer of its own";
    EXPECT_FALSE(TravelsWithItsMaster(u"TAB_ARMAZENS"_s));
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
