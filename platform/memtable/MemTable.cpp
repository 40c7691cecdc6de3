/*
 * Copies column definitions from another dataset, empties the rows and keeps the compiled filter
 * in step with the filter text. fCompiledText and fCompiled tell which text fExpression stands
 * for; SetFilter compiles ahead, and the methods that judge rows compile first when Filter() has
 * changed since. FilterCandidates picks rows through an index, while FilterRecord and
 * FilterStoredRecord test one row against the whole expression.
 */
#include "platform/memtable/MemTable.h"

#include <QStringList>

TkbmMemTable::TkbmMemTable(QObject *AOwner) : TDataSet(AOwner)
{
    // Rows in transit are judged by the database they go to, not here.
    fCheckRequired = false;
    fPostsInMemoryOnly = true;
}

TkbmMemTable::~TkbmMemTable() = default;

void TkbmMemTable::CreateTableAs(const TDataSet &ASource)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot change the structure of the open table '%1'").arg(objectName()));
    ClearFields();
    FieldDefs().Clear();
    auto add = [this](TFieldDef ADef) {
        ADef.Required = false;
        FieldDefs().Add(ADef);
    };
    const TFields &fields = ASource.Fields();
    if (fields.Count() > 0) {
        for (int i = 0; i < fields.Count(); ++i) {
            const TField &f = *fields[i];
            if (f.FieldKind() != fkData)
                continue;
            TFieldDef def = f.Def();
            def.Name = f.FieldName();
            def.DataType = f.DataType();
            def.Size = f.Size();
            def.Precision = f.Precision();
            def.ReadOnly = f.ReadOnly();
            def.Origin = f.Origin();
            add(def);
        }
    } else {
        for (int i = 0; i < ASource.FieldDefs().Count(); ++i)
            add(ASource.FieldDefs()[i]);
    }
    // The compiled filter refers to columns by index, so it is void once the columns change.
    fCompiled = false;
}

void TkbmMemTable::EmptyTable()
{
    if (!Active())
        return;
    // A pending edit is given up before the rows go.
    Cancel();
    Records().clear();
    Resync();
    First();
}

void TkbmMemTable::Compile(const QString &AText)
{
    if (AText.trimmed().isEmpty()) {
        fExpression = TkbmFilterExpression();
    } else if (FieldDefs().Count() == 0) {
        // Names are bound when the table has its columns.
        fCompiled = false;
        // fCompiled stays false, so the next check through CompiledFor tries again.
        return;
    } else {
        // A text that does not compile throws here, before the expression, its text and the flag
        // are touched.
        fExpression = TkbmFilterExpression::Compile(AText, FieldDefs());
    }
    fCompiledText = AText;
    fCompiled = true;
}

void TkbmMemTable::SetFilter(const QString &AValue)
{
    // Compiling comes first: when it throws, the dataset still has its former filter text.
    Compile(AValue);
    TDataSet::SetFilter(AValue);
}

void TkbmMemTable::SetFiltered(bool AValue)
{
    if (AValue && !CompiledFor(Filter()))
        Compile(Filter());
    TDataSet::SetFiltered(AValue);
}

void TkbmMemTable::InternalOpen()
{
    if (Filtered())
        Compile(Filter());
}

bool TkbmMemTable::FilterRecord(const TRecordBuffer &ABuffer)
{
    if (!CompiledFor(Filter()))
        Compile(Filter());
    return fExpression.Evaluate(ABuffer);
}

bool TkbmMemTable::FilterStoredRecord(int ARow)
{
    if (!CompiledFor(Filter()))
        Compile(Filter());
    // The filter reads the values it compares, not the whole row.
    class TStoredValues final : public TkbmFilterExpression::TRowValues
    {
    public:
        TStoredValues(const TkbmMemTable &ATable, int ARow) : fTable(ATable), fRow(ARow) {}
        QVariant Value(int AField) const override { return fTable.StoredRowValue(fRow, AField); }

    private:
        const TkbmMemTable &fTable;
        int fRow;
    };
    return fExpression.Evaluate(TStoredValues(*this, ARow));
}

bool TkbmMemTable::FilterCandidates(std::vector<int> &ARows)
{
    if (!CompiledFor(Filter()))
        Compile(Filter());
    QStringList names;
    QVariantList values;
    for (const TkbmFilterExpression::TEquality &term : fExpression.RequiredEqualities()) {
        // The names are joined with ';' below, so a name that holds one would be taken for two.
        const QString &name = FieldDefs()[term.Field].Name;
        // Each field once; the rows found are tested against the whole filter anyway.
        if (names.contains(name, Qt::CaseInsensitive) || name.contains(QLatin1Char(';')))
            continue;
        names << name;
        values << term.Value;
    }
    if (names.isEmpty())
        return false;
    // For (NUMERO=12)AND(SERIE='A') this looks up "NUMERO;SERIE" with the list 12, 'A'; a single
    // field passes its bare value instead of a list.
    return FindIndexedRows(names.join(QLatin1Char(';')), values.size() == 1 ? values.first() : QVariant(values), {},
                           ARows);
}
