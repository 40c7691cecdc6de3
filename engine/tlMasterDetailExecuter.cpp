/*
 * Carries a family of tables through export and import as units: a master row goes together with
 * the child rows linked to it. On export, each master row handed to AfterExportRecord runs one
 * parameterised select per carried child. On import, child rows without a master are refused
 * before the master's rows are reached; then ImportRecordUnit replaces, for one master row, the
 * local child rows with the arrived ones, inside the transaction it is given. Datasets and
 * statements are built on first use and kept per child table, by position for the family's
 * children and by name for other linked tables.
 */
#include "engine/tlMasterDetailExecuter.h"

#include "engine/tlDBUtils.h"
#include "engine/tlRowGuard.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBMetadata.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/memtable/MemTable.h"

using namespace Qt::StringLiterals;

namespace {

// Column names are joined into SQL text, where a parameter cannot stand for them, so a name that
// fails the check raises before its statement is built.
QString CheckedColumn(const QString &AName)
{
    if (!IsSafeSQLName(AName))
        throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(AName));
    return QuoteIdentifier(AName);
}

// The types for which LinkFilter may write a value without quotes.
bool IsNumber(TFieldType AType)
{
    switch (AType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd: return true;
    default: return false;
    }
}

} // namespace

// The master comes first, then the children in family order, then the extra names.
QStringList TtlFamily::Names() const
{
    QStringList names{Master};
    for (const TtlChildTable &child : Children)
        names << child.Name;
    return names + ExtraNames;
}

// A missing child table raises here, before any row is handled. The parameter is moved into
// fFamily, so the body must read the member and no longer AFamily.
TtlMasterDetailExecuter::TtlMasterDetailExecuter(TtlTableRun &ARun, TtlFamily AFamily)
    : TtlTableExecuter(ARun), fFamily(std::move(AFamily))
{
    for (const TtlChildTable &child : std::as_const(fFamily.Children))
        if (!TableExists(*DBLocal(), child.Name))
            throw EtlTaskError(u"A tabela [%1], que acompanha a tabela [%2], não existe na base de dados local: "
                               "nenhum registo da tabela [%2] foi tratado."_s.arg(child.Name, fFamily.Master));
    // One state per child, in the order of fFamily.Children: the two lists are read side by side
    // by index, so neither may be reordered or resized alone.
    for (qsizetype i = 0; i < fFamily.Children.size(); ++i)
        fChildren.push_back(std::make_unique<TChild>());
}

TtlMasterDetailExecuter::~TtlMasterDetailExecuter()
{
    CloseChildDataSets();
}

// The datasets are closed but kept with their where clause, so a later ExportChild only sets new
// values and need not build them again.
void TtlMasterDetailExecuter::CloseChildDataSets()
{
    for (const std::unique_ptr<TChild> &child : fChildren)
        if (child->Export)
            child->Export->Close();
    for (const auto &[name, linked] : fLinked)
        if (linked->Export)
            linked->Export->Close();
}

TtlMasterDetailExecuter::TChild &TtlMasterDetailExecuter::ChildState(std::size_t AIndex)
{
    return *fChildren[AIndex];
}

// Creates the state on first use. The name is upper-cased so that two spellings of one table share
// a state, and each state is held by pointer, so the returned reference stays good when others are
// added.
TtlMasterDetailExecuter::TChild &TtlMasterDetailExecuter::LinkedState(const QString &ATableName)
{
    std::unique_ptr<TChild> &state = fLinked[ATableName.toUpper()];
    if (!state)
        state = std::make_unique<TChild>();
    return *state;
}

// The pairs follow the order of fFamily.Key; ChildLink matches them to the child's columns by
// position alone.
TtlKeyValues TtlMasterDetailExecuter::MasterKey(TDataSet &ADataSet) const
{
    TtlKeyValues key;
    for (const QString &column : fFamily.Key)
        key.append({column, ADataSet.FieldByName(column)->Value()});
    return key;
}

// Gives the master's key values the child's column names, position by position: a key ID=7, YEAR=3
// with link columns DOC_ID, DOC_YEAR becomes DOC_ID=7, DOC_YEAR=3. When one list is shorter,
// pairing stops at its end.
TtlKeyValues TtlMasterDetailExecuter::ChildLink(const TtlChildTable &AChild, const TtlKeyValues &AKey)
{
    TtlKeyValues link;
    for (qsizetype i = 0; i < AChild.LinkColumns.size() && i < AKey.size(); ++i)
        link.append({AChild.LinkColumns[i], AKey[i].second});
    return link;
}

// Deletes by equality on every pair given, with the values bound in the order of their terms. A
// null value matches no row, because in SQL a comparison with = is not true for null.
void TtlMasterDetailExecuter::DeleteLinkedRowsOn(TpFIBTransaction &ATransaction, const QString &ATableName,
                                                 const TtlKeyValues &AWhere)
{
    QStringList terms;
    QVariantList values;
    for (const auto &[column, value] : AWhere) {
        terms << CheckedColumn(column) + u"=?"_s;
        values << value;
    }
    // An empty list leaves nothing to limit the delete to, so it raises before a query is even
    // created.
    if (terms.isEmpty())
        throw EDatabaseError(u"Eliminação sem condição na tabela [%1]."_s.arg(ATableName));
    std::unique_ptr<TpFIBQuery> query = CreateLocalQuery(&ATransaction);
    query->SetSQL(u"DELETE FROM "_s + SQLTableName(ATableName) + u" WHERE "_s + terms.join(u" AND "_s));
    ATransaction.EnsureActive();
    query->ExecWP(values);
    query->Close();
}

// Text such as (ID=7 AND YEAR=3), used to recognise a master key that comes more than once.
// BeforeImportTable stores it and ImportRecordUnit looks it up, so both must build it here. A null
// and an empty value give the same text.
QString TtlMasterDetailExecuter::KeyText(const TtlKeyValues &AKey)
{
    QStringList parts;
    for (const auto &[column, value] : AKey)
        parts << column + u'=' + value.toString();
    return u'(' + parts.join(u" AND "_s) + u')';
}

// Builds the memory table's filter for one master. A value goes unquoted only when the column is
// numeric and the text reads as a number: 7 gives (ID=7), while O'Neil in a text column gives
// (NAME='O''Neil'). A text column holding 007 keeps its quotes, and so its zeros.
QString TtlMasterDetailExecuter::LinkFilter(const TtlKeyValues &ALink, const TDataSet &ATable)
{
    QStringList terms;
    for (const auto &[column, value] : ALink) {
        const TField *field = ATable.FindField(column);
        const QString text = value.toString();
        bool number = false;
        if (field && IsNumber(field->DataType()) && !value.isNull())
            text.toDouble(&number);
        terms << u'(' + column + u'=' + (number ? text : u'\'' + QString(text).replace(u'\'', u"''"_s) + u'\'') + u')';
    }
    return terms.join(u" AND "_s);
}

// Hook called by ImportRecordUnit once the checks have passed and before the first local child row
// is deleted, in the same transaction. It does nothing here.
void TtlMasterDetailExecuter::BeforeImportChildren(TDataSet &, const TtlKeyValues &, TpFIBTransaction &)
{}
// Hook called after the last child has been written; it is not reached when a child fails.
void TtlMasterDetailExecuter::AfterImportChildren(TDataSet &, const TtlKeyValues &, TpFIBTransaction &)
{}
// Whether a child takes part: the flag is true when asked for an export and false for an import. A
// child left out of an import is neither deleted nor written, so its local rows stay as they are.
bool TtlMasterDetailExecuter::CarriesChild(const TtlChildTable &, bool) const
{
    return true;
}

// ================================================================ export

bool TtlMasterDetailExecuter::ExportsOwnRows(const QString &ATableName) const
{
    return ATableName == fFamily.Master; // the children travel with their master only
}

TtlTableExport TtlMasterDetailExecuter::ExecuteExport(const QString &ATableName, TpFIBDataSet *ADataSet)
{
    if (!ExportsOwnRows(ATableName)) {
        // Ticked beside its master, the table's rows go with the master's; alone they cannot go
        // at all, and the run says so rather than fail each time.
        const TtlTableItem *master = Task().Tables().FindItemByName(fFamily.Master);
        // The line is logged only when the task does not export the master; otherwise the rows go
        // with it and the empty result needs no explanation.
        if (!master || !master->Active() || !master->AllowExport())
            WriteEventLog(
                u"A tabela [%1] não é exportada sozinha: os seus registos seguem apenas com os da tabela [%2], "
                "que esta tarefa não exporta."_s.arg(ATableName, fFamily.Master));
        return {};
    }
    // Runs on every way out, exceptions included, so no child select stays open after the table's
    // export.
    auto close = Finally([this] { CloseChildDataSets(); });
    return TtlTableExecuter::ExecuteExport(ATableName, ADataSet);
}

// The source's current row supplies the key. Calls for a table other than the master return at
// once.
void TtlMasterDetailExecuter::AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &)
{
    if (ATableName != fFamily.Master)
        return;
    const TtlKeyValues key = MasterKey(ASource);
    for (std::size_t i = 0; i < fChildren.size(); ++i) {
        const TtlChildTable &child = fFamily.Children[qsizetype(i)];
        if (!CarriesChild(child, true))
            continue;
        // A child row left behind would make the master arrive without it: the master fails.
        if (!ExportChild(child, ChildState(i), ChildLink(child, key))) {
            // The first child that fails settles the master row, and the children after it are not
            // tried.
            RefuseExportedRow(
                u"Os registos da tabela [%1] que acompanham o registo não foram exportados."_s.arg(child.Name));
            return;
        }
    }
}

// The same export for a linked table outside the master's direct children; its state is found by
// name, as it has no index in fChildren.
bool TtlMasterDetailExecuter::ExportLinkedRows(const TtlChildTable &ATable, const TtlKeyValues &ALink)
{
    return ExportChild(ATable, LinkedState(ATable.Name), ALink);
}

// The where clause is built on the first call only, so later calls with the same state must pass
// the same link columns in the same order; only the values may change. A single column uses the
// parameter PK, several use PK1, PK2 and so on.
bool TtlMasterDetailExecuter::ExportChild(const TtlChildTable &AChild, TChild &AState, const TtlKeyValues &ALink)
{
    if (!AState.Export) {
        AState.Export = CreateTableDataSet(AChild.Name);
        QStringList terms;
        for (qsizetype p = 0; p < ALink.size(); ++p)
            terms << CheckedColumn(ALink[p].first) + u"=:PK"_s
                         + (ALink.size() > 1 ? QString::number(p + 1) : QString());
        AState.Export->SetMainWhereClause(terms.join(u" AND "_s));
    }
    TpFIBDataSet &ds = *AState.Export;
    // Closed before the new values are set: otherwise the dataset could still hold the previous
    // master's rows.
    ds.Close();
    for (qsizetype p = 0; p < ALink.size(); ++p)
        ds.ParamByName(u"PK"_s + (ALink.size() > 1 ? QString::number(p + 1) : QString()))->SetValue(ALink[p].second);
    return ExportTable(AChild.Name, ds);
}

// ================================================================ import

TtlTableImport TtlMasterDetailExecuter::ExecuteImport(const QString &ATableName, TkbmMemTable &ADataSet)
{
    if (ATableName == fFamily.Master) {
        // A child row that names no master of the exchange would be neither written nor kept:
        // its master's rows (and the children here) would go without it.
        const std::optional<QSet<QString>> masters = MasterKeys(ADataSet);
        // The check comes before the base import so that a refusal leaves the local rows
        // untouched. Without the master's key columns there is nothing to compare with, and the
        // check is skipped.
        if (const std::optional<TtlTableImport> refused = masters ? RefuseStrayChildren(*masters) : std::nullopt)
            return *refused;
        return TtlTableExecuter::ExecuteImport(ATableName, ADataSet);
    }
    if (!ADataSet.Active() || ADataSet.IsEmpty())
        return {};
    const TtlTableItem *master = Task().Tables().FindItemByName(fFamily.Master);
    if (!master || !master->Active() || !master->AllowImport()) {
        WriteEventLog(u"Os registos da tabela [%1] só são escritos com os da tabela [%2], que esta tarefa não importa: "
                      "os seus %3 registos recebidos não foram importados."_s.arg(ATableName, fFamily.Master)
                          .arg(ADataSet.RecordCount()));
        return {};
    }
    // Settled with the master's rows, or refused by the master's import when they did not come.
    return {};
}

TtlTableImport TtlMasterDetailExecuter::ImportWithoutOwnRows(const QString &ATableName)
{
    if (ATableName != fFamily.Master)
        return {};
    // With no masters at all, a child table that brought rows and its link columns is refused;
    // when there is none, the result is an empty import.
    return RefuseStrayChildren({}).value_or(TtlTableImport{});
}

// Reads the whole table and leaves it at its end. The keys are made by FieldsKeyText with false,
// and RefuseStrayChildren must use the same flag for its links, or equal keys would not meet.
std::optional<QSet<QString>> TtlMasterDetailExecuter::MasterKeys(TkbmMemTable &AMasters)
{
    std::vector<const TField *> key;
    for (const QString &column : std::as_const(fFamily.Key)) {
        const TField *field = AMasters.FindField(column);
        if (!field)
            return std::nullopt; // the master's statement refuses rows without their key
        key.push_back(field);
    }
    QSet<QString> keys;
    for (AMasters.First(); !AMasters.Eof(); AMasters.Next())
        keys.insert(FieldsKeyText(key, false));
    return keys;
}

// Stops at the first child table with a stray row and refuses the whole import; nullopt means none
// was found. With masters 1 and 2 and child rows linked to 1, 2 and 3, the row linked to 3 is the
// one named.
std::optional<TtlTableImport> TtlMasterDetailExecuter::RefuseStrayChildren(const QSet<QString> &AMasters)
{
    // The masters' keys as they came, letter for letter: a link in another case, with a blank
    // more or empty names another row, or none.
    for (const TtlChildTable &child : std::as_const(fFamily.Children)) {
        TkbmMemTable *table = FindMemDataSet(child.Name);
        if (!table || !table->Active() || table->IsEmpty() || !CarriesChild(child, false))
            continue;
        std::vector<const TField *> link;
        for (const QString &column : child.LinkColumns)
            if (const TField *field = table->FindField(column))
                link.push_back(field);
        if (link.size() != std::size_t(child.LinkColumns.size()))
            continue; // said by the link check, before anything is deleted
        QString line;
        // Without masters, one line covers the whole table. As it is then no longer empty, the
        // loop below does not run.
        if (AMasters.isEmpty()) {
            table->First();
            line = u"A tabela [%1] chegou sem a tabela [%2], a que os seus registos pertencem: nenhum dos seus %3 "
                   "registos foi importado (o primeiro: %4)."_s.arg(child.Name, fFamily.Master)
                       .arg(table->RecordCount())
                       .arg(RowText(child.Name, *table));
        }
        // An empty line is also the loop's condition: the first stray row fills it and ends the
        // search.
        for (table->First(); line.isEmpty() && !table->Eof(); table->Next()) {
            // A row without its link is said by the link check, before anything is deleted.
            if (std::ranges::any_of(link, [](const TField *AField) { return AField->IsNull(); })
                || AMasters.contains(FieldsKeyText(link, false)))
                continue;
            QStringList values;
            for (const TField *field : link)
                values << field->FieldName() + u'=' + (field->IsNull() ? u"NULL"_s : u'\'' + field->AsString() + u'\'');
            line = u"A tabela [%1] chegou com registos que não pertencem a nenhum registo recebido da tabela [%2] (o "
                   "primeiro: %3, ligado a %4): a ligação de um registo é, letra a letra, a chave do registo a que "
                   "pertence. Nenhum registo da tabela [%2] foi importado."_s.arg(child.Name, fFamily.Master,
                                                                                   RowText(child.Name, *table),
                                                                                   values.join(u", "_s));
        }
        if (line.isEmpty())
            continue;
        WriteErrorLog(line);
        TtlTableImport refused =
            TtlTableImport::NotImported(u"chegaram registos da tabela [%1] sem o registo a que pertencem"_s.arg(child.Name));
        // Counted as one however many rows are stray, since the search stops at the first.
        refused.Refused = 1;
        return refused;
    }
    return std::nullopt;
}

// The key columns joined by semicolons, such as ID;YEAR; empty for a table other than the master.
QString TtlMasterDetailExecuter::ImportMatchingKey(const QString &ATableName)
{
    return ATableName == fFamily.Master ? fFamily.Key.join(u';') : QString();
}

void TtlMasterDetailExecuter::BeforeImportTable(const QString &ATableName, TDataSet &ADataSet,
                                                const TtlImportJudgement &AJudgement, bool &AAccept)
{
    // The base class decides first; a table it turns down needs no search for repeated keys.
    TtlTableExecuter::BeforeImportTable(ATableName, ADataSet, AJudgement, AAccept);
    if (!AAccept || ATableName != fFamily.Master)
        return;
    // Collects the keys that come more than once, before any row is written: keys 7, 8, 7 leave
    // only 7 in fRepeated. ImportRecordUnit needs this already at the first 7, when the second has
    // not yet been reached.
    fRepeated.clear();
    QSet<QString> seen;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
        const QString key = KeyText(MasterKey(ADataSet));
        if (seen.contains(key))
            fRepeated.insert(key);
        else
            seen.insert(key);
    }
    // The child tables' rows are looked at again for this table's import.
    fUnlinked.clear();
}

// Whether at least one carried child table has a row linked to this key; the first match ends the
// search.
bool TtlMasterDetailExecuter::ArrivesWithChildren(const TtlKeyValues &AKey)
{
    for (const TtlChildTable &child : std::as_const(fFamily.Children)) {
        TkbmMemTable *table = FindMemDataSet(child.Name);
        if (!table || !table->Active() || !CarriesChild(child, false))
            continue;
        // Set up before the filter is applied, so it is lifted on the early return and on an
        // exception too. The memory table is shared by all masters, and a filter left on would
        // hide the other masters' rows.
        auto unfilter = Finally([&] {
            table->SetFiltered(false);
            table->SetFilter(QString());
        });
        const TtlKeyValues link = ChildLink(child, AKey);
        table->SetFilter(LinkFilter(link, *table));
        table->SetFiltered(true);
        table->First();
        if (!table->Eof())
            return true;
    }
    return false;
}

// Handles the children of one master row; false means the unit failed. Nothing is rolled back
// here: deletes and writes already made remain in ATransaction for the caller to settle.
bool TtlMasterDetailExecuter::ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet,
                                               TpFIBTransaction &ATransaction)
{
    if (ATableName != fFamily.Master)
        return true;
    const TtlKeyValues key = MasterKey(ADataSet);
    // Every child's rows must be reachable before any local row goes.
    std::vector<TkbmMemTable *> tables;
    // Each child adds one entry, null when it is not carried or did not arrive, because the loop
    // below reads tables[i] by the child's index.
    for (const TtlChildTable &child : std::as_const(fFamily.Children)) {
        TkbmMemTable *table = FindMemDataSet(child.Name);
        if (table && !table->Active())
            table = nullptr;
        if (!CarriesChild(child, false))
            table = nullptr;
        else if (!HasLinkColumns(child, table))
            return false;
        tables.push_back(table);
    }
    // Each coming of the same master would delete the child rows and write them again, so a
    // repeated key is refused when children came with it. A repeated master without child rows
    // goes on.
    if (fRepeated.contains(KeyText(key)) && ArrivesWithChildren(key)) {
        WriteErrorLog(u"O registo chegou mais de uma vez com os registos que o acompanham: [%1]: %2."_s.arg(
            ATableName, RowText(ATableName, ADataSet)));
        return false;
    }
    BeforeImportChildren(ADataSet, key, ATransaction);
    for (std::size_t i = 0; i < fChildren.size(); ++i) {
        const TtlChildTable &child = fFamily.Children[qsizetype(i)];
        if (!CarriesChild(child, false))
            continue;
        if (!ImportChild(child, ChildState(i), tables[i], ChildLink(child, key), ATransaction))
            return false;
    }
    AfterImportChildren(ADataSet, key, ATransaction);
    return true;
}

// A table that did not arrive passes, as there are no links to check. Otherwise each link column
// must exist and be filled in every row, so one unlinked row fails each master whose import asks.
bool TtlMasterDetailExecuter::HasLinkColumns(const TtlChildTable &AChild, TkbmMemTable *ATable)
{
    if (!ATable)
        return true;
    for (const QString &column : AChild.LinkColumns)
        if (!ATable->FindField(column)) {
            WriteErrorLog(u"A tabela [%1] chegou sem a coluna de ligação [%2]."_s.arg(AChild.Name, column));
            return false;
        }
    const QString unlinked = UnlinkedColumn(AChild, *ATable);
    if (!unlinked.isEmpty()) {
        WriteErrorLog(u"A tabela [%1] chegou sem a coluna de ligação [%2]."_s.arg(AChild.Name, unlinked));
        return false;
    }
    return true;
}

// Returns the first link column found null, or an empty text when there is none; both answers are
// kept until BeforeImportTable clears them. The answer stands for the whole table, so the first
// call must find it unfiltered. That call also moves the table's current row.
QString TtlMasterDetailExecuter::UnlinkedColumn(const TtlChildTable &AChild, TkbmMemTable &ATable)
{
    // A row without its link belongs to no master: its file came without the column. Each
    // table's rows are looked at once an import, whichever level of the family it is.
    const QString name = AChild.Name.toUpper();
    if (const auto known = fUnlinked.constFind(name); known != fUnlinked.cend())
        return *known;
    std::vector<TField *> links;
    for (const QString &column : AChild.LinkColumns)
        if (TField *field = ATable.FindField(column))
            links.push_back(field);
    QString unlinked;
    for (ATable.First(); !ATable.Eof() && unlinked.isEmpty(); ATable.Next())
        for (const TField *field : links)
            if (field->IsNull()) {
                unlinked = field->FieldName();
                break;
            }
    fUnlinked.insert(name, unlinked);
    return unlinked;
}

// Lets the links of a table be checked before anything is deleted; a closed table counts as not
// arrived.
bool TtlMasterDetailExecuter::LinkedRowsArrivedLinked(const TtlChildTable &ATable)
{
    TkbmMemTable *table = FindMemDataSet(ATable.Name);
    return HasLinkColumns(ATable, table && table->Active() ? table : nullptr);
}

bool TtlMasterDetailExecuter::ImportLinkedRows(const TtlChildTable &ATable, const TtlKeyValues &ALink,
                                               TpFIBTransaction &ATransaction)
{
    // Checked first because ImportChild begins by deleting the local rows.
    if (!LinkedRowsArrivedLinked(ATable))
        return false;
    TkbmMemTable *table = FindMemDataSet(ATable.Name);
    return ImportChild(ATable, LinkedState(ATable.Name), table && table->Active() ? table : nullptr, ALink,
                       ATransaction);
}

// Builds the child's statements once, on the transaction of the first call, and later masters
// reuse them. The delete's parameters follow the order of LinkColumns, which is also the order of
// the values ImportChild receives.
void TtlMasterDetailExecuter::PrepareChildImport(const TtlChildTable &AChild, TChild &AState,
                                                 TpFIBTransaction &ATransaction)
{
    QStringList terms;
    for (const QString &column : AChild.LinkColumns)
        terms << CheckedColumn(column) + u"=?"_s;
    AState.Delete = CreateLocalQuery(&ATransaction);
    AState.Delete->SetSQL(u"DELETE FROM "_s + SQLTableName(AChild.Name) + u" WHERE "_s + terms.join(u" AND "_s));
    AState.Delete->Prepare();
    std::unique_ptr<TpFIBQuery> write = CreateLocalQuery(&ATransaction);
    // Statement refers to the query held in Write, so Write must be set first and live as long.
    // When no import statement can be made, both stay empty and the delete can still be used.
    if (PrepareImportSQL(AChild.Name, *write)) {
        AState.Write = std::move(write);
        AState.Statement.emplace(*AState.Write);
    }
    // Set last: if a step above raises, the next call prepares everything again.
    AState.Prepared = true;
}

bool TtlMasterDetailExecuter::ImportChild(const TtlChildTable &AChild, TChild &AState, TkbmMemTable *ATable,
                                          const TtlKeyValues &ALink, TpFIBTransaction &ATransaction)
{
    const TtlChildTable &child = AChild;
    TChild &state = AState;
    if (!state.Prepared)
        PrepareChildImport(child, state, ATransaction);
    QVariantList values;
    for (const auto &link : ALink)
        values << link.second;
    ATransaction.EnsureActive();
    // Comes before the writes, or it would remove the rows just written. It also runs when no rows
    // arrived.
    state.Delete->ExecWP(values);
    state.Delete->Close();
    if (!ATable)
        return true; // no rows of the child arrived: the master has none now
    auto unfilter = Finally([&] {
        ATable->SetFiltered(false);
        ATable->SetFilter(QString());
    });
    ATable->SetFilter(LinkFilter(ALink, *ATable));
    ATable->SetFiltered(true);
    ATable->First();
    // The table came but holds nothing for this master, so the delete alone is the result.
    if (ATable->Eof())
        return true;
    // Asked only now, so a child that cannot be written fails just the masters that brought rows
    // for it.
    if (!state.Statement) {
        WriteErrorLog(u"Os registos da tabela [%1] não podem ser incorporados."_s.arg(child.Name));
        return false;
    }
    TtlImportStatement &write = *state.Statement;
    // The fields are bound once for all the rows; the loop then only moves the current row.
    write.Bind(*ATable);
    TtlTableItem *item = Task().Tables().FindItemByName(child.Name);
    for (; !ATable->Eof(); ATable->Next()) {
        bool accept = true;
        // The hook may leave a single row out without failing the master.
        BeforeImportRecord(child.Name, *ATable, accept);
        if (!accept)
            continue;
        const bool written = GuardRow(
            [&] {
                // WriteRow's answer goes into accept, so a row it did not write skips
                // AfterImportRecord. The lambda still returns true, because leaving a row out is
                // not a failure.
                accept = Writer().WriteRow(write, item, *ATable);
                return true;
            },
            [&](const EDatabaseError &AError) {
                // The row's own lines; the master's follows from the row loop.
                write.Query().Close();
                Writer().WriteRowError(AError, child.Name, RowText(child.Name, *ATable));
            });
        // One child row that fails ends the master's unit: the rows after it are not tried, and
        // the caller gets false.
        if (!written)
            return false;
        if (accept)
            AfterImportRecord(child.Name, *ATable);
    }
    return true;
}
