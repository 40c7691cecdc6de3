#pragma once

// A one-line text dialog: the caption is the question, the edit holds the answer.

#include "foundation/dialogs/ContentForm.h"

class QLineEdit;
class QPushButton;

class TTrovelnkTextBoxForm : public TContentForm
{
    Q_OBJECT
public:
    explicit TTrovelnkTextBoxForm(QWidget *AOwner = nullptr);

    // Shows AValor; on "Aceitar" (or Enter) stores the edited text back and returns true; on
    // "Cancelar" leaves AValor as it was and returns false.
    bool Execute(const QString &ACaption, QString &AValor);

    QLineEdit *teValor;
    QPushButton *btnAceitar;
    QPushButton *btnCancelar;

protected:
    void showEvent(QShowEvent *AEvent) override;
};
