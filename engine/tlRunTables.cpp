/*
 * Holds what a run knows of its tables: the columns and primary keys of the local database, each
 * read once, and the in-memory tables that carry rows, kept by upper-case name. Columns come
 * through one probe data set and are stored as empty memory tables, from which new in-memory
 * tables take their shape. ReceivedTable sends nothing to the database, so ReadTaskColumns or
 * another reading of the table's columns has to come before it. A name without a source data set
 * is accepted only when the task carries that table.
 */
#include "engine/tlRunTables.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "engine/tlRegisteredClasses.h"
#include "engine/tlRunContext.h"
#include "engine/tlTaskClasses.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBMetadata.h"
#include "platform/memtable/MemTable.h"

using namespace Qt::StringLiterals;

TtlRunTables::TtlRunTables(const TtlRunContext &AContext, TtlConnectionKit &AKit)
    : fContext(AContext), fDB(*AKit.DB), fRead(CreateFIBReadTransaction(AKit.DB.get(), DefaultTimeoutAction())),
      fProbe(AKit.CreateDataSet(fRead.get(), nullptr))
{
    // The probe only describes a table: no statement of its own is generated.
    TpFIBDataSet &ds = *fProbe;
    ds.SetInsertSQL(QString());
    ds.SetUpdateSQL(QString());
    ds.SetRefreshSQL(QString());
    ds.SetDeleteSQL(QString());
    ds.AutoUpdateOptions().AutoReWriteSqls = false;
    ds.AutoUpdateOptions().CanChangeSQLs = false;
}

TtlRunTables::~TtlRunTables()
{
    // The probe is closed before the transaction it reads through is rolled back.
    fMemDataSets.clear();
    fProbe->Close();
    QuietlyRollback(fRead.get());
}

TtlSyncTask &TtlRunTables::Task() const
{
    return fContext.Task();
}

// ---------------------------------------------------------------- columns

TtlRunTables::TColumns &TtlRunTables::ReadColumns(const QString &ATableName)
{
    if (const auto it = fColumns.find(ATableName); it != fColumns.end())
        return it->second;
    TColumns columns;
    TpFIBDataSet &ds = *fProbe;
    try {
        // Leaving the try block runs this before the catch below, so the probe is closed and the
        // transaction ended whether or not the table could be described.
        auto done = Finally([&] {
            ds.Close();
            CommitWhenActive(fRead.get());
        });
        ds.AutoUpdateOptions().UpdateTableName = ATableName.toUpper();
        ds.SetSelectSQL(u"SELECT FIRST 1 * FROM "_s + SQLTableName(ATableName));
        // The columns are known once the statement is prepared; no row is read.
        fRead->EnsureActive();
        CreateFIBFields(&ds);
        columns.Shape = std::make_unique<TkbmMemTable>();
        columns.Shape->CreateTableAs(ds);
        columns.Shape->Open();
    } catch (const EFIBRefusedError &e) {
        // A refusal is stored as the table's result instead of thrown: the other tables can still
        // be read, and Checked raises it when this one is asked for. Any other exception leaves no
        // entry, so the next call tries again.
        columns.Shape.reset();
        columns.Refusal = std::make_unique<EFIBRefusedError>(e);
    }
    return fColumns.emplace(ATableName, std::move(columns)).first->second;
}

const TkbmMemTable &TtlRunTables::Checked(const TColumns &AColumns)
{
    if (AColumns.Refusal)
        throw *AColumns.Refusal;
    return *AColumns.Shape;
}

void TtlRunTables::ReadTaskColumns()
{
    if (fTaskColumnsRead)
        return;
    for (const QString &name : TaskTableNames())
        ReadColumns(name);
    // Set only after the whole list is through; if a read throws, the next call goes over the list
    // again and takes the tables already held from fColumns.
    fTaskColumnsRead = true;
}

const TkbmMemTable &TtlRunTables::LocalColumns(const QString &ATableName)
{
    return Checked(ReadColumns(ATableName));
}

QStringList TtlRunTables::PrimaryKey(const QString &ATableName)
{
    if (const auto it = fPrimaryKeys.find(ATableName); it != fPrimaryKeys.end())
        return it->second;
    // Held only once read: what raised is tried again.
    return fPrimaryKeys.emplace(ATableName, GetPrimaryKeyFields(fDB, ATableName)).first->second;
}

// ---------------------------------------------------------------- in-memory tables

QStringList TtlRunTables::TaskTableNames() const
{
    // Each table is followed by those it carries, and the first mention keeps its place: if A
    // carries B and the task also lists B, the result is A, B.
    QStringList names;
    const auto add = [&](const QString &AName) {
        if (!names.contains(AName, Qt::CaseInsensitive))
            names << AName;
    };
    const TtlTableCollection &tables = Task().Tables();
    for (int i = 0; i < tables.Count(); ++i) {
        add(tables.Items(i).Name());
        for (const QString &carried : CarriedBy(tables.Items(i).Name()))
            add(carried);
    }
    return names;
}

QStringList TtlRunTables::CarriedBy(const QString &ATableName) const
{
    const TtlTableExecuterRegistry *registry = fContext.TableExecuters();
    QStringList names = registry ? registry->Carried(ATableName) : QStringList();
    // A family's child tables travel under the names its class is registered with.
    if (const auto *own = registry ? registry->FindByName(ATableName) : nullptr)
        for (int e = 0; e < registry->Count(); ++e) {
            // Entries belong together when their class is the same: with DOCS and LINES registered
            // for one class, DOCS yields LINES. The catch-all entry is skipped because it names no
            // table.
            const auto &entry = registry->Items(e);
            if (entry.Name != kAnyTableName && entry.Class && *entry.Class == *own->Class
                && entry.Name.compare(ATableName, Qt::CaseInsensitive) != 0
                && !names.contains(entry.Name, Qt::CaseInsensitive))
                names << entry.Name;
        }
    return names;
}

bool TtlRunTables::IsTaskTable(const QString &ATableName) const
{
    return TaskTableNames().contains(ATableName, Qt::CaseInsensitive);
}

void TtlRunTables::CheckTaskTable(const QString &ATableName) const
{
    // The name comes from an exchange file: it goes into SQL only when the task carries the
    // table, and then as an identifier.
    if (!IsTaskTable(ATableName))
        throw EtlForeignTableError(u"A tabela %1 não faz parte da tarefa %2."_s.arg(ATableName, Task().Name()));
}

std::unique_ptr<TkbmMemTable> TtlRunTables::CreateMemDataSet(const QString &ATableName, TDataSet *ASource)
{
    // Without a source the shape comes from the local database, so the name must pass the task
    // check before it reaches the SELECT. With one, the source gives the shape and no statement is
    // built from the name.
    if (!ASource) {
        CheckTaskTable(ATableName);
        return ShapedMemDataSet(ATableName, LocalColumns(ATableName));
    }
    if (ASource->FieldCount() == 0 && ASource->FieldDefs().Count() == 0)
        ASource->UpdateFieldDefs();
    return ShapedMemDataSet(ATableName, *ASource);
}

std::unique_ptr<TkbmMemTable> TtlRunTables::ShapedMemDataSet(const QString &ATableName, const TDataSet &AShape)
{
    auto table = std::make_unique<TkbmMemTable>();
    table->setObjectName(u"kbm_"_s + ATableName);
    table->CreateTableAs(AShape);
    // Identifier columns of 16 raw bytes travel as their 36-character text.
    TFieldDefs &defs = table->FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        TFieldDef &def = defs[i];
        // The text form is 32 hexadecimal digits and 4 hyphens, hence 36. An identifier column of
        // another size, such as one already 36 long, keeps its definition.
        if (IsIdentifierColumn(def.Name) && def.Size == 16) {
            def.DataType = ftString;
            def.Size = 36;
        }
    }
    return table;
}

TkbmMemTable *TtlRunTables::FindMemDataSet(const QString &ATableName) const
{
    const auto it = fMemDataSets.find(ATableName.toUpper());
    return it == fMemDataSets.end() ? nullptr : it->second.get();
}

int TtlRunTables::AddMemDataSet(const QString &ATableName, std::unique_ptr<TkbmMemTable> ADataSet)
{
    if (ATableName.isEmpty() || !ADataSet)
        return -1;
    // A name already held keeps its table, and the one passed in is destroyed on return. The index
    // is the place at this moment; a later addition can shift it.
    const auto [it, added] = fMemDataSets.try_emplace(ATableName.toUpper(), std::move(ADataSet));
    Q_UNUSED(added);
    return static_cast<int>(std::distance(fMemDataSets.begin(), it));
}

TkbmMemTable *TtlRunTables::FindOrAddMemDataSet(const QString &ATableName, TDataSet *ASource)
{
    // ASource counts only when the table is not held yet; the shape of a held table is not
    // compared with it.
    if (TkbmMemTable *found = FindMemDataSet(ATableName))
        return found;
    if (AddMemDataSet(ATableName, CreateMemDataSet(ATableName, ASource)) < 0)
        return nullptr;
    return FindMemDataSet(ATableName);
}

TkbmMemTable *TtlRunTables::ReceivedTable(const QString &ATableName)
{
    if (TkbmMemTable *found = FindMemDataSet(ATableName))
        return found;
    CheckTaskTable(ATableName);
    // Only columns already read are used here. A refusal stored for the table is raised by Checked
    // below.
    const auto it = fColumns.find(ATableName);
    if (it == fColumns.end())
        throw EtlError(u"As colunas da tabela %1 não foram lidas antes dos ficheiros da tarefa."_s.arg(ATableName));
    if (AddMemDataSet(ATableName, ShapedMemDataSet(ATableName, Checked(it->second))) < 0)
        return nullptr;
    return FindMemDataSet(ATableName);
}

void TtlRunTables::FreeMemDataSets()
{
    // Pointers handed out earlier dangle after this; the columns and primary keys stay held.
    fMemDataSets.clear();
}

QList<TkbmMemTable *> TtlRunTables::MemDataSets() const
{
    QList<TkbmMemTable *> tables;
    for (const auto &[name, table] : fMemDataSets)
        tables << table.get();
    return tables;
}

QStringList TtlRunTables::MemDataSetNames() const
{
    QStringList names;
    // These are the upper-case keys, in the same order as the tables of MemDataSets.
    for (const auto &[name, table] : fMemDataSets)
        names << name;
    return names;
}
