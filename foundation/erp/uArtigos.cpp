/*
 * Maps the article entities to their tables and implements the part of the article controller that
 * loads, saves, checks, copies and audits articles and expands composite ones. Entities come from
 * the object manager, while direct look-ups go through ReadFirstRow on one shared dataset and
 * single writes through ExecuteWrite, which commits as it leaves. ARTIGO and ARTIGO_PRECOS return
 * the loaded entity or an empty one the controller owns until it is saved. ProcessComposto builds
 * a tree of copies and then clears the controller, so entity pointers obtained earlier are no
 * longer valid after it.
 */
#include "foundation/erp/uArtigos.h"

#include "foundation/util/MyUtils.h"
#include "platform/core/tlScopeGuard.h"

void TARTIGOS::Clear()
{
    // The base call must come first, or it would wipe the defaults set below.
    TEntity::Clear();
    FDATA_REGISTO = QDateTime::currentDateTime();
    FOPERADOR = QString();
    FFACTOR_QTD_PRECOS = false;
    FINVISIVEL_PESQUISAS = false;
    FSEM_PRECO = false;
    FPOS_MOVIMENTA_PONTOS = false;
    FPOS_BOTOES_RAPIDOS = false;
    FPOS_UTILIZAR = false;
    FMOVIMENTA_STOCK = true;
}

// The .def files that declared the members in the header are included again here, this time with
// the column macros producing descriptions, so one list of columns serves both.
#define TL_COLUMN TL_DESCRIBE_COLUMN
#define TL_ACCESSED_COLUMN TL_DESCRIBE_COLUMN

// TARTIGOS and TARTIGOS2 describe the same table and name the same generator; they differ in the
// columns their .def files list.
TL_BEGIN_ENTITY_INFO(TARTIGOS, "ARTIGOS", gkNone, "GEN_ARTIGOS_ID")
#include "foundation/erp/entities/TARTIGOS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TARTIGOS2, "ARTIGOS", gkNone, "GEN_ARTIGOS_ID")
#include "foundation/erp/entities/TARTIGOS2.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TARTIGOS_PRECOS, "ARTIGOS_PRECOS", gkNone, "GEN_ARTIGOS_PRECOS_ID")
#include "foundation/erp/entities/TARTIGOS_PRECOS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TARTIGOS_COMPOSTOS, "ARTIGOS_COMPOSTOS", gkNone, "GEN_ARTIGOS_COMPOSTOS_ID")
#include "foundation/erp/entities/TARTIGOS_COMPOSTOS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TSTOCK_ARMAZENS, "STOCK_ARMAZENS", gkNone, "GEN_STOCK_ARMAZENS_ID")
#include "foundation/erp/entities/TSTOCK_ARMAZENS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TSTOCK_MOVIMENTOS, "STOCK_MOVIMENTOS", gkGuid, "GEN_STOCK_MOVIMENTOS_ID")
#include "foundation/erp/entities/TSTOCK_MOVIMENTOS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TENCOMENDAS_MOVIMENTOS, "ENCOMENDAS_MOVIMENTOS", gkGuid, "GEN_ENCOMENDAS_MOVIMENTOS_ID")
#include "foundation/erp/entities/TENCOMENDAS_MOVIMENTOS.def"
TL_END_ENTITY_INFO

#undef TL_COLUMN
#undef TL_ACCESSED_COLUMN

QList<const TEntityClass *> ArtigosEntityClasses()
{
    return {&TARTIGOS::ClassInfo(),
            &TARTIGOS2::ClassInfo(),
            &TARTIGOS_PRECOS::ClassInfo(),
            &TARTIGOS_COMPOSTOS::ClassInfo(),
            &TSTOCK_ARMAZENS::ClassInfo(),
            &TSTOCK_MOVIMENTOS::ClassInfo(),
            &TENCOMENDAS_MOVIMENTOS::ClassInfo()};
}

// --- TCompostoItem

TARTIGOS_COMPOSTOS *TCompostoItem::Entity()
{
    if (!fEntity)
        fEntity = std::make_unique<TARTIGOS_COMPOSTOS>();
    return fEntity.get();
}

// --- TArtigoController

namespace {

void CommitIfActive(TFIBTransaction *ATransaction)
{
    // A null or inactive transaction is left alone, so guards can call this on any way out.
    if (ATransaction && ATransaction->Active())
        ATransaction->Commit();
}

// A composition deeper than this is not expanded further.
constexpr int MaxCompostoDepth = 50;

} // namespace

TArtigoController::TArtigoController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                                     TFIBTransaction *AWriteTransaction, bool AShareTransactions)
    : TOrmControllerBase(ADatabase, AReadTransaction, AWriteTransaction, AShareTransactions)
{
    // UpdateToSync builds its statements from this table name, including those for the tables with
    // the suffixes _GRELHAS, _PRECOS and _IDIOMAS.
    fDBTableName = QStringLiteral("ARTIGOS");
    fDBPrimaryKeys = QStringLiteral("CODIGO");
    fCompostoWithRecurrence = true;
}

TArtigoController::~TArtigoController()
{
    fCompostoItems.clear();
    // The plain pointers may refer to the owned new entities, so they are dropped before those are
    // destroyed.
    ForgetArtigo();
    fNewArtigo.reset();
    fNewArtigoPrecos.reset();
}

void TArtigoController::SetSettingsControllers(TTabGeralController *ATabGeral, TTabIvasController *ATabIvas)
{
    fTabGeral = ATabGeral;
    fTabIvas = ATabIvas;
}

TTabGeralController *TArtigoController::TabGeral() const
{
    return fTabGeral ? fTabGeral : GTabGeralController;
}

TTabIvasController *TArtigoController::TabIvas() const
{
    return fTabIvas ? fTabIvas : GTabIvasController;
}

void TArtigoController::ForgetArtigo()
{
    fDBArtigo = nullptr;
    fDBArtigoPrecos = nullptr;
}

TARTIGOS *TArtigoController::ARTIGO()
{
    // fDBArtigo is a plain pointer to either a manager's entity or fNewArtigo. After a failed load
    // it is null, and the next call here hands out the new entity, with whatever was already set
    // in it.
    if (!fDBArtigo) {
        if (!fNewArtigo)
            fNewArtigo = std::make_unique<TARTIGOS>();
        fDBArtigo = fNewArtigo.get();
    }
    return fDBArtigo;
}

TARTIGOS_PRECOS *TArtigoController::ARTIGO_PRECOS()
{
    if (!fDBArtigoPrecos) {
        if (!fNewArtigoPrecos)
            fNewArtigoPrecos = std::make_unique<TARTIGOS_PRECOS>();
        fDBArtigoPrecos = fNewArtigoPrecos.get();
    }
    return fDBArtigoPrecos;
}

bool TArtigoController::Load(const QVariant &AKey)
{
    // An unusable key returns before LoadArtigo, so the article loaded earlier stays current;
    // LoadArtigo with an empty code forgets it.
    if (!AKey.isValid() || AKey.isNull() || AKey.toString().isEmpty())
        return false;
    return LoadArtigo(AKey.toString());
}

bool TArtigoController::LoadArtigo(const QString &ACodigo)
{
    // The old article is forgotten before the search, so a miss cannot leave it looking like the
    // result.
    fDBArtigo = nullptr;
    if (ACodigo.isEmpty())
        return false;
    TARTIGOS *found = fOrmManager->Find<TARTIGOS>(ACodigo);
    // The database compares without trailing blanks; the key must match exactly.
    if (found && found->CODIGO() == ACodigo)
        fDBArtigo = found;
    return fDBArtigo != nullptr;
}

bool TArtigoController::LoadArtigoPrecos(const QString &ACodigo)
{
    fDBArtigoPrecos = nullptr;
    if (ACodigo.isEmpty())
        return false;
    TARTIGOS_PRECOS *found = fOrmManager->Find<TARTIGOS_PRECOS>(ACodigo);
    // Same exact comparison as in LoadArtigo: a row for "A1" does not answer a request for "A1 ".
    if (found && found->CODIGO() == ACodigo)
        fDBArtigoPrecos = found;
    return fDBArtigoPrecos != nullptr;
}

bool TArtigoController::SaveArtigo()
{
    return SaveArtigo(ARTIGO());
}

bool TArtigoController::SaveArtigo(TARTIGOS *AEntity)
{
    if (!AEntity)
        return false;
    TStateFlagScope saving(fIsSaving);
    try {
        // Only an entity that has no ID yet and is unknown to the manager is inserted outright;
        // one already attached goes through SaveOrUpdate whatever its ID.
        if (AEntity->ID() < 1 && !fOrmManager->IsAttached(AEntity))
            fOrmManager->Save(AEntity);
        else
            fOrmManager->SaveOrUpdate(AEntity);
        // Flush is inside the try block so that errors from the statements it sends also turn into
        // false.
        fOrmManager->Flush();
    } catch (const EDatabaseError &) {
        return false;
    }
    // Ownership is given up only after the flush succeeded. Release does not delete, so fDBArtigo
    // still points to the saved entity.
    if (AEntity == fNewArtigo.get())
        (void)fNewArtigo.release(); // the manager owns it now
    return true;
}

bool TArtigoController::SaveArtigoPrecos()
{
    return SaveArtigoPrecos(ARTIGO_PRECOS());
}

bool TArtigoController::SaveArtigoPrecos(TARTIGOS_PRECOS *AEntity)
{
    if (!AEntity)
        return false;
    TStateFlagScope saving(fIsSaving);
    try {
        // Price rows have no separate insert path; the manager decides between insert and update.
        fOrmManager->SaveOrUpdate(AEntity);
        fOrmManager->Flush();
    } catch (const EDatabaseError &) {
        return false;
    }
    if (AEntity == fNewArtigoPrecos.get())
        (void)fNewArtigoPrecos.release();
    return true;
}

void TArtigoController::Clear()
{
    TOrmControllerBase::Clear();
    // Pointers go before the entities they may refer to, so ARTIGO and ARTIGO_PRECOS start again
    // from new empty ones.
    ForgetArtigo();
    fNewArtigo.reset();
    fNewArtigoPrecos.reset();
}

void TArtigoController::ReadFirstRow(const QString &ASQL, const QVariantMap &AParams,
                                     const std::function<void(TpFIBDataSet &)> &AReadRow)
{
    // Declared before anything can throw, so the shared dataset is closed even when Open or
    // AReadRow fails. AReadRow must copy what it needs and must not start another look-up, which
    // would close the dataset under it.
    auto closeQuery = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(ASQL);
    for (auto it = AParams.begin(); it != AParams.end(); ++it)
        fReadQry->ParamByName(it.key())->SetValue(it.value());
    fReadQry->Open();
    if (!fReadQry->IsEmpty())
        AReadRow(*fReadQry);
}

QVariant TArtigoController::ReadValue(const QString &ASQL, const QVariantMap &AParams)
{
    // Stays invalid when there is no row, which callers use as their test for existence.
    QVariant value;
    ReadFirstRow(ASQL, AParams, [&](TpFIBDataSet &ADataSet) { value = ADataSet.Fields()[0]->Value(); });
    return value;
}

qint64 TArtigoController::ExecuteWrite(const QString &ASQL, const QVariantMap &AParams)
{
    // The guard runs after the return value has been computed, so the row count is read before the
    // query closes. It also commits when ExecQuery throws.
    auto finish = Finally([this] {
        fWriteSQL->Close();
        CommitIfActive(fWriteSQL->Transaction());
    });
    fWriteSQL->Close();
    fWriteSQL->SetSQL(ASQL);
    for (auto it = AParams.begin(); it != AParams.end(); ++it)
        fWriteSQL->ParamByName(it.key())->SetValue(it.value());
    fWriteSQL->ExecQuery();
    return fWriteSQL->RowsAffected();
}

bool TArtigoController::Locate(const QString &ACodigo, QVariantList &AReturnFields)
{
    if (ACodigo.isEmpty())
        return false;
    bool found = false;
    ReadFirstRow(QStringLiteral("SELECT * FROM ARTIGOS WHERE CODIGO=:C"), {{QStringLiteral("C"), ACodigo}},
                 [&](TpFIBDataSet &ADataSet) {
                     // The list is both input and output: {"CODIGO", "XPTO"} comes back as the
                     // code and an invalid value if the row has no XPTO column. Names are
                     // overwritten, so a list cannot be reused for a second call.
                     for (QVariant &item : AReturnFields) {
                         TField *field = ADataSet.FindField(item.toString());
                         item = field ? field->Value() : QVariant();
                     }
                     found = true;
                 });
    return found;
}

bool TArtigoController::SetLocalArmazem(const QString &ACodigo, const QString &ALocal, qint32 AArmazem)
{
    if (ACodigo.isEmpty() || AArmazem <= 0)
        return false;
    // Only an existing stock row is updated; without one for this article and warehouse the result
    // is false and nothing is inserted.
    return ExecuteWrite(
               QStringLiteral("UPDATE STOCK_ARMAZENS SET LOCALIZACAO=:L WHERE ARTIGO_ID=:C AND ARMAZEM_ID=:A"),
               {{QStringLiteral("L"), ALocal}, {QStringLiteral("C"), ACodigo}, {QStringLiteral("A"), AArmazem}})
           > 0;
}

bool TArtigoController::UpdateToSync(const QString &ACodigo)
{
    if (ACodigo.isEmpty())
        return false;
    // One guard covers all the updates below, so they share a single commit at the end instead of
    // one each as ExecuteWrite would give.
    auto finish = Finally([this] {
        fWriteSQL->Close();
        CommitIfActive(fWriteSQL->Transaction());
    });
    auto touch = [&](const QString &ASQL) {
        fWriteSQL->Close();
        fWriteSQL->SetSQL(ASQL);
        fWriteSQL->ParamByName(QStringLiteral("C"))->SetValue(ACodigo);
        fWriteSQL->ExecQuery();
        return fWriteSQL->RowsAffected();
    };
    // The table name is the controller's own setting.
    if (touch(QStringLiteral("UPDATE ") + fDBTableName + QStringLiteral(" SET ID=ID WHERE CODIGO=:C")) < 1)
        return false;
    touch(QStringLiteral("UPDATE ") + fDBTableName + QStringLiteral("_GRELHAS SET ID=ID WHERE CODIGO=:C"));
    touch(QStringLiteral("UPDATE ") + fDBTableName + QStringLiteral("_PRECOS SET ID=ID WHERE CODIGO=:C"));
    // The languages table holds the article code in ARTIGO_ID, not CODIGO. Row counts of these
    // three updates are ignored, as an article may have no such rows.
    touch(QStringLiteral("UPDATE ") + fDBTableName + QStringLiteral("_IDIOMAS SET ID=ID WHERE ARTIGO_ID=:C"));
    return true;
}

bool TArtigoController::CheckIsTrovelinkPresent()
{
    // Asks Firebird's system catalogue whether ARTIGOS has the column TL$FLAG; no article data is
    // read.
    const QVariant value = ReadValue(QStringLiteral("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME='TL$FLAG' "
                                                    "AND RDB$RELATION_NAME='ARTIGOS'"),
                                     {});
    return value.isValid();
}

bool TArtigoController::HasDocuments(const QString &ACodigo)
{
    if (ACodigo.isEmpty())
        return false;
    // Each pair is a lines table and its header table. The names go into the SQL text because
    // identifiers cannot be parameters; the article code stays a parameter.
    static const char *const kTables[][2] = {
        {"DOCUMENTOS_LINHAS", "DOCUMENTOS"}, {"ENCOMENDAS_LINHAS", "ENCOMENDAS"}, {"ORCAMENTOS_LINHAS", "ORCAMENTOS"}};
    for (const auto &tables : kTables) {
        // Number, type, year and series together identify a document, so all four are needed to
        // join a line to its header. Only headers with DESTINO=0 count.
        const QString sql = QStringLiteral("SELECT FIRST 1 1 FROM %1 DL INNER JOIN %2 D ON (D.NUMERO=DL.NUMERO AND "
                                           "D.TIPO_DOC=DL.TIPO_DOC AND D.ANO=DL.ANO AND D.SERIE=DL.SERIE) WHERE "
                                           "(D.DESTINO=0) AND (DL.REF_ARTIGO=:C)")
                                .arg(QLatin1StringView(tables[0]), QLatin1StringView(tables[1]));
        if (ReadValue(sql, {{QStringLiteral("C"), ACodigo}}).isValid())
            return true;
    }
    return false;
}

bool TArtigoController::HasMovements(const QString &ACodigo)
{
    if (ACodigo.isEmpty())
        return false;
    // The code read back is compared again because the database ignores trailing blanks, so "A1 "
    // would otherwise match rows of "A1".
    if (ReadValue(QStringLiteral("SELECT FIRST 1 A.ARTIGO_ID FROM STOCK_MOVIMENTOS A WHERE (A.ARTIGO_ID=:C)"),
                  {{QStringLiteral("C"), ACodigo}})
            .toString()
        == ACodigo)
        return true;
    // Looks at document lines without their headers, so unlike HasDocuments it counts them
    // whatever their DESTINO.
    return ReadValue(QStringLiteral("SELECT FIRST 1 A.REF_ARTIGO FROM DOCUMENTOS_LINHAS A WHERE (A.REF_ARTIGO=:C)"),
                     {{QStringLiteral("C"), ACodigo}})
               .toString()
           == ACodigo;
}

bool TArtigoController::HasCompostos(const QString &ACodigo)
{
    if (ACodigo.isEmpty())
        return false;
    return ReadValue(QStringLiteral("SELECT FIRST 1 ARTIGO_ID FROM ARTIGOS_COMPOSTOS WHERE (ARTIGO_ID=:C)"),
                     {{QStringLiteral("C"), ACodigo}})
               .toString()
           == ACodigo;
}

bool TArtigoController::HasGrelhas(const QString &ACodigo)
{
    if (ACodigo.isEmpty())
        return false;
    // Cancelled rows, those with ANULADO other than 0, do not count.
    return ReadValue(QStringLiteral("SELECT FIRST 1 CODIGO FROM ARTIGOS_GRELHAS WHERE (CODIGO=:C AND ANULADO=0)"),
                     {{QStringLiteral("C"), ACodigo}})
               .toString()
           == ACodigo;
}

TTipoComposto TArtigoController::GetTipoComposto(const QString &ACodigo)
{
    if (ACodigo.isEmpty())
        return tcSimples;
    const QVariant value = ReadValue(QStringLiteral("SELECT FIRST 1 TIPO_COMPOSTO FROM ARTIGOS WHERE (CODIGO=:C)"),
                                     {{QStringLiteral("C"), ACodigo}});
    // An unknown article answers tcSimples, the same as one that is not composite.
    return value.isValid() ? static_cast<TTipoComposto>(value.toInt()) : tcSimples;
}

void TArtigoController::ProcessComposto(const QString &ACodigo, TCompostoItems *AItems)
{
    QStringList path;
    TCompostoItems &items = AItems ? *AItems : fCompostoItems;
    items.clear();
    // The component lines belong to the manager only while the tree is built.
    auto clear = Finally([this] { Clear(); });
    ExpandComposto(ACodigo, items, nullptr, path);
}

void TArtigoController::ExpandComposto(const QString &ACodigo, TCompostoItems &AItems, TCompostoItem *AParent,
                                       QStringList &APath)
{
    // The path holds the codes from the root down to here. Sizes 0 to 50 pass, which gives 51
    // expanded levels. If A contains B and B contains A, the inner A appears as a node but gets no
    // children.
    if (APath.size() > MaxCompostoDepth || APath.contains(ACodigo, Qt::CaseInsensitive) || !HasCompostos(ACodigo))
        return;
    APath.append(ACodigo);
    TCriteria criteria;
    criteria.Add(QStringLiteral("ARTIGO_ID"), ACodigo).OrderBy(QStringLiteral("ORDEM"));
    const QList<TARTIGOS_COMPOSTOS *> lines = fOrmManager->List<TARTIGOS_COMPOSTOS>(criteria);
    const size_t first = AItems.size();
    for (const TARTIGOS_COMPOSTOS *line : lines) {
        // Each line is copied into an entity the node owns, since the manager's own lines do not
        // outlive the final Clear.
        auto node = std::make_unique<TCompostoItem>(AParent);
        TARTIGOS_COMPOSTOS *entity = node->Entity();
        entity->SetCODIGO(line->CODIGO());
        entity->SetDESCRICAO(line->DESCRICAO());
        entity->SetUNIDADE_ID(line->UNIDADE_ID());
        entity->SetQTD(line->QTD());
        entity->SetQTD_FACTOR(line->QTD_FACTOR());
        entity->SetINDEXAR(line->INDEXAR());
        entity->SetTIPO_PRECO(line->TIPO_PRECO());
        entity->SetPRECO(0.0);
        // Only lines with TIPO_PRECO 0 carry their stored price over; for any other type, or null,
        // PRECO stays 0.0.
        if (line->TIPO_PRECO() && *line->TIPO_PRECO() == 0) {
            entity->SetPRECO(line->PRECO());
            entity->SetPRECO_I(line->PRECO_I());
        }
        // Both tcComposto and tcAgregado count as composite here.
        node->SetIsComposto(GetTipoComposto(line->CODIGO()) != tcSimples);
        AItems.push_back(std::move(node));
    }
    if (fCompostoWithRecurrence) {
        // Children are expanded after all siblings are in place, starting at the first node this
        // call added. Nodes are held by unique_ptr, so the parent pointers given to children
        // survive growth of the vector.
        for (size_t i = first; i < AItems.size(); ++i) {
            TCompostoItem *node = AItems[i].get();
            if (node->IsComposto())
                ExpandComposto(node->Entity()->CODIGO(), node->Childs(), node, APath);
        }
    }
    // Taking the code off again lets it be expanded in another branch: with A made of B and C, and
    // C also containing B, both B nodes get their children.
    APath.removeLast();
}

bool TArtigoController::CopyCompostoDetails(const QString &AFromCodigo, const QString &AToCodigo)
{
    if (AFromCodigo.isEmpty() || AToCodigo.isEmpty())
        return false;
    // Lines are added to those the target already has. The select list must keep the order of the
    // column list, as values are matched by position. The result is true even if the source had no
    // lines.
    ExecuteWrite(
        QStringLiteral("INSERT INTO ARTIGOS_COMPOSTOS (ARTIGO_ID, CODIGO, DESCRICAO, QTD, UNIDADE_ID, QTD_FACTOR, "
                       "QTD_TOTAL, INDEXAR, PRECO, PRECO_I, DESCONTO_1, DESCONTO_2, DESCONTO_3, TOTAL, TOTAL_I, "
                       "TIPO_PRECO, ORDEM, TIPO_CODIGO, CRIADO_POR, CRIADO_EM, ALTERADO_POR, ALTERADO_EM) SELECT "
                       ":TO_ARTIGO_ID, a.CODIGO, a.DESCRICAO, a.QTD, a.UNIDADE_ID, a.QTD_FACTOR, a.QTD_TOTAL, "
                       "a.INDEXAR, a.PRECO, a.PRECO_I, a.DESCONTO_1, a.DESCONTO_2, a.DESCONTO_3, a.TOTAL, a.TOTAL_I, "
                       "a.TIPO_PRECO, a.ORDEM, a.TIPO_CODIGO, :USER, CURRENT_TIMESTAMP, NULL, NULL FROM "
                       "ARTIGOS_COMPOSTOS a WHERE a.ARTIGO_ID=:FROM_ARTIGO_ID"),
        {{QStringLiteral("TO_ARTIGO_ID"), AToCodigo},
         {QStringLiteral("USER"), QString()},
         {QStringLiteral("FROM_ARTIGO_ID"), AFromCodigo}});
    return true;
}

bool TArtigoController::Audit(const QString &ACodigo, bool IsDeleting)
{
    if (ACodigo.isEmpty())
        return false;
    // The row count of the procedure call says nothing useful here and is ignored; a failure
    // reaches the caller as an exception, not as false.
    ExecuteWrite(QStringLiteral("EXECUTE PROCEDURE SP_AUDIT_ARTIGOS(:CODIGO, :COMPUTER, :USER, :DELETED)"),
                 {{QStringLiteral("CODIGO"), ACodigo},
                  {QStringLiteral("COMPUTER"), GetClientComputerName()},
                  {QStringLiteral("USER"), QString()},
                  {QStringLiteral("DELETED"), IsDeleting ? 1 : 0}});
    return true;
}

bool TArtigoController::AuditComposto(const QString &AArtigo, const QString &ACodigo, bool IsDeleting)
{
    // Only the component code is required; AArtigo is passed on even when empty.
    if (ACodigo.isEmpty())
        return false;
    ExecuteWrite(QStringLiteral("EXECUTE PROCEDURE SP_AUDIT_ARTIGOS_COMPOSTOS(:ARTIGO, :CODIGO, :COMPUTER, :USER, "
                                ":DELETED)"),
                 {{QStringLiteral("ARTIGO"), AArtigo},
                  {QStringLiteral("CODIGO"), ACodigo},
                  {QStringLiteral("COMPUTER"), GetClientComputerName()},
                  {QStringLiteral("USER"), QString()},
                  {QStringLiteral("DELETED"), IsDeleting ? 1 : 0}});
    return true;
}
