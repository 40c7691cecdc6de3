/*
 * Lays out the tables of each entity: a master, its key column, and child tables paired with the
 * column that links them to it. Each static Family function hands its layout to the constructor,
 * and the base executer does the carrying. Only the differences are coded here: two constructors
 * switch the series filter off, and the animals' executer holds two fields back in both
 * directions.
 */
#include "engine/families/tlTEEntities.h"

using namespace Qt::StringLiterals;

namespace {

// Names are compared without regard to case: a list that already holds "idade" gets no second
// IDADE.
void AddOnce(QStringList &AFields, const QString &AName)
{
    if (!AFields.contains(AName, Qt::CaseInsensitive))
        AFields << AName;
}

} // namespace

TtlTEClientes::TtlTEClientes(TtlTableRun &ARun) : TtlMasterDetailExecuter(ARun, Family())
{}

TtlFamily TtlTEClientes::Family()
{
    // CLIENTES_PONTOS stands apart from the children and has no link column, so nothing in this
    // layout ties its rows to a customer.
    return {u"CLIENTES"_s,
            {u"PK"_s},
            {{u"CLIENTES_ANEXOS"_s, {u"PARENT_PK"_s}},
             {u"CLIENTES_CARTOES"_s, {u"CLIENTE_PK"_s}},
             {u"CLIENTES_CONTACTOS"_s, {u"PARENT_PK"_s}},
             {u"CLIENTES_DESCONTOS"_s, {u"CLIENTE_PK"_s}},
             {u"CLIENTES_MORADAS"_s, {u"PARENT_PK"_s}}},
            {u"CLIENTES_PONTOS"_s}};
}

TtlTEFornecedores::TtlTEFornecedores(TtlTableRun &ARun) : TtlMasterDetailExecuter(ARun, Family())
{}

TtlFamily TtlTEFornecedores::Family()
{
    return {u"FORNECEDORES"_s,
            {u"PK"_s},
            {{u"FORNECEDORES_ANEXOS"_s, {u"PARENT_PK"_s}},
             {u"FORNECEDORES_CONTACTOS"_s, {u"PARENT_PK"_s}},
             {u"FORNECEDORES_DESCONTOS"_s, {u"FORNECEDOR_PK"_s}},
             {u"FORNECEDORES_MORADAS"_s, {u"PARENT_PK"_s}}},
            {u"FORNECEDORES_PONTOS"_s}};
}

TtlTEArtigos::TtlTEArtigos(TtlTableRun &ARun) : TtlMasterDetailExecuter(ARun, Family())
{
    SetRespectFilterSerie(false);
}

TtlFamily TtlTEArtigos::Family()
{
    // The key is CODIGO, not PK, and the children link to it through PARENT_PK, ARTIGO_ID or
    // CODIGO, depending on the table; a new child needs the column it really has.
    return {u"ARTIGOS"_s,
            {u"CODIGO"_s},
            {{u"ARTIGOS_ANEXOS"_s, {u"PARENT_PK"_s}},
             {u"ARTIGOS_CODIGOS"_s, {u"ARTIGO_ID"_s}},
             {u"ARTIGOS_COMPOSTOS"_s, {u"ARTIGO_ID"_s}},
             {u"ARTIGOS_FAMILIAS1"_s, {u"ARTIGO_ID"_s}},
             {u"ARTIGOS_FAMILIAS2"_s, {u"ARTIGO_ID"_s}},
             {u"ARTIGOS_FOTOS"_s, {u"CODIGO"_s}},
             {u"ARTIGOS_GRELHAS"_s, {u"CODIGO"_s}},
             {u"ARTIGOS_IDIOMAS"_s, {u"ARTIGO_ID"_s}},
             {u"ARTIGOS_LOTES"_s, {u"CODIGO"_s}},
             {u"ARTIGOS_NUMSERIES"_s, {u"CODIGO"_s}},
             {u"ARTIGOS_PRECOS"_s, {u"CODIGO"_s}},
             {u"ARTIGOS_SUGERIDOS"_s, {u"ARTIGO_ID"_s}}},
            {}};
}

TtlTEArtigosPromocoes::TtlTEArtigosPromocoes(TtlTableRun &ARun) : TtlTableExecuter(ARun)
{
    SetRespectFilterSerie(false);
}

TtlTEVETAnimais::TtlTEVETAnimais(TtlTableRun &ARun) : TtlMasterDetailExecuter(ARun, Family())
{}

TtlFamily TtlTEVETAnimais::Family()
{
    return {u"VET_ANIMAIS"_s,
            {u"PK"_s},
            {{u"VET_ANIMAIS_ANEXOS"_s, {u"PARENT_PK"_s}},
             {u"VET_ANIMAIS_FOTOS"_s, {u"PARENT_PK"_s}},
             {u"VET_ANIMAIS_DONOS"_s, {u"PARENT_PK"_s}}},
            {}};
}

// The lists are the task item's own: the hook runs at every export and import, so each name is
// added once.
void TtlTEVETAnimais::PrepareDontExportFields(QStringList &AFields)
{
    AddOnce(AFields, u"IDADE"_s);
    AddOnce(AFields, u"IDADE_COMPLETA"_s);
}

void TtlTEVETAnimais::PrepareDontImportFields(QStringList &AFields)
{
    // Reusing the export list keeps both directions in step: a field added there is held back from
    // the import too.
    PrepareDontExportFields(AFields);
}
