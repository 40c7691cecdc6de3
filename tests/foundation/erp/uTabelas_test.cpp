/*
 * Checks the entity classes for the ERP tables, using their metadata and live objects and no
 * database. A table of expected mappings drives one parameterised test, which compares each
 * class's TEntityClass and then creates an entity from it and sends a value through each column.
 * The other tests look at single columns, the types and defaults of members, access by column
 * name, code validation, and the settings passwords that are stored encoded. No state passes
 * between tests, so they can run in any order.
 */
#include "foundation/erp/uArtigos.h"
#include "foundation/erp/uTabelas.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// One row of expectations for an entity class. Info is a function and not a pointer to the
// metadata, so initialising kEntities does not call ClassInfo; that waits until a test or the name
// generator asks.
struct TEntityExpectation
{
    const TEntityClass *(*Info)();
    const char *Table;
    int ColumnCount;
    const char *Keys; // in key order, joined by ","
    TGeneratorKind Generator;
    const char *Sequence;

    // GoogleTest finds this friend by argument-dependent lookup and prints the class name in
    // failure messages instead of the raw bytes of the struct.
    friend void PrintTo(const TEntityExpectation &AExpected, std::ostream *AOut)
    {
        *AOut << AExpected.Info()->ClassName.toStdString();
    }
};

template <class E> const TEntityClass *InfoOf()
{
    return &E::ClassInfo();
}

// Adding or removing a mapped column means changing the count here and the grand total in
// UnitsListEverySeventeenClassesWith1060Columns. ARTIGOS appears twice because TARTIGOS and
// TARTIGOS2 both map it, with 129 and 8 columns.
const TEntityExpectation kEntities[] = {
    {InfoOf<TEMPRESAS>, "EMPRESAS", 6, "ID", TGeneratorKind::gkIdentityOrSequence, ""},
    {InfoOf<TPOS_TERMINAIS>, "POS_TERMINAIS", 84, "PK", TGeneratorKind::gkNone, ""},
    {InfoOf<TTAB_FILIAIS>, "TAB_FILIAIS", 4, "FILIAL_ID", TGeneratorKind::gkNone, "GEN_TAB_FILIAIS_ID"},
    {InfoOf<TTAB_SERIES>, "TAB_SERIES", 5, "SERIE_ID", TGeneratorKind::gkNone, "GEN_TAB_SERIES_ID"},
    {InfoOf<TTAB_GERAL>, "TAB_GERAL", 198, "FILIAL", TGeneratorKind::gkNone, ""},
    {InfoOf<TTAB_USER_FIELDS>, "TAB_USER_FIELDS", 179, "FILIAL", TGeneratorKind::gkNone, ""},
    {InfoOf<TTAB_TIPODOC>, "TAB_TIPODOC", 121, "CODIGO", TGeneratorKind::gkNone, ""},
    {InfoOf<TTAB_IVAS>, "TAB_IVAS", 24, "ID", TGeneratorKind::gkIdentityOrSequence, "GEN_TAB_IVAS_ID"},
    {InfoOf<TTAB_IVAS_MOTIVOS>, "TAB_IVAS_MOTIVOS", 4, "ID", TGeneratorKind::gkNone, ""},
    {InfoOf<TTAB_ARMAZENS>, "TAB_ARMAZENS", 11, "ID", TGeneratorKind::gkIdentityOrSequence, "GEN_TAB_ARMAZENS_ID"},
    {InfoOf<TARTIGOS>, "ARTIGOS", 129, "CODIGO", TGeneratorKind::gkNone, "GEN_ARTIGOS_ID"},
    {InfoOf<TARTIGOS2>, "ARTIGOS", 8, "CODIGO", TGeneratorKind::gkNone, "GEN_ARTIGOS_ID"},
    {InfoOf<TARTIGOS_PRECOS>, "ARTIGOS_PRECOS", 106, "CODIGO", TGeneratorKind::gkNone, "GEN_ARTIGOS_PRECOS_ID"},
    {InfoOf<TARTIGOS_COMPOSTOS>, "ARTIGOS_COMPOSTOS", 20, "ARTIGO_ID,CODIGO,ID", TGeneratorKind::gkNone,
     "GEN_ARTIGOS_COMPOSTOS_ID"},
    {InfoOf<TSTOCK_ARMAZENS>, "STOCK_ARMAZENS", 64, "ARTIGO_ID,CODIGO,ARMAZEM_ID,IS_NUMSERIE,IS_REFERENCIA,IS_LOTE",
     TGeneratorKind::gkNone, "GEN_STOCK_ARMAZENS_ID"},
    {InfoOf<TSTOCK_MOVIMENTOS>, "STOCK_MOVIMENTOS", 60, "GUID", TGeneratorKind::gkGuid, "GEN_STOCK_MOVIMENTOS_ID"},
    {InfoOf<TENCOMENDAS_MOVIMENTOS>, "ENCOMENDAS_MOVIMENTOS", 37, "GUID", TGeneratorKind::gkGuid,
     "GEN_ENCOMENDAS_MOVIMENTOS_ID"},
};

class EntityMapping : public testing::TestWithParam<TEntityExpectation>
{};

TEST_P(EntityMapping, TableKeysAndColumnsAreMapped)
{
    const TEntityExpectation &expected = GetParam();
    const TEntityClass &info = *expected.Info();
    EXPECT_EQ(info.TableName, QLatin1String(expected.Table));
    EXPECT_EQ(int(info.Columns.size()), expected.ColumnCount);
    EXPECT_EQ(info.Generator, expected.Generator);
    EXPECT_EQ(info.SequenceName, QLatin1String(expected.Sequence));

    QStringList keys;
    // KeyColumns holds indexes into Columns, so the names are resolved in key order. A key with
    // the right columns in another order fails, as with "ARTIGO_ID,CODIGO,ID".
    for (int index : info.KeyColumns)
        keys.append(info.Columns[size_t(index)].Name);
    EXPECT_EQ(keys.join(u','), QLatin1String(expected.Keys));

    QSet<QString> names;
    for (const TEntityColumn &column : info.Columns) {
        EXPECT_FALSE(names.contains(column.Name)) << qPrintable(column.Name);
        names.insert(column.Name);
        if (column.Type == TColumnType::ctString) {
            EXPECT_GT(column.Size, 0) << qPrintable(column.Name);
        }
        // Lookup by name ignores case, so the lower-case spelling has to land on the same index.
        EXPECT_EQ(info.IndexOfColumn(column.Name.toLower()), info.IndexOfColumn(column.Name));
    }

    // A fresh entity of every class reads null in its nullable members, and every column can
    // be written and read back through the generic access.
    std::unique_ptr<TEntity> entity = info.Create();
    ASSERT_TRUE(entity);
    // Compares addresses, not contents: the entity must point back to the very TEntityClass that
    // created it. This also tells apart two classes that share a table name.
    EXPECT_EQ(&entity->EntityClass(), &info);
    for (const TEntityColumn &column : info.Columns) {
        // Each sample is chosen to expose a lossy member: 1 << 40 does not fit in 32 bits, and 2.5
        // is exact in binary, so it can be compared without a tolerance.
        QVariant value;
        switch (column.Type) {
        case TColumnType::ctString: value = QStringLiteral("X"); break;
        case TColumnType::ctInteger: value = 7; break;
        case TColumnType::ctLargeInt: value = qint64(1) << 40; break;
        case TColumnType::ctBoolean: value = true; break;
        case TColumnType::ctFloat: value = 2.5; break;
        case TColumnType::ctDateTime: value = QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15)); break;
        case TColumnType::ctDate: value = QDate(2024, 2, 29); break;
        // The length is given because the data begins with a zero byte; read as a C string it
        // would end there and give an empty array.
        case TColumnType::ctBlob: value = QByteArray("\x00\x01\xff", 3); break;
        case TColumnType::ctGuid: value = QUuid::createUuid(); break;
        }
        // Write is expected to succeed even on columns whose IsWritable is false, such as GUID of
        // TSTOCK_MOVIMENTOS. The flag therefore does not block this access, and code that honours
        // it has to test it first.
        ASSERT_TRUE(column.Write(*entity, value)) << qPrintable(column.Name);
        EXPECT_TRUE(tlentity::SameValue(column.Type, column.Read(*entity), value)) << qPrintable(column.Name);
    }
}

// The class name serves as test name because GoogleTest needs unique names and the table name
// ARTIGOS would occur twice.
INSTANTIATE_TEST_SUITE_P(AllEntities, EntityMapping, testing::ValuesIn(kEntities),
                         [](const testing::TestParamInfo<TEntityExpectation> &AInfo) {
                             return AInfo.param.Info()->ClassName.toStdString();
                         });

TEST(EntityMapping, UnitsListEverySeventeenClassesWith1060Columns)
{
    // The two unit lists together must hold as many classes as kEntities has rows. The total is
    // the sum of the ColumnCount values there, 6 + 84 + 4 and so on up to 37, so a class left out
    // of its unit's list shows up here.
    const QList<const TEntityClass *> all = TabelasEntityClasses() + ArtigosEntityClasses();
    ASSERT_EQ(all.size(), 17);
    size_t columns = 0;
    for (const TEntityClass *info : all)
        columns += info->Columns.size();
    EXPECT_EQ(columns, 1060u);
}

TEST(EntityMapping, ColumnFlagsFollowTheirDeclarations)
{
    const TEntityClass &movs = TSTOCK_MOVIMENTOS::ClassInfo();
    const TEntityColumn *guid = movs.FindColumn(u"GUID");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->Type, TColumnType::ctGuid);
    EXPECT_TRUE(guid->IsKey());
    EXPECT_FALSE(guid->IsWritable());
    // Asked for in lower case on purpose: FindColumn ignores case as IndexOfColumn does.
    const TEntityColumn *data1 = movs.FindColumn(u"data_1");
    ASSERT_TRUE(data1);
    EXPECT_EQ(data1->Type, TColumnType::ctDate);

    const TEntityColumn *taxa = TTAB_IVAS::ClassInfo().FindColumn(u"TAXA");
    ASSERT_TRUE(taxa);
    EXPECT_EQ(taxa->Type, TColumnType::ctFloat);
    // Precision counts all digits and Scale those after the decimal point, so 10 and 4 leave six
    // digits before it.
    EXPECT_EQ(taxa->Precision, 10);
    EXPECT_EQ(taxa->Scale, 4);

    const TEntityClass &geral = TTAB_GERAL::ClassInfo();
    // The names are collected in column order, so the comparison fixes both which columns are
    // secret and their sequence. A new secret column has to be added at its place in the list.
    QStringList secrets;
    for (const TEntityColumn &column : geral.Columns)
        if (column.IsSecret())
            secrets.append(column.Name);
    EXPECT_EQ(secrets.join(u','),
              u"MAIL_POP_PASSWORD,MAIL_SMTP_PASSWORD,MAIL_GMAIL_TOKEN_ACCESS,MAIL_GMAIL_TOKEN_REFRESH,"
              u"SMS_PASSWORD,AT_WS_PASSWORD,PDF_PFX_PASSWORD,PDF_PFX_FILE_DATA"_qs);
    const TEntityColumn *header = geral.FindColumn(u"DOC_CABECALHO1");
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->Has(cfLazy));
    EXPECT_EQ(header->Type, TColumnType::ctBlob);
    EXPECT_TRUE(geral.FindColumn(u"FILIAL")->Has(cfRequired));
    EXPECT_FALSE(geral.FindColumn(u"LASTCHANGE")->IsWritable());

    EXPECT_EQ(TTAB_IVAS_MOTIVOS::ClassInfo().FindColumn(u"OBS")->Size, 255);
    EXPECT_EQ(TTAB_IVAS::ClassInfo().FindColumn(u"NO_SUCH_COLUMN"), nullptr);
}

TEST(EntityMembers, NotNullableMembersArePlainValuesAndOthersOptional)
{
    // These checks run at compile time, and decltype does not evaluate its operand, so no entity
    // is built. decay_t drops const and reference, which lets a getter return by value or by
    // reference.
    static_assert(std::is_same_v<std::decay_t<decltype(TSTOCK_MOVIMENTOS().ID())>, qint64>);
    static_assert(std::is_same_v<std::decay_t<decltype(TSTOCK_MOVIMENTOS().STK_OK())>, bool>);
    static_assert(std::is_same_v<std::decay_t<decltype(TSTOCK_MOVIMENTOS().GUID())>, QUuid>);
    static_assert(std::is_same_v<std::decay_t<decltype(TSTOCK_MOVIMENTOS().QTD())>, std::optional<double>>);
    static_assert(std::is_same_v<std::decay_t<decltype(TTAB_IVAS().DESIGNACAO())>, std::optional<QString>>);
    static_assert(std::is_same_v<std::decay_t<decltype(TTAB_GERAL().PDF_PFX_FILE_DATA())>, std::optional<QByteArray>>);

    TSTOCK_MOVIMENTOS movement;
    EXPECT_EQ(movement.ID(), 0);
    EXPECT_FALSE(movement.QTD().has_value());
    movement.SetQTD(3);
    EXPECT_EQ(movement.QTD(), 3.0);
    // A null written through the generic access gives the zero of a not-nullable member.
    movement.SetID(5);
    const TEntityColumn *id = movement.EntityClass().FindColumn(u"ID");
    ASSERT_TRUE(id->Write(movement, QVariant()));
    EXPECT_EQ(movement.ID(), 0);
    // A null column reads as an invalid QVariant, not as a zero of its type.
    EXPECT_FALSE(movement.ColumnValue(movement.EntityClass().IndexOfColumn(u"QTD_A")).isValid());
}

TEST(EntityMembers, MembersAreReachedByColumnName)
{
    TARTIGOS_PRECOS precos;
    // Ties the constant to the members: a NUM_PRECOS_VENDA larger than the number of PRECO_VENDA
    // members makes SetMemberValue fail. Level 5 stores 50 and level 20 stores 200, so a swapped
    // pair would show.
    for (int level = 1; level <= NUM_PRECOS_VENDA; ++level)
        ASSERT_TRUE(precos.SetMemberValue(QStringLiteral("PRECO_VENDA%1").arg(level), 10.0 * level));
    EXPECT_EQ(precos.PRECO_VENDA5(), 50.0);
    EXPECT_EQ(precos.PRECO_VENDA20(), 200.0);
    EXPECT_EQ(precos.GetMemberValue(u"preco_venda5").toDouble(), 50.0);

    // Text digits convert; a text that is no number, an empty value and an unknown name fail
    // and leave the member alone.
    EXPECT_TRUE(precos.SetMemberValue(u"MARGEM_LUCRO3", QStringLiteral("12.5")));
    EXPECT_EQ(precos.MARGEM_LUCRO3(), 12.5);
    EXPECT_FALSE(precos.SetMemberValue(u"MARGEM_LUCRO3", QStringLiteral("doze")));
    // SetMemberValue is stricter than TEntityColumn::Write, which took an empty QVariant for ID in
    // the test above and reset the member to zero.
    EXPECT_FALSE(precos.SetMemberValue(u"MARGEM_LUCRO3", QVariant()));
    EXPECT_EQ(precos.MARGEM_LUCRO3(), 12.5);
    EXPECT_FALSE(precos.SetMemberValue(u"PRECO_VENDA21", 1.0));
    QVariant value = 99;
    EXPECT_FALSE(precos.TryGetMemberValue(u"PRECO_VENDA21", value));
    EXPECT_FALSE(precos.GetMemberValue(u"PRECO_VENDA21").isValid());
    // A null member is still a known one: the call returns true and replaces the 99 with an
    // invalid QVariant. GetMemberValue gives an invalid QVariant in both cases, so
    // TryGetMemberValue is the way to tell a null from an unknown name.
    EXPECT_TRUE(precos.TryGetMemberValue(u"PV1_DESC1", value));
    EXPECT_FALSE(value.isValid());

    TTAB_IVAS iva;
    EXPECT_FALSE(iva.SetMemberValue(u"ID", qint64(1) << 40)); // beyond 32 bits
    // A fraction is refused and not rounded, while 23.0 below is accepted because it converts to
    // an integer without loss.
    EXPECT_FALSE(iva.SetMemberValue(u"ID", 1.5));
    EXPECT_TRUE(iva.SetMemberValue(u"ID", 23.0));
    EXPECT_EQ(iva.ID(), 23);
    EXPECT_FALSE(iva.SetMemberValue(u"INACTIVO", QStringLiteral("talvez")));
    EXPECT_TRUE(iva.SetMemberValue(u"INACTIVO", 1));
    EXPECT_EQ(iva.INACTIVO(), true);
}

TEST(EntityMembers, NewArticleHasItsDefaults)
{
    // Taken before the constructor runs, since DATA_REGISTO defaults to the time of construction
    // and must not be earlier than this.
    const QDateTime before = QDateTime::currentDateTime();
    TARTIGOS artigo;
    ASSERT_TRUE(artigo.DATA_REGISTO().has_value());
    EXPECT_GE(*artigo.DATA_REGISTO(), before);
    // OPERADOR starts as an empty text, which is a value and not null; NOME and TEM_LOTES further
    // down start as null.
    ASSERT_TRUE(artigo.OPERADOR().has_value());
    EXPECT_TRUE(artigo.OPERADOR()->isEmpty());
    EXPECT_EQ(artigo.MOVIMENTA_STOCK(), true);
    for (const char16_t *flag : {u"FACTOR_QTD_PRECOS", u"INVISIVEL_PESQUISAS", u"SEM_PRECO", u"POS_MOVIMENTA_PONTOS",
                                 u"POS_BOTOES_RAPIDOS", u"POS_UTILIZAR"})
        EXPECT_EQ(artigo.GetMemberValue(flag), QVariant(false)) << QString::fromUtf16(flag).toStdString();
    EXPECT_FALSE(artigo.NOME().has_value());
    EXPECT_FALSE(artigo.TEM_LOTES().has_value());

    artigo.SetNOME(QStringLiteral("Parafuso"));
    artigo.SetMOVIMENTA_STOCK(false);
    // Clear brings back the state of a new article, defaults included: MOVIMENTA_STOCK returns to
    // true and not to null.
    artigo.Clear();
    EXPECT_FALSE(artigo.NOME().has_value());
    EXPECT_EQ(artigo.MOVIMENTA_STOCK(), true);
}

struct TCodeCase
{
    const char16_t *Code;
    bool Valid;

    friend void PrintTo(const TCodeCase &ACase, std::ostream *AOut)
    {
        *AOut << '"' << QString::fromUtf16(ACase.Code).toStdString() << '"';
    }
};

class SerieCode : public testing::TestWithParam<TCodeCase>
{};

// Series and branch codes follow the same rule, so each case goes through both functions. U+00C7
// is an upper-case letter but lies outside A to Z, and a lone dash is valid.
TEST_P(SerieCode, AcceptsOneToThreeUpperCaseLettersDigitsOrDashes)
{
    const QString code = QString::fromUtf16(GetParam().Code);
    EXPECT_EQ(IsValidSerieCode(code), GetParam().Valid);
    EXPECT_EQ(IsValidFilialCode(code), GetParam().Valid);
}

// Names are built from the index, as in Invalid0 or Valid5, because codes may be empty or hold
// spaces and dashes, which GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Codes, SerieCode,
                         testing::Values(TCodeCase{u"", false}, TCodeCase{u"ABCD", false}, TCodeCase{u"a", false},
                                         TCodeCase{u"1 2", false}, TCodeCase{u"\u00C7", false}, TCodeCase{u"-", true},
                                         TCodeCase{u"1", true}, TCodeCase{u"A1", true}, TCodeCase{u"Z-9", true}),
                         [](const testing::TestParamInfo<TCodeCase> &AInfo) {
                             return (AInfo.param.Valid ? "Valid" : "Invalid") + std::to_string(AInfo.index);
                         });

TEST(SettingsPasswords, StoredFormIsReversedHex)
{
    // The bytes 61 62 63 are written as "616263", and the whole text is then reversed digit by
    // digit, giving "362616".
    EXPECT_EQ(EncodeSettingsPassword(u"abc"_qs), u"362616"_qs);
    EXPECT_EQ(DecodeSettingsPassword(u"362616"_qs), u"abc"_qs);
    // Windows-1252: the euro sign is the byte 80h.
    EXPECT_EQ(EncodeSettingsPassword(u"\u20AC1"_qs), u"1308"_qs);
    EXPECT_EQ(DecodeSettingsPassword(u"1308"_qs), u"\u20AC1"_qs);
    EXPECT_EQ(EncodeSettingsPassword(QString()), QString());
    // A stored text of odd length reads with a leading zero digit after reversal ("6" ->
    // "06"); a pair that is no hex number gives the byte 0.
    EXPECT_EQ(DecodeSettingsPassword(u"6"_qs), QString(QChar(6)));
    // Reversed, the text is "61ZZ": 61 is the letter a, and ZZ becomes the zero byte instead of
    // ending the decoding.
    EXPECT_EQ(DecodeSettingsPassword(u"ZZ16"_qs), u"a"_qs + QChar(0));
}

// GetMemberValue shows the text as stored, while the typed accessors encode and decode. The
// setters encode even while ROW_VERSION is null, so a mail password written to such a row reads
// back in encoded form until the version reaches 1.
TEST(SettingsPasswords, AccessorsEncodeOnWriteAndDecodeAsTheRowVersionSays)
{
    TTAB_GERAL geral;
    geral.SetMAIL_POP_PASSWORD(u"abc"_qs);
    geral.SetAT_WS_PASSWORD(u"abc"_qs);
    EXPECT_EQ(geral.GetMemberValue(u"MAIL_POP_PASSWORD"), QVariant(u"362616"_qs));
    EXPECT_EQ(geral.GetMemberValue(u"AT_WS_PASSWORD"), QVariant(u"362616"_qs));

    // ROW_VERSION null: the mail password reads as stored, the web-service one decoded.
    EXPECT_EQ(geral.MAIL_POP_PASSWORD(), u"362616"_qs);
    EXPECT_EQ(geral.AT_WS_PASSWORD(), u"abc"_qs);
    geral.SetROW_VERSION(0);
    EXPECT_EQ(geral.MAIL_POP_PASSWORD(), u"362616"_qs);
    geral.SetROW_VERSION(1);
    EXPECT_EQ(geral.MAIL_POP_PASSWORD(), u"abc"_qs);

    // Null stays null when written; empty stays empty.
    geral.SetMAIL_SMTP_PASSWORD(std::nullopt);
    EXPECT_FALSE(geral.GetMemberValue(u"MAIL_SMTP_PASSWORD").isValid());
    // An empty QString is a value inside the optional, unlike std::nullopt, so the column becomes
    // empty text and not null.
    geral.SetSMS_PASSWORD(QString());
    EXPECT_EQ(geral.GetMemberValue(u"SMS_PASSWORD"), QVariant(QString()));
    // A decoded read of a null column has a value: the empty text.
    geral.SetPDF_PFX_PASSWORD(std::nullopt);
    ASSERT_TRUE(geral.PDF_PFX_PASSWORD().has_value());
    EXPECT_TRUE(geral.PDF_PFX_PASSWORD()->isEmpty());
    ASSERT_TRUE(geral.MAIL_SMTP_PASSWORD().has_value()); // ROW_VERSION 1: decoded
    // Without a version the mail password is read as stored, so the null comes through again
    // instead of the empty text that decoding gives.
    geral.SetROW_VERSION(std::nullopt);
    EXPECT_FALSE(geral.MAIL_SMTP_PASSWORD().has_value());

    EXPECT_EQ(geral.AUTO_LOGOFF(), 0);
    geral.SetAUTO_LOGOFF(15);
    EXPECT_EQ(geral.AUTO_LOGOFF(), 15);
}

TEST(SettingsPasswords, DumpShowsNoSecret)
{
    TTAB_GERAL geral;
    geral.SetFILIAL(u"-"_qs);
    geral.SetROW_VERSION(1);
    geral.SetMAIL_POP_PASSWORD(u"segredo"_qs);
    geral.SetMAIL_GMAIL_TOKEN_REFRESH(u"token-refrescar"_qs);
    geral.SetPDF_PFX_FILE_DATA(QByteArray("certificado"));
    geral.SetEMPRESA_NOME(u"Empresa"_qs);
    const QString dump = geral.DumpText();
    EXPECT_TRUE(dump.startsWith(u"TTAB_GERAL(FILIAL=\"-\""_qs)) << dump.left(40).toStdString();
    EXPECT_TRUE(dump.contains(u"EMPRESA_NOME=\"Empresa\""_qs));
    // A secret with a value is masked, but a null one is still shown as null, so the dump tells
    // whether it is set.
    EXPECT_TRUE(dump.contains(u"MAIL_POP_PASSWORD=***"_qs));
    EXPECT_TRUE(dump.contains(u"MAIL_SMTP_PASSWORD=null"_qs));
    QString debugText;
    // The temporary QDebug writes to the string and is destroyed at the end of the statement, so
    // the text is complete on the next line. The check uses contains because QDebug may add
    // spacing around the dump.
    QDebug(&debugText) << geral;
    EXPECT_TRUE(debugText.contains(dump));
    // The encoded password is searched for as well, since that is what the column holds and
    // DecodeSettingsPassword turns it straight back into the plain text.
    for (const QString &secret :
         {u"segredo"_qs, EncodeSettingsPassword(u"segredo"_qs), u"token-refrescar"_qs, u"certificado"_qs}) {
        EXPECT_FALSE(dump.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(debugText.contains(secret)) << secret.toStdString();
    }
}

} // namespace
