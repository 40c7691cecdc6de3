#pragma once

// Article entities of the ERP (articles, the narrow view stock processing reads, price rows,
// components, warehouse stock rows, stock and order movements) and the article controller:
// loading and saving, composite articles, sale prices and margins, stock, cost, price,
// promotion and batch look-ups, sales and purchase statistics, navigation and names.

#include "foundation/db/uDBAccessBase.h"
#include "foundation/erp/uTabelasController.h"
#include "foundation/util/uDocUtils.h"
#include "platform/orm/tlEntity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

#define TL_COLUMN TL_DECLARE_PROPERTY
#define TL_ACCESSED_COLUMN TL_DECLARE_MEMBER

class TARTIGOS final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS.def"
    TL_ENTITY_CLASS(TARTIGOS)

public:
    TARTIGOS()
    {
        Clear();
    }
    // Every column null except the defaults of a new article: DATA_REGISTO now, OPERADOR
    // empty, MOVIMENTA_STOCK true and six flags false.
    void Clear() override;
};

class TARTIGOS2 final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS2.def"
    TL_ENTITY_CLASS(TARTIGOS2)
};

class TARTIGOS_PRECOS final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS_PRECOS.def"
    TL_ENTITY_CLASS(TARTIGOS_PRECOS)
};

class TARTIGOS_COMPOSTOS final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS_COMPOSTOS.def"
    TL_ENTITY_CLASS(TARTIGOS_COMPOSTOS)
};

class TSTOCK_ARMAZENS final : public TEntity
{
#include "foundation/erp/entities/TSTOCK_ARMAZENS.def"
    TL_ENTITY_CLASS(TSTOCK_ARMAZENS)
};

class TSTOCK_MOVIMENTOS final : public TEntity
{
#include "foundation/erp/entities/TSTOCK_MOVIMENTOS.def"
    TL_ENTITY_CLASS(TSTOCK_MOVIMENTOS)
};

class TENCOMENDAS_MOVIMENTOS final : public TEntity
{
#include "foundation/erp/entities/TENCOMENDAS_MOVIMENTOS.def"
    TL_ENTITY_CLASS(TENCOMENDAS_MOVIMENTOS)
};

#undef TL_COLUMN
#undef TL_ACCESSED_COLUMN

// The mappings of the classes above, in the order they are declared.
QList<const TEntityClass *> ArtigosEntityClasses();

// --- Article controller

// ARTIGOS.TIPO_COMPOSTO.
enum TTipoComposto { tcSimples = 0, tcComposto = 1, tcAgregado = 2 };

class TCompostoItem;
using TCompostoItems = std::vector<std::unique_ptr<TCompostoItem>>;

// A node of the component tree of a composite article; it owns its children and its line.
class TCompostoItem
{
public:
    explicit TCompostoItem(TCompostoItem *AParent) : fParent(AParent) {}
    TCompostoItem(const TCompostoItem &) = delete;
    TCompostoItem &operator=(const TCompostoItem &) = delete;

    TCompostoItem *Parent() const { return fParent; }
    TCompostoItems &Childs() { return fChilds; }
    const TCompostoItems &Childs() const { return fChilds; }
    bool IsComposto() const { return fIsComposto; }
    void SetIsComposto(bool AValue) { fIsComposto = AValue; }
    // Made empty on first use.
    TARTIGOS_COMPOSTOS *Entity();
    int Level() const { return fParent ? fParent->Level() + 1 : 0; }

private:
    TCompostoItem *fParent;
    TCompostoItems fChilds;
    bool fIsComposto = false;
    std::unique_ptr<TARTIGOS_COMPOSTOS> fEntity;
};

struct TUnidadesArtigo
{
    QString ProductCode;
    QString StockUnit;
    QString SalesUnit;
    QString PuchaseUnit;
    QString HospitalUnit;
    QString Unit1;
    QString Unit2;
    QString Unit3;
    QString Unit4;
    QString Unit5;
};

struct TPrecoRecord
{
    double Preco = 0;
    double Desconto1 = 0;
    double Desconto2 = 0;
    double Desconto3 = 0;
    qint32 PontoExtra = 0;
    qint32 TipoPontos = 0;
};

// Quantities and values bought and sold in the last 12, 6, 3 and 1 months and the last week.
struct TStatisticsComprasVendasStk
{
    double Last12MBuyQty = 0, Last12MBuyValue = 0, Last12MSellQty = 0, Last12MSellValue = 0;
    double Last6MBuyQty = 0, Last6MBuyValue = 0, Last6MSellQty = 0, Last6MSellValue = 0;
    double Last3MBuyQty = 0, Last3MBuyValue = 0, Last3MSellQty = 0, Last3MSellValue = 0;
    double Last1MBuyQty = 0, Last1MBuyValue = 0, Last1MSellQty = 0, Last1MSellValue = 0;
    double Last1WBuyQty = 0, Last1WBuyValue = 0, Last1WSellQty = 0, Last1WSellValue = 0;
};

// The controller of ARTIGOS. Look-ups run on the shared read dataset and close it on every
// path; writes run on the write query and commit its transaction on the way out, also after an
// error, so that statements that succeeded stay. Database errors reach the caller unless an
// operation says otherwise.
class TArtigoController : public TOrmControllerBase
{
public:
    explicit TArtigoController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction = nullptr,
                               TFIBTransaction *AWriteTransaction = nullptr, bool AShareTransactions = false);
    ~TArtigoController() override;

    using TOrmControllerBase::Refresh;

    // The loaded article (price row); with none loaded, a new empty one that the controller
    // keeps until it is saved (the object manager owns it then) or the controller is cleared.
    TARTIGOS *ARTIGO();
    TARTIGOS_PRECOS *ARTIGO_PRECOS();
    TCompostoItems &CompostoItems() { return fCompostoItems; }
    bool CompostoWithRecurrence() const { return fCompostoWithRecurrence; }
    void SetCompostoWithRecurrence(bool AValue) { fCompostoWithRecurrence = AValue; }

    // The settings and VAT controllers the price arithmetic reads; the process-wide ones
    // while none are given. A controller on a background thread gives its own.
    void SetSettingsControllers(TTabGeralController *ATabGeral, TTabIvasController *ATabIvas);

    bool Load(const QVariant &AKey) override;
    // The article whose CODIGO is exactly ACodigo (letter case and blanks count).
    bool LoadArtigo(const QString &ACodigo);
    bool LoadArtigoPrecos(const QString &ACodigo);
    // An entity whose ID is below 1 is inserted, any other saved or updated; the manager owns a
    // saved entity. Any database or mapping error gives false.
    bool SaveArtigo();
    bool SaveArtigo(TARTIGOS *AEntity);
    bool SaveArtigoPrecos();
    bool SaveArtigoPrecos(TARTIGOS_PRECOS *AEntity);
    void Clear() override;

    // Replaces each column name of AReturnFields by that column's value (null for a name the
    // row lacks); false, leaving the list alone, when the article does not exist.
    bool Locate(const QString &ACodigo, QVariantList &AReturnFields);
    bool SetLocalArmazem(const QString &ACodigo, const QString &ALocal, qint32 AArmazem);
    // Touches the article's rows so that change tracking exports them again.
    bool UpdateToSync(const QString &ACodigo);
    bool CheckIsTrovelinkPresent();
    bool HasDocuments(const QString &ACodigo);
    bool HasMovements(const QString &ACodigo);
    bool HasCompostos(const QString &ACodigo);
    bool HasGrelhas(const QString &ACodigo);
    TTipoComposto GetTipoComposto(const QString &ACodigo);
    // Fills AItems (CompostoItems when null) with the component tree of the article; a code
    // already on the path down is not expanded again, nor anything below 51 levels.
    void ProcessComposto(const QString &ACodigo, TCompostoItems *AItems = nullptr);
    bool CopyCompostoDetails(const QString &AFromCodigo, const QString &AToCodigo);
    bool Audit(const QString &ACodigo, bool IsDeleting);
    bool AuditComposto(const QString &AArtigo, const QString &ACodigo, bool IsDeleting);

    // Sale prices and margins. The entity forms change the entity in memory only; the dataset
    // forms need a row being edited.
    bool RecalcularPrecosVenda(TARTIGOS_PRECOS *AEntity, qint32 AIvaCompraId, qint32 AIvaVendaId);
    bool RecalcularPrecosVenda(TDataSet *ADataSet);
    bool RecalcularPrecoVenda(int APrecoId, TDataSet *ADataSet);
    bool FixPrecosVenda(TDataSet *ADataSet);
    bool RecalcularMargens(TARTIGOS_PRECOS *AEntity, const TARTIGOS *AArtigo);
    void RecalcularMargens(TDataSet *ADataSet);
    void CalcularMargem(TDataSet *ADataSet, int APrecoId);

    // Stock, cost, price, promotion and batch look-ups.
    double GetStockArtigo(const QString &AArtigo, const QString &ACodigo, const QVariant &AArmazem, bool ALote,
                          bool ASerie, bool AReferencia);
    TInfoStock GetInfoStockArtigo(const QString &AArtigo, const QString &ACodigo, const QVariant &AArmazem, bool ALote,
                                  bool ASerie, bool AReferencia);
    double GetCustoArtigo(const QString &AArtigo, const QString &ACodigo, const QVariant &AArmazem, bool ALote,
                          bool ASerie, bool AReferencia);
    TUnidadesArtigo GetUnidadesArtigo(const QString &AArtigo);
    // Level 1 to 20 (by the sale VAT rate), -1 the cost, -2 the purchase price, else 0.
    double GetPrecoArtigo(const QString &AArtigo, int APreco);
    // A sale-price column by its suffix: "1" to "20", optionally followed by "I".
    double GetPrecoArtigo(const QString &AArtigo, const QString &APreco);
    double GetPrecoReferencia(const QString &AArtigo, const QString &AReferencia, const QString &APreco);
    // A zero AData means now. Database errors answer what was found so far.
    bool GetPrecoPromocao(const QString &AArtigo, const QString &ASerie, const QDateTime &AData,
                          const QVariant &AEntidadeTipo, TPrecoRecord &AResult);
    QString GetLoteFIFO(const QString &AArtigo, qint32 AArmazem);
    QString GetLoteLIFO(const QString &AArtigo, qint32 AArmazem);
    bool ExisteLote(const QString &AArtigo, const QString &ALote, QString &ALoteOrigem, QDateTime &ADataFabrico,
                    QDateTime &ADataValidade);
    QString GetGrelhasMedidaDescricao(const QString &AGrupoId, const QString &AMedidaId);

    // Sales (documents of the sales side with a SAF-T class) and purchases, value (Total) or
    // quantity (Qtd), each line signed by its document's VALOR_DELTA.
    double GetTotalVendasAno(const QString &APK, int AAno);
    double GetQtdVendasAno(const QString &APK, int AAno);
    double GetTotalComprasAno(const QString &APK, int AAno);
    double GetQtdComprasAno(const QString &APK, int AAno);
    double GetTotalVendasSemestre(const QString &APK, int AAno, int ASemestre);
    double GetQtdVendasSemestre(const QString &APK, int AAno, int ASemestre);
    double GetTotalComprasSemestre(const QString &APK, int AAno, int ASemestre);
    double GetQtdComprasSemestre(const QString &APK, int AAno, int ASemestre);
    double GetTotalVendasMes(const QString &APK, int AAno, int AMes);
    double GetQtdVendasMes(const QString &APK, int AAno, int AMes);
    double GetTotalComprasMes(const QString &APK, int AAno, int AMes);
    double GetQtdComprasMes(const QString &APK, int AAno, int AMes);
    double GetTotalVendasSemana(const QString &APK, int AAno, int ASemana);
    double GetQtdVendasSemana(const QString &APK, int AAno, int ASemana);
    double GetTotalComprasSemana(const QString &APK, int AAno, int ASemana);
    double GetQtdComprasSemana(const QString &APK, int AAno, int ASemana);
    // An invalid date bounds nothing; on return the dates of the first and last document that
    // counted (invalid when none did).
    double GetTotalVendasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate);
    double GetQtdVendasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate);
    double GetTotalComprasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate);
    double GetQtdComprasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate);
    TStatisticsComprasVendasStk GetStatisticsComprasVendasStk(const QString &APK, qint32 AArmazemId);

    // Navigation in code or name order; empty when there is no such article.
    QString GetFirstCODIGO(bool AIgnoraInactivo);
    QString GetLastCODIGO(bool AIgnoraInactivo);
    QString GetFirstNOME(bool AIgnoraInactivo);
    QString GetLastNOME(bool AIgnoraInactivo);
    QString GetNextCODIGO(const QString &ACODIGO, bool AIgnoraInactivo);
    QString GetPrevCODIGO(const QString &ACODIGO, bool AIgnoraInactivo);
    QString GetNextNOME(const QString &ANome, bool AIgnoraInactivo);
    QString GetPrevNOME(const QString &ANome, bool AIgnoraInactivo);

    // Names, in a language of ARTIGOS_IDIOMAS when one is given and has a text.
    QString GetNOME(const QString &ACODIGO);
    QString GetNOME(const QString &ACodigo, const QString &AIdioma);
    QString GetDESCRICAO(const QString &ACodigo, const QString &AIdioma);
    QString GetNOMEPos(const QString &ACodigo, const QString &AIdioma);

private:
    enum class TMeasure { Total, Qtd };
    enum class TSide { Vendas, Compras };
    enum class TPeriod { Ano, Semestre, Mes, Semana, Datas };

    TTabGeralController *TabGeral() const;
    TTabIvasController *TabIvas() const;
    void ForgetArtigo();
    // Runs a look-up on the read dataset and hands its first row (none when empty) to AReadRow.
    void ReadFirstRow(const QString &ASQL, const QVariantMap &AParams,
                      const std::function<void(TpFIBDataSet &)> &AReadRow);
    QVariant ReadValue(const QString &ASQL, const QVariantMap &AParams);
    // Runs a write on the write query; the rows it changed. Commits on every way out.
    qint64 ExecuteWrite(const QString &ASQL, const QVariantMap &AParams);
    void ExpandComposto(const QString &ACodigo, TCompostoItems &AItems, TCompostoItem *AParent, QStringList &APath);
    double GetTotais(TMeasure AMeasure, TSide ASide, TPeriod APeriod, const QString &APK, int AAno, int AValue,
                     QDateTime *AFromDate = nullptr, QDateTime *AToDate = nullptr);
    QString Navigate(const QString &ACondition, const QString &AOrder, const QVariantMap &AParams);
    QString GetNomeIdioma(const QString &AColumn, const QString &ACodigo, const QString &AIdioma);
    QString GetLote(const QString &AArtigo, qint32 AArmazem, bool ALast);

    TARTIGOS *fDBArtigo = nullptr;
    TARTIGOS_PRECOS *fDBArtigoPrecos = nullptr;
    // Empty entities ARTIGO and ARTIGO_PRECOS made; released to the manager once saved.
    std::unique_ptr<TARTIGOS> fNewArtigo;
    std::unique_ptr<TARTIGOS_PRECOS> fNewArtigoPrecos;
    TCompostoItems fCompostoItems;
    bool fCompostoWithRecurrence = true;
    TTabGeralController *fTabGeral = nullptr;
    TTabIvasController *fTabIvas = nullptr;
};
