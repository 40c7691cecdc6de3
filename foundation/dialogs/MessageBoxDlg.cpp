/*
 * Shows a message modally and returns the answer as a modal result. Execute has Prepare load text,
 * caption, icon and button set into the shared instance, then blocks in exec(). Answers come from
 * button clicks or from keyPressEvent, and both end in done(). The button flags are kept between
 * the two steps, because they also decide what Enter means.
 */
#include "foundation/dialogs/MessageBoxDlg.h"

#include "foundation/datamodule/tlOperatorDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TMessageBoxForm *MessageBoxForm = nullptr;

namespace {

QPushButton *MakeButton(QWidget *AParent, const QString &AText, QStyle::StandardPixmap AIcon)
{
    auto *button = new QPushButton(AParent->style()->standardIcon(AIcon), AText, AParent);
    button->setFixedSize(125, 40);
    // Buttons never take the focus, so it stays on the dialog and its keyPressEvent receives the
    // keys.
    button->setFocusPolicy(Qt::NoFocus);
    // Push buttons in a dialog are auto-default unless told otherwise; turning it off leaves the
    // default mark to Prepare.
    button->setAutoDefault(false);
    return button;
}

// For an unknown flag the returned value is only a filler, so the caller has to check AHasIcon
// before using it.
QStyle::StandardPixmap IconOfFlag(int AIconFlag, bool &AHasIcon)
{
    AHasIcon = true;
    switch (AIconFlag) {
    case MB_ICONQUESTION: return QStyle::SP_MessageBoxQuestion;
    case MB_ICONERROR: return QStyle::SP_MessageBoxCritical;
    case MB_ICONINFORMATION: return QStyle::SP_MessageBoxInformation;
    case MB_ICONWARNING: return QStyle::SP_MessageBoxWarning;
    default: AHasIcon = false; return QStyle::SP_CustomBase;
    }
}

} // namespace

TMessageBoxForm::TMessageBoxForm(QWidget *AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(u"MessageBoxForm"_s);
    resize(534, 211);
    setFocusPolicy(Qt::StrongFocus);

    imgDlgIcon = new QLabel(this);
    imgDlgIcon->setObjectName(u"imgDlgIcon"_s);
    imgDlgIcon->setGeometry(8, 8, 64, 64);
    imgDlgIcon->setScaledContents(true);

    lblMessageText = new QLabel(this);
    lblMessageText->setObjectName(u"lblMessageText"_s);
    lblMessageText->setTextFormat(Qt::PlainText);
    lblMessageText->setAlignment(Qt::AlignCenter);
    lblMessageText->setWordWrap(true);
    lblMessageText->setToolTip(u"faça duplo clique para copiar o texto."_s);
    // The icon is outside the layout and covers x from 8 to 72; this margin keeps the text to the
    // right of it.
    lblMessageText->setContentsMargins(80, 0, 0, 0);
    lblMessageText->installEventFilter(this);

    FlowPanel1 = new QWidget(this);
    FlowPanel1->setObjectName(u"FlowPanel1"_s);
    FlowPanel1->setFixedHeight(45);
    auto *flow = new QHBoxLayout(FlowPanel1);
    // The first widget added lands rightmost, so the row reads Sim, Não, Ok, Cancelar from left to
    // right. Hidden buttons leave no gap, and the stretch added last fills the left side.
    flow->setDirection(QBoxLayout::RightToLeft);
    flow->setContentsMargins(4, 2, 4, 2);
    btnCancel = MakeButton(FlowPanel1, u"&Cancelar"_s, QStyle::SP_DialogCancelButton);
    btnOk = MakeButton(FlowPanel1, u"&Ok"_s, QStyle::SP_DialogOkButton);
    btnNo = MakeButton(FlowPanel1, u"&Não"_s, QStyle::SP_DialogNoButton);
    btnYes = MakeButton(FlowPanel1, u"&Sim"_s, QStyle::SP_DialogYesButton);
    for (QPushButton *b : {btnCancel, btnOk, btnNo, btnYes})
        flow->addWidget(b);
    flow->addStretch();
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnNo, &QPushButton::clicked, this, [this] { done(mrNo); });
    connect(btnYes, &QPushButton::clicked, this, [this] { done(mrYes); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lblMessageText, 1);
    layout->addWidget(FlowPanel1);
    // The message label was created later and spans the same area, so without this it would lie
    // above the icon.
    imgDlgIcon->raise();
}

// Replaces the pair of carriage return and line feed before single carriage returns, so a pair
// yields one break, not two: "A\r\nB\rC" becomes three lines.
void TMessageBoxForm::Prepare(const QString &AMessageText, int AIconFlag, int AButtonsFlag)
{
    // The program's texts break their lines with a carriage return, as the earlier program's
    // boxes did; a label breaks them only at a line feed.
    lblMessageText->setText(QString(AMessageText)
                                .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                .replace(QLatin1Char('\r'), QLatin1Char('\n')));
    setWindowTitle(QString());
    setWindowTitle(MessageBoxCaption(AIconFlag));
    bool hasIcon = false;
    const QStyle::StandardPixmap icon = IconOfFlag(AIconFlag, hasIcon);
    // An empty pixmap removes the icon left by the previous call.
    imgDlgIcon->setPixmap(hasIcon ? style()->standardIcon(icon).pixmap(64, 64) : QPixmap());
    // Kept for keyPressEvent, which needs it to work out Enter's answer.
    fButtonsFlag = AButtonsFlag;
    const TMessageBoxButtons b = MessageBoxButtonsOf(AButtonsFlag);
    btnOk->setVisible(b.Ok);
    btnCancel->setVisible(b.Cancel);
    btnNo->setVisible(b.No);
    btnYes->setVisible(b.Yes);
    // The button Enter answers is marked as the default one.
    const int enter = MessageBoxEnterResult(AButtonsFlag);
    // The default mark affects looks only: keyPressEvent answers Enter itself, before QDialog
    // could press a default button.
    btnCancel->setDefault(b.Cancel && enter == mrCancel);
    btnNo->setDefault(b.No && enter == mrNo);
    btnOk->setDefault(false);
    btnYes->setDefault(false);
}

int TMessageBoxForm::Execute(const QString &AMessageText, int AIconFlag, int AButtonsFlag)
{
    Prepare(AMessageText, AIconFlag, AButtonsFlag);
    return exec();
}

void TMessageBoxForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // Puts the focus on the dialog itself, which its StrongFocus policy permits, so that the
    // answer keys work at once.
    setFocus();
}

void TMessageBoxForm::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->matches(QKeySequence::Copy)) {
        CopyMessageText();
        return;
    }
    switch (AEvent->key()) {
    // Escape gives mrCancel whatever buttons are shown, so callers should expect it even without a
    // Cancelar button.
    case Qt::Key_Escape: done(mrCancel); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: done(MessageBoxEnterResult(fButtonsFlag)); return;
    case Qt::Key_N:
        // N for Não and S for Sim work alone or with Shift. With Ctrl or Alt they are left alone,
        // so Alt+N still reaches the button's own mnemonic.
        if (!(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            done(mrNo);
            return;
        }
        break;
    case Qt::Key_S:
        if (!(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            done(mrYes);
            return;
        }
        break;
    default: break;
    }
    // Other keys are passed on without calling the base, so QDialog's own handling of Escape and
    // Enter never runs here.
    AEvent->ignore();
}

bool TMessageBoxForm::eventFilter(QObject *AObject, QEvent *AEvent)
{
    if (AObject == lblMessageText && AEvent->type() == QEvent::MouseButtonDblClick) {
        CopyMessageText();
        // Returning true ends the double click here; other events go on to the base class.
        return true;
    }
    return QDialog::eventFilter(AObject, AEvent);
}

// Copies the text as the label holds it, with the line breaks already converted by Prepare.
void TMessageBoxForm::CopyMessageText()
{
    QGuiApplication::clipboard()->setText(lblMessageText->text());
}

// Makes the box once and reuses it; without a QApplication it makes none and returns false.
bool EnsureMessageBoxForm()
{
    if (!MessageBoxForm && qobject_cast<QApplication *>(QCoreApplication::instance()))
        MessageBoxForm = new TMessageBoxForm();
    return MessageBoxForm != nullptr;
}

// Clearing the pointer keeps it from dangling and allows the box to be made again.
void FreeMessageBoxForm()
{
    delete MessageBoxForm;
    MessageBoxForm = nullptr;
}
