// The shared input dialog, typed into and confirmed as an operator would.

#include "foundation/dialogs/InputQueryDlg.h"

#include "foundation/datamodule/MainModule.h"
#include "foundation/dialogs/tlWidgetOperatorDialogs.h"
#include "tests/common/ErpDatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Typed character by character; any character, not only those QTest has keys for.
void TypeText(QWidget *AWidget, const QString &AText)
{
    for (const QChar c : AText) {
        // The key code is 0 and the character travels as the event's text, which is what the
        // editors insert. sendEvent delivers it at once, to the given widget.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(AWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(AWidget, &release);
    }
}

class InputQueryTest : public ::testing::Test
{
protected:
    // The dialog is one shared global object. Creating it before each test and freeing it
    // afterwards keeps settings such as a length limit from reaching the next test.
    void SetUp() override { ASSERT_TRUE(EnsureInputQueryForm()); }
    void TearDown() override { FreeInputQueryForm(); }
    static TInputQueryForm &Form() { return *InputQueryForm; }
    // What the operator does once the dialog is shown.
    static void WhenShown(std::function<void(TInputQueryForm &)> AStep)
    {
        // Has to be called before Execute, which blocks until the dialog closes. The zero timer
        // fires only once an event loop runs, and that is the dialog's own. A step must close the
        // dialog, or Execute does not return.
        QTimer::singleShot(0, qApp, [AStep = std::move(AStep)] {
            ASSERT_TRUE(InputQueryForm->isVisible());
            AStep(*InputQueryForm);
        });
    }
    // Types into the visible editor (replacing its text) and confirms with Ok.
    static void TypeAndConfirm(QLineEdit *TInputQueryForm::*AEditor, const QString &AText)
    {
        // Captures by value, because the step runs after this function has returned. The editor is
        // passed as a pointer to member and looked up on the form when the step runs.
        WhenShown([=](TInputQueryForm &AForm) {
            QLineEdit *editor = AForm.*AEditor;
            EXPECT_TRUE(editor->isVisible());
            editor->selectAll();
            TypeText(editor, AText);
            QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
        });
    }
    static void Cancel()
    {
        WhenShown([](TInputQueryForm &AForm) { QTest::mouseClick(AForm.btnCancel, Qt::LeftButton); });
    }
    static int VisibleEditors()
    {
        // isVisible is false for every editor while the dialog itself is hidden, so the count only
        // makes sense inside a WhenShown step.
        int n = 0;
        for (QWidget *w : {static_cast<QWidget *>(Form().TextEdit), static_cast<QWidget *>(Form().DateEdit),
                           static_cast<QWidget *>(Form().CalcEdit), static_cast<QWidget *>(Form().SpinEdit),
                           static_cast<QWidget *>(Form().LookupComboBoxEditor)})
            n += w->isVisible() ? 1 : 0;
        return n;
    }
};

TEST_F(InputQueryTest, ATextIsTypedAndConfirmed)
{
    QString value = QStringLiteral("Loja");
    WhenShown([](TInputQueryForm &AForm) {
        EXPECT_EQ(AForm.windowTitle(), QStringLiteral("Nova tarefa"));
        EXPECT_EQ(AForm.lblText->text(), QStringLiteral("Nome da tarefa:"));
        EXPECT_EQ(AForm.TextEdit->text(), QStringLiteral("Loja"));
        EXPECT_EQ(VisibleEditors(), 1);
        EXPECT_EQ(AForm.focusWidget(), AForm.TextEdit);
        TypeText(AForm.TextEdit, QStringLiteral(" Norte – Ação"));
        QTest::keyClick(AForm.TextEdit, Qt::Key_Return); // Ok is the default button
    });
    ASSERT_TRUE(Form().Execute(QStringLiteral("Nova tarefa"), QStringLiteral("Nome da tarefa:"), value, -1));
    // Only the end of the text is compared, so the test does not settle whether typing replaces
    // the initial "Loja" or continues it.
    EXPECT_TRUE(value.endsWith(QStringLiteral(" Norte – Ação")));
    EXPECT_TRUE(Form().FormClosed());
    EXPECT_FALSE(Form().IsFormOk());
}

TEST_F(InputQueryTest, ATextLongerThanTheLimitIsCut)
{
    QString value;
    TypeAndConfirm(&TInputQueryForm::TextEdit, QStringLiteral("ABCDEFGHIJ"));
    // With a limit of 4 the ten typed letters are cut to the first four, and the dialog still
    // confirms.
    ASSERT_TRUE(Form().Execute(QStringLiteral("C"), QStringLiteral("P"), value, 4));
    EXPECT_EQ(value, QStringLiteral("ABCD"));
    const QString longText(500, QLatin1Char('x'));
    TypeAndConfirm(&TInputQueryForm::TextEdit, longText);
    ASSERT_TRUE(Form().Execute(QStringLiteral("C"), QStringLiteral("P"), value, -1));
    EXPECT_EQ(value, longText) << "a negative length is no limit";
}

TEST_F(InputQueryTest, CancellingLeavesTheValue)
{
    QString value = QStringLiteral("antes");
    WhenShown([](TInputQueryForm &AForm) {
        TypeText(AForm.TextEdit, QStringLiteral("depois"));
        QTest::mouseClick(AForm.btnCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(Form().Execute(QStringLiteral("C"), QStringLiteral("P"), value, 0));
    EXPECT_EQ(value, QStringLiteral("antes"));
    int number = 5;
    // Escape goes to the form and not to an editor, and must count as a cancel just like the
    // button.
    WhenShown([](TInputQueryForm &AForm) { QTest::keyClick(&AForm, Qt::Key_Escape); });
    EXPECT_FALSE(Form().Execute(QStringLiteral("C"), QStringLiteral("P"), number));
    EXPECT_EQ(number, 5);
}

TEST_F(InputQueryTest, APasswordIsMaskedForItsCallOnly)
{
    QString password;
    WhenShown([](TInputQueryForm &AForm) {
        EXPECT_EQ(AForm.TextEdit->echoMode(), QLineEdit::Password);
        TypeText(AForm.TextEdit, QStringLiteral("S3gr3do!"));
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().ExecutePassword(QStringLiteral("Administrador"), QStringLiteral("Palavra-passe:"), password, 0));
    EXPECT_EQ(password, QStringLiteral("S3gr3do!"));
    EXPECT_EQ(Form().TextEdit->echoMode(), QLineEdit::Normal);
    // The form outlives the call, so the typed password would still be readable in the editor if
    // it were not cleared.
    EXPECT_TRUE(Form().TextEdit->text().isEmpty()) << "the secret does not stay in the dialog";

    Cancel();
    EXPECT_FALSE(Form().ExecutePassword(QStringLiteral("A"), QStringLiteral("P"), password, 0));
    EXPECT_EQ(Form().TextEdit->echoMode(), QLineEdit::Normal) << "restored when cancelled too";

    QString text;
    // The next ordinary call must show its text in the clear. A mask left over from the password
    // call would be found here.
    WhenShown([](TInputQueryForm &AForm) {
        EXPECT_EQ(AForm.TextEdit->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    EXPECT_TRUE(Form().Execute(QStringLiteral("C"), QStringLiteral("P"), text, 0));
}

TEST_F(InputQueryTest, NumbersAndDates)
{
    int number = 7;
    WhenShown([](TInputQueryForm &AForm) {
        EXPECT_EQ(AForm.SpinEdit->text(), QStringLiteral("7"));
        EXPECT_EQ(VisibleEditors(), 1);
        AForm.SpinEdit->selectAll();
        // The trailing x is not accepted, so the result is -42 and the input is neither rejected
        // nor reset.
        TypeText(AForm.SpinEdit, QStringLiteral("-42x"));
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().Execute(QStringLiteral("N"), QStringLiteral("Dias:"), number));
    EXPECT_EQ(number, -42);

    double value = 0.5;
    // Typed with a decimal comma and with eight decimals, all of which must survive; the next
    // input uses a point.
    TypeAndConfirm(&TInputQueryForm::CalcEdit, QStringLiteral("1234,56789012"));
    ASSERT_TRUE(Form().Execute(QStringLiteral("V"), QStringLiteral("Valor:"), value));
    EXPECT_DOUBLE_EQ(value, 1234.56789012) << "no digit is lost";
    TypeAndConfirm(&TInputQueryForm::CalcEdit, QStringLiteral("0.125"));
    ASSERT_TRUE(Form().Execute(QStringLiteral("V"), QStringLiteral("Valor:"), value));
    EXPECT_DOUBLE_EQ(value, 0.125);

    QDateTime moment(QDate(2024, 3, 31), QTime(1, 30, 15));
    WhenShown([](TInputQueryForm &AForm) {
        EXPECT_TRUE(AForm.DateEdit->isVisible());
        EXPECT_EQ(AForm.DateEdit->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        AForm.DateEdit->setDateTime(QDateTime(QDate(2024, 10, 27), QTime(1, 45)));
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    // The last argument asks for the time as well. It changes the display format, and without it
    // the QDate version below shows only the day.
    ASSERT_TRUE(Form().Execute(QStringLiteral("D"), QStringLiteral("Data:"), moment, true));
    EXPECT_EQ(moment, QDateTime(QDate(2024, 10, 27), QTime(1, 45)));

    // A leap day, confirmed without a change, has to come back as the same date.
    QDate day(2024, 2, 29);
    WhenShown([](TInputQueryForm &AForm) {
        EXPECT_EQ(AForm.DateEdit->displayFormat(), QStringLiteral("yyyy-MM-dd"));
        EXPECT_EQ(AForm.DateEdit->date(), QDate(2024, 2, 29));
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().Execute(QStringLiteral("D"), QStringLiteral("Data:"), day));
    EXPECT_EQ(day, QDate(2024, 2, 29));
}

TEST_F(InputQueryTest, DecimalsAreReadWithEitherSeparator)
{
    struct TCase
    {
        const char *Text;
        bool Ok;
        double Value;
    };
    // Empty text is accepted and gives 0, whereas a lone minus sign or a second separator is
    // refused. "-0,001" checks that the sign and the leading zeros are kept.
    for (const TCase c : {TCase{"12,5", true, 12.5}, TCase{"12.5", true, 12.5}, TCase{"-0,001", true, -0.001},
                          TCase{"", true, 0}, TCase{"-", false, 0}, TCase{"1,2,3", false, 0}}) {
        double value = 0;
        EXPECT_EQ(TInputQueryForm::ParseDecimal(QString::fromUtf8(c.Text), value), c.Ok) << c.Text;
        // After a refusal the content of the output value is not checked, so callers should not
        // rely on it.
        if (c.Ok) {
            EXPECT_DOUBLE_EQ(value, c.Value) << c.Text;
        }
    }
}

TEST_F(InputQueryTest, ALookupReturnsTheKeyOfTheChosenRow)
{
    // Each item pairs a key with the texts of its columns. The dialog shows the columns joined by
    // " - " and returns the key, never the text.
    const QList<TLookupItem> items{{3, {QStringLiteral("3"), QStringLiteral("Central")}},
                                   {4, {QStringLiteral("4"), QStringLiteral("Loja Nº 2")}}};
    // The incoming value selects the row with that key, so the dialog opens on the second item.
    QVariant value = 4;
    WhenShown([](TInputQueryForm &AForm) {
        EXPECT_EQ(AForm.LookupComboBoxEditor->count(), 2);
        EXPECT_EQ(AForm.LookupComboBoxEditor->currentText(), QStringLiteral("4 - Loja Nº 2"));
        AForm.LookupComboBoxEditor->setCurrentIndex(0);
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().ExecuteLookup(QStringLiteral("Armazém"), QStringLiteral("Escolha:"), value, items));
    EXPECT_EQ(value, QVariant(3));

    WhenShown([](TInputQueryForm &AForm) {
        AForm.LookupComboBoxEditor->setEditText(QStringLiteral("não existe"));
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    // Execute still returns true here, because the operator pressed Ok. A caller has to check that
    // the value is valid as well, since a text that matches no row leaves it empty.
    ASSERT_TRUE(Form().ExecuteLookup(QStringLiteral("Armazém"), QStringLiteral("Escolha:"), value, items));
    EXPECT_FALSE(value.isValid()) << "a text that names no row picks nothing";
}

TEST_F(InputQueryTest, ALookupReadsTheWorkDatabase)
{
    tltest::TErpDatabase erp;
    std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(erp.path()));
    db->Execute(QStringLiteral("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (8, 'Armazém Sul')"));
    TMyDM dm;
    // This form of ExecuteLookup is given no database and finds it through the global data module,
    // so the test points that at a local one.
    MyDM = &dm;
    dm.WorkDatabase->SetDBName(erp.path());
    // Takes over the connection parameters of the fixture's connection, so that the work database
    // opens in the same way.
    dm.WorkDatabase->DBParams() = db->DBParams();
    dm.WorkDatabase->Open();
    QVariant value;
    WhenShown([](TInputQueryForm &AForm) {
        // Only the display column appears in the list; the key column is read for the result.
        EXPECT_EQ(AForm.LookupComboBoxEditor->itemText(0), QStringLiteral("Armazém Sul"));
        AForm.LookupComboBoxEditor->setCurrentIndex(0);
        QTest::mouseClick(AForm.btnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().ExecuteLookup(QStringLiteral("Armazém"), QStringLiteral("Escolha:"), value,
                                     QStringLiteral("TAB_ARMAZENS"), QStringLiteral("ID"), QStringLiteral("NOME")));
    EXPECT_EQ(value.toInt(), 8);
    // No operator step is set up, because the error must arrive before the dialog is shown. If it
    // opened first, this call would block.
    EXPECT_THROW(Form().ExecuteLookup(QStringLiteral("A"), QStringLiteral("B"), value, QStringLiteral("NAO_EXISTE"),
                                      QStringLiteral("ID"), QStringLiteral("NOME")),
                 EFIBError);
    EXPECT_FALSE(Form().isVisible());
    // The data module is a local object, so the global pointer must not keep its address after the
    // test ends.
    MyDM = nullptr;
}

} // namespace
