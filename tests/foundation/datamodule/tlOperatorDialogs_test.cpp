// The operator interface without windows: the message functions, the input queries and the
// scripted answers of a run without a window.

#include "foundation/datamodule/tlOperatorDialogs.h"

#include "foundation/datamodule/MainModule.h"
#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using TQuestionKind = TScriptedOperatorDialogs::TQuestionKind;

// Checks the message boxes and input queries by letting a script play the operator. Most tests
// queue answers on a TScriptedOperatorDialogs, install it with a TOperatorDialogsScope, call the
// free functions and then read the recorded questions from Asked. An answer must be queued before
// the call that uses it; with none left, a message box gives its safe answer and an input counts
// as cancelled. The first test needs no dialogs, as it compares the rules for buttons, answers and
// captions with a table of these rows.
struct TButtonsCase
{
    int Flag;
    bool Ok, Cancel, No, Yes;
    // The answer taken when nobody replies.
    int Safe;
    // The answer given by the Enter key, which need not belong to a visible button: an Ok box
    // gives mrYes.
    int Enter;
};

TEST(MessageBoxRules, ButtonsSafeAnswerAndEnterOfEachFlag)
{
    // The flag 5 and MB_ABORTRETRYIGNORE get none of the four buttons; their safe answer is
    // mrCancel and Enter gives mrYes.
    const TButtonsCase cases[] = {
        {MB_OK, true, false, false, false, mrOk, mrYes},
        {MB_OKCANCEL, true, true, false, false, mrCancel, mrCancel},
        {MB_ABORTRETRYIGNORE, false, false, false, false, mrCancel, mrYes},
        {MB_YESNOCANCEL, false, true, true, true, mrCancel, mrCancel},
        {MB_YESNO, false, false, true, true, mrNo, mrNo},
        {5, false, false, false, false, mrCancel, mrYes},
    };
    for (const TButtonsCase &c : cases) {
        const TMessageBoxButtons b = MessageBoxButtonsOf(c.Flag);
        // The flag is printed on failure, since the loop would otherwise not tell which row went
        // wrong.
        EXPECT_EQ(b.Ok, c.Ok) << c.Flag;
        EXPECT_EQ(b.Cancel, c.Cancel) << c.Flag;
        EXPECT_EQ(b.No, c.No) << c.Flag;
        EXPECT_EQ(b.Yes, c.Yes) << c.Flag;
        EXPECT_EQ(MessageBoxSafeResult(c.Flag), c.Safe) << c.Flag;
        EXPECT_EQ(MessageBoxEnterResult(c.Flag), c.Enter) << c.Flag;
    }
    EXPECT_EQ(MessageBoxCaption(MB_ICONQUESTION), QStringLiteral("Confirmação"));
    EXPECT_EQ(MessageBoxCaption(MB_ICONERROR), QStringLiteral("Erro"));
    EXPECT_EQ(MessageBoxCaption(MB_ICONINFORMATION), QStringLiteral("Informação"));
    EXPECT_EQ(MessageBoxCaption(MB_ICONWARNING), QStringLiteral("Aviso"));
    // A flag without an icon has an empty caption.
    EXPECT_EQ(MessageBoxCaption(0), QString());
}

TEST(MessageFunctions, WithoutDialogsEveryAnswerIsFalse)
{
    // A null pointer stands for a program without any dialogs; even the boxes with only an Ok
    // button then return false.
    TOperatorDialogsScope none(nullptr);
    EXPECT_FALSE(MsgConfirm(QStringLiteral("Apagar?")));
    EXPECT_FALSE(MsgWarning(QStringLiteral("Aviso")));
    EXPECT_FALSE(MsgInformation(QStringLiteral("Info")));
    EXPECT_FALSE(MsgError(QStringLiteral("Erro")));
    QString text = QStringLiteral("antes");
    EXPECT_FALSE(InputQuery(QStringLiteral("C"), QStringLiteral("P"), text, 10));
    // An input that could not be asked must leave the caller's variable as it was.
    EXPECT_EQ(text, QStringLiteral("antes"));
}

TEST(MessageFunctions, EachBoxAsksWithItsIconAndButtonsAndReadsItsAnswer)
{
    // Declared before the scope, so it is destroyed after it and the installed pointer stays valid
    // for the scope's whole life.
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    QStringList echoed;
    dialogs.Echo = [&](const QString &ALine) { echoed << ALine; };

    // Each queued answer serves one question, which is why the third confirmation below finds
    // none.
    dialogs.AnswerMessageBox(mrYes);
    EXPECT_TRUE(MsgConfirm(QStringLiteral("Eliminar a tarefa?")));
    dialogs.AnswerMessageBox(mrNo);
    EXPECT_FALSE(MsgConfirm(QStringLiteral("Eliminar a tarefa?")));
    EXPECT_FALSE(MsgConfirm(QStringLiteral("Sem resposta"))) << "unanswered: the safe answer";
    EXPECT_TRUE(MsgWarning(QStringLiteral("Atenção"))) << "unanswered: Ok";
    dialogs.AnswerMessageBox(mrYes); // what Enter gives on an Ok box
    // An Ok box returns true only for mrOk, so the mrYes that Enter gives counts as false.
    EXPECT_FALSE(MsgError(QStringLiteral("Falhou")));
    dialogs.AnswerMessageBox(mrOk);
    EXPECT_TRUE(MsgInformation(QStringLiteral("Concluído")));

    const QList<TScriptedOperatorDialogs::TQuestion> &asked = dialogs.Asked();
    // Unanswered questions are recorded as well: three confirmations, a warning, an error and an
    // information make six.
    ASSERT_EQ(asked.size(), 6);
    EXPECT_EQ(asked[0].IconFlag, MB_ICONQUESTION);
    EXPECT_EQ(asked[0].ButtonsFlag, MB_YESNO);
    EXPECT_EQ(asked[0].Caption, QStringLiteral("Confirmação"));
    // The third question had no answer queued, and the safe one, mrNo, is what gets recorded.
    EXPECT_EQ(asked[2].Result, mrNo);
    EXPECT_EQ(asked[3].IconFlag, MB_ICONWARNING);
    EXPECT_EQ(asked[3].ButtonsFlag, MB_OK);
    EXPECT_EQ(asked[4].IconFlag, MB_ICONERROR);
    EXPECT_EQ(asked[5].IconFlag, MB_ICONINFORMATION);
    // An echoed line is the caption, a colon and the text; the lines follow the order of the
    // questions, so index 4 is the error.
    EXPECT_EQ(echoed.first(), QStringLiteral("Confirmação: Eliminar a tarefa?"));
    EXPECT_EQ(echoed.at(4), QStringLiteral("Erro: Falhou"));
}

TEST(InputQueries, AnsweredValuesComeBackAndCancelledOnesLeaveTheValue)
{
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);

    QString text = QStringLiteral("inicial");
    dialogs.AnswerInput(QStringLiteral("Loja Norte"));
    EXPECT_TRUE(InputQuery(QStringLiteral("Tarefa"), QStringLiteral("Nome:"), text, -1));
    EXPECT_EQ(text, QStringLiteral("Loja Norte"));
    // A cancellation is queued like an answer and used up by the next input.
    dialogs.CancelInput();
    EXPECT_FALSE(InputQuery(QStringLiteral("Tarefa"), QStringLiteral("Nome:"), text, 40));
    // The text from the previous answer is still there, because a cancelled query does not write
    // to it.
    EXPECT_EQ(text, QStringLiteral("Loja Norte"));

    // The type of the variable selects the overload, and with it the kind of input recorded: int,
    // double, QDate and QDateTime each have their own.
    int number = 3;
    dialogs.AnswerInput(12);
    EXPECT_TRUE(InputQuery(QStringLiteral("N"), QStringLiteral("Dias:"), number));
    EXPECT_EQ(number, 12);
    double value = 0;
    dialogs.AnswerInput(1234.56789012);
    EXPECT_TRUE(InputQuery(QStringLiteral("V"), QStringLiteral("Valor:"), value));
    EXPECT_DOUBLE_EQ(value, 1234.56789012);
    QDate date(2024, 1, 1);
    dialogs.AnswerInput(QDate(2024, 3, 31));
    EXPECT_TRUE(InputQuery(QStringLiteral("D"), QStringLiteral("Data:"), date));
    EXPECT_EQ(date, QDate(2024, 3, 31));
    QDateTime moment;
    dialogs.AnswerInput(QDateTime(QDate(2024, 3, 31), QTime(1, 30)));
    // The last argument says whether a time is asked for; true keeps 01:30.
    EXPECT_TRUE(InputQuery(QStringLiteral("D"), QStringLiteral("Data:"), moment, true));
    EXPECT_EQ(moment, QDateTime(QDate(2024, 3, 31), QTime(1, 30)));
    // The same moment is queued again, but this time the query drops 01:30 and returns midnight.
    dialogs.AnswerInput(QDateTime(QDate(2024, 3, 31), QTime(1, 30)));
    EXPECT_TRUE(InputQuery(QStringLiteral("D"), QStringLiteral("Data:"), moment, false));
    EXPECT_EQ(moment, QDateTime(QDate(2024, 3, 31), QTime(0, 0))) << "without time the date alone";
    EXPECT_FALSE(InputQuery(QStringLiteral("D"), QStringLiteral("Data:"), date)) << "nothing queued: cancelled";

    const auto &asked = dialogs.Asked();
    ASSERT_GE(asked.size(), 2);
    EXPECT_EQ(asked[0].MaxLength, 0) << "a negative length is no limit";
    EXPECT_EQ(asked[1].MaxLength, 40);
    // The indexes follow the order of the calls: two texts, then the number, the decimal, the date
    // and the moment.
    EXPECT_EQ(asked[2].InputKind, TInputKind::Integer);
    EXPECT_EQ(asked[3].InputKind, TInputKind::Decimal);
    EXPECT_EQ(asked[4].InputKind, TInputKind::Date);
    EXPECT_EQ(asked[5].InputKind, TInputKind::DateTime);
}

TEST(InputQueries, APasswordIsAskedMaskedAndNeverRecorded)
{
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    QStringList echoed;
    dialogs.Echo = [&](const QString &ALine) { echoed << ALine; };
    QString password;
    dialogs.AnswerInput(QStringLiteral("S3gr3do"));
    EXPECT_TRUE(InputQueryPassword(QStringLiteral("Administrador"), QStringLiteral("Palavra-passe:"), password, 0));
    EXPECT_EQ(password, QStringLiteral("S3gr3do"));
    // The question itself is recorded with its caption and prompt; it is the typed value that must
    // not appear.
    ASSERT_EQ(dialogs.Asked().size(), 1);
    const auto &q = dialogs.Asked()[0];
    EXPECT_EQ(q.InputKind, TInputKind::Password);
    EXPECT_EQ(q.Caption, QStringLiteral("Administrador"));
    EXPECT_EQ(q.Text, QStringLiteral("Palavra-passe:"));
    // Message boxes send a line to Echo, whereas a password query must send nothing at all.
    EXPECT_TRUE(echoed.isEmpty());
}

TEST(InputQueries, ALookupOffersTheRowsOfTheWorkDatabase)
{
    tltest::TErpDatabase erp;
    std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(erp.path()));
    // The rows go in through a separate connection and must be visible to the data module's
    // WorkDatabase later.
    db->Execute(QStringLiteral("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (3, 'Central')"));
    db->Execute(QStringLiteral("INSERT INTO TAB_ARMAZENS (ID, NOME) VALUES (4, 'Loja Nº 2')"));
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    QVariant value = 3;
    // MyDM is not set yet, so there is no connection to read rows from. The query returns false
    // and records nothing, as the count of one further down shows.
    EXPECT_FALSE(InputQueryLookup(QStringLiteral("Armazém"), QStringLiteral("Escolha:"), value,
                                  QStringLiteral("TAB_ARMAZENS"), QStringLiteral("ID"), QStringLiteral("ID;NOME")))
        << "no data module";

    TMyDM dm;
    // The global pointer now refers to a local object, so it has to be cleared before this test
    // ends.
    MyDM = &dm;
    dm.WorkDatabase->SetDBName(erp.path());
    // The parameters of the working connection are copied before Open, which needs them to log in.
    dm.WorkDatabase->DBParams() = db->DBParams();
    dm.WorkDatabase->Open();
    dialogs.AnswerInput(4);
    EXPECT_TRUE(InputQueryLookup(QStringLiteral("Armazém"), QStringLiteral("Escolha:"), value,
                                 QStringLiteral("TAB_ARMAZENS"), QStringLiteral("ID"), QStringLiteral("ID;NOME")));
    EXPECT_EQ(value.toInt(), 4);
    ASSERT_EQ(dialogs.Asked().size(), 1);
    // Each item pairs the key with one text for each field in "ID;NOME", so warehouse 3 gives "3"
    // and "Central".
    const QList<TLookupItem> expected{{3, {QStringLiteral("3"), QStringLiteral("Central")}},
                                      {4, {QStringLiteral("4"), QStringLiteral("Loja Nº 2")}}};
    EXPECT_EQ(dialogs.Asked()[0].LookupItems, expected);
    // A table name that is more than a plain name is refused with EDatabaseError. A well-formed
    // name of a table that does not exist gives EFIBError instead.
    EXPECT_THROW(InputQueryLookup(QStringLiteral("A"), QStringLiteral("B"), value,
                                  QStringLiteral("TAB_ARMAZENS; DROP TABLE X"), QStringLiteral("ID"),
                                  QStringLiteral("NOME")),
                 EDatabaseError);
    EXPECT_THROW(InputQueryLookup(QStringLiteral("A"), QStringLiteral("B"), value, QStringLiteral("NAO_EXISTE"),
                                  QStringLiteral("ID"), QStringLiteral("NOME")),
                 EFIBError);
    // Without this the pointer would outlive dm, and later tests would reach a destroyed object.
    MyDM = nullptr;
}

// Calls the dialogs object directly, so no scope is needed.
TEST(ScriptedDialogs, FileChoicesAndAlertsAreAnsweredInOrder)
{
    TScriptedOperatorDialogs dialogs;
    dialogs.AnswerFileName(QStringLiteral("/tmp/a.vcf"));
    EXPECT_EQ(dialogs.ChooseOpenFileName(QStringLiteral("Abrir"), QStringLiteral("*.vcf")),
              QStringLiteral("/tmp/a.vcf"));
    // The one queued file name is used up, so this choice counts as cancelled and gives an empty
    // name.
    EXPECT_EQ(dialogs.ChooseSaveFileName(QStringLiteral("Guardar"), QStringLiteral("*.vcf")), QString());
    // An alert needs no answer but is recorded like a question, with its number kept in IconFlag.
    dialogs.ShowAlert(QStringLiteral("Trovelink"), QStringLiteral("A executar a tarefa Loja"), 3);
    ASSERT_EQ(dialogs.Asked().size(), 3);
    EXPECT_EQ(dialogs.Asked()[0].Kind, TQuestionKind::OpenFile);
    EXPECT_EQ(dialogs.Asked()[1].Kind, TQuestionKind::SaveFile);
    EXPECT_EQ(dialogs.Asked()[2].Kind, TQuestionKind::Alert);
    EXPECT_EQ(dialogs.Asked()[2].IconFlag, 3);
}

} // namespace
