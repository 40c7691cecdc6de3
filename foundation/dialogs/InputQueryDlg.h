#pragma once

// The one-field input dialog: a text, a password, an integer, a decimal, a date (with or
// without time) or a value picked from a list. One shared instance serves every call; each call
// sets everything it shows again.

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/dialogs/ContentForm.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class TInputQueryForm : public TContentForm
{
    Q_OBJECT
public:
    explicit TInputQueryForm(QWidget *AOwner = nullptr);

    // Each call is true only when confirmed with Ok, and writes the value back only then.
    bool Execute(const QString &ACaption, const QString &AText, QDateTime &AValue, bool AIncludeTime);
    bool Execute(const QString &ACaption, const QString &AText, QDate &AValue);
    bool Execute(const QString &ACaption, const QString &AText, int &AValue);
    bool Execute(const QString &ACaption, const QString &AText, double &AValue);
    // A negative length is 0, no limit.
    bool Execute(const QString &ACaption, const QString &AText, QString &AValue, int ALength);
    // As the text call, the characters masked for the call only.
    bool ExecutePassword(const QString &ACaption, const QString &AText, QString &AValue, int ALength);
    // A value from the rows of a table of the ERP work database; errors reading the table
    // reach the caller.
    bool ExecuteLookup(const QString &ACaption, const QString &AText, QVariant &AValue, const QString &ALookupTableName,
                       const QString &AKeyFieldName, const QString &ADisplayFieldNames);
    bool ExecuteLookup(const QString &ACaption, const QString &AText, QVariant &AValue,
                       const QList<TLookupItem> &AItems);

    QLabel *lblText;
    QLineEdit *TextEdit;
    QDateTimeEdit *DateEdit;
    QLineEdit *CalcEdit;
    QLineEdit *SpinEdit;
    QComboBox *LookupComboBoxEditor;
    QPushButton *btnOk;
    QPushButton *btnCancel;

    // Decimals are typed with "," or ".": the value of a text, false when it is none.
    static bool ParseDecimal(const QString &AText, double &AValue);

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    void Begin(const QString &ACaption, const QString &AText, QWidget *AEditor);
    bool Run();

    QWidget *fControlToFocus = nullptr;
};

// The shared dialog, made on first use; nullptr until then.
extern TInputQueryForm *InputQueryForm;
bool EnsureInputQueryForm();
void FreeInputQueryForm();
