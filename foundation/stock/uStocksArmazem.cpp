// The stock step of one movement: registers, the warehouse rows and the article's prices.

#include "foundation/stock/uStocks.h"

#include "foundation/stock/uStocksSupport.h"
#include "foundation/util/MyUtils.h"

using namespace tlstock;

namespace {

// Every sale-price column, net then VAT-inclusive, and every margin column.
const QString &PrecosVendaColumns()
{
    // Built once, on first use, and reused for the rest of the run. Each name carries its own
    // leading comma, so the text can be appended directly after a column that is already in the
    // list.
    static const QString columns = [] {
        QString text;
        for (int n = 1; n <= NUM_PRECOS_VENDA; ++n)
            text += QStringLiteral(",PRECO_VENDA") + QString::number(n);
        // The VAT-inclusive columns have the same names with a trailing I, so level 1 gives
        // PRECO_VENDA1 in the first loop and PRECO_VENDA1I here.
        for (int n = 1; n <= NUM_PRECOS_VENDA; ++n)
            text += QStringLiteral(",PRECO_VENDA") + QString::number(n) + u'I';
        return text;
    }();
    return columns;
}

// The order and the leading commas matter: UpdateArtigoPrecos turns every comma into ",:" to
// derive the parameter list from the column list.
const QString &MargensColumns()
{
    static const QString columns = [] {
        QString text;
        for (int n = 1; n <= NUM_PRECOS_VENDA; ++n)
            text += QStringLiteral(",MARGEM_LUCRO") + QString::number(n);
        return text;
    }();
    return columns;
}

// "UE_NUMERO=:UE_NUMERO,UE_TIPO=:UE_TIPO,...,UE_ENT=:UE_ENT": a last or first entry or exit.
QString MovementColumns(const QString &APrefix)
{
    QStringList columns;
    // UpdateStockArmazem sets one parameter for each of these suffixes, so a suffix added or
    // removed here needs the same change in its loop over the prefixes.
    for (const char *suffix : {"NUMERO", "TIPO", "SERIE", "DATA", "QTD", "VALOR", "ARMZ", "VEND", "ENT"}) {
        const QString name = APrefix + QLatin1StringView(suffix);
        columns << name + QStringLiteral("=:") + name;
    }
    return columns.join(u',');
}

// "TE_QTD=COALESCE(TE_QTD,0)+:TE_QTD,TE_VALOR=COALESCE(TE_VALOR,0)+:TE_VALOR".
QString TotalColumns(const QString &APrefix)
{
    QStringList columns;
    for (const char *suffix : {"QTD", "VALOR"}) {
        const QString name = APrefix + QLatin1StringView(suffix);
        // COALESCE lets a total that was never written start from 0; in SQL, NULL plus a quantity
        // would stay NULL. The parameter is signed, so the same text serves for applying and for
        // annulling.
        columns << name + QStringLiteral("=COALESCE(") + name + QStringLiteral(",0)+:") + name;
    }
    return columns.join(u',');
}

// Reads a member by its composed name, which lets RecalcMargens loop over the numbered price
// levels. A member without a value counts as 0.
double MemberDouble(const TEntity &AEntity, const QString &AName)
{
    const QVariant value = AEntity.GetMemberValue(AName);
    return value.isValid() ? value.toDouble() : 0.0;
}

// A Delphi zero date-time: what the register call gets for a batch without a date.
QDateTime DateOrZero(const std::optional<QDate> &ADate)
{
    return QDateTime(ADate ? *ADate : QDate(1899, 12, 30), QTime(0, 0));
}

} // namespace

// Gives the number of decimals to which both average-cost calculations round before VAT goes back
// on. Without a settings row, or with the setting empty, it is 0.
qint32 TStockController::DecimaisPreco()
{
    TTAB_GERAL *settings = fTabGeralController->TAB_GERAL();
    return settings ? ValueOr(settings->A_DECIMAIS_PRECO()) : 0;
}

// Applies the current movement with AMode 1 and takes it back with -1. A movement in warehouse 3
// changes row 3 in an own pass and then row 0 in a total pass; one in warehouse 0 makes a single
// pass that is both. False means that the movement's own row was not changed or that a step
// failed.
bool TStockController::UpdateStock(int AMode)
{
    TSTOCK_MOVIMENTOS *m = fDBStockMovimentos;
    // STK_OK tells whether the movement is already applied, so asking again for the state it is in
    // succeeds without moving stock twice. No line here sets the flag.
    if ((AMode == -1 && !m->STK_OK()) || (AMode == 1 && m->STK_OK()))
        return true;
    const QString art = ValueOr(m->ARTIGO_ID());
    const QString cod = ValueOr(m->CODIGO());
    const qint32 armazem = ValueOr(m->ARMAZEM_ID());
    const bool ref = m->IS_REFERENCIA();
    const bool ns = m->IS_NUMSERIE();
    const bool lote = m->IS_LOTE();

    // The serial number and lot checks come first and run in both modes; if one fails, no
    // warehouse row has been touched.
    if (ns && !CheckInsertNumSerie(art, cod, ValueOr(m->CODIGO_EXTRA())))
        return false;
    QString barCode1, barCode2;
    // A bar code is generated only when a lot is applied. BARCODE_LOTES 1 fills the first code and
    // 2 the second; with other values, and when annulling, both are passed empty.
    if (lote && AMode == 1) {
        TTAB_GERAL *settings = fTabGeralController->TAB_GERAL();
        const qint32 barcodeLotes = settings ? ValueOr(settings->BARCODE_LOTES()) : 0;
        if (barcodeLotes == 1)
            barCode1 = fTabGeralController->GenerateArtigoBarCode();
        else if (barcodeLotes == 2)
            barCode2 = fTabGeralController->GenerateArtigoBarCode();
    }
    if (lote && !CheckInsertLote(art, cod, ValueOr(m->CODIGO_EXTRA()), m->DATA_1(), m->DATA_2(), barCode1, barCode2))
        return false;
    // This must come before the look-up and the update, because UpdateStockArmazem issues a plain
    // UPDATE: for a row that does not exist it changes nothing and returns false.
    if (!CheckInsertStockArmazem(art, cod, armazem, ns, ref, lote))
        return false;

    // The movement's own row must change: a movement is never marked applied on the strength
    // of the total row alone. Warehouse 0 is itself the total row and is changed once.
    if (!FindStockArmazem(art, cod, armazem, ns, ref, lote))
        return false;
    const bool ownIsTotal = armazem == 0;
    if (!UpdateStockArmazem(AMode, true, ownIsTotal))
        return false;
    if (ownIsTotal)
        return true;
    // UpdateStockArmazem works on the row held in fDBStockArmazens, so the total pass needs its
    // own look-up. A total row that is not found does not turn the movement into a failure.
    if (!FindStockArmazem(art, cod, 0, ns, ref, lote))
        return true;
    return UpdateStockArmazem(AMode, false, true);
}

// Changes the one warehouse row in fDBStockArmazens. The own pass also handles cost prices, the
// total pass also calls the history procedure, and for warehouse 0 both happen in the same call.
// Costs are worked out before the statement runs because they need the stock as it was before the
// movement.
bool TStockController::UpdateStockArmazem(int AMode, bool AOwnPass, bool ATotalPass)
{
    TSTOCK_MOVIMENTOS *m = fDBStockMovimentos;
    TSTOCK_ARMAZENS *s = fDBStockArmazens;
    const double q = ValueOr(m->QTD_TOTAL());
    const qint32 stkDelta = ValueOr(m->STK_DELTA());
    // The sign with which the quantity reaches the row. Applying an exit gives -1 * 1 = -1, and
    // annulling that same exit gives -1 * -1 = 1, which puts the quantity back.
    const int d = stkDelta * AMode;
    // Costs change only when an entry is applied, and only in the own pass. Annulling leaves them
    // as they are, and the total pass never repeats the calculation.
    const bool updateCost = AOwnPass && AMode == 1 && ValueOr(fDBTipoDoc->STK_ACT_PCUSTO()) != 0 && stkDelta == 1;
    // The last entry or exit names the movement's date and warehouse: without them the pass
    // cannot be written.
    const bool writesLast = AMode == 1 && (stkDelta == 1 || stkDelta == -1);
    // This check is what allows DATA and ARMAZEM_ID to be dereferenced below: the last and first
    // columns are written under this same condition.
    if (writesLast && (!m->DATA() || !m->ARMAZEM_ID()))
        return false;
    TpFIBQuery *statement = nullptr;
    TpFIBQuery *historico = nullptr;
    try {
        // Before and after start out equal, so a movement that leaves the article's cost alone
        // reports no difference. UpdateArtigoPrecos overwrites them when it gets that far.
        if (AOwnPass)
            fPrecoCustoAnterior = fPrecoCustoPosterior = ValueOr(fDBArtigoPrecos->PRECO_CUSTO());
        // Must run before the row's stock is replaced further down, as it averages with the stock
        // that preceded the movement.
        if (AOwnPass && AMode == 1)
            UpdateArtigoPrecos(AMode, updateCost);
        // Row 0 is left out, so the later total pass does not overwrite the figure taken from the
        // real warehouse.
        if (s->ARMAZEM_ID() > 0) {
            fStockAnterior = ValueOr(s->STOCK());
            fStockAnteriorOk = true;
        }
        // The warehouse keeps its own average cost.
        if (updateCost)
            s->SetPRECO_CUSTO(CalcPrecoMedio(ValueOr(s->STOCK()), ValueOr(s->PRECO_CUSTO()), 0));

        // For a quantity of 5, an applied entry adds 5 and an applied exit adds -5, while
        // annulling them adds -5 and 5. The database does the addition, so the stock in memory is
        // not what gets written.
        const double stock = RoundToScale(q * d, QtdScale);
        const double valor = RoundToScale(ValueOr(m->PRECO_LIQUIDO()) * q * d, ValorScale);
        QString sql = QStringLiteral("UPDATE STOCK_ARMAZENS SET STOCK=COALESCE(STOCK,0)+:STOCK, OPERADOR=:OPERADOR ");
        QString last;  // prefix of the last entry or exit columns
        QString first; // prefix of the first ones, when the row never had one
        // Entries write the last (and a first) entry, exits the last (and a first) exit;
        // annulling only corrects the running totals.
        const bool entry = stkDelta == 1;
        // The text is put together to match the parameters set below. PRECO_CUSTO can sit in this
        // branch because updateCost implies an entry being applied.
        if (AMode == 1 && (entry || stkDelta == -1)) {
            if (updateCost)
                sql += QStringLiteral(",PRECO_CUSTO=:PRECO_CUSTO");
            last = entry ? QStringLiteral("UE_") : QStringLiteral("US_");
            sql += (entry ? QStringLiteral(",") : QStringLiteral(", ")) + MovementColumns(last) + u','
                   + TotalColumns(entry ? QStringLiteral("TE_") : QStringLiteral("TS_"));
            // The date decides whether the row has had a first entry or exit. Once it is set, the
            // first columns are left out of the statement and keep their values.
            if (!(entry ? s->PE_DATA() : s->PS_DATA())) {
                first = entry ? QStringLiteral("PE_") : QStringLiteral("PS_");
                sql += QStringLiteral(", ") + MovementColumns(first);
            }
        } else if (AMode != 1 && (entry || stkDelta == -1)) {
            sql += u',' + TotalColumns(entry ? QStringLiteral("TE_") : QStringLiteral("TS_"));
        }
        // A row is identified by warehouse, article, code and the three kind flags together.
        // RETURNING hands back the new stock in the same statement, without a second read.
        sql += QStringLiteral(" WHERE (CODIGO=:CODIGO) AND (ARMAZEM_ID=:ARMAZEM_ID) AND (ARTIGO_ID=:ARTIGO_ID) AND "
                              "(IS_NUMSERIE=:IS_NUMSERIE) AND (IS_REFERENCIA=:IS_REFERENCIA) AND (IS_LOTE=:IS_LOTE)"
                              " RETURNING STOCK");

        statement = &WriteStatement(sql);
        statement->Close();
        statement->Params().ClearValues();
        auto set = [statement](const QString &AName, const QVariant &AValue) {
            statement->ParamByName(AName)->SetValue(AValue);
        };
        set(QStringLiteral("STOCK"), stock);
        set(QStringLiteral("ARMAZEM_ID"), s->ARMAZEM_ID());
        set(QStringLiteral("CODIGO"), s->CODIGO());
        set(QStringLiteral("ARTIGO_ID"), s->ARTIGO_ID());
        set(QStringLiteral("OPERADOR"), fUserName);
        set(QStringLiteral("IS_NUMSERIE"), BoolToInt(s->IS_NUMSERIE()));
        set(QStringLiteral("IS_REFERENCIA"), BoolToInt(s->IS_REFERENCIA()));
        set(QStringLiteral("IS_LOTE"), BoolToInt(s->IS_LOTE()));
        // The same values go to the last columns and, for a row's first entry or exit, to the
        // first ones. An empty prefix means that group is not in the statement, so its parameters
        // must not be set.
        for (const QString &prefix : {last, first}) {
            if (prefix.isEmpty())
                continue;
            set(prefix + QStringLiteral("NUMERO"), m->NUMERO());
            set(prefix + QStringLiteral("TIPO"), m->TIPO_DOC());
            set(prefix + QStringLiteral("SERIE"), m->SERIE());
            set(prefix + QStringLiteral("DATA"), *m->DATA());
            set(prefix + QStringLiteral("QTD"), RoundToScale(q, QtdScale));
            set(prefix + QStringLiteral("VALOR"), RoundToScale(ValueOr(m->PRECO_LIQUIDO()), ValorScale));
            set(prefix + QStringLiteral("ARMZ"), *m->ARMAZEM_ID());
            set(prefix + QStringLiteral("VEND"), ToVariant(m->VENDEDOR_ID()));
            set(prefix + QStringLiteral("ENT"), ToVariant(m->ENTIDADE_ID()));
        }
        // Both modes carry these totals, and the signed amounts suit both: annulling an entry of 5
        // adds -5 to TE_QTD. With any other delta the statement has no totals and neither branch
        // may set one.
        if (stkDelta == 1) {
            set(QStringLiteral("TE_QTD"), stock);
            set(QStringLiteral("TE_VALOR"), valor);
        } else if (stkDelta == -1) {
            set(QStringLiteral("TS_QTD"), stock);
            set(QStringLiteral("TS_VALOR"), valor);
        }
        if (updateCost)
            set(QStringLiteral("PRECO_CUSTO"), RoundToScale(ValueOr(s->PRECO_CUSTO()), ValorScale));
        statement->ExecQuery();
        // Read together with the returned stock before the statement is closed. It also becomes
        // the result, so a row that matched nothing makes the pass report false.
        const bool changed = statement->RowsAffected() > 0;
        // The stock after the movement as the database added it up.
        if (changed && stkDelta != 0)
            s->SetSTOCK(statement->Fields()[0]->IsNull() ? std::optional<double>() : statement->Fields()[0]->AsFloat());
        statement->Close();
        // Taken after SetSTOCK, so it is the stock as the database returned it. As with the stock
        // before, row 0 does not count.
        if (changed && s->ARMAZEM_ID() > 0) {
            fStockPosterior = ValueOr(s->STOCK());
            fStockPosteriorOk = true;
        }
        // Tied to the total pass so that the history procedure is called at most once per
        // movement, although two rows may change.
        if (ATotalPass) {
            historico = &WriteStatement(
                QStringLiteral("EXECUTE PROCEDURE UPDATE_STOCK_HISTORICO (:MOV_GUID,:MOV_DELTA)"));
            historico->ParamByName(QStringLiteral("MOV_GUID"))->SetValue(GuidParam(m->GUID()));
            historico->ParamByName(QStringLiteral("MOV_DELTA"))->SetValue(AMode);
            historico->ExecQuery();
            historico->Close();
        }
        return changed;
    } catch (const EFIBError &error) {
        NoteError(error);
        // Either pointer is still null if the error came before that statement was obtained, hence
        // the test.
        for (TpFIBQuery *query : {statement, historico})
            if (query)
                query->Close();
        return false;
    }
}

// Updates the article's price row when a movement is applied. The new cost is set first, then sale
// prices, margins, average, last, highest and lowest prices follow in memory; the columns touched
// are collected on the way and stored in one statement. True also covers the case where there was
// nothing to do.
bool TStockController::UpdateArtigoPrecos(int AMode, bool AUpdateCost)
{
    TSTOCK_MOVIMENTOS *m = fDBStockMovimentos;
    TARTIGOS_PRECOS *p = fDBArtigoPrecos;
    TSTOCK_ARMAZENS *s = fDBStockArmazens;
    const double q = ValueOr(m->QTD_TOTAL());
    const double precoLiquido = ValueOr(m->PRECO_LIQUIDO());
    const qint32 pcusto = ValueOr(fDBTipoDoc->STK_ACT_PCUSTO());
    // Only plain rows with a quantity get through; references, serial numbers and lots leave the
    // article's prices alone. A net price of 0 counts only if the article's PMC_CUSTO_ZERO allows
    // it.
    if (q == 0 || (precoLiquido == 0 && !ValueOr(fDBArtigo->PMC_CUSTO_ZERO())) || pcusto == 0 || AMode != 1
        || m->IS_REFERENCIA() || m->IS_NUMSERIE() || m->IS_LOTE())
        return true;
    QString columns;
    TpFIBQuery *statement = nullptr;
    fPrecoCustoAnterior = fPrecoCustoPosterior = ValueOr(p->PRECO_CUSTO());
    fStockPrecoCustoOk = true;
    try {
        const double stock = ValueOr(s->STOCK()); // before the movement
        const bool pcompra = ValueOr(fDBTipoDoc->STK_ACT_PCOMPRA());
        // With 10 in stock at 2.00 and 5 entering at 3.50 net, and VAT changing nothing,
        // STK_ACT_PCUSTO 1 gives the weighted 2.50 and 2 gives the new 3.50. Other nonzero values
        // leave the cost but still update the prices further down.
        if (AUpdateCost && (pcusto == 1 || pcusto == 2)) {
            p->SetPRECO_CUSTO(pcusto == 1 ? CalcPrecoMedio(stock, ValueOr(p->PRECO_CUSTO()), 0)
                                          : RoundToScale(precoLiquido, ValorScale));
            p->SetDATA_PRECO_CUSTO(m->DATA());
            columns += QStringLiteral(",PRECO_CUSTO,DATA_PRECO_CUSTO");
            if (pcompra) {
                p->SetPRECO_COMPRA(pcusto == 1 ? CalcPrecoMedio(stock, ValueOr(p->PRECO_COMPRA()), 1)
                                               : RoundToScale(ValueOr(m->PRECO()), ValorScale));
                p->SetDESCONTO1(m->DESCONTO_1());
                p->SetDESCONTO2(m->DESCONTO_2());
                p->SetDESCONTO3(m->DESCONTO_3());
                p->SetDATA_PRECO_COMPRA(m->DATA());
                columns += QStringLiteral(",PRECO_COMPRA,DESCONTO1,DESCONTO2,DESCONTO3,DATA_PRECO_COMPRA");
            }
        }
        if (AUpdateCost) {
            const double novo = ValueOr(p->PRECO_CUSTO());
            const double antigo = fPrecoCustoAnterior;
            const qint32 pvenda = ValueOr(fDBTipoDoc->STK_ACT_PVENDA());
            // A cost going from 2.00 to 2.50 recalculates the sale prices for 2 and 3, but not for
            // 1, which reacts only to a falling cost.
            if (pvenda == 3 || (pvenda == 1 && antigo > novo) || (pvenda == 2 && novo > antigo)) {
                fArtigoController->RecalcularPrecosVenda(p, ValueOr(fDBArtigo->IVA_COMPRA_ID()),
                                                         ValueOr(fDBArtigo->IVA_VENDA_ID()));
                columns += PrecosVendaColumns();
            }
            TTAB_GERAL *settings = fTabGeralController->TAB_GERAL();
            // Comes after the sale prices because RecalcMargens reads them from the same row,
            // along with the new cost.
            if (settings && ValueOr(settings->MARGENS_AUTOMATICAS()) && novo != antigo) {
                RecalcMargens();
                columns += MargensColumns();
            }
            p->SetPRECO_CUSTO_MEDIO(CalcPrecoCustoMedio(stock, q, ValueOr(p->PRECO_CUSTO_MEDIO()), precoLiquido));
            p->SetDATA_PC_MEDIO(m->DATA());
            columns += QStringLiteral(",PRECO_CUSTO_MEDIO,DATA_PC_MEDIO");
            const double preco = ValueOr(m->PRECO());
            p->SetPC_ULTIMO(m->PRECO());
            p->SetPC_ULTIMO_LIQUIDO(m->PRECO_LIQUIDO());
            p->SetDATA_PC_ULTIMO(m->DATA());
            columns += QStringLiteral(",PC_ULTIMO,PC_ULTIMO_LIQUIDO,DATA_PC_ULTIMO");
            // A highest or lowest pair is replaced whole once either of its prices is passed.
            if (preco > ValueOr(p->PC_MAIS_ALTO()) || precoLiquido > ValueOr(p->PC_MAIS_ALTO_LIQUIDO())) {
                p->SetPC_MAIS_ALTO(m->PRECO());
                p->SetPC_MAIS_ALTO_LIQUIDO(m->PRECO_LIQUIDO());
                p->SetDATA_PC_MAIS_ALTO(m->DATA());
                columns += QStringLiteral(",PC_MAIS_ALTO,PC_MAIS_ALTO_LIQUIDO,DATA_PC_MAIS_ALTO");
            }
            // A stored lowest price of 0 means none has been recorded yet, so the first price
            // replaces it; otherwise no positive price could ever be lower.
            if (ValueOr(p->PC_MAIS_BAIXO()) == 0 || ValueOr(p->PC_MAIS_BAIXO()) > preco
                || ValueOr(p->PC_MAIS_BAIXO_LIQUIDO()) > precoLiquido) {
                p->SetPC_MAIS_BAIXO(m->PRECO());
                p->SetPC_MAIS_BAIXO_LIQUIDO(m->PRECO_LIQUIDO());
                p->SetDATA_PC_MAIS_BAIXO(m->DATA());
                columns += QStringLiteral(",PC_MAIS_BAIXO,PC_MAIS_BAIXO_LIQUIDO,DATA_PC_MAIS_BAIXO");
            }
        }
        if (!p->PRECO_CUSTO())
            return false;
        fPrecoCustoPosterior = *p->PRECO_CUSTO();

        QString values = columns;
        // ",PRECO_CUSTO,DATA_PRECO_CUSTO" becomes ",:PRECO_CUSTO,:DATA_PRECO_CUSTO", which keeps
        // columns and parameters in the same order.
        values.replace(u',', QStringLiteral(",:"));
        const QString sql = QStringLiteral("UPDATE OR INSERT INTO ARTIGOS_PRECOS (CODIGO") + columns
                            + QStringLiteral(") VALUES (:CODIGO") + values + QStringLiteral(") MATCHING (CODIGO);");
        statement = &WriteStatement(sql);
        statement->Close();
        statement->Params().ClearValues();
        TFIBXSQLDA &params = statement->Params();
        const TEntityClass &info = p->EntityClass();
        // Parameters are named after the members, so one loop fills whatever set of columns was
        // collected. Members without a value are skipped, which relies on the values having been
        // cleared just before.
        for (int i = 0; i < params.Count(); ++i) {
            TFIBXSQLVAR *param = params[i];
            QVariant value = GetEntityMemberValue(fOrmManager.get(), p, param->Name());
            if (!value.isValid())
                continue;
            // Written as the column keeps it.
            const TEntityColumn *column = info.FindColumn(param->Name());
            if (column && column->Type == TColumnType::ctFloat && column->Scale > 0)
                value = RoundToScale(value.toDouble(), column->Scale);
            param->SetValue(value);
        }
        statement->ExecQuery();
        statement->Close();
        return true;
    } catch (const EFIBError &error) {
        NoteError(error);
        if (statement)
            statement->Close();
        // The row in memory holds values that were not stored: the next look-up reads it again.
        fArtigoStale = true;
        return false;
    }
}

double TStockController::CalcPrecoMedio(double AStock, double APreco, int AKind)
{
    TSTOCK_MOVIMENTOS *m = fDBStockMovimentos;
    const double q = ValueOr(m->QTD_TOTAL());
    const qint32 iva = ValueOr(fDBArtigo->IVA_COMPRA_ID());
    double s = AStock;
    double n = s + q;
    if (n <= 0)
        n = 1;
    double b = fTabIvasController->GetValorSemIva(APreco, iva);
    // Without stock or without a price the new price stands alone.
    if (s <= 0 || b <= 0) {
        // With a stock of -4 and 5 entering at 3.50, this leaves 17.5 / 5 = 3.50; the negative
        // stock would otherwise distort the weights.
        s = 0;
        b = 0;
        n = q;
    }
    // AKind 1 averages the purchase price from PRECO; any other kind averages the cost from
    // PRECO_LIQUIDO.
    const double v = AKind == 1 ? ValueOr(m->PRECO()) * q : ValueOr(m->PRECO_LIQUIDO()) * q;
    return RoundToScale(fTabIvasController->GetValorMaisIva(RoundValue((s * b + v) / n, DecimaisPreco()), iva),
                        ValorScale);
}

// Unlike CalcPrecoMedio, an old average of 0 still carries the weight of its stock: 10 at 0 and 5
// at 3.50 give 17.5 / 15, about 1.17, and not 3.50. Negative stock counts as none.
double TStockController::CalcPrecoCustoMedio(double AStock, double AQtd, double AMedio, double APreco)
{
    const qint32 iva = ValueOr(fDBArtigo->IVA_COMPRA_ID());
    const double s = AStock < 0 ? 0 : AStock;
    double n = s + AQtd;
    if (n <= 0)
        n = 1;
    const double average = (s * fTabIvasController->GetValorSemIva(AMedio, iva) + APreco * AQtd) / n;
    return RoundToScale(fTabIvasController->GetValorMaisIva(RoundValue(average, DecimaisPreco()), iva), ValorScale);
}

// Works out each level's margin from the row in memory and sets it there; UpdateArtigoPrecos then
// stores it through MargensColumns.
void TStockController::RecalcMargens()
{
    TARTIGOS_PRECOS *p = fDBArtigoPrecos;
    TTAB_GERAL *settings = fTabGeralController->TAB_GERAL();
    const bool ignoraIva = settings && ValueOr(settings->LUCRO_IGNORA_IVA());
    const auto tipo = static_cast<std::uint8_t>(settings ? ValueOr(settings->LUCRO_TIPO()) : 0);
    TObjectManager *manager = fOrmManager.get();
    const double cost = MemberDouble(*p, QStringLiteral("PRECO_CUSTO"));
    for (int n = 1; n <= NUM_PRECOS_VENDA; ++n) {
        const QString level = QString::number(n);
        double price = MemberDouble(*p, QStringLiteral("PRECO_VENDA") + level);
        double levelCost;
        // Price and cost must be on the same basis: either the VAT-inclusive price against the
        // cost as stored, or the net price against the cost without VAT.
        if (ignoraIva) {
            price = MemberDouble(*p, QStringLiteral("PRECO_VENDA") + level + u'I');
            levelCost = cost;
        } else {
            levelCost = fTabIvasController->GetValorSemIva(cost, ValueOr(fDBArtigo->IVA_COMPRA_ID()));
        }
        // A level without a price, or an article without a cost, keeps the margin it had.
        if (levelCost == 0 || price == 0)
            continue;
        // The margin is taken on what remains after the level's own first discount.
        price = ApplyDiscount(price, MemberDouble(*p, QStringLiteral("PV") + level + QStringLiteral("_DESC1")));
        SetEntityMemberValue(manager, p, QStringLiteral("MARGEM_LUCRO") + level,
                             MarginFromPrice(levelCost, price, tipo));
    }
}

// The outcome of the procedure call is the result, and UpdateStock stops on false. AOrigem is the
// movement's CODIGO_EXTRA.
bool TStockController::CheckInsertNumSerie(const QString &AArtigo, const QString &ACodigo, const QString &AOrigem)
{
    return CallProcedure(*spNUMSERIE_CHECK_INSERT, {{QStringLiteral("ARTIGO"), AArtigo},
                                                    {QStringLiteral("NUMSERIE"), ACodigo},
                                                    {QStringLiteral("NUMSERIE_ORIGEM"), AOrigem}});
}

bool TStockController::CheckInsertLote(const QString &AArtigo, const QString &ACodigo, const QString &AOrigem,
                                       const std::optional<QDate> &AFabrico, const std::optional<QDate> &AValidade,
                                       const QString &ABarCode1, const QString &ABarCode2)
{
    return CallProcedure(*spLOTE_CHECK_INSERT, {{QStringLiteral("ARTIGO"), AArtigo},
                                                {QStringLiteral("LOTE"), ACodigo},
                                                {QStringLiteral("LOTE_ORIGEM"), AOrigem},
                                                {QStringLiteral("DATA_FABRICO"), DateOrZero(AFabrico)},
                                                {QStringLiteral("DATA_VALIDADE"), DateOrZero(AValidade)},
                                                {QStringLiteral("CODIGO_BARRAS1"), ABarCode1},
                                                {QStringLiteral("CODIGO_BARRAS2"), ABarCode2}});
}
