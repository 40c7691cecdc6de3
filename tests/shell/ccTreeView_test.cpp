// The check-box tree on its own, driven as the operator drives it: clicks on the boxes with a
// veto, writes of node properties, the text form and the painted info texts.

#include "shell/ccTreeView.h"

#include "platform/core/Win1252.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The fixture wires one tree to two lists. checkChanging adds the node's label to fChanging and
// answers with fAllow; checkChanged adds it to fChanged. A test sets fAllow, acts by a click or a
// property write, and compares the lists. They are not cleared in between, so each expectation
// covers everything since the start of the test.
class TreeView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fTree.resize(400, 300);
        fTree.SetShowCheckBoxes(true);
        // AAllow is a reference: writing it is how the handler answers. The label is recorded
        // before the answer, so a refused change still shows up in fChanging.
        QObject::connect(&fTree, &TccTreeView::checkChanging, &fTree, [this](TccTreeNode *ANode, bool &AAllow) {
            fChanging << ANode->Text();
            AAllow = fAllow;
        });
        QObject::connect(&fTree, &TccTreeView::checkChanged, &fTree,
                         [this](TccTreeNode *ANode) { fChanged << ANode->Text(); });
    }

    void Show()
    {
        fTree.show();
        // A fatal assertion in a helper leaves only the helper. The calling test goes on after it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fTree));
    }

    void ClickBox(TccTreeNode *ANode)
    {
        // The rectangle is used in the coordinates of the viewport, which is also the widget that
        // gets the click. An empty rectangle means there is no box to hit, so the helper stops
        // there.
        const QRect box = fTree.CheckIndicatorRect(ANode);
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(fTree.viewport(), Qt::LeftButton, {}, box.center());
    }

    TccTreeView fTree;
    bool fAllow = true;
    QStringList fChanging;
    QStringList fChanged;
};

TEST_F(TreeView, AClickOnTheBoxRaisesTheVetoAndAClickRefusedChangesNeitherCheckNorSelection)
{
    TccTreeNode *a = fTree.AddChild(nullptr, u"A"_s);
    TccTreeNode *b = fTree.AddChild(nullptr, u"B"_s);
    Show();
    // With A selected first, a click on B's box that also selected the row would be seen in
    // Selected().
    fTree.SetSelected(a);

    fAllow = false;
    ClickBox(b);
    EXPECT_FALSE(b->Checked());
    EXPECT_EQ(fTree.Selected(), a);
    EXPECT_EQ(fChanging, QStringList{u"B"_s});
    EXPECT_TRUE(fChanged.isEmpty());

    fAllow = true;
    ClickBox(b);
    EXPECT_TRUE(b->Checked());
    EXPECT_EQ(fChanged, QStringList{u"B"_s});
    EXPECT_EQ(fTree.Selected(), a);
    // checkChanged is raised for unchecking as well as for checking, so B is listed a second time.
    ClickBox(b);
    EXPECT_FALSE(b->Checked());
    EXPECT_EQ(fChanged, (QStringList{u"B"_s, u"B"_s}));
}

TEST_F(TreeView, OnlyRealCheckChangesRaiseCheckEvents)
{
    // Two empty icons are enough to make image index 1 an entry of the list.
    fTree.SetImages({QIcon(), QIcon()});
    TccTreeNode *a = fTree.AddChild(nullptr, u"A"_s);
    TccTreeNode *child = fTree.AddChild(a, u"child"_s);
    a->SetImageIndex(1);
    a->SetBold(true);
    a->SetText(u"A2"_s);
    a->SetInfoText(u"info"_s);
    a->SetChecked(false); // already unchecked
    EXPECT_TRUE(fChanging.isEmpty());
    EXPECT_TRUE(fChanged.isEmpty());
    EXPECT_EQ(a->ImageIndex(), 1);
    EXPECT_TRUE(a->Bold());

    a->SetChecked(true);
    // The event finds the node under its present text: A was renamed to A2 above, before it was
    // checked.
    EXPECT_EQ(fChanged, QStringList{u"A2"_s});
    // A write from code passes the same veto as a click: refused, the node stays checked and
    // fChanged gets no second entry.
    fAllow = false;
    a->SetChecked(false);
    EXPECT_TRUE(a->Checked());
    EXPECT_EQ(fChanged, QStringList{u"A2"_s});

    // Below the roots there is no box: a third state, not "checked".
    EXPECT_EQ(child->CheckState(), TccCheckState::NoCheckBox);
    EXPECT_FALSE(child->Checked());
    EXPECT_EQ(child->StateIndex(), -1);
    // fAllow is still false and the node is checked, yet index -1 takes the box away: the veto
    // does not hold back this write.
    a->SetStateIndex(-1);
    EXPECT_EQ(a->CheckState(), TccCheckState::NoCheckBox);
    EXPECT_FALSE(a->Checked());
}

TEST_F(TreeView, LongLabelsAreShortenedInTheirTooltips)
{
    // The two lengths stand on either side of the limit. 79 characters give no tooltip; 80 give
    // the first 76 and three dots, 79 in all. The repeating letters would show a cut made at a
    // wrong place.
    const QString label79(79, u'x');
    const QString label80 = u"abcdefghij"_s.repeated(8);
    TccTreeNode *shortNode = fTree.AddChild(nullptr, label79);
    TccTreeNode *longNode = fTree.AddChild(nullptr, label80);
    EXPECT_FALSE(shortNode->data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(longNode->data(Qt::ToolTipRole).toString(), label80.left(76) + u"..."_s);
}

TEST_F(TreeView, TheTextFormRoundTripsAndRefusesALevelJump)
{
    TccTreeNode *a = fTree.AddChild(nullptr, u"A"_s);
    TccTreeNode *b = fTree.AddChild(a, u"B"_s);
    fTree.AddChild(b, u"C"_s);
    fTree.AddChild(nullptr, u"D é €"_s);
    const QString text = fTree.SaveToText();
    // The number of leading tabs is the depth of the node, and the last line ends with a line
    // break too.
    EXPECT_EQ(text, u"A\r\n\tB\r\n\t\tC\r\nD é €\r\n"_s);

    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    fTree.SaveToStream(stream);
    // Loading reads from the stream's current position, so it has to go back to the start after
    // the save.
    stream.seek(0);
    TccTreeView other;
    other.LoadFromStream(stream);
    EXPECT_EQ(other.SaveToText(), text);
    EXPECT_EQ(other.RootCount(), 2);
    EXPECT_EQ(other.Root(0)->Item(0)->Item(0)->Text(), u"C"_s);

    // Without a mark the lines are Windows-1252.
    QBuffer ansi;
    ansi.setData(ToAnsi(u"A\r\n\tB €\r\n\t\tC\r\nD\r\n"_s));
    ansi.open(QIODevice::ReadOnly);
    // The tree is loaded a second time without being emptied by the test; the checks below find
    // the new nodes at the places of the old ones.
    other.LoadFromStream(ansi);
    EXPECT_EQ(other.Root(0)->Item(0)->Text(), u"B €"_s);
    EXPECT_EQ(other.Root(1)->Text(), u"D"_s);

    try {
        // After A at level 0 the deepest level allowed is 1. Three tabs ask for level 3, and the
        // message names that level and the item.
        other.LoadFromText(u"A\r\n\t\t\tB\r\n"_s);
        FAIL() << "a jump of three levels was accepted";
    } catch (const ETreeViewError &e) {
        EXPECT_EQ(e.Message(), u"Invalid level (3) for item \"B\""_s);
    }
    // The lines read before the error stay.
    EXPECT_EQ(other.RootCount(), 1);

    TccTreeView lines;
    EXPECT_EQ(lines.AddLine(u"A"_s), 0);
    EXPECT_EQ(lines.AddLine(u"\tB"_s), 1);
    // A line with nothing but character 26 gives -1 and uses up no number: the next line, C, gets
    // 2.
    EXPECT_EQ(lines.AddLine(QString(QChar(26))), -1);
    EXPECT_EQ(lines.AddLine(u"C"_s), 2);
    try {
        // C stands at level 0, so two tabs skip a level. AddLine words its refusal differently
        // from LoadFromText.
        lines.AddLine(u"\t\tD"_s);
        FAIL() << "a jump of two levels was accepted";
    } catch (const ETreeViewError &e) {
        EXPECT_EQ(e.Message(), u"Invalid item level assignment"_s);
    }
}

// Pixels of pure-ish blue right of the label of the first row.
int BluePixelsAfter(TccTreeView &ATree, int ALabelRight)
{
    const QImage image = ATree.viewport()->grab().toImage();
    const QRect row = ATree.visualRect(ATree.IndexFromNode(ATree.Root(0)));
    int blue = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = ALabelRight; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits accept shades near (0, 0, 255), as the edges of smoothed letters have
            // them. White fails on its red and green, black on its blue.
            blue += c.blue() > 150 && c.red() < 100 && c.green() < 100 ? 1 : 0;
        }
    return blue;
}

TEST_F(TreeView, TheInfoTextIsPaintedInBlueAfterTheLabel)
{
    EXPECT_EQ(fTree.InfoSpace(), 5);
    EXPECT_EQ(fTree.InfoColor(), QColor(0, 0, 255));
    TccTreeNode *a = fTree.AddChild(nullptr, u"TABELA"_s);
    Show();
    const QRect row = fTree.visualRect(fTree.IndexFromNode(a));
    // The 20 extra pixels allow for what the row draws before its label, such as the check box.
    const int labelRight = row.left() + fTree.fontMetrics().horizontalAdvance(u"TABELA"_s) + 20;
    // Nothing blue may be there yet, so that what is counted later can be put down to the info
    // text.
    EXPECT_EQ(BluePixelsAfter(fTree, labelRight), 0);
    a->SetInfoText(u"[EXPORTA,IMPORTA]"_s);
    QCoreApplication::processEvents();
    // The exact count depends on the font, so only a lower limit is checked.
    EXPECT_GT(BluePixelsAfter(fTree, labelRight), 20);
    fTree.SetShowInfoText(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(BluePixelsAfter(fTree, labelRight), 0);
}

} // namespace
