/*
 * Carries a consultation with tables two levels below it: a stay hangs on the consultation, and
 * details and lines hang on the stay. On export, AfterExportRecord looks up the local stays and
 * adds their rows. On import, ImportRecordUnit lets the base write the consultation, while
 * BeforeImportChildren notes the local stays in fLocalStays; the rows of old and arrived stays
 * then follow on the same transaction. A false from any step reports the whole unit as not
 * imported.
 */
#include "engine/families/tlTEVETConsultas.h"

#include "platform/core/tlScopeGuard.h"
#include "platform/memtable/MemTable.h"

using namespace Qt::StringLiterals;

namespace {

const QString kMaster = u"VET_CONSULTAS"_s;
const QString kHospital = u"VET_HOSPITAL"_s;
const QList<TtlChildTable> kStayTables{{u"VET_HOSPITAL_DETALHES"_s, {u"PARENT_PK"_s}},
                                       {u"VET_HOSPITAL_LINHAS"_s, {u"PARENT_PK"_s}}};

// A key made only of blanks counts as none, while a numeric 0 passes, since its text is "0".
bool IsKey(const QVariant &AValue)
{
    return !AValue.isNull() && AValue.isValid() && !AValue.toString().trimmed().isEmpty();
}

void AddKey(QStringList &AKeys, const QVariant &AValue)
{
    if (IsKey(AValue) && !AKeys.contains(AValue.toString()))
        AKeys << AValue.toString();
}

} // namespace

TtlTEVETConsultas::TtlTEVETConsultas(TtlTableRun &ARun)
    : TtlDocumentExecuter(ARun, Family()), fTemStockMovimentos(TaskImports(u"STOCK_MOVIMENTOS"_s))
{}

TtlFamily TtlTEVETConsultas::Family()
{
    TtlFamily family{kMaster, {u"PK"_s}, {}, {}};
    for (const char *child : {"ANALISES", "ANEXOS", "ESTADOS", "FOTOS", "LOTES", "IVAS", "LINHAS", "MEDICACAO",
                              "RECEITAS", "SINTOMAS", "VACINAS"})
        family.Children.append({u"VET_CONSULTAS_"_s + QLatin1StringView(child), {u"PARENT_PK"_s}});
    family.Children.append({kHospital, {u"CONSULTA_PK"_s}});
    // These tables are extra names and not children because their PARENT_PK holds a stay's PK;
    // linked as children, they would be matched against the consultation's PK.
    for (const TtlChildTable &table : kStayTables)
        family.ExtraNames << table.Name;
    return family;
}

bool TtlTEVETConsultas::ExportsDocument(TDataSet &)
{
    return true; // every changed consultation, whatever its state or number
}

QStringList TtlTEVETConsultas::LocalStays(const QVariant &AConsulta, TpFIBTransaction *ATransaction)
{
    QStringList stays;
    const QVariantList values = SelectValues(u"SELECT PK FROM VET_HOSPITAL WHERE CONSULTA_PK=?"_s, {AConsulta},
                                             ATransaction);
    for (const QVariant &value : values)
        AddKey(stays, value);
    return stays;
}

QStringList TtlTEVETConsultas::ArrivedStays(const QVariant &AConsulta)
{
    QStringList stays;
    TkbmMemTable *table = FindMemDataSet(kHospital);
    // An import without the stays table, or without either column, brings no stays; that is not an
    // error.
    if (!table || !table->Active() || !table->FindField(u"CONSULTA_PK"_s) || !table->FindField(u"PK"_s))
        return stays;
    // The table outlives this call, so the filter is dropped on every way out, exceptions
    // included; otherwise later readers would see only this consultation's stays.
    auto unfilter = Finally([&] {
        table->SetFiltered(false);
        table->SetFilter(QString());
    });
    table->SetFilter(LinkFilter({{u"CONSULTA_PK"_s, AConsulta}}, *table));
    table->SetFiltered(true);
    for (table->First(); !table->Eof(); table->Next())
        AddKey(stays, table->FieldByName(u"PK"_s)->Value());
    return stays;
}

void TtlTEVETConsultas::AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget)
{
    TtlDocumentExecuter::AfterExportRecord(ATableName, ASource, ATarget);
    if (ATableName != kMaster)
        return;
    const QVariant pk = ASource.FieldByName(u"PK"_s)->Value();
    if (!IsKey(pk))
        return;
    // Every stay of the consultation goes with its own details and lines.
    for (const QString &stay : LocalStays(pk, nullptr))
        for (const TtlChildTable &table : kStayTables)
            if (!ExportLinkedRows(table, {{u"PARENT_PK"_s, stay}})) {
                // The first failure refuses the consultation's row and ends both loops, so that it
                // does not travel with only part of its stays.
                RefuseExportedRow(
                    u"Os registos da tabela [%1] que acompanham o registo não foram exportados."_s.arg(table.Name));
                return;
            }
}

bool TtlTEVETConsultas::ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet, TpFIBTransaction &ATransaction)
{
    if (ATableName != kMaster)
        return TtlDocumentExecuter::ImportRecordUnit(ATableName, ADataSet, ATransaction);
    const QVariant pk = ADataSet.FieldByName(u"PK"_s)->Value();
    if (!IsKey(pk)) {
        // Its children would be those of every consultation without a key.
        WriteErrorLog(u"A consulta chegou sem chave: [%1]: %2."_s.arg(ATableName, RowText(ATableName, ADataSet)));
        return false;
    }
    // The stays' rows, as the consultation's own, must all be reachable before any local row goes.
    for (const TtlChildTable &table : kStayTables)
        if (!LinkedRowsArrivedLinked(table))
            return false;
    // Cleared first, so that stays of an earlier consultation are not taken for this one's if the
    // base does not reach BeforeImportChildren.
    fLocalStays.clear();
    if (!TtlDocumentExecuter::ImportRecordUnit(ATableName, ADataSet, ATransaction))
        return false;
    // The details and lines of the stays it had and of those it brought.
    QStringList stays = std::exchange(fLocalStays, {});
    // With local stays 7 and 8 and arrived stays 8 and 9 the list becomes 7, 8, 9: stay 7 is
    // handled although it did not arrive, and 8 only once.
    for (const QString &stay : ArrivedStays(pk))
        if (!stays.contains(stay))
            stays << stay;
    for (const QString &stay : std::as_const(stays))
        for (const TtlChildTable &table : kStayTables)
            if (!ImportLinkedRows(table, {{u"PARENT_PK"_s, stay}}, ATransaction))
                return false;
    return true;
}

void TtlTEVETConsultas::BeforeImportChildren(TDataSet &AMaster, const TtlKeyValues &AKey,
                                             TpFIBTransaction &ATransaction)
{
    TtlDocumentExecuter::BeforeImportChildren(AMaster, AKey, ATransaction);
    // Read before the children are replaced, since the old stays' keys could not be found
    // afterwards, and on the unit's transaction, so that it sees the same state. The first key
    // value is PK, the family's only key column.
    fLocalStays = LocalStays(AKey.first().second, &ATransaction);
}

void TtlTEVETConsultas::DocumentWritten(TDataSet &, const TDocKey &AKey)
{
    // State 2 only annuls; in any other state either both calls run, annulment first, or neither
    // does.
    if (!(fTemStockMovimentos && AKey.Estado != 2))
        AnnulStock(AKey);
    if (!fTemStockMovimentos && AKey.Estado != 2)
        ProcessStock(AKey);
}
