#include "shell/ufrmDateTimeInterval.h"

#include "foundation/datamodule/tlOperatorDialogs.h"

#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QDateTimeEdit *MakeEdit(QWidget *AParent, const QString &AName)
{
    auto *edit = new QDateTimeEdit(AParent);
    edit->setObjectName(AName);
    edit->setDisplayFormat(u"yyyy-MM-dd HH:mm:ss"_s);
    edit->setCalendarPopup(true);
    edit->setMinimumWidth(190);
    return edit;
}

// The width a title bar needs for the whole caption: its text in a bold face (window managers
// draw titles bold, and in a larger font than the window's), with the window's icon and its
// three buttons beside it.
int TitleBarWidth(const QWidget &AWindow, const QString &ACaption)
{
    QFont font = AWindow.font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.2);
    else
        font.setPixelSize(qRound(font.pixelSize() * 1.2));
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(ACaption) + 6 * metrics.height();
}

// The edit's text is a whole, valid date-time (no section left empty or out of range).
bool HoldsValidInput(const QDateTimeEdit *AEdit)
{
    return AEdit->hasAcceptableInput() && QDateTime::fromString(AEdit->text(), AEdit->displayFormat()).isValid();
}

} // namespace

TTrovelnkDateTimeIntervalForm::TTrovelnkDateTimeIntervalForm(QWidget *AOwner) : TContentForm(AOwner)
{
    setObjectName(u"TrovelnkDateTimeIntervalForm"_s);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    deFrom = MakeEdit(this, u"deFrom"_s);
    deTo = MakeEdit(this, u"deTo"_s);
    btnAceitar = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), u"Aceitar"_s, this);
    btnAceitar->setObjectName(u"btnAceitar"_s);
    btnAceitar->setDefault(true);
    btnCancelar = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), u"Cancelar"_s, this);
    btnCancelar->setObjectName(u"btnCancelar"_s);
    connect(btnAceitar, &QPushButton::clicked, this, &TTrovelnkDateTimeIntervalForm::btnAceitarClick);
    connect(btnCancelar, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto *fields = new QFormLayout;
    fields->addRow(u"Desde:"_s, deFrom);
    fields->addRow(u"Até:"_s, deTo);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnAceitar);
    buttons->addWidget(btnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    fTitleRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addSpacerItem(fTitleRoom);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TTrovelnkDateTimeIntervalForm::showEvent(QShowEvent *AEvent)
{
    TContentForm::showEvent(AEvent);
    deFrom->setFocus();
}

void TTrovelnkDateTimeIntervalForm::btnAceitarClick()
{
    if (HoldsValidInput(deFrom) && HoldsValidInput(deTo)) {
        done(mrOk);
        return;
    }
    // A plain message, without icon.
    if (IOperatorDialogs *dialogs = OperatorDialogs())
        dialogs->ExecuteMessageBox(u"Os valor introduzidos não são válidos!"_s, 0, MB_OK);
}

bool TTrovelnkDateTimeIntervalForm::Execute(const QString &ACaption, QDateTime &AFromDateTime, QDateTime &AToDateTime)
{
    setWindowTitle(ACaption);
    // The dialog keeps its fields' size: wide enough that the title bar shows the caption whole.
    fTitleRoom->changeSize(TitleBarWidth(*this, ACaption), 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout()->invalidate();
    deFrom->setDateTime(AFromDateTime);
    deTo->setDateTime(AToDateTime);
    if (exec() != mrOk)
        return false;
    AFromDateTime = deFrom->dateTime();
    AToDateTime = deTo->dateTime();
    return true;
}
