// The task editor on a real installation and the stand-in ERP database behind the private
// test server, its widgets driven as the operator drives them while the dialog is open.

#include "shell/TrovelinkTaskDlg.h"

#include "engine/families/tlTEEntities.h"
#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlRegisteredClasses.h"
#include "engine/tlTaskClasses.h"
#include "engine/tlTaskExecuter.h"
#include "foundation/util/tlIniFile.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"
#include "shell/TrovelinkMainForm.h"
#include "shell/ccTreeView.h"
#include "shell/tlMailTestTransporter.h"
#include "shell/tlShellForms.h"
#include "shell/ufrmDataSetFilter.h"
#include "shell/ufrmTextBox.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/MailTestServer.h"
#include "tests/platform/FBTestDatabase.h"
#include "tests/shell/MainFormTestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

using namespace Qt::StringLiterals;

namespace {

using TWhileOpen = std::function<void(TTrovelinkTaskForm &)>;

// Runs AStep once the modal dialog AOwner opens is showing.
void WhenShown(QObject *AOwner, std::function<void()> AStep)
{
    // A zero timer fires when an event loop next turns, and that is the loop the modal dialog
    // starts after this call. So this must be called before the statement that opens the dialog,
    // which blocks until the dialog is closed. AOwner is the timer's context: if it is destroyed
    // first, the step is dropped and its captured references are not touched.
    QTimer::singleShot(0, AOwner, std::move(AStep));
}

// Each test gets a shell installation and an ERP database of its own, seeded with two series and
// two branches. A test makes a task with fShell, passes it to Edit with a step that acts on the
// open form, then checks the task, the messages shown or, over a separate connection, the database
// itself.
class TaskEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The connection is kept in the fixture but closed after the seeding. A test that needs
        // more rows later opens it again, as the one on the ARTIGOS family does once the tracking
        // is installed.
        fErpDb = tltest::ServerConnection(fShell.Erp.path());
        fErpDb->Open();
        // Tests rely on these rows and on their order: in the series combo row 0 is "A - Série A"
        // and row 1 is B, and in the branch combo row 1 is 002. Another series or branch would
        // change counts and indexes that tests expect.
        fErpDb->Execute(u"INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO, ID) VALUES ('A', 'Série A', 1)"_s);
        fErpDb->Execute(u"INSERT INTO TAB_SERIES (SERIE_ID, DESIGNACAO, ID) VALUES ('B', 'Série B', 2)"_s);
        fErpDb->Execute(u"INSERT INTO TAB_FILIAIS (FILIAL_ID, DESIGNACAO, ID) VALUES ('001', 'Sede', 1)"_s);
        fErpDb->Execute(u"INSERT INTO TAB_FILIAIS (FILIAL_ID, DESIGNACAO, ID) VALUES ('002', 'Loja', 2)"_s);
        fErpDb->Close();
    }

    // Opens the editor on ATask, runs AWhileOpen in it, then closes it unsaved when still open
    // (without the question "Cancelar" asks after a change).
    int Edit(TtlSyncTask &ATask, const TWhileOpen &AWhileOpen)
    {
        // A new form for each call, so nothing typed in one call is left for the next. The step is
        // queued before Execute because Execute does not return until the dialog has closed, and
        // its result is the code the dialog closed with: mrOk after a successful save, mrCancel
        // otherwise.
        TTrovelinkTaskForm form;
        WhenShown(&form, [&] {
            AWhileOpen(form);
            // An ASSERT that fails inside AWhileOpen returns from that step only, so control still
            // arrives here and the modal loop is ended. Without this the test would wait for an
            // operator who is not there. It is also why a test whose save was refused expects
            // mrCancel from Edit.
            if (form.isVisible())
                static_cast<QDialog &>(form).done(mrCancel);
        });
        return form.Execute(ATask);
    }

    // Finds a top-level node by its exact text and gives nullptr when there is none. Tests use the
    // null result too, to show that a table has no node of its own at the root.
    static TccTreeNode *Node(TTrovelinkTaskForm &AForm, const QString &ATable)
    {
        for (int i = 0; i < AForm.tvTables->RootCount(); ++i)
            if (AForm.tvTables->Root(i)->Text() == ATable)
                return AForm.tvTables->Root(i);
        return nullptr;
    }
    // Looks at the direct children only. A null ATable gives nullptr, so calls can be nested, as
    // in Child(Node(...), ...) or Child(Child(...), ...), and the caller needs to test just the
    // last result.
    static TccTreeNode *Child(TccTreeNode *ATable, const QString &AText)
    {
        for (int i = 0; ATable && i < ATable->Count(); ++i)
            if (ATable->Item(i)->Text() == AText)
                return ATable->Item(i);
        return nullptr;
    }
    // The names come in the order of the tree, so a test can compare the list with an expected
    // foreign-key order as well as look for a name in it.
    static QStringList RootNames(TTrovelinkTaskForm &AForm)
    {
        QStringList names;
        for (int i = 0; i < AForm.tvTables->RootCount(); ++i)
            names << AForm.tvTables->Root(i)->Text();
        return names;
    }

    // Opens a connection of its own on each call, so it sees what the editor has committed and not
    // what is still pending in the editor's own transaction.
    int Count(const QString &APath, const QString &ASQL, const QVariantList &AParams)
    {
        auto db = tltest::ServerConnection(APath);
        db->Open();
        return db->QueryValue(ASQL, AParams).toInt();
    }
    // Gives 4 when the tracking is installed and 0 when it is not. The system tables hold unquoted
    // names in upper case, so ATable must be written as it is stored there, for example
    // TAB_ARMAZENS.
    int TrackingColumns(const QString &APath, const QString &ATable)
    {
        return Count(APath,
                     u"SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME "
                     "IN ('TL$UUID_CREATE', 'TL$UUID_UPDATE', 'TL$STAMP', 'TL$FLAG')"_s,
                     {ATable});
    }
    // ATable is bound twice, once as the relation and once to build the trigger's name:
    // TAB_ARMAZENS gives TAB_ARMAZENS_TL$T. A trigger's name is unique in a database, so the count
    // is 0 or 1.
    int TrackingTriggers(const QString &APath, const QString &ATable)
    {
        return Count(
            APath,
            u"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME = ? AND RDB$TRIGGER_NAME = ? || '_TL$T'"_s,
            {ATable, ATable});
    }

    // The texts add up over a test until fShell.Dialogs.ClearAsked() is called. Tests that run
    // several cases, or that count the messages of one step, clear them first.
    QStringList Messages() const { return fShell.Dialogs.MessageTexts(); }

    // Declared before fErpDb, and members are destroyed in reverse order, so the connection goes
    // before the installation that holds the database it points to.
    tltest::TShellInstall fShell;
    std::unique_ptr<TpFIBDatabase> fErpDb;
};

// ---------------------------------------------------------------- properties

TEST_F(TaskEditor, SavingWithoutChangesGivesEveryPropertyBack)
{
    // The SMTP and POP3 values differ where the two could be mixed up, with encryption 1 against 2
    // and port 2525 against 1110, and so do the export and import filters, so a value loaded into
    // or saved from the wrong field shows.
    auto task = fShell.NewTask(u"Loja Norte"_s);
    task->SetTransportKind(tltkEmail);
    task->SetTaskType(tlttBoth);
    task->SetActive(false);
    task->SetIDLocal(u"loja1"_s);
    task->SetFilial(u"002"_s);
    task->SetZipPassword(u"zip-segredo"_s);
    task->SetZipLevel(4);
    task->SetExportFilterSerie(u"A,B"_s);
    task->SetImportFilterFilial(u"001"_s);
    task->SetSMTPServer(u"127.0.0.1"_s);
    task->SetSMTPSsl(1);
    task->SetSMTPPort(2525);
    task->SetSMTPUserName(u"envio"_s);
    task->SetSMTPPassWord(u"pw-smtp"_s);
    task->SetPOP3Server(u"127.0.0.1"_s);
    task->SetPOP3Ssl(2);
    task->SetPOP3Port(1110);
    task->SetLocalEmailAddress(u"loja1@example.org"_s);
    task->SMTPEmailsList() = {u"sede@example.org"_s, u"loja2@example.org"_s};
    task->POP3EmailsList() = {u"sede@example.org"_s};
    task->SetResendAfterHours(12);
    task->SetFTPServer(u"ftp.example.org"_s);
    task->SetFTPPort(2121);
    task->SetFTPPassive(false);
    task->SetFTPPath(u"/trocas/"_s);
    task->FTPFolderList() = {u"sede"_s, u"loja2"_s};
    task->SetExecuteManual(true);
    task->SetExecuteFirstRun(DateTimeToDelphi(tltest::At(u"2025-03-10 08:30:00"_s)));
    // Delphi date-times count in days, so 1.5 / 24 = 0.0625 is a repeat of one hour and a half.
    task->SetExecuteRepeatEvery(1.5 / 24);
    // Bits 0, 2, 4 and 6 are set, so ticked and unticked days alternate and a day that takes its
    // neighbour's state shows.
    task->SetExecuteWeekDays(0b1010101);
    task->SetExecuteExpireAt(DateTimeToDelphi(tltest::At(u"2026-01-31 23:00:00"_s)));
    TtlTableItem &item = task->Tables().Add(u"TAB_ARMAZENS"_s);
    item.SetActive(true);
    item.SetPrimaryKey(u"ID"_s);
    item.SetExportFilter(u"ID > 1"_s);
    item.SetImportFilter(u"ID > 2"_s);
    item.SetAllowImport(false);
    item.AddDontExportField(u"NOME"_s);
    // Both texts are taken after the last setter, so they describe the task exactly as the editor
    // receives it. Comparing whole texts covers the properties they hold without naming each one;
    // the schedule is compared on its own afterwards.
    const QString header = task->HeaderText();
    const QString tables = task->TablesText();

    EXPECT_EQ(Edit(*task, [](TTrovelinkTaskForm &AForm) { AForm.btnSave->click(); }), mrOk)
        << Messages().join(u'|').toStdString();
    EXPECT_EQ(task->HeaderText(), header);
    EXPECT_EQ(task->TablesText(), tables);
    EXPECT_TRUE(task->ExecuteManual());
    // The tolerance is in days: 1e-6 of a day is about 0.09 seconds, less than the whole second
    // the date fields show. For the repeat interval 1e-9 of a day is about 0.09 milliseconds. Both
    // allow for rounding in the conversion and for nothing an operator could see.
    EXPECT_NEAR(task->ExecuteFirstRun(), DateTimeToDelphi(tltest::At(u"2025-03-10 08:30:00"_s)), 1e-6);
    EXPECT_NEAR(task->ExecuteRepeatEvery(), 1.5 / 24, 1e-9);
    EXPECT_EQ(task->ExecuteWeekDays(), 0b1010101);
    EXPECT_NEAR(task->ExecuteExpireAt(), DateTimeToDelphi(tltest::At(u"2026-01-31 23:00:00"_s)), 1e-6);
}

// Each field the operator changes reaches the task on "Guardar": the fields are set here by hand,
// not through the editor's own list of them, so that a field the list leaves out (its change
// then dropped on save) shows.
TEST_F(TaskEditor, EveryFieldChangedIsStored)
{
    // The starting values are set so that each later change really is one. Passive transfers start
    // off because the change turns them on, and the ports and address lists start with values
    // other than those the changes give them.
    auto task = fShell.NewTask(u"Loja Norte"_s);
    task->SetTransportKind(tltkEmail);
    task->SetIDLocal(u"loja1"_s);
    task->SetSMTPPort(2525);
    task->SetPOP3Port(1110);
    task->SetFTPPort(2121);
    task->SetFTPPassive(false);
    task->SMTPEmailsList() = {u"sede@example.org"_s};
    task->FTPFolderList() = {u"sede"_s};
    // The expected task takes over the ID and the settings of the task under test. The same
    // changes are then made to it through the setters, without the editor, so its header text is
    // what a complete save has to produce.
    TtlSyncTask expected;
    expected.SetID(task->ID());
    expected.SetSettings(task->Settings());
    // Fills the list widget directly, in place of its old entries. It does not go through the add
    // buttons, whose dialog and checks have a test of their own.
    const auto list = [](QListWidget *AList, const QStringList &AEntries) {
        AList->clear();
        AList->addItems(AEntries);
    };
    // Each pair holds one change twice: first as the operator makes it on the form, then as a
    // setter call on the expected task. The pairs run in this order, and the order counts where
    // one control writes into another, as the encryption combos do with the ports. A new field of
    // the editor needs a pair here.
    const std::vector<std::pair<std::function<void(TTrovelinkTaskForm &)>, std::function<void(TtlSyncTask &)>>>
        changes = {
            {[](auto &F) { F.bteTaskName->setText(u"Loja Sul"_s); }, [](auto &T) { T.SetName(u"Loja Sul"_s); }},
            {[](auto &F) { F.bckbTaskActive->setChecked(false); }, [](auto &T) { T.SetActive(false); }},
            {[](auto &F) { F.icbTipoOperacao->setCurrentIndex(tlttBoth); }, [](auto &T) { T.SetTaskType(tlttBoth); }},
            {[](auto &F) { F.icbTipoSuporte->setCurrentIndex(tltkFtp); }, [](auto &T) { T.SetTransportKind(tltkFtp); }},
            {[](auto &F) { F.ckbZipActive->setChecked(false); }, [](auto &T) { T.SetZipActive(false); }},
            {[](auto &F) { F.teZipPassword->setText(u"zip-novo"_s); },
             [](auto &T) { T.SetZipPassword(u"zip-novo"_s); }},
            {[](auto &F) { F.icbZipLevel->setCurrentIndex(4); }, [](auto &T) { T.SetZipLevel(4); }},
            {[](auto &F) { F.teLocalID->setText(u"loja2"_s); }, [](auto &T) { T.SetIDLocal(u"loja2"_s); }},
            {[](auto &F) { F.teSMTPServer->setText(u"smtp.example.org"_s); },
             [](auto &T) { T.SetSMTPServer(u"smtp.example.org"_s); }},
            {[](auto &F) { F.teSMTPUserName->setText(u"envio"_s); }, [](auto &T) { T.SetSMTPUserName(u"envio"_s); }},
            {[](auto &F) { F.teSMTPPassWord->setText(u"pw-smtp"_s); },
             [](auto &T) { T.SetSMTPPassWord(u"pw-smtp"_s); }},
            {[](auto &F) {
                 // The encryption goes first because choosing it writes the usual port into the
                 // port field: index 2 puts 587, and 2587 then replaces it. In the other order
                 // 2587 would be lost.
                 F.icbSMTPSSL->setCurrentIndex(2);
                 F.seSMTPPort->SetValue(2587);
             },
             [](auto &T) {
                 T.SetSMTPSsl(2);
                 T.SetSMTPPort(2587);
             }},
            {[](auto &F) { F.teLocalAddress->setText(u"loja2@example.org"_s); },
             [](auto &T) { T.SetLocalEmailAddress(u"loja2@example.org"_s); }},
            {[](auto &F) { F.tePOP3Server->setText(u"pop.example.org"_s); },
             [](auto &T) { T.SetPOP3Server(u"pop.example.org"_s); }},
            {[](auto &F) { F.tePOP3UserName->setText(u"recepcao"_s); },
             [](auto &T) { T.SetPOP3UserName(u"recepcao"_s); }},
            {[](auto &F) { F.tePOP3PassWord->setText(u"pw-pop"_s); }, [](auto &T) { T.SetPOP3PassWord(u"pw-pop"_s); }},
            {[](auto &F) {
                 // The same order as for SMTP: index 1 puts 995 into the port field, then 1995 is
                 // typed over it.
                 F.icbPOP3SSL->setCurrentIndex(1);
                 F.sePOP3Port->SetValue(1995);
             },
             [](auto &T) {
                 T.SetPOP3Ssl(1);
                 T.SetPOP3Port(1995);
             }},
            {[](auto &F) { F.seResendAfterHours->SetValue(7); }, [](auto &T) { T.SetResendAfterHours(7); }},
            {[&](auto &F) {
                 list(F.lbEmailsDestino, {u"a@example.org"_s, u"b@example.org"_s});
             },
             [](auto &T) {
                 T.SMTPEmailsList() = {u"a@example.org"_s, u"b@example.org"_s};
             }},
            {[&](auto &F) { list(F.lbEmailsOrigem, {u"c@example.org"_s}); },
             [](auto &T) { T.POP3EmailsList() = {u"c@example.org"_s}; }},
            {[](auto &F) { F.teFTPServer->setText(u"ftp.example.org"_s); },
             [](auto &T) { T.SetFTPServer(u"ftp.example.org"_s); }},
            {[](auto &F) { F.teFTPUserName->setText(u"ftpuser"_s); }, [](auto &T) { T.SetFTPUserName(u"ftpuser"_s); }},
            {[](auto &F) { F.teFTPPassword->setText(u"pw-ftp"_s); }, [](auto &T) { T.SetFTPPassWord(u"pw-ftp"_s); }},
            {[](auto &F) { F.seFTPPort->SetValue(2222); }, [](auto &T) { T.SetFTPPort(2222); }},
            {[](auto &F) { F.chkFTPPassive->setChecked(true); }, [](auto &T) { T.SetFTPPassive(true); }},
            {[](auto &F) { F.beFTPRootFolder->setText(u"/trocas/"_s); }, [](auto &T) { T.SetFTPPath(u"/trocas/"_s); }},
            {[&](auto &F) {
                 list(F.lbFTPFolders, {u"loja3"_s, u"loja4"_s});
             },
             [](auto &T) {
                 T.FTPFolderList() = {u"loja3"_s, u"loja4"_s};
             }},
        };
    // The setter halves run before the editor is opened, so the expected header is complete and
    // independent of what the form does.
    for (const auto &change : changes)
        change.second(expected);
    // Guards the comparison further on: if the two headers were already equal here, a save that
    // stores nothing would pass.
    ASSERT_NE(task->HeaderText(), expected.HeaderText());
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       for (const auto &change : changes)
                           change.first(AForm);
                       // Ticked after the other changes and not made on the expected task, because
                       // the header is compared without it. The task's own ExecuteManual is
                       // checked at the end instead.
                       AForm.ckbManualExecute->setChecked(true);
                       AForm.btnSave->click();
                   }),
              mrOk)
        << Messages().join(u'|').toStdString();
    // Compared line by line so that a failure names the field that was not stored. The equal
    // number of lines then rules out anything extra in the stored header that the loop would not
    // notice.
    const QStringList stored = task->HeaderText().split(u'\n');
    const QStringList wanted = expected.HeaderText().split(u'\n');
    for (const QString &line : wanted)
        EXPECT_TRUE(stored.contains(line)) << "not stored: " << line.toStdString();
    EXPECT_EQ(stored.size(), wanted.size());
    EXPECT_TRUE(task->ExecuteManual());
}

// A table of small scenarios. For each one Configure prepares a new task, Check runs in the open
// editor, and AfterSave, when given, looks at the task once the editor has closed. A Check that
// does not click "Guardar" is closed by Edit without saving. The result of Edit is not compared
// here, so a save that fails shows through AfterSave.
TEST_F(TaskEditor, TheControlsFollowTheRulesOfTheTask)
{
    // A second database under the name LG_Geral.FDB, for the scenario of a task on the general
    // database. It is made once, outside the table, and captured by that scenario.
    const QString general = fShell.Erp.CopyAnother(u"LG_Geral.FDB"_s);
    struct TCase
    {
        const char *Name;
        std::function<void(TtlSyncTask &)> Configure;
        TWhileOpen Check;
        // Left empty by scenarios that end without saving; the loop tests it before calling, since
        // calling an empty std::function throws.
        std::function<void(TtlSyncTask &)> AfterSave;
    };
    const std::vector<TCase> cases = {
        {"a new task shows the values of a fresh task",
         [](TtlSyncTask &) {},
         [](TTrovelinkTaskForm &AForm) {
             EXPECT_TRUE(AForm.bckbTaskActive->isChecked());
             EXPECT_TRUE(AForm.ckbZipActive->isChecked());
             EXPECT_EQ(AForm.icbZipLevel->currentText(), u"Normal"_s);
             EXPECT_EQ(AForm.bsLastExecuteAt->text(), u"Última Execução: nunca"_s);
             EXPECT_EQ(AForm.bsNextExecuteAt->text(), u"Próxima Execução: nunca"_s);
             EXPECT_EQ(AForm.lbEmailsDestino->count(), 0);
             EXPECT_EQ(AForm.cbExportFilterSerie->DisplayText(), u"Nenhum escolhido"_s);
         },
         {}},
        {"SSL with port 2525 opens showing 2525; TLS then puts 587",
         [](TtlSyncTask &ATask) {
             ATask.SetSMTPSsl(1);
             ATask.SetSMTPPort(2525);
         },
         [](TTrovelinkTaskForm &AForm) {
             // Loading the task sets the encryption combo to 1, whose usual port is 465, and still
             // the stored 2525 must stand. The usual ports come in only when the choice is changed
             // afterwards: 2 puts 587, 0 puts 25 and 1 puts 465.
             EXPECT_EQ(AForm.seSMTPPort->text(), u"2525"_s);
             AForm.icbSMTPSSL->setCurrentIndex(2);
             EXPECT_EQ(AForm.seSMTPPort->text(), u"587"_s);
             AForm.icbSMTPSSL->setCurrentIndex(0);
             EXPECT_EQ(AForm.seSMTPPort->text(), u"25"_s);
             AForm.icbSMTPSSL->setCurrentIndex(1);
             EXPECT_EQ(AForm.seSMTPPort->text(), u"465"_s);
         },
         {}},
        {"POP3 TLS gives 110, SSL 995",
         [](TtlSyncTask &ATask) { ATask.SetPOP3Port(1234); },
         [](TTrovelinkTaskForm &AForm) {
             // The stored 1234 stays on opening, as for SMTP. Index 2 gives 110 because TLS
             // started within the session uses the plain POP3 port, while index 1 encrypts from
             // the first byte and has port 995 to itself.
             EXPECT_EQ(AForm.sePOP3Port->text(), u"1234"_s);
             AForm.icbPOP3SSL->setCurrentIndex(1);
             EXPECT_EQ(AForm.sePOP3Port->text(), u"995"_s);
             AForm.icbPOP3SSL->setCurrentIndex(2);
             EXPECT_EQ(AForm.sePOP3Port->text(), u"110"_s);
         },
         {}},
        {"expiry 0 shows empty; emptied through its X it stores 0",
         [](TtlSyncTask &ATask) { ATask.SetExecuteExpireAt(0); },
         [](TTrovelinkTaskForm &AForm) {
             EXPECT_TRUE(AForm.deEndAt->IsEmpty());
             EXPECT_EQ(AForm.deEndAt->text().trimmed(), QString());
             // A date is put in first so that the button has something to remove. The button is
             // not reached as a member of the form but by its object name, deEndAtClear, so
             // renaming that object makes findChild return null.
             AForm.deEndAt->setDateTime(tltest::At(u"2030-01-01 10:00:00"_s));
             AForm.findChild<QToolButton *>(u"deEndAtClear"_s)->click();
             AForm.btnSave->click();
         },
         [](TtlSyncTask &ATask) { EXPECT_EQ(ATask.ExecuteExpireAt(), 0); }},
        {"a task on the general database disables the filters, keeps its branch and stores empty lists",
         [&](TtlSyncTask &ATask) {
             ATask.SetLocalDBFileName(general);
             ATask.SetFilial(u"007"_s);
             ATask.SetExportFilterSerie(u"A"_s);
         },
         [](TTrovelinkTaskForm &AForm) {
             // Branch 007 is not among the seeded branches 001 and 002, so the lookup has no row
             // for it. It must still come through the save, while the export filter "A" on the
             // same disabled page is stored as an empty text. The two kinds of disabled field are
             // saved by different rules.
             EXPECT_FALSE(AForm.lcbFILIAL->isEnabled());
             for (TtlCheckComboBox *combo : {AForm.cbExportFilterSerie, AForm.cbExportFilterFilial,
                                             AForm.cbImportFilterSerie, AForm.cbImportFilterFilial})
                 EXPECT_FALSE(combo->isEnabled());
             AForm.btnSave->click();
         },
         [](TtlSyncTask &ATask) {
             EXPECT_EQ(ATask.Filial(), u"007"_s);
             EXPECT_EQ(ATask.ExportFilterSerie(), QString());
         }},
        {"the branch lookup shows the designation of the task's branch and stores the one chosen",
         [](TtlSyncTask &ATask) { ATask.SetFilial(u"002"_s); },
         [](TTrovelinkTaskForm &AForm) {
             EXPECT_EQ(AForm.lcbFILIAL->currentText(), u"Loja"_s);
             // Opening the list and closing it without a choice must leave the branch as it was.
             // After that a real choice is made by its designation, and what is stored is the
             // branch's identifier: "Sede" gives 001.
             AForm.lcbFILIAL->showPopup();
             AForm.lcbFILIAL->hidePopup();
             EXPECT_EQ(AForm.lcbFILIAL->currentText(), u"Loja"_s);
             AForm.lcbFILIAL->setCurrentIndex(AForm.lcbFILIAL->findText(u"Sede"_s));
             AForm.btnSave->click();
         },
         [](TtlSyncTask &ATask) { EXPECT_EQ(ATask.Filial(), u"001"_s); }},
        {"switching to \"Servidor FTP\" with no port set shows port 21 and passive transfers",
         [](TtlSyncTask &ATask) {
             ATask.SetFTPPort(0);
             ATask.SetFTPPassive(false);
         },
         [](TTrovelinkTaskForm &AForm) {
             EXPECT_EQ(AForm.seFTPPort->text(), u"0"_s);
             // With port 0 the FTP part counts as not yet filled in, so the change of transport
             // puts port 21 and also turns passive transfers on, although the task held false.
             // Both reach the task on saving.
             AForm.icbTipoSuporte->setCurrentIndex(tltkFtp);
             EXPECT_EQ(AForm.seFTPPort->text(), u"21"_s);
             EXPECT_TRUE(AForm.chkFTPPassive->isChecked());
             AForm.btnSave->click();
         },
         [](TtlSyncTask &ATask) {
             EXPECT_EQ(ATask.FTPPort(), 21);
             EXPECT_TRUE(ATask.FTPPassive());
         }},
        {"switching to \"Servidor FTP\" keeps a port and a passive choice already set",
         [](TtlSyncTask &ATask) {
             ATask.SetFTPPort(2121);
             ATask.SetFTPPassive(false);
         },
         [](TTrovelinkTaskForm &AForm) {
             // The port decides for both fields. With 2121 already there, neither the port nor the
             // passive choice is touched, so the operator's false survives the change of
             // transport.
             AForm.icbTipoSuporte->setCurrentIndex(tltkFtp);
             EXPECT_EQ(AForm.seFTPPort->text(), u"2121"_s);
             EXPECT_FALSE(AForm.chkFTPPassive->isChecked());
         },
         {}},
        {"an FTP task stored with port 0 shows it as stored",
         [](TtlSyncTask &ATask) {
             ATask.SetTransportKind(tltkFtp);
             ATask.SetFTPPort(0);
             ATask.SetFTPPassive(false);
         },
         [](TTrovelinkTaskForm &AForm) {
             // Opening a task that already has this transport is not a change made by the
             // operator. The stored 0 and the passive choice are shown as they are, and port 21 is
             // not put in.
             EXPECT_EQ(AForm.seFTPPort->text(), u"0"_s);
             EXPECT_FALSE(AForm.chkFTPPassive->isChecked());
         },
         {}},
        {"dates and times read yyyy-mm-dd and HH:nn:ss",
         [](TtlSyncTask &ATask) {
             ATask.SetExecuteFirstRun(DateTimeToDelphi(tltest::At(u"2025-03-10 08:30:15"_s)));
             ATask.SetExecuteLastRun(DateTimeToDelphi(tltest::At(u"2025-03-11 09:05:07"_s)));
             ATask.SetExecuteNextRun(DateTimeToDelphi(tltest::At(u"2025-03-12 10:00:00"_s)));
             ATask.SetExecuteExpireAt(DateTimeToDelphi(tltest::At(u"2025-12-31 23:59:58"_s)));
         },
         [](TTrovelinkTaskForm &AForm) {
             EXPECT_EQ(AForm.bsLastExecuteAt->text(), u"Última Execução: 2025-03-11 09:05:07"_s);
             EXPECT_EQ(AForm.bsNextExecuteAt->text(), u"Próxima Execução: 2025-03-12 10:00:00"_s);
             // One form with seconds, in the schedule too.
             EXPECT_EQ(AForm.deStartAt->text(), u"2025-03-10 08:30:15"_s);
             EXPECT_EQ(AForm.deEndAt->text(), u"2025-12-31 23:59:58"_s);
             AForm.btnSave->click();
         },
         [](TtlSyncTask &ATask) {
             // Compared as date-times to the full second, so the seconds :15 and :58 must come
             // back from the text fields and not be cut to the minute.
             EXPECT_EQ(DateTimeFromDelphi(ATask.ExecuteFirstRun()), tltest::At(u"2025-03-10 08:30:15"_s));
             EXPECT_EQ(DateTimeFromDelphi(ATask.ExecuteExpireAt()), tltest::At(u"2025-12-31 23:59:58"_s));
         }},
        {"-5 in the resend field becomes 0 at once",
         [](TtlSyncTask &) {},
         [](TTrovelinkTaskForm &AForm) {
             // The field is emptied so that the typing starts from nothing. Real key events are
             // sent, instead of a call that sets the value, because the rule under test works
             // while the operator types, before the field is left or the task saved.
             AForm.seResendAfterHours->clear();
             QTest::keyClicks(AForm.seResendAfterHours, u"-5"_s);
             EXPECT_EQ(AForm.seResendAfterHours->text(), u"0"_s);
         },
         {}},
        {"the e-mail page only for the e-mail transport",
         [](TtlSyncTask &ATask) { ATask.SetTransportKind(tltkEmail); },
         [](TTrovelinkTaskForm &AForm) {
             // Asks the tab widget whether the page's tab is offered. The page's own isVisible
             // would not do, since it is false for a page that is offered but is not the current
             // one.
             auto visible = [&](QWidget *APage) { return AForm.pcPages->isTabVisible(AForm.pcPages->indexOf(APage)); };
             EXPECT_TRUE(visible(AForm.tsEmails));
             EXPECT_FALSE(visible(AForm.tsRede));
             AForm.icbTipoSuporte->setCurrentIndex(tltkFtp);
             EXPECT_FALSE(visible(AForm.tsEmails));
             EXPECT_TRUE(visible(AForm.tsRede));
         },
         {}},
        {"without encryption to a server that is not loopback the page warns of the clear password",
         [](TtlSyncTask &ATask) {
             ATask.SetTransportKind(tltkEmail);
             ATask.SetSMTPServer(u"127.0.0.1"_s);
             ATask.SetSMTPPassWord(u"segredo-smtp"_s);
         },
         [](TTrovelinkTaskForm &AForm) {
             // isHidden tells whether the label itself was hidden, whichever page is current;
             // isVisible would also be false just because its page is not in front. The steps are:
             // loopback without encryption, no warning; mail.example.org without encryption, a
             // warning that does not repeat the password; the same server with encryption 2, no
             // warning.
             EXPECT_TRUE(AForm.lblClearPasswordWarning->isHidden());
             AForm.teSMTPServer->setText(u"mail.example.org"_s);
             EXPECT_FALSE(AForm.lblClearPasswordWarning->isHidden());
             EXPECT_FALSE(AForm.lblClearPasswordWarning->text().contains(u"segredo"_s));
             AForm.icbSMTPSSL->setCurrentIndex(2);
             EXPECT_TRUE(AForm.lblClearPasswordWarning->isHidden());
             EXPECT_EQ(AForm.teSMTPPassWord->echoMode(), QLineEdit::Password);
         },
         {}},
        {"a shared-folder task keeps the FTP server's fields disabled, its folders not",
         [](TtlSyncTask &ATask) {
             ATask.SetTransportKind(tltkNetwork);
             ATask.SetFTPServer(u"ftp.loja.pt"_s);
         },
         [](TTrovelinkTaskForm &AForm) {
             // These five fields concern a server to log on to. The root folder and the folder
             // list also serve a shared folder, so they stay enabled with either transport.
             const std::vector<QWidget *> server = {AForm.teFTPServer, AForm.teFTPUserName, AForm.teFTPPassword,
                                                    AForm.seFTPPort, AForm.chkFTPPassive};
             for (QWidget *field : server)
                 EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
             EXPECT_TRUE(AForm.beFTPRootFolder->isEnabled());
             EXPECT_TRUE(AForm.lbFTPFolders->isEnabled());
             EXPECT_TRUE(AForm.btnAddFTPFolder->isEnabled());
             AForm.icbTipoSuporte->setCurrentIndex(tltkFtp);
             for (QWidget *field : server)
                 EXPECT_TRUE(field->isEnabled()) << field->objectName().toStdString();
             AForm.icbTipoSuporte->setCurrentIndex(tltkNetwork);
             EXPECT_FALSE(AForm.teFTPServer->isEnabled());
             AForm.btnSave->click();
         },
         [](TtlSyncTask &ATask) { EXPECT_EQ(ATask.FTPServer(), u"ftp.loja.pt"_s) << "kept, not offered"; }},
        {"a schedule never set starts now, not at the day 0 stands for",
         [](TtlSyncTask &ATask) { ATask.SetExecuteFirstRun(0); },
         [](TTrovelinkTaskForm &AForm) {
             // Day 0 of a Delphi date is 1899-12-30, so a first run of 0 shown as it stands would
             // put 1899 in the field. The current time is expected instead, with 120 seconds
             // allowed for a slow run between opening the form and this check.
             EXPECT_FALSE(AForm.deStartAt->text().contains(u"1899"_s)) << AForm.deStartAt->text().toStdString();
             const QDateTime shown = AForm.deStartAt->dateTime();
             EXPECT_LE(std::abs(shown.secsTo(QDateTime::currentDateTime())), 120) << shown.toString().toStdString();
             AForm.btnSave->click();
         },
         [](TtlSyncTask &ATask) {
             EXPECT_GT(ATask.ExecuteFirstRun(), DateTimeToDelphi(tltest::At(u"2025-01-01 00:00:00"_s)));
         }},
        {"the schedule's controls are disabled while the task runs on demand only",
         [](TtlSyncTask &ATask) { ATask.SetExecuteManual(true); },
         [](TTrovelinkTaskForm &AForm) {
             // The first and last week-day boxes stand for the whole row of seven. The same list
             // is checked before and after the tick is changed, to show that the controls follow
             // the box while the form is open and not just when it loads.
             const std::vector<QWidget *> schedule = {AForm.deStartAt, AForm.SyncEveryTimeEdit, AForm.ckgWeekDays[0],
                                                      AForm.ckgWeekDays[6], AForm.deEndAt};
             for (QWidget *control : schedule)
                 EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
             EXPECT_TRUE(AForm.ckbManualExecute->isEnabled());
             AForm.ckbManualExecute->click();
             for (QWidget *control : schedule)
                 EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
             AForm.ckbManualExecute->click();
             EXPECT_FALSE(AForm.deStartAt->isEnabled());
         },
         {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A new task for each scenario, so the settings of one do not reach the next.
        auto task = fShell.NewTask(u"Regras"_s);
        c.Configure(*task);
        Edit(*task, c.Check);
        if (c.AfterSave)
            c.AfterSave(*task);
    }
}

// Without a change "Cancelar" closes at once; after one it asks, and only a yes closes the
// editor, the task as it was. Escape and the close box are "Cancelar" too.
TEST_F(TaskEditor, CancelAsksBeforeDroppingAChangeAndLeavesTheTaskAsItWas)
{
    // The exact text of the question, compared as a whole further down.
    const QString asked = u"As alterações feitas à tarefa não foram guardadas. Quer mesmo sair sem as guardar?"_s;
    struct TCase
    {
        const char *Name;
        // Change is kept apart from Leave so that a case can combine a kind of change with a way
        // out: the button, Escape or the close box.
        std::function<void(TTrovelinkTaskForm &)> Change; // empty: none
        std::function<void(TTrovelinkTaskForm &)> Leave;
        // Whether leaving must ask. The test derives the expected number of messages from it.
        bool Asks;
    };
    const auto cancel = [](TTrovelinkTaskForm &AForm) { AForm.btnCancel->click(); };
    const TCase cases[] = {
        {"nothing changed", {}, cancel, false},
        {"a change typed back",
         [](TTrovelinkTaskForm &AForm) {
             // The name is changed and put back, so at the end the form holds what it held on
             // opening. No question may come, which means that the form's content has to be
             // compared with the task: a mark set at the first edit would ask here.
             AForm.bteTaskName->setText(u"Mudada"_s);
             AForm.bteTaskName->setText(u"Original"_s);
         },
         cancel, false},
        {"the name", [](TTrovelinkTaskForm &AForm) { AForm.bteTaskName->setText(u"Mudada"_s); }, cancel, true},
        {"the FTP server, then Escape", [](TTrovelinkTaskForm &AForm) { AForm.teFTPServer->setText(u"outro"_s); },
         [](TTrovelinkTaskForm &AForm) { QTest::keyClick(&AForm, Qt::Key_Escape); }, true},
        {"a week day, then the close box",
         [](TTrovelinkTaskForm &AForm) { AForm.ckgWeekDays[2]->setChecked(!AForm.ckgWeekDays[2]->isChecked()); },
         [](TTrovelinkTaskForm &AForm) { AForm.close(); }, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        fShell.Dialogs.ClearAsked();
        auto task = fShell.NewTask(u"Original"_s);
        const QString header = task->HeaderText();
        bool stayed = false;
        EXPECT_EQ(Edit(*task,
                       [&](TTrovelinkTaskForm &AForm) {
                           if (c.Change)
                               c.Change(AForm);
                           c.Leave(AForm); // the question, answered no
                           stayed = AForm.isVisible();
                           if (stayed) {
                               // Queues a yes for the next message box, then leaves a second time
                               // in the same way. This time the editor has to close.
                               fShell.Dialogs.AnswerMessageBox(mrYes);
                               c.Leave(AForm);
                           }
                           EXPECT_FALSE(AForm.isVisible());
                       }),
                  mrCancel);
        EXPECT_EQ(stayed, c.Asks);
        // The question is expected twice when it is asked at all: once for the refusal that kept
        // the editor open and once for the yes that closed it. In the cases without a question the
        // first attempt closes the editor and the list stays empty.
        EXPECT_EQ(Messages(), stayed ? QStringList({asked, asked}) : QStringList());
        EXPECT_EQ(task->HeaderText(), header);
    }
}

// ---------------------------------------------------------------- faults mended

// "Carregar Tabelas da Base de Dados" on a path that opens no database says why; on the editor's
// own opening the tree is left empty silently.
TEST_F(TaskEditor, LoadingTheTablesFromAPathThatIsNoDatabaseSaysWhy)
{
    // Said is a part of the message expected for that path. An empty Said turns the case round: no
    // message, and a tree with tables in it.
    const struct
    {
        const char *Name;
        QString File;
        QString Said; // empty: the tree comes, nothing said
    } cases[] = {
        {"a folder", fShell.Erp.folder(), u"é uma pasta no servidor"_s},
        {"a file that is not there", fShell.Erp.folder() + u"/nao-existe.fdb"_s, u"não existe no servidor"_s},
        {"no file", QString(), u"Indique o ficheiro da base de dados em \"Localização do Ficheiro:\"."_s},
        {"the database", fShell.Erp.path(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        fShell.Dialogs.ClearAsked();
        auto task = fShell.NewTask(u"Tabelas"_s);
        Edit(*task, [&](TTrovelinkTaskForm &AForm) {
            AForm.beDBLedgora->setText(c.File);
            // Opening the editor has already filled the tree from the task's own database. It is
            // emptied here so that any table found after the click was loaded by the button, and
            // so that after a failure the tree must still be empty.
            AForm.tvTables->Clear();
            EXPECT_EQ(Messages(), QStringList());
            AForm.btnLoadTables->click();
            if (c.Said.isEmpty()) {
                EXPECT_EQ(Messages(), QStringList());
                EXPECT_GT(AForm.tvTables->RootCount(), 0);
            } else {
                ASSERT_EQ(Messages().size(), 1);
                EXPECT_TRUE(Messages().first().contains(c.Said)) << Messages().first().toStdString();
                EXPECT_EQ(AForm.tvTables->RootCount(), 0);
            }
        });
    }
}

TEST_F(TaskEditor, SavingWithTheErpDatabaseUnreachableKeepsTheSeriesAndBranchFilters)
{
    auto task = fShell.NewTask(u"Sem ERP"_s);
    // With no database behind this path the combos have no series or branches to tick. Reading the
    // filters from the ticks would then give empty texts, so the save has to keep what the task
    // held.
    task->SetLocalDBFileName(fShell.Erp.folder() + u"/nao-existe.fdb"_s);
    task->SetExportFilterSerie(u"A,B"_s);
    task->SetExportFilterFilial(u"001"_s);
    task->SetImportFilterSerie(u"B"_s);
    task->SetImportFilterFilial(u"002"_s);
    task->SetFilial(u"001"_s);
    EXPECT_EQ(Edit(*task, [](TTrovelinkTaskForm &AForm) { AForm.btnSave->click(); }), mrOk);
    EXPECT_EQ(task->ExportFilterSerie(), u"A,B"_s);
    EXPECT_EQ(task->ExportFilterFilial(), u"001"_s);
    EXPECT_EQ(task->ImportFilterSerie(), u"B"_s);
    EXPECT_EQ(task->ImportFilterFilial(), u"002"_s);
    EXPECT_EQ(task->Filial(), u"001"_s);
}

TEST_F(TaskEditor, TheFiltersCheckedInTheCombosAreStored)
{
    auto task = fShell.NewTask(u"Filtros"_s);
    task->SetExportFilterSerie(u"B"_s);
    EXPECT_EQ(Edit(*task,
                   [](TTrovelinkTaskForm &AForm) {
                       // The stored filter "B" must show as a tick on row 1 when the editor opens.
                       // Ticking row 0 afterwards gives "A,B": the order of the list and not of
                       // the ticking. The row shows identifier and designation, "A - Série A", but
                       // just the identifier is stored.
                       ASSERT_EQ(AForm.cbExportFilterSerie->Count(), 2);
                       EXPECT_EQ(AForm.cbExportFilterSerie->ItemText(0), u"A - Série A"_s);
                       EXPECT_TRUE(AForm.cbExportFilterSerie->Checked(1));
                       AForm.cbExportFilterSerie->SetChecked(0, true);
                       AForm.cbImportFilterFilial->SetChecked(1, true);
                       AForm.btnSave->click();
                   }),
              mrOk);
    EXPECT_EQ(task->ExportFilterSerie(), u"A,B"_s);
    EXPECT_EQ(task->ImportFilterFilial(), u"002"_s);
}

TEST_F(TaskEditor, AnEmptyFieldIsNamedAndLeavesEveryPropertyUnchanged)
{
    struct TCase
    {
        const char *Field;
        // Empties one field and returns its widget, so that the test can check that the focus goes
        // to that same field after the refused save.
        std::function<QWidget *(TTrovelinkTaskForm &)> Empty;
        // A part of the message that lets the operator recognise the field.
        QString Named;
    };
    const std::vector<TCase> cases = {
        {"SMTP port",
         [](TTrovelinkTaskForm &AForm) {
             AForm.seSMTPPort->clear();
             return AForm.seSMTPPort;
         },
         u"SMTP"_s},
        {"POP3 port",
         [](TTrovelinkTaskForm &AForm) {
             AForm.sePOP3Port->clear();
             return AForm.sePOP3Port;
         },
         u"POP3"_s},
        {"FTP port",
         [](TTrovelinkTaskForm &AForm) {
             AForm.icbTipoSuporte->setCurrentIndex(tltkFtp); // where the field is offered
             AForm.seFTPPort->clear();
             return AForm.seFTPPort;
         },
         u"FTP"_s},
        {"resend",
         [](TTrovelinkTaskForm &AForm) {
             AForm.seResendAfterHours->clear();
             return AForm.seResendAfterHours;
         },
         u"Reenviar"_s},
        {"start",
         [](TTrovelinkTaskForm &AForm) {
             AForm.deStartAt->Clear();
             return AForm.deStartAt;
         },
         u"Iniciar em:"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Field);
        fShell.Dialogs.ClearAsked();
        auto task = fShell.NewTask(u"Intacta"_s);
        task->SetExecuteFirstRun(DateTimeToDelphi(tltest::At(u"2025-03-10 08:00:00"_s)));
        const QString header = task->HeaderText();
        // Compared with exact equality later, which is right for a value that must not have been
        // written at all.
        const double firstRun = task->ExecuteFirstRun();
        bool stayedOpen = false;
        EXPECT_EQ(Edit(*task,
                       [&](TTrovelinkTaskForm &AForm) {
                           // Three valid changes are made besides the emptied field. If the save
                           // wrote field by field until it met the empty one, they would show in
                           // the header; the unchanged header proves that the fields are checked
                           // before the task is touched.
                           AForm.bteTaskName->setText(u"Mudada"_s);
                           AForm.bckbTaskActive->setChecked(false);
                           AForm.teZipPassword->setText(u"nova"_s);
                           QWidget *field = c.Empty(AForm);
                           AForm.btnSave->click();
                           stayedOpen = AForm.isVisible();
                           // The check runs while the form is still open, right after the refused
                           // save. Edit then closes the form, which is why the overall result is
                           // mrCancel.
                           EXPECT_EQ(AForm.focusWidget(), field);
                       }),
                  mrCancel);
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(Messages().size(), 1);
        EXPECT_TRUE(Messages().first().contains(c.Named)) << Messages().first().toStdString();
        EXPECT_EQ(task->HeaderText(), header);
        EXPECT_EQ(task->ExecuteFirstRun(), firstRun);
    }
}

// Ticking a table works on the database at once, before anything is saved. This follows one table
// that is accepted and one that is refused in the same session, and then checks that the save
// lists the accepted one alone.
TEST_F(TaskEditor, CheckingATableInstallsTrackingInTheTypedDatabaseAndAFailureUnchecksIt)
{
    // The task still points to the first ERP database while this path stands in the form. The
    // tracking must go into the database the operator sees in the field and leave the other as it
    // was.
    const QString typed = fShell.Erp.CopyAnother(u"outra loja.fdb"_s);
    {
        auto db = tltest::ServerConnection(typed);
        db->Open();
        // The quotes keep the mixed case and the space in the name. The table has a primary key,
        // so the refusal comes from the name and cannot be confused with that of a table without a
        // key.
        db->Execute(u"CREATE TABLE \"Tabela Mista\" (ID INTEGER NOT NULL PRIMARY KEY)"_s);
    }
    auto task = fShell.NewTask(u"Tabelas"_s);
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       AForm.beDBLedgora->setText(typed);
                       AForm.btnLoadTables->click();
                       TccTreeNode *armazens = Node(AForm, u"TAB_ARMAZENS"_s);
                       ASSERT_NE(armazens, nullptr);
                       // SetChecked does what a click on the box does: the tracking is installed
                       // and the node gets its info text. If that fails the box goes back to
                       // unchecked, so Checked() afterwards tells whether it worked.
                       armazens->SetChecked(true);
                       EXPECT_TRUE(armazens->Checked()) << Messages().join(u'|').toStdString();
                       EXPECT_EQ(armazens->InfoText(), u"[EXPORTA,IMPORTA]"_s);
                       // A name that goes into no DDL: refused, the box unchecked again, the reason shown.
                       TccTreeNode *mixed = Node(AForm, u"Tabela Mista"_s);
                       ASSERT_NE(mixed, nullptr);
                       mixed->SetChecked(true);
                       EXPECT_FALSE(mixed->Checked());
                       EXPECT_EQ(mixed->InfoText(), QString());
                       ASSERT_FALSE(Messages().isEmpty());
                       EXPECT_TRUE(Messages().last().contains(u"Tabela Mista"_s));
                       AForm.btnSave->click();
                   }),
              mrOk);
    // Four columns and one trigger in the typed database, none in the other. Both are counted over
    // fresh connections after the editor has closed, so they are committed and not just visible to
    // the editor.
    EXPECT_EQ(TrackingColumns(typed, u"TAB_ARMAZENS"_s), 4);
    EXPECT_EQ(TrackingTriggers(typed, u"TAB_ARMAZENS"_s), 1);
    EXPECT_EQ(TrackingColumns(fShell.Erp.path(), u"TAB_ARMAZENS"_s), 0);
    EXPECT_EQ(TrackingTriggers(fShell.Erp.path(), u"TAB_ARMAZENS"_s), 0);
    EXPECT_EQ(task->LocalDBFileName(), typed);
    // The save stores the path that was typed and one table. "Tabela Mista" is left out because
    // its box was put back, and the primary key was found when the table was ticked.
    ASSERT_EQ(task->Tables().Count(), 1);
    EXPECT_EQ(task->Tables().Items(0).Name(), u"TAB_ARMAZENS"_s);
    EXPECT_EQ(task->Tables().Items(0).PrimaryKey(), u"ID"_s);
}

TEST_F(TaskEditor, CheckingATableWithoutPrimaryKeyShowsTheRefusal)
{
    {
        // The block ends the connection before the tests go on, so the table is in place before
        // the probe and the editor look at the database.
        auto db = tltest::ServerConnection(fShell.Erp.path());
        db->Open();
        db->Execute(u"CREATE TABLE SEM_CHAVE (ID INTEGER, NOME VARCHAR(20))"_s);
    }
    // A second task is used to learn the reason, so the refusal does not leave traces in the task
    // the editor opens. The text is read before the probe is closed.
    auto probe = fShell.NewTask(u"Sonda"_s);
    // The reason the editor must show is the one AddTable gives.
    ASSERT_EQ(probe->AddTable(u"SEM_CHAVE"_s), nullptr) << "AddTable accepted a table without a primary key";
    const QString reason = probe->MetaDataErrorText();
    probe->Close();
    auto task = fShell.NewTask(u"Sem chave"_s);
    Edit(*task, [&](TTrovelinkTaskForm &AForm) {
        TccTreeNode *node = Node(AForm, u"SEM_CHAVE"_s);
        ASSERT_NE(node, nullptr);
        node->SetChecked(true);
        EXPECT_FALSE(node->Checked());
        ASSERT_FALSE(Messages().isEmpty());
        EXPECT_TRUE(Messages().last().contains(reason)) << Messages().last().toStdString();
    });
    EXPECT_EQ(task->Tables().FindItemByName(u"SEM_CHAVE"_s), nullptr);
}

TEST_F(TaskEditor, AListOfTablesThatCannotBeMadeIsReportedAndNothingIsSaved)
{
    auto task = fShell.NewTask(u"Corte"_s);
    task->SetName(u"Corte"_s);
    const QString header = task->HeaderText();
    bool stayedOpen = false;
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       AForm.bteTaskName->setText(u"Mudada"_s);
                       TccTreeNode *armazens = Node(AForm, u"TAB_ARMAZENS"_s);
                       ASSERT_NE(armazens, nullptr);
                       // With a table ticked the save has a list to make from the database, which
                       // is the step that is to fail.
                       armazens->SetChecked(true);
                       ASSERT_TRUE(armazens->Checked());
                       // The server drops the editor's connection to the ERP database.
                       auto db = tltest::ServerConnection(fShell.Erp.path());
                       db->Open();
                       // Deleting a row of MON$ATTACHMENTS makes Firebird shut that attachment.
                       // The condition spares this connection itself and the server's own
                       // attachments, so the editor's connection is cut while the editor still
                       // believes it is open.
                       db->Execute(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                   "AND MON$SYSTEM_FLAG = 0"_s);
                       // Cleared just before the save, so that the single message expected
                       // afterwards is the one the save gives.
                       fShell.Dialogs.ClearAsked();
                       AForm.btnSave->click();
                       stayedOpen = AForm.isVisible();
                   }),
              mrCancel);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages().first().startsWith(u"Não foi possível guardar a lista de tabelas"_s));
    // The changed name must not have reached the task either. The list of tables has to be made
    // before any other property is written, or a failure here would leave the task half saved.
    EXPECT_EQ(task->HeaderText(), header);
    EXPECT_EQ(task->Tables().Count(), 0);
}

// ---------------------------------------------------------------- families

// A family is one thing: its other tables stand under its master without a box of their own,
// and a task of the master carries them.
TEST_F(TaskEditor, AFamilysOtherTablesStandUnderItsMasterAndTravelWithIt)
{
    // Two parts: the first checks how the family is shown and what a tick on its master stores,
    // the second runs the stored task and checks that rows of the other tables of the family are
    // sent although the task lists ARTIGOS alone.
    auto task = fShell.NewTask(u"Artigos"_s);
    task->SetTaskType(tlttBoth);
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       const QStringList roots = RootNames(AForm);
                       for (const QString &name : {u"ARTIGOS_FAMILIAS1"_s, u"ARTIGOS_FAMILIAS2"_s,
                                                   u"CLIENTES_MORADAS"_s, u"CLIENTES_PONTOS"_s, u"DOCUMENTOS_LINHAS"_s})
                           EXPECT_FALSE(roots.contains(name)) << name.toStdString() << " is a table of its own";
                       EXPECT_TRUE(roots.contains(u"DOC_STOCKS_ESTADOS"_s)) << "it has an executer of its own";
                       TccTreeNode *artigos = Node(AForm, u"ARTIGOS"_s);
                       TccTreeNode *family = Child(artigos, u"Tabelas da Família"_s);
                       ASSERT_NE(family, nullptr);
                       QStringList members;
                       // Members have no box at all, which is different from an unticked one: the
                       // operator cannot choose them one by one.
                       for (int i = 0; i < family->Count(); ++i) {
                           members << family->Item(i)->Text();
                           EXPECT_EQ(family->Item(i)->CheckState(), TccCheckState::NoCheckBox);
                       }
                       // The family's tables as its class states them.
                       QStringList stated = TtlTEArtigos::Family().Names();
                       stated.removeAll(u"ARTIGOS"_s);
                       EXPECT_EQ(members, stated);
                       artigos->SetChecked(true);
                       ASSERT_TRUE(artigos->Checked()) << Messages().join(u'|').toStdString();
                       AForm.btnSave->click();
                   }),
              mrOk);
    ASSERT_EQ(task->Tables().Count(), 1);
    EXPECT_EQ(task->Tables().Items(0).Name(), u"ARTIGOS"_s);
    // Stored in the program's own database so that the window made further on finds it in its task
    // list.
    task->SaveToDB(false);

    // An article and its families changed after the tracking went in: one run sends them all.
    fErpDb->Open();
    fErpDb->Execute(u"INSERT INTO ARTIGOS (CODIGO, NOME) VALUES ('A1', 'Artigo')"_s);
    fErpDb->Execute(u"INSERT INTO ARTIGOS_FAMILIAS1 (ARTIGO_ID, FAMILIA_ID) VALUES ('A1', 'F1')"_s);
    fErpDb->Execute(u"INSERT INTO ARTIGOS_FAMILIAS2 (ARTIGO_ID, FAMILIA_ID) VALUES ('A1', 'F2')"_s);
    fErpDb->Close();
    // Receives what the run sends, in place of a transport. The factory registered next holds it
    // by reference, so it must exist for as long as tasks are run.
    tltest::TExchange exchange;
    // The standard executer is taken out first, then one that writes into the exchange is
    // registered, so the run needs no folder or server and its rows can be counted directly.
    fShell.TaskExecuters.Unregister<TtlTaskExecuter>();
    fShell.TaskExecuters.Register(&typeid(tltest::TExchangeExecuter), u"NET"_s, [&exchange](TtlSyncTask &ATask) {
        return std::make_unique<tltest::TExchangeExecuter>(ATask, exchange);
    });
    fShell.TableExecuters.Register<TtlTEArtigos>(RegisteredNamesOf(TableExecuterNames(), u"TtlTEArtigos"_s));
    auto window = fShell.NewForm();
    ASSERT_EQ(window->TaskCount(), 1);
    // Runs the export half only, though the task does both. One row per table is expected: the
    // article and one row in each of its two family tables.
    window->RunTask(0, true, tlttExport);
    EXPECT_EQ(window->LastRunOutcome(), TTrovelinkMainForm::TRunOutcome::Succeeded)
        << window->TaskLines(0).join(u'\n').toStdString();
    EXPECT_EQ(exchange.RowCount(u"ARTIGOS"_s), 1);
    EXPECT_EQ(exchange.RowCount(u"ARTIGOS_FAMILIAS1"_s), 1);
    EXPECT_EQ(exchange.RowCount(u"ARTIGOS_FAMILIAS2"_s), 1);
}

// A task stored with a family's table alone (made by an earlier editor, or read from a list)
// does not lose it silently: saving names it and asks; with its master checked it simply goes.
TEST_F(TaskEditor, AFamilysTableStoredAloneIsNamedOnSavingAndGoesOnlyWhenTheOperatorAgrees)
{
    auto task = fShell.NewTask(u"Só famílias"_s);
    // Added straight to the task, past the editor, because the editor offers no box for a family's
    // table. The second table shows that the others of the task are not affected.
    ASSERT_NE(task->AddTable(u"TAB_ARMAZENS"_s), nullptr) << task->MetaDataErrorText().toStdString();
    ASSERT_NE(task->AddTable(u"ARTIGOS_FAMILIAS1"_s), nullptr) << task->MetaDataErrorText().toStdString();
    const QString named = u"ARTIGOS_FAMILIAS1 (família da tabela ARTIGOS)"_s;
    // The question on opening is answered "Não" (the master is not ticked then).
    const auto save = [&](int AAnswer, bool ACheckMaster) {
        fShell.Dialogs.ClearAsked();
        fShell.Dialogs.AnswerMessageBox(mrNo);
        if (AAnswer != mrNone)
            fShell.Dialogs.AnswerMessageBox(AAnswer);
        return Edit(*task, [&](TTrovelinkTaskForm &AForm) {
            ASSERT_EQ(Node(AForm, u"ARTIGOS_FAMILIAS1"_s), nullptr);
            if (ACheckMaster)
                Node(AForm, u"ARTIGOS"_s)->SetChecked(true);
            AForm.btnSave->click();
        });
    };

    // "Não": the editor stays open and the task keeps both.
    EXPECT_EQ(save(mrNo, false), mrCancel);
    ASSERT_EQ(Messages().size(), 2);
    EXPECT_TRUE(Messages().last().contains(named)) << Messages().last().toStdString();
    EXPECT_TRUE(Messages().last().contains(u"Guardar a tarefa sem elas?"_s)) << Messages().last().toStdString();
    EXPECT_NE(task->Tables().FindItemByName(u"ARTIGOS_FAMILIAS1"_s), nullptr);
    EXPECT_EQ(task->Tables().Count(), 2);

    // "Sim": saved without it.
    EXPECT_EQ(save(mrYes, false), mrOk);
    ASSERT_EQ(task->Tables().Count(), 1);
    EXPECT_EQ(task->Tables().Items(0).Name(), u"TAB_ARMAZENS"_s);

    // With its master checked it travels with it: nothing to ask on saving.
    ASSERT_NE(task->AddTable(u"ARTIGOS_FAMILIAS1"_s), nullptr);
    EXPECT_EQ(save(mrNone, true), mrOk);
    EXPECT_EQ(Messages().size(), 1) << "only the opening's: " << Messages().join(u'|').toStdString();
    QStringList names;
    for (int i = 0; i < task->Tables().Count(); ++i)
        names << task->Tables().Items(i).Name();
    // Sorted because this test is about which tables are stored and not about their order.
    names.sort();
    EXPECT_EQ(names, (QStringList{u"ARTIGOS"_s, u"TAB_ARMAZENS"_s}));
}

// A task of an earlier build with a child table ticked alone: opened, the editor shows the child
// under its master, marked with what to tick, and asks at once whether to tick the master; ticked
// (by the answer or by hand) the mark goes, and saving asks nothing more.
TEST_F(TaskEditor, AChildTableStoredAloneIsMarkedUnderItsMasterAndAskedOfOnOpening)
{
    auto task = fShell.NewTask(u"Moradas"_s);
    ASSERT_NE(task->AddTable(u"CLIENTES_MORADAS"_s), nullptr) << task->MetaDataErrorText().toStdString();
    const QString mark =
        u"[não se sincroniza sozinha: marque CLIENTES, a tabela da sua família, para que siga com ela]"_s;
    // Goes two levels down, from the master to its family node to the child. It is called again
    // after each tick, so what is read is the tree as it stands then.
    const auto moradas = [](TccTreeNode *AClientes) {
        return Child(Child(AClientes, u"Tabelas da Família"_s), u"CLIENTES_MORADAS"_s);
    };

    // "Não": nothing ticked, the child marked and in sight; a tick by hand takes the mark away.
    fShell.Dialogs.AnswerMessageBox(mrNo);
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       ASSERT_EQ(Messages().size(), 1);
                       EXPECT_EQ(Messages().first(),
                                 u"Estas tabelas da tarefa não se sincronizam sozinhas, só com a tabela da sua "
                                 "família, que não está marcada:\rCLIENTES_MORADAS (família da tabela CLIENTES)\r"
                                 "Marcar agora a tabela da família, para que sigam com ela? Com Não, continuam sem "
                                 "se sincronizar, e \"Guardar\" pergunta se as tira da tarefa."_s);
                       EXPECT_TRUE(AForm.isVisible()) << "asked over the editor";
                       TccTreeNode *clientes = Node(AForm, u"CLIENTES"_s);
                       ASSERT_NE(clientes, nullptr);
                       EXPECT_FALSE(clientes->Checked());
                       TccTreeNode *child = moradas(clientes);
                       ASSERT_NE(child, nullptr);
                       EXPECT_EQ(child->InfoText(), mark);
                       // Both levels above the child must be open: the master and its family node.
                       // Otherwise the mark would be there but the operator would not see it.
                       EXPECT_TRUE(AForm.tvTables->isExpanded(AForm.tvTables->IndexFromNode(clientes)));
                       EXPECT_TRUE(AForm.tvTables->isExpanded(AForm.tvTables->IndexFromNode(child->Parent())));
                       const TccTreeNode *contactos = Child(Child(clientes, u"Tabelas da Família"_s),
                                                            u"CLIENTES_CONTACTOS"_s);
                       ASSERT_NE(contactos, nullptr);
                       EXPECT_TRUE(contactos->InfoText().isEmpty()) << "not held by the task";
                       // A table of the same family that the task does not hold serves as
                       // comparison: no mark, and another image.
                       EXPECT_NE(contactos->ImageIndex(), child->ImageIndex());
                       // The mark depends on the state of the master and not on what happened
                       // once: ticked it goes, unticked it comes back.
                       clientes->SetChecked(true);
                       EXPECT_TRUE(moradas(clientes)->InfoText().isEmpty());
                       clientes->SetChecked(false);
                       EXPECT_EQ(moradas(clientes)->InfoText(), mark);
                   }),
              mrCancel);
    EXPECT_EQ(task->Tables().Count(), 1) << "cancelled: the task as it was";

    // "Sim": the master is ticked as a tick by hand ticks it; saving asks nothing more and the
    // child travels with it.
    fShell.Dialogs.ClearAsked();
    fShell.Dialogs.AnswerMessageBox(mrYes);
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       TccTreeNode *clientes = Node(AForm, u"CLIENTES"_s);
                       ASSERT_TRUE(clientes && clientes->Checked()) << Messages().join(u'|').toStdString();
                       EXPECT_TRUE(moradas(clientes)->InfoText().isEmpty());
                       AForm.btnSave->click();
                   }),
              mrOk);
    // Just the question on opening. The save had nothing to ask, as the child now goes with its
    // master, and the task holds CLIENTES in place of the child.
    EXPECT_EQ(Messages().size(), 1) << Messages().join(u'|').toStdString();
    ASSERT_EQ(task->Tables().Count(), 1);
    EXPECT_EQ(task->Tables().Items(0).Name(), u"CLIENTES"_s);
    // The tick made by the answer must do all that a tick by hand does, including the tracking in
    // the database.
    EXPECT_EQ(TrackingTriggers(fShell.Erp.path(), u"CLIENTES"_s), 1);

    // Nothing held alone: nothing asked on opening.
    fShell.Dialogs.ClearAsked();
    // The step is empty because the point is the opening itself: Edit opens the form and closes it
    // again, and no message may have come.
    Edit(*task, [](TTrovelinkTaskForm &) {});
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(u'|').toStdString();
}

// ---------------------------------------------------------------- filters

class TaskEditorFilters : public TaskEditor
{
protected:
    // A task with one active table and two different filters, "ID > 10" for export and "ID > 20"
    // for import, so that a command that writes to the wrong one shows. The table is active, so it
    // opens ticked and its filter commands are offered.
    std::unique_ptr<TtlSyncTask> TaskWithFilters()
    {
        auto task = fShell.NewTask(u"Filtros"_s);
        TtlTableItem &item = task->Tables().Add(u"TAB_ARMAZENS"_s);
        item.SetActive(true);
        item.SetPrimaryKey(u"ID"_s);
        item.SetExportFilter(u"ID > 10"_s);
        item.SetImportFilter(u"ID > 20"_s);
        return task;
    }
    // Right-clicks the filter node and runs the command; AInDialog drives the filter dialog.
    static void RunFilterCommand(TTrovelinkTaskForm &AForm, const QString &ANode, bool AExport,
                                 const std::function<void(TTrovelinkDataSetFilterForm &)> &AInDialog)
    {
        // A missing node ends this helper alone and the calling test goes on with the failure
        // recorded. AInDialog has to close the filter dialog itself, by OK or by cancelling:
        // unlike Edit, nothing here closes it afterwards.
        TccTreeNode *node = Child(Node(AForm, u"TAB_ARMAZENS"_s), ANode);
        ASSERT_NE(node, nullptr);
        // The function given to tvTablesMouseDown is called with the menu prepared for that node,
        // so the visibility of the commands can be checked and one of them triggered without a
        // menu waiting on the screen.
        AForm.tvTablesMouseDown(node, [&](QMenu &) {
            QAction *command = AExport ? AForm.actSetExportFilter : AForm.actSetImportFilter;
            ASSERT_TRUE(command->isVisible());
            // Queued before the command is triggered, because trigger does not return until the
            // filter dialog has closed. TrovelinkDataSetFilterForm is read inside the step, when
            // the dialog exists, and not when the step is queued.
            WhenShown(&AForm, [&] { AInDialog(*TrovelinkDataSetFilterForm); });
            command->trigger();
        });
    }
};

TEST_F(TaskEditorFilters, ACancelledFilterDialogKeepsBothFilters)
{
    auto task = TaskWithFilters();
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       auto cancel = [](TTrovelinkDataSetFilterForm &ADialog) {
                           // A new filter is typed before cancelling, so that there is something
                           // to be dropped. The same step serves the export and the import filter.
                           ADialog.cxDBFilterControl1->SetFilterText(u"NOME = 'outro'"_s);
                           ADialog.btnCancelar->click();
                       };
                       RunFilterCommand(AForm, u"Filtro para Exportação de Dados"_s, true, cancel);
                       RunFilterCommand(AForm, u"Filtro para Importação de Dados"_s, false, cancel);
                       AForm.btnSave->click();
                   }),
              mrOk);
    ASSERT_EQ(task->Tables().Count(), 1);
    EXPECT_EQ(task->Tables().Items(0).ExportFilter(), u"ID > 10"_s);
    EXPECT_EQ(task->Tables().Items(0).ImportFilter(), u"ID > 20"_s);
}

TEST_F(TaskEditorFilters, AFilterTheServerRefusesIsNotStoredAndOneItAcceptsIs)
{
    auto task = TaskWithFilters();
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       RunFilterCommand(AForm, u"Filtro para Exportação de Dados"_s, true,
                                        [&](TTrovelinkDataSetFilterForm &ADialog) {
                                            // NAO_EXISTE is no column of the table, so the server
                                            // refuses the filter. The dialog then stays open for a
                                            // correction and has to be closed by cancelling, or
                                            // the command would not return.
                                            ADialog.cxDBFilterControl1->SetFilterText(u"NAO_EXISTE = 1"_s);
                                            ADialog.btnOK->click();
                                            EXPECT_TRUE(ADialog.isVisible());
                                            ADialog.btnCancelar->click();
                                        });
                       EXPECT_FALSE(Messages().isEmpty());
                       RunFilterCommand(AForm, u"Filtro para Exportação de Dados"_s, true,
                                        [&](TTrovelinkDataSetFilterForm &ADialog) {
                                            ADialog.cxDBFilterControl1->SetFilterText(u"ID < 5"_s);
                                            ADialog.btnOK->click();
                                        });
                       // The node shows the accepted filter at once, before the task is saved.
                       EXPECT_EQ(
                           Child(Node(AForm, u"TAB_ARMAZENS"_s), u"Filtro para Exportação de Dados"_s)->InfoText(),
                           u"ID < 5"_s);
                       RunFilterCommand(AForm, u"Filtro para Importação de Dados"_s, false,
                                        [&](TTrovelinkDataSetFilterForm &ADialog) {
                                            ADialog.cxDBFilterControl1->SetFilterText(u"NAO_EXISTE = 1"_s);
                                            ADialog.btnOK->click();
                                            if (ADialog.isVisible())
                                                ADialog.btnCancelar->click();
                                        });
                       AForm.btnSave->click();
                   }),
              mrOk);
    ASSERT_EQ(task->Tables().Count(), 1);
    // The accepted export filter replaced "ID > 10", and the refused import filter left "ID > 20"
    // in place.
    EXPECT_EQ(task->Tables().Items(0).ExportFilter(), u"ID < 5"_s);
    EXPECT_EQ(task->Tables().Items(0).ImportFilter(), u"ID > 20"_s);
}

TEST_F(TaskEditorFilters, FilterAndFieldCommandsAreOfferedOnCheckedTablesOnly)
{
    auto task = TaskWithFilters();
    Edit(*task, [&](TTrovelinkTaskForm &AForm) {
        TccTreeNode *other = Node(AForm, u"TAB_SERIES"_s);
        ASSERT_NE(other, nullptr);
        ASSERT_FALSE(other->Checked());
        // Starts as true so that the check fails if the function passed to tvTablesMouseDown is
        // not called at all.
        bool offered = true;
        AForm.tvTablesMouseDown(Child(other, u"Filtro para Exportação de Dados"_s), [&](QMenu &) {
            offered = AForm.actSetExportFilter->isVisible() || AForm.actSetExportFilter->isEnabled();
        });
        EXPECT_FALSE(offered);
        TccTreeNode *field = Child(other, u"Campos da Tabela"_s);
        ASSERT_NE(field, nullptr);
        ASSERT_GT(field->Count(), 0);
        AForm.tvTablesMouseDown(field->Item(0),
                                [&](QMenu &) { offered = AForm.actAddToDontExportFields->isVisible(); });
        EXPECT_FALSE(offered);

        // On the checked table the fields are listed and can be added to a list.
        TccTreeNode *armazens = Node(AForm, u"TAB_ARMAZENS"_s);
        TccTreeNode *fields = Child(armazens, u"Campos da Tabela"_s);
        ASSERT_GT(fields->Count(), 0);
        // The list of fields begins with NOME: the primary key ID does not stand at its head.
        EXPECT_EQ(fields->Item(0)->Text(), u"NOME"_s);
        AForm.tvTablesMouseDown(fields->Item(0), [&](QMenu &) {
            ASSERT_TRUE(AForm.actAddToDontExportFields->isVisible());
            AForm.actAddToDontExportFields->trigger();
        });
        EXPECT_EQ(Child(armazens, u"Campos a não Exportar"_s)->Count(), 1);
        // Unticking "Exportar esta Tabela" changes the table's info text.
        AForm.tvTablesMouseDown(armazens, [&](QMenu &) { AForm.actAllowExport->setChecked(false); });
        EXPECT_EQ(armazens->InfoText(), u"[NÃO EXPORTA,IMPORTA]"_s);
    });
}

// ---------------------------------------------------------------- the table list in a file

TEST_F(TaskEditor, TheExportedTableListReplacesTheFileAndTheImportLeavesOutUnknownTables)
{
    tltest::TTempFolder folder;
    const QString file = folder.filePath(u"lista de tabelas.ini"_s);
    // The file already holds a table section with a high number and a section of another kind. If
    // the export just added its keys, [Table\5] and [Outra] would remain and a later import could
    // meet them.
    ASSERT_TRUE(
        tltest::WriteFileBytes(file, "[Tables]\r\nCount=6\r\n[Table\\5]\r\nName=VELHA\r\n[Outra]\r\nChave=1\r\n"));
    auto task = fShell.NewTask(u"Lista"_s);
    TtlTableItem &item = task->Tables().Add(u"TAB_ARMAZENS"_s);
    item.SetActive(true);
    item.SetExportFilter(u"ID > 3"_s);
    Edit(*task, [&](TTrovelinkTaskForm &AForm) { AForm.ExportTableListToINI(file); });
    TMyIniFile written(file);
    EXPECT_FALSE(written.SectionExists(u"Table\\5"_s));
    EXPECT_FALSE(written.SectionExists(u"Outra"_s));
    // ReadKey takes the key first and the section second. The table sections are numbered from 0,
    // so a list with one table has Count=1 and the section Table\0.
    EXPECT_EQ(written.ReadKey(u"Count"_s, u"Tables"_s), u"1"_s);
    EXPECT_EQ(written.ReadKey(u"ExportFilter"_s, u"Table\\0"_s), u"ID > 3"_s);

    // Read back into another task, with a table this database does not have.
    QString text = written.GetText();
    // A second table is added by hand as Table\1 and Count goes from 1 to 2 to match, so that the
    // list announces it.
    text += u"\r\n[Table\\1]\r\nName=NAO_EXISTE\r\nActive=Sim\r\n"_s;
    text.replace(u"Count=1"_s, u"Count=2"_s);
    ASSERT_TRUE(tltest::WriteFileBytes(file, text.toUtf8()));
    auto other = fShell.NewTask(u"Outra"_s);
    Edit(*other, [&](TTrovelinkTaskForm &AForm) {
        // Cleared inside the open editor, so that the one message counted afterwards comes from
        // the import.
        fShell.Dialogs.ClearAsked();
        AForm.ImportTableListFromINI(file);
        EXPECT_TRUE(Node(AForm, u"TAB_ARMAZENS"_s)->Checked());
        ASSERT_EQ(Messages().size(), 1);
        EXPECT_TRUE(Messages().first().contains(u"NAO_EXISTE"_s));
        AForm.btnSave->click();
    });
    // The known table came in with its filter and reached the task on saving. The unknown one was
    // named to the operator and left out, without stopping the import.
    ASSERT_EQ(other->Tables().Count(), 1);
    EXPECT_EQ(other->Tables().Items(0).ExportFilter(), u"ID > 3"_s);
}

TEST_F(TaskEditor, AnExportWithoutCheckedTablesWritesAnEmptyListAndTheEditorGoesOn)
{
    tltest::TTempFolder folder;
    const QString file = folder.filePath(u"vazia.ini"_s);
    auto task = fShell.NewTask(u"Vazia"_s);
    EXPECT_EQ(Edit(*task,
                   [&](TTrovelinkTaskForm &AForm) {
                       // With nothing ticked the file must still be written, with Count=0. Ticking
                       // a table and saving afterwards shows that the editor still works after the
                       // empty export.
                       AForm.ExportTableListToINI(file);
                       TccTreeNode *armazens = Node(AForm, u"TAB_ARMAZENS"_s);
                       ASSERT_NE(armazens, nullptr);
                       armazens->SetChecked(true);
                       AForm.btnSave->click();
                   }),
              mrOk);
    EXPECT_EQ(TMyIniFile(file).ReadKey(u"Count"_s, u"Tables"_s), u"0"_s);
    ASSERT_EQ(task->Tables().Count(), 1);
    EXPECT_EQ(task->Tables().Items(0).Name(), u"TAB_ARMAZENS"_s);
}

// ---------------------------------------------------------------- addresses and folders

TEST_F(TaskEditor, AddressesAndFoldersAreCheckedAtEntry)
{
    auto task = fShell.NewTask(u"Entradas"_s);
    task->SetTransportKind(tltkEmail);
    Edit(*task, [&](TTrovelinkTaskForm &AForm) {
        // Queues the typing before the click, because the click blocks in the text box until it is
        // closed. AText is copied into the step, and the text box is asked for inside it, when it
        // is open.
        auto answer = [&](const QString &AText, QPushButton *AButton) {
            WhenShown(&AForm, [&AForm, AText] {
                AForm.TextBoxForm()->teValor->setText(AText);
                AForm.TextBoxForm()->btnAceitar->click();
            });
            AButton->click();
        };
        answer(u"sede@example.org"_s, AForm.btnAddEmailDestino);
        answer(u"sede@example.org"_s, AForm.btnAddEmailDestino);
        answer(u"Sede <sede@example.org>"_s, AForm.btnAddEmailDestino);
        // A line break in an address would let one entry bring a second header line into the
        // message, here a Bcc. It has to be refused as a whole and not cut at the break.
        answer(u"a@b.pt\r\nBcc: x@y.pt"_s, AForm.btnAddEmailDestino);
        answer(u"loja@example.org"_s, AForm.btnAddEmailOrigem);
        answer(u"../fora"_s, AForm.btnAddFTPFolder);
        answer(u"loja2"_s, AForm.btnAddFTPFolder);
        EXPECT_EQ(AForm.lbEmailsDestino->count(), 1);
        EXPECT_EQ(AForm.lbEmailsOrigem->count(), 1);
        ASSERT_EQ(AForm.lbFTPFolders->count(), 1);
        EXPECT_EQ(AForm.lbFTPFolders->item(0)->text(), u"loja2"_s);
        // Of the seven entries three are added: one destination, one origin and one folder. The
        // four others leave the lists as they were, and three messages are shown for them.
        EXPECT_EQ(Messages().size(), 3);
        // The local identifier is typed straight into the form, so it is the save that checks it:
        // the editor stays open with the focus on the field.
        AForm.teLocalID->setText(u"../loja"_s);
        AForm.btnSave->click();
        EXPECT_TRUE(AForm.isVisible());
        EXPECT_EQ(AForm.focusWidget(), AForm.teLocalID);
    });
}

// ---------------------------------------------------------------- the e-mail test

// Stands in for the mail transporter, which is not part of the build yet: answers as the test
// tells it and records what the editor handed over and on which thread it was called.
struct TStandInMailState
{
    // The three outcomes are chosen by the test before the editor runs. True lets that step
    // succeed; false makes it return false and leave an error text.
    bool SMTPOk = true;
    bool POP3Ok = true;
    bool SendOk = true;
    std::shared_future<void> Released; // when valid, SMTPConnect waits for it (a port that never answers)
    // Set on the thread of the test and polled on the window's thread while the test still runs,
    // so it is atomic, as is the flag below it. The plain fields are read once the test has
    // finished.
    std::atomic<bool> Waiting = false;
    std::atomic<bool> OnWindowThread = false;
    QString SMTPServer;
    int SMTPPort = 0;
    QString From;
    QStringList To;
    QString Subject;
    // Counts SMTP and POP3 closings together, so 2 stands for one of each in a test that closes
    // both.
    int Closed = 0;
};

// Keeps no results of its own but the error text. The rest goes into the shared state, because the
// editor owns the transporter and may have destroyed it by the time the test looks.
class TStandInMailTransporter : public ItlMailTestTransporter
{
public:
    explicit TStandInMailTransporter(std::shared_ptr<TStandInMailState> AState) : fState(std::move(AState)) {}
    // Records the server and port alone; the user, the password and the encryption passed with
    // them are ignored.
    void SetSMTPInfo(const QString &AServer, const QString &, const QString &, int APort, int) override
    {
        fState->SMTPServer = AServer;
        fState->SMTPPort = APort;
    }
    void SetPOP3Info(const QString &, const QString &, const QString &, int, int) override {}
    bool SMTPConnect() override
    {
        // The application object belongs to the window's thread, so this tells whether the editor
        // made the connection there, which would freeze the window.
        fState->OnWindowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        // A default-made future is not valid, so tests that do not set one pass straight through.
        // Waiting is set before the wait begins, so a test that sees it knows that the call is
        // held here.
        if (fState->Released.valid()) {
            fState->Waiting = true;
            // Bounded, so that a test of a window that blocks fails instead of hanging.
            fState->Released.wait_for(std::chrono::seconds(20));
        }
        if (!fState->SMTPOk)
            fError = u"[SMTP] Connection refused"_s;
        return fState->SMTPOk;
    }
    bool POP3Connect() override
    {
        if (!fState->POP3Ok)
            fError = u"[POP3] Login denied"_s;
        return fState->POP3Ok;
    }
    // Records what it was given before it answers, so the sender, the addressees and the subject
    // can be checked after a refused message too.
    bool SendMessage(const QString &AFrom, const QStringList &AToList, const QString &ASubject,
                     const QString &) override
    {
        fState->From = AFrom;
        fState->To = AToList;
        fState->Subject = ASubject;
        if (!fState->SendOk)
            fError = u"Erro: [SMTP] 554 rejected:554"_s;
        return fState->SendOk;
    }
    void CloseSMTPConnection() override { ++fState->Closed; }
    void ClosePOP3Connection() override { ++fState->Closed; }
    QString LastErrorText() const override { return fError; }

private:
    std::shared_ptr<TStandInMailState> fState;
    QString fError;
};

class TaskEditorMailTest : public TaskEditor
{
protected:
    void SetUp() override
    {
        TaskEditor::SetUp();
        // The factory holds its own copy of the shared pointer and makes a new transporter on each
        // call. All of them report to the one state the fixture holds.
        SetMailTestTransporterFactory([state = fState] { return std::make_unique<TStandInMailTransporter>(state); });
    }
    void TearDown() override { SetMailTestTransporterFactory({}); }

    void RunTest(TTrovelinkTaskForm &AForm)
    {
        // The spy is made before the click, since the signal could come while the click is still
        // being handled. That is also why the count is looked at before waiting: wait would not
        // see a signal that has already come.
        QSignalSpy finished(&AForm, &TTrovelinkTaskForm::emailTestFinished);
        AForm.btnEmailTest->click();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(30000));
    }

    std::shared_ptr<TStandInMailState> fState = std::make_shared<TStandInMailState>();
};

TEST_F(TaskEditorMailTest, TheTestSaysWhatHappenedAtEachStep)
{
    struct TCase
    {
        const char *Name;
        bool SMTP, POP3, Send;
        QString Box;
        int IconFlag;
    };
    // The steps run in the order SMTP, POP3, send, and the first that fails gives the message: a
    // heading for the step, a carriage return, then the transporter's own error text. Each case
    // makes one step fail.
    const std::vector<TCase> cases = {
        {"sent", true, true, true, u"Mensagem de teste enviada com sucesso!"_s, MB_ICONWARNING},
        {"SMTP refused", false, true, true, u"Erro ao ligar ao SMTP: \r[SMTP] Connection refused"_s, MB_ICONERROR},
        {"POP3 refused", true, false, true, u"Erro ao ligar ao POP3: \r[POP3] Login denied"_s, MB_ICONERROR},
        {"not sent", true, true, false, u"Erro ao enviar mensagem: \rErro: [SMTP] 554 rejected:554"_s, MB_ICONERROR},
    };
    auto task = fShell.NewTask(u"Email"_s);
    task->SetTransportKind(tltkEmail);
    task->SetLocalEmailAddress(u"loja@example.org"_s);
    task->SetSMTPServer(u"127.0.0.1"_s);
    task->SetSMTPPort(2525);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        fState->SMTPOk = c.SMTP;
        fState->POP3Ok = c.POP3;
        fState->SendOk = c.Send;
        // The state is shared by the cases, so the count starts again for each one.
        fState->Closed = 0;
        fShell.Dialogs.ClearAsked();
        Edit(*task, [&](TTrovelinkTaskForm &AForm) { RunTest(AForm); });
        ASSERT_EQ(fShell.Dialogs.Asked().size(), 1);
        EXPECT_EQ(fShell.Dialogs.Asked().first().Text, c.Box);
        EXPECT_EQ(fShell.Dialogs.Asked().first().IconFlag, c.IconFlag);
        // Both connections are to be closed in each case, including the one in which SMTP was
        // refused and the later steps were not reached.
        EXPECT_EQ(fState->Closed, 2);
    }
    // With no destination the message goes to the local address.
    EXPECT_EQ(fState->To, QStringList{u"loja@example.org"_s});
    EXPECT_EQ(fState->Subject, u"Trovelink test message"_s);
    EXPECT_EQ(fState->SMTPPort, 2525);
}

TEST_F(TaskEditorMailTest, TheWindowGoesOnWhileTheServerDoesNotAnswer)
{
    std::promise<void> release;
    // Set before the click, so SMTPConnect finds a valid future and waits on it until set_value is
    // called below.
    fState->Released = release.get_future().share();
    auto task = fShell.NewTask(u"Email"_s);
    task->SetTransportKind(tltkEmail);
    Edit(*task, [&](TTrovelinkTaskForm &AForm) {
        QSignalSpy finished(&AForm, &TTrovelinkTaskForm::emailTestFinished);
        AForm.btnEmailTest->click();
        bool ticked = false;
        // A timer on the window's thread. It can fire only if control came back from the click and
        // events are still being handled, so ticked proves that the window goes on.
        QTimer::singleShot(0, &AForm, [&] { ticked = true; });
        // Handles events until the timer has fired and the connection is known to be waiting, with
        // a limit of 2000 rounds so that a failure ends in the checks below and not in an endless
        // loop.
        for (int i = 0; i < 2000 && (!ticked || !fState->Waiting); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(ticked);
        EXPECT_TRUE(fState->Waiting);
        EXPECT_FALSE(fState->OnWindowThread);
        // The button is disabled while the test runs, so a second one cannot be started, and it is
        // enabled again when the first has finished.
        EXPECT_FALSE(AForm.btnEmailTest->isEnabled());
        EXPECT_TRUE(AForm.EmailTestRunning());
        // Lets SMTPConnect return. From here the test goes through its remaining steps and
        // announces its end by the signal.
        release.set_value();
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_TRUE(AForm.btnEmailTest->isEnabled());
    });
}

// The test as the program makes it at start-up, over the mail transporter and the real
// servers of scripts/mailserver, with the test CA from the settings file.
class TaskEditorRealMail : public TaskEditor
{
protected:
    void SetUp() override
    {
        // Checked before anything is prepared, so that missing servers are named as the cause; a
        // fatal failure here keeps the test's body from running.
        ASSERT_TRUE(Server().IsUp()) << "the mail servers of the fixture mailserver are not running";
        TaskEditor::SetUp();
        InstallMailTestTransporter();
        // The name of the settings file is global. It is kept to be put back in TearDown and then
        // pointed to a file in a temporary folder, so the test does not read or change the
        // settings in use.
        fSavedIni = GIniFileName;
        GIniFileName = fDir.filePath(u"trovelink.ini"_s);
        QFile ini(GIniFileName);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Names the CA file of the test servers, against which their certificates are checked. The
        // file is closed, and so completely written, when ini goes out of scope at the end of
        // SetUp.
        ini.write("[Trovelink]\r\nMAIL_CA_FILE=" + Server().CAFile().toUtf8() + "\r\n");
        // Emptied beforehand so that the number of messages counted later is that of the test
        // alone, even after an earlier run that was broken off.
        for (const QString &user : Server().Users())
            Server().EmptyMailbox(user);
    }
    void TearDown() override
    {
        SetMailTestTransporterFactory({});
        GIniFileName = fSavedIni;
        for (const QString &user : Server().Users())
            Server().EmptyMailbox(user);
    }
    static const tltest::TMailTestServer &Server() { return tltest::TMailTestServer::Shared(); }

    // The folder is removed with the fixture, after TearDown has already put the former settings
    // file name back.
    QTemporaryDir fDir;
    QString fSavedIni;
};

TEST_F(TaskEditorRealMail, TheTestSendsThroughTheServersOrSaysWhy)
{
    // The first user sends and the second receives, so a delivery is proved in a mailbox other
    // than the sender's own.
    const QString siteA = Server().User(0), siteB = Server().User(1);
    auto task = fShell.NewTask(u"Email"_s);
    task->SetTransportKind(tltkEmail);
    task->SetLocalEmailAddress(siteA);
    task->SMTPEmailsList() = QStringList{siteB};
    task->SetSMTPServer(u"127.0.0.1"_s);
    task->SetSMTPUserName(siteA);
    task->SetSMTPSsl(2);
    // The port is asked of the server for the same encryption that is set on the task, 2, here and
    // for POP3. The two have to be changed together.
    task->SetSMTPPort(Server().SmtpPort(2));
    task->SetPOP3Server(u"127.0.0.1"_s);
    task->SetPOP3UserName(siteA);
    task->SetPOP3Ssl(2);
    task->SetPOP3Port(Server().Pop3Port(2));
    struct TCase
    {
        const char *Name;
        QString SMTPPassword, POP3Password;
        QString BoxStart, BoxEnd;
        int Delivered;
    };
    const QString good = Server().Password(), wrong = u"Wr0ng-Secret-Pass"_s;
    // The servers word part of their errors themselves, so only the start and, where it is fixed,
    // the end are compared. 535 is the SMTP code for refused credentials. An empty BoxEnd matches
    // any text. The refused POP3 case also expects no delivery: the message is not sent unless
    // both connections succeed.
    const std::vector<TCase> cases = {
        {"sent", good, good, u"Mensagem de teste enviada com sucesso!"_s, QString(), 1},
        {"SMTP refused", wrong, good, u"Erro ao ligar ao SMTP: \r[SMTP] "_s, u":535"_s, 0},
        {"POP3 refused", good, wrong, u"Erro ao ligar ao POP3: \r[POP3] "_s, QString(), 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        task->SetSMTPPassWord(c.SMTPPassword);
        task->SetPOP3PassWord(c.POP3Password);
        fShell.Dialogs.ClearAsked();
        Edit(*task, [&](TTrovelinkTaskForm &AForm) {
            QSignalSpy finished(&AForm, &TTrovelinkTaskForm::emailTestFinished);
            AForm.btnEmailTest->click();
            ASSERT_TRUE(finished.count() > 0 || finished.wait(60000));
        });
        ASSERT_EQ(fShell.Dialogs.Asked().size(), 1);
        const QString box = fShell.Dialogs.Asked().first().Text;
        EXPECT_TRUE(box.startsWith(c.BoxStart)) << box.toStdString();
        EXPECT_TRUE(box.endsWith(c.BoxEnd)) << box.toStdString();
        // Neither the accepted nor the refused password may appear in what the operator is shown,
        // whatever the outcome.
        EXPECT_FALSE(box.contains(wrong) || box.contains(good)) << box.toStdString();
        const QList<QByteArray> box2 = Server().Mailbox(siteB);
        // An ASSERT, because the mailbox is indexed right after it. The mailbox is emptied at the
        // end of the round so that the next case counts its own messages.
        ASSERT_EQ(box2.size(), c.Delivered);
        if (c.Delivered) {
            EXPECT_TRUE(box2[0].contains("Subject: Trovelink test message"));
        }
        Server().EmptyMailbox(siteB);
    }
}

// ---------------------------------------------------------------- foreign-key order

TEST(TableOrder, TablesComeAfterTheTablesTheyReferTo)
{
    // OrderTablesByForeignKeys works on plain lists, so this test needs neither a database nor the
    // fixture. Tables and Free are what goes in with Keys; the last four lists are what must come
    // out.
    struct TCase
    {
        const char *Name;
        QStringList Tables, Free;
        // Each key reads: table, its constraint, the table referred to, that table's constraint.
        // {B, FK_B_A, A, PK_A} says that B refers to A.
        std::vector<TtlForeignKey> Keys;
        QStringList Ordered, CycleTables, CycleConstraints, Outside;
    };
    // In A to B to C only C is ready at first, then B, then A: the result is C, B, A. In the cycle
    // of X and Y, table D is not part of the circle but waits for X, so it too is listed among the
    // cycle tables, in name order. A reference to TEMP, outside the list, blocks A and with it B,
    // but only A-TEMP is reported as outside.
    const std::vector<TCase> cases = {
        {"free tables first, in name order",
         {u"Z"_s, u"A"_s, u"N"_s},
         {u"Z"_s, u"A"_s},
         {},
         {u"A"_s, u"Z"_s, u"N"_s},
         {},
         {},
         {}},
        {"a reference to itself does not block",
         {u"S"_s, u"A"_s},
         {u"A"_s},
         {{u"S"_s, u"FK_S"_s, u"S"_s, u"PK_S"_s}},
         {u"A"_s, u"S"_s},
         {},
         {},
         {}},
        {"a chain",
         {u"C"_s, u"B"_s, u"A"_s},
         {u"A"_s},
         {{u"B"_s, u"FK_B_A"_s, u"A"_s, u"PK_A"_s}, {u"C"_s, u"FK_C_B"_s, u"B"_s, u"PK_B"_s}},
         {u"A"_s, u"B"_s, u"C"_s},
         {},
         {},
         {}},
        {"a chain whose head comes first by name waits its turn",
         {u"A"_s, u"B"_s, u"C"_s},
         {},
         {{u"A"_s, u"FK_A_B"_s, u"B"_s, u"PK_B"_s}, {u"B"_s, u"FK_B_C"_s, u"C"_s, u"PK_C"_s}},
         {u"C"_s, u"B"_s, u"A"_s},
         {},
         {},
         {}},
        {"a cycle goes to the end in name order",
         {u"Y"_s, u"X"_s, u"F"_s, u"D"_s},
         {u"F"_s},
         {{u"X"_s, u"FK_X_Y"_s, u"Y"_s, u"PK_Y"_s},
          {u"Y"_s, u"FK_Y_X"_s, u"X"_s, u"PK_X"_s},
          {u"D"_s, u"FK_D_X"_s, u"X"_s, u"PK_X"_s}},
         {u"F"_s, u"D"_s, u"X"_s, u"Y"_s},
         {u"D"_s, u"X"_s, u"Y"_s},
         {u"FK_D_X"_s, u"FK_X_Y"_s, u"FK_Y_X"_s},
         {}},
        {"a reference outside the list, named once",
         {u"A"_s, u"B"_s},
         {},
         {{u"A"_s, u"FK_A_T"_s, u"TEMP"_s, u"PK_T"_s}, {u"B"_s, u"FK_B_A"_s, u"A"_s, u"PK_A"_s}},
         {u"A"_s, u"B"_s},
         {u"A"_s, u"B"_s},
         {u"FK_A_T"_s, u"FK_B_A"_s},
         {u"A-TEMP"_s}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TtlTableOrder order = OrderTablesByForeignKeys(c.Tables, c.Free, c.Keys);
        EXPECT_EQ(order.Ordered, c.Ordered);
        EXPECT_EQ(order.CycleTables, c.CycleTables);
        EXPECT_EQ(order.CycleConstraints, c.CycleConstraints);
        EXPECT_EQ(order.OutsideReferences, c.Outside);
    }
}

TEST_F(TaskEditor, TheTreeOfARealDatabaseIsInForeignKeyOrderAndACycleStillOpensTheEditor)
{
    struct TCase
    {
        const char *Name;
        QStringList DDL;
        QStringList Ordered;
        QString Warning;
    };
    // TA and TF have a primary key and refer to nothing, so they come first. TB follows TA and TC
    // follows TB; TN, which has no constraints at all, and TS, which refers to itself, come after
    // them by name. The whole order is TA, TF, TB, TC, TN, TS.
    const QStringList graph = {
        u"CREATE TABLE TA (ID INTEGER NOT NULL PRIMARY KEY)"_s,
        u"CREATE TABLE TB (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, CONSTRAINT FK_TB_TA FOREIGN KEY (A) REFERENCES TA (ID))"_s,
        u"CREATE TABLE TC (ID INTEGER NOT NULL PRIMARY KEY, B INTEGER, CONSTRAINT FK_TC_TB FOREIGN KEY (B) REFERENCES TB (ID))"_s,
        u"CREATE TABLE TF (ID INTEGER NOT NULL PRIMARY KEY)"_s,
        u"CREATE TABLE TN (ID INTEGER)"_s,
        u"CREATE TABLE TS (ID INTEGER NOT NULL PRIMARY KEY, S INTEGER, CONSTRAINT FK_TS_TS FOREIGN KEY (S) REFERENCES TS (ID))"_s,
    };
    QStringList cycle = graph;
    // TX is created without its foreign key because TY does not exist yet. The ALTER TABLE adds
    // the key afterwards and closes the circle. Both tables then stand at the end, and the order
    // of the others does not change.
    cycle
        << u"CREATE TABLE TX (ID INTEGER NOT NULL PRIMARY KEY, Y INTEGER)"_s
        << u"CREATE TABLE TY (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER, CONSTRAINT FK_TY_TX FOREIGN KEY (X) REFERENCES TX (ID))"_s
        << u"ALTER TABLE TX ADD CONSTRAINT FK_TX_TY FOREIGN KEY (Y) REFERENCES TY (ID)"_s;
    const std::vector<TCase> cases = {
        {"free table, self reference, no constraints, chain",
         graph,
         {u"TA"_s, u"TF"_s, u"TB"_s, u"TC"_s, u"TN"_s, u"TS"_s},
         QString()},
        {"a cycle between two tables",
         cycle,
         {u"TA"_s, u"TF"_s, u"TB"_s, u"TC"_s, u"TN"_s, u"TS"_s, u"TX"_s, u"TY"_s},
         u"Tabelas em ciclo: TX,TY. Ref Constraints: FK_TX_TY,FK_TY_TX."_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        tltest::TTestDatabase db(true);
        for (const QString &sql : c.DDL)
            db.Exec(sql);
        // Closed before the editor opens the same file, so that the tables just made are read over
        // the editor's own connection.
        db.Db().Close();
        auto task = fShell.NewTask(u"Grafo"_s);
        task->SetLocalDBServerName(tltest::TestFBServer());
        // DBName holds the server, one separating character and the path. Skipping the server's
        // length plus one leaves the path, which the task keeps apart from the server's name.
        task->SetLocalDBFileName(db.DBName().mid(tltest::TestFBServer().size() + 1));
        fShell.Dialogs.ClearAsked();
        // Set by the step, so it stays false if the editor does not get as far as showing itself.
        bool opened = false;
        Edit(*task, [&](TTrovelinkTaskForm &AForm) {
            opened = true;
            EXPECT_EQ(RootNames(AForm), c.Ordered);
        });
        EXPECT_TRUE(opened);
        if (c.Warning.isEmpty()) {
            EXPECT_TRUE(Messages().isEmpty()) << Messages().join(u'|').toStdString();
        } else {
            // A cycle is a warning and not an error: one message names the tables and constraints,
            // and the editor opens with the full tree.
            ASSERT_EQ(Messages().size(), 1);
            EXPECT_TRUE(Messages().first().contains(c.Warning)) << Messages().first().toStdString();
        }
    }
}

// ---------------------------------------------------------------- the window

TEST_F(TaskEditor, TheWindowOpensTheRealEditorAndStoresTheTaskMadeInIt)
{
    // Gives the window the program's real dialogs. It is declared before the window, which
    // receives a pointer to it, and so is destroyed after it.
    TtlShellForms forms;
    EXPECT_TRUE(forms.Provides(TtlShellForm::TaskEditor));
    auto window = fShell.NewForm(&forms);
    ASSERT_TRUE(window->actNovaTarefa->isEnabled());
    ASSERT_TRUE(window->actEditarTarefa->isEnabled());
    bool found = false;
    // The window makes the editor itself, so the test has no form to hand and finds it as the
    // active modal widget. The step is queued before the action is triggered because the trigger
    // returns only when the editor has closed.
    QTimer::singleShot(0, window.get(), [&] {
        auto *editor = qobject_cast<TTrovelinkTaskForm *>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        found = true;
        editor->bteTaskName->setText(u"Feita no editor"_s);
        editor->beDBLedgora->setText(fShell.Erp.path());
        editor->teServerNameLedgora->setText(tltest::TestFBServer());
        editor->btnSave->click();
    });
    window->actNovaTarefa->trigger();
    // Without this a trigger that opened no editor would leave the step's checks unrun, and the
    // cause of the later failures unclear.
    EXPECT_TRUE(found);
    // Checked in both places: the stored tasks, and the window's own list, which must show the new
    // task without being made again.
    EXPECT_TRUE(fShell.StoredTaskNames().contains(u"Feita no editor"_s))
        << fShell.StoredTaskNames().join(u'|').toStdString();
    ASSERT_EQ(window->TaskCount(), 1);
    EXPECT_EQ(window->Task(0)->LocalDBFileName(), fShell.Erp.path());
}

TEST_F(TaskEditor, EditingThroughTheWindowStoresTheChangedTask)
{
    // Stored before the window is made, so the window finds it in its list.
    fShell.StoreTask(u"Antes"_s);
    TtlShellForms forms;
    auto window = fShell.NewForm(&forms);
    ASSERT_EQ(window->TaskCount(), 1);
    // The edit action works on the selected row, so a row has to be selected before it is
    // triggered.
    window->lvTarefas->setCurrentRow(0);
    QTimer::singleShot(0, window.get(), [&] {
        auto *editor = qobject_cast<TTrovelinkTaskForm *>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->bteTaskName->text(), u"Antes"_s);
        editor->bteTaskName->setText(u"Depois"_s);
        editor->btnSave->click();
    });
    window->actEditarTarefa->trigger();
    // Exactly one name: the stored task was changed in place, and no second one was added beside
    // the old.
    EXPECT_EQ(fShell.StoredTaskNames(), QStringList{u"Depois"_s});
    EXPECT_EQ(window->Task(0)->Name(), u"Depois"_s);
}

TEST_F(TaskEditor, AClickOnARowOfAFilterComboTicksItAndLeavesTheListOpen)
{
    auto task = fShell.NewTask(u"Combo"_s);
    Edit(*task, [](TTrovelinkTaskForm &AForm) {
        TtlCheckComboBox *combo = AForm.cbExportFilterSerie;
        ASSERT_EQ(combo->Count(), 2);
        // The popup has to be open first, because its rows have a position to click on only once
        // the list has been laid out.
        combo->showPopup();
        QAbstractItemView *list = combo->view();
        // Row 1 is series B. An item view receives mouse events through its viewport, and
        // visualRect gives coordinates within it, so the click is sent there and not to the list
        // itself.
        const QRect row = list->visualRect(list->model()->index(1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        EXPECT_TRUE(combo->Checked(1));
        EXPECT_FALSE(combo->Checked(0));
        // An ordinary combo closes its list on a click. This one has to stay open so that several
        // rows can be ticked one after the other.
        EXPECT_TRUE(list->isVisible());
        combo->hidePopup();
        EXPECT_EQ(combo->DisplayText(), u"B - Série B"_s);
    });
}

} // namespace
