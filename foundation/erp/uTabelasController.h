#pragma once

// Controllers of the ERP's configuration tables: VAT rates, document types, warehouses,
// companies and the general settings of a branch (with the program's current selection and the
// barcode and serial-number generators), and the process-wide controller variables.

#include "foundation/db/uDBAccessBase.h"
#include "foundation/erp/uTabelas.h"
#include "foundation/util/uDocUtils.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// --- VAT rates

class TTabIvasController : public TOrmControllerGeneric<TTAB_IVAS>
{
public:
    explicit TTabIvasController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction = nullptr,
                                TFIBTransaction *AWriteTransaction = nullptr, bool AShareTransactions = false);
    ~TTabIvasController() override;

    static double SomaIva(double AValor, double ATaxa);
    static double SubtraiIva(double AValor, double ATaxa);
    // By VAT code: the value unchanged when the code does not exist.
    double SomaIva(double AValor, qint32 AIvaId);
    double SubtraiIva(double AValor, qint32 AIvaId);
    // Codes whose prices include VAT: without it, respectively with it added; others unchanged.
    double GetValorSemIva(double AValor, qint32 AIvaId);
    double GetValorMaisIva(double AValor, qint32 AIvaId);
    // Codes whose prices exclude VAT: without it, respectively with it; others unchanged.
    double GetValorMenosIva(double AValor, qint32 AIvaId);
    double GetValorComIva(double AValor, qint32 AIvaId);
    bool IsIVAIncluido(qint32 AIvaId);
    // The rate of the first active row with that ID; 0 for none.
    double GetTaxaIva(qint32 AIvaId);
    TTAB_IVAS *GetIvaIncluido(double ATaxa, bool ABens2Mao);
    TTAB_IVAS *GetIvaByRegiao(const QString &ARegiao, bool AIsIvaIncluido, qint32 ATipo);
    TTAB_IVAS_MOTIVOS *GetMotivoIsencao(const QString &AKey);

    // From the cached list: the current entity when it has the key, else the first row with it.
    bool Load(const QVariant &AKey) override;
    void Clear() override;
    // Not null, an integer, above 0.
    bool IsValidKey(const QVariant &AKey) const override;
    bool EntityHasKey(const TTAB_IVAS *AEntity, const QVariant &AKey) const override;

private:
    std::unique_ptr<QList<TTAB_IVAS_MOTIVOS *>> fMOTIVOS_ISENCAO;
};

// --- Document types

class TTabTipoDocController : public TOrmControllerGeneric<TTAB_TIPODOC>
{
public:
    explicit TTabTipoDocController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction = nullptr,
                                   TFIBTransaction *AWriteTransaction = nullptr, bool AShareTransactions = false);

    using TOrmControllerGeneric<TTAB_TIPODOC>::Refresh;

    // The class of a type (TIPO_DOC as one byte); CLASSE_DOC_NONE when the type does not exist.
    TClasseDocumento GetClasse(const QString &ATipoDoc);
    // The name of a class, customer side or (ASupplier non-zero) supplier side.
    static QString GetClasseName(TClasseDocumento AClasse, int ASupplier);
    QString GetClasseSAFT(const QString &ATipoDoc);
    QString GetDESIGNACAO(const QString &ATipoDoc);
    qint32 GetDESTINO(const QString &ATipoDoc);
    qint32 GetStkDelta(const QString &ATipoDoc);
    bool GetGerePendentes(const QString &ATipoDoc);
    bool GetAbatePendentes(const QString &ATipoDoc);
    // The first active type of one of the classes, of the class, or of the class and destination.
    TTAB_TIPODOC *GetEntityByDocClasse(const TSetClasseDocumento &AKeys);
    TTAB_TIPODOC *GetEntityByDocClasse(TClasseDocumento AClasse);
    TTAB_TIPODOC *GetEntityByDocClasse(TClasseDocumento AClasse, quint8 ADestino);
    QString GetCODIGOByDocClasse(TClasseDocumento AClasse);
    QString GetCODIGOByDocClasse(TClasseDocumento AClasse, quint8 ADestino);
    // Re-reads a type's row; false when the type does not exist.
    bool Refresh(const QString &ATipoDoc);
    // Runs the ERP's audit procedure for a type; false, running nothing, for an empty code.
    bool Audit(const QString &ACodigo, bool IsDeleting);

    // A non-empty text.
    bool IsValidKey(const QVariant &AKey) const override;
    // CODIGO equals the key upper-cased.
    bool EntityHasKey(const TTAB_TIPODOC *AEntity, const QVariant &AKey) const override;

private:
    template <typename R, typename F>
    R CachedAnswer(const QString &ATipoDoc, QString &ACachedCode, R &ACachedResult, R ANone, F AAnswer);

    QString fLastGetDocClassTipoDoc;
    TClasseDocumento fLastGetDocClassResult = CLASSE_DOC_NONE;
    QString fLastGetGerePendentesTipoDoc;
    bool fLastGetGerePendentesResult = false;
    QString fLastGetAbatePendentesTipoDoc;
    bool fLastGetAbatePendentesResult = false;
};

// --- Warehouses

class TTabArmazensController : public TOrmControllerGeneric<TTAB_ARMAZENS>
{
public:
    explicit TTabArmazensController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction = nullptr,
                                    TFIBTransaction *AWriteTransaction = nullptr, bool AShareTransactions = false);

    TTAB_ARMAZENS *First();
    TTAB_ARMAZENS *Last();
    // The first warehouse, in list order, whose ID is above AKey; none for AKey < 0.
    TTAB_ARMAZENS *Next(qint32 AKey);
    // The first warehouse, scanning back from the end, whose ID is below AKey (and above 0).
    TTAB_ARMAZENS *Prior(qint32 AKey);
    QString GetDESIGNACAO(qint32 AArmazemId);

    // An integer above 0, or a text of decimal digits giving one.
    bool IsValidKey(const QVariant &AKey) const override;
    bool EntityHasKey(const TTAB_ARMAZENS *AEntity, const QVariant &AKey) const override;
    // Only warehouses with ID above 0.
    void PrepareCriteria(TCriteria &ACriteria) override;

private:
    // The key as a warehouse ID; nothing for an invalid key.
    std::optional<qint64> KeyId(const QVariant &AKey) const;
};

// --- Companies

class TTabEmpresasController : public TOrmControllerGeneric<TEMPRESAS>
{
public:
    explicit TTabEmpresasController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction = nullptr,
                                    TFIBTransaction *AWriteTransaction = nullptr, bool AShareTransactions = false);

    TEMPRESAS *GetById(qint32 AId) { return Get(AId); }
    // The first company whose NOME equals AName without regard to case; none for an empty name.
    TEMPRESAS *GetByName(const QString &AName);

    bool IsValidKey(const QVariant &AKey) const override;
    bool EntityHasKey(const TEMPRESAS *AEntity, const QVariant &AKey) const override;
};

// --- General settings

class TTabGeralController : public TOrmControllerBase
{
public:
    // The program's current selection.
    struct TGLOBAL_DEFS
    {
        QString SERIE;
        QString FILIAL;
        QVariant ARMAZEM; // null or a warehouse ID
        QString EMPRESA;
        QString TERMINAL;
        QString VENDEDOR_PK;
        QString VENDEDOR_NOME;
    };

    explicit TTabGeralController(TpFIBDatabase *ADatabase, TFIBTransaction *AReadTransaction = nullptr,
                                 TFIBTransaction *AWriteTransaction = nullptr, bool AShareTransactions = false);
    ~TTabGeralController() override;

    using TOrmControllerBase::Refresh;

    // Resets the selection, fetches the lists again and selects the branch (rejected: "-").
    bool Initialize(const QString &AFilial);
    // Re-reads the settings row of the current branch.
    bool Refresh() override;
    // Writes the current settings row (its changed columns only); any error gives false.
    bool Save();
    virtual void InitEmailCredentials() {}

    bool SetFilial(const QString &AFilial);
    bool SetSerie(const QString &ASerie);
    void SetTerminal(const QString &ATerminal, bool ASetSerie);
    void SetArmazem(const QVariant &AArmazem);
    void SetEmpresa(const QString &AEmpresa);
    void SetVendedor(const QString &AVendedorPk);
    void SetVendedor(qint32 AUserId);

    bool SerieExists(const QString &AId);
    bool FilialExists(const QString &AId);
    bool TerminalExists(const QString &AId);
    TTAB_SERIES *GetSerie(const QString &AId);
    TTAB_FILIAIS *GetFilial(const QString &AId);
    TPOS_TERMINAIS *GetTerminal(const QString &AId);
    bool IsSerieRemoteSale(const QString &ASerieId);
    QString GetTerminalByComputerName(const QString &AComputerNAme);
    // One line "SERIE_ID - DESIGNACAO" per series; the index of the current series or -1.
    qint32 LoadSeries(QStringList *AList);
    void RefreshSeriesList();
    QString GetTabLocaisDesignacao(qint32 AID);

    // New codes from the counters of the settings row "-"; empty when there is no such row.
    QString GenerateArtigoBarCode();
    QString GenerateCartoesBarCode();
    QString GenerateNumeroSerie();
    void GenerateNumeroSeries(QStringList *AList, qint32 ACount);

    // The settings row of the current branch, else the first row; none for an empty table.
    TTAB_GERAL *TAB_GERAL();
    // The user-field texts of branch "-", read on first use after each Refresh.
    TTAB_USER_FIELDS *USERFIELDS();
    const TGLOBAL_DEFS &GLOBAL() const { return fGLOBAL_DEFS; }
    TTabArmazensController *TabArmazensController() const { return fTabArmazensController.get(); }
    const QList<TTAB_SERIES *> &SeriesList();
    const QList<TTAB_FILIAIS *> &FiliaisList();
    const QList<TPOS_TERMINAIS *> &TerminaisList();
    QString MainWhereClause() const;
    QString SelectSQL() const;

private:
    struct TCounterRead;
    // Takes the next value of a counter of the row "-" in one statement.
    std::optional<TCounterRead> TakeCounter(const QString &ACounterColumn, const QString &AReturning);
    QString GenerateBarCode(const QString &ACounterColumn, const QString &AReturning);
    static QString BuildEanCode(const QString &APrefix, qint64 AValue, int APrefixLength, int ABodyLength);
    void FreeLists();
    void ResetGlobal();
    TTAB_GERAL *FindTabGeral(const QString &AFilial);
    QString LookupVendedor(const QString &ASQL, const QString &AParam, const QVariant &AValue, QString &ANome);

    std::unique_ptr<QList<TTAB_GERAL *>> fTabGeralList;
    std::unique_ptr<QList<TTAB_SERIES *>> fSeriesList;
    TTAB_SERIES *fLastGetSerie = nullptr;
    std::unique_ptr<QList<TTAB_FILIAIS *>> fFiliaisList;
    std::unique_ptr<QList<TPOS_TERMINAIS *>> fTerminaisList;
    std::unique_ptr<TTabArmazensController> fTabArmazensController;
    qint32 fLastTabLocaisID = -1;
    QString fLastTabLocaisDesignacao;
    TTAB_GERAL *fTAB_GERAL = nullptr;
    TTAB_USER_FIELDS *fUSERFIELDS = nullptr;
    TTAB_USER_FIELDS *fLastUSERFIELDS = nullptr; // read before: a new read refreshes it
    TGLOBAL_DEFS fGLOBAL_DEFS;
};

// Process-wide controllers: none at start; set and freed by the program's start-up and
// shutdown code (tests make their own instances).
extern TTabGeralController *GTabGeralController;
extern TTabIvasController *GTabIvasController;
extern TTabEmpresasController *GTabEmpresasController;
// The PDF-signing certificate, set by the data module.
extern QString GPDFPfxFileName;
extern QString GPDFPfxPassword;
