// Sale prices and margins of the twenty price levels of an article.

#include "foundation/erp/uArtigos.h"

#include "foundation/util/MyUtils.h"

namespace {

// Turns an empty optional, which is how a null column arrives, into 0, false or an empty text, so
// the arithmetic below needs no null checks.
template <typename T> T ValueOr(const std::optional<T> &AValue, T ADefault = T{})
{
    return AValue ? *AValue : ADefault;
}

// For level 3 the four name helpers give PRECO_VENDA3 (net), PRECO_VENDA3I (with VAT),
// MARGEM_LUCRO3 and PV3_DESC1. They do not check ALevel, so callers keep it within 1 to
// NUM_PRECOS_VENDA.
QString PrecoColumn(int ALevel)
{
    return QStringLiteral("PRECO_VENDA") + QString::number(ALevel);
}

QString PrecoIColumn(int ALevel)
{
    return PrecoColumn(ALevel) + u'I';
}

QString MargemColumn(int ALevel)
{
    return QStringLiteral("MARGEM_LUCRO") + QString::number(ALevel);
}

QString DescontoColumn(int ALevel)
{
    return QStringLiteral("PV") + QString::number(ALevel) + QStringLiteral("_DESC1");
}

// The settings the price arithmetic reads; a null value counts as 0 or false.
struct TPriceSettings
{
    std::uint8_t LucroTipo = 0;
    bool LucroIgnoraIva = false;
    int Decimais = 0;
};

// Gives false without touching ASettings when there is no controller or no settings row. The
// public methods call it before their first write, so a missing configuration leaves the article
// as it was.
bool ReadSettings(TTabGeralController *ATabGeral, TPriceSettings &ASettings)
{
    TTAB_GERAL *settings = ATabGeral ? ATabGeral->TAB_GERAL() : nullptr;
    if (!settings)
        return false;
    ASettings.LucroTipo = static_cast<std::uint8_t>(ValueOr(settings->LUCRO_TIPO()));
    ASettings.LucroIgnoraIva = ValueOr(settings->LUCRO_IGNORA_IVA());
    ASettings.Decimais = ValueOr(settings->A_DECIMAIS_PRECO());
    return true;
}

// An invalid variant reads as 0, which the callers take as "no margin", "no price" or "no
// discount".
double EntityValue(const TEntity &AEntity, const QString &AColumn)
{
    const QVariant value = AEntity.GetMemberValue(AColumn);
    return value.isValid() ? value.toDouble() : 0.0;
}

double FieldValue(const TDataSet &ADataSet, const QString &AName)
{
    return ADataSet.FieldByName(AName)->AsFloat();
}

// The dataset methods write field values, so they refuse a null dataset and a row that is only
// being browsed.
bool IsEditing(const TDataSet *ADataSet)
{
    return ADataSet && (ADataSet->State() == dsEdit || ADataSet->State() == dsInsert || ADataSet->State() == dsSetKey);
}

// The net and VAT-inclusive price of a level from a base and a margin; false when the margin
// leaves the level alone (0, or negative at level 1).
bool PricesFromMargin(TTabIvasController &AIvas, const TPriceSettings &ASettings, int ALevel, double AMargin,
                      double ACost, double APrecoVenda1, qint32 AIvaVendaId, double &APreco, double &APrecoI)
{
    // The sign of the margin picks the base: above 0 the price builds on cost, below 0 on the
    // price of level 1. Level 1 cannot derive from itself, so a negative margin there changes
    // nothing, and the outputs stay unset whenever the result is false.
    double base;
    if (AMargin > 0)
        base = ACost;
    else if (AMargin < 0 && ALevel > 1)
        base = APrecoVenda1;
    else
        return false;
    // Net and gross are rounded separately from this one value. With 2 decimals and a rate of 23,
    // a value of 0.054 gives 0.05 net and 0.0664, so 0.07, gross; going through the rounded net
    // would give 0.06.
    const double value = PriceFromMargin(base, AMargin, ASettings.LucroTipo);
    APreco = RoundValue(value, ASettings.Decimais);
    // The VAT goes on the unrounded price.
    APrecoI = RoundValue(AIvas.SomaIva(value, AIvaVendaId), ASettings.Decimais);
    return true;
}

} // namespace

// Works on the entity in memory and returns true even if no level had a usable margin; false means
// a missing entity, VAT controller or settings row.
bool TArtigoController::RecalcularPrecosVenda(TARTIGOS_PRECOS *AEntity, qint32 AIvaCompraId, qint32 AIvaVendaId)
{
    TTabIvasController *ivas = TabIvas();
    TPriceSettings settings;
    if (!AEntity || !ivas || !ReadSettings(TabGeral(), settings))
        return false;
    const double custo = ValueOr(AEntity->PRECO_CUSTO());
    // The purchase VAT comes off the cost only when the two VAT ids differ and LucroIgnoraIva is
    // off, and then only if that rate is flagged as included: 123 at an included 23 becomes 100.
    const double cost = AIvaCompraId == AIvaVendaId || settings.LucroIgnoraIva
                            ? custo
                            : ivas->GetValorSemIva(custo, AIvaCompraId);
    // PRECO_VENDA1 is read again on each pass, so negative margins at levels 2 and up build on the
    // level 1 price that the first pass may just have written.
    for (int n = 1; n <= NUM_PRECOS_VENDA; ++n) {
        double preco = 0, precoI = 0;
        if (!PricesFromMargin(*ivas, settings, n, EntityValue(*AEntity, MargemColumn(n)), cost,
                              EntityValue(*AEntity, PrecoColumn(1)), AIvaVendaId, preco, precoI))
            continue;
        AEntity->SetMemberValue(PrecoColumn(n), preco);
        AEntity->SetMemberValue(PrecoIColumn(n), precoI);
    }
    return true;
}

// Does the same for the current row of a dataset, with the VAT ids taken from the row itself. The
// row must already be in an editing state, and posting it is left to the caller.
bool TArtigoController::RecalcularPrecosVenda(TDataSet *ADataSet)
{
    TTabIvasController *ivas = TabIvas();
    TPriceSettings settings;
    if (!IsEditing(ADataSet) || !ivas || !ReadSettings(TabGeral(), settings))
        return false;
    const qint32 ivaVenda = ADataSet->FieldByName(QStringLiteral("IVA_VENDA_ID"))->AsInteger();
    const qint32 ivaCompra = ADataSet->FieldByName(QStringLiteral("IVA_COMPRA_ID"))->AsInteger();
    const double custo = FieldValue(*ADataSet, QStringLiteral("PRECO_CUSTO"));
    const double cost = ivaCompra == ivaVenda || settings.LucroIgnoraIva ? custo
                                                                         : ivas->GetValorSemIva(custo, ivaCompra);
    // A negative margin derives from level 1 as the row held it before this recalculation.
    const double precoVenda1 = FieldValue(*ADataSet, PrecoColumn(1));
    for (int n = 1; n <= NUM_PRECOS_VENDA; ++n) {
        double preco = 0, precoI = 0;
        if (!PricesFromMargin(*ivas, settings, n, FieldValue(*ADataSet, MargemColumn(n)), cost, precoVenda1, ivaVenda,
                              preco, precoI))
            continue;
        ADataSet->FieldByName(PrecoColumn(n))->SetAsFloat(preco);
        ADataSet->FieldByName(PrecoIColumn(n))->SetAsFloat(precoI);
    }
    return true;
}

// Recalculates one level and leaves the others alone, even those whose negative margin builds on
// level 1. True means the inputs were usable, not that a price was written.
bool TArtigoController::RecalcularPrecoVenda(int APrecoId, TDataSet *ADataSet)
{
    TTabIvasController *ivas = TabIvas();
    TPriceSettings settings;
    // The range is checked first because the level becomes part of a column name further down.
    if (APrecoId < 1 || APrecoId > NUM_PRECOS_VENDA || !IsEditing(ADataSet) || !ivas
        || !ReadSettings(TabGeral(), settings))
        return false;
    const qint32 ivaVenda = ADataSet->FieldByName(QStringLiteral("IVA_VENDA_ID"))->AsInteger();
    const qint32 ivaCompra = ADataSet->FieldByName(QStringLiteral("IVA_COMPRA_ID"))->AsInteger();
    const double custo = FieldValue(*ADataSet, QStringLiteral("PRECO_CUSTO"));
    const double cost = ivaCompra == ivaVenda || settings.LucroIgnoraIva ? custo
                                                                         : ivas->GetValorSemIva(custo, ivaCompra);
    double preco = 0, precoI = 0;
    if (PricesFromMargin(*ivas, settings, APrecoId, FieldValue(*ADataSet, MargemColumn(APrecoId)), cost,
                         FieldValue(*ADataSet, PrecoColumn(1)), ivaVenda, preco, precoI)) {
        ADataSet->FieldByName(PrecoColumn(APrecoId))->SetAsFloat(preco);
        ADataSet->FieldByName(PrecoIColumn(APrecoId))->SetAsFloat(precoI);
    }
    return true;
}

// Brings the net and gross price of each level back in line after one of them or the VAT id
// changed; margins are not touched. The INCLUIDO flag of the sale VAT decides which of the two is
// kept and which is overwritten.
bool TArtigoController::FixPrecosVenda(TDataSet *ADataSet)
{
    TTabIvasController *ivas = TabIvas();
    TPriceSettings settings;
    if (!IsEditing(ADataSet) || !ivas || !ReadSettings(TabGeral(), settings))
        return false;
    const TTAB_IVAS *iva = ivas->Get(ADataSet->FieldByName(QStringLiteral("IVA_VENDA_ID"))->AsInteger());
    if (!iva)
        return false;
    // A rate of 23 gives 1.23. With VAT included, a gross 12.30 sets the net to 10.00; otherwise a
    // net 10.00 sets the gross to 12.30. A null rate gives 1, which makes both prices equal after
    // rounding.
    const double factor = ValueOr(iva->TAXA()) / 100.0 + 1.0;
    for (int n = 1; n <= NUM_PRECOS_VENDA; ++n) {
        if (ValueOr(iva->INCLUIDO()))
            ADataSet->FieldByName(PrecoColumn(n))
                ->SetAsFloat(RoundValue(FieldValue(*ADataSet, PrecoIColumn(n)) / factor, settings.Decimais));
        else
            ADataSet->FieldByName(PrecoIColumn(n))
                ->SetAsFloat(RoundValue(FieldValue(*ADataSet, PrecoColumn(n)) * factor, settings.Decimais));
    }
    return true;
}

// The inverse of RecalcularPrecosVenda: derives each margin from cost and discounted price. The
// VAT ids come from AArtigo, since the price entity is only asked for cost, prices and discounts.
bool TArtigoController::RecalcularMargens(TARTIGOS_PRECOS *AEntity, const TARTIGOS *AArtigo)
{
    TTabIvasController *ivas = TabIvas();
    TPriceSettings settings;
    if (!AEntity || !AArtigo || !ivas || !ReadSettings(TabGeral(), settings))
        return false;
    const double custo = ValueOr(AEntity->PRECO_CUSTO());
    const bool incluido = ivas->IsIVAIncluido(ValueOr(AArtigo->IVA_VENDA_ID()));
    // The cost keeps its VAT only if the sale VAT is included and LucroIgnoraIva is on. In the
    // other cases GetValorSemIva removes the purchase VAT where that rate is flagged as included.
    const double cost = incluido && settings.LucroIgnoraIva
                            ? custo
                            : ivas->GetValorSemIva(custo, ValueOr(AArtigo->IVA_COMPRA_ID()));
    for (int n = 1; n <= NUM_PRECOS_VENDA; ++n) {
        const double preco = EntityValue(*AEntity, PrecoColumn(n));
        // Without a cost or a price there is nothing to compare, so the stored margin stays as it
        // is rather than becoming 0.
        if (custo == 0 || preco == 0)
            continue;
        // Always against the net price.
        const double price = ApplyDiscount(preco, EntityValue(*AEntity, DescontoColumn(n)));
        AEntity->SetMemberValue(MargemColumn(n), MarginFromPrice(cost, price, settings.LucroTipo));
    }
    return true;
}

namespace {

// Computes the margin of one level for both dataset methods. They have checked the editing state
// and the level before calling, so it does not check again.
void MargemOfLevel(TTabIvasController &AIvas, const TPriceSettings &ASettings, TDataSet &ADataSet, int ALevel)
{
    const double custo = FieldValue(ADataSet, QStringLiteral("PRECO_CUSTO"));
    const double preco = FieldValue(ADataSet, PrecoColumn(ALevel));
    if (custo == 0 || preco == 0)
        return;
    const bool incluido = AIvas.IsIVAIncluido(ADataSet.FieldByName(QStringLiteral("IVA_VENDA_ID"))->AsInteger());
    double cost, base;
    // Cost and price must stand on the same footing. When VAT is included and ignored for profit,
    // the cost as entered is set against the gross price; otherwise the cost passes through
    // GetValorSemIva and is set against the net price.
    if (incluido && ASettings.LucroIgnoraIva) {
        cost = custo;
        base = FieldValue(ADataSet, PrecoIColumn(ALevel));
    } else {
        cost = AIvas.GetValorSemIva(custo, ADataSet.FieldByName(QStringLiteral("IVA_COMPRA_ID"))->AsInteger());
        base = preco;
    }
    // The discount comes off before the margin is taken, so the stored margin is that of the price
    // after PVn_DESC1.
    const double price = ApplyDiscount(base, FieldValue(ADataSet, DescontoColumn(ALevel)));
    ADataSet.FieldByName(MargemColumn(ALevel))->SetAsFloat(MarginFromPrice(cost, price, ASettings.LucroTipo));
}

} // namespace

// Returns silently when a precondition fails, so a caller that needs to know must check the
// dataset state itself. Levels without a cost or price keep their margin.
void TArtigoController::RecalcularMargens(TDataSet *ADataSet)
{
    TTabIvasController *ivas = TabIvas();
    TPriceSettings settings;
    if (!IsEditing(ADataSet) || !ivas || !ReadSettings(TabGeral(), settings))
        return;
    for (int n = 1; n <= NUM_PRECOS_VENDA; ++n)
        MargemOfLevel(*ivas, settings, *ADataSet, n);
}

// Handles one level, for instance after a single price was edited; a level outside 1 to
// NUM_PRECOS_VENDA is ignored.
void TArtigoController::CalcularMargem(TDataSet *ADataSet, int APrecoId)
{
    TTabIvasController *ivas = TabIvas();
    TPriceSettings settings;
    if (APrecoId < 1 || APrecoId > NUM_PRECOS_VENDA || !IsEditing(ADataSet) || !ivas
        || !ReadSettings(TabGeral(), settings))
        return;
    MargemOfLevel(*ivas, settings, *ADataSet, APrecoId);
}
