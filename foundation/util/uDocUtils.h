#pragma once

// Keys of ERP documents (type, series, number, year, version), the SQL conditions that select
// one document's rows, the tax authority's document identifier, and price arithmetic.

#include "foundation/util/Utils.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <bitset>
#include <cstdint>
#include <functional>

// The series and the branch that stand for none or any; a rejected code falls back to them.
inline const QString SERIE_DEFAULT = QStringLiteral("-");
inline const QString FILIAL_DEFAULT = QStringLiteral("-");

// 1 to 3 characters, each "-", "0"-"9" or "A"-"Z" (case-sensitive).
bool IsValidSerieCode(const QString &ACode);
bool IsValidFilialCode(const QString &ACode);

// A document class of the ERP (the TIPO_DOC of a document type), numbered from 0.
using TClasseDocumento = std::uint8_t;
// No class: the type code does not exist or the item was made without one.
constexpr TClasseDocumento CLASSE_DOC_NONE = 255;
// Bit n holds class n.
using TSetClasseDocumento = std::bitset<256>;

// The key of a document.
class TDocItemBase
{
public:
    TDocItemBase() = default;
    TDocItemBase(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie);
    TDocItemBase(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                 const QString &AVersao);
    virtual ~TDocItemBase() = default;

    // The class name, as every object without a text of its own gives.
    virtual QString ToString() const;
    // No number, no year, no type or no series.
    bool IsEmpty() const;

    std::int32_t ID() const { return fID; }
    void SetID(std::int32_t AValue) { fID = AValue; }
    std::int32_t Numero() const { return fNumero; }
    void SetNumero(std::int32_t AValue) { fNumero = AValue; }
    std::int32_t Ano() const { return fAno; }
    void SetAno(std::int32_t AValue) { fAno = AValue; }
    const QString &Tipo() const { return fTipo; }
    void SetTipo(const QString &AValue) { fTipo = AValue; }
    const QString &Serie() const { return fSerie; }
    void SetSerie(const QString &AValue) { fSerie = AValue; }
    // Empty when the document has no versions.
    const QString &Versao() const { return fVersao; }
    void SetVersao(const QString &AValue) { fVersao = AValue; }

private:
    std::int32_t fID = 0;
    std::int32_t fNumero = 0;
    std::int32_t fAno = 0;
    QString fTipo;
    QString fSerie;
    QString fVersao;
};

// A document key with what the processing of a document reports about it.
class TDocItem : public TDocItemBase
{
public:
    TDocItem() = default;
    TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie);
    TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
             const QString &AVersao);
    TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
             const QDateTime &AData);
    TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
             const QString &AUserS, std::int32_t AUserI);
    TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
             const QString &AVersao, const QString &AUserS, std::int32_t AUserI);
    TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
             TClasseDocumento AClasseDoc);

    // The sort key: date ("yyyymmdd", the year when there is no date), number padded to ten
    // digits, type, series, branch and, when there is one, version, joined by ";".
    QString ToString() const override;
    // The tax authority's identifier of the document.
    QString ToATDocID() const;

    const QString &DocId() const { return fDocId; }
    void SetDocId(const QString &AValue) { fDocId = AValue; }
    const QString &Filial() const { return fFilial; }
    void SetFilial(const QString &AValue) { fFilial = AValue; }
    const QVariant &Entidade() const { return fEntidade; }
    void SetEntidade(const QVariant &AValue) { fEntidade = AValue; }
    const QVariant &Obra() const { return fObra; }
    void SetObra(const QVariant &AValue) { fObra = AValue; }
    // Invalid when not set.
    const QDateTime &Data() const { return fData; }
    void SetData(const QDateTime &AValue) { fData = AValue; }

    const QString &UserS() const { return fUserS; }
    void SetUserS(const QString &AValue) { fUserS = AValue; }
    std::int32_t UserI() const { return fUserI; }
    void SetUserI(std::int32_t AValue) { fUserI = AValue; }
    double UserF() const { return fUserF; }
    void SetUserF(double AValue) { fUserF = AValue; }
    const QDateTime &UserD() const { return fUserD; }
    void SetUserD(const QDateTime &AValue) { fUserD = AValue; }
    bool UserB() const { return fUserB; }
    void SetUserB(bool AValue) { fUserB = AValue; }

    std::int32_t RefNumero() const { return fRefNumero; }
    void SetRefNumero(std::int32_t AValue) { fRefNumero = AValue; }
    std::int32_t RefAno() const { return fRefAno; }
    void SetRefAno(std::int32_t AValue) { fRefAno = AValue; }
    const QString &RefTipo() const { return fRefTipo; }
    void SetRefTipo(const QString &AValue) { fRefTipo = AValue; }
    const QString &RefSerie() const { return fRefSerie; }
    void SetRefSerie(const QString &AValue) { fRefSerie = AValue; }
    const QString &RefVersao() const { return fRefVersao; }
    void SetRefVersao(const QString &AValue) { fRefVersao = AValue; }
    const QString &RefFilial() const { return fRefFilial; }
    void SetRefFilial(const QString &AValue) { fRefFilial = AValue; }

    TClasseDocumento ClasseDoc() const { return fClasseDoc; }
    void SetClasseDoc(TClasseDocumento AValue) { fClasseDoc = AValue; }
    const QString &ClasseSaft() const { return fClasseSaft; }
    void SetClasseSaft(const QString &AValue) { fClasseSaft = AValue; }
    const QString &ClasseGuia() const { return fClasseGuia; }
    void SetClasseGuia(const QString &AValue) { fClasseGuia = AValue; }
    const QString &ATDocCode() const { return fATDocCode; }
    void SetATDocCode(const QString &AValue) { fATDocCode = AValue; }
    const QString &ATResultCode() const { return fATResultCode; }
    void SetATResultCode(const QString &AValue) { fATResultCode = AValue; }

    double UserF1() const { return fUserF1; }
    void SetUserF1(double AValue) { fUserF1 = AValue; }
    double UserF2() const { return fUserF2; }
    void SetUserF2(double AValue) { fUserF2 = AValue; }
    double UserF3() const { return fUserF3; }
    void SetUserF3(double AValue) { fUserF3 = AValue; }
    double UserF4() const { return fUserF4; }
    void SetUserF4(double AValue) { fUserF4 = AValue; }
    double UserF5() const { return fUserF5; }
    void SetUserF5(double AValue) { fUserF5 = AValue; }
    double UserF6() const { return fUserF6; }
    void SetUserF6(double AValue) { fUserF6 = AValue; }

    bool Result() const { return fResult; }
    void SetResult(bool AValue) { fResult = AValue; }

private:
    QString fDocId;
    QString fFilial;
    QVariant fEntidade;
    QVariant fObra;
    QDateTime fData;
    QString fUserS;
    std::int32_t fUserI = 0;
    double fUserF = 0;
    QDateTime fUserD;
    bool fUserB = false;
    std::int32_t fRefNumero = 0;
    std::int32_t fRefAno = 0;
    QString fRefTipo;
    QString fRefSerie;
    QString fRefVersao;
    QString fRefFilial;
    TClasseDocumento fClasseDoc = CLASSE_DOC_NONE;
    QString fClasseSaft;
    QString fClasseGuia;
    QString fATDocCode;
    QString fATResultCode;
    double fUserF1 = 0;
    double fUserF2 = 0;
    double fUserF3 = 0;
    double fUserF4 = 0;
    double fUserF5 = 0;
    double fUserF6 = 0;
    bool fResult = false;
};

// Documents keyed by TDocItem::ToString, sorted, each key once (compared without regard to
// letter case), owning its items.
class TDocList : public TStringList<TDocItem>
{
public:
    TDocList();

    using TStringList<TDocItem>::Add;
    using TStringListBase::Find;

    // Each Add creates the item and adds it under its key. Returns the index of the new entry,
    // or of the entry already holding an equal key (the new item is then freed).
    int Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie);
    int Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
            const QString &AVersao);
    int Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
            const QDateTime &AData);
    int Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie, const QString &AUserS,
            std::int32_t AUserI);
    int Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
            const QString &AVersao, const QString &AUserS, std::int32_t AUserI);
    int Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
            TClasseDocumento AClasseDoc);

    // The index of that very item; -1 when it is not in the list.
    int Find(const TDocItem *ADocItem) const;
    // The first item, in list order, with equal number and year and the same type and series
    // (letter case included); -1 when none.
    int Find(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie) const;
    // As above, with the same version too.
    int Find(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
             const QString &AVersao) const;

private:
    int AddItem(TDocItem *AItem);
    // Scans in list order; the key text plays no part.
    int FindFirst(const std::function<bool(const TDocItem &)> &AMatches) const;
};

// The stock figures of an article in a warehouse (STOCK_ARMAZENS).
struct TInfoStock
{
    double Qtd_Stock = 0;        // STOCK
    double Qtd_Disponivel = 0;   // QTD_DISPONIVEL
    double Qtd_Prevista = 0;     // QTD_PREVISTA
    double Enc_Clientes = 0;     // QTD_ENC_CLI
    double Enc_Fornecedores = 0; // QTD_ENC_FOR
};

// "(NUMERO=n)AND(TIPO_DOC='t')AND(ANO=y)AND(SERIE='s')", without spaces. Texts are SQL
// literals with inner quotes doubled; a series that is no valid series code is written "-".
QString BuildDocKeyWhere(std::int32_t ANumero, const QString &ATipoDoc, std::int32_t AAno, const QString &ASerie);
// The same on the columns that refer to a document: DOC_NUMERO, DOC_TIPO_DOC, DOC_ANO, DOC_SERIE.
QString BuildDocRefKeyWhere(std::int32_t ANumero, const QString &ATipoDoc, std::int32_t AAno, const QString &ASerie);

// The tax authority's form of a document identifier: "FT A/7" before 2014, "FT A2014/7" from
// then on; without a series (empty or "-") "FT -/7" and "FT 2014/7".
QString FormatATDocID(const QString &ANumero, const QString &AAno, const QString &ATipo, const QString &ASerie);

// MarginType is the ERP's LUCRO_TIPO: 0 margin as a markup on the cost, 1 margin as a share of
// the sale price, any other value the price as a multiple of the cost. None of these rounds.
double PriceFromMargin(double ACost, double AMargin, std::uint8_t AMarginType);
double MarginFromPrice(double ACost, double APrice, std::uint8_t AMarginType);
// AValue less APercent percent.
double ApplyDiscount(double AValue, double APercent);
