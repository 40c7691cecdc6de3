// The one-value dialogs: text, date-time interval and data-set filter, driven through their
// widgets; the filter on a real Firebird dataset and on an in-memory table.

#include "shell/tlDataSetFilter.h"
#include "shell/ufrmDataSetFilter.h"
#include "shell/ufrmDateTimeInterval.h"
#include "shell/ufrmTextBox.h"
#include "shell/tlApplication.h"

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/dialogs/tlFileDialog.h"
#include "platform/core/tlErrors.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/FBTestDatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// What the operator does once the modal dialog is up.
void WhenShown(QWidget *ADialog, std::function<void()> AStep)
{
    // The timer fires only when an event loop runs, here the one inside the modal Execute that
    // follows. So this must be called before Execute, whatever the step captures by reference must
    // live until Execute returns, and the step has to close the dialog or Execute would go on
    // waiting.
    QTimer::singleShot(0, qApp, [ADialog, AStep = std::move(AStep)] {
        ASSERT_TRUE(ADialog->isVisible());
        AStep();
    });
}

TEST(TextBox, EnterAcceptsTheEditedTextAndCancelKeepsTheValue)
{
    TTrovelnkTextBoxForm form;
    QString value = QStringLiteral("sede@exemplo.pt");
    WhenShown(&form, [&] {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Endereço de correio?"));
        EXPECT_EQ(form.focusWidget(), form.teValor);
        EXPECT_EQ(form.teValor->text(), QStringLiteral("sede@exemplo.pt"));
        // With the whole text selected, the first key typed replaces the old address instead of
        // adding to it.
        form.teValor->selectAll();
        QTest::keyClicks(form.teValor, QStringLiteral("loja 2@exemplo.pt"));
        QTest::keyClick(form.teValor, Qt::Key_Return);
    });
    EXPECT_TRUE(form.Execute(QStringLiteral("Endereço de correio?"), value));
    EXPECT_EQ(value, QStringLiteral("loja 2@exemplo.pt"));

    // The same form is run again with the accepted value. An "x" is typed before Cancel, so an
    // unchanged value shows that the edit was dropped and not that nothing had been edited.
    WhenShown(&form, [&] {
        QTest::keyClicks(form.teValor, QStringLiteral("x"));
        QTest::mouseClick(form.btnCancelar, Qt::LeftButton);
    });
    EXPECT_FALSE(form.Execute(QStringLiteral("Pasta?"), value));
    EXPECT_EQ(value, QStringLiteral("loja 2@exemplo.pt"));
}

TEST(DateTimeInterval, AcceptsBothValuesEvenInReverseOrder)
{
    TTrovelnkDateTimeIntervalForm form;
    QDateTime from(QDate(2024, 3, 31), QTime(12, 0));
    // The end already lies before the start here, 1 March against 31 March, and the dialog must
    // open with the pair as given.
    QDateTime to(QDate(2024, 3, 1), QTime(8, 30));
    WhenShown(&form, [&] {
        EXPECT_EQ(form.focusWidget(), form.deFrom);
        EXPECT_EQ(form.deFrom->text(), QStringLiteral("2024-03-31 12:00:00"));
        // Only the end is edited, to a leap day still earlier than before. The start must come
        // back as it went in, and neither value may be swapped or adjusted to fit the other.
        form.deTo->setDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)));
        QTest::mouseClick(form.btnAceitar, Qt::LeftButton);
    });
    EXPECT_TRUE(form.Execute(QStringLiteral("Indique o periodo de execução da tarefa!"), from, to));
    EXPECT_EQ(from, QDateTime(QDate(2024, 3, 31), QTime(12, 0)));
    EXPECT_EQ(to, QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))) << "the end before the start, unchanged";
}

// The window manager draws the caption in the title bar beside the window's icon and buttons:
// the dialog is wide enough for all of it, not cut to "Indique o p... da tarefa!".
TEST(DateTimeInterval, IsWideEnoughForItsWholeCaption)
{
    TTrovelnkDateTimeIntervalForm form;
    const QString caption = QStringLiteral("Indique o periodo de execução da tarefa!");
    QDateTime from(QDate(2024, 3, 1), QTime(8, 0));
    QDateTime to = from;
    int width = 0;
    WhenShown(&form, [&] {
        // The width is read inside the step, when Execute has been given the caption and the
        // dialog is on screen; before that the form could not have been sized for this text.
        width = form.width();
        QTest::mouseClick(form.btnCancelar, Qt::LeftButton);
    });
    EXPECT_FALSE(form.Execute(caption, from, to));
    QFont title = form.font();
    // Bold stands in for the title bar's font, which the widget does not know, and normally gives
    // the larger estimate. With a text height of 16 pixels, the margin added below is 4 * 16 = 64
    // pixels.
    title.setBold(true);
    const QFontMetrics metrics(title);
    // The icon and three buttons take at least a square of the bar's height each.
    EXPECT_GE(width, metrics.horizontalAdvance(caption) + 4 * metrics.height()) << width;
}

TEST(DateTimeInterval, AnEmptiedFieldIsRefusedWithAPlainMessage)
{
    TScriptedOperatorDialogs dialogs;
    // While the scope is in force, the refusal message goes to the scripted dialogs, which record
    // it for the checks after Execute. A real message box would wait for a person in the middle of
    // the step.
    TOperatorDialogsScope scope(&dialogs);
    TTrovelnkDateTimeIntervalForm form;
    QDateTime from(QDate(2024, 1, 1), QTime(0, 0));
    QDateTime to(QDate(2024, 1, 2), QTime(0, 0));
    WhenShown(&form, [&] {
        // The operator empties the start.
        auto *text = form.deFrom->findChild<QLineEdit *>();
        // The inner line edit is found as a child because Qt keeps the date editor's own accessor
        // protected. The assertion leaves only this step, before the pointer is used.
        ASSERT_NE(text, nullptr);
        text->setText(QString());
        EXPECT_FALSE(form.deFrom->hasAcceptableInput()) << form.deFrom->text().toStdString();
        QTest::mouseClick(form.btnAceitar, Qt::LeftButton);
        // The refused OK has not ended Execute, so the step still needs Cancel to let it return.
        EXPECT_TRUE(form.isVisible()) << "the dialog stays open";
        QTest::mouseClick(form.btnCancelar, Qt::LeftButton);
    });
    EXPECT_FALSE(form.Execute(QStringLiteral("Período"), from, to));
    EXPECT_EQ(from, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    // Asserted rather than expected, since first() below needs a list that is not empty.
    ASSERT_EQ(dialogs.Asked().size(), 1);
    EXPECT_EQ(dialogs.Asked().first().Text, QStringLiteral("Os valor introduzidos não são válidos!"));
    EXPECT_EQ(dialogs.Asked().first().IconFlag, 0) << "a plain message";
}

// ---------------------------------------------------------------- the filter dialog

class FilterDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Three ordinary columns and four with the TL$ prefix; the first filter test expects only
        // the ordinary ones to be offered.
        fDb.Exec(QStringLiteral("CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), "
                                "SALDO NUMERIC(15,2), TL$STAMP TIMESTAMP, TL$FLAG SMALLINT, "
                                "TL$UUID_CREATE CHAR(16) CHARACTER SET OCTETS, "
                                "TL$UUID_UPDATE CHAR(16) CHARACTER SET OCTETS)"));
        // The rows are chosen so that each filter gives its own set: 'A%' finds 1 and 2, 'Al%'
        // only 2, and SALDO > 15 finds 2 and 3. The name in row 3 holds a quote, written twice in
        // SQL, to test the quoting of values.
        fDb.Exec(QStringLiteral("INSERT INTO CLIENTES (ID, NOME, SALDO) VALUES (1, 'Ana', 10)"));
        fDb.Exec(QStringLiteral("INSERT INTO CLIENTES (ID, NOME, SALDO) VALUES (2, 'Alberto', 20)"));
        fDb.Exec(QStringLiteral("INSERT INTO CLIENTES (ID, NOME, SALDO) VALUES (3, 'Bruno O''Neil', 30)"));
        fTR.SetDefaultDatabase(&fDb.Db());
        fDataSet.SetDatabase(&fDb.Db());
        fDataSet.SetTransaction(&fTR);
        // The data set starts the transaction itself when it opens, so the fixture never starts
        // one.
        fDataSet.SetOptions(poStartTransaction | poTrimCharFields);
        fDataSet.SetSelectSQL(QStringLiteral("SELECT * FROM CLIENTES"));
        fDataSet.Open();
        // The form is a single global object that every test of this fixture reaches through
        // Form(). A failed assertion in SetUp keeps the test body from running with no form behind
        // that pointer.
        ASSERT_TRUE(EnsureDataSetFilterForm());
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the form goes while the
    // data set it worked on still exists. The next test then begins with a new form.
    void TearDown() override { FreeDataSetFilterForm(); }
    static TTrovelinkDataSetFilterForm &Form() { return *TrovelinkDataSetFilterForm; }
    static std::set<int> Ids(TDataSet &ADataSet)
    {
        // Walks the data set to its end, so the cursor does not stay where it was. The set makes
        // the comparison independent of row order, which the SELECT does not fix.
        std::set<int> ids;
        for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
            ids.insert(ADataSet.FieldByName(QStringLiteral("ID"))->Value().toInt());
        return ids;
    }
    static void AddCondition(const QString &AField, const QString &AOperator, const QString &AValue)
    {
        // Builds a condition as the operator would, through the widgets and the add button.
        // Conditions accumulate in the filter text, and the join used is whatever cbJoin holds at
        // the click.
        TtlFilterControl &control = *Form().cxDBFilterControl1;
        control.cbField->setCurrentText(AField);
        control.cbOperator->setCurrentText(AOperator);
        control.teValue->setText(AValue);
        QTest::mouseClick(control.btnAdd, Qt::LeftButton);
    }

    // Members are destroyed in reverse order: the data set first, then its transaction, and the
    // database both depend on last.
    tltest::TTestDatabase fDb;
    TpFIBTransaction fTR;
    TpFIBDataSet fDataSet;
};

TEST_F(FilterDialog, AFirebirdFilterBecomesPartOfTheWhereClause)
{
    WhenShown(&Form(), [] {
        EXPECT_EQ(Form().windowTitle(), QStringLiteral("Construção de Filtro"));
        EXPECT_EQ(Form().lblTitle->text(), QStringLiteral("Filtro de exportação: CLIENTES"));
        QStringList fields;
        for (int i = 0; i < Form().cxDBFilterControl1->cbField->count(); ++i)
            fields << Form().cxDBFilterControl1->cbField->itemText(i);
        EXPECT_EQ(fields, (QStringList{QStringLiteral("ID"), QStringLiteral("NOME"), QStringLiteral("SALDO")}))
            << "sorted, without the change-tracking columns";
        AddCondition(QStringLiteral("NOME"), QStringLiteral("LIKE"), QStringLiteral("A%"));
        // The second entry joins with OR, as the expected text below shows. It is chosen after the
        // first condition because it links the next one to the text already there.
        Form().cxDBFilterControl1->cbJoin->setCurrentIndex(1);
        // The quote is typed once; the filter text must hold it doubled, as 'Bruno O''Neil', or
        // the SQL string would end after the O.
        AddCondition(QStringLiteral("NOME"), QStringLiteral("="), QStringLiteral("Bruno O'Neil"));
        QTest::mouseClick(Form().btnOK, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().Execute(&fDataSet, QStringLiteral("Filtro de exportação: CLIENTES"), QString()));
    EXPECT_EQ(CurrentFilterText(fDataSet), QStringLiteral("(NOME LIKE 'A%') OR (NOME = 'Bruno O''Neil')"));
    // Rows 1 and 2 come from the LIKE and row 3 from the name. With AND in place of OR the result
    // would be empty.
    EXPECT_EQ(Ids(fDataSet), (std::set<int>{1, 2, 3}));

    // Opening again shows the filter; narrowing it, then "Limpar" and OK removes it.
    WhenShown(&Form(), [] {
        EXPECT_EQ(Form().cxDBFilterControl1->FilterText(),
                  QStringLiteral("(NOME LIKE 'A%') OR (NOME = 'Bruno O''Neil')"));
        // Replaces the whole text by hand, without the condition widgets: OK takes what the memo
        // holds. 'Al%' keeps Alberto and drops Ana.
        Form().cxDBFilterControl1->meFilter->setPlainText(QStringLiteral("NOME LIKE 'Al%'"));
        QTest::mouseClick(Form().btnOK, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().Execute(&fDataSet, QStringLiteral("Filtro"), CurrentFilterText(fDataSet)));
    EXPECT_EQ(Ids(fDataSet), std::set<int>{2});

    WhenShown(&Form(), [] {
        // This button only empties the text and leaves the dialog open. The data set changes at
        // OK, where an empty text means no filter and all three rows return.
        QTest::mouseClick(Form().btnLimpar, Qt::LeftButton);
        EXPECT_TRUE(Form().isVisible());
        EXPECT_TRUE(Form().cxDBFilterControl1->FilterText().isEmpty());
        QTest::mouseClick(Form().btnOK, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().Execute(&fDataSet, QStringLiteral("Filtro"), CurrentFilterText(fDataSet)));
    EXPECT_TRUE(CurrentFilterText(fDataSet).isEmpty());
    EXPECT_EQ(Ids(fDataSet), (std::set<int>{1, 2, 3}));
}

TEST_F(FilterDialog, CancelKeepsTheFilterTheDataSetHas)
{
    // The filter is set without the dialog, so the data set already has one when the form opens.
    ApplyDataSetFilter(fDataSet, QStringLiteral("SALDO > 15"));
    WhenShown(&Form(), [] {
        // If this text were applied, the rows would be {1}; finding {2, 3} afterwards proves that
        // the earlier filter is still in force.
        Form().cxDBFilterControl1->meFilter->setPlainText(QStringLiteral("ID = 1"));
        QTest::mouseClick(Form().btnCancelar, Qt::LeftButton);
    });
    EXPECT_FALSE(Form().Execute(&fDataSet, QStringLiteral("Filtro"), CurrentFilterText(fDataSet)));
    EXPECT_EQ(CurrentFilterText(fDataSet), QStringLiteral("SALDO > 15"));
    EXPECT_EQ(Ids(fDataSet), (std::set<int>{2, 3}));
}

TEST_F(FilterDialog, AFilterTheDataSetRefusesKeepsTheDialogOpenAndTheOldFilter)
{
    TScriptedOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    ApplyDataSetFilter(fDataSet, QStringLiteral("SALDO > 15"));
    WhenShown(&Form(), [&dialogs] {
        // The table has no such column, so the filter is refused only when the data set tries it
        // at OK.
        Form().cxDBFilterControl1->meFilter->setPlainText(QStringLiteral("NAO_EXISTE = 1"));
        QTest::mouseClick(Form().btnOK, Qt::LeftButton);
        EXPECT_TRUE(Form().isVisible()) << "the operator can mend the filter";
        EXPECT_EQ(dialogs.MessageTexts().size(), 1);
        EXPECT_EQ(Form().cxDBFilterControl1->FilterText(), QStringLiteral("NAO_EXISTE = 1"));
        QTest::mouseClick(Form().btnCancelar, Qt::LeftButton);
    });
    EXPECT_FALSE(Form().Execute(&fDataSet, QStringLiteral("Filtro"), CurrentFilterText(fDataSet)));
    EXPECT_EQ(CurrentFilterText(fDataSet), QStringLiteral("SALDO > 15"));
    // Trying a filter can close the data set. After the refusal it must be open again with the old
    // filter, not just remember its text.
    EXPECT_TRUE(fDataSet.Active());
    EXPECT_EQ(Ids(fDataSet), (std::set<int>{2, 3}));
}

TEST_F(FilterDialog, AnInMemoryTableGetsAFilterTextWithoutLike)
{
    TkbmMemTable table;
    table.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    table.FieldDefs().Add(QStringLiteral("NOME"), ftString, 40);
    table.Open();
    // Both pairs deduce the same type, an int with a pointer to UTF-16 text, which the braced list
    // needs in order to be looped over.
    for (const auto &[id, name] : {std::pair{1, u"Ana"}, std::pair{2, u"Rui"}}) {
        table.Append();
        table.FieldByName(QStringLiteral("ID"))->SetValue(id);
        table.FieldByName(QStringLiteral("NOME"))->SetValue(QString::fromUtf16(name));
        table.Post();
    }
    EXPECT_EQ(FilterSyntaxOf(table).AnyChars, QLatin1Char('*'));
    EXPECT_FALSE(FilterOperators(table).contains(QStringLiteral("LIKE")));
    // LIKE is missing from the operators offered, and asking for it directly is refused as well,
    // so the rule does not rest on the list alone.
    EXPECT_THROW(FilterConditionText(table, QStringLiteral("NOME"), QStringLiteral("LIKE"), QStringLiteral("A*")),
                 EDatabaseError);
    WhenShown(&Form(), [] {
        AddCondition(QStringLiteral("NOME"), QStringLiteral("="), QStringLiteral("Rui"));
        QTest::mouseClick(Form().btnOK, Qt::LeftButton);
    });
    ASSERT_TRUE(Form().Execute(&table, QStringLiteral("Filtro"), QString()));
    // For this kind of table the condition goes into the Filter property with Filtered switched
    // on, where the Firebird data set gets it in its WHERE clause.
    EXPECT_EQ(table.Filter(), QStringLiteral("(NOME = 'Rui')"));
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(Ids(table), std::set<int>{2});
}

TEST(FilterConditions, ValuesAreWrittenForTheirFieldAndBadOnesRefused)
{
    TkbmMemTable table;
    table.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    table.FieldDefs().Add(QStringLiteral("SALDO"), ftBCD, 2);
    table.FieldDefs().Add(QStringLiteral("TL$STAMP"), ftDateTime);
    table.Open();
    // A decimal comma as typed in Portuguese is accepted and written as a point, which the filter
    // syntax needs.
    EXPECT_EQ(FilterConditionText(table, QStringLiteral("SALDO"), QStringLiteral(">="), QStringLiteral("12,5")),
              QStringLiteral("SALDO >= 12.5"));
    // This operator takes no value, so the empty one is neither refused nor written out.
    EXPECT_EQ(FilterConditionText(table, QStringLiteral("ID"), QStringLiteral("IS NULL"), QString()),
              QStringLiteral("ID IS NULL"));
    // The value must be a whole number for an integer field. Copied as it stands, it would give ID
    // = 1 OR 1=1, which is true for every row.
    EXPECT_THROW(FilterConditionText(table, QStringLiteral("ID"), QStringLiteral("="), QStringLiteral("1 OR 1=1")),
                 EDatabaseError);
    EXPECT_THROW(FilterConditionText(table, QStringLiteral("TL$STAMP"), QStringLiteral("="), QStringLiteral("x")),
                 EDatabaseError);
    // The field name is checked against the table too; this one is not among its columns.
    EXPECT_THROW(FilterConditionText(table, QStringLiteral("NADA"), QStringLiteral("="), QStringLiteral("x")),
                 EDatabaseError);
}

// ---------------------------------------------------------------- Qt's own dialogs

// Qt's texts in European Portuguese where a catalogue has the word, whatever the session's
// locale: the names of file types Qt 6 asks for under a context of its own, the words only the
// Brazilian catalogue has in Brazilian forms, a misspelling of the European one.
TEST(QtTexts, AreEuropeanPortugueseWhereACatalogueHasTheWord)
{
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance())) << "Debian's qt6-translations-l10n";
    const struct
    {
        // These three together are the key of a catalogue lookup. The disambiguation is null where
        // Qt's source gives none, and "Folder" needs its own to be found.
        const char *Context, *Source, *Disambiguation;
        QString Said;
    } cases[] = {
        {"QAbstractFileIconProvider", "Folder", "All other platforms", QStringLiteral("Pasta")},
        {"QAbstractFileIconProvider", "Drive", nullptr, QStringLiteral("Unidade")},
        {"QAbstractFileIconProvider", "%1 File", nullptr, QStringLiteral("Ficheiro %1")},
        {"QFileDialog", "Files of type:", nullptr, QStringLiteral("Ficheiros do tipo:")},
        {"QFileDialog", "Files", nullptr, QStringLiteral("Ficheiros")},
        {"QFileDialog", "Are you sure you want to delete '%1'?", nullptr, QStringLiteral("Deseja mesmo apagar '%1'?")},
        {"QPlatformTheme", "Save", nullptr, QStringLiteral("Guardar")},
        // The European catalogue first, the Brazilian one for what it lacks.
        {"QFileDialog", "&Save", nullptr, QStringLiteral("&Gravar")},
        {"QFileDialog", "File &name:", nullptr, QStringLiteral("&Nome do Ficheiro:")},
        {"QPlatformTheme", "Cancel", nullptr, QStringLiteral("Cancelar")},
    };
    // When no catalogue has the text, translate() returns the source, so a missing entry shows up
    // as English in the failure.
    for (const auto &c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.Context, c.Source, c.Disambiguation), c.Said) << c.Source;
    // A default-constructed QLocale takes the application's default locale, so the installation
    // must have set that as well as loaded the catalogues.
    EXPECT_EQ(QLocale().monthName(3), QStringLiteral("março"));
}

// The file chooser is Qt's own, in Portuguese, and dates its files in the program's one form,
// not in the session's locale ("10 Mar 2024" under the POSIX one).
TEST(FileChooser, NamesFoldersAndDatesFilesAsTheProgramDoes)
{
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    tltest::TTempFolder folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("loja1")));
    QFile file(folder.filePath(QStringLiteral("loja.fdb")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    ASSERT_TRUE(file.flush()) << "the write comes before the time is set";
    // The seconds are not zero, so a date form that leaves them out would fail the comparison
    // below.
    const QDateTime modified(QDate(2024, 3, 10), QTime(8, 30, 15));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    QFileDialog dialog(nullptr, QStringLiteral("Base de dados"), folder.path());
    PrepareFileDialog(dialog);
    // Only the detail view, a tree, has the columns for type and date that are checked below.
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto *view = dialog.findChild<QTreeView *>();
    ASSERT_NE(view, nullptr);
    // Looks a name up in the first column below the view's root, which is the folder on show, and
    // gives -1 while it is not listed.
    const auto row = [&](const QString &AName) {
        const QAbstractItemModel &model = *view->model();
        for (int i = 0; i < model.rowCount(view->rootIndex()); ++i)
            if (model.index(i, 0, view->rootIndex()).data().toString() == AName)
                return i;
        return -1;
    };
    // Qt lists a folder in the background, so the rows arrive later. The wait ends as soon as both
    // are there, or after 500 turns of 10 ms, about five seconds; qWait keeps the event loop
    // running so that they can arrive.
    for (int i = 0; i < 500 && (row(QStringLiteral("loja1")) < 0 || row(QStringLiteral("loja.fdb")) < 0); ++i)
        QTest::qWait(10);
    const QAbstractItemModel &model = *view->model();
    // Looked up afresh after the wait, because a row's number can change as entries are added and
    // sorted.
    const int sub = row(QStringLiteral("loja1"));
    const int fdb = row(QStringLiteral("loja.fdb"));
    ASSERT_GE(sub, 0);
    ASSERT_GE(fdb, 0);
    // The model's columns are name, size, type and date from 0 on, so 2 is the type and 3 the time
    // of the last change.
    EXPECT_EQ(model.index(sub, 2, view->rootIndex()).data().toString(), QStringLiteral("Pasta"));
    EXPECT_EQ(model.index(fdb, 3, view->rootIndex()).data().toString(), QStringLiteral("2024-03-10 08:30:15"));
    dialog.reject();
}

// The program's choosers open that dialog and give back the file chosen.
TEST(FileChooser, ProposesTheFileToSaveAndGivesTheOneChosen)
{
    tltest::TTempFolder folder;
    const QString proposed = folder.filePath(QStringLiteral("lista.ini"));
    bool prepared = false;
    // The chooser below blocks in its own event loop, and the timer acts from inside it. The
    // dialog is created within that call, so the step finds it as the active modal widget.
    QTimer::singleShot(0, qApp, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Both are signs of the program's preparation: Qt's own dialog instead of the desktop's,
        // and a proxy model over the file list.
        prepared = dialog->testOption(QFileDialog::DontUseNativeDialog) && dialog->proxyModel();
        // value(0) gives an empty string for an empty list, so a missing proposal fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(dialog->selectedFiles().value(0), proposed);
        // accept() is protected in QFileDialog, but it is a slot and can be invoked by name. The
        // proposed file does not exist in the new folder, so no question about overwriting comes
        // up.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(
        ChooseFileToSave(nullptr, QStringLiteral("Ficheiro INI"), proposed, QStringLiteral("Ficheiros INI (*.ini)")),
        proposed);
    // Still false if the step never ran or stopped at its assertion, so this also shows that the
    // dialog was really inspected.
    EXPECT_TRUE(prepared);
}

} // namespace
