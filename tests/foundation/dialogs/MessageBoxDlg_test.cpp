// The shared message box, answered with keys and buttons as an operator would.

#include "foundation/dialogs/MessageBoxDlg.h"

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/dialogs/tlWidgetOperatorDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The message functions through the widget dialogs; the step runs once the box is shown.
class MessageBoxTest : public ::testing::Test
{
protected:
    // The steps below use MessageBoxForm without a null check, so it has to exist first. A fatal
    // failure in SetUp makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(EnsureMessageBoxForm()); }
    void TearDown() override { FreeMessageBoxForm(); }
    // Queues what the operator does; it happens inside the box's own event loop.
    static void WhenShown(std::function<void(TMessageBoxForm &)> AStep)
    {
        // A zero timer fires only once an event loop runs, so the step must be queued before the
        // blocking call that opens the box. The step must also lead to the box being closed, or
        // that call would not return.
        QTimer::singleShot(0, qApp, [AStep = std::move(AStep)] {
            ASSERT_TRUE(MessageBoxForm->isVisible());
            AStep(*MessageBoxForm);
        });
    }
    static void Press(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier)
    {
        WhenShown([=](TMessageBoxForm &AForm) { QTest::keyClick(&AForm, AKey, AModifiers); });
    }
    // The button is named by a pointer to member, so a test can choose it before the step receives
    // the form.
    static void Click(QPushButton *TMessageBoxForm::*AButton)
    {
        WhenShown([=](TMessageBoxForm &AForm) {
            // A button that the flags left hidden is reported here instead of being clicked.
            ASSERT_TRUE((AForm.*AButton)->isVisible());
            QTest::mouseClick(AForm.*AButton, Qt::LeftButton);
        });
    }

    TWidgetOperatorDialogs fDialogs;
    // Declared after fDialogs, so it is destroyed first and the scope never outlasts the dialogs
    // it points to.
    TOperatorDialogsScope fScope{&fDialogs};
};

// One row holds the flags given to Prepare and the look expected from them. The caption is UTF-8
// text.
struct TLookCase
{
    int Icon;
    int Buttons;
    const char *Caption;
    bool HasPicture;
    bool Ok, Cancel, No, Yes;
};

TEST_F(MessageBoxTest, EachFlagShowsItsCaptionPictureAndButtons)
{
    // The last row has no icon flag and a button set that matches none of the four buttons, so
    // caption, picture and buttons must all be absent.
    const TLookCase cases[] = {
        {MB_ICONQUESTION, MB_YESNO, "Confirmação", true, false, false, true, true},
        {MB_ICONWARNING, MB_OK, "Aviso", true, true, false, false, false},
        {MB_ICONERROR, MB_OKCANCEL, "Erro", true, true, true, false, false},
        {MB_ICONINFORMATION, MB_YESNOCANCEL, "Informação", true, false, true, true, true},
        {0, MB_ABORTRETRYIGNORE, "", false, false, false, false, false},
    };
    TMessageBoxForm &form = *MessageBoxForm;
    for (const TLookCase &c : cases) {
        // Prepare and show are called directly instead of Execute, so no modal loop starts and no
        // step has to be queued.
        form.Prepare(QStringLiteral("Texto"), c.Icon, c.Buttons);
        // A child widget of a hidden window reports itself as not visible, so the buttons can be
        // checked only while the form is shown.
        form.show();
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.Caption)) << c.Icon;
        EXPECT_EQ(!form.imgDlgIcon->pixmap().isNull(), c.HasPicture) << c.Icon;
        EXPECT_EQ(form.btnOk->isVisible(), c.Ok) << c.Buttons;
        EXPECT_EQ(form.btnCancel->isVisible(), c.Cancel) << c.Buttons;
        EXPECT_EQ(form.btnNo->isVisible(), c.No) << c.Buttons;
        EXPECT_EQ(form.btnYes->isVisible(), c.Yes) << c.Buttons;
        form.hide();
    }
    EXPECT_EQ(form.btnYes->text(), QStringLiteral("&Sim"));
    EXPECT_EQ(form.btnNo->text(), QStringLiteral("&Não"));
    EXPECT_EQ(form.btnCancel->text(), QStringLiteral("&Cancelar"));
    EXPECT_EQ(form.size(), QSize(534, 211));
    EXPECT_EQ(form.btnOk->size(), QSize(125, 40));
    EXPECT_EQ(form.btnOk->focusPolicy(), Qt::NoFocus);
    // The buttons run from right to left: Cancel at the right end.
    form.Prepare(QStringLiteral("Texto"), MB_ICONQUESTION, MB_YESNOCANCEL);
    form.show();
    EXPECT_LT(form.btnYes->x(), form.btnNo->x());
    EXPECT_LT(form.btnNo->x(), form.btnCancel->x());
    form.hide();
}

TEST_F(MessageBoxTest, EnterDoesNotConfirmAQuestion)
{
    Press(Qt::Key_Return);
    EXPECT_FALSE(MsgConfirm(QStringLiteral("Eliminar a tarefa \"Loja\"?")));
    // The form outlives the call, so the default button of the last question can still be read.
    EXPECT_TRUE(MessageBoxForm->btnNo->isDefault());
    Press(Qt::Key_Enter);
    // With Cancel among the buttons, the keypad Enter gives mrCancel, not mrNo.
    EXPECT_EQ(MessageBoxForm->Execute(QStringLiteral("Guardar?"), MB_ICONQUESTION, MB_YESNOCANCEL), mrCancel);
}

TEST_F(MessageBoxTest, KeysGiveTheirAnswers)
{
    struct TKeyCase
    {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        bool Confirmed;
    };
    // S and N answer with or without Shift, and Escape counts as a refusal. Each round queues one
    // key and then asks one question.
    for (const TKeyCase c : {TKeyCase{Qt::Key_S, Qt::NoModifier, true}, TKeyCase{Qt::Key_S, Qt::ShiftModifier, true},
                             TKeyCase{Qt::Key_N, Qt::NoModifier, false}, TKeyCase{Qt::Key_N, Qt::ShiftModifier, false},
                             TKeyCase{Qt::Key_Escape, Qt::NoModifier, false}}) {
        Press(c.Key, c.Modifiers);
        EXPECT_EQ(MsgConfirm(QStringLiteral("Continuar?")), c.Confirmed) << c.Key;
    }
    Click(&TMessageBoxForm::btnYes);
    EXPECT_TRUE(MsgConfirm(QStringLiteral("Continuar?")));
    Click(&TMessageBoxForm::btnNo);
    EXPECT_FALSE(MsgConfirm(QStringLiteral("Continuar?")));
}

TEST_F(MessageBoxTest, AnOkBoxIsTrueOnlyWithOk)
{
    Click(&TMessageBoxForm::btnOk);
    EXPECT_TRUE(MsgWarning(QStringLiteral("A ligação à base de dados perdeu-se!")));
    Press(Qt::Key_Return); // Enter answers Yes, which is not Ok
    EXPECT_FALSE(MsgError(QStringLiteral("Falhou")));
    Press(Qt::Key_Escape);
    EXPECT_FALSE(MsgInformation(QStringLiteral("Concluído")));
    // A box without buttons closes by key.
    Press(Qt::Key_Escape);
    EXPECT_EQ(MessageBoxForm->Execute(QStringLiteral("x"), 0, MB_ABORTRETRYIGNORE), mrCancel);
    EXPECT_TRUE(MessageBoxForm->windowTitle().isEmpty());
}

TEST_F(MessageBoxTest, TheTextIsCopiedWithCtrlCOrADoubleClick)
{
    const QString text = QStringLiteral("Erro ao abrir a base de dados \"lg_geral.fdb\" & outras");
    // Cleared first, so that text left from earlier cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    // Copying leaves the box open, so the step ends with Escape to let MsgError return.
    WhenShown([](TMessageBoxForm &AForm) {
        QTest::keyClick(&AForm, Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(AForm.isVisible()) << "copying does not close the box";
        QTest::keyClick(&AForm, Qt::Key_Escape);
    });
    MsgError(text);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

    QGuiApplication::clipboard()->clear();
    WhenShown([](TMessageBoxForm &AForm) {
        QTest::mouseDClick(AForm.lblMessageText, Qt::LeftButton);
        QTest::keyClick(&AForm, Qt::Key_Escape);
    });
    // The added " 2" tells this copy apart from the one made with the keyboard.
    MsgWarning(text + QStringLiteral(" 2"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text + QStringLiteral(" 2"));
    EXPECT_EQ(MessageBoxForm->lblMessageText->textFormat(), Qt::PlainText) << "& and markup shown as typed";
}

// A carriage return in the text begins a new line, as a line feed does.
TEST_F(MessageBoxTest, ACarriageReturnBreaksTheLine)
{
    QString shown;
    // Capturing by reference works because the step runs inside MsgError, while shown is still in
    // scope.
    WhenShown([&](TMessageBoxForm &AForm) {
        shown = AForm.lblMessageText->text();
        QTest::keyClick(&AForm, Qt::Key_Escape);
    });
    MsgError(QStringLiteral("Erro ao ligar ao SMTP: \rrecusado\r\nde novo\nfim"));
    // The lone \r becomes one \n, the pair \r\n becomes a single \n and not two, and the plain \n
    // stays.
    EXPECT_EQ(shown, QStringLiteral("Erro ao ligar ao SMTP: \nrecusado\nde novo\nfim"));
}

} // namespace
