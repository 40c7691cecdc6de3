/*
 * Turns document keys into text and does price and margin arithmetic. Number, year, type and
 * series are written in three forms: a sort key for the list, an SQL condition on a table's
 * columns, and the tax authority's identifier. The list files an item under the sort key it has at
 * the moment of adding, while the lookups by number read its current fields, so changing a field
 * later affects what they find but not where the item stands. The arithmetic at the end keeps no
 * state.
 */
#include "foundation/util/uDocUtils.h"

#include "foundation/util/MyUtils.h"
#include "foundation/util/StrUnit.h"

using namespace Qt::StringLiterals;

// BuildKeyWhere also relies on this test to choose between the given series and the default: "A-1"
// passes, "a1" and "2024" do not.
bool IsValidSerieCode(const QString &ACode)
{
    if (ACode.isEmpty() || ACode.size() > 3)
        return false;
    for (QChar c : ACode)
        if (!(c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

bool IsValidFilialCode(const QString &ACode)
{
    return IsValidSerieCode(ACode);
}

TDocItemBase::TDocItemBase(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie)
    : fNumero(ANumero), fAno(AAno), fTipo(ATipo), fSerie(ASerie)
{}

TDocItemBase::TDocItemBase(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                           const QString &AVersao)
    : fNumero(ANumero), fAno(AAno), fTipo(ATipo), fSerie(ASerie), fVersao(AVersao)
{}

QString TDocItemBase::ToString() const
{
    return u"TDocItemBase"_s;
}

// The default series "-" counts as a series here; the ID and the version play no part.
bool TDocItemBase::IsEmpty() const
{
    return fNumero < 1 || fAno < 1 || fTipo.isEmpty() || fSerie.isEmpty();
}

TDocItem::TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie)
    : TDocItemBase(ANumero, AAno, ATipo, ASerie)
{}

TDocItem::TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                   const QString &AVersao)
    : TDocItemBase(ANumero, AAno, ATipo, ASerie, AVersao)
{}

TDocItem::TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                   const QDateTime &AData)
    : TDocItemBase(ANumero, AAno, ATipo, ASerie), fData(AData)
{}

// A single text after the series is taken as the version; it becomes the user text only when an
// integer follows it.
TDocItem::TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                   const QString &AUserS, std::int32_t AUserI)
    : TDocItemBase(ANumero, AAno, ATipo, ASerie), fUserS(AUserS), fUserI(AUserI)
{}

TDocItem::TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                   const QString &AVersao, const QString &AUserS, std::int32_t AUserI)
    : TDocItemBase(ANumero, AAno, ATipo, ASerie, AVersao), fUserS(AUserS), fUserI(AUserI)
{}

TDocItem::TDocItem(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                   TClasseDocumento AClasseDoc)
    : TDocItemBase(ANumero, AAno, ATipo, ASerie), fClasseDoc(AClasseDoc)
{}

// With a date, the year field is left out and the time of day dropped, so items differing only in
// these share a key. Number 7 of 2024, type FT, series A, without a date gives
// "2024;0000000007;FT;A;": an empty branch keeps its place, an empty version does not.
QString TDocItem::ToString() const
{
    const QChar sep = u';';
    // A date counts when it lies after the Delphi epoch, as a date-time above 0 does.
    QString key = DateTimeToDelphi(fData) > 0 ? FormatDateYMD(fData.date()) : QString::number(Ano());
    // Ten digits hold the largest 32-bit number, so 2 sorts before 10 although the keys compare as
    // text.
    key += sep + PadLeft(QString::number(Numero()), 10, u'0') + sep + Tipo() + sep + Serie() + sep + fFilial;
    if (!Versao().isEmpty())
        key += sep + Versao();
    return key;
}

// Takes the year from the year field even when the item has a date, unlike ToString.
QString TDocItem::ToATDocID() const
{
    return FormatATDocID(QString::number(Numero()), QString::number(Ano()), Tipo(), Serie());
}

TDocList::TDocList() : TStringList<TDocItem>(true)
{
    SetSorted(true);
    SetDuplicates(dupIgnore);
}

// AItem must not be null. The key is taken before any setter can run on a newly made item, so its
// branch part is still empty, and items differing only in user data or class collide. The returned
// index may therefore lead to an older item, and a later Add can shift it.
int TDocList::AddItem(TDocItem *AItem)
{
    return TStringList<TDocItem>::Add(AItem->ToString(), AItem);
}

int TDocList::Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie)
{
    return AddItem(new TDocItem(ANumero, AAno, ATipo, ASerie));
}

int TDocList::Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                  const QString &AVersao)
{
    return AddItem(new TDocItem(ANumero, AAno, ATipo, ASerie, AVersao));
}

int TDocList::Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                  const QDateTime &AData)
{
    return AddItem(new TDocItem(ANumero, AAno, ATipo, ASerie, AData));
}

int TDocList::Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                  const QString &AUserS, std::int32_t AUserI)
{
    return AddItem(new TDocItem(ANumero, AAno, ATipo, ASerie, AUserS, AUserI));
}

int TDocList::Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                  const QString &AVersao, const QString &AUserS, std::int32_t AUserI)
{
    return AddItem(new TDocItem(ANumero, AAno, ATipo, ASerie, AVersao, AUserS, AUserI));
}

int TDocList::Add(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                  TClasseDocumento AClasseDoc)
{
    return AddItem(new TDocItem(ANumero, AAno, ATipo, ASerie, AClasseDoc));
}

// Compares addresses only and never reads through ADocItem.
int TDocList::Find(const TDocItem *ADocItem) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetObject(i) == ADocItem)
            return i;
    return -1;
}

// The version is ignored, so of several versions of a document the first in list order is
// returned.
int TDocList::Find(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie) const
{
    return FindFirst([&](const TDocItem &AItem) {
        return AItem.Numero() == ANumero && AItem.Ano() == AAno && AItem.Tipo() == ATipo && AItem.Serie() == ASerie;
    });
}

int TDocList::Find(std::int32_t ANumero, std::int32_t AAno, const QString &ATipo, const QString &ASerie,
                   const QString &AVersao) const
{
    return FindFirst([&](const TDocItem &AItem) {
        return AItem.Numero() == ANumero && AItem.Ano() == AAno && AItem.Tipo() == ATipo && AItem.Serie() == ASerie
               && AItem.Versao() == AVersao;
    });
}

int TDocList::FindFirst(const std::function<bool(const TDocItem &)> &AMatches) const
{
    for (int i = 0; i < Count(); ++i) {
        // An entry without an item is skipped, since the conditions read the item's fields.
        const TDocItem *item = GetObject(i);
        if (item && AMatches(*item))
            return i;
    }
    return -1;
}

namespace {

// The key condition on the given column names. Every text goes in as a literal with its
// quotes doubled: types and series come from exchange files.
QString BuildKeyWhere(const QString &APrefix, std::int32_t ANumero, const QString &ATipoDoc, std::int32_t AAno,
                      const QString &ASerie)
{
    // Lower case is not converted: series "a" fails the test and the condition selects series "-",
    // not "A".
    const QString serie = IsValidSerieCode(ASerie) ? ASerie : SERIE_DEFAULT;
    return u"("_s + APrefix + u"NUMERO="_s + QString::number(ANumero) + u")AND("_s + APrefix + u"TIPO_DOC="_s
           + QuoteText(ATipoDoc) + u")AND("_s + APrefix + u"ANO="_s + QString::number(AAno) + u")AND("_s + APrefix
           + u"SERIE="_s + QuoteText(serie) + u")"_s;
}

// Without leading and trailing blanks and control characters, in upper case.
QString TrimUpper(const QString &AText)
{
    // Both loops stop where the bounds meet, so a text of blanks alone gives an empty one.
    qsizetype first = 0, last = AText.size();
    while (first < last && AText.at(first) <= u' ')
        ++first;
    while (last > first && AText.at(last - 1) <= u' ')
        --last;
    return AText.mid(first, last - first).toUpper();
}

} // namespace

QString BuildDocKeyWhere(std::int32_t ANumero, const QString &ATipoDoc, std::int32_t AAno, const QString &ASerie)
{
    return BuildKeyWhere(QString(), ANumero, ATipoDoc, AAno, ASerie);
}

QString BuildDocRefKeyWhere(std::int32_t ANumero, const QString &ATipoDoc, std::int32_t AAno, const QString &ASerie)
{
    return BuildKeyWhere(u"DOC_"_s, ANumero, ATipoDoc, AAno, ASerie);
}

// Only type and series are trimmed and put in upper case; number and year go in as given.
QString FormatATDocID(const QString &ANumero, const QString &AAno, const QString &ATipo, const QString &ASerie)
{
    const QString tipo = TrimUpper(ATipo);
    const QString serie = TrimUpper(ASerie);
    // An empty series and "-" take the same path, so both give the same identifier.
    const bool hasSerie = !serie.isEmpty() && serie != SERIE_DEFAULT;
    // Compared as texts, as the identifiers have always been told apart.
    if (AAno < u"2014"_s)
        return hasSerie ? tipo + u' ' + serie + u'/' + ANumero : tipo + u" -/"_s + ANumero;
    return hasSerie ? tipo + u' ' + serie + AAno + u'/' + ANumero : tipo + u' ' + AAno + u'/' + ANumero;
}

double PriceFromMargin(double ACost, double AMargin, std::uint8_t AMarginType)
{
    switch (AMarginType) {
    case 0: return ACost * (AMargin / 100 + 1);
    case 1:
        // A share of 100 % or more has no price; the cost stands.
        return AMargin < 100 ? ACost / (1 - AMargin / 100) : ACost;
    default: return ACost * AMargin;
    }
}

// The reverse of PriceFromMargin apart from the fixed results for zeros: cost 80 and price 100
// give 25 in type 0, 20 in type 1 and 1.25 otherwise, within floating-point rounding.
double MarginFromPrice(double ACost, double APrice, std::uint8_t AMarginType)
{
    // Must come before the switch: types 0 and 1 would otherwise report -100 for an article with
    // neither cost nor price.
    if (ACost == 0 && APrice == 0)
        return 0;
    switch (AMarginType) {
    case 1:
        // Avoids dividing by a zero price. A zero cost needs no such case here, as the formula
        // then gives 100.
        if (APrice == 0)
            return -100;
        return (1 - ACost / APrice) * 100;
    case 0:
        if (APrice == 0)
            return -100;
        if (ACost == 0)
            return 100;
        return (APrice / ACost - 1) * 100;
    default:
        // With no cost there is no ratio, so 1 only marks that a price exists; PriceFromMargin
        // does not get that price back from it.
        if (ACost == 0)
            return APrice > 0 ? 1 : 0;
        return APrice / ACost;
    }
}

// 200 less 10 percent is 180. The percentage is not limited: a negative one raises the value, one
// above 100 reverses its sign.
double ApplyDiscount(double AValue, double APercent)
{
    return AValue * (1 - APercent / 100);
}
