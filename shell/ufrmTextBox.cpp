/*
 * Runs a small modal dialog that edits one line of text. Execute puts the caption and the caller's
 * text into the controls and copies the edit back only when the dialog ends with mrOk. Each run
 * overwrites title and text, so one form can serve many questions.
 */
#include "shell/ufrmTextBox.h"

#include "foundation/datamodule/tlOperatorDialogs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TTrovelnkTextBoxForm::TTrovelnkTextBoxForm(QWidget *AOwner) : TContentForm(AOwner)
{
    setObjectName(u"TrovelnkTextBoxForm"_s);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    teValor = new QLineEdit(this);
    teValor->setObjectName(u"teValor"_s);
    teValor->setMinimumWidth(360);
    btnAceitar = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), u"Aceitar"_s, this);
    btnAceitar->setObjectName(u"btnAceitar"_s);
    // This makes Enter in the edit press "Aceitar".
    btnAceitar->setDefault(true);
    btnCancelar = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), u"Cancelar"_s, this);
    btnCancelar->setObjectName(u"btnCancelar"_s);
    connect(btnAceitar, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnAceitar);
    buttons->addWidget(btnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(teValor);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Focus is set at each showing, because a reused form may still have it on the button clicked
// last.
void TTrovelnkTextBoxForm::showEvent(QShowEvent *AEvent)
{
    TContentForm::showEvent(AEvent);
    teValor->setFocus();
}

bool TTrovelnkTextBoxForm::Execute(const QString &ACaption, QString &AValor)
{
    setWindowTitle(ACaption);
    teValor->setText(AValor);
    // With everything selected, typing replaces the old value at once.
    teValor->selectAll();
    if (exec() != mrOk)
        return false;
    AValor = teValor->text();
    return true;
}
