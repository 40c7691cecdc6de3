#pragma once

// The task editor: the modal dialog in which the operator edits one synchronisation task (its
// name, local ERP database, direction, transport, packing, series and branch filters,
// schedule, e-mail and FTP settings) and its tables, in a check-box tree of the ERP database's
// tables in foreign-key order.
//
// The editor works on a copy of the task's settings and hands them back to the task only on
// "Guardar": the task object may be listed by the window and used by a run meanwhile, and
// "Cancelar" leaves it as it was. Checking a table installs its change tracking in the ERP
// database at once, on the database typed in the editor.

#include "engine/tlTaskSettings.h"
#include "foundation/dialogs/ContentForm.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTimeEdit;
class QToolButton;
class TccTreeNode;
class TccTreeView;
class TkbmMemTable;
class TpFIBDataSet;
class TpFIBDatabase;
class TpFIBTransaction;
class TtlSyncTask;
class TtlTableCollection;
class TtlTableItem;
class TTrovelnkTextBoxForm;

// ---------------------------------------------------------------- the e-mail test

// What the e-mail test needs of the mail transporter.
class ItlMailTestTransporter
{
public:
    virtual ~ItlMailTestTransporter() = default;
    virtual void SetSMTPInfo(const QString &AServer, const QString &AUserName, const QString &APassword, int APort,
                             int ASsl) = 0;
    virtual void SetPOP3Info(const QString &AServer, const QString &AUserName, const QString &APassword, int APort,
                             int ASsl) = 0;
    virtual bool SMTPConnect() = 0;
    virtual bool POP3Connect() = 0;
    // One message without attachments, the POP3-first step off.
    virtual bool SendMessage(const QString &AFrom, const QStringList &AToList, const QString &ASubject,
                             const QString &ABody) = 0;
    virtual void CloseSMTPConnection() = 0;
    virtual void ClosePOP3Connection() = 0;
    virtual QString LastErrorText() const = 0;
};
using TtlMailTestTransporterFactory = std::function<std::unique_ptr<ItlMailTestTransporter>()>;
// The transporter the e-mail test uses; without one the test is not offered.
void SetMailTestTransporterFactory(TtlMailTestTransporterFactory AFactory);
const TtlMailTestTransporterFactory &MailTestTransporterFactory();

// Replaces ATo's items and foreign keys by copies of AFrom's; reads no database when ATo's
// task has its local connection closed.
void CopyTableCollection(const TtlTableCollection &AFrom, TtlTableCollection &ATo);

// ---------------------------------------------------------------- the foreign-key order

struct TtlForeignKey
{
    QString Dep;        // the referring table
    QString Constraint; // its foreign key
    QString Source;     // the referred table
    QString SourceConstraint;
};

struct TtlTableOrder
{
    QStringList Ordered;
    // Tables that could not be placed (a cycle, or a reference that never resolves), in name
    // order at the end of Ordered, with the constraints that block them.
    QStringList CycleTables;
    QStringList CycleConstraints;
    // "A-B" for each table A that refers to a table B outside the list, once per pair.
    QStringList OutsideReferences;
};

// ATables: the database's own tables; AFreeTables: those with constraints and no foreign key.
// First the free tables in name order, then the others each once no remaining table it refers
// to is left, candidates tried in name order with blocked ones rotated to the end; a table's
// reference to itself does not block it.
TtlTableOrder OrderTablesByForeignKeys(const QStringList &ATables, const QStringList &AFreeTables,
                                       const std::vector<TtlForeignKey> &AForeignKeys);

// ---------------------------------------------------------------- editors

// A number field that may be left empty; a typed negative number stays as typed.
class TtlNumberEdit : public QLineEdit
{
    Q_OBJECT
public:
    TtlNumberEdit(int AMinimum, int AMaximum, QWidget *AParent = nullptr);
    bool IsEmpty() const { return text().trimmed().isEmpty(); }
    // Only when the text is a number in range.
    bool HasValue() const;
    int Value() const;
    void SetValue(int AValue);
};

// A date and time that may be empty (its lowest value, shown blank). With AZeroIsEmpty the
// value 0 ("not set") is shown empty; otherwise as the day 0 stands for.
class TtlDateTimeEdit : public QDateTimeEdit
{
    Q_OBJECT
public:
    explicit TtlDateTimeEdit(bool AZeroIsEmpty, QWidget *AParent = nullptr);
    bool IsEmpty() const;
    void Clear();
    // 0 when empty.
    double DelphiValue() const;
    void SetDelphiValue(double AValue);

private:
    bool fZeroIsEmpty;
};

// A lookup combo that reads its rows again each time it drops down.
class TtlLookupComboBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override
    {
        emit aboutToPopup();
        QComboBox::showPopup();
    }

signals:
    void aboutToPopup();
};

// A combo of checkable rows "code - designation"; shows the checked rows, or "Nenhum escolhido".
class TtlCheckComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TtlCheckComboBox(QWidget *AParent = nullptr);
    int Count() const;
    void AddItem(const QString &AText);
    QString ItemText(int AIndex) const;
    bool Checked(int AIndex) const;
    void SetChecked(int AIndex, bool AValue);
    void ClearItems();
    void ClearChecks();
    // The caption the closed combo shows.
    QString DisplayText() const;
    void showPopup() override;

signals:
    void entered();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void focusInEvent(QFocusEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;

private:
    QStandardItemModel *fModel;
};

// ---------------------------------------------------------------- the dialog

class TTrovelinkTaskForm : public TContentForm
{
    Q_OBJECT
public:
    explicit TTrovelinkTaskForm(QWidget *AOwner = nullptr);
    ~TTrovelinkTaskForm() override;

    // Edits ATask: 1 when saved with "Guardar" (the task then holds the edited values), 2 when
    // cancelled or closed (the task unchanged).
    int Execute(TtlSyncTask &ASyncTask);

    // The table tree from the database typed in the two fields.
    void LoadTablesTree();
    // The editor's own connection to the typed ERP database; true when connected.
    bool OpenLedgoraDB();
    // The task's settings from the controls, all or none: false (with a message and the focus
    // on the field) when a field cannot be taken.
    bool ValidateControls();
    void TaskToControls();
    // Cancelling asks first when a change would be lost.
    void reject() override;
    void ControlsToTask();
    // The checked tables become the copy's table list; false (with the reason shown) when the
    // list cannot be made, the copy's list then unchanged.
    bool StoreCheckedTables();
    // True when the copy holds no active item of a family's other table whose master is not
    // checked, or the operator agrees to save without them (they are not a task's own tables).
    bool ConfirmFamilyTables();
    // On opening: such tables are named and the operator asked whether to tick their masters
    // (the ticks install the tracking as the operator's own do).
    void OfferLoneTablesMasters();
    // Checked table nodes with the items the copy holds for them, in tree order.
    void FillCheckedTables(TtlTableCollection &ACollection);
    void ExportTableListToINI(const QString &AFileName);
    void ImportTableListFromINI(const QString &AFileName);
    // The menu's commands for the node, as the pop-up offers them.
    void PreparePopupMenu(TccTreeNode *ANode);
    bool EmailTestRunning() const { return fEmailTestThread.joinable() && !fEmailTestDone; }

    // The copy being edited.
    TtlSyncTask *SyncTask() const { return fTask.get(); }
    TccTreeNode *CurrentTableNode = nullptr;
    TtlTableItem *CurrentTableItem = nullptr;
    bool IsLoading = false;

    // Ribbon.
    QLineEdit *bteTaskName;
    QCheckBox *bckbTaskActive;
    QLabel *bsLastExecuteAt;
    QLabel *bsNextExecuteAt;
    QToolButton *btnSave;
    QToolButton *btnCancel;
    QTabWidget *pcPages;
    QWidget *tsGeral, *tsTabelas, *tsAgendamento, *tsEmails, *tsRede;
    // Geral.
    QLineEdit *beDBLedgora;
    QToolButton *btnBrowseDBLedgora;
    QLineEdit *teServerNameLedgora;
    QComboBox *icbTipoOperacao;
    QComboBox *icbTipoSuporte;
    QLineEdit *teLocalID;
    TtlLookupComboBox *lcbFILIAL;
    QCheckBox *ckbZipActive;
    QLabel *lblZipPassword;
    QLineEdit *teZipPassword;
    QLabel *lblZipLevel;
    QComboBox *icbZipLevel;
    TtlCheckComboBox *cbExportFilterSerie, *cbExportFilterFilial, *cbImportFilterSerie, *cbImportFilterFilial;
    // Tabelas.
    TccTreeView *tvTables;
    QPushButton *btnLoadTables;
    QPushButton *btnExportTableListToINI;
    QPushButton *btnImportTableListFromINI;
    QMenu *tvTablesPopupMenu;
    QAction *actAllowExport, *actAllowImport, *actSetExportFilter, *actSetImportFilter, *actAddToDontImportFields,
        *actAddToDontExportFields, *actDelFromDontImportFields, *actDelFromDontExportFields;
    // Agendamento.
    QCheckBox *ckbManualExecute;
    // The schedule's controls, disabled while the task runs on demand only.
    QWidget *pnlSchedule;
    TtlDateTimeEdit *deStartAt;
    QTimeEdit *SyncEveryTimeEdit;
    QCheckBox *ckgWeekDays[7];
    TtlDateTimeEdit *deEndAt;
    // Emails.
    QLineEdit *teSMTPServer, *teSMTPUserName, *teSMTPPassWord;
    TtlNumberEdit *seSMTPPort;
    QComboBox *icbSMTPSSL;
    QLineEdit *tePOP3Server, *tePOP3UserName, *tePOP3PassWord;
    TtlNumberEdit *sePOP3Port;
    QComboBox *icbPOP3SSL;
    QPushButton *btnCopyEmailServerInfo;
    QLineEdit *teLocalAddress;
    QListWidget *lbEmailsDestino;
    QPushButton *btnAddEmailDestino, *btnDelEmailDestino, *btnEditEmailDestino;
    QListWidget *lbEmailsOrigem;
    QPushButton *btnAddEmailOrigem, *btnDelEmailOrigem, *btnCopyEmailsList;
    TtlNumberEdit *seResendAfterHours;
    QPushButton *btnEmailTest;
    QLabel *lblClearPasswordWarning;
    // Rede Local e Servidor FTP; the server's group is enabled for an FTP task only.
    QWidget *gbFTPServer;
    QLineEdit *teFTPServer, *teFTPUserName, *teFTPPassword;
    TtlNumberEdit *seFTPPort;
    QCheckBox *chkFTPPassive;
    QLineEdit *beFTPRootFolder;
    QListWidget *lbFTPFolders;
    QPushButton *btnAddFTPFolder, *btnDelFTPFolder;

    // The text dialog of the address and folder prompts.
    TTrovelnkTextBoxForm *TextBoxForm() const { return fTrovelnkTextBoxForm.get(); }

    // Handlers.
    void btnSaveClick();
    void beDBLedgoraPropertiesButtonClick();
    void btnEmailTestClick();
    void btnExportTableListToINIClick();
    void btnImportTableListFromINIClick();
    void tvTablesCheckChanged(TccTreeNode *ANode);
    // The right click on ANode: the menu opens through AShowMenu (the pop-up at the cursor).
    void tvTablesMouseDown(TccTreeNode *ANode, const std::function<void(QMenu &)> &AShowMenu);
    void btnSetExportFilterClick();
    void btnSetImportFilterClick();
    void btnAddToDontImportFieldsClick();
    void btnAddToDontExportFieldsClick();
    void btnDelFromDontImportFieldsClick();
    void btnDelFromDontExportFieldsClick();

signals:
    // The e-mail test ended; its box has been shown.
    void emailTestFinished();

private:
    void CreateControls();
    QWidget *CreateGeralPage();
    QWidget *CreateTabelasPage();
    QWidget *CreateAgendamentoPage();
    QWidget *CreateEmailsPage();
    QWidget *CreateRedePage();
    // What saving would store as the controls stand: to tell whether cancelling loses a change.
    struct TTypedState
    {
        TtlTaskSettings Settings;
        QString Database, Server;
        QStringList CheckedTables;
        QString Tables;
        bool operator==(const TTypedState &) const = default;
    };
    TTypedState TypedState() const;
    // The settings the controls show, into ASettings; the database's names stay as they are.
    void TakeControls(TtlTaskSettings &ASettings) const;
    // "Carregar Tabelas da Base de Dados": the tree, or why the database does not open.
    void btnLoadTablesClick();
    void CopyTaskFrom(TtlSyncTask &ASource);
    void HandBackTo(TtlSyncTask &ATarget);
    bool IsGeneralDatabase() const;
    void TransportChanged();
    void ManualExecuteChanged();
    void ZipActiveChanged();
    void UpdateClearPasswordWarning();
    void LoadFilterComboBox(TtlCheckComboBox &ACombo, TpFIBDataSet &ADataSet, const QString &AList);
    QString GetCheckedCodes(const TtlCheckComboBox &ACombo) const;
    void ReloadBranches();
    void AddAddress(QListWidget &AList);
    void EditAddress(QListWidget &AList);
    void AddFolder();
    void EmailTestDone(bool ASent, const QString &AText);
    void JoinEmailTest();
    // The typed database becomes the copy's before change tracking is installed.
    void TakeTypedDatabase();

    // Table tree.
    TccTreeNode *GetTableNode(TccTreeNode *ANode) const;
    TccTreeNode *FindChildByImage(TccTreeNode *ANode, int AImage) const;
    void UpdateTableNodeInfo(TccTreeNode *ANode, const TtlTableItem *AItem);
    void ShowDontImportFields(TccTreeNode *ANode, TtlTableItem *AItem);
    void ShowDontExportFields(TccTreeNode *ANode, TtlTableItem *AItem);
    void ShowFieldList(TccTreeNode *ANode, TtlTableItem *AItem, int AGroupImage, int AChildImage, bool AImport);
    TtlTableItem *ItemOfNode(TccTreeNode *ANode) const;
    TccTreeNode *MakeTableNode(const QString &AName, const QStringList &AFields);
    // The family's tables under AMaster that the copy holds while AMaster is not checked: marked,
    // with what to tick, and in sight; the others plain.
    void ShowLoneTables(TccTreeNode &AMaster);
    void ShowTreeWarnings(const TtlTableOrder &AOrder);
    bool PrepareFilterDataSet(const QString &ATableName);

    std::unique_ptr<TtlSyncTask> fTask;
    std::unique_ptr<TTrovelnkTextBoxForm> fTrovelnkTextBoxForm;
    std::unique_ptr<TpFIBTransaction> TRLedgora;
    std::unique_ptr<TpFIBDatabase> DBLedgora;
    std::unique_ptr<TpFIBDataSet> ibtTabSeries;
    std::unique_ptr<TpFIBDataSet> ibtTabFiliais;
    std::unique_ptr<TpFIBDataSet> DSLedgora;
    std::unique_ptr<TkbmMemTable> MTLedgora;
    // The branch of the task while the lookup holds no row for it.
    QString fFilial;
    // The lists of the task, kept for combos that never get their rows.
    QString fExportFilterSerie, fExportFilterFilial, fImportFilterSerie, fImportFilterFilial;
    // What the editor showed when it opened.
    std::optional<TTypedState> fShownState;
    std::thread fEmailTestThread;
    bool fEmailTestDone = true;
};
