#pragma once

// The dialog that asks for a period: a start and an end date-time.

#include "foundation/dialogs/ContentForm.h"

#include <QDateTime>

class QDateTimeEdit;
class QPushButton;
class QSpacerItem;

class TTrovelnkDateTimeIntervalForm : public TContentForm
{
    Q_OBJECT
public:
    explicit TTrovelnkDateTimeIntervalForm(QWidget *AOwner = nullptr);

    // Shows both values; on "Aceitar" with two valid values stores them back and returns
    // true; on "Cancelar" leaves them as they were. An end before the start is accepted as
    // it is. A field left incomplete or empty is invalid input: the dialog says so and stays
    // open, so the caller always gets two date-times. The dialog is wide enough for the whole
    // caption in its title bar.
    bool Execute(const QString &ACaption, QDateTime &AFromDateTime, QDateTime &AToDateTime);

    QDateTimeEdit *deFrom;
    QDateTimeEdit *deTo;
    QPushButton *btnAceitar;
    QPushButton *btnCancelar;

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    void btnAceitarClick();

    QSpacerItem *fTitleRoom;
};
