// Read-only look-ups of the article controller: stock, cost, price, promotion and batch data,
// sales and purchase totals, navigation and names.

#include "foundation/erp/uArtigos.h"

#include "foundation/util/MyUtils.h"
#include "platform/core/tlScopeGuard.h"

#include <QRegularExpression>

namespace {

template <typename T> T ValueOr(const std::optional<T> &AValue, T ADefault = T{})
{
    return AValue ? *AValue : ADefault;
}

double AsDouble(const QVariant &AValue)
{
    return AValue.isValid() ? AValue.toDouble() : 0.0;
}

QString AsText(const QVariant &AValue)
{
    return AValue.isValid() ? AValue.toString() : QString();
}

// A price level "1" to "20", optionally followed by "I": what may follow PRECO_VENDA.
bool IsPriceSuffix(const QString &ASuffix)
{
    static const QRegularExpression kSuffix(QStringLiteral("^([1-9]|1[0-9]|20)I?$"));
    return kSuffix.match(ASuffix).hasMatch();
}

const QString kStockKeyWhere = QStringLiteral(
    " FROM STOCK_ARMAZENS WHERE ARTIGO_ID=:T AND CODIGO=:C AND ARMAZEM_ID=:A AND IS_NUMSERIE=:S AND "
    "IS_REFERENCIA=:R AND IS_LOTE=:L");

QVariantMap StockKeyParams(const QString &AArtigo, const QString &ACodigo, qint32 AArmazem, bool ALote, bool ASerie,
                           bool AReferencia)
{
    return {{QStringLiteral("T"), AArtigo},
            {QStringLiteral("C"), ACodigo},
            {QStringLiteral("A"), AArmazem},
            {QStringLiteral("S"), BoolToInt(ASerie)},
            {QStringLiteral("R"), BoolToInt(AReferencia)},
            {QStringLiteral("L"), BoolToInt(ALote)}};
}

// A warehouse that a look-up by stock key can use; -1 when none.
qint32 WarehouseOf(const QString &AArtigo, const QVariant &AArmazem)
{
    if (AArtigo.isEmpty() || !AArmazem.isValid() || AArmazem.isNull())
        return -1;
    const qint32 armazem = AArmazem.toInt();
    return armazem < 0 ? -1 : armazem;
}

} // namespace

// --- Stock, cost, price, promotion and batches

double TArtigoController::GetStockArtigo(const QString &AArtigo, const QString &ACodigo, const QVariant &AArmazem,
                                         bool ALote, bool ASerie, bool AReferencia)
{
    const qint32 armazem = WarehouseOf(AArtigo, AArmazem);
    if (armazem < 0)
        return 0;
    return AsDouble(ReadValue(QStringLiteral("SELECT STOCK") + kStockKeyWhere,
                              StockKeyParams(AArtigo, ACodigo, armazem, ALote, ASerie, AReferencia)));
}

TInfoStock TArtigoController::GetInfoStockArtigo(const QString &AArtigo, const QString &ACodigo,
                                                 const QVariant &AArmazem, bool ALote, bool ASerie, bool AReferencia)
{
    TInfoStock info;
    const qint32 armazem = WarehouseOf(AArtigo, AArmazem);
    if (armazem < 0)
        return info;
    ReadFirstRow(QStringLiteral("SELECT STOCK,QTD_RESERVADA,QTD_DISPONIVEL,QTD_ENC_CLI,QTD_ENC_FOR,QTD_PREVISTA")
                     + kStockKeyWhere,
                 StockKeyParams(AArtigo, ACodigo, armazem, ALote, ASerie, AReferencia), [&](TpFIBDataSet &ADataSet) {
                     info.Qtd_Stock = ADataSet.Fields()[0]->AsFloat();
                     info.Qtd_Disponivel = ADataSet.Fields()[2]->AsFloat();
                     info.Enc_Clientes = ADataSet.Fields()[3]->AsFloat();
                     info.Enc_Fornecedores = ADataSet.Fields()[4]->AsFloat();
                     info.Qtd_Prevista = ADataSet.Fields()[5]->AsFloat();
                 });
    return info;
}

double TArtigoController::GetCustoArtigo(const QString &AArtigo, const QString &ACodigo, const QVariant &AArmazem,
                                         bool ALote, bool ASerie, bool AReferencia)
{
    const qint32 armazem = WarehouseOf(AArtigo, AArmazem);
    if ((ALote || ASerie || AReferencia) && armazem >= 0)
        return AsDouble(ReadValue(QStringLiteral("SELECT PRECO_CUSTO") + kStockKeyWhere,
                                  StockKeyParams(AArtigo, ACodigo, armazem, ALote, ASerie, AReferencia)));
    return AsDouble(ReadValue(QStringLiteral("SELECT PRECO_CUSTO FROM ARTIGOS_PRECOS WHERE CODIGO=:C"),
                              {{QStringLiteral("C"), AArtigo}}));
}

TUnidadesArtigo TArtigoController::GetUnidadesArtigo(const QString &AArtigo)
{
    TUnidadesArtigo units;
    if (AArtigo.isEmpty())
        return units;
    ReadFirstRow(
        QStringLiteral("SELECT UNIDADE_ID, UNIDADE_VENDA_ID, UNIDADE_COMPRA_ID, UNIDADE_APLICACAO_ID, UNI1_ID, "
                       "UNI2_ID, UNI3_ID, UNI4_ID, UNI5_ID FROM ")
            + fDBTableName + QStringLiteral(" WHERE CODIGO=:C"),
        {{QStringLiteral("C"), AArtigo}}, [&](TpFIBDataSet &ADataSet) {
            units.ProductCode = AArtigo;
            units.StockUnit = ADataSet.Fields()[0]->AsString();
            units.SalesUnit = ADataSet.Fields()[1]->AsString();
            units.PuchaseUnit = ADataSet.Fields()[2]->AsString();
            units.HospitalUnit = ADataSet.Fields()[3]->AsString();
            units.Unit1 = ADataSet.Fields()[4]->AsString();
            units.Unit2 = ADataSet.Fields()[5]->AsString();
            units.Unit3 = ADataSet.Fields()[6]->AsString();
            units.Unit4 = ADataSet.Fields()[7]->AsString();
            units.Unit5 = ADataSet.Fields()[8]->AsString();
        });
    return units;
}

double TArtigoController::GetPrecoArtigo(const QString &AArtigo, int APreco)
{
    const bool isLevel = APreco >= 1 && APreco <= NUM_PRECOS_VENDA;
    const QString level = QString::number(APreco);
    // The VAT rates are the columns the article entity maps.
    const QString sql = QStringLiteral("SELECT A.IVA_VENDA_ID, A.IVA_COMPRA_ID, AP.PRECO_CUSTO, AP.PRECO_COMPRA")
                        + (isLevel ? QStringLiteral(", COALESCE(AP.PRECO_VENDA") + level
                                         + QStringLiteral(",0) AS PRECO, COALESCE(AP.PRECO_VENDA") + level
                                         + QStringLiteral("I,0) AS PRECO_I ")
                                   : QStringLiteral(", 0 AS PRECO, 0 AS PRECO_I "))
                        + QStringLiteral("FROM ARTIGOS_PRECOS AP LEFT JOIN ARTIGOS A ON (A.CODIGO=AP.CODIGO) "
                                         "WHERE AP.CODIGO=:C");
    double result = 0;
    ReadFirstRow(sql, {{QStringLiteral("C"), AArtigo.toUpper()}}, [&](TpFIBDataSet &ADataSet) {
        const qint32 ivaVenda = ADataSet.Fields()[0]->AsInteger();
        const qint32 ivaCompra = ADataSet.Fields()[1]->AsInteger();
        const double custo = ADataSet.Fields()[2]->AsFloat();
        if (APreco == -1) {
            result = custo;
            return;
        }
        if (APreco == -2) {
            result = ADataSet.Fields()[3]->AsFloat();
            return;
        }
        if (!isLevel)
            return;
        const double preco = ADataSet.Fields()[4]->AsFloat();
        result = preco;
        TTabIvasController *ivas = TabIvas();
        const TTAB_IVAS *iva = ivas ? ivas->Get(ivaVenda) : nullptr;
        if (!iva)
            return;
        if (ValueOr(iva->BENS2MAO()))
            result = preco + (preco - ivas->GetValorSemIva(custo, ivaCompra)) * ValueOr(iva->TAXA()) / 100.0;
        else if (ValueOr(iva->INCLUIDO()))
            result = ADataSet.Fields()[5]->AsFloat();
    });
    return result;
}

double TArtigoController::GetPrecoArtigo(const QString &AArtigo, const QString &APreco)
{
    const QString suffix = APreco.toUpper();
    if (!IsPriceSuffix(suffix))
        return 0;
    return AsDouble(ReadValue(QStringLiteral("SELECT COALESCE(PRECO_VENDA") + suffix
                                  + QStringLiteral(",0) FROM ARTIGOS_PRECOS WHERE CODIGO=:C"),
                              {{QStringLiteral("C"), AArtigo.toUpper()}}));
}

double TArtigoController::GetPrecoReferencia(const QString &AArtigo, const QString &AReferencia, const QString &APreco)
{
    const QString suffix = APreco.toUpper();
    if (!IsPriceSuffix(suffix))
        return 0;
    return AsDouble(
        ReadValue(QStringLiteral("SELECT COALESCE(PRECO_VENDA") + suffix
                      + QStringLiteral(",0) FROM ARTIGOS_GRELHAS WHERE CODIGO=:C AND REFERENCIA=:R AND "
                                       "ANULADO=0"),
                  {{QStringLiteral("C"), AArtigo.toUpper()}, {QStringLiteral("R"), AReferencia.toUpper()}}));
}

bool TArtigoController::GetPrecoPromocao(const QString &AArtigo, const QString &ASerie, const QDateTime &AData,
                                         const QVariant &AEntidadeTipo, TPrecoRecord &AResult)
{
    if (AArtigo.isEmpty())
        return false;
    bool result = false;
    try {
        auto close = Finally([this] { fReadSP->Close(); });
        fReadSP->Close();
        fReadSP->SetStoredProcName(QStringLiteral("GET_DESCONTOS_ARTIGOS"));
        fReadSP->ParamByName(QStringLiteral("DATA"))->SetValue(AData.isValid() ? AData : QDateTime::currentDateTime());
        fReadSP->ParamByName(QStringLiteral("SERIE_ID"))->SetValue(ASerie);
        fReadSP->ParamByName(QStringLiteral("ARTIGO_ID"))->SetValue(AArtigo);
        fReadSP->ParamByName(QStringLiteral("TIPO_CLIENTE"))->SetValue(AEntidadeTipo);
        fReadSP->ExecProc();
        auto out = [this](const char *AName) { return fReadSP->FieldByName(QLatin1StringView(AName))->Value(); };
        if (out("RESULTADO").toInt() != 1)
            return false;
        const QVariant serie = out("SERIE");
        if (serie.isValid() && serie.toString() != SERIE_DEFAULT && serie.toString() != ASerie)
            return false;
        if (TTabGeralController *geral = TabGeral()) {
            const QVariant filial = out("FILIAL");
            if (filial.isValid() && filial.toString() != FILIAL_DEFAULT && filial.toString() != geral->GLOBAL().FILIAL)
                return false;
        }
        if (out("EXCLUSIVO_POS").toInt() != 0)
            return false;
        AResult.Desconto1 = 0;
        AResult.Desconto2 = 0;
        AResult.Desconto3 = 0;
        AResult.PontoExtra = 0;
        AResult.TipoPontos = 0;
        const QVariant preco = out("PRECO");
        if (preco.isValid() && preco.toDouble() != 0) {
            AResult.Preco = preco.toDouble();
            result = true;
        }
        const QVariant d1 = out("DESCONTO_1"), d2 = out("DESCONTO_2"), d3 = out("DESCONTO_3");
        if (d1.isValid()) {
            AResult.Desconto1 = d1.toDouble();
            result = true;
        }
        if (d2.isValid()) {
            AResult.Desconto2 = d2.toDouble();
            result = true;
        }
        if (d3.isValid()) {
            AResult.Desconto3 = d3.toDouble();
            result = true;
        }
    } catch (const EFIBError &) {
        TFIBTransaction *transaction = fReadSP->Transaction();
        if (transaction && transaction->Active())
            transaction->Rollback();
    }
    return result;
}

QString TArtigoController::GetLote(const QString &AArtigo, qint32 AArmazem, bool ALast)
{
    if (AArtigo.isEmpty() || AArmazem < 0)
        return {};
    const QString order = ALast ? QStringLiteral(" ORDER BY AL.DATA_VALIDADE DESC, SA.UE_DATA DESC")
                                : QStringLiteral(" ORDER BY AL.DATA_VALIDADE, SA.UE_DATA");
    return AsText(ReadValue(QStringLiteral("SELECT LOTE FROM ARTIGOS_LOTES AL INNER JOIN STOCK_ARMAZENS SA ON "
                                           "(SA.ARTIGO_ID=:T AND SA.CODIGO=AL.LOTE AND (SA.STOCK > 0) AND "
                                           "SA.ARMAZEM_ID=:A AND SA.IS_NUMSERIE=0 AND SA.IS_REFERENCIA=0 AND "
                                           "SA.IS_LOTE=1) WHERE (AL.CODIGO=:T)")
                                + order,
                            {{QStringLiteral("T"), AArtigo.toUpper()}, {QStringLiteral("A"), AArmazem}}));
}

QString TArtigoController::GetLoteFIFO(const QString &AArtigo, qint32 AArmazem)
{
    return GetLote(AArtigo, AArmazem, false);
}

QString TArtigoController::GetLoteLIFO(const QString &AArtigo, qint32 AArmazem)
{
    return GetLote(AArtigo, AArmazem, true);
}

bool TArtigoController::ExisteLote(const QString &AArtigo, const QString &ALote, QString &ALoteOrigem,
                                   QDateTime &ADataFabrico, QDateTime &ADataValidade)
{
    ALoteOrigem.clear();
    if (AArtigo.isEmpty() || ALote.isEmpty())
        return false;
    bool found = false;
    ReadFirstRow(QStringLiteral("SELECT * FROM ARTIGOS_LOTES WHERE (CODIGO=:C AND LOTE=:L)"),
                 {{QStringLiteral("C"), AArtigo.toUpper()}, {QStringLiteral("L"), ALote.toUpper()}},
                 [&](TpFIBDataSet &ADataSet) {
                     ALoteOrigem = ADataSet.FieldByName(QStringLiteral("LOTE_ORIGEM"))->AsString();
                     ADataFabrico = ADataSet.FieldByName(QStringLiteral("DATA_FABRICO"))->AsDateTime();
                     ADataValidade = ADataSet.FieldByName(QStringLiteral("DATA_VALIDADE"))->AsDateTime();
                     found = true;
                 });
    return found;
}

QString TArtigoController::GetGrelhasMedidaDescricao(const QString &AGrupoId, const QString &AMedidaId)
{
    if (AGrupoId.isEmpty() || AMedidaId.isEmpty())
        return {};
    return AsText(ReadValue(QStringLiteral("SELECT DESIGNACAO FROM TAB_GRELHAS_LINHAS WHERE CODIGO=:C AND MEDIDA=:M"),
                            {{QStringLiteral("C"), AGrupoId.toUpper()}, {QStringLiteral("M"), AMedidaId.toUpper()}}));
}

// --- Sales and purchase totals

double TArtigoController::GetTotais(TMeasure AMeasure, TSide ASide, TPeriod APeriod, const QString &APK, int AAno,
                                    int AValue, QDateTime *AFromDate, QDateTime *AToDate)
{
    const QString measure = AMeasure == TMeasure::Total ? QStringLiteral("DL.INCIDENCIA_BASE")
                                                        : QStringLiteral("DL.QTD_TOTAL");
    QString sql = QStringLiteral("SELECT SUM(") + measure + QStringLiteral("*D.VALOR_DELTA)");
    if (APeriod == TPeriod::Datas)
        sql += QStringLiteral(", MIN(D.DATA), MAX(D.DATA)");
    sql += QStringLiteral(" FROM DOCUMENTOS D INNER JOIN DOCUMENTOS_LINHAS DL ON (DL.REF_ARTIGO=:E AND D.ANO=DL.ANO "
                          "AND D.NUMERO=DL.NUMERO AND D.TIPO_DOC=DL.TIPO_DOC AND D.SERIE=DL.SERIE) INNER JOIN "
                          "TAB_TIPODOC TTD ON (DL.TIPO_DOC=TTD.CODIGO AND TTD.TIPO_DOC=0)");
    if (ASide == TSide::Vendas)
        sql += QStringLiteral(" AND (TTD.CLASSE_SAFT is not null) AND (TTD.CLASSE_SAFT<>'') WHERE D.ESTADO=1 AND "
                              "D.DESTINO=0");
    else
        sql += QStringLiteral(" WHERE D.ESTADO=1 AND D.DESTINO=1");
    QVariantMap params{{QStringLiteral("E"), APK}};
    switch (APeriod) {
    case TPeriod::Ano:
        sql += QStringLiteral(" AND D.ANO=:A");
        params.insert(QStringLiteral("A"), AAno);
        break;
    case TPeriod::Semestre:
        sql += QStringLiteral(" AND D.ANO=:A AND ROUND(D.MES/6.0+0.49)=:S");
        params.insert(QStringLiteral("A"), AAno);
        params.insert(QStringLiteral("S"), AValue);
        break;
    case TPeriod::Mes:
        sql += QStringLiteral(" AND D.ANO=:A AND D.MES=:M");
        params.insert(QStringLiteral("A"), AAno);
        params.insert(QStringLiteral("M"), AValue);
        break;
    case TPeriod::Semana:
        sql += QStringLiteral(" AND D.ANO=:A AND D.SEMANA=:S");
        params.insert(QStringLiteral("A"), AAno);
        params.insert(QStringLiteral("S"), AValue);
        break;
    case TPeriod::Datas:
        if (AFromDate->isValid()) {
            sql += QStringLiteral(" AND (D.DATA>=:D1) ");
            params.insert(QStringLiteral("D1"), AFromDate->date());
        }
        if (AToDate->isValid()) {
            sql += QStringLiteral(" AND (D.DATA<=:D2) ");
            params.insert(QStringLiteral("D2"), AToDate->date());
        }
        break;
    }
    double total = 0;
    if (APeriod == TPeriod::Datas) {
        *AFromDate = QDateTime();
        *AToDate = QDateTime();
    }
    ReadFirstRow(sql, params, [&](TpFIBDataSet &ADataSet) {
        total = ADataSet.Fields()[0]->AsFloat();
        if (APeriod == TPeriod::Datas) {
            if (!ADataSet.Fields()[1]->IsNull())
                *AFromDate = ADataSet.Fields()[1]->AsDateTime();
            if (!ADataSet.Fields()[2]->IsNull())
                *AToDate = ADataSet.Fields()[2]->AsDateTime();
        }
    });
    return total;
}

double TArtigoController::GetTotalVendasAno(const QString &APK, int AAno)
{
    return GetTotais(TMeasure::Total, TSide::Vendas, TPeriod::Ano, APK, AAno, 0);
}
double TArtigoController::GetQtdVendasAno(const QString &APK, int AAno)
{
    return GetTotais(TMeasure::Qtd, TSide::Vendas, TPeriod::Ano, APK, AAno, 0);
}
double TArtigoController::GetTotalComprasAno(const QString &APK, int AAno)
{
    return GetTotais(TMeasure::Total, TSide::Compras, TPeriod::Ano, APK, AAno, 0);
}
double TArtigoController::GetQtdComprasAno(const QString &APK, int AAno)
{
    return GetTotais(TMeasure::Qtd, TSide::Compras, TPeriod::Ano, APK, AAno, 0);
}
double TArtigoController::GetTotalVendasSemestre(const QString &APK, int AAno, int ASemestre)
{
    return GetTotais(TMeasure::Total, TSide::Vendas, TPeriod::Semestre, APK, AAno, ASemestre);
}
double TArtigoController::GetQtdVendasSemestre(const QString &APK, int AAno, int ASemestre)
{
    return GetTotais(TMeasure::Qtd, TSide::Vendas, TPeriod::Semestre, APK, AAno, ASemestre);
}
double TArtigoController::GetTotalComprasSemestre(const QString &APK, int AAno, int ASemestre)
{
    return GetTotais(TMeasure::Total, TSide::Compras, TPeriod::Semestre, APK, AAno, ASemestre);
}
double TArtigoController::GetQtdComprasSemestre(const QString &APK, int AAno, int ASemestre)
{
    return GetTotais(TMeasure::Qtd, TSide::Compras, TPeriod::Semestre, APK, AAno, ASemestre);
}
double TArtigoController::GetTotalVendasMes(const QString &APK, int AAno, int AMes)
{
    return GetTotais(TMeasure::Total, TSide::Vendas, TPeriod::Mes, APK, AAno, AMes);
}
double TArtigoController::GetQtdVendasMes(const QString &APK, int AAno, int AMes)
{
    return GetTotais(TMeasure::Qtd, TSide::Vendas, TPeriod::Mes, APK, AAno, AMes);
}
double TArtigoController::GetTotalComprasMes(const QString &APK, int AAno, int AMes)
{
    return GetTotais(TMeasure::Total, TSide::Compras, TPeriod::Mes, APK, AAno, AMes);
}
double TArtigoController::GetQtdComprasMes(const QString &APK, int AAno, int AMes)
{
    return GetTotais(TMeasure::Qtd, TSide::Compras, TPeriod::Mes, APK, AAno, AMes);
}
double TArtigoController::GetTotalVendasSemana(const QString &APK, int AAno, int ASemana)
{
    return GetTotais(TMeasure::Total, TSide::Vendas, TPeriod::Semana, APK, AAno, ASemana);
}
double TArtigoController::GetQtdVendasSemana(const QString &APK, int AAno, int ASemana)
{
    return GetTotais(TMeasure::Qtd, TSide::Vendas, TPeriod::Semana, APK, AAno, ASemana);
}
double TArtigoController::GetTotalComprasSemana(const QString &APK, int AAno, int ASemana)
{
    return GetTotais(TMeasure::Total, TSide::Compras, TPeriod::Semana, APK, AAno, ASemana);
}
double TArtigoController::GetQtdComprasSemana(const QString &APK, int AAno, int ASemana)
{
    return GetTotais(TMeasure::Qtd, TSide::Compras, TPeriod::Semana, APK, AAno, ASemana);
}
double TArtigoController::GetTotalVendasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate)
{
    return GetTotais(TMeasure::Total, TSide::Vendas, TPeriod::Datas, APK, 0, 0, &AFromDate, &AToDate);
}
double TArtigoController::GetQtdVendasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate)
{
    return GetTotais(TMeasure::Qtd, TSide::Vendas, TPeriod::Datas, APK, 0, 0, &AFromDate, &AToDate);
}
double TArtigoController::GetTotalComprasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate)
{
    return GetTotais(TMeasure::Total, TSide::Compras, TPeriod::Datas, APK, 0, 0, &AFromDate, &AToDate);
}
double TArtigoController::GetQtdComprasDatas(const QString &APK, QDateTime &AFromDate, QDateTime &AToDate)
{
    return GetTotais(TMeasure::Qtd, TSide::Compras, TPeriod::Datas, APK, 0, 0, &AFromDate, &AToDate);
}

TStatisticsComprasVendasStk TArtigoController::GetStatisticsComprasVendasStk(const QString &APK, qint32 AArmazemId)
{
    TStatisticsComprasVendasStk stats;
    ReadFirstRow(QStringLiteral("SELECT * FROM SP_STATISTICS_STKMOVS_ARTIGO(:A, :C)"),
                 {{QStringLiteral("A"), AArmazemId}, {QStringLiteral("C"), APK}}, [&](TpFIBDataSet &ADataSet) {
                     auto at = [&](int AIndex) { return ADataSet.Fields()[AIndex]->AsFloat(); };
                     double *const buys[] = {&stats.Last12MBuyQty,  &stats.Last12MBuyValue, &stats.Last6MBuyQty,
                                             &stats.Last6MBuyValue, &stats.Last3MBuyQty,    &stats.Last3MBuyValue,
                                             &stats.Last1MBuyQty,   &stats.Last1MBuyValue,  &stats.Last1WBuyQty,
                                             &stats.Last1WBuyValue};
                     double *const sells[] = {&stats.Last12MSellQty,  &stats.Last12MSellValue, &stats.Last6MSellQty,
                                              &stats.Last6MSellValue, &stats.Last3MSellQty,    &stats.Last3MSellValue,
                                              &stats.Last1MSellQty,   &stats.Last1MSellValue,  &stats.Last1WSellQty,
                                              &stats.Last1WSellValue};
                     for (int i = 0; i < 10; ++i) {
                         *buys[i] = at(i);
                         *sells[i] = at(10 + i);
                     }
                 });
    return stats;
}

// --- Navigation

QString TArtigoController::Navigate(const QString &ACondition, const QString &AOrder, const QVariantMap &AParams)
{
    // The table name is the controller's own setting.
    return AsText(
        ReadValue(QStringLiteral("SELECT FIRST 1 CODIGO FROM ") + fDBTableName + ACondition + AOrder, AParams));
}

QString TArtigoController::GetFirstCODIGO(bool AIgnoraInactivo)
{
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE INACTIVO=0") : QString(),
                    QStringLiteral(" ORDER BY CODIGO"), {});
}

QString TArtigoController::GetLastCODIGO(bool AIgnoraInactivo)
{
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE INACTIVO=0") : QString(),
                    QStringLiteral(" ORDER BY CODIGO DESC"), {});
}

QString TArtigoController::GetFirstNOME(bool AIgnoraInactivo)
{
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE INACTIVO=0 ") : QString(),
                    QStringLiteral(" ORDER BY NOME"), {});
}

QString TArtigoController::GetLastNOME(bool AIgnoraInactivo)
{
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE INACTIVO=0 ") : QString(),
                    QStringLiteral(" ORDER BY NOME DESC"), {});
}

QString TArtigoController::GetNextCODIGO(const QString &ACODIGO, bool AIgnoraInactivo)
{
    if (ACODIGO.isEmpty())
        return {};
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE (INACTIVO=0 AND CODIGO>:C)")
                                    : QStringLiteral(" WHERE (CODIGO>:C)"),
                    QStringLiteral(" ORDER BY CODIGO"), {{QStringLiteral("C"), ACODIGO}});
}

QString TArtigoController::GetPrevCODIGO(const QString &ACODIGO, bool AIgnoraInactivo)
{
    if (ACODIGO.isEmpty())
        return {};
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE (INACTIVO=0 AND CODIGO<:C)")
                                    : QStringLiteral(" WHERE (CODIGO<:C)"),
                    QStringLiteral(" ORDER BY CODIGO DESC"), {{QStringLiteral("C"), ACODIGO}});
}

QString TArtigoController::GetNextNOME(const QString &ANome, bool AIgnoraInactivo)
{
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE INACTIVO=0 AND NOME>:C")
                                    : QStringLiteral(" WHERE NOME>:C"),
                    QStringLiteral(" ORDER BY NOME"), {{QStringLiteral("C"), ANome}});
}

QString TArtigoController::GetPrevNOME(const QString &ANome, bool AIgnoraInactivo)
{
    return Navigate(AIgnoraInactivo ? QStringLiteral(" WHERE INACTIVO=0 AND NOME<:C")
                                    : QStringLiteral(" WHERE NOME<:C"),
                    QStringLiteral(" ORDER BY NOME DESC"), {{QStringLiteral("C"), ANome}});
}

// --- Names

QString TArtigoController::GetNOME(const QString &ACODIGO)
{
    if (ACODIGO.isEmpty())
        return {};
    return AsText(ReadValue(QStringLiteral("SELECT NOME FROM ") + fDBTableName + QStringLiteral(" WHERE CODIGO=:C"),
                            {{QStringLiteral("C"), ACODIGO}}));
}

QString TArtigoController::GetNomeIdioma(const QString &AColumn, const QString &ACodigo, const QString &AIdioma)
{
    if (ACodigo.isEmpty())
        return {};
    if (AIdioma.isEmpty())
        return AsText(
            ReadValue(QStringLiteral("SELECT A.") + AColumn + QStringLiteral(" FROM ARTIGOS A WHERE A.CODIGO=:C"),
                      {{QStringLiteral("C"), ACodigo}}));
    const QString alias = AColumn == QStringLiteral("DESCRICAO") ? AColumn : QStringLiteral("NOME");
    return AsText(
        ReadValue(QStringLiteral("SELECT COALESCE(I.%1, A.%1) AS %2 FROM ARTIGOS A LEFT JOIN ARTIGOS_IDIOMAS I "
                                 "ON (I.ARTIGO_ID=A.CODIGO AND I.IDIOMA_ID=:I) WHERE A.CODIGO=:C")
                      .arg(AColumn, alias),
                  {{QStringLiteral("C"), ACodigo}, {QStringLiteral("I"), AIdioma}}));
}

QString TArtigoController::GetNOME(const QString &ACodigo, const QString &AIdioma)
{
    return GetNomeIdioma(QStringLiteral("NOME"), ACodigo, AIdioma);
}

QString TArtigoController::GetDESCRICAO(const QString &ACodigo, const QString &AIdioma)
{
    return GetNomeIdioma(QStringLiteral("DESCRICAO"), ACodigo, AIdioma);
}

QString TArtigoController::GetNOMEPos(const QString &ACodigo, const QString &AIdioma)
{
    return GetNomeIdioma(QStringLiteral("POS_NOME"), ACodigo, AIdioma);
}
