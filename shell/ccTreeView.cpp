/*
 * Implements a tree widget on top of Qt's item model, whose nodes carry an optional check box, an
 * image index and a secondary text painted after the label. Nodes are the model's own items, so
 * reads and writes go through item roles, and a check change passes through the node's setData,
 * which asks the view for permission before storing and announces it afterwards. Counting, saving
 * and refreshing images all rely on one pre-order walk from the first node. The tree converts to
 * and from text in which indentation gives the depth, either whole or line by line, and the stream
 * functions add encoding handling around that.
 */
#include "shell/ccTreeView.h"

#include "platform/core/Win1252.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QIODevice>
#include <QMouseEvent>
#include <QPainter>
#include <QStringDecoder>
#include <QStyledItemDelegate>

using namespace Qt::StringLiterals;

namespace {

// SetInfoText stores under this role and the delegate reads it back through the index, so both
// sides must keep using the same value.
constexpr int kInfoTextRole = Qt::UserRole + 100;
// A label of 79 characters gets no tooltip; one of 80 gets its first 76 characters plus three
// dots, 79 in all.
constexpr int kTooltipLength = 80;
constexpr int kTooltipKept = 76;

// Draws a node's info text InfoSpace pixels after its label, in InfoColor.
class TccInfoTextDelegate : public QStyledItemDelegate
{
public:
    explicit TccInfoTextDelegate(TccTreeView &AView) : QStyledItemDelegate(&AView), fView(AView) {}

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        QStyledItemDelegate::paint(APainter, AOption, AIndex);
        const QString info = AIndex.data(kInfoTextRole).toString();
        // The base class has already painted the whole row, so leaving here still shows a normal
        // node.
        if (!fView.ShowInfoText() || info.isEmpty())
            return;
        QStyleOptionViewItem option(AOption);
        // Fills in the label text and the node's own font, which LabelRight measures; the option
        // as passed in does not have them yet.
        initStyleOption(&option, AIndex);
        const QWidget *widget = option.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
        const int x = LabelRight(option, textRect) + fView.InfoSpace();
        APainter->save();
        // The info text uses the view's font, so a bold node still shows it in normal weight.
        APainter->setFont(fView.font());
        APainter->setPen(fView.InfoColor());
        // The rectangle is made far wider than needed so that its width never cuts the text.
        APainter->drawText(QRect(x, textRect.top() + 1, 100000, textRect.height()),
                           int(Qt::AlignLeft | Qt::AlignVCenter) | int(Qt::TextSingleLine), info);
        APainter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
        const QString info = AIndex.data(kInfoTextRole).toString();
        // Widens the row by what paint draws after the label, plus 4 pixels of slack. With an
        // InfoSpace of 10 and an info text 50 pixels wide, the row grows by 64. Font and spacing
        // must match those in paint, or the column ends up too narrow for the text.
        if (fView.ShowInfoText() && !info.isEmpty())
            size.rwidth() += fView.InfoSpace() + QFontMetrics(fView.font()).horizontalAdvance(info) + 4;
        return size;
    }

    // The right edge of the label as the style draws it inside the text rectangle.
    static int LabelRight(const QStyleOptionViewItem &AOption, const QRect &ATextRect)
    {
        const QWidget *widget = AOption.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        // Item views pad text by the focus frame margin plus one pixel. With the text rectangle at
        // 20, a margin of 3 and a label 40 pixels wide, the label ends at 63.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        return ATextRect.left() + margin + AOption.fontMetrics.horizontalAdvance(AOption.text);
    }

private:
    TccTreeView &fView;
};

// Guards the writes of the check-state role that are not check changes: giving or taking a
// node's box.
thread_local bool gSettingCheckBox = false;

} // namespace

// ================================================================ TccTreeNode

TccTreeNode::TccTreeNode(const QString &AText) : QStandardItem(AText)
{
    setEditable(false);
    setDropEnabled(false);
}

// The tooltip is computed from the label on each request and never read from storage, so a tooltip
// set on the node has no effect.
QVariant TccTreeNode::data(int ARole) const
{
    if (ARole == Qt::ToolTipRole) {
        const QString label = text();
        if (label.size() >= kTooltipLength)
            return QVariant(label.left(kTooltipKept) + u"..."_s);
        return QVariant();
    }
    return QStandardItem::data(ARole);
}

// Check changes coming through the model, such as a toggle made by the delegate, arrive here as
// well as those from SetChecked, so the veto and the notification cover both. Other roles are
// stored straight away.
void TccTreeNode::setData(const QVariant &AValue, int ARole)
{
    if (ARole != Qt::CheckStateRole || gSettingCheckBox) {
        QStandardItem::setData(AValue, ARole);
        return;
    }
    const TccCheckState old = CheckState();
    // A node without a box has no check to change.
    if (old == TccCheckState::NoCheckBox)
        return;
    // A partially checked value counts as unchecked, since a node knows only two states.
    const bool checked = AValue.toInt() == Qt::Checked;
    // Writing the state the node already has asks for no permission and sends no signal.
    if (checked == (old == TccCheckState::Checked))
        return;
    TccTreeView *view = TreeView();
    // A node outside a tree has no view to ask, so its state changes without veto or signal.
    if (view && !view->AllowCheckChange(this))
        return;
    // The base class is called directly, since the virtual setData would run the permission check
    // again. The signal follows the store, so receivers read the new state.
    QStandardItem::setData(checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    if (view)
        emit view->checkChanged(this);
}

QString TccTreeNode::InfoText() const
{
    return QStandardItem::data(kInfoTextRole).toString();
}

void TccTreeNode::SetInfoText(const QString &AValue)
{
    if (AValue != InfoText())
        QStandardItem::setData(AValue, kInfoTextRole);
}

// The index is kept even when the node is not in a view yet, but the icon is then empty. It
// appears once the index is set again inside the tree or SetImages walks the nodes.
void TccTreeNode::SetImageIndex(int AValue)
{
    fImageIndex = AValue;
    TccTreeView *view = TreeView();
    setIcon(view ? view->Image(AValue) : QIcon());
}

// Maps the check state to a number: -1 without a box, 1 for unchecked, 2 for checked.
// SetStateIndex accepts the same numbers.
int TccTreeNode::StateIndex() const
{
    switch (CheckState()) {
    case TccCheckState::NoCheckBox: return -1;
    case TccCheckState::Unchecked: return 1;
    case TccCheckState::Checked: return 2;
    }
    return -1;
}

// Zero or less removes the box without asking or notifying. Otherwise 1 means unchecked and 2 or
// more means checked, and SetChecked decides whether this creates a box or changes an existing
// one.
void TccTreeNode::SetStateIndex(int AValue)
{
    if (AValue < 0 || AValue == 0) {
        if (CheckState() == TccCheckState::NoCheckBox)
            return;
        gSettingCheckBox = true;
        setFlags(flags() & ~Qt::ItemIsUserCheckable);
        QStandardItem::setData(QVariant(), Qt::CheckStateRole);
        gSettingCheckBox = false;
        return;
    }
    SetChecked(AValue >= 2);
}

// A box exists only when a state is stored and the node is user-checkable; if either is missing,
// the node counts as having none. That is why adding or removing a box touches both.
TccCheckState TccTreeNode::CheckState() const
{
    const QVariant state = QStandardItem::data(Qt::CheckStateRole);
    if (!state.isValid() || !(flags() & Qt::ItemIsUserCheckable))
        return TccCheckState::NoCheckBox;
    return state.toInt() == Qt::Checked ? TccCheckState::Checked : TccCheckState::Unchecked;
}

void TccTreeNode::SetChecked(bool AValue)
{
    if (CheckState() == TccCheckState::NoCheckBox) {
        // A new box is no check change.
        gSettingCheckBox = true;
        setFlags(flags() | Qt::ItemIsUserCheckable);
        QStandardItem::setData(AValue ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        gSettingCheckBox = false;
        return;
    }
    // The box exists, so this goes through the overridden setData, where the view may refuse.
    // Callers cannot assume the state changed afterwards.
    setData(AValue ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void TccTreeNode::SetBold(bool AValue)
{
    if (Bold() == AValue)
        return;
    QFont f = font();
    f.setBold(AValue);
    setFont(f);
}

TccTreeNode *TccTreeNode::Parent() const
{
    return static_cast<TccTreeNode *>(parent());
}

// A root has level 0, its children level 1.
int TccTreeNode::Level() const
{
    int level = 0;
    for (const QStandardItem *p = parent(); p; p = p->parent())
        ++level;
    return level;
}

TccTreeNode *TccTreeNode::Item(int AIndex) const
{
    if (AIndex < 0 || AIndex >= rowCount())
        throw ETreeViewError(u"List index out of bounds (%d)"_s);
    return static_cast<TccTreeNode *>(child(AIndex));
}

// Roots have no parent item, so their siblings are looked up in the model. The last sibling, or a
// node in no tree, gives null.
TccTreeNode *TccTreeNode::GetNextSibling() const
{
    const int next = row() + 1;
    if (const QStandardItem *p = parent())
        return next < p->rowCount() ? static_cast<TccTreeNode *>(p->child(next)) : nullptr;
    if (const QStandardItemModel *m = model())
        return next < m->rowCount() ? static_cast<TccTreeNode *>(m->item(next)) : nullptr;
    return nullptr;
}

// Steps through the tree in pre-order: first child, else the next sibling, else the next sibling
// of the nearest ancestor that has one. With roots A and B and a child A1 under A, the order is A,
// A1, B, null.
TccTreeNode *TccTreeNode::GetNext() const
{
    if (rowCount() > 0)
        return Item(0);
    for (const TccTreeNode *node = this; node; node = node->Parent())
        if (TccTreeNode *sibling = node->GetNextSibling())
            return sibling;
    return nullptr;
}

// Destroys the node and its subtree, whether through its parent, the model or directly, so no
// pointer to them may be used afterwards.
void TccTreeNode::Delete()
{
    if (QStandardItem *p = parent())
        p->removeRow(row());
    else if (QStandardItemModel *m = model())
        m->removeRow(row());
    else
        delete this;
}

void TccTreeNode::DeleteChildren()
{
    if (rowCount() > 0)
        removeRows(0, rowCount());
}

// Null for a node that has not been added to a tree, so callers must check the result.
TccTreeView *TccTreeNode::TreeView() const
{
    const auto *m = qobject_cast<const TccTreeModel *>(model());
    return m ? &m->View() : nullptr;
}

// ================================================================ TccTreeModel

TccTreeModel::TccTreeModel(TccTreeView &AView) : QStandardItemModel(&AView), fView(AView)
{
    // The model takes ownership of the prototype. Casts throughout this code turn plain items into
    // TccTreeNode unchecked, so every item put in the model must be one.
    setItemPrototype(new TccTreeNode);
}

// ================================================================ TccTreeView

TccTreeView::TccTreeView(QWidget *AParent) : QTreeView(AParent), fModel(new TccTreeModel(*this))
{
    setModel(fModel);
    setItemDelegate(new TccInfoTextDelegate(*this));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    // The column follows its widest row, so the width that the delegate's sizeHint adds for info
    // text becomes visible or scrollable.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Dragged nodes expand a collapsed node after half a second and scroll the view near its
    // edges; nothing is dropped.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setAutoScroll(true);
    // Qt's own delay toggles the node, collapsing an open one: this one only expands.
    setAutoExpandDelay(-1);
    fExpandTimer.setSingleShot(true);
    fExpandTimer.setInterval(500);
    connect(&fExpandTimer, &QTimer::timeout, this, [this] {
        // The conditions are tested again when the timer fires, because the drag may have ended,
        // the pointer may be over empty space, or the node may have been opened meanwhile.
        if (state() == DraggingState && fExpandIndex.isValid() && !isExpanded(fExpandIndex)
            && fModel->hasChildren(fExpandIndex))
            expand(fExpandIndex);
    });
    resize(121, 97);
}

TccTreeView::~TccTreeView() = default;

// The new node goes to the end of the sibling's level, not directly after the sibling. A null
// sibling adds a root.
TccTreeNode *TccTreeView::Add(TccTreeNode *ASibling, const QString &AText)
{
    return AddChild(ASibling ? ASibling->Parent() : nullptr, AText);
}

TccTreeNode *TccTreeView::AddChild(TccTreeNode *AParent, const QString &AText)
{
    auto *node = new TccTreeNode(AText);
    if (AParent) {
        AParent->appendRow(node);
    } else {
        // Only roots get a box automatically. It is given before the node enters the model, so no
        // view is involved yet.
        if (fShowCheckBoxes)
            node->SetChecked(false);
        fModel->appendRow(node);
    }
    return node;
}

// The node belongs to the caller until it is added to a tree. Its icon is set here directly
// because SetImageIndex finds no view for a detached node.
TccTreeNode *TccTreeView::CreateNode(const QString &AText, int AImageIndex) const
{
    auto *node = new TccTreeNode(AText);
    node->fImageIndex = AImageIndex;
    node->fSelectedIndex = AImageIndex;
    node->setIcon(Image(AImageIndex));
    return node;
}

// The tree takes ownership of the node, which keeps whatever check state it already has.
void TccTreeView::AddRoot(TccTreeNode *ANode)
{
    fModel->appendRow(ANode);
}

void TccTreeView::Clear()
{
    fModel->removeRows(0, fModel->rowCount());
}

TccTreeNode *TccTreeView::Root(int AIndex) const
{
    return static_cast<TccTreeNode *>(fModel->item(AIndex));
}

int TccTreeView::Count() const
{
    int count = 0;
    for (TccTreeNode *node = GetFirstNode(); node; node = node->GetNext())
        ++count;
    return count;
}

TccTreeNode *TccTreeView::NodeFromIndex(const QModelIndex &AIndex) const
{
    return AIndex.isValid() ? static_cast<TccTreeNode *>(fModel->itemFromIndex(AIndex)) : nullptr;
}

QModelIndex TccTreeView::IndexFromNode(const TccTreeNode *ANode) const
{
    return ANode ? ANode->index() : QModelIndex();
}

TccTreeNode *TccTreeView::Selected() const
{
    return NodeFromIndex(currentIndex());
}

void TccTreeView::SetSelected(TccTreeNode *ANode)
{
    setCurrentIndex(IndexFromNode(ANode));
}

TccTreeNode *TccTreeView::GetNodeAt(const QPoint &APoint) const
{
    return NodeFromIndex(indexAt(APoint));
}

// Rebuilds the style option for the row so that the style reports where the box lies. Text, icon
// and check features must agree with what is painted, or clicks would be tested against the wrong
// place.
QRect TccTreeView::CheckIndicatorRect(const TccTreeNode *ANode) const
{
    if (!ANode || ANode->CheckState() == TccCheckState::NoCheckBox)
        return {};
    const QModelIndex index = IndexFromNode(ANode);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = ANode->Text();
    if (!ANode->icon().isNull())
        option.features |= QStyleOptionViewItem::HasDecoration;
    option.checkState = ANode->Checked() ? Qt::Checked : Qt::Unchecked;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

// Calls nest: only the first one turns painting off, and only the matching last EndUpdate turns it
// on again.
void TccTreeView::BeginUpdate()
{
    if (fUpdateCount++ == 0)
        setUpdatesEnabled(false);
}

void TccTreeView::EndUpdate()
{
    // A surplus call is ignored, so the counter never goes below zero.
    if (fUpdateCount == 0 || --fUpdateCount > 0)
        return;
    setUpdatesEnabled(true);
    viewport()->update();
}

void TccTreeView::SetImages(const QList<QIcon> &AImages)
{
    fImages = AImages;
    // Setting each node's index to its own value makes it fetch its icon from the new list.
    for (TccTreeNode *node = GetFirstNode(); node; node = node->GetNext())
        node->SetImageIndex(node->ImageIndex());
}

// An index outside the list, such as -1, gives an empty icon.
QIcon TccTreeView::Image(int AIndex) const
{
    return AIndex >= 0 && AIndex < fImages.size() ? fImages.at(AIndex) : QIcon();
}

void TccTreeView::SetShowCheckBoxes(bool AValue)
{
    if (fShowCheckBoxes == AValue)
        return;
    fShowCheckBoxes = AValue;
    // Only roots gain or lose a box. Turning boxes off discards their states, so roots come back
    // unchecked when they are turned on again.
    for (int i = 0; i < RootCount(); ++i)
        Root(i)->SetStateIndex(AValue ? 1 : -1);
}

void TccTreeView::SetShowInfoText(bool AValue)
{
    fShowInfoText = AValue;
    viewport()->update();
}

void TccTreeView::SetInfoSpace(int AValue)
{
    fInfoSpace = AValue;
    viewport()->update();
}

void TccTreeView::SetInfoColor(const QColor &AValue)
{
    fInfoColor = AValue;
    viewport()->update();
}

bool TccTreeView::AllowCheckChange(TccTreeNode *ANode)
{
    // Starts as permission, so a change goes ahead when nothing is connected. A slot can refuse
    // only if it runs during the emit, as with a direct connection.
    bool allow = true;
    emit checkChanging(ANode, allow);
    return allow;
}

bool TccTreeView::OnCheckIndicator(const QPoint &APoint, TccTreeNode *&ANode) const
{
    ANode = GetNodeAt(APoint);
    return ANode && CheckIndicatorRect(ANode).contains(APoint);
}

void TccTreeView::mousePressEvent(QMouseEvent *AEvent)
{
    TccTreeNode *node = nullptr;
    if (AEvent->button() == Qt::LeftButton && OnCheckIndicator(AEvent->position().toPoint(), node)) {
        // The box alone changes, and only when the veto allows it; the selection stays.
        fSwallowRelease = true;
        node->SetChecked(!node->Checked());
        AEvent->accept();
        return;
    }
    // The right button selects the node under the pointer; over empty space the selection stays.
    // The base class is bypassed in both cases.
    if (AEvent->button() == Qt::RightButton && fRightClickSelect) {
        if (TccTreeNode *clicked = GetNodeAt(AEvent->position().toPoint()))
            SetSelected(clicked);
        AEvent->accept();
        return;
    }
    QTreeView::mousePressEvent(AEvent);
}

void TccTreeView::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (fSwallowRelease) {
        fSwallowRelease = false;
        AEvent->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(AEvent);
}

void TccTreeView::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    TccTreeNode *node = nullptr;
    if (AEvent->button() == Qt::LeftButton && OnCheckIndicator(AEvent->position().toPoint(), node)) {
        // The second click of a double click is one more click on the box.
        fSwallowRelease = true;
        node->SetChecked(!node->Checked());
        AEvent->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(AEvent);
}

void TccTreeView::dragEnterEvent(QDragEnterEvent *AEvent)
{
    // Taken so that the moves come (auto-expand, auto-scroll); the drop is refused.
    if (AEvent->source() == this) {
        // The base handler is not called here, so the state is set by hand; the expand timer opens
        // nodes only in this state.
        setState(DraggingState);
        AEvent->accept();
        return;
    }
    AEvent->ignore();
}

void TccTreeView::dragMoveEvent(QDragMoveEvent *AEvent)
{
    const QModelIndex index = indexAt(AEvent->position().toPoint());
    // The timer restarts only when the pointer reaches another node, so small movements within one
    // row do not postpone the expansion.
    if (index != fExpandIndex) {
        fExpandIndex = index;
        fExpandTimer.start();
    }
    // The base class does the auto-scrolling but may accept the move; ignoring the event
    // afterwards keeps the drop refused.
    QTreeView::dragMoveEvent(AEvent);
    AEvent->ignore();
}

void TccTreeView::dragLeaveEvent(QDragLeaveEvent *AEvent)
{
    fExpandTimer.stop();
    fExpandIndex = QPersistentModelIndex();
    QTreeView::dragLeaveEvent(AEvent);
}

void TccTreeView::dropEvent(QDropEvent *AEvent)
{
    AEvent->ignore();
    // Ends what the drag started: the pending expansion, the scrolling and the dragging state.
    fExpandTimer.stop();
    fExpandIndex = QPersistentModelIndex();
    stopAutoScroll();
    setState(NoState);
}

// ---------------------------------------------------------------- text form

int TccTreeView::LineLevel(const QString &ALine, QString &AText)
{
    int level = 0;
    while (level < ALine.size() && (ALine.at(level) == u'\t' || ALine.at(level) == u' '))
        ++level;
    AText = ALine.mid(level);
    return level;
}

// Writes one line per node in pre-order, with one tab per level. Only labels are saved, not check
// states, images or info texts.
QString TccTreeView::SaveToText() const
{
    QString text;
    for (const TccTreeNode *node = GetFirstNode(); node; node = node->GetNext())
        text += QString(node->Level(), u'\t') + node->Text() + u"\r\n"_s;
    return text;
}

// Replaces the whole tree. The old nodes are gone before the first line is parsed, so after an
// invalid level the tree holds just the lines read up to there.
void TccTreeView::LoadFromText(const QString &AText)
{
    Clear();
    BeginUpdate();
    // Ends the update on every way out, including the exception below, so the view does not stay
    // frozen.
    struct TEnd
    {
        TccTreeView &View;
        ~TEnd() { View.EndUpdate(); }
    } end{*this};
    QStringList lines = AText.split(u'\n');
    // The line break after the last line leaves one empty piece, which is no node. Empty lines
    // elsewhere become nodes with an empty label.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    TccTreeNode *previous = nullptr;
    int previousLevel = 0;
    for (QString line : std::as_const(lines)) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        QString text;
        const int level = LineLevel(line, text);
        TccTreeNode *node = nullptr;
        // The first line becomes a root whatever its indentation.
        if (!previous) {
            node = AddChild(nullptr, text);
        } else if (level == previousLevel) {
            node = AddChild(previous->Parent(), text);
        } else if (level == previousLevel + 1) {
            node = AddChild(previous, text);
        } else if (level > previousLevel + 1) {
            viewport()->update();
            throw ETreeViewError(u"Invalid level (%1) for item \"%2\""_s.arg(level).arg(text));
        } else {
            TccTreeNode *ancestor = previous->Parent();
            // Climbs to the ancestor at the line's own level and adds the node beside it. After a
            // node at level 3, a line at level 1 passes the level 2 parent and stops at the level
            // 1 ancestor, whose parent receives the node.
            while (ancestor && ancestor->Level() > level)
                ancestor = ancestor->Parent();
            node = AddChild(ancestor ? ancestor->Parent() : nullptr, text);
        }
        previous = node;
        // Taken from the node, not from the line, since an indented first line still ends up at
        // level 0.
        previousLevel = node->Level();
    }
}

void TccTreeView::SaveToStream(QIODevice &AStream) const
{
    // An empty tree writes nothing at all, not even the byte order mark.
    if (RootCount() == 0)
        return;
    AStream.write("\xEF\xBB\xBF");
    AStream.write(SaveToText().toUtf8());
}

// The byte order mark selects UTF-8 or either UTF-16 order and is removed before decoding. Without
// one the bytes are read as ANSI, so the mark written by SaveToStream is what makes saved text
// load as UTF-8.
void TccTreeView::LoadFromStream(QIODevice &AStream)
{
    const QByteArray bytes = AStream.readAll();
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto decoder = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                                   : QStringConverter::Utf16BE);
        text = decoder(bytes.mid(2));
    } else {
        text = FromAnsi(bytes);
    }
    LoadFromText(text);
}

// Follows the last child downwards from the last root, which gives the final node of the pre-order
// walk, or null for an empty tree.
TccTreeNode *TccTreeView::LastNode() const
{
    if (RootCount() == 0)
        return nullptr;
    TccTreeNode *node = Root(RootCount() - 1);
    while (node->Count() > 0)
        node = node->Item(node->Count() - 1);
    return node;
}

// Appends one line of the text form below or beside the current last node and returns the new
// node's zero-based pre-order position. A line holding only character 26 adds nothing and returns
// -1.
int TccTreeView::AddLine(const QString &ALine)
{
    if (ALine == QString(QChar(26)))
        return -1;
    QString text;
    const int level = LineLevel(ALine, text);
    TccTreeNode *last = LastNode();
    TccTreeNode *node = nullptr;
    if (!last) {
        node = AddChild(nullptr, text);
    } else if (level > last->Level() + 1) {
        // Thrown before any node is created, so the tree is unchanged.
        throw ETreeViewError(u"Invalid item level assignment"_s);
    } else if (level == last->Level() + 1) {
        node = AddChild(last, text);
    } else {
        TccTreeNode *sibling = last;
        // Stops at the last node itself when the levels match, otherwise at its ancestor on the
        // line's level. It cannot run past the root, whose level is 0.
        while (sibling->Level() > level)
            sibling = sibling->Parent();
        node = AddChild(sibling->Parent(), text);
    }
    int position = 0;
    // The new node is the last in the walk, so with five nodes before it the result is 5.
    for (TccTreeNode *n = GetFirstNode(); n && n != node; n = n->GetNext())
        ++position;
    return position;
}
