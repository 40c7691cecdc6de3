/*
 * Builds frameless desktop alerts that close themselves and stacks them at the bottom right of the
 * primary screen. TAlertWindowManager::Show creates a window, places it above the open ones and
 * keeps a QPointer to it. The window's single-shot timer leads to Expire, which fades the opacity
 * to zero and then closes it. Closing deletes the window, which turns the manager's pointer null.
 */
#include "foundation/dialogs/tlAlertWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TAlertWindow::TAlertWindow(const QString &ACaption, const QString &AText, int AImageIndex)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), fTimer(new QTimer(this)),
      fImageIndex(AImageIndex)
{
    // The window has no parent, so closing it is what frees it; a pointer returned by Show must
    // not be kept without a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedWidth(300);
    setWindowOpacity(250.0 / 255.0);

    lblCaption = new QLabel(ACaption, this);
    lblCaption->setTextFormat(Qt::PlainText);
    QFont bold = lblCaption->font();
    bold.setBold(true);
    lblCaption->setFont(bold);
    lblText = new QLabel(AText, this);
    lblText->setTextFormat(Qt::PlainText);
    lblText->setWordWrap(true);
    btnPin = new QToolButton(this);
    btnPin->setText(u"Fixar"_s);
    btnPin->setToolTip(u"Fixar"_s);
    btnPin->setCheckable(true);
    btnClose = new QToolButton(this);
    btnClose->setText(u"×"_s);
    btnClose->setToolTip(u"Fechar"_s);
    connect(btnClose, &QToolButton::clicked, this, &QWidget::close);
    connect(btnPin, &QToolButton::toggled, this, [this](bool APinned) {
        // Unpinning restarts the whole interval: an alert pinned after 4 seconds stays another
        // 5000 ms once released.
        if (APinned)
            fTimer->stop();
        else
            fTimer->start();
    });

    auto *top = new QHBoxLayout();
    top->addWidget(lblCaption, 1);
    top->addWidget(btnPin);
    top->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lblText);

    fTimer->setSingleShot(true);
    fTimer->setInterval(kDisplayMilliseconds);
    connect(fTimer, &QTimer::timeout, this, &TAlertWindow::Expire);
    fTimer->start();
}

bool TAlertWindow::Pinned() const
{
    return btnPin->isChecked();
}

void TAlertWindow::Expire()
{
    if (Pinned())
        return;
    auto *fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeMilliseconds);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
    fade->start();
}

TAlertWindowManager::~TAlertWindowManager()
{
    // Alerts already closed are null here, and deleting null does nothing.
    for (const QPointer<TAlertWindow> &w : std::as_const(fWindows))
        delete w.data();
}

TAlertWindow *TAlertWindowManager::Show(const QString &ACaption, const QString &AText, int AImageIndex)
{
    auto *window = new TAlertWindow(ACaption, AText, AImageIndex);
    window->adjustSize();
    // Bottom right of the screen, above the alerts still shown.
    int bottom = 0;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        bottom = area.bottom();
        // With the area's bottom at 1000 and alerts 80 high, the first top is 1000 - 80 - 4 = 916;
        // the next starts from 916 - 4 = 912 and gets top 828.
        for (TAlertWindow *w : Windows())
            bottom = std::min(bottom, w->geometry().top() - 4);
        window->move(area.right() - window->width() - 4, bottom - window->height() - 4);
    }
    fWindows.removeIf([](const QPointer<TAlertWindow> &w) { return w.isNull(); });
    fWindows << window;
    window->show();
    return window;
}

QList<TAlertWindow *> TAlertWindowManager::Windows() const
{
    QList<TAlertWindow *> windows;
    for (const QPointer<TAlertWindow> &w : fWindows)
        if (w)
            windows << w.data();
    return windows;
}
