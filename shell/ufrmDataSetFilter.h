#pragma once

// The dialog that builds the filter of a dataset: conditions picked from the dataset's fields
// are added to the filter text, which can also be edited; "OK" applies it to the dataset.

#include "foundation/dialogs/ContentForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TDataSet;

// The filter control: a field, an operator and a value make a condition, joined to the
// filter text with "E" (AND) or "OU" (OR).
class TtlFilterControl : public QWidget
{
    Q_OBJECT
public:
    explicit TtlFilterControl(QWidget *AParent = nullptr);

    void Bind(TDataSet *ADataSet);
    void Clear();
    QString FilterText() const;
    void SetFilterText(const QString &AText);
    // Adds the condition of the three editors; false (with the reason shown) when it is none.
    bool AddCondition();

    QComboBox *cbField;
    QComboBox *cbOperator;
    QLineEdit *teValue;
    QComboBox *cbJoin;
    QPushButton *btnAdd;
    QPlainTextEdit *meFilter;

private:
    TDataSet *fDataSet = nullptr;
};

class TTrovelinkDataSetFilterForm : public TContentForm
{
    Q_OBJECT
public:
    explicit TTrovelinkDataSetFilterForm(QWidget *AOwner = nullptr);

    // On OK applies the built filter to ADataSet and returns true; on cancel the dataset
    // keeps its filter. A filter the dataset refuses is said so, the dataset gets its filter
    // back and the dialog stays open.
    bool Execute(TDataSet *ADataSet, const QString &ATitle, const QString &AFilterText);

    QLabel *lblTitle;
    TtlFilterControl *cxDBFilterControl1;
    QPushButton *btnLimpar;
    QPushButton *btnOK;
    QPushButton *btnCancelar;

private:
    void btnOKClick();

    TDataSet *fDataSet = nullptr;
    QString fPreviousFilter;
};

// The one filter dialog, made on first use and kept until the program ends.
extern TTrovelinkDataSetFilterForm *TrovelinkDataSetFilterForm;
bool EnsureDataSetFilterForm();
void FreeDataSetFilterForm();
