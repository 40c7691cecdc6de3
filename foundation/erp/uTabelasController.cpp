/*
 * Answers lookups over VAT rates, document types, warehouses, companies and general settings from
 * rows held in memory, and issues numbered codes. The list controllers search what All() of their
 * base class returns and hand out plain pointers to its entities, null when nothing matches.
 * TTabGeralController also keeps the current branch, series, terminal, warehouse and seller in
 * fGLOBAL_DEFS. Initialize resets that state, loads the lists and goes on to SetFilial, which
 * refreshes the settings row and then picks the series. The code generators share TakeCounter,
 * which draws numbers from the settings row of the default branch.
 */
#include "foundation/erp/uTabelasController.h"

#include "foundation/util/MyUtils.h"
#include "foundation/util/StrUnit.h"
#include "platform/core/tlScopeGuard.h"

#include <QThread>

#include <limits>

// Plain pointers that own nothing and are null until set, so users test them first.
TTabGeralController *GTabGeralController = nullptr;
TTabIvasController *GTabIvasController = nullptr;
TTabEmpresasController *GTabEmpresasController = nullptr;
QString GPDFPfxFileName;
QString GPDFPfxPassword;

namespace {

template <typename T> T ValueOr(const std::optional<T> &AValue, T ADefault = T{})
{
    return AValue ? *AValue : ADefault;
}

// An integer key above 0, or nothing.
std::optional<qint64> PositiveOrdinal(const QVariant &AKey)
{
    // Text keys are refused here even if they hold digits; KeyId of the warehouses adds that case
    // itself.
    if (!AKey.isValid() || AKey.isNull() || !IsOrdinalVariant(AKey))
        return std::nullopt;
    // Unsigned 64-bit keys are tested before narrowing, because a value above the signed maximum,
    // such as 2^63, would not survive the conversion to qint64.
    if (AKey.typeId() == QMetaType::ULongLong) {
        const quint64 value = AKey.toULongLong();
        return value > 0 && value <= quint64(std::numeric_limits<qint64>::max()) ? std::optional<qint64>(qint64(value))
                                                                                 : std::nullopt;
    }
    const qint64 value = AKey.toLongLong();
    return value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

// Does nothing for a null or inactive transaction, so cleanup code can call it without knowing
// whether a statement got as far as starting one.
void CommitIfActive(TFIBTransaction *ATransaction)
{
    if (ATransaction && ATransaction->Active())
        ATransaction->Commit();
}

} // namespace

// --- TTabIvasController

TTabIvasController::TTabIvasController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                                       TFIBTransaction *AWriteTransaction, bool AShareTransactions)
    : TOrmControllerGeneric<TTAB_IVAS>(ADatabase, AReadTransaction, AWriteTransaction, AShareTransactions)
{
    fDBTableName = QStringLiteral("TAB_IVAS");
    fDBPrimaryKeys = QStringLiteral("ID");
    fDBSequenceName = QStringLiteral("GEN_TAB_IVAS_ID");
}

TTabIvasController::~TTabIvasController()
{
    // Frees the list of pointers, not the entities they point to.
    fMOTIVOS_ISENCAO.reset();
}

// The type of the second argument picks the overload: SomaIva(100, 23.0) adds 23 percent and gives
// 123, while SomaIva(100, 23) looks up the VAT row with id 23.
double TTabIvasController::SomaIva(double AValor, double ATaxa)
{
    return AValor * (ATaxa / 100.0 + 1.0);
}

// Divides rather than taking the percentage off, so it undoes SomaIva: 123 at 23 gives 100, not
// 94.71.
double TTabIvasController::SubtraiIva(double AValor, double ATaxa)
{
    return AValor / (ATaxa / 100.0 + 1.0);
}

// Adds the rate of the row whatever its INCLUIDO flag says. An unknown id leaves the value
// unchanged, and a null rate counts as 0.
double TTabIvasController::SomaIva(double AValor, qint32 AIvaId)
{
    const TTAB_IVAS *iva = Get(AIvaId);
    return iva ? SomaIva(AValor, ValueOr(iva->TAXA())) : AValor;
}

// Like SomaIva by id, this disregards INCLUIDO; the four methods that follow are the ones that
// depend on it.
double TTabIvasController::SubtraiIva(double AValor, qint32 AIvaId)
{
    const TTAB_IVAS *iva = Get(AIvaId);
    return iva ? SubtraiIva(AValor, ValueOr(iva->TAXA())) : AValor;
}

// Takes VAT off a value only when the row says prices include it: at 23, 123 becomes 100 if
// included and stays 123 if not. Unknown ids leave the value as it is.
double TTabIvasController::GetValorSemIva(double AValor, qint32 AIvaId)
{
    const TTAB_IVAS *iva = Get(AIvaId);
    return iva && ValueOr(iva->INCLUIDO()) ? SubtraiIva(AValor, ValueOr(iva->TAXA())) : AValor;
}

// The way back from GetValorSemIva: adds VAT for an included rate, so 100 becomes 123, and leaves
// other values alone.
double TTabIvasController::GetValorMaisIva(double AValor, qint32 AIvaId)
{
    const TTAB_IVAS *iva = Get(AIvaId);
    return iva && ValueOr(iva->INCLUIDO()) ? SomaIva(AValor, ValueOr(iva->TAXA())) : AValor;
}

// The mirror case of GetValorSemIva: divides the VAT out only for rates that are not flagged as
// included.
double TTabIvasController::GetValorMenosIva(double AValor, qint32 AIvaId)
{
    const TTAB_IVAS *iva = Get(AIvaId);
    return iva && !ValueOr(iva->INCLUIDO()) ? SubtraiIva(AValor, ValueOr(iva->TAXA())) : AValor;
}

// Brings a value to its gross amount: at 23, a price without VAT goes from 100 to 123, while one
// flagged as included already holds it and is returned as is.
double TTabIvasController::GetValorComIva(double AValor, qint32 AIvaId)
{
    const TTAB_IVAS *iva = Get(AIvaId);
    return iva && !ValueOr(iva->INCLUIDO()) ? SomaIva(AValor, ValueOr(iva->TAXA())) : AValor;
}

// An unknown id and a null flag both count as not included.
bool TTabIvasController::IsIVAIncluido(qint32 AIvaId)
{
    const TTAB_IVAS *iva = Get(AIvaId);
    return iva && ValueOr(iva->INCLUIDO());
}

// Scans the list itself so that inactive rows are passed over. A result of 0 can therefore mean a
// bad id, an inactive row, a null rate or a true rate of 0.
double TTabIvasController::GetTaxaIva(qint32 AIvaId)
{
    if (AIvaId <= 0)
        return 0;
    for (const TTAB_IVAS *iva : All())
        if (iva->ID() == AIvaId && !ValueOr(iva->INACTIVO()))
            return ValueOr(iva->TAXA());
    return 0;
}

// The rate is compared exactly, so ATaxa must be the stored value and not the result of a
// calculation. Null flags count as false, and the first active match in list order wins.
TTAB_IVAS *TTabIvasController::GetIvaIncluido(double ATaxa, bool ABens2Mao)
{
    for (TTAB_IVAS *iva : All())
        if (!ValueOr(iva->INACTIVO()) && ValueOr(iva->TAXA()) == ATaxa && ValueOr(iva->BENS2MAO()) == ABens2Mao
            && ValueOr(iva->INCLUIDO()))
            return iva;
    return nullptr;
}

TTAB_IVAS *TTabIvasController::GetIvaByRegiao(const QString &ARegiao, bool AIsIvaIncluido, qint32 ATipo)
{
    // A null REGIAO reads as empty text, so without this test an empty region would match rows
    // that have none.
    if (ARegiao.isEmpty())
        return nullptr;
    for (TTAB_IVAS *iva : All())
        if (!ValueOr(iva->INACTIVO()) && ValueOr(iva->REGIAO()) == ARegiao && ValueOr(iva->INCLUIDO()) == AIsIvaIncluido
            && ValueOr(iva->TIPO()) == ATipo)
            return iva;
    return nullptr;
}

TTAB_IVAS_MOTIVOS *TTabIvasController::GetMotivoIsencao(const QString &AKey)
{
    // The exemption reasons are read on the first call, even one with an empty key, and kept until
    // Clear or destruction.
    if (!fMOTIVOS_ISENCAO) {
        TStateFlagScope loading(fIsLoading);
        fMOTIVOS_ISENCAO = std::make_unique<QList<TTAB_IVAS_MOTIVOS *>>(fOrmManager->List<TTAB_IVAS_MOTIVOS>());
    }
    if (AKey.isEmpty())
        return nullptr;
    for (TTAB_IVAS_MOTIVOS *motivo : *fMOTIVOS_ISENCAO)
        if (motivo->ID() == AKey)
            return motivo;
    return nullptr;
}

// Keeps the current entity if it already has the key, otherwise searches the list. When nothing
// matches, fEntity and fLastLoadKey keep their former values, so a caller must look at the result
// before using the entity.
bool TTabIvasController::Load(const QVariant &AKey)
{
    TStateFlagScope loading(fIsLoading);
    if (fEntity && EntityHasKey(fEntity, AKey))
        return true;
    for (TTAB_IVAS *iva : All()) {
        if (EntityHasKey(iva, AKey)) {
            fEntity = iva;
            fLastLoadKey = AKey;
            return true;
        }
    }
    return false;
}

// Drops the exemption reasons along with the base state, so the next GetMotivoIsencao reads them
// again.
void TTabIvasController::Clear()
{
    fMOTIVOS_ISENCAO.reset();
    TOrmControllerGeneric<TTAB_IVAS>::Clear();
}

bool TTabIvasController::IsValidKey(const QVariant &AKey) const
{
    return PositiveOrdinal(AKey).has_value();
}

// A key that is not a positive integer matches no entity, whatever the entity's ID.
bool TTabIvasController::EntityHasKey(const TTAB_IVAS *AEntity, const QVariant &AKey) const
{
    const std::optional<qint64> id = PositiveOrdinal(AKey);
    return AEntity && id && AEntity->ID() == *id;
}

// --- TTabTipoDocController

TTabTipoDocController::TTabTipoDocController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                                             TFIBTransaction *AWriteTransaction, bool AShareTransactions)
    : TOrmControllerGeneric<TTAB_TIPODOC>(ADatabase, AReadTransaction, AWriteTransaction, AShareTransactions)
{
    fDBTableName = QStringLiteral("TAB_TIPODOC");
    fDBPrimaryKeys = QStringLiteral("CODIGO");
}

// The type is tested before the content, so a number is not accepted in place of a text code.
bool TTabTipoDocController::IsValidKey(const QVariant &AKey) const
{
    return AKey.typeId() == QMetaType::QString && !AKey.isNull() && !AKey.toString().isEmpty();
}

bool TTabTipoDocController::EntityHasKey(const TTAB_TIPODOC *AEntity, const QVariant &AKey) const
{
    // Only the key is put in upper case, so "ft" finds the type "FT"; the codes in the table are
    // expected in upper case.
    return AEntity && IsValidKey(AKey) && AEntity->CODIGO() == AKey.toString().toUpper();
}

// A one-entry cache of a type code and its answer: a code that does not exist answers ANone and
// leaves the cache as it was.
template <typename R, typename F>
R TTabTipoDocController::CachedAnswer(const QString &ATipoDoc, QString &ACachedCode, R &ACachedResult, R ANone,
                                      F AAnswer)
{
    // The comparison is exact: asking for "ft" after "FT" goes through Get once more.
    if (ATipoDoc == ACachedCode)
        return ACachedResult;
    const TTAB_TIPODOC *tipo = Get(ATipoDoc);
    if (!tipo)
        return ANone;
    // Code and answer are replaced together, and only after the type was found, so the pair always
    // belongs to one type.
    ACachedCode = ATipoDoc;
    ACachedResult = AAnswer(*tipo);
    return ACachedResult;
}

// Only the low byte of TIPO_DOC is kept, so 258 would read as class 2. A null column gives class
// 0, whereas an unknown code gives CLASSE_DOC_NONE.
TClasseDocumento TTabTipoDocController::GetClasse(const QString &ATipoDoc)
{
    return CachedAnswer(
        ATipoDoc, fLastGetDocClassTipoDoc, fLastGetDocClassResult, CLASSE_DOC_NONE,
        [](const TTAB_TIPODOC &ATipo) { return static_cast<TClasseDocumento>(ValueOr(ATipo.TIPO_DOC()) & 0xFF); });
}

QString TTabTipoDocController::GetClasseName(TClasseDocumento AClasse, int ASupplier)
{
    // Classes 0 to 5 have a customer and a supplier side; the others one name for both.
    static const char16_t *const sided[][2] = {
        {u"Vendas (Clientes)", u"Compras (Fornecedores)"},
        {u"Orçamentos (Clientes)", u"Orçamentos (Fornecedores)"},
        {u"Liquidações (Clientes)", u"Liquidações (Fornecedores)"},
        {u"Documentos Diversos (Clientes)", u"Documentos Diversos (Fornecedores)"},
        {u"Encomendas (Clientes)", u"Encomendas (Fornecedores)"},
        {u"Guias (Clientes)", u"Guias (Fornecedores)"},
    };
    // Starts at class 6, so class 9 is entry 3, "Ordens de Produção". The empty entries hold the
    // places of classes 7 and 8; removing them would shift the names after them.
    static const char16_t *const single[] = {
        u"Transferências de Armazém",
        u"",
        u"",
        u"Ordens de Produção",
        u"Vales (POS)",
        u"Documentos de Invetário",
        u"Assistências Técnicas",
        u"Consulta / Procedimento Clínico",
        u"Cheques Oferta",
        u"Consultas de Mesas (REST)",
    };
    // Any value of ASupplier other than 0 picks the supplier name. Classes above 15 fall through
    // both tests and get an empty name, which keeps the index within the tables.
    if (AClasse <= 5)
        return QString::fromUtf16(sided[AClasse][ASupplier != 0 ? 1 : 0]);
    if (AClasse <= 15)
        return QString::fromUtf16(single[AClasse - 6]);
    return {};
}

// Empty text stands both for an unknown code and for a null column; GetDESIGNACAO does the same,
// and the two numeric getters after it answer 0 in both cases.
QString TTabTipoDocController::GetClasseSAFT(const QString &ATipoDoc)
{
    const TTAB_TIPODOC *tipo = Get(ATipoDoc);
    return tipo ? ValueOr(tipo->CLASSE_SAFT()) : QString();
}

QString TTabTipoDocController::GetDESIGNACAO(const QString &ATipoDoc)
{
    const TTAB_TIPODOC *tipo = Get(ATipoDoc);
    return tipo ? ValueOr(tipo->DESIGNACAO()) : QString();
}

qint32 TTabTipoDocController::GetDESTINO(const QString &ATipoDoc)
{
    const TTAB_TIPODOC *tipo = Get(ATipoDoc);
    return tipo ? ValueOr(tipo->DESTINO()) : 0;
}

qint32 TTabTipoDocController::GetStkDelta(const QString &ATipoDoc)
{
    const TTAB_TIPODOC *tipo = Get(ATipoDoc);
    return tipo ? ValueOr(tipo->TIPO_STK()) : 0;
}

// Each cached question has its own code and result, so alternating between this one and
// GetAbatePendentes does not push out the other's entry.
bool TTabTipoDocController::GetGerePendentes(const QString &ATipoDoc)
{
    return CachedAnswer(ATipoDoc, fLastGetGerePendentesTipoDoc, fLastGetGerePendentesResult, false,
                        [](const TTAB_TIPODOC &ATipo) { return ValueOr(ATipo.DOC_LANCA_PENDENTES()); });
}

bool TTabTipoDocController::GetAbatePendentes(const QString &ATipoDoc)
{
    return CachedAnswer(ATipoDoc, fLastGetAbatePendentesTipoDoc, fLastGetAbatePendentesResult, false,
                        [](const TTAB_TIPODOC &ATipo) { return ValueOr(ATipo.DOC_ABATE_PENDENTES()); });
}

// Returns the first active type, in list order, whose class is in the set. A null TIPO_DOC counts
// as class 0.
TTAB_TIPODOC *TTabTipoDocController::GetEntityByDocClasse(const TSetClasseDocumento &AKeys)
{
    if (AKeys.none())
        return nullptr;
    for (TTAB_TIPODOC *tipo : All()) {
        if (ValueOr(tipo->INACTIVO()))
            continue;
        const qint32 classe = ValueOr(tipo->TIPO_DOC());
        // The range test must come first, because test() throws for a position outside the set.
        if (classe >= 0 && classe < int(AKeys.size()) && AKeys.test(size_t(classe)))
            return tipo;
    }
    return nullptr;
}

// Compares the full TIPO_DOC value, without the reduction to one byte that GetClasse makes.
TTAB_TIPODOC *TTabTipoDocController::GetEntityByDocClasse(TClasseDocumento AClasse)
{
    if (AClasse == CLASSE_DOC_NONE)
        return nullptr;
    for (TTAB_TIPODOC *tipo : All())
        if (!ValueOr(tipo->INACTIVO()) && ValueOr(tipo->TIPO_DOC()) == AClasse)
            return tipo;
    return nullptr;
}

TTAB_TIPODOC *TTabTipoDocController::GetEntityByDocClasse(TClasseDocumento AClasse, quint8 ADestino)
{
    // A destination of 4 is refused like CLASSE_DOC_NONE, even if a type carries that value in
    // DESTINO.
    if (AClasse == CLASSE_DOC_NONE || ADestino == 4)
        return nullptr;
    for (TTAB_TIPODOC *tipo : All())
        if (!ValueOr(tipo->INACTIVO()) && ValueOr(tipo->TIPO_DOC()) == AClasse && ValueOr(tipo->DESTINO()) == ADestino)
            return tipo;
    return nullptr;
}

QString TTabTipoDocController::GetCODIGOByDocClasse(TClasseDocumento AClasse)
{
    const TTAB_TIPODOC *tipo = GetEntityByDocClasse(AClasse);
    return tipo ? tipo->CODIGO() : QString();
}

QString TTabTipoDocController::GetCODIGOByDocClasse(TClasseDocumento AClasse, quint8 ADestino)
{
    const TTAB_TIPODOC *tipo = GetEntityByDocClasse(AClasse, ADestino);
    return tipo ? tipo->CODIGO() : QString();
}

bool TTabTipoDocController::Refresh(const QString &ATipoDoc)
{
    TTAB_TIPODOC *tipo = Get(ATipoDoc);
    if (!tipo)
        return false;
    // The cast picks the overload that takes an entity; this method takes a code.
    Refresh(static_cast<TEntity *>(tipo));
    return true;
}

// Runs the audit procedure through the shared write statement. A failure in the database reaches
// the caller as an exception; false only means that the code was empty.
bool TTabTipoDocController::Audit(const QString &ACodigo, bool IsDeleting)
{
    if (ACodigo.isEmpty())
        return false;
    // Set up before the statement is touched, so that it is closed and an active transaction
    // committed on every way out. A transaction that was already active on entry is committed as
    // well.
    auto finish = Finally([this] {
        fWriteSQL->Close();
        CommitIfActive(fWriteSQL->Transaction());
    });
    fWriteSQL->Close();
    fWriteSQL->SetSQL(QStringLiteral("EXECUTE PROCEDURE SP_AUDIT_TIPODOC(:CODIGO, :COMPUTER, :USER, :DELETED)"));
    fWriteSQL->ParamByName(QStringLiteral("CODIGO"))->SetValue(ACodigo);
    fWriteSQL->ParamByName(QStringLiteral("COMPUTER"))->SetValue(GetClientComputerName());
    fWriteSQL->ParamByName(QStringLiteral("USER"))->SetValue(QString());
    fWriteSQL->ParamByName(QStringLiteral("DELETED"))->SetValue(IsDeleting ? 1 : 0);
    fWriteSQL->ExecQuery();
    return true;
}

// --- TTabArmazensController

TTabArmazensController::TTabArmazensController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                                               TFIBTransaction *AWriteTransaction, bool AShareTransactions)
    : TOrmControllerGeneric<TTAB_ARMAZENS>(ADatabase, AReadTransaction, AWriteTransaction, AShareTransactions)
{
    fDBTableName = QStringLiteral("TAB_ARMAZENS");
    fDBPrimaryKeys = QStringLiteral("ID");
    fDBSequenceName = QStringLiteral("GEN_TAB_ARMAZENS_ID");
}

// Warehouse keys may also arrive as text: "12" gives 12, while "", "0", "1a" and a number too
// large for 64 bits give nothing.
std::optional<qint64> TTabArmazensController::KeyId(const QVariant &AKey) const
{
    if (AKey.typeId() == QMetaType::QString) {
        const QString text = AKey.toString();
        if (text.isEmpty() || HasNonDigit(text))
            return std::nullopt;
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        return ok && value > 0 ? std::optional<qint64>(value) : std::nullopt;
    }
    return PositiveOrdinal(AKey);
}

bool TTabArmazensController::IsValidKey(const QVariant &AKey) const
{
    return KeyId(AKey).has_value();
}

bool TTabArmazensController::EntityHasKey(const TTAB_ARMAZENS *AEntity, const QVariant &AKey) const
{
    const std::optional<qint64> id = KeyId(AKey);
    return AEntity && id && AEntity->ID() == *id;
}

void TTabArmazensController::PrepareCriteria(TCriteria &ACriteria)
{
    TOrmControllerGeneric<TTAB_ARMAZENS>::PrepareCriteria(ACriteria);
    // Keeps rows with an ID of 0 or less out of the list, in line with IsValidKey, which refuses
    // such keys.
    ACriteria.Where(QStringLiteral("ID > 0"));
}

TTAB_ARMAZENS *TTabArmazensController::First()
{
    const QList<TTAB_ARMAZENS *> &list = All();
    return list.isEmpty() ? nullptr : list.first();
}

TTAB_ARMAZENS *TTabArmazensController::Last()
{
    const QList<TTAB_ARMAZENS *> &list = All();
    return list.isEmpty() ? nullptr : list.last();
}

// Takes the first entry in list order with a higher ID, which is the nearest one only if the list
// runs in ascending ID order. With 1, 3 and 7, Next(2) gives 3, Next(3) gives 7 and Next(7) gives
// null. AKey need not exist.
TTAB_ARMAZENS *TTabArmazensController::Next(qint32 AKey)
{
    if (AKey < 0)
        return nullptr;
    for (TTAB_ARMAZENS *armazem : All())
        if (armazem->ID() > AKey)
            return armazem;
    return nullptr;
}

// Walks the list backwards, relying on the same ascending order as Next: with 1, 3 and 7, Prior(7)
// gives 3 and Prior(1) gives null.
TTAB_ARMAZENS *TTabArmazensController::Prior(qint32 AKey)
{
    if (AKey < 0)
        return nullptr;
    const QList<TTAB_ARMAZENS *> &list = All();
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        if ((*it)->ID() < AKey && (*it)->ID() > 0)
            return *it;
    return nullptr;
}

QString TTabArmazensController::GetDESIGNACAO(qint32 AArmazemId)
{
    const TTAB_ARMAZENS *armazem = Get(AArmazemId);
    return armazem ? ValueOr(armazem->NOME()) : QString();
}

// --- TTabEmpresasController

TTabEmpresasController::TTabEmpresasController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                                               TFIBTransaction *AWriteTransaction, bool AShareTransactions)
    : TOrmControllerGeneric<TEMPRESAS>(ADatabase, AReadTransaction, AWriteTransaction, AShareTransactions)
{
    fDBTableName = QStringLiteral("EMPRESAS");
    fDBPrimaryKeys = QStringLiteral("ID");
}

bool TTabEmpresasController::IsValidKey(const QVariant &AKey) const
{
    return PositiveOrdinal(AKey).has_value();
}

bool TTabEmpresasController::EntityHasKey(const TEMPRESAS *AEntity, const QVariant &AKey) const
{
    const std::optional<qint64> id = PositiveOrdinal(AKey);
    return AEntity && id && AEntity->ID() == *id;
}

TEMPRESAS *TTabEmpresasController::GetByName(const QString &AName)
{
    // A company with a null NOME reads as empty text, so an empty search must stop here or it
    // would find that company.
    if (AName.isEmpty())
        return nullptr;
    // Both sides are put in upper case, which makes the search ignore case.
    const QString wanted = AName.toUpper();
    for (TEMPRESAS *empresa : All())
        if (ValueOr(empresa->NOME()).toUpper() == wanted)
            return empresa;
    return nullptr;
}

// --- TTabGeralController

TTabGeralController::TTabGeralController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction,
                                         TFIBTransaction *AWriteTransaction, bool AShareTransactions)
    : TOrmControllerBase(ADatabase, AReadTransaction, AWriteTransaction, AShareTransactions)
{
    fDBTableName = QStringLiteral("TAB_GERAL");
    fDBPrimaryKeys = QStringLiteral("FILIAL");
    // Built from the database alone: it is not handed the transactions of this controller.
    fTabArmazensController = std::make_unique<TTabArmazensController>(ADatabase);
    // GetTabLocaisDesignacao turns negative ids away before looking at the cache, so -1 marks it
    // as empty.
    fLastTabLocaisID = -1;
    fLastTabLocaisDesignacao.clear();
    fGLOBAL_DEFS.ARMAZEM = QVariant();
}

TTabGeralController::~TTabGeralController()
{
    if (fInstanceDestroyed)
        return;
    FreeLists();
    fTabArmazensController.reset();
}

// Releases the loaded lists; each is read again when next asked for. fTAB_GERAL and the user field
// pointers are not covered, so Initialize resets them itself.
void TTabGeralController::FreeLists()
{
    fSeriesList.reset();
    // This pointer was found through the series list and must not outlive it, or GetSerie would go
    // on answering from the old load.
    fLastGetSerie = nullptr;
    fFiliaisList.reset();
    fTerminaisList.reset();
    fTabGeralList.reset();
}

// Assigning a fresh structure also clears the terminal, warehouse, company and seller; series and
// branch then get their defaults because other code looks rows up by them.
void TTabGeralController::ResetGlobal()
{
    fGLOBAL_DEFS = TGLOBAL_DEFS();
    fGLOBAL_DEFS.SERIE = SERIE_DEFAULT;
    fGLOBAL_DEFS.FILIAL = FILIAL_DEFAULT;
}

// The condition uses the alias T and so fits only a statement that names TAB_GERAL that way, as
// SelectSQL does. An empty branch stands for the default one.
QString TTabGeralController::MainWhereClause() const
{
    const QString filial = fGLOBAL_DEFS.FILIAL.isEmpty() ? FILIAL_DEFAULT : fGLOBAL_DEFS.FILIAL;
    return QStringLiteral("T.FILIAL=") + QuoteText(filial);
}

QString TTabGeralController::SelectSQL() const
{
    return QStringLiteral("SELECT T.* FROM TAB_GERAL T WHERE ") + MainWhereClause();
}

// Loaded on first use. The reference is good until FreeLists or RefreshSeriesList drops the list,
// so it should not be kept across Initialize.
const QList<TTAB_SERIES *> &TTabGeralController::SeriesList()
{
    if (!fSeriesList)
        fSeriesList = std::make_unique<QList<TTAB_SERIES *>>(
            fOrmManager->List<TTAB_SERIES>(TCriteria().OrderBy(QStringLiteral("SERIE_ID"))));
    return *fSeriesList;
}

const QList<TTAB_FILIAIS *> &TTabGeralController::FiliaisList()
{
    if (!fFiliaisList)
        fFiliaisList = std::make_unique<QList<TTAB_FILIAIS *>>(
            fOrmManager->List<TTAB_FILIAIS>(TCriteria().OrderBy(QStringLiteral("FILIAL_ID"))));
    return *fFiliaisList;
}

const QList<TPOS_TERMINAIS *> &TTabGeralController::TerminaisList()
{
    if (!fTerminaisList)
        fTerminaisList = std::make_unique<QList<TPOS_TERMINAIS *>>(fOrmManager->List<TPOS_TERMINAIS>());
    return *fTerminaisList;
}

// Reads the settings rows of all branches once and then searches in memory. Null means that the
// branch has no row among those loaded, which may be older than the table.
TTAB_GERAL *TTabGeralController::FindTabGeral(const QString &AFilial)
{
    if (!fTabGeralList) {
        TStateFlagScope loading(fIsLoading);
        fTabGeralList = std::make_unique<QList<TTAB_GERAL *>>(fOrmManager->List<TTAB_GERAL>());
    }
    const QString filial = AFilial.isEmpty() ? FILIAL_DEFAULT : AFilial;
    for (TTAB_GERAL *row : *fTabGeralList)
        if (row->FILIAL() == filial)
            return row;
    return nullptr;
}

// Gives the settings row of the current branch, or failing that the first row, so null means that
// there are no settings at all. The row it falls back to is not stored in fTAB_GERAL and is
// therefore not what Save writes.
TTAB_GERAL *TTabGeralController::TAB_GERAL()
{
    TTAB_GERAL *row = fTAB_GERAL && fTAB_GERAL->FILIAL() == fGLOBAL_DEFS.FILIAL ? fTAB_GERAL
                                                                                : FindTabGeral(fGLOBAL_DEFS.FILIAL);
    // No row at this point means that FindTabGeral has run, and that call created fTabGeralList,
    // so the pointer can be used without a test.
    if (!row && !fTabGeralList->isEmpty())
        row = fTabGeralList->first();
    // The default currency is set on the entity itself, so later readers of that same row see it
    // too.
    if (row && ValueOr(row->MOEDA_ID()).isEmpty())
        row->SetMOEDA_ID(MOEDA_DEFAULT);
    return row;
}

// Reads the row of the default branch whatever the current branch is, and keeps it until Refresh
// or Initialize. If the row is missing, each call searches again.
TTAB_USER_FIELDS *TTabGeralController::USERFIELDS()
{
    if (!fUSERFIELDS) {
        TTAB_USER_FIELDS *row = fOrmManager->Find<TTAB_USER_FIELDS>(FILIAL_DEFAULT);
        // The manager answers a row it already holds from memory: read it again after a Refresh.
        if (row && row == fLastUSERFIELDS)
            fOrmManager->Refresh(row);
        fUSERFIELDS = fLastUSERFIELDS = row;
    }
    return fUSERFIELDS;
}

// Starts over from an empty state. Lists, base state and raw pointers are dropped before anything
// is loaded, so nothing found earlier can mix with the new rows, and SetFilial comes last because
// it checks the branch against the lists.
bool TTabGeralController::Initialize(const QString &AFilial)
{
    ResetGlobal();
    FreeLists();
    TOrmControllerBase::Clear();
    fTAB_GERAL = nullptr;
    fUSERFIELDS = fLastUSERFIELDS = nullptr;
    SeriesList();
    FiliaisList();
    TerminaisList();
    const bool result = SetFilial(AFilial);
    if (result)
        InitEmailCredentials();
    return result;
}

bool TTabGeralController::Refresh()
{
    // Only this pointer is cleared. fLastUSERFIELDS stays, as it is how USERFIELDS notices that it
    // was given the same object again and must reread it.
    fUSERFIELDS = nullptr;
    bool result;
    if (fTAB_GERAL) {
        // If the branch has changed, the row is switched to the one in the loaded list; if not,
        // the row held is refreshed through the base class.
        if (fTAB_GERAL->FILIAL() != fGLOBAL_DEFS.FILIAL)
            fTAB_GERAL = FindTabGeral(fGLOBAL_DEFS.FILIAL);
        else
            TOrmControllerBase::Refresh(fTAB_GERAL);
        result = fTAB_GERAL && fTAB_GERAL->FILIAL() == fGLOBAL_DEFS.FILIAL;
    } else {
        fTAB_GERAL = FindTabGeral(fGLOBAL_DEFS.FILIAL);
        // On a first load the result is true even when the branch has no row; TAB_GERAL then
        // answers with its fallback.
        result = true;
    }
    if (result)
        InitEmailCredentials();
    return result;
}

bool TTabGeralController::Save()
{
    // Refuses to save unless the row held belongs to the current branch, so that settings are not
    // written for another one.
    if (!fTAB_GERAL || fTAB_GERAL->FILIAL() != fGLOBAL_DEFS.FILIAL)
        return false;
    TStateFlagScope saving(fIsSaving);
    return FalseOnDatabaseFailure([this] {
        fOrmManager->SaveOrUpdate(fTAB_GERAL);
        fOrmManager->Flush(fTAB_GERAL);
        return true;
    });
}

// The default branch is taken without checks. Any other is put in upper case and must have a valid
// code, be in the branch list and get a positive RESULTADO from the procedure; otherwise the
// default is used. Falling back does not make the result false, so a caller must compare
// fGLOBAL_DEFS.FILIAL to learn which branch was taken.
bool TTabGeralController::SetFilial(const QString &AFilial)
{
    QString filial = AFilial.isEmpty() ? FILIAL_DEFAULT : AFilial;
    if (filial != FILIAL_DEFAULT) {
        filial = filial.toUpper();
        if (!IsValidFilialCode(filial) || !FilialExists(filial))
            filial = FILIAL_DEFAULT;
        else {
            qint64 resultado = 0;
            {
                // The inner block ends before Refresh is called, so the procedure is closed and
                // its work committed before the settings are looked up. RESULTADO has to be read
                // inside the block, while the procedure is still open.
                auto finish = Finally([this] {
                    fWriteSP->Close();
                    CommitIfActive(fWriteSP->Transaction());
                });
                fWriteSP->Close();
                fWriteSP->SetStoredProcName(QStringLiteral("CHECK_TABGERAL_FILIAL"));
                fWriteSP->ParamByName(QStringLiteral("FILIAL"))->SetValue(filial);
                fWriteSP->ExecProc();
                resultado = fWriteSP->FieldByName(QStringLiteral("RESULTADO"))->AsInt64();
            }
            if (resultado <= 0)
                filial = FILIAL_DEFAULT;
        }
    }
    fGLOBAL_DEFS.FILIAL = filial;
    // Refresh compares the row held with fGLOBAL_DEFS.FILIAL, so the branch must be set first; the
    // series is then taken from the row of that branch.
    Refresh();
    const TTAB_GERAL *row = TAB_GERAL();
    SetSerie(row && row->SERIE_ID() ? *row->SERIE_ID() : SERIE_DEFAULT);
    return fGLOBAL_DEFS.FILIAL == filial;
}

// An unknown or invalid series is replaced by SERIE_DEFAULT, and the result is true then as well.
// Compare fGLOBAL_DEFS.SERIE with the request to see whether it was accepted.
bool TTabGeralController::SetSerie(const QString &ASerie)
{
    QString serie = ASerie.isEmpty() ? SERIE_DEFAULT : ASerie;
    if (serie != SERIE_DEFAULT) {
        serie = serie.toUpper();
        if (!IsValidSerieCode(serie) || !SerieExists(serie))
            serie = SERIE_DEFAULT;
    }
    fGLOBAL_DEFS.SERIE = serie;
    return fGLOBAL_DEFS.SERIE == serie;
}

// An unknown terminal clears the current one and leaves the series as it is, even with ASetSerie.
void TTabGeralController::SetTerminal(const QString &ATerminal, bool ASetSerie)
{
    QString terminal = ATerminal.toUpper();
    const TPOS_TERMINAIS *found = GetTerminal(terminal);
    if (!found)
        terminal.clear();
    fGLOBAL_DEFS.TERMINAL = terminal;
    // A terminal without a series reads as empty text, which SetSerie turns into SERIE_DEFAULT.
    if (ASetSerie && found && ValueOr(found->SERIE_ID()) != fGLOBAL_DEFS.SERIE)
        SetSerie(ValueOr(found->SERIE_ID()));
}

void TTabGeralController::SetArmazem(const QVariant &AArmazem)
{
    QVariant armazem = AArmazem;
    // Null and invalid values mean "no warehouse" and pass without a lookup; an id that does not
    // exist is turned into the same.
    if (!armazem.isNull() && armazem.isValid() && !fTabArmazensController->Exists(armazem))
        armazem = QVariant();
    fGLOBAL_DEFS.ARMAZEM = armazem;
}

void TTabGeralController::SetEmpresa(const QString &AEmpresa)
{
    fGLOBAL_DEFS.EMPRESA = AEmpresa;
}

// Expects the key in the first column and the name in the second. With no row it returns empty
// text and leaves ANome untouched.
QString TTabGeralController::LookupVendedor(const QString &ASQL, const QString &AParam, const QVariant &AValue,
                                            QString &ANome)
{
    auto close = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(ASQL);
    fReadQry->ParamByName(AParam)->SetValue(AValue);
    fReadQry->Open();
    if (fReadQry->IsEmpty())
        return {};
    ANome = fReadQry->Fields()[1]->AsString();
    // The returned text is built before the guard closes the query, so the field is still
    // readable.
    return fReadQry->Fields()[0]->AsString();
}

void TTabGeralController::SetVendedor(const QString &AVendedorPk)
{
    QString pk, nome;
    // Cleared before the lookup, so that if the query throws, the former seller does not remain in
    // force.
    fGLOBAL_DEFS.VENDEDOR_PK.clear();
    fGLOBAL_DEFS.VENDEDOR_NOME.clear();
    if (!AVendedorPk.isEmpty())
        pk = LookupVendedor(QStringLiteral("SELECT FIRST 1 PK, NOME FROM FUNCIONARIOS WHERE (PK=:P) AND (INACTIVO=0)"),
                            QStringLiteral("P"), AVendedorPk, nome);
    fGLOBAL_DEFS.VENDEDOR_PK = pk;
    fGLOBAL_DEFS.VENDEDOR_NOME = pk.isEmpty() ? QString() : nome;
}

// Finds the seller by user id. The statement has no ORDER BY, so if several active employees share
// a user, the database decides which one is taken.
void TTabGeralController::SetVendedor(qint32 AUserId)
{
    QString pk, nome;
    fGLOBAL_DEFS.VENDEDOR_PK.clear();
    fGLOBAL_DEFS.VENDEDOR_NOME.clear();
    if (AUserId > 0)
        pk = LookupVendedor(
            QStringLiteral("SELECT FIRST 1 PK, NOME FROM FUNCIONARIOS WHERE (USER_ID=:U) AND (INACTIVO=0)"),
            QStringLiteral("U"), AUserId, nome);
    fGLOBAL_DEFS.VENDEDOR_PK = pk;
    fGLOBAL_DEFS.VENDEDOR_NOME = pk.isEmpty() ? QString() : nome;
}

bool TTabGeralController::SerieExists(const QString &AId)
{
    return GetSerie(AId) != nullptr;
}

bool TTabGeralController::FilialExists(const QString &AId)
{
    return GetFilial(AId) != nullptr;
}

bool TTabGeralController::TerminalExists(const QString &AId)
{
    // GetTerminal does not turn an empty key away, so the test is made here.
    return !AId.isEmpty() && GetTerminal(AId);
}

// Remembers the last series found, since the same one tends to be asked for repeatedly. The
// comparison is exact in case, which is why SetSerie converts to upper case first; a miss leaves
// the remembered series in place.
TTAB_SERIES *TTabGeralController::GetSerie(const QString &AId)
{
    if (AId.isEmpty())
        return nullptr;
    if (fLastGetSerie && fLastGetSerie->SERIE_ID() == AId)
        return fLastGetSerie;
    for (TTAB_SERIES *serie : SeriesList()) {
        if (serie->SERIE_ID() == AId) {
            fLastGetSerie = serie;
            return serie;
        }
    }
    return nullptr;
}

TTAB_FILIAIS *TTabGeralController::GetFilial(const QString &AId)
{
    if (AId.isEmpty())
        return nullptr;
    for (TTAB_FILIAIS *filial : FiliaisList())
        if (filial->FILIAL_ID() == AId)
            return filial;
    return nullptr;
}

// Matches the key exactly; SetTerminal converts to upper case before calling.
TPOS_TERMINAIS *TTabGeralController::GetTerminal(const QString &AId)
{
    for (TPOS_TERMINAIS *terminal : TerminaisList())
        if (terminal->PK() == AId)
            return terminal;
    return nullptr;
}

bool TTabGeralController::IsSerieRemoteSale(const QString &ASerieId)
{
    const TTAB_SERIES *serie = GetSerie(ASerieId);
    return serie && ValueOr(serie->IS_REMOTE_SALE());
}

QString TTabGeralController::GetTerminalByComputerName(const QString &AComputerNAme)
{
    // Computer names are compared without regard to case, and the first terminal in list order
    // wins.
    const QString wanted = AComputerNAme.toUpper();
    for (const TPOS_TERMINAIS *terminal : TerminaisList())
        if (ValueOr(terminal->COMPUTADOR()).toUpper() == wanted)
            return terminal->PK();
    return {};
}

// Fills AList with "id - description" lines and returns the index of the current series, or -1 if
// it is not listed or AList is null.
qint32 TTabGeralController::LoadSeries(QStringList *AList)
{
    if (!AList)
        return -1;
    AList->clear();
    qint32 result = -1;
    for (const TTAB_SERIES *serie : SeriesList()) {
        // The size before the append is the index that this line is about to get: 2 for the third
        // series.
        if (serie->SERIE_ID() == fGLOBAL_DEFS.SERIE)
            result = qint32(AList->size());
        AList->append(serie->SERIE_ID() + QStringLiteral(" - ") + ValueOr(serie->DESIGNACAO()));
    }
    return result;
}

// Reads the series again at once instead of on next use; the remembered series goes with the old
// list.
void TTabGeralController::RefreshSeriesList()
{
    fSeriesList.reset();
    fLastGetSerie = nullptr;
    SeriesList();
}

QString TTabGeralController::GetTabLocaisDesignacao(qint32 AID)
{
    if (AID < 0)
        return {};
    // Only a name that is not empty is ever cached, so a location without one is queried each time
    // and shows its name as soon as it has been given one.
    if (AID == fLastTabLocaisID && !fLastTabLocaisDesignacao.isEmpty())
        return fLastTabLocaisDesignacao;
    auto close = Finally([this] { fReadQry->Close(); });
    fReadQry->Close();
    fReadQry->SetSelectSQL(QStringLiteral("SELECT DESIGNACAO FROM TAB_LOCAIS WHERE ID=:ID"));
    fReadQry->ParamByName(QStringLiteral("ID"))->SetValue(AID);
    fReadQry->Open();
    if (fReadQry->IsEmpty() || fReadQry->Fields()[0]->IsNull())
        return {};
    // Copied out first, because the guard closes the query on return.
    const QString designacao = fReadQry->Fields()[0]->AsString();
    if (!designacao.isEmpty()) {
        fLastTabLocaisID = AID;
        fLastTabLocaisDesignacao = designacao;
    }
    return designacao;
}

// --- Code generators

struct TTabGeralController::TCounterRead
{
    qint64 Value = 0; // the counter before this caller's increment
    qint32 Tipo = 0;
    QString Prefixo;
    // The suffix and Tamanho stay at their defaults unless the RETURNING list goes past three and
    // four columns, as it does for serial numbers.
    QString Sufixo;
    // Total length of a type 0 serial number, prefix and suffix included.
    qint32 Tamanho = 0;
};

namespace {

// Codes of a concurrent update of the same row: the statement changed nothing and may run again.
bool IsUpdateConflict(const EFIBError &AError)
{
    return AError.HasErrorCode(335544451)     // update conflicts with concurrent update
           || AError.HasErrorCode(335544345)  // lock conflict on no wait transaction
           || AError.HasErrorCode(335544336); // deadlock
}

// Attempts 1 to 9 wait 1 ms and 10 to 49 wait 10 ms, so the pauses add up to about 409 ms before
// the fiftieth failure is passed on.
constexpr int MaxCounterAttempts = 50;

} // namespace

// The counter is incremented and read back in one statement, so that no other writer can take
// the same value between a read and the increment; the value used is the one before it.
std::optional<TTabGeralController::TCounterRead> TTabGeralController::TakeCounter(const QString &ACounterColumn,
                                                                                  const QString &AReturning)
{
    TFIBTransaction *transaction = fWriteSQL->Transaction();
    // The row is that of the default branch, so all branches draw from the same counters. A null
    // counter starts at 0: the first call stores 1 and uses 0; with 41 stored, it writes 42 and
    // uses 41. AReturning must name the type first and the prefix second, because the columns are
    // read back by position.
    const QString sql = QStringLiteral("UPDATE TAB_GERAL SET ") + ACounterColumn + QStringLiteral("=COALESCE(")
                        + ACounterColumn + QStringLiteral(",0)+1 WHERE FILIAL=") + QuoteText(FILIAL_DEFAULT)
                        + QStringLiteral(" RETURNING ") + ACounterColumn + QStringLiteral(", ") + AReturning;
    for (int attempt = 1;; ++attempt) {
        // Determined before the statement runs, since executing it may start the transaction;
        // asked afterwards, it would look like the caller's own.
        const bool ownTransaction = !transaction || !transaction->Active();
        try {
            fWriteSQL->Close();
            fWriteSQL->SetSQL(sql);
            fWriteSQL->ExecQuery();
            std::optional<TCounterRead> result;
            TFIBXSQLDA &fields = fWriteSQL->Fields();
            // COALESCE plus 1 is not null for a row that was updated, so null here means that the
            // default branch has no row and no number was taken.
            if (!fields[0]->IsNull()) {
                result.emplace();
                result->Value = fields[0]->AsInt64() - 1;
                result->Tipo = fields[1]->IsNull() ? 0 : fields[1]->AsInteger();
                result->Prefixo = fields[2]->IsNull() ? QString() : fields[2]->AsString();
                if (fields.Count() > 3)
                    result->Sufixo = fields[3]->IsNull() ? QString() : fields[3]->AsString();
                if (fields.Count() > 4)
                    result->Tamanho = fields[4]->IsNull() ? 0 : fields[4]->AsInteger();
            }
            fWriteSQL->Close();
            // The commit releases the row before the code is even built, so other writers wait
            // only briefly. The number stays used if the caller fails later, which can leave gaps
            // in the sequence.
            CommitIfActive(fWriteSQL->Transaction());
            return result;
        } catch (const EFIBError &error) {
            fWriteSQL->Close();
            // Another program holds the row: when the transaction is ours nothing was taken, so
            // the statement runs again once that writer is done.
            if (ownTransaction && IsUpdateConflict(error) && attempt < MaxCounterAttempts) {
                // The next attempt needs a new transaction, because the failed one may go on
                // seeing the row as it was when it started.
                if (transaction && transaction->Active())
                    transaction->Rollback();
                QThread::msleep(attempt < 10 ? 1 : 10);
                continue;
            }
            // Only a transaction begun here is rolled back; one that was active on entry is left
            // for its owner to end.
            if (ownTransaction && transaction && transaction->Active())
                transaction->Rollback();
            throw;
        }
    }
}

namespace {

// The decimal text of AValue, padded on the left with "0" to AWidth; a longer one is not cut.
QString PaddedNumber(qint64 AValue, int AWidth)
{
    // 42 at width 5 gives "00042". A width of 0 or less, which GenerateNumeroSerie can pass,
    // returns the plain number.
    const QString number = QString::number(AValue);
    return number.size() < AWidth ? QString(AWidth - number.size(), u'0') + number : number;
}

} // namespace

// The prefix is cut to APrefixLength and the counter fills the rest of the body. An empty prefix
// with lengths 7 and 12 becomes "2111111", so counter 42 gives "211111100042" and then the check
// digit 6. A full prefix of 7 leaves five digits, 0 to 99999; a shorter one leaves more.
QString TTabGeralController::BuildEanCode(const QString &APrefix, qint64 AValue, int APrefixLength, int ABodyLength)
{
    QString prefix = APrefix.left(APrefixLength);
    if (prefix.isEmpty())
        prefix = QStringLiteral("2") + QString(APrefixLength - 1, u'1');
    return AddGS1CheckDigit(prefix + PaddedNumber(AValue, ABodyLength - int(prefix.size())));
}

// Article and card codes: type 0 is EAN-13, any other EAN-8.
QString TTabGeralController::GenerateBarCode(const QString &ACounterColumn, const QString &AReturning)
{
    const auto counter = TakeCounter(ACounterColumn, AReturning);
    if (!counter)
        return {};
    // The lengths count the digits before the check digit: 12 for a code of 13, 7 for a code of 8.
    return counter->Tipo == 0 ? BuildEanCode(counter->Prefixo, counter->Value, 7, 12)
                              : BuildEanCode(counter->Prefixo, counter->Value, 3, 7);
}

QString TTabGeralController::GenerateArtigoBarCode()
{
    // The order type, prefix matters: TakeCounter reads the columns after the counter by position.
    return GenerateBarCode(QStringLiteral("BARCODE_CONTADOR"), QStringLiteral("BARCODE_TIPO, BARCODE_PREFIXO"));
}

QString TTabGeralController::GenerateCartoesBarCode()
{
    return GenerateBarCode(QStringLiteral("CARTOES_CB_CONTADOR"),
                           QStringLiteral("CARTOES_CB_TIPO, CARTOES_CB_PREFIXO"));
}

// The types differ from those of GenerateBarCode: here 2 is EAN-8, 0 is a plain number and any
// other is EAN-13. Without a settings row for the default branch the result is empty.
QString TTabGeralController::GenerateNumeroSerie()
{
    const auto counter = TakeCounter(
        QStringLiteral("NUMSERIES_CB_CONTADOR"),
        QStringLiteral("NUMSERIES_CB_TIPO, NUMSERIES_CB_PREFIXO, NUMSERIES_CB_SUFIXO, NUMSERIES_CB_TAMANHO"));
    if (!counter)
        return {};
    if (counter->Tipo == 2)
        return BuildEanCode(counter->Prefixo, counter->Value, 3, 7);
    if (counter->Tipo != 0)
        return BuildEanCode(counter->Prefixo, counter->Value, 7, 12);
    // Serial numbers of type 0: prefix, number and suffix, no check digit.
    const int width = counter->Tamanho - int(counter->Prefixo.size() + counter->Sufixo.size());
    // With Tamanho 10, prefix "AB" and suffix "X" the number gets 7 places, so 42 gives
    // "AB0000042X". With Tamanho 0 the width is negative and the result is "AB42X".
    return counter->Prefixo + PaddedNumber(counter->Value, width) + counter->Sufixo;
}

// Each code takes and commits its own counter step, so if one fails with an exception, the numbers
// before it remain used. Empty codes are left out, so the list can be shorter than ACount, and a
// count of 0 or less just empties it.
void TTabGeralController::GenerateNumeroSeries(QStringList *AList, qint32 ACount)
{
    if (!AList)
        return;
    AList->clear();
    for (qint32 i = 0; i < ACount; ++i) {
        const QString code = GenerateNumeroSerie();
        if (!code.isEmpty())
            AList->append(code);
    }
}
