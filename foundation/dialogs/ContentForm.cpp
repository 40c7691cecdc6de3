#include "foundation/dialogs/ContentForm.h"

#include <QCoreApplication>
#include <QStackedWidget>
#include <QTabWidget>

using namespace Qt::StringLiterals;

TContentForm::TContentForm(QWidget *AOwner) : QDialog(AOwner)
{
    NormaliseFont();
    fFormDestroyed = false;
}

TContentForm::~TContentForm()
{
    fFormClosed = fFormClosing = fFormDestroyed = true;
}

// The old Windows dialog fonts become the program's one font; others stay.
void TContentForm::NormaliseFont()
{
    QFont f = font();
    const QString family = f.family();
    if (family == u"MS Sans Serif" || family == u"MS Serif" || family == u"Tahoma") {
        f.setFamily(u"Segoe UI"_s);
        if (f.pointSize() > 0 && f.pointSize() < 9)
            f.setPointSize(9);
        setFont(f);
    }
}

bool TContentForm::IsFormOk() const
{
    return !fFormClosed && !fFormClosing && !fFormDestroyed && isVisible();
}

std::pair<QTabWidget *, int> TContentForm::ParentTab() const
{
    // A tab widget holds its pages in a stacked widget of its own.
    QWidget *page = parentWidget();
    QWidget *stack = page ? page->parentWidget() : nullptr;
    auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
    if (!tabs || !qobject_cast<QStackedWidget *>(stack))
        return {nullptr, -1};
    return {tabs, tabs->indexOf(page)};
}

void TContentForm::setVisible(bool AVisible)
{
    // A form shown on a hidden tab brings its tab back first, so that it can be shown.
    if (AVisible)
        if (auto [tabs, index] = ParentTab(); tabs && index >= 0)
            tabs->setTabVisible(index, true);
    QDialog::setVisible(AVisible);
}

void TContentForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    fFormClosed = false;
    fFormClosing = false;
    if (QCoreApplication::closingDown()) {
        close();
        return;
    }
    if (auto [tabs, index] = ParentTab(); tabs && index >= 0)
        tabs->setTabVisible(index, true);
}

void TContentForm::changeEvent(QEvent *AEvent)
{
    QDialog::changeEvent(AEvent);
    // Hiding a window can still report it active: only a shown one counts.
    if (AEvent->type() == QEvent::ActivationChange && isActiveWindow() && isVisible()) {
        fFormClosed = false;
        fFormClosing = false;
        fFormActivated = true;
    }
}

void TContentForm::closeEvent(QCloseEvent *AEvent)
{
    QDialog::closeEvent(AEvent);
    MarkClosed();
}

void TContentForm::done(int AResult)
{
    MarkClosed();
    QDialog::done(AResult);
}

void TContentForm::MarkClosed()
{
    if (fFormClosed || fFormDestroyed)
        return;
    fFormClosing = true;
    fFormClosed = true;
    fFormActivated = false;
    if (auto [tabs, index] = ParentTab(); tabs && index >= 0)
        tabs->setTabVisible(index, false);
}

void TContentForm::paintEvent(QPaintEvent *AEvent)
{
    if (!BoundsSaved) {
        SavedBounds = geometry();
        BoundsSaved = true;
    }
    QDialog::paintEvent(AEvent);
}
