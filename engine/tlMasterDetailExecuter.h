#pragma once

// A master table and its child tables, carried as one unit. A family states its tables and
// links as data (TtlFamily) and overrides only its side effects; the loops, the transactions
// and the error lines are the table executer's.
//
// Export: each exported master row takes every local child row linked to it into the child's
// in-memory table, counted under the child's name; a child that cannot be copied fails the
// master row (the table then does not count as exported). A child table (or an extra name) that
// a task lists exports nothing on its own and fails nothing: its rows go with its master's, and
// when the task does not export the master, an event line says so.
//
// Import: in the master row's own transaction, after its statement ran, the local child rows
// linked to it are deleted and the ones that travelled with it written; the whole is committed
// or rolled back together. Before anything is deleted each child's in-memory table is checked
// for its link columns, present and filled in every row. A master that arrives more than once
// with child rows is refused: the rows of its versions cannot be told apart, and writing them
// all would bring back rows an earlier version lost. Child rows whose link is not, letter for
// letter, the key of a master row of the exchange, or that arrive without their master's table,
// refuse the whole family: written they would be lost, kept they would never be written.

#include "engine/tlImportStatement.h"
#include "engine/tlTableExecuter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One child table: the columns that hold the master's key, in the key's order.
struct TtlChildTable
{
    QString Name;
    QStringList LinkColumns;
};

// A family: the master table (compared exactly), the master's key columns (read as the values
// the child's link columns hold) and the child tables in the order they are handled.
struct TtlFamily
{
    QString Master;
    QStringList Key;
    QList<TtlChildTable> Children;
    // Names the family answers for beyond its tables (they export nothing).
    QStringList ExtraNames;

    QStringList Names() const;
};

// (column, value) pairs: a child's link to one master row.
using TtlKeyValues = QList<std::pair<QString, QVariant>>;

class TtlMasterDetailExecuter : public TtlTableExecuter
{
public:
    // EtlTaskError, naming it, when a child table is not in the local database: nothing of the
    // family can be carried whole there.
    TtlMasterDetailExecuter(TtlTableRun &ARun, TtlFamily AFamily);
    ~TtlMasterDetailExecuter() override;

    // Registers TClass under ANames, the family's master, children and extra names unless given;
    // a child table not among them has an executer of its own, and goes with the master still.
    template <class TClass>
    static void RegisterFamily(TtlTableExecuterRegistry &ARegistry, const TtlFamily &AFamily, QStringList ANames = {})
    {
        if (ANames.isEmpty())
            ANames = AFamily.Names();
        ARegistry.Register<TClass>(ANames);
        QStringList carried;
        for (const TtlChildTable &child : AFamily.Children)
            if (!ANames.contains(child.Name, Qt::CaseInsensitive))
                carried << child.Name;
        if (!carried.isEmpty())
            ARegistry.RegisterCarried(AFamily.Master, carried);
    }

    // The master exports its rows with their children; any other name of the family nothing
    // (with the line of why when the task does not export the master).
    TtlTableExport ExecuteExport(const QString &ATableName, TpFIBDataSet *ADataSet) override;
    // The master writes its rows with their children; any other name of the family writes
    // nothing of its own (its rows are its master's, settled with it), and says so when the
    // task does not import the master.
    TtlTableImport ExecuteImport(const QString &ATableName, TkbmMemTable &ADataSet) override;
    // The master's rows did not come: its child rows that did are refused, with their line.
    TtlTableImport ImportWithoutOwnRows(const QString &ATableName) override;

    const TtlFamily &Family() const { return fFamily; }

    // The filter text of a link in the in-memory tables' syntax, each value in the form its
    // field takes: numbers as written, texts in quotes with quotes doubled.
    static QString LinkFilter(const TtlKeyValues &ALink, const TDataSet &ATable);

protected:
    // --- what a family may add, in the master row's transaction (nothing by default)
    // Before the children of the master row are replaced (the link checked, nothing deleted).
    virtual void BeforeImportChildren(TDataSet &AMaster, const TtlKeyValues &AKey, TpFIBTransaction &ATransaction);
    // After they were written.
    virtual void AfterImportChildren(TDataSet &AMaster, const TtlKeyValues &AKey, TpFIBTransaction &ATransaction);
    // Whether a child travels with its master in this direction (every child does by default);
    // a child that does not is neither copied, nor deleted, nor written.
    virtual bool CarriesChild(const TtlChildTable &AChild, bool AOnExport) const;

    // --- rows linked to a row that is not the master (a child's own children)
    // The local rows of ATable linked by ALink into its in-memory table, as a child's are.
    // False when they could not be copied (the line says why).
    bool ExportLinkedRows(const TtlChildTable &ATable, const TtlKeyValues &ALink);
    // In ATransaction, the local rows of ATable linked by ALink deleted and the ones that
    // arrived with that link written, as a child's are; false (after its lines) when they
    // cannot be written.
    bool ImportLinkedRows(const TtlChildTable &ATable, const TtlKeyValues &ALink, TpFIBTransaction &ATransaction);
    // The rows of ATable that arrived carry its link columns, filled (a table that did not
    // arrive does); false after the line that says which column is missing or empty.
    bool LinkedRowsArrivedLinked(const TtlChildTable &ATable);

    // The master row's key values (AFamily.Key) from ADataSet's current row.
    TtlKeyValues MasterKey(TDataSet &ADataSet) const;
    // A child's link to the master row of AKey: its link columns with the key's values.
    static TtlKeyValues ChildLink(const TtlChildTable &AChild, const TtlKeyValues &AKey);
    // Deletes the rows of ATableName whose columns hold these values (bound), on ATransaction,
    // not committed.
    void DeleteLinkedRowsOn(TpFIBTransaction &ATransaction, const QString &ATableName, const TtlKeyValues &AWhere);

    // --- the base's hooks, as a family uses them
    void AfterExportRecord(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget) override;
    void BeforeImportTable(const QString &ATableName, TDataSet &ADataSet, const TtlImportJudgement &AJudgement,
                           bool &AAccept) override;
    bool ImportRecordUnit(const QString &ATableName, TDataSet &ADataSet, TpFIBTransaction &ATransaction) override;
    QString ImportMatchingKey(const QString &ATableName) override;
    bool ExportsOwnRows(const QString &ATableName) const override;

    void CloseChildDataSets();

private:
    // What a child needs for the run, made on first use: the export selection and the import
    // statements, prepared once, with the in-memory table's fields mapped once.
    struct TChild
    {
        std::unique_ptr<TpFIBDataSet> Export;
        std::unique_ptr<TpFIBQuery> Write;
        std::optional<TtlImportStatement> Statement; // on Write
        std::unique_ptr<TpFIBQuery> Delete;
        bool Prepared = false;
    };
    TChild &ChildState(std::size_t AIndex);
    TChild &LinkedState(const QString &ATableName);
    bool ExportChild(const TtlChildTable &AChild, TChild &AState, const TtlKeyValues &ALink);
    void PrepareChildImport(const TtlChildTable &AChild, TChild &AState, TpFIBTransaction &ATransaction);
    bool ImportChild(const TtlChildTable &AChild, TChild &AState, TkbmMemTable *ATable, const TtlKeyValues &ALink,
                     TpFIBTransaction &ATransaction);
    bool HasLinkColumns(const TtlChildTable &AChild, TkbmMemTable *ATable);
    // The first link column that a row of ATable holds empty; empty when every row is linked.
    QString UnlinkedColumn(const TtlChildTable &AChild, TkbmMemTable &ATable);
    bool ArrivesWithChildren(const TtlKeyValues &AKey);
    // The family's keys of the master rows of AMasters, as their text stands; nullopt when the
    // table lacks a key column.
    std::optional<QSet<QString>> MasterKeys(TkbmMemTable &AMasters);
    // Refused, with the line of the first one, when a child row arrived linked to none of
    // AMasters (the link not a master's key letter for letter; none when no master came);
    // nullopt when every one is linked.
    std::optional<TtlTableImport> RefuseStrayChildren(const QSet<QString> &AMasters);
    static QString KeyText(const TtlKeyValues &AKey);

    TtlFamily fFamily;
    std::vector<std::unique_ptr<TChild>> fChildren;
    // The same for the tables linked to a child's rows, by upper-cased name.
    std::map<QString, std::unique_ptr<TChild>> fLinked;
    // Masters the in-memory table holds more than once, by key text.
    QSet<QString> fRepeated;
    // The tables of the family whose rows were looked at in this table's import, by upper-cased
    // name: the link column a row arrived with empty (a reader shaped like the local table fills
    // a column the file lacked with nulls), or empty when every row is linked.
    QHash<QString, QString> fUnlinked;
};
