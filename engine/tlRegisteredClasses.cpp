#include "engine/tlRegisteredClasses.h"

TtlTableExecuterRegistry *RegisteredTableExecuters = nullptr;
TtlTaskExecuterRegistry *RegisteredTaskExecuters = nullptr;

namespace {

QStringList Names(std::initializer_list<const char *> ANames)
{
    QStringList names;
    for (const char *name : ANames)
        names << QString::fromLatin1(name);
    return names;
}

} // namespace

const QList<TtlRegisteredNames> &TableExecuterNames()
{
    static const QList<TtlRegisteredNames> kNames = {
        {QStringLiteral("TtlTableExecuter"), {kAnyTableName}},
        {QStringLiteral("TtlTEClientes"),
         Names({"CLIENTES", "CLIENTES_ANEXOS", "CLIENTES_CARTOES", "CLIENTES_CONTACTOS", "CLIENTES_DESCONTOS",
                "CLIENTES_MORADAS", "CLIENTES_PONTOS"})},
        {QStringLiteral("TtlTEFornecedores"),
         Names({"FORNECEDORES", "FORNECEDORES_ANEXOS", "FORNECEDORES_CONTACTOS", "FORNECEDORES_DESCONTOS",
                "FORNECEDORES_MORADAS", "FORNECEDORES_PONTOS"})},
        {QStringLiteral("TtlTEArtigos"),
         Names({"ARTIGOS", "ARTIGOS_ANEXOS", "ARTIGOS_CODIGOS", "ARTIGOS_COMPOSTOS", "ARTIGOS_FAMILIAS1",
                "ARTIGOS_FAMILIAS2", "ARTIGOS_FOTOS", "ARTIGOS_GRELHAS", "ARTIGOS_IDIOMAS", "ARTIGOS_LOTES",
                "ARTIGOS_NUMSERIES", "ARTIGOS_PRECOS", "ARTIGOS_SUGERIDOS"})},
        {QStringLiteral("TtlTEArtigosPromocoes"), Names({"ARTIGOS_PROMOCOES"})},
        {QStringLiteral("TtlTEDocumentos"),
         Names({"DOCUMENTOS", "DOCUMENTOS_ANEXOS", "DOCUMENTOS_CONTROLO", "DOCUMENTOS_GRELHAS", "DOCUMENTOS_IVAS",
                "DOCUMENTOS_LINHAS", "DOCUMENTOS_LOTES", "DOCUMENTOS_NUMSERIES", "DOCUMENTOS_PAGAMENTOS",
                "DOCUMENTOS_PONTOS"})},
        {QStringLiteral("TtlTEOrcamentos"), Names({"ORCAMENTOS", "ORCAMENTOS_ANEXOS", "ORCAMENTOS_CONTROLO",
                                                   "ORCAMENTOS_GRELHAS", "ORCAMENTOS_IVAS", "ORCAMENTOS_LINHAS"})},
        {QStringLiteral("TtlTEEncomendas"),
         Names({"ENCOMENDAS", "ENCOMENDAS_ANEXOS", "ENCOMENDAS_CONTROLO", "ENCOMENDAS_GRELHAS", "ENCOMENDAS_IVAS",
                "ENCOMENDAS_LINHAS", "ENCOMENDAS_MOVIMENTOS"})},
        {QStringLiteral("TtlTELiquidacoes"), Names({"LIQUIDACOES", "LIQUIDACOES_ANEXOS", "LIQUIDACOES_LINHAS",
                                                    "LIQUIDACOES_PAGAMENTOS", "LIQUIDACOES_IVAS"})},
        {QStringLiteral("TtlTEContasCorrentes"), Names({"CONTAS_CORRENTES_CLI", "CONTAS_CORRENTES_FOR"})},
        {QStringLiteral("TtlTEDocStocks"), Names({"DOC_STOCKS", "DOC_STOCKS_ANEXOS", "DOC_STOCKS_GRELHAS",
                                                  "DOC_STOCKS_LINHAS", "DOC_STOCKS_LOTES", "DOC_STOCKS_NUMSERIES"})},
        {QStringLiteral("TtlTEDocStocksEstados"), Names({"DOC_STOCKS_ESTADOS"})},
        {QStringLiteral("TtlTEDocInventario"),
         Names({"DOC_INVENTARIO", "DOC_INVENTARIO_ANEXOS", "DOC_INVENTARIO_GRELHAS", "DOC_INVENTARIO_LINHAS",
                "DOC_INVENTARIO_LOTES", "DOC_INVENTARIO_NUMSERIES"})},
        {QStringLiteral("TtlTEStockMovimentos"), Names({"STOCK_MOVIMENTOS"})},
        {QStringLiteral("TtlTEProducoes"),
         Names({"PRODUCOES", "PRODUCOES_ANEXOS", "PRODUCOES_GRELHAS", "PRODUCOES_LINHAS", "PRODUCOES_LOTES",
                "PRODUCOES_NUMSERIES", "PRODUCOES_TEMPOS"})},
        {QStringLiteral("TtlTEAssistencias"),
         Names({"ASSISTENCIAS", "ASSISTENCIAS_ANEXOS", "ASSISTENCIAS_GRELHAS", "ASSISTENCIAS_LINHAS", "ASSISTENCIAS_EQ",
                "ASSISTENCIAS_IVAS", "ASSISTENCIAS_LOTES", "ASSISTENCIAS_NUMSERIES", "ASSISTENCIAS_TEMPOS"})},
        {QStringLiteral("TtlTEVETAnimais"),
         Names({"VET_ANIMAIS", "VET_ANIMAIS_ANEXOS", "VET_ANIMAIS_DONOS", "VET_ANIMAIS_FOTOS"})},
        {QStringLiteral("TtlTEVETConsultas"),
         Names({"VET_CONSULTAS", "VET_CONSULTAS_ANALISES", "VET_CONSULTAS_ANEXOS", "VET_CONSULTAS_ESTADOS",
                "VET_CONSULTAS_FOTOS", "VET_CONSULTAS_IVAS", "VET_CONSULTAS_LINHAS", "VET_CONSULTAS_LOTES",
                "VET_CONSULTAS_MEDICACAO", "VET_CONSULTAS_RECEITAS", "VET_CONSULTAS_SINTOMAS", "VET_CONSULTAS_VACINAS",
                "VET_HOSPITAL", "VET_HOSPITAL_DETALHES", "VET_HOSPITAL_LINHAS"})},
    };
    return kNames;
}

const QList<TtlRegisteredNames> &TaskExecuterNames()
{
    static const QList<TtlRegisteredNames> kNames = {
        {QStringLiteral("TtlEMAILExecuter"), {QStringLiteral("EMAIL")}},
        {QStringLiteral("TtlFTPExecuter"), {QStringLiteral("FTP"), QStringLiteral("NET")}},
    };
    return kNames;
}

QStringList CarriedTableNames(const QString &AMasterTable)
{
    if (AMasterTable.compare(QStringLiteral("DOC_STOCKS"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("DOC_STOCKS_ESTADOS")};
    return {};
}

QStringList RegisteredNamesOf(const QList<TtlRegisteredNames> &AList, const QString &AClassName)
{
    for (const TtlRegisteredNames &entry : AList)
        if (entry.ClassName == AClassName)
            return entry.Names;
    return {};
}

void CreateRegisteredClasses()
{
    if (!RegisteredTableExecuters)
        RegisteredTableExecuters = new TtlTableExecuterRegistry();
    if (!RegisteredTaskExecuters)
        RegisteredTaskExecuters = new TtlTaskExecuterRegistry();
}

void FreeRegisteredClasses()
{
    // Cleared before freeing, so that nothing finds a registry on its way out.
    TtlTaskExecuterRegistry *tasks = std::exchange(RegisteredTaskExecuters, nullptr);
    TtlTableExecuterRegistry *tables = std::exchange(RegisteredTableExecuters, nullptr);
    delete tasks;
    delete tables;
}
