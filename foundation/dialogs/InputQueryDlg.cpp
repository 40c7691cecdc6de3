/*
 * Asks the user for one value in a modal dialog that owns five editors and shows one of them per
 * call. The Execute variants share a path: Begin picks the editor and sets caption and prompt, the
 * variant loads the current value, Run blocks until the dialog ends, and after Ok the editor's
 * content is converted for the caller. The date variant goes through the date-time one, and the
 * password variant through the text one. EnsureInputQueryForm has to succeed before InputQueryForm
 * is used.
 */
#include "foundation/dialogs/InputQueryDlg.h"

#include "foundation/datamodule/MainModule.h"
#include "platform/core/tlScopeGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TInputQueryForm *InputQueryForm = nullptr;

namespace {

const QString kDateFormat = u"yyyy-MM-dd"_s;
const QString kDateTimeFormat = u"yyyy-MM-dd HH:mm:ss"_s;

QPushButton *MakeButton(QWidget *AParent, const QString &AText, QStyle::StandardPixmap AIcon)
{
    auto *button = new QPushButton(AParent->style()->standardIcon(AIcon), AText, AParent);
    button->setFixedSize(103, 40);
    return button;
}

} // namespace

// Builds all editors once; later calls only switch their visibility. Hidden widgets take no room
// in the layout, so the dialog looks as if it had a single field.
TInputQueryForm::TInputQueryForm(QWidget *AOwner) : TContentForm(AOwner)
{
    setObjectName(u"InputQueryForm"_s);
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(326, 110);

    lblText = new QLabel(this);
    lblText->setObjectName(u"lblText"_s);
    lblText->setTextFormat(Qt::PlainText);
    TextEdit = new QLineEdit(this);
    TextEdit->setObjectName(u"TextEdit"_s);
    DateEdit = new QDateTimeEdit(this);
    DateEdit->setObjectName(u"DateEdit"_s);
    DateEdit->setCalendarPopup(true);
    CalcEdit = new QLineEdit(this);
    CalcEdit->setObjectName(u"CalcEdit"_s);
    CalcEdit->setAlignment(Qt::AlignRight);
    // Allows an optional minus, digits and one comma or point, so "-12,5" can be typed but
    // "1.234,5" cannot. A lone "-" also matches, which is why the text is parsed again after Ok.
    CalcEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"^-?\\d*([.,]\\d*)?$"_s), CalcEdit));
    SpinEdit = new QLineEdit(this);
    SpinEdit->setObjectName(u"SpinEdit"_s);
    SpinEdit->setAlignment(Qt::AlignRight);
    SpinEdit->setValidator(new QIntValidator(SpinEdit));
    LookupComboBoxEditor = new QComboBox(this);
    LookupComboBoxEditor->setObjectName(u"LookupComboBoxEditor"_s);
    // This comes before the completer calls below: a combo box has a completer only while it is
    // editable.
    LookupComboBoxEditor->setEditable(true);
    // Typed text serves as a search and never becomes a row of its own.
    LookupComboBoxEditor->setInsertPolicy(QComboBox::NoInsert);
    LookupComboBoxEditor->setMaxVisibleItems(15);
    // Matches anywhere in a row, not just at its start: typing "ana" also offers "Mariana".
    LookupComboBoxEditor->completer()->setFilterMode(Qt::MatchContains);
    LookupComboBoxEditor->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    LookupComboBoxEditor->completer()->setCompletionMode(QCompleter::PopupCompletion);

    btnOk = MakeButton(this, u"Ok"_s, QStyle::SP_DialogOkButton);
    btnOk->setObjectName(u"btnOk"_s);
    btnOk->setDefault(true);
    btnCancel = MakeButton(this, u"Cancelar"_s, QStyle::SP_DialogCancelButton);
    btnCancel->setObjectName(u"btnCancel"_s);
    // done() goes through TContentForm, which marks the form closed before the modal loop ends
    // with this result.
    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblText);
    for (QWidget *editor :
         {static_cast<QWidget *>(TextEdit), static_cast<QWidget *>(DateEdit), static_cast<QWidget *>(CalcEdit),
          static_cast<QWidget *>(SpinEdit), static_cast<QWidget *>(LookupComboBoxEditor)}) {
        editor->setFixedWidth(300);
        layout->addWidget(editor);
    }
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
}

// Turns a comma into a point and reads the text in the C locale, so the result does not depend on
// the system's regional settings: "1,5" and "1.5" both give 1.5. Empty text counts as 0. On
// failure, as with "-", AValue keeps its old value.
bool TInputQueryForm::ParseDecimal(const QString &AText, double &AValue)
{
    const QString text = QString(AText).trimmed().replace(u',', u'.');
    if (text.isEmpty()) {
        AValue = 0;
        return true;
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    if (ok)
        AValue = value;
    return ok;
}

// Each editor is shown or hidden explicitly, because the shared dialog still has the previous
// call's editor visible. The chosen one is remembered for showEvent, which gives it the focus once
// the dialog is on screen.
void TInputQueryForm::Begin(const QString &ACaption, const QString &AText, QWidget *AEditor)
{
    for (QWidget *editor :
         {static_cast<QWidget *>(TextEdit), static_cast<QWidget *>(DateEdit), static_cast<QWidget *>(CalcEdit),
          static_cast<QWidget *>(SpinEdit), static_cast<QWidget *>(LookupComboBoxEditor)})
        editor->setVisible(editor == AEditor);
    setWindowTitle(ACaption);
    lblText->setText(AText);
    fControlToFocus = AEditor;
    AEditor->raise();
}

bool TInputQueryForm::Run()
{
    return exec() == mrOk;
}

// The base runs first, as it resets the closed flags. The position is the screen's centre minus
// half the dialog: with a free area of 1920x1040 at the origin, a 326x110 dialog moves to
// 959-162=797, 519-54=465.
void TInputQueryForm::showEvent(QShowEvent *AEvent)
{
    TContentForm::showEvent(AEvent);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    if (fControlToFocus) {
        fControlToFocus->raise();
        fControlToFocus->setFocus();
    }
}

bool TInputQueryForm::Execute(const QString &ACaption, const QString &AText, QDateTime &AValue, bool AIncludeTime)
{
    Begin(ACaption, AText, DateEdit);
    DateEdit->setDisplayFormat(AIncludeTime ? kDateTimeFormat : kDateFormat);
    // An invalid value starts the editor at today's midnight.
    DateEdit->setDateTime(AValue.isValid() ? AValue : QDateTime(QDate::currentDate(), QTime(0, 0)));
    if (!Run())
        return false;
    // Without time, the editor still holds the time it was loaded with, though the format hides
    // it. Taking the start of the day drops it: 14:30 on some day comes back as that day's
    // beginning.
    AValue = AIncludeTime ? DateEdit->dateTime() : DateEdit->date().startOfDay();
    return true;
}

bool TInputQueryForm::Execute(const QString &ACaption, const QString &AText, QDate &AValue)
{
    // An invalid date is passed on as an invalid date-time, so the other overload applies its
    // default of today.
    QDateTime value = AValue.isValid() ? AValue.startOfDay() : QDateTime();
    if (!Execute(ACaption, AText, value, false))
        return false;
    AValue = value.date();
    return true;
}

bool TInputQueryForm::Execute(const QString &ACaption, const QString &AText, int &AValue)
{
    Begin(ACaption, AText, SpinEdit);
    SpinEdit->setText(QString::number(AValue));
    if (!Run())
        return false;
    // toInt gives 0 for text that is no number, so an emptied field confirmed with Ok writes 0.
    AValue = SpinEdit->text().trimmed().toInt();
    return true;
}

bool TInputQueryForm::Execute(const QString &ACaption, const QString &AText, double &AValue)
{
    Begin(ACaption, AText, CalcEdit);
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 is shown as 0.3.
    CalcEdit->setText(QString::number(AValue, 'g', 15));
    // A text that is no number keeps the dialog open.
    for (;;) {
        // Begin and the initial text stay outside the loop, so a reopened dialog still shows what
        // the user typed. Cancelling is the way out without a number.
        if (!Run())
            return false;
        double value = 0;
        if (ParseDecimal(CalcEdit->text(), value)) {
            AValue = value;
            return true;
        }
    }
}

bool TInputQueryForm::Execute(const QString &ACaption, const QString &AText, QString &AValue, int ALength)
{
    Begin(ACaption, AText, TextEdit);
    // The limit is set on every call, since an earlier one may have left a shorter one. It
    // precedes setText, which cuts the value to it: with length 5, "abcdefg" appears as "abcde".
    TextEdit->setMaxLength(ALength > 0 ? ALength : 32767);
    TextEdit->setText(AValue);
    TextEdit->selectAll();
    if (!Run())
        return false;
    AValue = TextEdit->text();
    return true;
}

bool TInputQueryForm::ExecutePassword(const QString &ACaption, const QString &AText, QString &AValue, int ALength)
{
    TextEdit->setEchoMode(QLineEdit::Password);
    // The guard acts when this function is left, after Execute has copied the text to AValue, and
    // also when the dialog is cancelled.
    auto normal = Finally([this] {
        TextEdit->setEchoMode(QLineEdit::Normal);
        TextEdit->clear(); // the typed secret does not stay in the shared dialog
    });
    return Execute(ACaption, AText, AValue, ALength);
}

bool TInputQueryForm::ExecuteLookup(const QString &ACaption, const QString &AText, QVariant &AValue,
                                    const QString &ALookupTableName, const QString &AKeyFieldName,
                                    const QString &ADisplayFieldNames)
{
    if (!MyDM)
        return false;
    // The rows are loaded before the dialog opens, so an error while reading them leaves no dialog
    // on screen.
    return ExecuteLookup(ACaption, AText, AValue,
                         LoadLookupItems(*MyDM->GetWorkDB(), ALookupTableName, AKeyFieldName, ADisplayFieldNames));
}

bool TInputQueryForm::ExecuteLookup(const QString &ACaption, const QString &AText, QVariant &AValue,
                                    const QList<TLookupItem> &AItems)
{
    Begin(ACaption, AText, LookupComboBoxEditor);
    LookupComboBoxEditor->clear();
    int current = -1;
    for (const TLookupItem &item : AItems) {
        // The count before adding is the index the new row will get. The first matching key wins,
        // and an invalid AValue matches none.
        if (current < 0 && AValue.isValid() && item.Key == AValue)
            current = LookupComboBoxEditor->count();
        LookupComboBoxEditor->addItem(item.Texts.join(u" - "_s), item.Key);
    }
    // Set after the loop because adding the first row to an empty combo box selects it; -1 clears
    // that selection and leaves the field empty.
    LookupComboBoxEditor->setCurrentIndex(current);
    if (!Run())
        return false;
    // A typed text that names no row picks nothing.
    const int index = LookupComboBoxEditor->findText(LookupComboBoxEditor->currentText(), Qt::MatchFixedString);
    // The whole text has to match a row, ignoring case. Without a match the call still returns
    // true but hands back an invalid QVariant, so callers should test the value as well.
    AValue = index >= 0 ? LookupComboBoxEditor->itemData(index) : QVariant();
    return true;
}

// Widgets need a QApplication. In a program with only a QCoreApplication, or before either exists,
// nothing is made and the result is false.
bool EnsureInputQueryForm()
{
    if (!InputQueryForm && qobject_cast<QApplication *>(QCoreApplication::instance()))
        InputQueryForm = new TInputQueryForm();
    return InputQueryForm != nullptr;
}

// Resetting the pointer lets EnsureInputQueryForm build a new dialog later; calling this with none
// made does nothing.
void FreeInputQueryForm()
{
    delete InputQueryForm;
    InputQueryForm = nullptr;
}
