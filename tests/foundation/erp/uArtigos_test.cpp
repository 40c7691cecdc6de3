/*
 * Runs the article controller against a test ERP database and checks what it returns and what it
 * leaves in the tables. The fixture opens the connection, stores a small set of rows by SQL and
 * then builds the article, settings and VAT rate controllers on that one connection. Tests add
 * further rows by SQL, call the controller and read the result from its entities, its return
 * values or the database. Price and margin calculations need the settings and rate controllers,
 * which a test must hand over itself with UseOwnSettings; until then the controller works without
 * rates.
 */
#include "foundation/erp/uArtigos.h"

#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Articles A1 (simple, cost 60 on price level 3 of 100), the VAT rates 1 (23 % added), 2 (23 %
// included) and 3 (23 % on the margin of second-hand goods), settings of branch "-".
class ArtigoTest : public ::testing::Test
{
protected:
    // The order matters: the connection comes first, then the rows, then the controllers. The
    // settings row of branch "-" has to exist before fGeral->Initialize reads it. fArtigos is
    // deliberately left without settings and rates here, so that a test can check both states.
    void SetUp() override
    {
        fDb.reset(tltest::ConnectErpDatabase(fErp.path()));
        Exec("INSERT INTO TAB_GERAL (FILIAL, A_DECIMAIS_PRECO, LUCRO_TIPO, LUCRO_IGNORA_IVA) VALUES ('-', 2, 0, 0)");
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) VALUES (1, 'N', 23, 0, 0, 0)");
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) VALUES (2, 'I', 23, 1, 0, 0)");
        Exec("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INCLUIDO, INACTIVO, BENS2MAO) VALUES (3, 'U', 23, 0, 0, 1)");
        AddArtigo("A1", "Parafuso");
        Exec("INSERT INTO ARTIGOS_PRECOS (CODIGO, PRECO_CUSTO, PRECO_COMPRA, PRECO_VENDA3, PRECO_VENDA3I) "
             "VALUES ('A1', 60, 55, 100, 123)");
        fArtigos = std::make_unique<TArtigoController>(fDb.get());
        fGeral = std::make_unique<TTabGeralController>(fDb.get());
        fGeral->Initialize(QStringLiteral("-"));
        fIvas = std::make_unique<TTabIvasController>(fDb.get());
    }
    void Exec(const char *ASql, const QVariantList &AParams = {}) { fDb->Execute(QString::fromUtf8(ASql), AParams); }
    QVariant Value(const char *ASql, const QVariantList &AParams = {})
    {
        return fDb->QueryValue(QString::fromUtf8(ASql), AParams);
    }
    // Both VAT ids are set to 1, the rate that is added to the price. The POS name and the
    // description are derived from the name, as in "Parafuso POS" and "Parafuso desc", so that a
    // test can tell which column a text was read from.
    void AddArtigo(const char *ACodigo, const char *ANome, int ATipoComposto = 0, int AInactivo = 0)
    {
        Exec("INSERT INTO ARTIGOS (CODIGO, NOME, POS_NOME, DESCRICAO, TIPO_COMPOSTO, INACTIVO, IVA_COMPRA_ID, "
             "IVA_VENDA_ID) VALUES (?, ?, ?, ?, ?, ?, 1, 1)",
             {QString::fromLatin1(ACodigo), QString::fromUtf8(ANome), QString::fromUtf8(ANome) + QStringLiteral(" POS"),
              QString::fromUtf8(ANome) + QStringLiteral(" desc"), ATipoComposto, AInactivo});
    }
    // Quantity and prices are the same for all components: 2 units at 3.5 net and 4.31 with VAT
    // (3.5 * 1.23 = 4.305, rounded). ATipoPreco decides whether the controller reports these
    // prices: with 0 they are kept, with 1 they are not, as the component tree test shows.
    void AddComponente(const char *AArtigo, const char *ACodigo, int AOrdem, int ATipoPreco = 0)
    {
        Exec("INSERT INTO ARTIGOS_COMPOSTOS (ARTIGO_ID, CODIGO, DESCRICAO, QTD, ORDEM, TIPO_PRECO, PRECO, PRECO_I) "
             "VALUES (?, ?, ?, 2, ?, ?, 3.5, 4.31)",
             {QString::fromLatin1(AArtigo), QString::fromLatin1(ACodigo), QString::fromLatin1(ACodigo), AOrdem,
              ATipoPreco});
    }
    // Hands over plain pointers; the fixture keeps ownership, so both controllers must stay alive
    // while fArtigos uses them.
    void UseOwnSettings() { fArtigos->SetSettingsControllers(fGeral.get(), fIvas.get()); }

    // Members are destroyed in reverse order, so the controllers go before the connection they
    // point to, and the connection goes before the database. Keep fErp and fDb at the top.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
    std::unique_ptr<TArtigoController> fArtigos;
    std::unique_ptr<TTabGeralController> fGeral;
    std::unique_ptr<TTabIvasController> fIvas;
};

// --- Loading and saving

TEST_F(ArtigoTest, LoadsOnlyTheExactCode)
{
    EXPECT_TRUE(fArtigos->LoadArtigo(QStringLiteral("A1")));
    EXPECT_EQ(fArtigos->ARTIGO()->NOME(), QStringLiteral("Parafuso"));
    EXPECT_TRUE(fArtigos->Load(QStringLiteral("A1")));
    EXPECT_FALSE(fArtigos->LoadArtigo(QStringLiteral("A1 "))) << "the database ignores the blank, the key does not";
    // Loading compares the code with its case, whereas look-ups such as GetPrecoArtigo and
    // GetLoteFIFO accept "a1" for A1 in the tests below.
    EXPECT_FALSE(fArtigos->LoadArtigo(QStringLiteral("a1")));
    // An invalid variant and a null string are both refused as keys.
    EXPECT_FALSE(fArtigos->Load(QVariant()));
    EXPECT_FALSE(fArtigos->Load(QString()));
    EXPECT_TRUE(fArtigos->LoadArtigoPrecos(QStringLiteral("A1")));
    EXPECT_DOUBLE_EQ(*fArtigos->ARTIGO_PRECOS()->PRECO_CUSTO(), 60.0);
}

TEST_F(ArtigoTest, NewArticleHasItsDefaultsAndIsInsertedThenUpdated)
{
    TARTIGOS *artigo = fArtigos->ARTIGO();
    // The fallback of value_or is the opposite of the expected value here and in the next check,
    // so a field that was never set fails the test instead of passing by chance.
    EXPECT_TRUE(artigo->MOVIMENTA_STOCK().value_or(false));
    EXPECT_FALSE(artigo->SEM_PRECO().value_or(true));
    EXPECT_EQ(artigo->OPERADOR(), QString());
    EXPECT_TRUE(artigo->DATA_REGISTO().has_value());
    EXPECT_FALSE(artigo->NOME().has_value());

    artigo->SetCODIGO(QStringLiteral("N1"));
    artigo->SetNOME(QStringLiteral("Novo"));
    ASSERT_TRUE(fArtigos->SaveArtigo());
    // The insert must bring the generated ID back into the entity.
    EXPECT_GT(artigo->ID(), 0);
    EXPECT_EQ(Value("SELECT NOME FROM ARTIGOS WHERE CODIGO='N1'").toString(), QStringLiteral("Novo"));
    // The entity now stands for a stored row, so the second save has to update it. Another insert
    // would collide with the code N1 it has just stored.
    artigo->SetNOME(QStringLiteral("Renomeado"));
    ASSERT_TRUE(fArtigos->SaveArtigo(artigo));
    EXPECT_EQ(Value("SELECT NOME FROM ARTIGOS WHERE CODIGO='N1'").toString(), QStringLiteral("Renomeado"));

    // A code that is already taken cannot be inserted.
    fArtigos->Clear();
    // After Clear the entity counts as new again, so this save tries an insert, and A1 was already
    // stored by SetUp.
    fArtigos->ARTIGO()->SetCODIGO(QStringLiteral("A1"));
    EXPECT_FALSE(fArtigos->SaveArtigo());
    EXPECT_FALSE(fArtigos->SaveArtigo(nullptr));
}

TEST_F(ArtigoTest, LocateReadsNamedColumns)
{
    // The list works in both directions: it goes in with column names and comes back with the
    // values at the same positions. An unknown column yields an invalid value but does not make
    // the call fail.
    QVariantList fields{QStringLiteral("NOME"), QStringLiteral("NAO_EXISTE")};
    ASSERT_TRUE(fArtigos->Locate(QStringLiteral("A1"), fields));
    EXPECT_EQ(fields[0].toString(), QStringLiteral("Parafuso"));
    EXPECT_FALSE(fields[1].isValid());
    // When no article is found, the list keeps the names it came with, so a caller must check the
    // result before reading values from it.
    QVariantList untouched{QStringLiteral("NOME")};
    EXPECT_FALSE(fArtigos->Locate(QStringLiteral("ZZ"), untouched));
    EXPECT_EQ(untouched[0].toString(), QStringLiteral("NOME"));
}

TEST_F(ArtigoTest, UsesAndMarks)
{
    // DESTINO 1 marks the purchase side and 0 the sales side. HasDocuments looks at the side,
    // HasMovements does not.
    Exec("INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DESTINO) VALUES ('FC', 'A', 1, 2024, 1)");
    Exec("INSERT INTO DOCUMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO) VALUES ('FC', 'A', 1, 2024, "
         "1, 'A1')");
    EXPECT_FALSE(fArtigos->HasDocuments(QStringLiteral("A1"))) << "a purchase is not a sales document";
    EXPECT_TRUE(fArtigos->HasMovements(QStringLiteral("A1"))) << "document lines of every side count";
    // A line in ORCAMENTOS_LINHAS is enough for HasDocuments; DOCUMENTOS still holds nothing but
    // the purchase at this point.
    Exec("INSERT INTO ORCAMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DESTINO) VALUES ('OR', 'A', 1, 2024, 0)");
    Exec("INSERT INTO ORCAMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO) VALUES ('OR', 'A', 1, 2024, "
         "1, 'A1')");
    EXPECT_TRUE(fArtigos->HasDocuments(QStringLiteral("A1")));

    EXPECT_FALSE(fArtigos->HasGrelhas(QStringLiteral("A1")));
    Exec("INSERT INTO ARTIGOS_GRELHAS (CODIGO, REFERENCIA, ANULADO) VALUES ('A1', 'A1.AZ', 1)");
    EXPECT_FALSE(fArtigos->HasGrelhas(QStringLiteral("A1"))) << "annulled variants do not count";
    Exec("INSERT INTO ARTIGOS_GRELHAS (CODIGO, REFERENCIA, ANULADO) VALUES ('A1', 'A1.VD', 0)");
    EXPECT_TRUE(fArtigos->HasGrelhas(QStringLiteral("A1")));

    EXPECT_FALSE(fArtigos->CheckIsTrovelinkPresent());
    // The column is added between two calls on the same controller, so the earlier negative answer
    // must not be remembered.
    Exec("ALTER TABLE ARTIGOS ADD TL$FLAG SMALLINT");
    EXPECT_TRUE(fArtigos->CheckIsTrovelinkPresent());

    Exec("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, IS_REFERENCIA, IS_LOTE) "
         "VALUES ('A1', 'A1', 2, 0, 0, 0)");
    // The article has a stock row in warehouse 2 and in no other, so 0 and 3 find nothing to
    // update and the call reports false.
    EXPECT_FALSE(fArtigos->SetLocalArmazem(QStringLiteral("A1"), QStringLiteral("P1"), 0));
    EXPECT_FALSE(fArtigos->SetLocalArmazem(QStringLiteral("A1"), QStringLiteral("P1"), 3));
    EXPECT_TRUE(fArtigos->SetLocalArmazem(QStringLiteral("A1"), QStringLiteral("P1"), 2));
    EXPECT_EQ(Value("SELECT LOCALIZACAO FROM STOCK_ARMAZENS WHERE ARMAZEM_ID=2").toString(), QStringLiteral("P1"));
}

TEST_F(ArtigoTest, UpdateToSyncTouchesTheArticlesRows)
{
    // Every update of the rows is recorded by a trigger of the test.
    for (const char *table : {"ARTIGOS", "ARTIGOS_GRELHAS", "ARTIGOS_PRECOS", "ARTIGOS_IDIOMAS"})
        fDb->Execute(QStringLiteral("CREATE TRIGGER TL_TEST_%1 FOR %1 AFTER UPDATE AS BEGIN "
                                    "EXECUTE PROCEDURE TL_TEST_CALL('%1', ''); END")
                         .arg(QLatin1StringView(table)));
    // The triggers fire per updated row, so each of the four tables needs a row of A1. SetUp
    // already stored the article and its prices; the variant and the translation are added here.
    // These inserts are not recorded, because the triggers react to updates.
    Exec("INSERT INTO ARTIGOS_GRELHAS (CODIGO, REFERENCIA) VALUES ('A1', 'A1.AZ')");
    Exec("INSERT INTO ARTIGOS_IDIOMAS (ARTIGO_ID, IDIOMA_ID, NOME) VALUES ('A1', 'EN', 'Screw')");
    // An unknown article gives false and must not touch the rows of another one, hence the empty
    // record.
    EXPECT_FALSE(fArtigos->UpdateToSync(QStringLiteral("ZZ")));
    EXPECT_TRUE(tltest::RecordedCalls(*fDb).isEmpty());
    EXPECT_TRUE(fArtigos->UpdateToSync(QStringLiteral("A1")));
    // Comparing whole lists also fixes the order of the updates: the article first, then variants,
    // prices and translations. The parentheses are empty because the trigger passes an empty text
    // as parameters.
    EXPECT_EQ(tltest::RecordedCalls(*fDb),
              (QStringList{QStringLiteral("ARTIGOS()"), QStringLiteral("ARTIGOS_GRELHAS()"),
                           QStringLiteral("ARTIGOS_PRECOS()"), QStringLiteral("ARTIGOS_IDIOMAS()")}));
}

TEST_F(ArtigoTest, AuditsRunTheErpProcedures)
{
    // An empty code is refused before the procedure runs, which is why two calls and not three are
    // recorded below.
    EXPECT_FALSE(fArtigos->Audit(QString(), false));
    EXPECT_TRUE(fArtigos->Audit(QStringLiteral("A1"), true));
    EXPECT_TRUE(fArtigos->AuditComposto(QStringLiteral("K1"), QStringLiteral("A1"), false));
    const QStringList calls = tltest::RecordedCalls(*fDb);
    ASSERT_EQ(calls.size(), 2);
    // COMPUTER depends on the machine that runs the test, so the text before and after it is
    // compared separately.
    EXPECT_TRUE(calls[0].startsWith(QStringLiteral("SP_AUDIT_ARTIGOS(CODIGO=A1;COMPUTER=")));
    // USER is empty because no user was set, and DELETED=1 comes from the true passed to Audit.
    EXPECT_TRUE(calls[0].endsWith(QStringLiteral(";USER=;DELETED=1)")));
    EXPECT_TRUE(calls[1].startsWith(QStringLiteral("SP_AUDIT_ARTIGOS_COMPOSTOS(ARTIGO=K1;CODIGO=A1;")));
    EXPECT_TRUE(calls[1].endsWith(QStringLiteral(";DELETED=0)")));
}

// --- Composite articles

TEST_F(ArtigoTest, ComponentTreeStopsAtACircle)
{
    AddArtigo("K1", "Kit", 1);
    AddArtigo("K2", "Sub-kit", 1);
    AddArtigo("C1", "Simples");
    // C1 is stored first but has ORDEM 2, so the expected order can't come from the order of
    // insertion. K1 contains K2 and K2 contains K1, which closes the circle.
    AddComponente("K1", "C1", 2, 1);
    AddComponente("K1", "K2", 1);
    AddComponente("K2", "K1", 1);
    fArtigos->ProcessComposto(QStringLiteral("K1"));
    // Called without a list, ProcessComposto puts the tree into the controller's own list, and
    // this is a reference to it.
    TCompostoItems &items = fArtigos->CompostoItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->Entity()->CODIGO(), QStringLiteral("K2")) << "in the order of ORDEM";
    EXPECT_TRUE(items[0]->IsComposto());
    EXPECT_DOUBLE_EQ(*items[0]->Entity()->PRECO(), 3.5);
    EXPECT_DOUBLE_EQ(*items[0]->Entity()->PRECO_I(), 4.31);
    EXPECT_EQ(items[1]->Entity()->CODIGO(), QStringLiteral("C1"));
    EXPECT_FALSE(items[1]->IsComposto());
    EXPECT_DOUBLE_EQ(*items[1]->Entity()->PRECO(), 0.0) << "a component priced otherwise has no price here";
    EXPECT_FALSE(items[1]->Entity()->PRECO_I().has_value());
    ASSERT_EQ(items[0]->Childs().size(), 1u);
    TCompostoItem *again = items[0]->Childs()[0].get();
    EXPECT_EQ(again->Entity()->CODIGO(), QStringLiteral("K1"));
    EXPECT_TRUE(again->Childs().empty()) << "the circle is expanded once";
    // Level 1 belongs to a component of a component: K1 appears below K2, which is itself a direct
    // component of the article being processed.
    EXPECT_EQ(again->Level(), 1);
    EXPECT_EQ(again->Parent(), items[0].get());

    TCompostoItems flat;
    // Without recurrence a sub-kit is still recognised as composite but its own components are not
    // read. Passing a list makes ProcessComposto fill that one instead of the controller's.
    fArtigos->SetCompostoWithRecurrence(false);
    fArtigos->ProcessComposto(QStringLiteral("K1"), &flat);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_TRUE(flat[0]->IsComposto());
    EXPECT_TRUE(flat[0]->Childs().empty());
}

TEST_F(ArtigoTest, DeepCompositionIsCutAfterFiftyOneLevels)
{
    // The chain has to be longer than the limit, so that the cut ends the tree and not the last
    // article. D1 contains D2, D2 contains D3 and so on up to D60, the one simple article.
    constexpr int kDepth = 60;
    for (int i = 1; i <= kDepth; ++i) {
        const QByteArray code = "D" + QByteArray::number(i);
        AddArtigo(code.constData(), "Nivel", i < kDepth ? 1 : 0);
        if (i > 1)
            AddComponente(("D" + QByteArray::number(i - 1)).constData(), code.constData(), 1);
    }
    fArtigos->ProcessComposto(QStringLiteral("D1"));
    int levels = 0;
    // Each article in the chain has one component, so following the first item of every list walks
    // the whole tree down to the first empty one.
    TCompostoItems *items = &fArtigos->CompostoItems();
    TCompostoItem *last = nullptr;
    while (!items->empty()) {
        last = (*items)[0].get();
        items = &last->Childs();
        ++levels;
    }
    // Level 1 holds D2, the component of D1, so level n holds D(n+1) and level 51 holds D52. D52
    // is composite too, but its components are no longer read.
    EXPECT_EQ(levels, 51) << "the components of D1 to D51 are expanded";
    EXPECT_EQ(last->Entity()->CODIGO(), QStringLiteral("D52"));
}

TEST_F(ArtigoTest, CopiesComponentLines)
{
    AddComponente("K1", "C1", 1);
    AddComponente("K1", "C2", 2);
    EXPECT_FALSE(fArtigos->CopyCompostoDetails(QStringLiteral("K1"), QString()));
    ASSERT_TRUE(fArtigos->CopyCompostoDetails(QStringLiteral("K1"), QStringLiteral("K9")));
    // AddComponente stores no CRIADO_EM, so a value in the new rows shows that the copies were
    // given a creation time of their own.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ARTIGOS_COMPOSTOS WHERE ARTIGO_ID='K9' AND CRIADO_EM IS NOT NULL").toInt(),
              2);
    // The source must keep its lines: this is a copy, not a move.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ARTIGOS_COMPOSTOS WHERE ARTIGO_ID='K1'").toInt(), 2);
    EXPECT_TRUE(fArtigos->HasCompostos(QStringLiteral("K9")));
}

// --- Sale prices and margins

TEST_F(ArtigoTest, SalePricesFromMargins)
{
    // Level 1 has a normal margin, level 2 a negative one, and level 3 a margin of 0 with a price
    // already entered. The zero margin must leave that price of 99 alone.
    TARTIGOS_PRECOS precos;
    precos.SetPRECO_CUSTO(10.0);
    precos.SetMARGEM_LUCRO1(25.0);
    precos.SetMARGEM_LUCRO2(-10.0);
    precos.SetPRECO_VENDA3(99.0);
    precos.SetMARGEM_LUCRO3(0.0);
    EXPECT_FALSE(fArtigos->RecalcularPrecosVenda(&precos, 1, 1)) << "no settings or rates to work with";
    EXPECT_FALSE(precos.PRECO_VENDA1().has_value());

    UseOwnSettings();
    ASSERT_TRUE(fArtigos->RecalcularPrecosVenda(&precos, 1, 1));
    // 10 plus 25 % is 12.5. With 23 % VAT that is 15.375, rounded to the two price decimals of the
    // settings as 15.38.
    EXPECT_DOUBLE_EQ(*precos.PRECO_VENDA1(), 12.5);
    EXPECT_DOUBLE_EQ(*precos.PRECO_VENDA1I(), 15.38);
    // 12.5 less 10 % is 11.25, not 9 as it would be from the cost. With VAT it is 13.8375, rounded
    // to 13.84. Level 1 must therefore be calculated before the levels that depend on it.
    EXPECT_DOUBLE_EQ(*precos.PRECO_VENDA2(), 11.25) << "a negative margin works from level 1";
    EXPECT_DOUBLE_EQ(*precos.PRECO_VENDA2I(), 13.84);
    EXPECT_DOUBLE_EQ(*precos.PRECO_VENDA3(), 99.0);

    // A negative margin on level 1 has no earlier price to reduce, so no price is set, yet the
    // call as a whole still succeeds.
    TARTIGOS_PRECOS negativeFirst;
    negativeFirst.SetPRECO_CUSTO(10.0);
    negativeFirst.SetMARGEM_LUCRO1(-5.0);
    ASSERT_TRUE(fArtigos->RecalcularPrecosVenda(&negativeFirst, 1, 1));
    EXPECT_FALSE(negativeFirst.PRECO_VENDA1().has_value());

    // The purchase rate is included in prices: the cost is taken without its VAT.
    TARTIGOS_PRECOS included;
    // 12.3 / 1.23 = 10, and 25 % on top gives 12.5 again. The first id passed is the purchase
    // rate, the second the sale rate.
    included.SetPRECO_CUSTO(12.3);
    included.SetMARGEM_LUCRO1(25.0);
    ASSERT_TRUE(fArtigos->RecalcularPrecosVenda(&included, 2, 1));
    EXPECT_DOUBLE_EQ(*included.PRECO_VENDA1(), 12.5);

    // With LUCRO_TIPO 1 the margin is a share of the sale price: 10 / (1 - 0.20) = 12.5. As a
    // surcharge on the cost, 20 % would give 12. Refresh is needed because fGeral read its
    // settings before this update.
    Exec("UPDATE TAB_GERAL SET LUCRO_TIPO=1");
    fGeral->Refresh();
    TARTIGOS_PRECOS share;
    share.SetPRECO_CUSTO(10.0);
    share.SetMARGEM_LUCRO1(20.0);
    ASSERT_TRUE(fArtigos->RecalcularPrecosVenda(&share, 1, 1));
    EXPECT_DOUBLE_EQ(*share.PRECO_VENDA1(), 12.5);
}

TEST_F(ArtigoTest, MarginsFromPrices)
{
    UseOwnSettings();
    TARTIGOS_PRECOS precos;
    precos.SetPRECO_CUSTO(10.0);
    precos.SetPRECO_VENDA1(12.5);
    // The margin is worked out after the level's discount: 12.5 less 10 % is 11.25, which is 12.5
    // % above the cost of 10. The expected 12.5 is a percentage and equals the price by
    // coincidence.
    precos.SetPV1_DESC1(10.0);
    precos.SetMARGEM_LUCRO2(7.0); // level 2 has no price: its margin stays
    TARTIGOS artigo;
    artigo.SetIVA_COMPRA_ID(1);
    artigo.SetIVA_VENDA_ID(1);
    ASSERT_TRUE(fArtigos->RecalcularMargens(&precos, &artigo));
    EXPECT_DOUBLE_EQ(*precos.MARGEM_LUCRO1(), 12.5);
    EXPECT_DOUBLE_EQ(*precos.MARGEM_LUCRO2(), 7.0);
    EXPECT_FALSE(fArtigos->RecalcularMargens(nullptr, &artigo));
}

TEST_F(ArtigoTest, DatasetFormsWorkOnTheRowBeingEdited)
{
    UseOwnSettings();
    Exec("UPDATE ARTIGOS_PRECOS SET PRECO_CUSTO=10, MARGEM_LUCRO1=25, PRECO_VENDA1=12.5, PRECO_VENDA2I=15.38, "
         "MARGEM_LUCRO2=-10 WHERE CODIGO='A1'");
    // The transaction is declared before the dataset that uses it, so it is also destroyed after
    // it.
    std::unique_ptr<TpFIBTransaction> read(CreateFIBReadTransaction(fDb.get(), DefaultTimeoutAction()));
    std::unique_ptr<TpFIBDataSet> row(CreateFIBDataSet(fDb.get(), read.get(), nullptr));
    // The dataset forms receive no rate ids as arguments, so the query adds the two ids of the
    // article to its price row.
    row->SetSelectSQL(QStringLiteral("SELECT P.*, A.IVA_VENDA_ID, A.IVA_COMPRA_ID FROM ARTIGOS_PRECOS P JOIN ARTIGOS A "
                                     "ON A.CODIGO=P.CODIGO WHERE P.CODIGO='A1'"));
    row->Open();
    EXPECT_FALSE(fArtigos->FixPrecosVenda(row.get())) << "not being edited";
    row->Edit();
    // Level 2 is derived from the level 1 price in the same row: 12.5 less 10 % is 11.25. The
    // level comes first in this call but last in CalcularMargem.
    ASSERT_TRUE(fArtigos->RecalcularPrecoVenda(2, row.get()));
    EXPECT_DOUBLE_EQ(row->FieldByName(QStringLiteral("PRECO_VENDA2"))->AsFloat(), 11.25);
    // Price levels end at 20, so 21 is refused.
    EXPECT_FALSE(fArtigos->RecalcularPrecoVenda(21, row.get()));
    // Level 1 has a net price but no price with VAT; the missing one is filled in as 12.5 * 1.23,
    // rounded to 15.38.
    ASSERT_TRUE(fArtigos->FixPrecosVenda(row.get()));
    EXPECT_DOUBLE_EQ(row->FieldByName(QStringLiteral("PRECO_VENDA1I"))->AsFloat(), 15.38);
    row->FieldByName(QStringLiteral("PV1_DESC1"))->SetAsFloat(10.0);
    fArtigos->CalcularMargem(row.get(), 1);
    EXPECT_DOUBLE_EQ(row->FieldByName(QStringLiteral("MARGEM_LUCRO1"))->AsFloat(), 12.5);
    // The calls changed just the edited row in memory; Cancel drops those changes.
    row->Cancel();
}

// --- Look-ups

TEST_F(ArtigoTest, PriceByLevelUsesTheArticlesRates)
{
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("a1"), 3), 100.0) << "no rates known: the net price";
    // Negative levels select other prices: -1 is the cost and -2 the purchase price. A level or an
    // article that does not exist gives 0 instead of an error.
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), -1), 60.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), -2), 55.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), 21), 0.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("ZZ"), 3), 0.0);
    UseOwnSettings();
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), 3), 100.0);
    // Rate 3 taxes the difference between price and cost: (100 - 60) * 0.23 = 9.2, added to 100.
    // The changed rate takes effect without loading the article again.
    Exec("UPDATE ARTIGOS SET IVA_VENDA_ID=3 WHERE CODIGO='A1'");
    EXPECT_NEAR(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), 3), 109.2, 1e-9) << "VAT on the margin";
    // Rate 2 is included in prices, so the result is the price with VAT, 123, instead of the net
    // 100.
    Exec("UPDATE ARTIGOS SET IVA_VENDA_ID=2 WHERE CODIGO='A1'");
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), 3), 123.0);
}

TEST_F(ArtigoTest, PriceBySuffix)
{
    // The variant's price differs from the article's 123, so the last check proves that the price
    // was read from the variant's row.
    Exec("INSERT INTO ARTIGOS_GRELHAS (CODIGO, REFERENCIA, PRECO_VENDA3I) VALUES ('A1', 'A1.AZ', 130)");
    // This overload takes the end of a price column as text: a level, with "i" in either case for
    // the price with VAT. An empty price, as on level 4, counts as 0.
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), QStringLiteral("3i")), 123.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), QStringLiteral("3")), 100.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), QStringLiteral("4")), 0.0);
    // Since the text selects a column, anything but an exact level is turned down with 0: trailing
    // signs or blanks, a leading zero, a level outside 1 to 20, or nothing at all.
    for (const char *bad : {"3,", "3 ", "21", "0", "03", "1;DROP", ""})
        EXPECT_DOUBLE_EQ(fArtigos->GetPrecoArtigo(QStringLiteral("A1"), QString::fromLatin1(bad)), 0.0) << bad;
    EXPECT_DOUBLE_EQ(fArtigos->GetPrecoReferencia(QStringLiteral("a1"), QStringLiteral("a1.az"), QStringLiteral("3I")),
                     130.0);
}

TEST_F(ArtigoTest, StockAndCostByStockKey)
{
    Exec("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, IS_REFERENCIA, IS_LOTE, STOCK, "
         "QTD_DISPONIVEL, QTD_ENC_CLI, QTD_ENC_FOR, QTD_PREVISTA, PRECO_CUSTO) VALUES ('A1', 'A1', 0, 0, 0, 0, 8, 7, "
         "3, 2, 1, 9)");
    // This row is a batch (IS_LOTE 1), and the look-ups below reach it by setting the first of
    // their three flags.
    Exec("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, IS_REFERENCIA, IS_LOTE, STOCK, "
         "PRECO_CUSTO) VALUES ('A1', 'L1', 1, 0, 0, 1, 5, 61)");
    const QString a1 = QStringLiteral("A1");
    EXPECT_DOUBLE_EQ(fArtigos->GetStockArtigo(a1, a1, 0, false, false, false), 8.0) << "warehouse 0 is a warehouse";
    // A null warehouse and -1 both find no stock, whereas 0 is a real key. Code that treats 0 as
    // "not given" would break the check above.
    EXPECT_DOUBLE_EQ(fArtigos->GetStockArtigo(a1, a1, QVariant(), false, false, false), 0.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetStockArtigo(a1, a1, -1, false, false, false), 0.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetStockArtigo(a1, QStringLiteral("L1"), 1, true, false, false), 5.0);
    const TInfoStock info = fArtigos->GetInfoStockArtigo(a1, a1, 0, false, false, false);
    EXPECT_DOUBLE_EQ(info.Qtd_Stock, 8.0);
    EXPECT_DOUBLE_EQ(info.Qtd_Disponivel, 7.0);
    EXPECT_DOUBLE_EQ(info.Enc_Clientes, 3.0);
    EXPECT_DOUBLE_EQ(info.Enc_Fornecedores, 2.0);
    EXPECT_DOUBLE_EQ(info.Qtd_Prevista, 1.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetCustoArtigo(a1, QStringLiteral("L1"), 1, true, false, false), 61.0);
    // The stock row of A1 carries a cost of 9, but without a flag the cost comes from
    // ARTIGOS_PRECOS, which has 60.
    EXPECT_DOUBLE_EQ(fArtigos->GetCustoArtigo(a1, a1, 0, false, false, false), 60.0) << "no flag: the article's cost";
}

TEST_F(ArtigoTest, UnitsBatchesAndMeasures)
{
    Exec("UPDATE ARTIGOS SET UNIDADE_ID='UN', UNIDADE_VENDA_ID='CX', UNIDADE_APLICACAO_ID='ML', UNI5_ID='KG' "
         "WHERE CODIGO='A1'");
    const TUnidadesArtigo units = fArtigos->GetUnidadesArtigo(QStringLiteral("A1"));
    EXPECT_EQ(units.ProductCode, QStringLiteral("A1"));
    EXPECT_EQ(units.StockUnit, QStringLiteral("UN"));
    EXPECT_EQ(units.SalesUnit, QStringLiteral("CX"));
    EXPECT_EQ(units.HospitalUnit, QStringLiteral("ML"));
    EXPECT_EQ(units.Unit5, QStringLiteral("KG"));
    // An unknown article gives an empty record, so an empty ProductCode tells the caller that
    // nothing was found.
    EXPECT_TRUE(fArtigos->GetUnidadesArtigo(QStringLiteral("ZZ")).ProductCode.isEmpty());

    // The batches are stored in the reverse order of their expiry dates, and sorting them by name
    // would give yet another order. FEV expires first but gets no stock below, so the first batch
    // to use is MAR and the last is JUN.
    Exec("INSERT INTO ARTIGOS_LOTES (CODIGO, LOTE, LOTE_ORIGEM, DATA_FABRICO, DATA_VALIDADE) "
         "VALUES ('A1', 'JUN', 'ORIG', '2023-06-01', '2024-06-01')");
    Exec("INSERT INTO ARTIGOS_LOTES (CODIGO, LOTE, DATA_VALIDADE) VALUES ('A1', 'MAR', '2024-03-01')");
    Exec("INSERT INTO ARTIGOS_LOTES (CODIGO, LOTE, DATA_VALIDADE) VALUES ('A1', 'FEV', '2024-02-01')");
    for (const char *lote : {"JUN", "MAR", "FEV"})
        Exec("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, IS_REFERENCIA, IS_LOTE, STOCK) "
             "VALUES ('A1', ?, 1, 0, 0, 1, ?)",
             {QString::fromLatin1(lote), qstrcmp(lote, "FEV") == 0 ? 0 : 4});
    EXPECT_EQ(fArtigos->GetLoteFIFO(QStringLiteral("a1"), 1), QStringLiteral("MAR")) << "the empty batch is skipped";
    EXPECT_EQ(fArtigos->GetLoteLIFO(QStringLiteral("A1"), 1), QStringLiteral("JUN"));
    EXPECT_TRUE(fArtigos->GetLoteFIFO(QStringLiteral("A1"), 2).isEmpty());

    QString origem = QStringLiteral("velho");
    QDateTime fabrico, validade;
    ASSERT_TRUE(fArtigos->ExisteLote(QStringLiteral("A1"), QStringLiteral("jun"), origem, fabrico, validade));
    EXPECT_EQ(origem, QStringLiteral("ORIG"));
    EXPECT_EQ(validade.date(), QDate(2024, 6, 1));
    // The three output values belong to the last call: on a miss the origin found before is
    // cleared and not left over for the caller.
    EXPECT_FALSE(fArtigos->ExisteLote(QStringLiteral("A1"), QStringLiteral("NOV"), origem, fabrico, validade));
    EXPECT_TRUE(origem.isEmpty());

    Exec("INSERT INTO TAB_GRELHAS_LINHAS (CODIGO, MEDIDA, DESIGNACAO) VALUES ('COR', 'AZ', 'Azul')");
    // Grid and measure are both found regardless of case.
    EXPECT_EQ(fArtigos->GetGrelhasMedidaDescricao(QStringLiteral("cor"), QStringLiteral("az")), QStringLiteral("Azul"));
    EXPECT_TRUE(fArtigos->GetGrelhasMedidaDescricao(QStringLiteral("COR"), QString()).isEmpty());
}

TEST_F(ArtigoTest, Promotions)
{
    struct TCase
    {
        const char *Name;
        const char *Serie;
        const char *Filial;
        int ExclusivoPos;
        QVariant Preco;
        QVariant Desconto1;
        bool Expected;
        double ExpectedPreco;
    };
    // The promotion is always asked for series A. A row for "-" applies to any series and one for
    // B does not. A discount alone counts as a promotion and leaves the price at 1, while a row
    // with price 0 and no discount offers nothing and gives false.
    const TCase cases[] = {
        {"any_series", "-", nullptr, 0, 8.5, QVariant(), true, 8.5},
        {"other_series", "B", nullptr, 0, 8.5, QVariant(), false, 1.0},
        {"same_series", "A", "-", 0, QVariant(), 10.0, true, 1.0},
        {"pos_only", "-", nullptr, 1, 8.5, QVariant(), false, 1.0},
        {"nothing_taken", "-", nullptr, 0, 0.0, QVariant(), false, 1.0},
    };
    for (const TCase &c : cases) {
        // The table is emptied for each case, so a row of an earlier case can't satisfy a later
        // one.
        Exec("DELETE FROM TL_TEST_DESCONTOS");
        Exec("INSERT INTO TL_TEST_DESCONTOS (ARTIGO_ID, SERIE, FILIAL, EXCLUSIVO_POS, PRECO, DESCONTO_1) "
             "VALUES ('A1', ?, ?, ?, ?, ?)",
             {QString::fromLatin1(c.Serie), c.Filial ? QVariant(QString::fromLatin1(c.Filial)) : QVariant(),
              c.ExclusivoPos, c.Preco, c.Desconto1});
        TPrecoRecord record;
        // 1.0 is a marker: it must survive whenever the promotion brings no price.
        record.Preco = 1.0;
        record.Desconto2 = 5.0;
        EXPECT_EQ(
            fArtigos->GetPrecoPromocao(QStringLiteral("A1"), QStringLiteral("A"), QDateTime(), QVariant(), record),
            c.Expected)
            << c.Name;
        EXPECT_DOUBLE_EQ(record.Preco, c.ExpectedPreco) << c.Name;
    }
    TPrecoRecord record;
    record.Desconto2 = 5.0;
    Exec("DELETE FROM TL_TEST_DESCONTOS");
    EXPECT_FALSE(
        fArtigos->GetPrecoPromocao(QStringLiteral("A1"), QStringLiteral("A"), QDateTime(), QVariant(), record));
    EXPECT_DOUBLE_EQ(record.Desconto2, 5.0) << "no promotion: the record is untouched";
    // An error in the database procedure ends as false, like a missing promotion, and does not
    // reach the caller as an exception.
    tltest::SetProcedureFault(*fDb, QStringLiteral("GET_DESCONTOS_ARTIGOS"));
    EXPECT_FALSE(
        fArtigos->GetPrecoPromocao(QStringLiteral("A1"), QStringLiteral("A"), QDateTime(), QVariant(), record));
}

// --- Totals, navigation and names

TEST_F(ArtigoTest, SalesAndPurchaseTotals)
{
    Exec("INSERT INTO TAB_TIPODOC (CODIGO, TIPO_DOC, CLASSE_SAFT) VALUES ('FT', 0, 'FT')");
    Exec("INSERT INTO TAB_TIPODOC (CODIGO, TIPO_DOC, CLASSE_SAFT) VALUES ('FC', 0, NULL)");
    // Stores a document with a single line. ADestino is 0 for sales and 1 for purchases, and
    // ADelta is the sign its amounts count with. The date is the 10th of the month and the week is
    // simply month * 4, so July falls in week 28.
    auto doc = [&](const char *ATipo, int ANumero, int ADestino, int AMes, int ADelta, double AQtd, double AValor) {
        Exec("INSERT INTO DOCUMENTOS (TIPO_DOC, SERIE, NUMERO, ANO, DESTINO, ESTADO, VALOR_DELTA, MES, SEMANA, DATA) "
             "VALUES (?, 'A', ?, 2024, ?, 1, ?, ?, ?, ?)",
             {QString::fromLatin1(ATipo), ANumero, ADestino, ADelta, AMes, AMes * 4, QDate(2024, AMes, 10)});
        Exec("INSERT INTO DOCUMENTOS_LINHAS (TIPO_DOC, SERIE, NUMERO, ANO, LINHA, REF_ARTIGO, QTD_TOTAL, "
             "INCIDENCIA_BASE) "
             "VALUES (?, 'A', ?, 2024, 1, 'A1', ?, ?)",
             {QString::fromLatin1(ATipo), ANumero, AQtd, AValor});
    };
    doc("FT", 1, 0, 3, 1, 5, 50);
    doc("FT", 2, 0, 3, -1, 2, 20); // a credit note of the sales side
    doc("FT", 3, 0, 6, 1, 1, 10);
    doc("FT", 4, 0, 7, 1, 4, 40);
    doc("FC", 5, 1, 3, 1, 9, 90); // a purchase whose type has no SAF-T class
    const QString a1 = QStringLiteral("A1");
    // Month 3 has 5 sold and 2 credited, which leaves 3; in value 50 - 20 = 30. The purchase of 9
    // in the same month must not be counted.
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdVendasMes(a1, 2024, 3), 3.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetTotalVendasMes(a1, 2024, 3), 30.0);
    // 3 from March plus 1 from June. July's 4 belong to the second half, checked next.
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdVendasSemestre(a1, 2024, 1), 4.0) << "month 6 is in the first half";
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdVendasSemestre(a1, 2024, 2), 4.0);
    // 50 - 20 + 10 + 40 = 80.
    EXPECT_DOUBLE_EQ(fArtigos->GetTotalVendasAno(a1, 2024), 80.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdVendasSemana(a1, 2024, 28), 4.0);
    // The missing SAF-T class must not exclude the purchase from the totals.
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdComprasAno(a1, 2024), 9.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetTotalComprasMes(a1, 2024, 3), 90.0);
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdVendasAno(a1, 2023), 0.0);

    // Dates that are not set mean no limit, and the call fills them with the first and last
    // document dates it found. The quantity is 5 - 2 + 1 + 4 = 8.
    QDateTime from, to;
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdVendasDatas(a1, from, to), 8.0);
    EXPECT_EQ(from.date(), QDate(2024, 3, 10));
    EXPECT_EQ(to.date(), QDate(2024, 7, 10));
    // Dates that are set do limit the total: June contains just the document worth 10.
    from = QDateTime(QDate(2024, 6, 1), QTime(0, 0));
    to = QDateTime(QDate(2024, 6, 30), QTime(0, 0));
    EXPECT_DOUBLE_EQ(fArtigos->GetTotalVendasDatas(a1, from, to), 10.0);
    // With no documents there is no range to report, so the dates stay invalid.
    QDateTime none1, none2;
    EXPECT_DOUBLE_EQ(fArtigos->GetQtdComprasDatas(QStringLiteral("ZZ"), none1, none2), 0.0);
    EXPECT_FALSE(none1.isValid());
    EXPECT_FALSE(none2.isValid());
}

TEST_F(ArtigoTest, MovementStatistics)
{
    // Columns left out here are null in the row and must arrive as 0, which the last check shows
    // for the six-month quantity.
    Exec("INSERT INTO TL_TEST_STATISTICS (ARMAZEM_ID, PK, COMPRAS_12M_QTD, COMPRAS_1S_VALOR, VENDAS_12M_QTD, "
         "VENDAS_1S_VALOR) VALUES (1, 'A1', 12, 1.5, 24, 2.5)");
    const TStatisticsComprasVendasStk stats = fArtigos->GetStatisticsComprasVendasStk(QStringLiteral("A1"), 1);
    EXPECT_DOUBLE_EQ(stats.Last12MBuyQty, 12.0);
    EXPECT_DOUBLE_EQ(stats.Last1WBuyValue, 1.5);
    EXPECT_DOUBLE_EQ(stats.Last12MSellQty, 24.0);
    EXPECT_DOUBLE_EQ(stats.Last1WSellValue, 2.5);
    EXPECT_DOUBLE_EQ(stats.Last6MBuyQty, 0.0);
}

TEST_F(ArtigoTest, NavigationAndNames)
{
    // By code the order is A1, B1, C1; by name it is Anilha (B1), Broca (C1), Parafuso (A1). The
    // two orders differ so that a mix-up shows, and B1 is inactive so that the flag for skipping
    // inactive articles has an effect.
    AddArtigo("B1", "Anilha", 0, 1);
    AddArtigo("C1", "Broca");
    EXPECT_EQ(fArtigos->GetFirstCODIGO(false), QStringLiteral("A1"));
    EXPECT_EQ(fArtigos->GetLastCODIGO(false), QStringLiteral("C1"));
    EXPECT_EQ(fArtigos->GetNextCODIGO(QStringLiteral("A1"), false), QStringLiteral("B1"));
    EXPECT_EQ(fArtigos->GetNextCODIGO(QStringLiteral("A1"), true), QStringLiteral("C1")) << "inactive skipped";
    // Navigation does not wrap around at the end, and without a starting code it returns nothing.
    EXPECT_TRUE(fArtigos->GetNextCODIGO(QStringLiteral("C1"), false).isEmpty());
    EXPECT_TRUE(fArtigos->GetNextCODIGO(QString(), false).isEmpty());
    EXPECT_EQ(fArtigos->GetPrevCODIGO(QStringLiteral("C1"), true), QStringLiteral("A1"));
    EXPECT_EQ(fArtigos->GetFirstNOME(false), QStringLiteral("B1"));
    EXPECT_EQ(fArtigos->GetFirstNOME(true), QStringLiteral("C1"));
    EXPECT_EQ(fArtigos->GetLastNOME(false), QStringLiteral("A1"));
    // The name functions start from a name but return the code of the neighbouring article.
    EXPECT_EQ(fArtigos->GetNextNOME(QStringLiteral("Broca"), false), QStringLiteral("A1"));
    // Anilha is the one name before Broca and is inactive, so nothing is left.
    EXPECT_EQ(fArtigos->GetPrevNOME(QStringLiteral("Broca"), true), QString());

    // The translation has a name but neither a POS name nor a description. The fallback works per
    // text: GetNOME gives "Screw", while the other two return the article's own texts.
    Exec("INSERT INTO ARTIGOS_IDIOMAS (ARTIGO_ID, IDIOMA_ID, NOME, POS_NOME) VALUES ('A1', 'EN', 'Screw', NULL)");
    const QString a1 = QStringLiteral("A1");
    EXPECT_EQ(fArtigos->GetNOME(a1), QStringLiteral("Parafuso"));
    EXPECT_EQ(fArtigos->GetNOME(a1, QStringLiteral("EN")), QStringLiteral("Screw"));
    EXPECT_EQ(fArtigos->GetNOME(a1, QStringLiteral("FR")), QStringLiteral("Parafuso")) << "no translation";
    EXPECT_EQ(fArtigos->GetNOME(a1, QString()), QStringLiteral("Parafuso"));
    EXPECT_EQ(fArtigos->GetNOMEPos(a1, QStringLiteral("EN")), QStringLiteral("Parafuso POS"));
    EXPECT_EQ(fArtigos->GetNOMEPos(a1, QString()), QStringLiteral("Parafuso POS"));
    EXPECT_EQ(fArtigos->GetDESCRICAO(a1, QStringLiteral("EN")), QStringLiteral("Parafuso desc"));
    EXPECT_TRUE(fArtigos->GetNOME(QStringLiteral("ZZ"), QString()).isEmpty());
    // An unknown article is reported as simple, so this result does not prove that the article
    // exists.
    EXPECT_EQ(fArtigos->GetTipoComposto(QStringLiteral("ZZ")), tcSimples);
}

} // namespace
