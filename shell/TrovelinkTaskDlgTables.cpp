// The page "Tabelas" of the task editor: every table of the ERP database in foreign-key order,
// checked when it belongs to the task, with its filters and field lists below it.

#include "shell/TrovelinkTaskDlg.h"

#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlDBUtils.h"
#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBError.h"
#include "platform/memtable/MemTable.h"
#include "shell/ccTreeView.h"
#include "shell/tlDataSetFilter.h"
#include "shell/tlLoneTables.h"
#include "shell/ufrmDataSetFilter.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

#include <deque>

using namespace Qt::StringLiterals;

namespace {

// Both messages below are built from this string while the program starts, so it has to stay
// defined before them. The %1 takes the list of tables, one per \r-separated line, and is filled
// in only when a message is shown.
const QString kFamilyTablesAloneList =
    u"Estas tabelas da tarefa não se sincronizam sozinhas, só com a tabela da sua família, que não está "
    "marcada:\r%1\r"_s;
const QString kFamilyTablesAlone =
    kFamilyTablesAloneList
    + u"Guardar a tarefa sem elas? Para as sincronizar, responda Não e marque a tabela da "
      "família."_s;
const QString kFamilyTablesAloneOnOpening =
    kFamilyTablesAloneList
    + u"Marcar agora a tabela da família, para que sigam com ela? Com Não, continuam sem se "
      "sincronizar, e \"Guardar\" pergunta se as tira da tarefa."_s;

// The image index doubles as the node's kind: the handlers decide by it what a node is and which
// commands it gets. Each value is also the position of its picture in the list NodeImages returns,
// so a new kind needs an entry there at the same place.
enum TNodeImage {
    niTable = 0,
    niTableChecked = 1,
    niFields = 3,
    niField = 4,
    niDontImport = 5,
    niDontImportField = 6,
    niDontExport = 7,
    niDontExportField = 8,
    niExportFilter = 9,
    niImportFilter = 10,
    niFamily = 11,
    niFamilyTable = 12,
    niFamilyTableAlone = 13, // held by the task while its master is not checked
};

// Family tables have images of their own and fail this test, which is how the check, save and
// lookup code passes over them without asking for the family again.
bool IsTableImage(int AImage)
{
    return AImage == niTable || AImage == niTableChecked;
}

// Firebird's catalogue pads names with blanks at the end, so "ITEMS   " must become "ITEMS" before
// it is compared with a task's table name or used as a hash key. Leading blanks are part of the
// name and stay.
QString Trimmed(const QString &AName)
{
    QString name = AName;
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    return name;
}

// The node pictures: small marks drawn by the program.
QList<QIcon> NodeImages(const QStyle &AStyle)
{
    // Draws one letter in white on a rounded square. The square starts at 1.5 and is 13 wide, so
    // it ends at 14.5 and leaves the same 1.5 pixel margin on each side of the 16 pixel picture.
    auto mark = [](const QColor &AColor, const QString &ALetter) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(AColor);
        painter.setPen(AColor.darker(140));
        painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(10);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, ALetter);
        return QIcon(pixmap);
    };
    const QIcon table = AStyle.standardIcon(QStyle::SP_FileDialogDetailedView);
    // In the order of TNodeImage: the empty icon holds place 2, which the enum does not use, and
    // keeps the later pictures in step. The last entry, the red "!", is place 13,
    // niFamilyTableAlone.
    return {table,
            table,
            QIcon(),
            AStyle.standardIcon(QStyle::SP_DirIcon),
            mark(QColor(0x50, 0x80, 0xb0), u"c"_s),
            AStyle.standardIcon(QStyle::SP_DirIcon),
            mark(QColor(0xc0, 0x60, 0x30), u"i"_s),
            AStyle.standardIcon(QStyle::SP_DirIcon),
            mark(QColor(0x40, 0x90, 0x50), u"e"_s),
            mark(QColor(0x30, 0x70, 0xc0), u"E"_s),
            mark(QColor(0xb0, 0x50, 0x90), u"I"_s),
            AStyle.standardIcon(QStyle::SP_DirIcon),
            table,
            mark(QColor(0xc4, 0x2b, 0x1c), u"!"_s)};
}

// Under a family's master: the family's other tables of the database (and those the task holds,
// whatever the database has), which travel with it and have no check box of their own.
void AddFamilyNodes(TccTreeView &ATree, TccTreeNode &AMaster, const TtlFamily &AFamily, const QSet<QString> &APresent,
                    TtlTableCollection &ATaskTables)
{
    // Created with the first table that qualifies, so a master with none to show gets no empty
    // group, and FindChildByImage then returns null for it.
    TccTreeNode *group = nullptr;
    for (const QString &name : AFamily.Names()) {
        // A table the task holds is shown even when the database lacks it; otherwise the operator
        // could not see an item that is still stored in the task.
        if (name == AFamily.Master || !TravelsWithItsMaster(name)
            || !(APresent.contains(name) || ATaskTables.FindItemByName(name)))
            continue;
        if (!group) {
            group = ATree.CreateNode(u"Tabelas da Família"_s, niFamily);
            group->SetInfoText(u"(vão com esta tabela; não se marcam sozinhas)"_s);
            AMaster.appendRow(group);
        }
        group->appendRow(ATree.CreateNode(name, niFamilyTable));
    }
}

} // namespace

// ================================================================ the foreign-key order

TtlTableOrder OrderTablesByForeignKeys(const QStringList &ATables, const QStringList &AFreeTables,
                                       const std::vector<TtlForeignKey> &AForeignKeys)
{
    // Works by counting: every table starts with the number of its references to other tables, and
    // placing a table lowers the count of those that refer to it. With keys B to A and C to B and
    // A free, A goes first, which brings B to 0; placing B then brings C to 0, giving A, B, C.
    TtlTableOrder result;
    QStringList remaining = ATables;
    remaining.sort();
    const QSet<QString> inList(remaining.cbegin(), remaining.cend());
    QSet<QString> placed;
    // The references of each table that are still open, by the table they refer to.
    QHash<QString, QList<const TtlForeignKey *>> blockers;
    QHash<QString, QList<const TtlForeignKey *>> referrers;
    for (const TtlForeignKey &key : AForeignKeys) {
        // A table that refers to itself would wait for its own placing and never reach 0.
        if (key.Dep == key.Source)
            continue;
        // Both hashes hold pointers into AForeignKeys, which stays unchanged for the whole call.
        // One is indexed by the referring table, to explain what blocks it, the other by the
        // referred table, to find whom a placing releases.
        blockers[key.Dep].append(&key);
        referrers[key.Source].append(&key);
    }
    // Counts constraints, not tables: two keys from B to A make 2, and placing A takes off both,
    // because each key is also listed separately among A's referrers.
    QHash<QString, int> open;
    for (auto it = blockers.cbegin(); it != blockers.cend(); ++it)
        open[it.key()] = int(it.value().size());
    // Must run once per table, since a second call would lower the counts again and release a
    // table too early. The placed test in the loop over the free tables guards against a name that
    // comes twice.
    auto resolve = [&](const QString &ASource) {
        placed.insert(ASource);
        for (const TtlForeignKey *key : referrers.value(ASource))
            --open[key->Dep];
    };

    QStringList freeTables = AFreeTables;
    freeTables.sort();
    QSet<QString> taken;
    for (const QString &name : std::as_const(freeTables)) {
        if (placed.contains(name))
            continue;
        // A free table that is not in ATables does not enter the result but is still resolved
        // below, so references to it neither block a table nor get reported as outside ones.
        if (inList.contains(name) && !taken.contains(name)) {
            result.Ordered << name;
            taken.insert(name);
        }
        resolve(name);
    }
    // Holds the tables not placed yet, in name order because remaining is sorted. A blocked one
    // goes from the front to the back and is tried again after the others.
    std::deque<QString> queue;
    for (const QString &name : std::as_const(remaining))
        if (!taken.contains(name))
            queue.push_back(name);

    // A full round of the queue without a table placed: what is left can never be placed.
    size_t sincePlaced = 0;
    QSet<QString> outsideSeen;
    // For a cycle X-Y with Z referring to X, three tries in a row place nothing, sincePlaced
    // reaches the queue's size of 3 and the loop ends. Without that test it would rotate the three
    // for ever.
    while (!queue.empty() && sincePlaced < queue.size()) {
        const QString head = queue.front();
        queue.pop_front();
        // A table without foreign keys has no entry in open, and value() then gives 0, so it is
        // placed at its first try. That also covers tables with no constraint at all, which the
        // free list does not name.
        if (open.value(head) <= 0) {
            result.Ordered << head;
            resolve(head);
            sincePlaced = 0;
            continue;
        }
        // A source that is neither in the list nor placed by now can never be placed, so its
        // referrer also ends among the CycleTables. The table may come round many times before
        // that, hence the set of pairs already reported.
        for (const TtlForeignKey *key : blockers.value(head))
            if (!inList.contains(key->Source) && !placed.contains(key->Source)) {
                const QString pair = head + u'-' + key->Source;
                if (!outsideSeen.contains(pair)) {
                    outsideSeen.insert(pair);
                    result.OutsideReferences << pair;
                }
            }
        queue.push_back(head);
        ++sincePlaced;
    }
    // These are appended without resolve(), so they do not count as placed and the constraints
    // between two of them are all named. Sorting undoes the rotation of the queue and makes the
    // result the same for the same database.
    QStringList left(queue.begin(), queue.end());
    left.sort();
    for (const QString &name : std::as_const(left)) {
        result.Ordered << name;
        result.CycleTables << name;
        for (const TtlForeignKey *key : blockers.value(name))
            if (!placed.contains(key->Source) && !result.CycleConstraints.contains(key->Constraint))
                result.CycleConstraints << key->Constraint;
    }
    return result;
}

// ================================================================ the page

QWidget *TTrovelinkTaskForm::CreateTabelasPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    tvTables = new TccTreeView(page);
    tvTables->setObjectName(u"tvTables"_s);
    tvTables->SetRightClickSelect(true);
    tvTables->setIndentation(19);
    tvTables->SetImages(NodeImages(*style()));
    tvTables->SetShowCheckBoxes(true);
    // With this policy Qt sends customContextMenuRequested on a right click instead of opening a
    // menu itself, which lets the handler look up the node and prepare the commands first.
    tvTables->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(tvTables, 1);
    auto *bar = new QHBoxLayout;
    btnLoadTables = new QPushButton(u"Carregar Tabelas da Base de Dados"_s, page);
    btnLoadTables->setObjectName(u"btnLoadTables"_s);
    btnExportTableListToINI = new QPushButton(u"Exportar lista para INI"_s, page);
    btnExportTableListToINI->setObjectName(u"btnExportTableListToINI"_s);
    btnImportTableListFromINI = new QPushButton(u"Importar lista de INI"_s, page);
    btnImportTableListFromINI->setObjectName(u"btnImportTableListFromINI"_s);
    bar->addWidget(btnLoadTables);
    bar->addStretch();
    bar->addWidget(btnExportTableListToINI);
    bar->addWidget(btnImportTableListFromINI);
    layout->addLayout(bar);

    tvTablesPopupMenu = new QMenu(page);
    tvTablesPopupMenu->setObjectName(u"tvTablesPopupMenu"_s);
    actAllowExport = tvTablesPopupMenu->addAction(u"Exportar esta Tabela"_s);
    // The two checkable actions are connected to no handler: tvTablesMouseDown sets their marks
    // before the menu opens and reads them back once it has closed.
    actAllowExport->setCheckable(true);
    actAllowImport = tvTablesPopupMenu->addAction(u"Importar esta Tabela"_s);
    actAllowImport->setCheckable(true);
    tvTablesPopupMenu->addSeparator();
    actSetExportFilter = tvTablesPopupMenu->addAction(u"Definir Filtro de Dados para Exportação"_s);
    actSetImportFilter = tvTablesPopupMenu->addAction(u"Definir Filtro de Dados para Importação"_s);
    tvTablesPopupMenu->addSeparator();
    actAddToDontImportFields = tvTablesPopupMenu->addAction(u"Adicionar à Lista de Campos a não Importar"_s);
    actAddToDontExportFields = tvTablesPopupMenu->addAction(u"Adicionar à Lista de Campos a não Exportar"_s);
    actDelFromDontImportFields = tvTablesPopupMenu->addAction(u"Remover da Lista de Campos a não Importar"_s);
    actDelFromDontExportFields = tvTablesPopupMenu->addAction(u"Remover da Lista de Campos a não Exportar"_s);

    connect(btnLoadTables, &QPushButton::clicked, this, &TTrovelinkTaskForm::btnLoadTablesClick);
    connect(btnExportTableListToINI, &QPushButton::clicked, this, &TTrovelinkTaskForm::btnExportTableListToINIClick);
    connect(btnImportTableListFromINI, &QPushButton::clicked, this,
            &TTrovelinkTaskForm::btnImportTableListFromINIClick);
    // The ticks set by LoadTablesTree may arrive here as well; IsLoading tells them apart from the
    // operator's.
    connect(tvTables, &TccTreeView::checkChanged, this, &TTrovelinkTaskForm::tvTablesCheckChanged);
    connect(tvTables, &QWidget::customContextMenuRequested, this, [this](const QPoint &APoint) {
        // A click on the empty part of the tree has no node, and no menu opens there.
        if (TccTreeNode *node = tvTables->GetNodeAt(APoint))
            tvTablesMouseDown(node, [](QMenu &AMenu) { AMenu.exec(QCursor::pos()); });
    });
    // These handlers run while the menu's exec() is still in progress, so they rely on the
    // selection and on CurrentTableItem that tvTablesMouseDown set just before.
    connect(actSetExportFilter, &QAction::triggered, this, &TTrovelinkTaskForm::btnSetExportFilterClick);
    connect(actSetImportFilter, &QAction::triggered, this, &TTrovelinkTaskForm::btnSetImportFilterClick);
    connect(actAddToDontImportFields, &QAction::triggered, this, &TTrovelinkTaskForm::btnAddToDontImportFieldsClick);
    connect(actAddToDontExportFields, &QAction::triggered, this, &TTrovelinkTaskForm::btnAddToDontExportFieldsClick);
    connect(actDelFromDontImportFields, &QAction::triggered, this,
            &TTrovelinkTaskForm::btnDelFromDontImportFieldsClick);
    connect(actDelFromDontExportFields, &QAction::triggered, this,
            &TTrovelinkTaskForm::btnDelFromDontExportFieldsClick);
    return page;
}

// ---------------------------------------------------------------- building

TccTreeNode *TTrovelinkTaskForm::MakeTableNode(const QString &AName, const QStringList &AFields)
{
    // The item is looked up in the editor's copy and may be missing, for a table the task never
    // had. The node then gets the same five children, with the filters and the two exclusion lists
    // empty, so later code can find them once the table is ticked.
    TtlTableItem *item = fTask->Tables().FindItemByName(AName);
    TccTreeNode *table = tvTables->CreateNode(AName, niTable);
    // An item can exist and be inactive, after its table was unticked. Its box stays empty, while
    // its filters and field lists are still shown below.
    table->SetChecked(item && item->Active());
    UpdateTableNodeInfo(table, item);
    TccTreeNode *exportFilter = tvTables->CreateNode(u"Filtro para Exportação de Dados"_s, niExportFilter);
    TccTreeNode *importFilter = tvTables->CreateNode(u"Filtro para Importação de Dados"_s, niImportFilter);
    // The info text is more than display: the filter commands read the current filter back from it
    // when they open their dialog, so nothing but the filter itself may be written there.
    if (item) {
        exportFilter->SetInfoText(item->ExportFilter());
        importFilter->SetInfoText(item->ImportFilter());
    }
    TccTreeNode *fields = tvTables->CreateNode(u"Campos da Tabela"_s, niFields);
    for (const QString &field : AFields)
        fields->appendRow(tvTables->CreateNode(field, niField));
    TccTreeNode *dontImport = tvTables->CreateNode(u"Campos a não Importar"_s, niDontImport);
    dontImport->SetInfoText(u"(0)"_s);
    TccTreeNode *dontExport = tvTables->CreateNode(u"Campos a não Exportar"_s, niDontExport);
    dontExport->SetInfoText(u"(0)"_s);
    if (item) {
        for (const QString &field : item->DontImportFields())
            dontImport->appendRow(tvTables->CreateNode(field, niDontImportField));
        for (const QString &field : item->DontExportFields())
            dontExport->appendRow(tvTables->CreateNode(field, niDontExportField));
    }
    // The order is only for the eye. The code finds these nodes by their image through
    // FindChildByImage, not by position.
    table->appendRow(exportFilter);
    table->appendRow(importFilter);
    table->appendRow(fields);
    table->appendRow(dontImport);
    table->appendRow(dontExport);
    return table;
}

void TTrovelinkTaskForm::LoadTablesTree()
{
    if (!OpenLedgoraDB())
        return;
    // Declared outside the block because the warnings need it after the block has ended.
    TtlTableOrder order;
    {
        // Ticks set while the tree is being built must not reach the body of tvTablesCheckChanged,
        // which would install change tracking for every table the task already has.
        IsLoading = true;
        tvTables->BeginUpdate();
        // Runs on every way out of the block, also when a query throws, so the tree does not stay
        // frozen, the connection open or the check handler deaf. IsLoading falls last, when the
        // tree is complete.
        auto done = Finally([this] {
            tvTables->EndUpdate();
            QuietlyCommit(TRLedgora.get());
            DBLedgora->Close();
            IsLoading = false;
        });
        TRLedgora->EnsureActive();
        // Declared after the clean-up object and therefore destroyed before it runs: the query is
        // gone by the time its transaction is committed and its database closed.
        TpFIBQuery query;
        query.SetDatabase(DBLedgora.get());
        query.SetTransaction(TRLedgora.get());
        // One query object serves all four reads. ARow is called with the query on a row and takes
        // its columns through text(), so it must not move or close the query.
        auto rows = [&](const QString &ASQL, const std::function<void()> &ARow) {
            query.Close();
            query.SetSQL(ASQL);
            query.ExecQuery();
            for (; !query.Eof(); query.Next())
                ARow();
            query.Close();
        };
        auto text = [&](int AColumn) { return Trimmed(query.Fields()[AColumn]->AsString()); };
        QStringList tables;
        // Ordinary tables only: a null type or flag counts as 0, and system tables, views and the
        // special kinds of relation drop out.
        rows(u"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$RELATION_TYPE, 0) = 0 "
             "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY RDB$RELATION_NAME"_s,
             [&] { tables << text(0); });
        std::vector<TtlForeignKey> keys;
        // C links the two constraints, F being the foreign key and T the primary or unique key it
        // refers to. The four columns must keep the order of TtlForeignKey's fields, since the row
        // is stored by position.
        rows(u"SELECT F.RDB$RELATION_NAME AS DEP, F.RDB$CONSTRAINT_NAME, T.RDB$RELATION_NAME AS SOURCE, "
             "T.RDB$CONSTRAINT_NAME FROM RDB$REF_CONSTRAINTS C "
             "JOIN RDB$RELATION_CONSTRAINTS F ON C.RDB$CONSTRAINT_NAME = F.RDB$CONSTRAINT_NAME "
             "JOIN RDB$RELATION_CONSTRAINTS T ON T.RDB$CONSTRAINT_NAME = C.RDB$CONST_NAME_UQ "
             "ORDER BY 1, 3"_s,
             [&] {
                 keys.push_back({text(0), text(1), text(2), text(3)});
             });
        QStringList freeTables;
        // The inner select looks for a foreign key on the same table. A table without any
        // constraint has no row here and is placed by the ordering's queue instead.
        rows(u"SELECT DISTINCT R.RDB$RELATION_NAME FROM RDB$RELATION_CONSTRAINTS R WHERE NOT EXISTS "
             "(SELECT 1 FROM RDB$RELATION_CONSTRAINTS F WHERE F.RDB$RELATION_NAME = R.RDB$RELATION_NAME "
             "AND F.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY') ORDER BY 1"_s,
             [&] { freeTables << text(0); });
        // The field names of every table in one read, in field order.
        QHash<QString, QStringList> fields;
        rows(u"SELECT RDB$RELATION_NAME, RDB$FIELD_NAME FROM RDB$RELATION_FIELDS "
             "ORDER BY RDB$RELATION_NAME, RDB$FIELD_POSITION"_s,
             [&] { fields[text(0)] << text(1); });
        order = OrderTablesByForeignKeys(tables, freeTables, keys);
        // Only now, with all reads done, does the old tree go: a query that throws leaves it as it
        // was.
        tvTables->Clear();
        // A family is one thing: its other tables are shown under its master, and only a table
        // whose master this database lacks stands alone, without a check box.
        const QSet<QString> present(order.Ordered.cbegin(), order.Ordered.cend());
        QList<TccTreeNode *> masters;
        for (const QString &name : std::as_const(order.Ordered)) {
            // Three cases. A member whose master is present gets no root, since families are shown
            // below the master. A member without its master becomes a root with a family image,
            // which IsTableImage refuses, so it is never ticked or stored. Any other table,
            // masters included, gets a full node.
            const TtlFamily *family = TableFamily(name);
            if (family && family->Master != name) {
                if (present.contains(family->Master))
                    continue;
                TccTreeNode *alone = tvTables->CreateNode(name, niFamilyTable);
                alone->SetInfoText(u"[da família da tabela %1, que esta base de dados não tem]"_s.arg(family->Master));
                tvTables->AddRoot(alone);
                continue;
            }
            TccTreeNode *table = MakeTableNode(name, fields.value(name));
            if (family) {
                AddFamilyNodes(*tvTables, *table, *family, present, fTask->Tables());
                masters << table;
            }
            tvTables->AddRoot(table);
        }
        // Waits until the masters are in the tree, because ShowLoneTables expands nodes by their
        // model index.
        for (TccTreeNode *master : std::as_const(masters))
            ShowLoneTables(*master);
    }
    // Outside the block on purpose: the message boxes wait for the operator, and by now the tree
    // is repainted, the transaction committed and the database closed.
    ShowTreeWarnings(order);
}

// Called after loading and after each tick of a table, so it has to set the plain look as well as
// the warning. A table that heads no family has no group, and the loop does not run.
void TTrovelinkTaskForm::ShowLoneTables(TccTreeNode &AMaster)
{
    TccTreeNode *group = FindChildByImage(&AMaster, niFamily);
    for (int i = 0; group && i < group->Count(); ++i) {
        TccTreeNode *node = group->Item(i);
        const TtlTableItem *item = fTask->Tables().FindItemByName(node->Text());
        // Nothing to warn of when the task does not hold the table, holds it inactive, or its
        // master is ticked and takes it along.
        if (!item || !item->Active() || AMaster.Checked()) {
            node->SetImageIndex(niFamilyTable);
            node->SetInfoText(QString());
            continue;
        }
        // Stored alone (a task of an earlier build, a list read from INI): in sight when the
        // tree is shown, with what to tick.
        node->SetImageIndex(niFamilyTableAlone);
        node->SetInfoText(u"["_s + LoneTableReason({node->Text(), AMaster.Text()}) + u"]"_s);
        // The master first, then the group inside it; the marked table is in sight only when both
        // are open.
        tvTables->expand(tvTables->IndexFromNode(&AMaster));
        tvTables->expand(tvTables->IndexFromNode(group));
    }
}

// Gathers everything before it asks, so the operator answers one question for all tables. Two lone
// tables of the same master give two lines in the message but only one tick.
void TTrovelinkTaskForm::OfferLoneTablesMasters()
{
    QStringList named;
    QList<TccTreeNode *> masters;
    for (const TtlLoneTable &lone : LoneTables(fTask->Tables())) {
        TccTreeNode *master = nullptr;
        for (int i = 0; !master && i < tvTables->RootCount(); ++i)
            if (TccTreeNode *node = tvTables->Root(i); IsTableImage(node->ImageIndex()) && node->Text() == lone.Master)
                master = node;
        // A master this database lacks cannot be ticked: "Guardar" names its table.
        if (!master || master->Checked())
            continue;
        named << u"%1 (família da tabela %2)"_s.arg(lone.Table, lone.Master);
        if (!masters.contains(master))
            masters << master;
    }
    // With nothing to name, the first test ends the method and no question appears.
    if (named.isEmpty() || !MsgConfirm(kFamilyTablesAloneOnOpening.arg(named.join(u"\r"_s))))
        return;
    // As the operator's own tick: the tracking goes in, or the box says why and stays empty.
    for (TccTreeNode *master : std::as_const(masters))
        master->SetChecked(true);
}

void TTrovelinkTaskForm::btnLoadTablesClick()
{
    // The tree is built silently when the editor opens; asked for, it says why it cannot be.
    if (OpenLedgoraDB()) {
        // Opens the connection again for itself, reads the tree and closes the connection when
        // done.
        LoadTablesTree();
        return;
    }
    // An empty path gets its own hint on where to type it; any other failure shows the server, the
    // file and the error text of the last attempt.
    if (beDBLedgora->text().isEmpty())
        MsgError(u"Indique o ficheiro da base de dados em \"Localização do Ficheiro:\"."_s);
    else
        MsgError(u"Não foi possível carregar as tabelas da base de dados %1.\r%2"_s.arg(
            teServerNameLedgora->text() + u':' + beDBLedgora->text(), GLastDBErrorText.Value()));
}

void TTrovelinkTaskForm::ShowTreeWarnings(const TtlTableOrder &AOrder)
{
    // One box per pair, while the cycle below is a single warning with all its tables and
    // constraints.
    for (const QString &pair : AOrder.OutsideReferences)
        MsgInformation(pair);
    if (AOrder.CycleTables.isEmpty())
        return;
    MsgWarning(u"Ciclo encontrado! Tabelas em ciclo: "_s + AOrder.CycleTables.join(u',') + u". Ref Constraints: "_s
               + AOrder.CycleConstraints.join(u',')
               + u". Estas tabelas foram acrescentadas no fim da lista, por ordem alfabética; ao importar, as "
                 "referências entre elas podem falhar. Para resolver o ciclo, altere ou elimine temporariamente "
                 "uma destas restrições."_s);
}

// ---------------------------------------------------------------- nodes

TccTreeNode *TTrovelinkTaskForm::GetTableNode(TccTreeNode *ANode) const
{
    // Climbs from a filter, field or group node to its table; a family's table under a master thus
    // leads to the master. A root that is no table is returned as it is, so the result is null
    // only for a null ANode and may still fail IsTableImage.
    TccTreeNode *node = ANode;
    while (node && !IsTableImage(node->ImageIndex()) && node->Parent())
        node = node->Parent();
    return node;
}

// Looks at direct children only and returns the first match, which is enough because a table node
// has one child of each group kind.
TccTreeNode *TTrovelinkTaskForm::FindChildByImage(TccTreeNode *ANode, int AImage) const
{
    if (!ANode)
        return nullptr;
    for (int i = 0; i < ANode->Count(); ++i)
        if (ANode->Item(i)->ImageIndex() == AImage)
            return ANode->Item(i);
    return nullptr;
}

TtlTableItem *TTrovelinkTaskForm::ItemOfNode(TccTreeNode *ANode) const
{
    TccTreeNode *table = GetTableNode(ANode);
    return table ? fTask->Tables().FindItemByName(table->Text()) : nullptr;
}

void TTrovelinkTaskForm::UpdateTableNodeInfo(TccTreeNode *ANode, const TtlTableItem *AItem)
{
    // Without an item the node keeps the text it has, so callers need not test for one.
    if (!ANode || !AItem)
        return;
    ANode->SetInfoText(u"["_s + (AItem->AllowExport() ? u"EXPORTA"_s : u"NÃO EXPORTA"_s) + u","_s
                       + (AItem->AllowImport() ? u"IMPORTA"_s : u"NÃO IMPORTA"_s) + u"]"_s);
}

void TTrovelinkTaskForm::ShowFieldList(TccTreeNode *ANode, TtlTableItem *AItem, int AGroupImage, int AChildImage,
                                       bool AImport)
{
    if (!ANode)
        return;
    TccTreeNode *table = GetTableNode(ANode);
    // The caller's item is preferred; with null it is looked up by the table's name in the copy
    // being edited.
    TtlTableItem *item = AItem ? AItem : ItemOfNode(table);
    if (!item)
        return;
    TccTreeNode *group = FindChildByImage(table, AGroupImage);
    if (!group)
        return;
    // Rebuilt from the item rather than extended by one node, so the tree shows what the item
    // really holds, whatever it did with a name it already had.
    group->DeleteChildren();
    for (const QString &field : AImport ? item->DontImportFields() : item->DontExportFields())
        group->appendRow(tvTables->CreateNode(field, AChildImage));
}

void TTrovelinkTaskForm::ShowDontImportFields(TccTreeNode *ANode, TtlTableItem *AItem)
{
    ShowFieldList(ANode, AItem, niDontImport, niDontImportField, true);
}

void TTrovelinkTaskForm::ShowDontExportFields(TccTreeNode *ANode, TtlTableItem *AItem)
{
    ShowFieldList(ANode, AItem, niDontExport, niDontExportField, false);
}

// ---------------------------------------------------------------- checks

void TTrovelinkTaskForm::tvTablesCheckChanged(TccTreeNode *ANode)
{
    // Only a root with a table image stands for a table of the task; changes on inner nodes, on
    // family tables and during loading are ignored.
    if (IsLoading || !ANode || ANode->Parent() || !IsTableImage(ANode->ImageIndex()))
        return;
    TtlTableItem *item = nullptr;
    if (ANode->Checked()) {
        // Tracking goes into the database the tree shows.
        TakeTypedDatabase();
        item = fTask->AddTable(ANode->Text());
        if (!item) {
            // Read before the box is cleared: clearing it runs this handler again, by the branch
            // for an unticked table, and the text might not survive that.
            const QString reason = fTask->MetaDataErrorText();
            ANode->SetChecked(false);
            MsgError(u"Não foi possível preparar a tabela %1 para sincronização.\r%2"_s.arg(ANode->Text(), reason));
            return;
        }
    } else {
        item = fTask->Tables().FindItemByName(ANode->Text());
    }
    if (item) {
        // Unticking removes nothing at once. The item stays in the copy, inactive, with its
        // filters and field lists, and is left out when StoreCheckedTables rebuilds the list from
        // the ticked nodes.
        item->SetActive(ANode->Checked());
        UpdateTableNodeInfo(ANode, item);
    }
    // The tick decides whether the family's tables below travel or stand alone, so their marks are
    // set anew in both directions.
    ShowLoneTables(*ANode);
}

bool TTrovelinkTaskForm::ConfirmFamilyTables()
{
    // A stored item of a family's other table (an older task, a list read from INI) leaves the
    // task with the save; while its master is not checked it says so and asks first.
    QSet<QString> checked;
    // Ticks are taken from the tree, not from the items, so a master the database lacks counts as
    // not checked and its tables are named too.
    for (int i = 0; i < tvTables->RootCount(); ++i)
        if (TccTreeNode *node = tvTables->Root(i); IsTableImage(node->ImageIndex()) && node->Checked())
            checked.insert(node->Text());
    QStringList alone;
    const TtlTableCollection &tables = fTask->Tables();
    for (int i = 0; i < tables.Count(); ++i) {
        const TtlTableItem &item = tables.Items(i);
        const TtlFamily *family = TableFamily(item.Name());
        // Only active items that are a family's other table and whose master is unticked count.
        // With the master ticked the table travels along, and the operator is not asked.
        if (item.Active() && family && family->Master != item.Name() && !checked.contains(family->Master))
            alone << u"%1 (família da tabela %2)"_s.arg(item.Name(), family->Master);
    }
    if (alone.isEmpty())
        return true;
    return MsgConfirm(kFamilyTablesAlone.arg(alone.join(u"\r"_s)));
}

bool TTrovelinkTaskForm::StoreCheckedTables()
{
    // The list is first built apart from the copy's own, so a database error halfway through
    // leaves the copy's tables untouched.
    TtlTableCollection tables(fTask.get(), nullptr, nullptr);
    try {
        tvTables->BeginUpdate();
        // Belongs to the try block, so it ends before the handler runs and the tree is already
        // repainting when the message box opens.
        auto resume = Finally([this] { tvTables->EndUpdate(); });
        FillCheckedTables(tables);
    } catch (const EDatabaseError &e) {
        MsgError(u"Não foi possível guardar a lista de tabelas da tarefa; nada foi alterado.\r"_s + e.Message());
        return false;
    }
    // Copied without the catalogue: the list read it already.
    fTask->Close();
    CopyTableCollection(tables, fTask->Tables());
    return true;
}

void TTrovelinkTaskForm::FillCheckedTables(TtlTableCollection &ACollection)
{
    // Root order is the foreign-key order, so the stored list names a referred table before those
    // that refer to it, except for tables in a cycle.
    for (int i = 0; i < tvTables->RootCount(); ++i) {
        TccTreeNode *node = tvTables->Root(i);
        if (!IsTableImage(node->ImageIndex()) || !node->Checked())
            continue;
        TtlTableItem &item = ACollection.Add(node->Text());
        if (const TtlTableItem *current = fTask->Tables().FindItemByName(node->Text())) {
            // The old item's key is a fallback for a new item that came without one.
            if (item.PrimaryKey().isEmpty())
                item.SetPrimaryKey(current->PrimaryKey());
            item.SetParentTable(current->ParentTable());
            item.CopyFrom(*current);
        }
    }
}

// ---------------------------------------------------------------- the pop-up menu

void TTrovelinkTaskForm::PreparePopupMenu(TccTreeNode *ANode)
{
    // All six start hidden, because the menu is shared and would otherwise still offer the
    // commands of the node clicked before.
    for (QAction *action : {actSetExportFilter, actSetImportFilter, actAddToDontImportFields, actAddToDontExportFields,
                            actDelFromDontImportFields, actDelFromDontExportFields}) {
        action->setEnabled(false);
        action->setVisible(false);
    }
    actAllowExport->setEnabled(CurrentTableItem != nullptr);
    actAllowImport->setEnabled(CurrentTableItem != nullptr);
    // Filters and field lists belong to the task's tables: a table that is not checked has
    // none to change.
    TccTreeNode *table = GetTableNode(ANode);
    if (!ANode || !table || !table->Checked() || !CurrentTableItem)
        return;
    auto offer = [](std::initializer_list<QAction *> AActions) {
        for (QAction *action : AActions) {
            action->setEnabled(true);
            action->setVisible(true);
        }
    };
    // The clicked node decides, not its table. On a table's own node, on a group heading or on a
    // family's table only the two permission marks remain.
    switch (ANode->ImageIndex()) {
    case niField: offer({actAddToDontImportFields, actAddToDontExportFields}); break;
    case niDontImportField:
    case niDontExportField: offer({actDelFromDontImportFields, actDelFromDontExportFields}); break;
    case niExportFilter: offer({actSetExportFilter}); break;
    case niImportFilter: offer({actSetImportFilter}); break;
    default: break;
    }
}

// AShowMenu has to return only after the menu has closed, because the marks are read right after
// it. Passing it in lets a caller run the same steps without a pop-up on the screen.
void TTrovelinkTaskForm::tvTablesMouseDown(TccTreeNode *ANode, const std::function<void(QMenu &)> &AShowMenu)
{
    if (!ANode)
        return;
    CurrentTableNode = GetTableNode(ANode);
    // The command handlers take their field or filter node from the tree's selection, so the
    // clicked node must be selected before the menu opens.
    tvTables->SetSelected(ANode);
    CurrentTableItem = CurrentTableNode ? fTask->Tables().FindItemByName(CurrentTableNode->Text()) : nullptr;
    if (CurrentTableItem) {
        actAllowExport->setChecked(CurrentTableItem->AllowExport());
        actAllowImport->setChecked(CurrentTableItem->AllowImport());
    } else {
        actAllowExport->setChecked(false);
        actAllowImport->setChecked(false);
    }
    PreparePopupMenu(ANode);
    AShowMenu(*tvTablesPopupMenu);
    // The item may have gone with a rebuild of the tree meanwhile: look it up again.
    if (!CurrentTableNode)
        return;
    // Both tests are needed: the name must still be in the task, and it must be the very item
    // whose marks were loaded into the menu, or they would be written to another one.
    if (TtlTableItem *item = fTask->Tables().FindItemByName(CurrentTableNode->Text());
        item && item == CurrentTableItem) {
        // Written even when the menu was dismissed. The marks then still hold the values loaded
        // above, so nothing changes.
        item->SetAllowExport(actAllowExport->isChecked());
        item->SetAllowImport(actAllowImport->isChecked());
        UpdateTableNodeInfo(CurrentTableNode, item);
    }
}

void TTrovelinkTaskForm::btnAddToDontImportFieldsClick()
{
    TccTreeNode *node = tvTables->Selected();
    if (!node || !CurrentTableItem)
        return;
    // The node's text can serve as the field name because the field nodes carry nothing else in
    // it; remarks go into the info text.
    CurrentTableItem->AddDontImportField(node->Text());
    ShowDontImportFields(node, CurrentTableItem);
}

void TTrovelinkTaskForm::btnAddToDontExportFieldsClick()
{
    TccTreeNode *node = tvTables->Selected();
    if (!node || !CurrentTableItem)
        return;
    CurrentTableItem->AddDontExportField(node->Text());
    ShowDontExportFields(node, CurrentTableItem);
}

void TTrovelinkTaskForm::btnDelFromDontImportFieldsClick()
{
    if (TccTreeNode *node = tvTables->Selected(); node && CurrentTableItem)
        CurrentTableItem->DelDontImportField(node->Text());
}

void TTrovelinkTaskForm::btnDelFromDontExportFieldsClick()
{
    if (TccTreeNode *node = tvTables->Selected(); node && CurrentTableItem)
        CurrentTableItem->DelDontExportField(node->Text());
}

// ---------------------------------------------------------------- filters

bool TTrovelinkTaskForm::PrepareFilterDataSet(const QString &ATableName)
{
    if (!OpenLedgoraDB())
        return false;
    // One dataset serves the filter dialogs of all tables, so the conditions left by the previous
    // table must go before the new select is set.
    DSLedgora->Close();
    DSLedgora->Conditions().Clear();
    DSLedgora->CancelConditions();
    // One row at most: the dialog needs the table's columns, not its data.
    DSLedgora->SetSelectSQL(u"SELECT FIRST 1 * FROM "_s + SQLTableName(ATableName));
    CreateFIBFields(DSLedgora.get());
    return true;
}

void TTrovelinkTaskForm::btnSetExportFilterClick()
{
    TccTreeNode *node = tvTables->Selected();
    TccTreeNode *table = GetTableNode(node);
    if (!node || !table || !CurrentTableItem)
        return;
    // Set up before the connection is opened, so a failed opening, a cancelled dialog and a stored
    // filter all leave the dataset closed and the transaction ended.
    auto close = Finally([this] {
        DSLedgora->Close();
        QuietlyCommit(TRLedgora.get());
    });
    if (!PrepareFilterDataSet(table->Text()))
        return;
    TccTreeNode *filterNode = FindChildByImage(table, niExportFilter);
    if (!filterNode || !EnsureDataSetFilterForm())
        return;
    // The dialog opens the table's one-row select with the filter, in the read-only
    // transaction: a filter the server refuses keeps the dialog open with its message.
    if (!TrovelinkDataSetFilterForm->Execute(DSLedgora.get(), table->Text(), filterNode->InfoText()))
        return;
    // Stored twice: the item is what gets saved, and the node's text is what the dialog starts
    // from next time.
    const QString filter = CurrentFilterText(*DSLedgora);
    CurrentTableItem->SetExportFilter(filter);
    filterNode->SetInfoText(filter);
}

void TTrovelinkTaskForm::btnSetImportFilterClick()
{
    TccTreeNode *node = tvTables->Selected();
    TccTreeNode *table = GetTableNode(node);
    if (!node || !table || !CurrentTableItem)
        return;
    auto close = Finally([this] {
        DSLedgora->Close();
        MTLedgora->Close();
        QuietlyCommit(TRLedgora.get());
    });
    if (!PrepareFilterDataSet(table->Text()))
        return;
    MTLedgora->Close();
    // The filter of the table edited before may name columns the new one lacks, so it is switched
    // off and emptied before the columns are replaced.
    MTLedgora->SetFiltered(false);
    MTLedgora->SetFilter(QString());
    // An import filter is tested in memory, not by the server as the export filter is. The memory
    // table takes its columns from the select prepared above.
    MTLedgora->CreateTableAs(*DSLedgora);
    TccTreeNode *filterNode = FindChildByImage(table, niImportFilter);
    if (!filterNode || !EnsureDataSetFilterForm())
        return;
    QString filter = filterNode->InfoText();
    // Repeats until the filter compiles or the operator cancels. A refused text goes back into the
    // dialog, as filter is assigned before the test, so it can be corrected instead of typed
    // again. Cancelling leaves the item and the node as they were.
    for (;;) {
        if (!TrovelinkDataSetFilterForm->Execute(MTLedgora.get(), table->Text(), filter))
            return;
        filter = CurrentFilterText(*MTLedgora);
        // Compiled against the table's columns before it is kept.
        try {
            MTLedgora->SetFilter(filter);
            break;
        } catch (const EFilterError &e) {
            MsgError(e.Message());
        }
    }
    CurrentTableItem->SetImportFilter(filter);
    filterNode->SetInfoText(filter);
}
