// The state of the program's own dialogs and their look.

#include "foundation/dialogs/ContentForm.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(ContentForm, ItKnowsWhetherItIsShownClosedOrClosing)
{
    TContentForm form;
    EXPECT_TRUE(form.FormClosed());
    EXPECT_FALSE(form.FormDestroyed());
    EXPECT_FALSE(form.IsFormOk());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(form.FormClosed());
    EXPECT_TRUE(form.IsFormOk());
    // Showing the form is what records its bounds; only the size is compared here, not the
    // position.
    EXPECT_TRUE(form.BoundsSaved);
    EXPECT_EQ(form.SavedBounds.size(), form.geometry().size());
    form.close();
    EXPECT_TRUE(form.FormClosed());
    // The closing flag stays set after the form has closed, and only the next show clears it.
    EXPECT_TRUE(form.FormClosing());
    EXPECT_FALSE(form.FormActivated());
    EXPECT_FALSE(form.IsFormOk());
    form.show();
    EXPECT_FALSE(form.FormClosing());
    EXPECT_TRUE(form.IsFormOk());
    form.accept();
    EXPECT_TRUE(form.FormClosed()) << "a modal result closes it too";
}

TEST(ContentForm, OldWindowsFontsBecomeTheProgramFont)
{
    struct TCase
    {
        const char *Family;
        int Size;
        const char *NewFamily;
        int NewSize;
    };
    // An old Windows font is replaced and a size of 8 is raised to 9, while 10 stays as it is. Any
    // other family keeps even a size of 7.
    for (const TCase c : {TCase{"Tahoma", 8, "Segoe UI", 9}, TCase{"MS Sans Serif", 10, "Segoe UI", 10},
                          TCase{"DejaVu Sans", 7, "DejaVu Sans", 7}}) {
        // The application font is shared by all tests, so it is changed only while the form is
        // constructed and then put back.
        QFont old = QApplication::font();
        QApplication::setFont(QFont(QString::fromUtf8(c.Family), c.Size));
        TContentForm form;
        QApplication::setFont(old);
        EXPECT_EQ(form.font().family(), QString::fromUtf8(c.NewFamily)) << c.Family;
        EXPECT_EQ(form.font().pointSize(), c.NewSize) << c.Family;
    }
}

TEST(ContentForm, AFormOnATabShowsAndHidesItsTab)
{
    QTabWidget tabs;
    auto *page = new QWidget;
    tabs.addTab(new QWidget, QStringLiteral("Tarefas"));
    tabs.addTab(page, QStringLiteral("Registo"));
    auto *form = new TContentForm(page);
    // A dialog is a window of its own by default. This flag makes it an ordinary child that lies
    // on the tab page.
    form->setWindowFlags(Qt::Widget);
    tabs.setCurrentIndex(1);
    tabs.show();
    form->show();
    EXPECT_TRUE(tabs.isTabVisible(1));
    form->close();
    // Closing the form hides the tab around it, and showing it again brings the tab back.
    EXPECT_FALSE(tabs.isTabVisible(1));
    form->show();
    EXPECT_TRUE(tabs.isTabVisible(1));
}

} // namespace
