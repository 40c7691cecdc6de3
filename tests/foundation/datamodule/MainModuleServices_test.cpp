// The data module's services to the ERP's screens, on the stand-in ERP database as both the
// work and the system database.

#include "tests/foundation/datamodule/DataModuleTestSupport.h"

#include "foundation/db/MyDBUtils.h"
#include "foundation/erp/uTabelasController.h"
#include "tests/common/ErpDatabase.h"

#include <QRegularExpression>

using dmtest::TDataModuleTest;

namespace {

// Works over two sets of connections to one database file: fDb belongs to the test, which seeds
// rows and checks results through it, while the module reaches the same file through its own work
// and system databases. A test usually seeds with Exec, then calls OpenModule, then the service
// under test.
class ServicesTest : public TDataModuleTest
{
protected:
    void SetUp() override
    {
        // The base step creates fDM, which OpenModule dereferences, so an override that left it
        // out would run every test on a null module.
        TDataModuleTest::SetUp();
        fDb.reset(tltest::ConnectErpDatabase(fErp.path()));
    }
    // The module on the ERP copy; with a settings row, a branch controller on it.
    void OpenModule(bool AWithController)
    {
        // The controller is built on the work database while that still has no file name, so it
        // can only read its row after the loop below has opened the connection. The test keeps no
        // pointer of its own and later reaches it through TabGeralController().
        fDM->InitializeVars(AWithController ? new TTabGeralController(fDM->WorkDatabase) : nullptr);
        for (TpFIBDatabase *db : {fDM->WorkDatabase, fDM->SystemDatabase}) {
            db->SetDBName(fErp.path());
            db->Open();
        }
        if (AWithController) {
            // Loads the settings row whose FILIAL is '-'. A test that passes true must therefore
            // insert that row before calling OpenModule.
            ASSERT_TRUE(fDM->TabGeralController()->Initialize(QStringLiteral("-")));
        }
    }
    // Runs on fDb and not on the module's connections, so it works before OpenModule.
    void Exec(const QString &ASql) { fDb->Execute(ASql); }
    // Keeps the order of the list and drops the other two fields, for tests where only the texts
    // matter.
    QStringList Descriptions(const TEditRepositoryItems &AItems) const
    {
        QStringList texts;
        for (const TEditRepositoryItem &item : AItems)
            texts << item.Description;
        return texts;
    }

    // Declared before fDb because members are destroyed in reverse order: the connection closes
    // before the database it points to goes away. The module is gone by then, since TearDown
    // resets fDM earlier.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

// The 23 entries are one undefined choice with a null value, purchase (-2) and cost (-1), then
// sale prices 1 to 20. Sale price n thus sits at index n + 2: price 1 at 3, price 20 at 22.
TEST_F(ServicesTest, PriceChoicesWithoutSettingsRow)
{
    OpenModule(false);
    fDM->FillEditRepository_Precos();
    const TEditRepositoryItems &items = fDM->EditRepository_Precos;
    ASSERT_EQ(items.size(), 23);
    EXPECT_EQ(items[0], (TEditRepositoryItem{QVariant(), QStringLiteral("Não definido"), -1}));
    EXPECT_EQ(items[1], (TEditRepositoryItem{-2, QStringLiteral("Preço de Compra"), 0}));
    EXPECT_EQ(items[2], (TEditRepositoryItem{-1, QStringLiteral("Preço de Custo"), 0}));
    EXPECT_EQ(items[3], (TEditRepositoryItem{1, QStringLiteral("Preço de Venda 1"), 0}));
    EXPECT_EQ(items[22], (TEditRepositoryItem{20, QStringLiteral("Preço de Venda 20"), 0}));

    TEditRepositoryItems lines;
    // The document line list goes into the caller's variable and holds the sale prices alone, so
    // price n is at index n - 1.
    fDM->FillEditRepository_PrecosDocLinhas(lines);
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines[0], (TEditRepositoryItem{1, QStringLiteral("Preço 1"), 0}));
    EXPECT_EQ(lines[19], (TEditRepositoryItem{20, QStringLiteral("Preço 20"), 0}));
}

// A name in PVn_NOME changes the two lists differently. For price 3 the general list swaps the
// whole text for "PV3 (Revenda)" at index 5, while the line list appends to its own text, "Preço 3
// (Revenda)" at index 2. Prices whose column was not filled keep the default text.
TEST_F(ServicesTest, SalePricesTakeTheNamesOfTheSettingsRow)
{
    Exec(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, PV3_NOME, PV20_NOME) VALUES ('-', 'Revenda', 'Última')"));
    OpenModule(true);
    fDM->FillEditRepository_Precos();
    EXPECT_EQ(fDM->EditRepository_Precos[5].Description, QStringLiteral("PV3 (Revenda)"));
    EXPECT_EQ(fDM->EditRepository_Precos[22].Description, QStringLiteral("PV20 (Última)"));
    EXPECT_EQ(fDM->EditRepository_Precos[3].Description, QStringLiteral("Preço de Venda 1"));
    EXPECT_EQ(fDM->EditRepository_Precos[1].Description, QStringLiteral("Preço de Compra"));
    TEditRepositoryItems lines;
    fDM->FillEditRepository_PrecosDocLinhas(lines);
    EXPECT_EQ(lines[2].Description, QStringLiteral("Preço 3 (Revenda)"));
    EXPECT_EQ(lines[1].Description, QStringLiteral("Preço 2"));
}

struct TCountryCase
{
    // Becomes the last part of the generated test name, so it must be unique and hold only
    // characters GoogleTest accepts there: letters, digits and underscores.
    const char *Name;
    const char *Pais; // nullptr: NULL
    bool Angola;
};

// ServicesTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CountryListsTest : public ServicesTest, public ::testing::WithParamInterface<TCountryCase>
{};

TEST_P(CountryListsTest, TheCountryChoosesTheCodeLists)
{
    const TCountryCase &c = GetParam();
    if (c.Pais)
        Exec(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, EMPRESA_PAIS) VALUES ('-', '%1')")
                 .arg(QLatin1String(c.Pais)));
    else
        Exec(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL) VALUES ('-')"));
    OpenModule(true);
    // Builds a one-entry list whose value and description are the same marker, so comparing whole
    // lists shows which source list was taken.
    auto item = [](const char *AValue) {
        return TEditRepositoryItems{{QString::fromUtf8(AValue), QString::fromUtf8(AValue), -1}};
    };
    fDM->EditRepository_ClasseDocSAFT_PT = item("SI");
    fDM->EditRepository_ClasseDocSAFT_AO = item("SI-AO");
    fDM->EditRepository_TipoIVA_PT = item("NOR");
    fDM->EditRepository_TipoIVA_AO = item("IVA-AO");
    fDM->EditRepository_ClasseWorkType_PT = item("FC");
    fDM->EditRepository_ClasseWorkType_AO = item("FC-AO");
    // A stale entry in the target: the comparison below fails if PrepareCfgGeral appends to the
    // list or leaves it alone.
    fDM->EditRepository_TipoIVA = item("antigo");
    fDM->PrepareCfgGeral();
    // Only "AO" selects the _AO lists. "PT" and a missing country both end with the _PT lists,
    // which makes those the default.
    EXPECT_EQ(fDM->EditRepository_ClasseDocSAFT, c.Angola ? item("SI-AO") : item("SI"));
    EXPECT_EQ(fDM->EditRepository_TipoIVA, c.Angola ? item("IVA-AO") : item("NOR"));
    EXPECT_EQ(fDM->EditRepository_ClasseWorkType, c.Angola ? item("FC-AO") : item("FC"));
}

INSTANTIATE_TEST_SUITE_P(Countries, CountryListsTest,
                         ::testing::Values(TCountryCase{"Angola", "AO", true}, TCountryCase{"Portugal", "PT", false},
                                           TCountryCase{"Empty", nullptr, false}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// Without a controller the built-in names apply. NomeCopias has six entries, but the choice list
// takes only the first five and leaves out the last one, "2ª Via".
TEST_F(ServicesTest, CopyNamesComeFromTheSettingsRowWhereItHasThem)
{
    OpenModule(false);
    fDM->PrepareCfgGeral();
    EXPECT_EQ(QStringList(fDM->NomeCopias.begin(), fDM->NomeCopias.end()),
              (QStringList{QStringLiteral("ORIGINAL"), QStringLiteral("DUPLICADO"), QStringLiteral("TRIPLICADO"),
                           QStringLiteral("QUADRUPLICADO"), QStringLiteral("CÓPIA"), QStringLiteral("2ª Via")}));
    EXPECT_EQ(Descriptions(fDM->EditRepository_NomesCopiasDocumentos),
              (QStringList{QStringLiteral("ORIGINAL"), QStringLiteral("DUPLICADO"), QStringLiteral("TRIPLICADO"),
                           QStringLiteral("QUADRUPLICADO"), QStringLiteral("CÓPIA")}));
}

// DOC_COPIA2 lands at index 1 and DOC_2A_VIA at index 5, while index 0 keeps its default because
// its column was not filled. The renamed copy must also show in the choice list, and the company
// name must replace the earlier "antes".
TEST_F(ServicesTest, CopyNamesAndCompanyNameOfTheSettingsRow)
{
    Exec(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, DOC_COPIA2, DOC_2A_VIA, EMPRESA_NOME) "
                        "VALUES ('-', 'Cópia do Cliente', 'Segunda Via', 'Ferragens Silva, Lda.')"));
    OpenModule(true);
    fDM->EmpresaNOME = QStringLiteral("antes");
    fDM->PrepareCfgGeral();
    EXPECT_EQ(fDM->NomeCopias[0], QStringLiteral("ORIGINAL"));
    EXPECT_EQ(fDM->NomeCopias[1], QStringLiteral("Cópia do Cliente"));
    EXPECT_EQ(fDM->NomeCopias[5], QStringLiteral("Segunda Via"));
    EXPECT_EQ(fDM->EditRepository_NomesCopiasDocumentos[1].Description, QStringLiteral("Cópia do Cliente"));
    EXPECT_EQ(fDM->EmpresaNOME, QStringLiteral("Ferragens Silva, Lda."));
}

TEST_F(ServicesTest, AttachmentKindsComeFromTheirTable)
{
    Exec(QStringLiteral("INSERT INTO TAB_ANEXOS (ID, DESIGNACAO) VALUES (2, 'Fatura digitalizada')"));
    Exec(QStringLiteral("INSERT INTO TAB_ANEXOS (ID, DESIGNACAO) VALUES (5, 'Fotografia')"));
    OpenModule(false);
    // Entry 99 has no row in the table, so it must be gone after the fill: the list is rebuilt,
    // not extended.
    fDM->EditRepository_Anexos = {{99, QStringLiteral("antigo"), -1}};
    fDM->FillEditRepository_Anexos();
    EXPECT_EQ(fDM->EditRepository_Anexos, (TEditRepositoryItems{{2, QStringLiteral("Fatura digitalizada"), -1},
                                                                {5, QStringLiteral("Fotografia"), -1}}));
    // The fill has to close the dataset it read from.
    EXPECT_FALSE(fDM->ibtTab_Anexos->Active());
}

TEST_F(ServicesTest, NamedQueriesAreFoundByTheirUpperCaseName)
{
    // The quotes around SQL make it a delimited identifier, so the server reads it as a column
    // name.
    Exec(QStringLiteral("INSERT INTO QUERIES (ID, NOME, \"SQL\", DESCRICAO) VALUES (1, 'VENDAS_DIA', "
                        "'SELECT * FROM DOCUMENTOS WHERE DATA = CURRENT_DATE', 'Vendas do dia')"));
    OpenModule(false);
    EXPECT_EQ(fDM->GetQuery(QStringLiteral("vendas_dia")),
              QStringLiteral("SELECT * FROM DOCUMENTOS WHERE DATA = CURRENT_DATE"));
    // An unknown name gives an empty string and no exception, and the query is closed after a miss
    // too.
    EXPECT_EQ(fDM->GetQuery(QStringLiteral("nenhuma")), QString());
    EXPECT_FALSE(fDM->ibtQueries->Active());
}

TEST_F(ServicesTest, GeneratorsAreUpdatedInOrderAndCommitted)
{
    OpenModule(false);
    EXPECT_TRUE(fDM->UpdateGenerators());
    // Read through fDb, a connection apart from the module's. The list is compared whole, so a
    // changed order, an extra call or a missing one fails the test.
    EXPECT_EQ(tltest::RecordedCalls(*fDb),
              (QStringList{QStringLiteral("UPDATE_GENERATORS()"), QStringLiteral("UPDATE_MAIN_GENERATORS()"),
                           QStringLiteral("UPDATE_TAB_GENERATORS()"), QStringLiteral("UPDATE_VET_GENERATORS()")}));
    EXPECT_FALSE(fDM->SQLScriptError);
    EXPECT_FALSE(fDM->WorkUpdateTransaction->Active());
}

// The fault hits the third of the four procedures, so the fourth must not run. The caller gets
// EAbort, the exception that by Delphi convention shows no message; the error text stays in the
// SQLScriptError fields, no dialog is asked and the transaction does not stay open.
TEST_F(ServicesTest, AFailingGeneratorProcedureEndsTheCallSilentlyAndIsRecorded)
{
    tltest::SetProcedureFault(*fDb, QStringLiteral("UPDATE_TAB_GENERATORS"));
    OpenModule(false);
    EXPECT_THROW(fDM->UpdateGenerators(), EAbort);
    EXPECT_TRUE(fDM->SQLScriptError);
    EXPECT_TRUE(fDM->SQLScriptError_Text.contains(QStringLiteral("Falha simulada")))
        << fDM->SQLScriptError_Text.toStdString();
    EXPECT_FALSE(tltest::RecordedCalls(*fDb).contains(QStringLiteral("UPDATE_VET_GENERATORS()")));
    EXPECT_FALSE(fDM->WorkUpdateTransaction->Active());
    EXPECT_TRUE(fDialogs.Asked().isEmpty());
}

TEST_F(ServicesTest, RecalculatingSalePricesReturnsTheResult)
{
    // Chosen above 2147483647, the largest signed 32-bit value. Cut to 32 bits it would come back
    // as -94967296, so the result must stay 64-bit all the way.
    tltest::SetProcedureResult(*fDb, QStringLiteral("RECALCULAR_PRECOS_VENDA"), 4200000000LL);
    OpenModule(false);
    EXPECT_EQ(fDM->ExecSP_RECALCULAR_PRECOS_VENDA(), 4200000000LL);
}

TEST_F(ServicesTest, ScriptErrorsAreRecordedAndTheScriptGoesOn)
{
    OpenModule(false);
    fDM->FIBScript1->SetScript(QStringLiteral("INSERT INTO TAB_ANEXOS (ID, DESIGNACAO) VALUES (1, 'A');\n"
                                              "INSERT INTO TABELA_QUE_NAO_EXISTE VALUES (1);\n"
                                              "INSERT INTO TAB_ANEXOS (ID, DESIGNACAO) VALUES (2, 'B');\n"));
    fDM->FIBScript1->ExecuteScript();
    EXPECT_TRUE(fDM->SQLScriptError);
    // Counted from zero: the failing INSERT is the second of three. The count of 2 below shows
    // that the statements before and after it both took effect.
    EXPECT_EQ(fDM->SQLScriptError_LineIndex, 1);
    EXPECT_TRUE(fDM->SQLScriptError_SQL.contains(QStringLiteral("TABELA_QUE_NAO_EXISTE")));
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TAB_ANEXOS")).toInt(), 2);

    // Cleared by hand so that the next check sees the parse error and not the one left by the run
    // above.
    fDM->SQLScriptError = false;
    // The string literal and the parenthesis are never closed, so Parse itself must return false
    // and record an error, without the script being executed.
    fDM->FIBScript1->SetScript(QStringLiteral("INSERT INTO TAB_ANEXOS VALUES (3, 'sem fim"));
    EXPECT_FALSE(fDM->FIBScript1->Parse());
    EXPECT_TRUE(fDM->SQLScriptError);
    EXPECT_FALSE(fDM->SQLScriptError_Text.isEmpty());
}

TEST_F(ServicesTest, PrintTitlesReplaceTheirFirstLine)
{
    fDM->EmpresaNOME = QStringLiteral("Loja Centro");
    fDM->PrinterLinkTitles.HeaderCenter = {QStringLiteral("antigo"), QStringLiteral("segunda linha")};
    fDM->SetPrinterLinkTitle(QStringLiteral("Listagem de Clientes"), QStringLiteral("Clientes ativos"));
    EXPECT_EQ(fDM->PrinterLinkTitles.HeaderCenter,
              (QStringList{QStringLiteral("Listagem de Clientes"), QStringLiteral("segunda linha")}));
    EXPECT_EQ(fDM->PrinterLinkTitles.HeaderLeft, QStringList{QStringLiteral("Loja Centro")});
    EXPECT_EQ(fDM->PrinterLinkTitles.ReportTitle, QStringLiteral("Clientes ativos"));
}

TEST_F(ServicesTest, AgendaIntervalFromTheSettingsFileElseFromTheBranch)
{
    Exec(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, RELANCE_REFRESH, FILTROS_IMEDIATO) VALUES ('-', 90, 1)"));
    OpenModule(true);
    // The branch row already says 90, but it does not count until DataBaseInitiated is set.
    EXPECT_EQ(fDM->GetAgendaRefreshSeconds(), 0) << "no company opened";
    fDM->DataBaseInitiated = true;
    EXPECT_EQ(fDM->GetAgendaRefreshSeconds(), 90);
    UseSettings(QStringLiteral("[BackOffice]\nAgendaRefreshSeconds=15\n"));
    // The settings file is opened only after the module was first initialised, so InitializeVars
    // runs again to pick up its 15. The same controller is passed back in, which keeps the branch
    // settings for the filter checks below.
    fDM->InitializeVars(fDM->TabGeralController());
    EXPECT_EQ(fDM->AgendaRefreshSeconds(), 15);

    // FILTROS_IMEDIATO = 1 in the branch row gives delayed application with 500 and hides the
    // locked state image. The next test shows the opposite pair when there is no controller.
    const TGridViewFilterSettings filters = fDM->GetGridViewFilterSettings();
    EXPECT_TRUE(filters.ApplyDelayed);
    EXPECT_EQ(filters.ApplyDelay, 500);
    EXPECT_FALSE(filters.ShowLockedStateImage);
}

TEST_F(ServicesTest, GridFiltersApplyOnCellExitWithoutImmediateFilters)
{
    OpenModule(false);
    const TGridViewFilterSettings filters = fDM->GetGridViewFilterSettings();
    EXPECT_FALSE(filters.ApplyDelayed);
    EXPECT_TRUE(filters.ShowLockedStateImage);
}

TEST_F(ServicesTest, ABlobGoesToATemporaryFileNamedAfterTheLastNameComponent)
{
    Exec(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL, DOC_CABECALHO1) VALUES ('-', 'Cabeçalho da loja')"));
    Exec(QStringLiteral("INSERT INTO TAB_GERAL (FILIAL) VALUES ('001')"));
    OpenModule(false);
    // DBBLOBToFile writes into this folder, so the test makes sure it exists first.
    QDir().mkpath(fDM->TempDir);
    // Owned by the test body, so it is destroyed before TearDown frees the module whose work
    // database it uses.
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDM->WorkDatabase, nullptr, nullptr));
    // The order matters: '-' is expected ahead of '001', so the first record has the header text
    // and the second has NULL.
    ds->SetSelectSQL(QStringLiteral("SELECT FILIAL, DOC_CABECALHO1 FROM TAB_GERAL ORDER BY FILIAL"));
    ds->Open();
    // Passed in as the wished name and overwritten with the full path. Both slash kinds and the
    // drive colon separate components, so only "fatura 2024.v1.pdf" survives, with its inner dot
    // and space.
    QString name = QStringLiteral("..\\Anexos/C:\\fatura 2024.v1.pdf");
    ASSERT_TRUE(fDM->DBBLOBToFile(ds->FieldByName(QStringLiteral("DOC_CABECALHO1")), name));
    // The path after TempDir must be ".~", 14 digits, "_" and the kept name. The pattern is
    // anchored at both ends, so TempDir has to end with its own separator.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.~\\d{14}_fatura 2024\\.v1\\.pdf$"))
                    .match(name.mid(fDM->TempDir.size()))
                    .hasMatch())
        << name.toStdString();
    EXPECT_TRUE(name.startsWith(fDM->TempDir));
    // The file holds Windows-1252 bytes, hence the conversion before comparing the "ç".
    EXPECT_EQ(FromAnsi(tltest::ReadFileBytes(name)), QStringLiteral("Cabeçalho da loja"));
    EXPECT_TRUE(GTempFileList.contains(name));

    // The second record has no header text: a NULL field makes the call return false.
    ds->Next();
    QString empty = QStringLiteral("vazio.txt");
    EXPECT_FALSE(fDM->DBBLOBToFile(ds->FieldByName(QStringLiteral("DOC_CABECALHO1")), empty));
}

TEST_F(ServicesTest, ClosingAllWindowsAndAlertsGoToTheDialogs)
{
    fDM->CloseAllWindows();
    fDM->ShowAlert(QStringLiteral("Trovelink"), QStringLiteral("A executar a tarefa \"Loja\""), 65);
    ASSERT_EQ(fDialogs.Asked().size(), 2);
    EXPECT_EQ(fDialogs.Asked()[0].Kind, TScriptedOperatorDialogs::TQuestionKind::CloseAllWindows);
    // The flag is down again once the call has returned.
    EXPECT_FALSE(fDM->ClosingAllWindows());
    EXPECT_EQ(fDialogs.Asked()[1].Kind, TScriptedOperatorDialogs::TQuestionKind::Alert);
    EXPECT_EQ(fDialogs.Asked()[1].Text, QStringLiteral("A executar a tarefa \"Loja\""));
    EXPECT_EQ(fDialogs.Asked()[1].IconFlag, 65);
}

// Walks one record through the button numbers: 0 inserts, 1 posts, 2 edits and 3 deletes. The
// state is checked after the insert, post and edit steps, including a repeated post and a repeated
// edit, which must leave it unchanged.
TEST_F(ServicesTest, TheRecordButtonsOfTheAttachmentsView)
{
    OpenModule(false);
    std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(fDM->WorkDatabase, nullptr, nullptr));
    ds->SetSelectSQL(QStringLiteral("SELECT ID, DESIGNACAO FROM TAB_ANEXOS"));
    fDM->ExecuteAnexosRegistoButton(ds.get(), 0);
    EXPECT_EQ(ds->State(), dsInsert) << "a closed dataset is opened first";
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(7);
    ds->FieldByName(QStringLiteral("DESIGNACAO"))->SetAsString(QStringLiteral("Contrato"));
    fDM->ExecuteAnexosRegistoButton(ds.get(), 1);
    EXPECT_EQ(ds->State(), dsBrowse);
    fDM->ExecuteAnexosRegistoButton(ds.get(), 1);
    EXPECT_EQ(ds->State(), dsBrowse) << "posting outside an edit does nothing";
    fDM->ExecuteAnexosRegistoButton(ds.get(), 2);
    EXPECT_EQ(ds->State(), dsEdit);
    ds->FieldByName(QStringLiteral("DESIGNACAO"))->SetAsString(QStringLiteral("Contrato assinado"));
    fDM->ExecuteAnexosRegistoButton(ds.get(), 2);
    EXPECT_EQ(ds->State(), dsEdit) << "editing twice keeps the edit";
    fDM->ExecuteAnexosRegistoButton(ds.get(), 1);
    // Looked up through fDb, so the posted change must be visible outside the module's connection
    // without the test committing anything. The same holds for the delete below.
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT DESIGNACAO FROM TAB_ANEXOS WHERE ID = 7")).toString(),
              QStringLiteral("Contrato assinado"));
    fDM->ExecuteAnexosRegistoButton(ds.get(), 3);
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TAB_ANEXOS")).toInt(), 0);
}

} // namespace
