#pragma once

// The program's check-box tree: a tree view over its own item model with a check box on the
// root nodes, a veto before every check change, a second, coloured info text drawn after each
// label, long labels shortened in their tooltips, expanding and scrolling while a node is
// dragged over the view (nothing is dropped), and a tab-indented text form of the tree.
//
// Check events come only from real changes of the check state: writing a node's image, bold
// flag, text or info text never raises them.

#include "platform/core/tlErrors.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPersistentModelIndex>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVariant>

class QIODevice;
class TccTreeView;

// Errors of indexes and levels of the text form.
class ETreeViewError : public EtlError
{
public:
    using EtlError::EtlError;
};

// A node with a check box is checked or unchecked; one without is neither.
enum class TccCheckState { NoCheckBox, Unchecked, Checked };

class TccTreeNode : public QStandardItem
{
public:
    explicit TccTreeNode(const QString &AText = QString());

    int type() const override { return QStandardItem::UserType + 1; }
    QVariant data(int ARole = Qt::UserRole + 1) const override;
    void setData(const QVariant &AValue, int ARole = Qt::UserRole + 1) override;

    QString Text() const { return text(); }
    void SetText(const QString &AValue) { setText(AValue); }
    QString InfoText() const;
    void SetInfoText(const QString &AValue);
    // Index into the view's images; -1 is none.
    int ImageIndex() const { return fImageIndex; }
    void SetImageIndex(int AValue);
    int SelectedIndex() const { return fSelectedIndex; }
    void SetSelectedIndex(int AValue) { fSelectedIndex = AValue; }
    // -1 (or any negative value): no check box; 1 unchecked, 2 (or more) checked.
    int StateIndex() const;
    void SetStateIndex(int AValue);
    TccCheckState CheckState() const;
    // True only for a checked box.
    bool Checked() const { return CheckState() == TccCheckState::Checked; }
    // Gives a node without a check box one.
    void SetChecked(bool AValue);
    bool Bold() const { return font().bold(); }
    void SetBold(bool AValue);
    QVariant NodeData() const { return fData; }
    void SetNodeData(const QVariant &AValue) { fData = AValue; }

    TccTreeNode *Parent() const;
    int Level() const;
    int Count() const { return rowCount(); }
    // ETreeViewError past the children.
    TccTreeNode *Item(int AIndex) const;
    TccTreeNode *GetFirstChild() const { return rowCount() > 0 ? Item(0) : nullptr; }
    TccTreeNode *GetNextSibling() const;
    // Depth-first successor, across subtrees and roots.
    TccTreeNode *GetNext() const;
    // Removes the node and its subtree from the tree and frees them.
    void Delete();
    void DeleteChildren();
    TccTreeView *TreeView() const;

private:
    friend class TccTreeView;
    int fImageIndex = -1;
    int fSelectedIndex = -1;
    QVariant fData;
};

class TccTreeModel : public QStandardItemModel
{
    Q_OBJECT
public:
    explicit TccTreeModel(TccTreeView &AView);
    TccTreeView &View() const { return fView; }
    // Nodes are dragged but never dropped.
    Qt::DropActions supportedDropActions() const override { return Qt::IgnoreAction; }
    bool canDropMimeData(const QMimeData *, Qt::DropAction, int, int, const QModelIndex &) const override
    {
        return false;
    }

private:
    TccTreeView &fView;
};

class TccTreeView : public QTreeView
{
    Q_OBJECT
public:
    static constexpr int DefaultInfoSpace = 5;

    explicit TccTreeView(QWidget *AParent = nullptr);
    ~TccTreeView() override;

    TccTreeModel &Model() const { return *fModel; }

    // --- nodes
    // A new last root (ASibling null) or last sibling of ASibling.
    TccTreeNode *Add(TccTreeNode *ASibling, const QString &AText);
    // A new last child of AParent (a last root when null).
    TccTreeNode *AddChild(TccTreeNode *AParent, const QString &AText);
    // A node not yet in the tree, with its image; the view's roots get no box from it.
    TccTreeNode *CreateNode(const QString &AText, int AImageIndex) const;
    // Appends a node built beforehand, with its children, as the last root: one insertion for
    // the whole subtree.
    void AddRoot(TccTreeNode *ANode);
    void Clear();
    int RootCount() const { return fModel->rowCount(); }
    TccTreeNode *Root(int AIndex) const;
    TccTreeNode *GetFirstNode() const { return RootCount() > 0 ? Root(0) : nullptr; }
    // Every node.
    int Count() const;
    TccTreeNode *NodeFromIndex(const QModelIndex &AIndex) const;
    QModelIndex IndexFromNode(const TccTreeNode *ANode) const;
    TccTreeNode *Selected() const;
    void SetSelected(TccTreeNode *ANode);
    TccTreeNode *GetNodeAt(const QPoint &APoint) const;
    // Where the check box of a node is drawn, in viewport coordinates; empty without one.
    QRect CheckIndicatorRect(const TccTreeNode *ANode) const;
    // Nestable; the first turns redrawing off, the last on again with a refresh.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return fUpdateCount > 0; }

    // --- looks
    void SetImages(const QList<QIcon> &AImages);
    QIcon Image(int AIndex) const;
    bool ShowCheckBoxes() const { return fShowCheckBoxes; }
    // Root nodes get a check box (unchecked) or lose theirs.
    void SetShowCheckBoxes(bool AValue);
    bool ShowInfoText() const { return fShowInfoText; }
    void SetShowInfoText(bool AValue);
    int InfoSpace() const { return fInfoSpace; }
    void SetInfoSpace(int AValue);
    QColor InfoColor() const { return fInfoColor; }
    void SetInfoColor(const QColor &AValue);
    bool RightClickSelect() const { return fRightClickSelect; }
    void SetRightClickSelect(bool AValue) { fRightClickSelect = AValue; }

    // --- text form: one line per node, one tab per level
    QString SaveToText() const;
    // Clears the tree and builds it from the lines; ETreeViewError "Invalid level (%d) for
    // item \"%s\"" for a line two or more levels deeper than the one before (the nodes read
    // so far stay).
    void LoadFromText(const QString &AText);
    // UTF-8 with its mark.
    void SaveToStream(QIODevice &AStream) const;
    // A mark decides the encoding, else Windows-1252.
    void LoadFromStream(QIODevice &AStream);
    // Appends one line by its indentation after the last node; the character 26 alone is
    // ignored (-1). ETreeViewError "Invalid item level assignment" for a line more than one
    // level deeper than the last node. The new node's depth-first position.
    int AddLine(const QString &ALine);

signals:
    // Raised before a node's check box changes; clearing AAllow refuses the change. Connect
    // directly (the flag is a reference).
    void checkChanging(TccTreeNode *ANode, bool &AAllow);
    void checkChanged(TccTreeNode *ANode);

protected:
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void dragEnterEvent(QDragEnterEvent *AEvent) override;
    void dragMoveEvent(QDragMoveEvent *AEvent) override;
    void dropEvent(QDropEvent *AEvent) override;
    void dragLeaveEvent(QDragLeaveEvent *AEvent) override;

private:
    friend class TccTreeNode;
    bool AllowCheckChange(TccTreeNode *ANode);
    bool OnCheckIndicator(const QPoint &APoint, TccTreeNode *&ANode) const;
    TccTreeNode *LastNode() const;
    static int LineLevel(const QString &ALine, QString &AText);

    TccTreeModel *fModel;
    QList<QIcon> fImages;
    bool fShowCheckBoxes = false;
    bool fShowInfoText = true;
    int fInfoSpace = DefaultInfoSpace;
    QColor fInfoColor = QColor(0, 0, 255);
    bool fRightClickSelect = false;
    bool fSwallowRelease = false;
    int fUpdateCount = 0;
    // The node under a drag, expanded when the drag stays on it for half a second.
    QTimer fExpandTimer;
    QPersistentModelIndex fExpandIndex;
};
