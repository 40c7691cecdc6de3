/*
 * Edits one synchronisation task in a modal dialog, together with the small number, date and
 * tick-list editors it uses. Execute copies the caller's task into fTask, refreshes that copy from
 * the tasks database, fills the controls and hands the copy back only when the dialog ends with
 * mrOk. Settings shown by one control each pass through the SettingControls table in both
 * directions; the database, branch, schedule and filters are moved by TaskToControls, TakeControls
 * and TakeTypedDatabase. The ERP database is read through one shared connection and a read-only
 * transaction, and when it cannot be reached the stored branch and filter codes are kept. A
 * snapshot taken once the controls are filled lets reject notice unsaved changes. The e-mail test
 * runs on a worker thread that works on copied values and reports back through the window's event
 * queue.
 */
#include "shell/TrovelinkTaskDlg.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlDBUtils.h"
#include "engine/tlTaskClasses.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/db/MyDBUtils.h"
#include "foundation/dialogs/tlFileDialog.h"
#include "foundation/util/tlIniFile.h"
#include "foundation/util/StrUnit.h"
#include "foundation/util/uTextFile.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/memtable/MemTable.h"
#include "shell/ccTreeView.h"
#include "shell/tlLoneTables.h"
#include "shell/ufrmTextBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QIntValidator>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QStylePainter>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kCaption = u"Tarefa de Sincronização de Dados para Ledgora v12"_s;
const QString kNothingChosen = u"Nenhum escolhido"_s;
// Kept in upper case because IsGeneralDatabase turns the typed file name to upper case before
// comparing; a lower-case letter here would make that test fail for every path.
const QString kGeneralDatabase = u"LG_GERAL.FDB"_s;
const QString kAddressCaption = u"Adicionar Endereço de Email"_s;
const QString kFolderCaption = u"Adicionar Pasta de Destino"_s;
const QString kTestSubject = u"Trovelink test message"_s;

// One shared slot behind the setter and the getter below. As a function-local static it is built
// on first use, so it can be set from another unit's start-up code without depending on the order
// of static initialisation.
TtlMailTestTransporterFactory &Factory()
{
    static TtlMailTestTransporterFactory factory;
    return factory;
}

// The file-name part of a path typed with either separator.
QString FileNamePart(const QString &APath)
{
    // lastIndexOf gives -1 when a separator is absent, so the larger of the two is the last
    // separator of either kind. For C:\Dados\LG_GERAL.FDB that is index 8 and the name starts at
    // 9; with no separator the maximum is -1 and mid(0) returns the whole text.
    const qsizetype slash = std::max(APath.lastIndexOf(u'/'), APath.lastIndexOf(u'\\'));
    return APath.mid(slash + 1);
}

// Returns the texts in row order; the settings, the validation, the duplicate test and the copy
// between address lists all read a list box through here.
QStringList ListEntries(const QListWidget &AList)
{
    QStringList entries;
    for (int i = 0; i < AList.count(); ++i)
        entries << AList.item(i)->text();
    return entries;
}

// Replaces the rows instead of adding to them, so showing a task or copying the address list
// leaves nothing of the earlier content.
void FillList(QListWidget &AList, const QStringList &AEntries)
{
    AList.clear();
    AList.addItems(AEntries);
}

bool ListHolds(const QListWidget &AList, const QString &AText)
{
    return ListEntries(AList).contains(AText);
}

// One bare address: no display name, no blanks or line breaks, one "@" between two parts.
bool IsBareAddress(const QString &AText)
{
    static const QRegularExpression address(u"^[^\\s@,;<>\"()\\[\\]]+@[^\\s@,;<>\"()\\[\\]]+$"_s);
    return address.match(AText).hasMatch();
}

// Tells whether a password sent to this server would stay on the machine. An empty name counts as
// local, so a server not filled in yet raises no warning.
bool IsLoopback(const QString &AServer)
{
    const QString host = AServer.trimmed().toLower();
    if (host.isEmpty() || host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The order of AItems matters to callers: the row index is what gets stored as the setting. The
// parent widget owns the combo, as it does for the edits and buttons made below.
QComboBox *NewCombo(QWidget *AParent, const char *AName, const QStringList &AItems)
{
    auto *combo = new QComboBox(AParent);
    combo->setObjectName(QString::fromLatin1(AName));
    combo->addItems(AItems);
    return combo;
}

QLineEdit *NewEdit(QWidget *AParent, const char *AName, bool APassword = false)
{
    auto *edit = new QLineEdit(AParent);
    edit->setObjectName(QString::fromLatin1(AName));
    if (APassword)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton *NewButton(QWidget *AParent, const char *AName, const QString &ACaption)
{
    auto *button = new QPushButton(ACaption, AParent);
    button->setObjectName(QString::fromLatin1(AName));
    return button;
}

} // namespace

// Makes ATo an independent copy of AFrom: tables first, then the master/detail links. The two must
// be different collections, since ATo is emptied before AFrom is read.
void CopyTableCollection(const TtlTableCollection &AFrom, TtlTableCollection &ATo)
{
    ATo.Clear();
    // The links are kept in a list of their own and are emptied by their own call, so that no link
    // of the earlier content survives beside the copied ones.
    ATo.LinkedTableList().Clear();
    for (int i = 0; i < AFrom.Count(); ++i) {
        const TtlTableItem &source = AFrom.Items(i);
        TtlTableItem &target = ATo.Add(source.Name());
        target.SetPrimaryKey(source.PrimaryKey());
        target.SetParentTable(source.ParentTable());
        // Both field lists are emptied before CopyFrom, so whatever the freshly added item may
        // hold there does not mix with the exclusions of the source.
        target.DontImportFields().clear();
        target.DontExportFields().clear();
        target.CopyFrom(source);
    }
    const TtlLinkedTableList &links = AFrom.LinkedTableList();
    for (int i = 0; i < links.Count(); ++i) {
        const TtlLinkedTableInfo *info = links.Info(i);
        ATo.LinkedTableList().Add(links.Names(i), info->MasterTable, info->DetailTable, info->MasterFields,
                                  info->DetailFields);
    }
}

// An empty function is a valid argument: btnEmailTestClick then tells the operator that this
// program has no e-mail sending.
void SetMailTestTransporterFactory(TtlMailTestTransporterFactory AFactory)
{
    Factory() = std::move(AFactory);
}

const TtlMailTestTransporterFactory &MailTestTransporterFactory()
{
    return Factory();
}

// ================================================================ small editors

TtlNumberEdit::TtlNumberEdit(int AMinimum, int AMaximum, QWidget *AParent) : QLineEdit(AParent)
{
    // Digits only, whatever the program's language: no group separators.
    auto *validator = new QIntValidator(AMinimum, AMaximum, this);
    validator->setLocale(QLocale::c());
    // The validator stops keystrokes that cannot lead to a number in range, but Qt lets unfinished
    // text such as an empty field or a lone minus sign stand, and setText is not checked at all.
    // That is why HasValue validates again.
    setValidator(validator);
    setMaximumWidth(90);
}

// True only for a complete number inside the range given to the constructor. For a port field of 0
// to 65535, "587" passes, while an empty field and "70000" do not.
bool TtlNumberEdit::HasValue() const
{
    QString value = text().trimmed();
    int position = 0;
    return !value.isEmpty() && validator()->validate(value, position) == QValidator::Acceptable;
}

// toInt yields 0 for a blank or unreadable text, so a caller that has to tell a typed 0 from an
// empty field asks HasValue first.
int TtlNumberEdit::Value() const
{
    return text().trimmed().toInt();
}

void TtlNumberEdit::SetValue(int AValue)
{
    setText(QString::number(AValue));
}

TtlDateTimeEdit::TtlDateTimeEdit(bool AZeroIsEmpty, QWidget *AParent)
    : QDateTimeEdit(AParent), fZeroIsEmpty(AZeroIsEmpty)
{
    setCalendarPopup(true);
    setDisplayFormat(u"yyyy-MM-dd HH:mm:ss"_s);
    // The lowest value, the day before day 0, stands for "empty" and is shown blank.
    setMinimumDateTime(QDateTime(DelphiEpoch().addDays(-1), QTime(0, 0)));
    // Qt shows the special text in place of the minimum value, but treats an empty string as "no
    // special text"; the single blank is what makes the field look empty.
    setSpecialValueText(u" "_s);
}

// "Empty" is the minimum set in the constructor, so changing that minimum later would change what
// counts as empty.
bool TtlDateTimeEdit::IsEmpty() const
{
    return dateTime() == minimumDateTime();
}

void TtlDateTimeEdit::Clear()
{
    setDateTime(minimumDateTime());
}

// An empty field and midnight of day 0 both come back as 0, the value the settings use for a date
// that is not set; other moments go through the normal conversion.
double TtlDateTimeEdit::DelphiValue() const
{
    if (IsEmpty() || dateTime() == QDateTime(DelphiEpoch(), QTime(0, 0)))
        return 0;
    return DateTimeToDelphi(dateTime());
}

// The same 0 shows differently by field: with fZeroIsEmpty set (deEndAt) it blanks the field,
// without it (deStartAt) it shows midnight of day 0. Values that give no valid date, or one not
// above the minimum, blank the field as well.
void TtlDateTimeEdit::SetDelphiValue(double AValue)
{
    const QDateTime value = AValue == 0 ? QDateTime(DelphiEpoch(), QTime(0, 0)) : DateTimeFromDelphi(AValue);
    if ((AValue == 0 && fZeroIsEmpty) || !value.isValid() || value <= minimumDateTime())
        Clear();
    else
        setDateTime(value);
}

// The ticks live in the check state of the model's items and not in the combo's current index,
// which is not used to tell what is chosen. The model is a child of the combo and dies with it.
TtlCheckComboBox::TtlCheckComboBox(QWidget *AParent) : QComboBox(AParent), fModel(new QStandardItemModel(this))
{
    setModel(fModel);
    setMaxVisibleItems(20);
    setMinimumContentsLength(24);
    // A click on a row ticks it and leaves the list open.
    view()->viewport()->installEventFilter(this);
}

bool TtlCheckComboBox::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == view()->viewport() && AEvent->type() == QEvent::MouseButtonRelease) {
        const QModelIndex index = view()->indexAt(static_cast<QMouseEvent *>(AEvent)->position().toPoint());
        // itemFromIndex returns null for a release below the last row; such a click changes
        // nothing but is still swallowed.
        if (QStandardItem *item = fModel->itemFromIndex(index))
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        // The closed combo paints its text from the ticks, so it has to be asked to repaint when
        // one changes.
        update();
        // Returning true keeps the release from QComboBox, which would otherwise take the row as
        // the choice and close the list after a single tick.
        return true;
    }
    return QComboBox::eventFilter(AWatched, AEvent);
}

int TtlCheckComboBox::Count() const
{
    return fModel->rowCount();
}

// A row can be ticked but not selected, since the selectable flag is left out. appendRow passes
// the item to the model, which deletes it when the rows are cleared.
void TtlCheckComboBox::AddItem(const QString &AText)
{
    auto *item = new QStandardItem(AText);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    fModel->appendRow(item);
}

// AIndex must lie between 0 and Count() - 1, here and in Checked and SetChecked: the model returns
// null for a row that does not exist and the result is used unchecked.
QString TtlCheckComboBox::ItemText(int AIndex) const
{
    return fModel->item(AIndex)->text();
}

bool TtlCheckComboBox::Checked(int AIndex) const
{
    return fModel->item(AIndex)->checkState() == Qt::Checked;
}

void TtlCheckComboBox::SetChecked(int AIndex, bool AValue)
{
    fModel->item(AIndex)->setCheckState(AValue ? Qt::Checked : Qt::Unchecked);
    update();
}

// Removes the rows along with their ticks. A count of 0 means "not loaded" to the dialog:
// LoadFilterComboBox will try again and TakeControls falls back on the stored codes.
void TtlCheckComboBox::ClearItems()
{
    fModel->clear();
    update();
}

// Unlike ClearItems this keeps the rows, so the dialog afterwards reads the combo as loaded with
// nothing chosen, which for a filter means no limit.
void TtlCheckComboBox::ClearChecks()
{
    for (int i = 0; i < Count(); ++i)
        SetChecked(i, false);
}

// The ticked rows in list order: with the rows "1 - Loja" and "3 - Porto" ticked the combo shows
// "1 - Loja; 3 - Porto", and the fixed text when none is ticked.
QString TtlCheckComboBox::DisplayText() const
{
    QStringList checked;
    for (int i = 0; i < Count(); ++i)
        if (Checked(i))
            checked << ItemText(i);
    return checked.isEmpty() ? kNothingChosen : checked.join(u"; "_s);
}

void TtlCheckComboBox::showPopup()
{
    // Emitted before the list opens, because the dialog's handler runs at once and loads the rows
    // that the popup is about to show.
    emit entered();
    QComboBox::showPopup();
}

// Tabbing into the combo announces itself as opening it does, so the rows are there for keyboard
// use too. A repeated signal is cheap, as LoadFilterComboBox returns at once when rows exist.
void TtlCheckComboBox::focusInEvent(QFocusEvent *AEvent)
{
    QComboBox::focusInEvent(AEvent);
    emit entered();
}

// Draws the frame and label as QComboBox does, but puts DisplayText in place of the current item's
// text.
void TtlCheckComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = DisplayText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// ================================================================ the dialog

TTrovelinkTaskForm::TTrovelinkTaskForm(QWidget *AOwner)
    : TContentForm(AOwner), fTask(std::make_unique<TtlSyncTask>()),
      fTrovelnkTextBoxForm(std::make_unique<TTrovelnkTextBoxForm>()), TRLedgora(std::make_unique<TpFIBTransaction>()),
      DBLedgora(std::unique_ptr<TpFIBDatabase>(CreateFIBDatabase(nullptr, QString(), nullptr, nullptr))),
      MTLedgora(std::make_unique<TkbmMemTable>())
{
    setObjectName(u"TrovelinkTaskForm"_s);
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Everything the editor reads of the ERP database, filters probed included, is read only.
    TRLedgora->SetDefaultDatabase(DBLedgora.get());
    TRLedgora->TRParams() = FIBReadOnlyParams();
    // The database and the transaction refer to each other, so both must exist before either is
    // linked; the data sets made next are bound to this pair.
    DBLedgora->SetDefaultTransaction(TRLedgora.get());
    // Binds a data set to the shared database and transaction without opening it; rows are read
    // when a list needs them.
    auto makeDataSet = [this](const QString &ASelect) {
        auto dataSet = std::unique_ptr<TpFIBDataSet>(CreateFIBDataSet(DBLedgora.get(), TRLedgora.get(), nullptr));
        dataSet->SetSelectSQL(ASelect);
        return dataSet;
    };
    // The column order is relied on: ReloadBranches and LoadFilterComboBox read field 0 as the
    // code and field 1 as the description, by position. A change to either SELECT has to keep it.
    ibtTabSeries = makeDataSet(u"SELECT SERIE_ID, DESIGNACAO FROM TAB_SERIES"_s);
    ibtTabFiliais = makeDataSet(u"SELECT FILIAL_ID, DESIGNACAO FROM TAB_FILIAIS"_s);
    DSLedgora = makeDataSet(QString());
    CreateControls();
}

// The e-mail test is joined before anything else goes, because its thread captures this window,
// and destroying a std::thread that is still joinable ends the program. Closing can therefore wait
// as long as the mail servers take to answer.
TTrovelinkTaskForm::~TTrovelinkTaskForm()
{
    JoinEmailTest();
    // The data sets go before the database is closed, since they were created on it and on its
    // transaction.
    DSLedgora.reset();
    ibtTabSeries.reset();
    ibtTabFiliais.reset();
    if (DBLedgora)
        DBLedgora->Close();
}

// Builds the ribbon and the five pages, then wires the two commands. Qt's parent links own the
// widgets; the members are plain pointers for the other methods.
void TTrovelinkTaskForm::CreateControls()
{
    auto *ribbon = new QWidget(this);
    auto *ribbonLayout = new QHBoxLayout(ribbon);
    auto *gbDefinicoes = new QGroupBox(u"Definições"_s, ribbon);
    auto *definicoes = new QGridLayout(gbDefinicoes);
    bteTaskName = NewEdit(gbDefinicoes, "bteTaskName");
    bteTaskName->setMinimumWidth(260);
    bckbTaskActive = new QCheckBox(gbDefinicoes);
    bckbTaskActive->setObjectName(u"bckbTaskActive"_s);
    bsLastExecuteAt = new QLabel(gbDefinicoes);
    bsLastExecuteAt->setObjectName(u"bsLastExecuteAt"_s);
    bsNextExecuteAt = new QLabel(gbDefinicoes);
    bsNextExecuteAt->setObjectName(u"bsNextExecuteAt"_s);
    definicoes->addWidget(new QLabel(u"Nome da Tarefa:"_s, gbDefinicoes), 0, 0);
    definicoes->addWidget(bteTaskName, 0, 1);
    definicoes->addWidget(new QLabel(u"Activa:"_s, gbDefinicoes), 0, 2);
    definicoes->addWidget(bckbTaskActive, 0, 3);
    definicoes->addWidget(bsLastExecuteAt, 1, 0, 1, 2);
    definicoes->addWidget(bsNextExecuteAt, 1, 2, 1, 2);
    auto *gbTarefa = new QGroupBox(u"Tarefa"_s, ribbon);
    auto *tarefa = new QHBoxLayout(gbTarefa);
    btnSave = new QToolButton(gbTarefa);
    btnSave->setObjectName(u"btnSave"_s);
    btnSave->setText(u"Guardar"_s);
    btnSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnCancel = new QToolButton(gbTarefa);
    btnCancel->setObjectName(u"btnCancel"_s);
    btnCancel->setText(u"Cancelar"_s);
    btnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    for (QToolButton *button : {btnSave, btnCancel}) {
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(32, 32));
        tarefa->addWidget(button);
    }
    ribbonLayout->addWidget(gbDefinicoes);
    ribbonLayout->addWidget(gbTarefa);
    ribbonLayout->addStretch();

    pcPages = new QTabWidget(this);
    pcPages->setObjectName(u"pcPages"_s);
    // Handlers wired on this page use controls of pages made further down, such as the FTP port.
    // That works because no signal they listen to fires until the pages all exist: each combo gets
    // its entries before it is connected.
    pcPages->addTab(tsGeral = CreateGeralPage(), u"Geral"_s);
    pcPages->addTab(tsTabelas = CreateTabelasPage(), u"Tabelas"_s);
    pcPages->addTab(tsAgendamento = CreateAgendamentoPage(), u"Agendamento"_s);
    pcPages->addTab(tsEmails = CreateEmailsPage(), u"Emails"_s);
    pcPages->addTab(tsRede = CreateRedePage(), u"Rede Local e Servidor FTP"_s);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ribbon);
    layout->addWidget(pcPages);
    resize(900, 640);

    connect(btnSave, &QToolButton::clicked, this, &TTrovelinkTaskForm::btnSaveClick);
    // Goes through the virtual reject, so the button asks the same question as Escape and the
    // close box.
    connect(btnCancel, &QToolButton::clicked, this, [this] { reject(); });
}

// Compares what the controls hold now with the snapshot Execute took after filling them. Without a
// snapshot the dialog closes with no question. Saving leaves by done(mrOk) and does not pass here.
void TTrovelinkTaskForm::reject()
{
    // Every way out without "Guardar" (the button, Escape, the window's close box) asks first
    // when something typed would be lost.
    if (fShownState && TypedState() != *fShownState
        && !MsgConfirm(u"As alterações feitas à tarefa não foram guardadas. Quer mesmo sair sem as guardar?"_s))
        return;
    TContentForm::reject();
}

QWidget *TTrovelinkTaskForm::CreateGeralPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    auto *gbDB = new QGroupBox(u"Definição da Base de Dados Local"_s, page);
    auto *db = new QFormLayout(gbDB);
    beDBLedgora = NewEdit(gbDB, "beDBLedgora");
    btnBrowseDBLedgora = new QToolButton(gbDB);
    btnBrowseDBLedgora->setObjectName(u"btnBrowseDBLedgora"_s);
    btnBrowseDBLedgora->setText(u"..."_s);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(beDBLedgora);
    fileRow->addWidget(btnBrowseDBLedgora);
    teServerNameLedgora = NewEdit(gbDB, "teServerNameLedgora");
    db->addRow(u"Localização do Ficheiro:"_s, fileRow);
    db->addRow(u"Nome do Servidor/IP:"_s, teServerNameLedgora);
    layout->addWidget(gbDB);

    auto *gbSync = new QGroupBox(u"Definições da Sincronização"_s, page);
    auto *sync = new QFormLayout(gbSync);
    icbTipoOperacao = NewCombo(gbSync, "icbTipoOperacao", {u"Importar"_s, u"Exportar"_s, u"Importar e Exportar"_s});
    // The row index is stored as the transport kind and compared with tltkFtp and tltkEmail, so
    // rows must stay in the order of those constants. The operation and compression-level lists
    // are stored by index in the same way.
    icbTipoSuporte = NewCombo(gbSync, "icbTipoSuporte", {u"Rede Local"_s, u"Servidor FTP"_s, u"Email"_s});
    teLocalID = NewEdit(gbSync, "teLocalID");
    lcbFILIAL = new TtlLookupComboBox(gbSync);
    lcbFILIAL->setObjectName(u"lcbFILIAL"_s);
    sync->addRow(u"Tipo de Operação:"_s, icbTipoOperacao);
    sync->addRow(u"Tipo de Suporte:"_s, icbTipoSuporte);
    sync->addRow(u"Identificação deste Local:"_s, teLocalID);
    sync->addRow(u"Filial a usar:"_s, lcbFILIAL);
    layout->addWidget(gbSync);

    auto *gbZip = new QGroupBox(u"Compressão e Encriptação"_s, page);
    auto *zip = new QGridLayout(gbZip);
    ckbZipActive = new QCheckBox(u"Activar compressão de dados com 7-Zip."_s, gbZip);
    ckbZipActive->setObjectName(u"ckbZipActive"_s);
    lblZipPassword = new QLabel(u"Senha:"_s, gbZip);
    teZipPassword = NewEdit(gbZip, "teZipPassword", true);
    lblZipLevel = new QLabel(u"Nível:"_s, gbZip);
    icbZipLevel = NewCombo(gbZip, "icbZipLevel",
                           {u"Sem Compressão"_s, u"Rápido"_s, u"Normal"_s, u"Forte"_s, u"Ultra"_s});
    zip->addWidget(ckbZipActive, 0, 0, 1, 4);
    zip->addWidget(lblZipPassword, 1, 0);
    zip->addWidget(teZipPassword, 1, 1);
    zip->addWidget(lblZipLevel, 1, 2);
    zip->addWidget(icbZipLevel, 1, 3);
    layout->addWidget(gbZip);

    auto *gbFilter = new QGroupBox(u"Filtro de dados"_s, page);
    auto *filter = new QFormLayout(gbFilter);
    // Makes one filter row: a tick list and a button that clears its ticks. The combo is handed
    // back through the reference parameter, which binds to the member the other methods use.
    auto addFilter = [&](TtlCheckComboBox *&ACombo, const char *AName, const QString &ALabel) {
        ACombo = new TtlCheckComboBox(gbFilter);
        ACombo->setObjectName(QString::fromLatin1(AName));
        auto *clear = new QToolButton(gbFilter);
        clear->setObjectName(QString::fromLatin1(AName) + u"Clear"_s);
        clear->setText(u"X"_s);
        // The click handler outlives this call, so it captures a copy of the pointer and nothing
        // of the call's own frame.
        TtlCheckComboBox *combo = ACombo;
        connect(clear, &QToolButton::clicked, this, [combo] { combo->ClearChecks(); });
        auto *row = new QHBoxLayout;
        row->addWidget(ACombo, 1);
        row->addWidget(clear);
        filter->addRow(ALabel, row);
    };
    addFilter(cbExportFilterSerie, "cbExportFilterSerie", u"Limitar Exportação a estas Séries:"_s);
    addFilter(cbExportFilterFilial, "cbExportFilterFilial", u"Limitar Exportação a estas Filiais:"_s);
    addFilter(cbImportFilterSerie, "cbImportFilterSerie", u"Excluir estas Séries da Importação:"_s);
    addFilter(cbImportFilterFilial, "cbImportFilterFilial", u"Excluir estas Filiais da Importação:"_s);
    layout->addWidget(gbFilter);
    layout->addStretch();

    connect(btnBrowseDBLedgora, &QToolButton::clicked, this, &TTrovelinkTaskForm::beDBLedgoraPropertiesButtonClick);
    connect(ckbZipActive, &QCheckBox::toggled, this, [this] { ZipActiveChanged(); });
    connect(icbTipoSuporte, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        // An FTP server never set gets FTP's own port and passive transfers, which pass the
        // firewalls of most sites; the settings of a task shown are put over them.
        if (AIndex == tltkFtp && (!seFTPPort->HasValue() || seFTPPort->Value() == 0)) {
            // A port that was typed, say 2121, is left alone; a blank or 0 is replaced. The stored
            // values win when a task is shown because SettingControls lists the transport before
            // the FTP port and the passive box.
            seFTPPort->SetValue(21);
            chkFTPPassive->setChecked(true);
        }
        TransportChanged();
    });
    // IDLocal is a folder name: typed in lower case.
    connect(teLocalID, &QLineEdit::textEdited, this, [this](const QString &AText) {
        // setText moves the cursor to the end, so its position is saved and put back; otherwise a
        // capital typed in the middle of the name would throw the cursor out of place. textEdited
        // is not emitted by setText, so the handler does not call itself.
        if (AText != AText.toLower()) {
            const int position = teLocalID->cursorPosition();
            teLocalID->setText(AText.toLower());
            teLocalID->setCursorPosition(position);
        }
    });
    // Each combo tries again to load when it is entered, which helps when the database could not
    // be reached while the dialog opened. The two series combos share one data set, and so do the
    // two branch combos; LoadFilterComboBox closes it after each use.
    connect(cbExportFilterSerie, &TtlCheckComboBox::entered, this,
            [this] { LoadFilterComboBox(*cbExportFilterSerie, *ibtTabSeries, fExportFilterSerie); });
    connect(cbExportFilterFilial, &TtlCheckComboBox::entered, this,
            [this] { LoadFilterComboBox(*cbExportFilterFilial, *ibtTabFiliais, fExportFilterFilial); });
    connect(cbImportFilterSerie, &TtlCheckComboBox::entered, this,
            [this] { LoadFilterComboBox(*cbImportFilterSerie, *ibtTabSeries, fImportFilterSerie); });
    connect(cbImportFilterFilial, &TtlCheckComboBox::entered, this,
            [this] { LoadFilterComboBox(*cbImportFilterFilial, *ibtTabFiliais, fImportFilterFilial); });
    // The branches are read afresh each time the list is about to open, so a path or server typed
    // meanwhile is used.
    connect(lcbFILIAL, &TtlLookupComboBox::aboutToPopup, this, [this] { ReloadBranches(); });
    connect(lcbFILIAL, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        // An index of -1 means that no row matches, which is not a choice of the operator, so
        // fFilial keeps its code. The row data holds the branch code and the visible text its
        // description.
        if (AIndex >= 0)
            fFilial = lcbFILIAL->itemData(AIndex).toString();
    });
    return page;
}

QWidget *TTrovelinkTaskForm::CreateAgendamentoPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *group = new QGroupBox(u"Definições de Periodicidade"_s, page);
    auto *form = new QFormLayout(group);
    ckbManualExecute = new QCheckBox(u"Execução Manual da Tarefa."_s, group);
    ckbManualExecute->setObjectName(u"ckbManualExecute"_s);
    // The start date treats 0 as a date and not as blank, while the expiry date below is built the
    // other way round, as a schedule may have no end but needs a beginning.
    deStartAt = new TtlDateTimeEdit(false, group);
    deStartAt->setObjectName(u"deStartAt"_s);
    SyncEveryTimeEdit = new QTimeEdit(group);
    SyncEveryTimeEdit->setObjectName(u"SyncEveryTimeEdit"_s);
    SyncEveryTimeEdit->setDisplayFormat(u"HH:mm"_s);
    auto *every = new QHBoxLayout;
    every->addWidget(SyncEveryTimeEdit);
    every->addWidget(new QLabel(u"(horas : minutos)"_s, group));
    every->addStretch();
    auto *days = new QWidget(group);
    auto *daysLayout = new QGridLayout(days);
    // The position is also the bit number in the stored day mask: Monday is bit 0 and Sunday bit
    // 6. Reordering the names would change the meaning of stored tasks.
    const QStringList dayNames = {u"Segunda-feira"_s, u"Terça-feira"_s, u"Quarta-feira"_s, u"Quinta-feira"_s,
                                  u"Sexta-feira"_s,   u"Sábado"_s,      u"Domingo"_s};
    for (int i = 0; i < 7; ++i) {
        ckgWeekDays[i] = new QCheckBox(dayNames.at(i), days);
        ckgWeekDays[i]->setObjectName(u"ckgWeekDays%1"_s.arg(i));
        // Four boxes a row: Friday, with index 4, opens the second row.
        daysLayout->addWidget(ckgWeekDays[i], i / 4, i % 4);
    }
    deEndAt = new TtlDateTimeEdit(true, group);
    deEndAt->setObjectName(u"deEndAt"_s);
    auto *endClear = new QToolButton(group);
    endClear->setObjectName(u"deEndAtClear"_s);
    endClear->setText(u"X"_s);
    connect(endClear, &QToolButton::clicked, this, [this] { deEndAt->Clear(); });
    auto *end = new QHBoxLayout;
    end->addWidget(deEndAt);
    end->addWidget(endClear);
    end->addStretch();
    // The schedule, which a task run on demand only does not follow.
    pnlSchedule = new QWidget(group);
    pnlSchedule->setObjectName(u"pnlSchedule"_s);
    auto *schedule = new QFormLayout(pnlSchedule);
    schedule->setContentsMargins(0, 0, 0, 0);
    schedule->addRow(u"Iniciar em:"_s, deStartAt);
    schedule->addRow(u"Repetir a cada:"_s, every);
    schedule->addRow(u"Dias de Execução:"_s, days);
    schedule->addRow(u"Expirar em:"_s, end);
    form->addRow(ckbManualExecute);
    form->addRow(pnlSchedule);
    layout->addWidget(group);
    layout->addStretch();
    connect(ckbManualExecute, &QCheckBox::toggled, this, [this] { ManualExecuteChanged(); });
    return page;
}

QWidget *TTrovelinkTaskForm::CreateEmailsPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QGridLayout(page);
    // Both encryption combos share this order, and the handlers below rely on it: 0 is no
    // encryption, 1 SSL and 2 TLS.
    const QStringList encryption = {u"Sem encriptação"_s, u"Encriptação SSL"_s, u"Encriptação TLS"_s};

    auto *gbSMTP = new QGroupBox(u"Servidor de Email para Envio (SMTP)"_s, page);
    auto *smtp = new QFormLayout(gbSMTP);
    teSMTPServer = NewEdit(gbSMTP, "teSMTPServer");
    teSMTPUserName = NewEdit(gbSMTP, "teSMTPUserName");
    teSMTPPassWord = NewEdit(gbSMTP, "teSMTPPassWord", true);
    seSMTPPort = new TtlNumberEdit(0, 65535, gbSMTP);
    seSMTPPort->setObjectName(u"seSMTPPort"_s);
    icbSMTPSSL = NewCombo(gbSMTP, "icbSMTPSSL", encryption);
    smtp->addRow(u"Servidor:"_s, teSMTPServer);
    smtp->addRow(u"Utilizador:"_s, teSMTPUserName);
    smtp->addRow(u"Senha:"_s, teSMTPPassWord);
    smtp->addRow(u"Porta:"_s, seSMTPPort);
    smtp->addRow(u"Ligação:"_s, icbSMTPSSL);

    auto *gbPOP3 = new QGroupBox(u"Servidor de Email para Recepção (POP3)"_s, page);
    auto *pop3 = new QFormLayout(gbPOP3);
    tePOP3Server = NewEdit(gbPOP3, "tePOP3Server");
    tePOP3UserName = NewEdit(gbPOP3, "tePOP3UserName");
    tePOP3PassWord = NewEdit(gbPOP3, "tePOP3PassWord", true);
    sePOP3Port = new TtlNumberEdit(0, 65535, gbPOP3);
    sePOP3Port->setObjectName(u"sePOP3Port"_s);
    icbPOP3SSL = NewCombo(gbPOP3, "icbPOP3SSL", encryption);
    btnCopyEmailServerInfo = NewButton(gbPOP3, "btnCopyEmailServerInfo", u"Copiar Dados de Servidor de Envio"_s);
    pop3->addRow(u"Servidor:"_s, tePOP3Server);
    pop3->addRow(u"Utilizador:"_s, tePOP3UserName);
    pop3->addRow(u"Senha:"_s, tePOP3PassWord);
    pop3->addRow(u"Porta:"_s, sePOP3Port);
    pop3->addRow(u"Ligação:"_s, icbPOP3SSL);
    pop3->addRow(btnCopyEmailServerInfo);

    lblClearPasswordWarning = new QLabel(page);
    lblClearPasswordWarning->setObjectName(u"lblClearPasswordWarning"_s);
    lblClearPasswordWarning->setWordWrap(true);
    lblClearPasswordWarning->setStyleSheet(u"color: #b00000;"_s);
    lblClearPasswordWarning->setVisible(false);

    auto *local = new QHBoxLayout;
    teLocalAddress = NewEdit(page, "teLocalAddress");
    local->addWidget(new QLabel(u"Email local:"_s, page));
    local->addWidget(teLocalAddress, 1);

    // Builds a titled group with the list in column 0 over four grid rows, leaving column 1 for
    // the buttons the caller adds. The list comes back through the reference and the group and
    // grid as a pair.
    auto listBox = [&](const QString &ATitle, QListWidget *&AList, const char *AName) {
        auto *group = new QGroupBox(ATitle, page);
        auto *box = new QGridLayout(group);
        AList = new QListWidget(group);
        AList->setObjectName(QString::fromLatin1(AName));
        box->addWidget(AList, 0, 0, 4, 1);
        return std::pair{group, box};
    };
    auto [gbDestino, destino] = listBox(u"Emails de Destino para Envio"_s, lbEmailsDestino, "lbEmailsDestino");
    btnAddEmailDestino = NewButton(gbDestino, "btnAddEmailDestino", u"Adicionar"_s);
    btnDelEmailDestino = NewButton(gbDestino, "btnDelEmailDestino", u"Remover"_s);
    btnEditEmailDestino = NewButton(gbDestino, "btnEditEmailDestino", u"Editar"_s);
    destino->addWidget(btnAddEmailDestino, 0, 1);
    destino->addWidget(btnDelEmailDestino, 1, 1);
    destino->addWidget(btnEditEmailDestino, 2, 1);
    auto [gbOrigem, origem] = listBox(u"Emails de Origem para Recepção"_s, lbEmailsOrigem, "lbEmailsOrigem");
    btnAddEmailOrigem = NewButton(gbOrigem, "btnAddEmailOrigem", u"Adicionar"_s);
    btnDelEmailOrigem = NewButton(gbOrigem, "btnDelEmailOrigem", u"Remover"_s);
    btnCopyEmailsList = NewButton(gbOrigem, "btnCopyEmailsList", u"Copiar de Destino"_s);
    origem->addWidget(btnAddEmailOrigem, 0, 1);
    origem->addWidget(btnDelEmailOrigem, 1, 1);
    origem->addWidget(btnCopyEmailsList, 2, 1);

    auto *resend = new QHBoxLayout;
    // Negative numbers are let through on purpose so that the handler below can turn them into 0;
    // with a minimum of 0 the minus sign would be refused at the keyboard.
    seResendAfterHours = new TtlNumberEdit(-99999, 99999, page);
    seResendAfterHours->setObjectName(u"seResendAfterHours"_s);
    seResendAfterHours->setToolTip(u"Indicando um valor de zero, não é feito o reenvio das mensagens."_s);
    resend->addWidget(new QLabel(u"Reenviar mensagens não confirmadas após"_s, page));
    resend->addWidget(seResendAfterHours);
    resend->addWidget(new QLabel(u"horas."_s, page));
    resend->addStretch();
    btnEmailTest = NewButton(page, "btnEmailTest", u"Testar estas definições de email"_s);
    resend->addWidget(btnEmailTest);

    layout->addWidget(gbSMTP, 0, 0);
    layout->addWidget(gbPOP3, 0, 1);
    layout->addWidget(lblClearPasswordWarning, 1, 0, 1, 2);
    layout->addLayout(local, 2, 0, 1, 2);
    layout->addWidget(gbDestino, 3, 0);
    layout->addWidget(gbOrigem, 3, 1);
    layout->addLayout(resend, 4, 0, 1, 2);

    connect(icbSMTPSSL, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        // Choosing an encryption overwrites the port, even one typed by hand: 465 for SSL, 587 for
        // TLS, 25 for none. A stored port survives the showing of a task because SettingControls
        // shows it after the encryption.
        seSMTPPort->SetValue(AIndex == 1 ? 465 : AIndex == 2 ? 587 : 25);
        UpdateClearPasswordWarning();
    });
    connect(icbPOP3SSL, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        // SSL has a port of its own; TLS and no encryption share 110.
        sePOP3Port->SetValue(AIndex == 1 ? 995 : 110);
        UpdateClearPasswordWarning();
    });
    connect(teSMTPServer, &QLineEdit::textChanged, this, [this] { UpdateClearPasswordWarning(); });
    connect(tePOP3Server, &QLineEdit::textChanged, this, [this] { UpdateClearPasswordWarning(); });
    connect(seResendAfterHours, &QLineEdit::textChanged, this, [this] {
        // A lone minus sign is no value yet and is left for the operator to finish. With "-5" the
        // field becomes 0; that change calls the handler again, which then finds nothing negative
        // and stops.
        if (seResendAfterHours->HasValue() && seResendAfterHours->Value() < 0)
            seResendAfterHours->SetValue(0);
    });
    // Copies the server, user and password. Port and encryption stay as they are, because the two
    // protocols use different ports.
    connect(btnCopyEmailServerInfo, &QPushButton::clicked, this, [this] {
        tePOP3Server->setText(teSMTPServer->text());
        tePOP3UserName->setText(teSMTPUserName->text());
        tePOP3PassWord->setText(teSMTPPassWord->text());
    });
    connect(btnCopyEmailsList, &QPushButton::clicked, this,
            [this] { FillList(*lbEmailsOrigem, ListEntries(*lbEmailsDestino)); });
    connect(btnAddEmailDestino, &QPushButton::clicked, this, [this] { AddAddress(*lbEmailsDestino); });
    connect(btnAddEmailOrigem, &QPushButton::clicked, this, [this] { AddAddress(*lbEmailsOrigem); });
    connect(btnEditEmailDestino, &QPushButton::clicked, this, [this] { EditAddress(*lbEmailsDestino); });
    // Deleting a QListWidgetItem also takes it out of its list, and deleting the null pointer that
    // stands for no selection does nothing.
    connect(btnDelEmailDestino, &QPushButton::clicked, this, [this] { delete lbEmailsDestino->currentItem(); });
    connect(btnDelEmailOrigem, &QPushButton::clicked, this, [this] { delete lbEmailsOrigem->currentItem(); });
    // A double click or Enter on an entry edits it.
    connect(lbEmailsDestino, &QListWidget::itemActivated, this, [this] {
        if (btnEditEmailDestino->isEnabled())
            EditAddress(*lbEmailsDestino);
    });
    connect(btnEmailTest, &QPushButton::clicked, this, &TTrovelinkTaskForm::btnEmailTestClick);
    // The commands on an entry are offered while one is selected.
    auto updateDestino = [this] {
        const bool selected = lbEmailsDestino->currentItem() != nullptr;
        btnDelEmailDestino->setEnabled(selected);
        btnEditEmailDestino->setEnabled(selected);
    };
    connect(lbEmailsDestino, &QListWidget::currentItemChanged, this, updateDestino);
    connect(lbEmailsOrigem, &QListWidget::currentItemChanged, this,
            [this] { btnDelEmailOrigem->setEnabled(lbEmailsOrigem->currentItem() != nullptr); });
    updateDestino();
    btnDelEmailOrigem->setEnabled(false);
    return page;
}

QWidget *TTrovelinkTaskForm::CreateRedePage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *group = new QGroupBox(u"Servidor de FTP"_s, page);
    // TransportChanged disables just this group when a shared folder is chosen. The path and the
    // folder list are therefore placed outside it, where they stay usable for both transports.
    gbFTPServer = group;
    group->setObjectName(u"gbFTPServer"_s);
    auto *form = new QFormLayout(group);
    teFTPServer = NewEdit(group, "teFTPServer");
    teFTPUserName = NewEdit(group, "teFTPUserName");
    teFTPPassword = NewEdit(group, "teFTPPassword", true);
    seFTPPort = new TtlNumberEdit(0, 65535, group);
    seFTPPort->setObjectName(u"seFTPPort"_s);
    chkFTPPassive = new QCheckBox(u"Modo Passivo?"_s, group);
    chkFTPPassive->setObjectName(u"chkFTPPassive"_s);
    form->addRow(u"Servidor:"_s, teFTPServer);
    form->addRow(u"Utilizador:"_s, teFTPUserName);
    form->addRow(u"Senha:"_s, teFTPPassword);
    form->addRow(u"Porta:"_s, seFTPPort);
    form->addRow(chkFTPPassive);
    layout->addWidget(group);
    // The root serves the shared folder as well as the FTP server.
    auto *root = new QFormLayout;
    beFTPRootFolder = NewEdit(page, "beFTPRootFolder");
    root->addRow(u"Caminho:"_s, beFTPRootFolder);
    layout->addLayout(root);
    auto *folders = new QGroupBox(u"Pastas de destino para envio"_s, page);
    auto *box = new QGridLayout(folders);
    lbFTPFolders = new QListWidget(folders);
    lbFTPFolders->setObjectName(u"lbFTPFolders"_s);
    btnAddFTPFolder = NewButton(folders, "btnAddFTPFolder", u"Adicionar"_s);
    btnDelFTPFolder = NewButton(folders, "btnDelFTPFolder", u"Remover"_s);
    box->addWidget(lbFTPFolders, 0, 0, 3, 1);
    box->addWidget(btnAddFTPFolder, 0, 1);
    box->addWidget(btnDelFTPFolder, 1, 1);
    layout->addWidget(folders);
    connect(btnAddFTPFolder, &QPushButton::clicked, this, [this] { AddFolder(); });
    connect(btnDelFTPFolder, &QPushButton::clicked, this, [this] { delete lbFTPFolders->currentItem(); });
    connect(lbFTPFolders, &QListWidget::currentItemChanged, this,
            [this] { btnDelFTPFolder->setEnabled(lbFTPFolders->currentItem() != nullptr); });
    btnDelFTPFolder->setEnabled(false);
    return page;
}

// ---------------------------------------------------------------- execute

void TTrovelinkTaskForm::CopyTaskFrom(TtlSyncTask &ASource)
{
    // Starts from a new object, so nothing of an earlier task remains and edits do not reach
    // ASource until HandBackTo runs.
    fTask = std::make_unique<TtlSyncTask>();
    fTask->SetID(ASource.ID());
    fTask->SetSettings(ASource.Settings());
    fTask->SetExecuteLastRun(ASource.ExecuteLastRun());
    fTask->SetExecuteNextRun(ASource.ExecuteNextRun());
    fTask->SetLastTimeStamp(ASource.LastTimeStamp());
    fTask->SetLastClock(ASource.LastClock());
    fTask->SetLastClockTransaction(ASource.LastClockTransaction());
    CopyTableCollection(ASource.Tables(), fTask->Tables());
}

// Passes on the settings and the table list, the parts this dialog edits. The identifier, run
// times and synchronisation marks that CopyTaskFrom brought along are not written back.
void TTrovelinkTaskForm::HandBackTo(TtlSyncTask &ATarget)
{
    // The database first: it closes the task's connection, so the table list is copied
    // without reading the catalogue.
    fTask->Close();
    ATarget.Close();
    ATarget.SetSettings(fTask->Settings());
    CopyTableCollection(fTask->Tables(), ATarget.Tables());
}

// Runs one edit from start to end and returns mrOk or mrCancel. ASyncTask is changed in the mrOk
// case alone; the edit itself happens on fTask.
int TTrovelinkTaskForm::Execute(TtlSyncTask &ASyncTask)
{
    // Runs on every way out, exceptions included, and after the guard declared further down, as
    // guards unwind in reverse. The data sets are closed first, then the transaction ends, then
    // the connection closes.
    auto cleanUp = Finally([this] {
        if (fTask)
            fTask->Close();
        ibtTabFiliais->Close();
        ibtTabSeries->Close();
        QuietlyCommit(TRLedgora.get());
        DBLedgora->Close();
    });
    CopyTaskFrom(ASyncTask);
    try {
        // What the tasks database holds now; a new task has no row and keeps its values.
        fTask->LoadFromDB(false);
    } catch (const EDatabaseError &) {
        // the editor shows what the task object holds
    } catch (const EtlTaskError &) {
        // likewise
    }
    // Comes before the two loads after it: it fills the path and server fields and fFilial, which
    // ReloadBranches needs to find the database and pick the branch.
    TaskToControls();
    LoadTablesTree();
    ReloadBranches();
    // Taken after the tree and the fields are filled, because the snapshot holds both; taken
    // earlier, the loading itself would look like a change. It is also taken before the question
    // on lone tables, so that ticks made there count as edits.
    fShownState = TypedState();
    auto forget = Finally([this] { fShownState.reset(); });
    if (!LoneTables(fTask->Tables()).isEmpty()) {
        // The question on family tables the task holds alone comes over the editor, whose tree
        // shows them marked; what it ticks is a change "Cancelar" asks about.
        setWindowModality(Qt::ApplicationModal);
        // Qt applies a change of modality when a window is shown, so the line above must come
        // first. exec later goes on with the window already visible.
        show();
        OfferLoneTablesMasters();
    }
    const int result = exec() == mrOk ? mrOk : mrCancel;
    if (result == mrOk)
        HandBackTo(ASyncTask);
    return result;
}

bool TTrovelinkTaskForm::IsGeneralDatabase() const
{
    return FileNamePart(beDBLedgora->text()).toUpper() == kGeneralDatabase;
}

// Opens the database named in the fields and tells whether it is connected. An empty server field
// is filled with localhost on the way; an empty path closes the connection and gives false.
bool TTrovelinkTaskForm::OpenLedgoraDB()
{
    if (teServerNameLedgora->text().isEmpty())
        teServerNameLedgora->setText(u"localhost"_s);
    if (beDBLedgora->text().isEmpty()) {
        DBLedgora->Close();
        return false;
    }
    // The form is server:path, for example localhost:C:\Dados\LOJA.FDB.
    const QString name = teServerNameLedgora->text() + u':' + beDBLedgora->text();
    // An open connection is kept while the fields still name the same database, so filling five
    // lists in a row connects once.
    if (DBLedgora->Connected() && DBLedgora->DBName() == name)
        return true;
    DBLedgora->SetDBName(name);
    return DBLedgora->Open(false) && DBLedgora->Connected();
}

// Puts the typed path and server on the working copy. The setters are called only for values that
// differ, and an empty server means localhost as in OpenLedgoraDB, so an untouched database is not
// set again.
void TTrovelinkTaskForm::TakeTypedDatabase()
{
    const QString server = teServerNameLedgora->text().isEmpty() ? u"localhost"_s : teServerNameLedgora->text();
    if (fTask->GetLocalDBServerName() != server)
        fTask->SetLocalDBServerName(server);
    if (fTask->LocalDBFileName() != beDBLedgora->text())
        fTask->SetLocalDBFileName(beDBLedgora->text());
}

// Rebuilds the branch list from the database and selects the task's branch again. For the general
// database, or when it cannot be opened, the list ends up empty while fFilial keeps its code.
void TTrovelinkTaskForm::ReloadBranches()
{
    const QString filial = fFilial;
    // Rows come and go here; the branch changes only by the operator's choice.
    const QSignalBlocker blocker(lcbFILIAL);
    lcbFILIAL->clear();
    ibtTabFiliais->Close();
    if (!IsGeneralDatabase() && OpenLedgoraDB()) {
        try {
            auto close = Finally([this] { ibtTabFiliais->Close(); });
            ibtTabFiliais->Open();
            // Pairs of description and code, in that order, so that the sort goes by the text the
            // operator sees.
            QList<std::pair<QString, QString>> rows;
            for (ibtTabFiliais->First(); !ibtTabFiliais->Eof(); ibtTabFiliais->Next())
                rows.append({ibtTabFiliais->Fields()[1]->AsString(), ibtTabFiliais->Fields()[0]->AsString()});
            std::sort(rows.begin(), rows.end(),
                      [](const auto &A, const auto &B) { return A.first.compare(B.first, Qt::CaseInsensitive) < 0; });
            for (const auto &[designacao, id] : std::as_const(rows))
                lcbFILIAL->addItem(designacao, id);
        } catch (const EDatabaseError &) {
            // A read that fails halfway must not leave a partial list that looks complete.
            lcbFILIAL->clear();
        }
    }
    // findData gives -1 for a branch that has no row, which leaves the combo blank instead of
    // pointing at another branch.
    lcbFILIAL->setCurrentIndex(lcbFILIAL->findData(filial));
}

namespace {

// One control that shows one setting of the task and hands it back.
struct TtlSettingControl
{
    // Show copies a setting into its control and Take copies the control into a setting. Each
    // holds the control's pointer by value, so an entry is usable as long as the dialog's controls
    // exist.
    std::function<void(const TtlTaskSettings &)> Show;
    std::function<void(TtlTaskSettings &)> Take;
};

// The ShowValue and TakeValue overloads are chosen by the control's declared type. TtlNumberEdit
// is itself a QLineEdit, and its own overload is the closer match, so its number is moved as an
// int and not as text.
void ShowValue(QLineEdit &AControl, const QString &AValue)
{
    AControl.setText(AValue);
}
void ShowValue(TtlNumberEdit &AControl, int AValue)
{
    AControl.SetValue(AValue);
}
void ShowValue(QCheckBox &AControl, bool AValue)
{
    AControl.setChecked(AValue);
}
void ShowValue(QComboBox &AControl, int AValue)
{
    AControl.setCurrentIndex(AValue);
}
void ShowValue(QListWidget &AControl, const QStringList &AValue)
{
    FillList(AControl, AValue);
}

QString TakeValue(const QLineEdit &AControl)
{
    return AControl.text();
}
// A blank number is taken as 0. On saving, ValidateControls has already refused it; a comparison
// by TypedState may still meet one.
int TakeValue(const TtlNumberEdit &AControl)
{
    return AControl.Value();
}
bool TakeValue(const QCheckBox &AControl)
{
    return AControl.isChecked();
}
// The first entry when none is chosen.
int TakeValue(const QComboBox &AControl)
{
    return std::max(0, AControl.currentIndex());
}
QStringList TakeValue(const QListWidget &AControl)
{
    return ListEntries(AControl);
}

// Passes the value through, so that the plain macro and the one with a conversion share one body.
template <class T>
T Unchanged(T AValue)
{
    return AValue;
}
// A number of hours typed negative is taken as its size.
int Magnitude(int AValue)
{
    return std::abs(AValue);
}

// Builds both functions from a setting's name: for SMTPSsl it calls SMTPSsl() to show and
// SetSMTPSsl() to take. decay_t strips the reference and const from the getter's type, and the
// cast then turns a combo's row number into that type, enumerations included.
#define TL_SETTING_CONTROL_BY(Control, Setting, Convert)                                                          \
    TtlSettingControl{[c = Control](const TtlTaskSettings &S) { ShowValue(*c, S.Setting()); },                   \
                      [c = Control](TtlTaskSettings &S) {                                                         \
                          using T = std::decay_t<decltype(S.Setting())>;                                          \
                          S.Set##Setting(static_cast<T>(Convert(TakeValue(*c))));                                 \
                      }}
#define TL_SETTING_CONTROL(Control, Setting) TL_SETTING_CONTROL_BY(Control, Setting, Unchanged)
// Lists have no setter here: Take assigns through the reference that the getter returns for
// settings that can be changed.
#define TL_LIST_CONTROL(Control, Setting)                                                                         \
    TtlSettingControl{[c = Control](const TtlTaskSettings &S) { ShowValue(*c, S.Setting()); },                   \
                      [c = Control](TtlTaskSettings &S) { S.Setting() = TakeValue(*c); }}

// The settings that one control shows each, in the order they are shown: an SSL choice before
// its port, whose rule then gives way to the stored port. The others (the database, the
// branch, the schedule, the filters) TaskToControls and ControlsToTask move themselves.
std::vector<TtlSettingControl> SettingControls(const TTrovelinkTaskForm &AForm)
{
    // An entry added here is picked up by TaskToControls and by TakeControls, and so by saving and
    // by the unsaved-changes test alike. The entries are built anew on each call and hold nothing
    // but pointers.
    return {
        TL_SETTING_CONTROL(AForm.bteTaskName, Name),
        TL_SETTING_CONTROL(AForm.bckbTaskActive, Active),
        TL_SETTING_CONTROL(AForm.icbTipoOperacao, TaskType),
        TL_SETTING_CONTROL(AForm.icbTipoSuporte, TransportKind),
        TL_SETTING_CONTROL(AForm.ckbZipActive, ZipActive),
        TL_SETTING_CONTROL(AForm.teZipPassword, ZipPassword),
        TL_SETTING_CONTROL(AForm.icbZipLevel, ZipLevel),
        TL_SETTING_CONTROL(AForm.teLocalID, IDLocal),
        TL_SETTING_CONTROL(AForm.ckbManualExecute, ExecuteManual),
        TL_SETTING_CONTROL(AForm.teSMTPServer, SMTPServer),
        TL_SETTING_CONTROL(AForm.teSMTPUserName, SMTPUserName),
        TL_SETTING_CONTROL(AForm.teSMTPPassWord, SMTPPassWord),
        TL_SETTING_CONTROL(AForm.icbSMTPSSL, SMTPSsl),
        TL_SETTING_CONTROL(AForm.seSMTPPort, SMTPPort),
        TL_SETTING_CONTROL(AForm.teLocalAddress, LocalEmailAddress),
        TL_SETTING_CONTROL(AForm.tePOP3Server, POP3Server),
        TL_SETTING_CONTROL(AForm.tePOP3UserName, POP3UserName),
        TL_SETTING_CONTROL(AForm.tePOP3PassWord, POP3PassWord),
        TL_SETTING_CONTROL(AForm.icbPOP3SSL, POP3Ssl),
        TL_SETTING_CONTROL(AForm.sePOP3Port, POP3Port),
        TL_SETTING_CONTROL_BY(AForm.seResendAfterHours, ResendAfterHours, Magnitude),
        TL_LIST_CONTROL(AForm.lbEmailsDestino, SMTPEmailsList),
        TL_LIST_CONTROL(AForm.lbEmailsOrigem, POP3EmailsList),
        TL_SETTING_CONTROL(AForm.teFTPServer, FTPServer),
        TL_SETTING_CONTROL(AForm.teFTPUserName, FTPUserName),
        TL_SETTING_CONTROL(AForm.teFTPPassword, FTPPassWord),
        TL_SETTING_CONTROL(AForm.seFTPPort, FTPPort),
        TL_SETTING_CONTROL(AForm.chkFTPPassive, FTPPassive),
        TL_SETTING_CONTROL(AForm.beFTPRootFolder, FTPPath),
        TL_LIST_CONTROL(AForm.lbFTPFolders, FTPFolderList),
    };
}

#undef TL_LIST_CONTROL
#undef TL_SETTING_CONTROL
#undef TL_SETTING_CONTROL_BY

} // namespace

void TTrovelinkTaskForm::TaskToControls()
{
    TtlSyncTask &task = *fTask;
    for (const TtlSettingControl &control : SettingControls(*this))
        control.Show(task);
    beDBLedgora->setText(task.LocalDBFileName());
    teServerNameLedgora->setText(task.GetLocalDBServerName());
    // These three are called by hand because the controls signal changes only: a box that already
    // stood at the stored value sends nothing, and the pages would not be set up for it.
    TransportChanged();
    ZipActiveChanged();
    ManualExecuteChanged();
    fFilial = task.Filial();

    const QDateTime lastRun = DateTimeFromDelphi(task.ExecuteLastRun());
    const QDateTime nextRun = DateTimeFromDelphi(task.ExecuteNextRun());
    // Both the number and the converted date are tested, so a 0 or a value out of range reads as
    // "nunca" and not as a date near day 0.
    bsLastExecuteAt->setText(task.ExecuteLastRun() > 0 && lastRun.isValid()
                                 ? u"Última Execução: "_s + FormatSQLDateTime(lastRun)
                                 : u"Última Execução: nunca"_s);
    bsNextExecuteAt->setText(task.ExecuteNextRun() > 0 && nextRun.isValid()
                                 ? u"Próxima Execução: "_s + FormatSQLDateTime(nextRun)
                                 : u"Próxima Execução: nunca"_s);

    // A schedule that was never set starts now (to the minute the field shows), not at the
    // day 0 stands for.
    QDateTime now = CurrentWallClock();
    // Seconds are dropped: 14:37:52 becomes 14:37:00.
    now.setTime(QTime(now.time().hour(), now.time().minute()));
    deStartAt->SetDelphiValue(task.ExecuteFirstRun() > 0 ? task.ExecuteFirstRun() : DateTimeToDelphi(now));
    // The interval is stored as a fraction of a day: 0.0625 times 1440 is 90 minutes, shown as
    // 01:30. Rounding is needed because most minute counts have no exact binary fraction, and
    // cutting off could show one minute less. The remainder keeps the result within what a time
    // field can show.
    const int minutes = int(std::lround(task.ExecuteRepeatEvery() * 24 * 60)) % (24 * 60);
    SyncEveryTimeEdit->setTime(QTime(0, 0).addSecs(minutes * 60));
    // Bit i stands for box i: a mask of 5, binary 101, ticks Monday and Wednesday.
    for (int i = 0; i < 7; ++i)
        ckgWeekDays[i]->setChecked((task.ExecuteWeekDays() & (1 << i)) != 0);
    deEndAt->SetDelphiValue(task.ExecuteExpireAt());
    if (task.ExecuteExpireAt() == 0)
        deEndAt->Clear();

    // The stored codes are held apart from the combos because their rows may come later or not at
    // all. LoadFilterComboBox ticks from these lists and TakeControls returns to them when a combo
    // has no rows.
    fExportFilterSerie = task.ExportFilterSerie();
    fExportFilterFilial = task.ExportFilterFilial();
    fImportFilterSerie = task.ImportFilterSerie();
    fImportFilterFilial = task.ImportFilterFilial();
    const bool general = task.LocalDBFileName().toLower().contains(u"lg_geral.fdb"_s);
    // The enabled state set here is read again on saving: TakeControls leaves the branch alone
    // when this combo is disabled and empties the filters when the filter combos are.
    lcbFILIAL->setEnabled(!general);
    for (TtlCheckComboBox *combo :
         {cbExportFilterSerie, cbExportFilterFilial, cbImportFilterSerie, cbImportFilterFilial})
        combo->setEnabled(!general);
    if (!general) {
        LoadFilterComboBox(*cbExportFilterSerie, *ibtTabSeries, fExportFilterSerie);
        LoadFilterComboBox(*cbExportFilterFilial, *ibtTabFiliais, fExportFilterFilial);
        LoadFilterComboBox(*cbImportFilterSerie, *ibtTabSeries, fImportFilterSerie);
        LoadFilterComboBox(*cbImportFilterFilial, *ibtTabFiliais, fImportFilterFilial);
    }
    UpdateClearPasswordWarning();
}

// Checks the fields in turn, stops at the first bad one and writes nothing to the task. Which
// pages are on offer makes no difference, since TakeControls takes the settings of all of them.
bool TTrovelinkTaskForm::ValidateControls()
{
    // Shows the message, turns to the page that holds the field and puts the cursor there. It
    // returns false so that a check can end with a single return.
    auto refuse = [this](QWidget *AField, const QString &AText) {
        MsgError(AText);
        for (int i = 0; i < pcPages->count(); ++i)
            if (pcPages->widget(i)->isAncestorOf(AField))
                pcPages->setCurrentIndex(i);
        AField->setFocus();
        return false;
    };
    try {
        // Called for its exception alone: it raises EtlTaskError for a text the column cannot
        // hold, so the operator hears of it here and not when the task is stored.
        CheckedColumnText(bteTaskName->text(), u"NAME"_s);
    } catch (const EtlTaskError &) {
        return refuse(bteTaskName, u"O nome da tarefa tem caracteres que não podem ser guardados."_s);
    }
    // An empty identification is allowed. Otherwise it must be one folder name: "loja1" passes,
    // "norte/loja1" is refused for its separator.
    const QString idLocal = teLocalID->text();
    if (!idLocal.isEmpty()
        && (!TtlSyncTask::IsFolderBelowRoot(idLocal) || idLocal.contains(u'/') || idLocal.contains(u'\\')))
        return refuse(teLocalID,
                      u"A \"Identificação deste Local:\" tem de ser um nome de pasta simples: %1"_s.arg(idLocal));
    if (deStartAt->IsEmpty())
        return refuse(deStartAt, u"Indique a data e hora em \"Iniciar em:\"."_s);
    const struct
    {
        TtlNumberEdit *Field;
        QString Name;
    } numbers[] = {{seSMTPPort, u"\"Porta:\" do servidor de envio (SMTP)"_s},
                   {sePOP3Port, u"\"Porta:\" do servidor de recepção (POP3)"_s},
                   {seResendAfterHours, u"\"Reenviar mensagens não confirmadas após\""_s},
                   {seFTPPort, u"\"Porta:\" do servidor de FTP"_s}};
    for (const auto &number : numbers)
        if (!number.Field->HasValue())
            return refuse(number.Field, u"Indique um número no campo %1."_s.arg(number.Name));
    const struct
    {
        QLineEdit *Field;
        QString Name;
    } passwords[] = {{teZipPassword, u"\"Senha:\" da compressão"_s},
                     {teSMTPPassWord, u"\"Senha:\" do servidor de envio (SMTP)"_s},
                     {tePOP3PassWord, u"\"Senha:\" do servidor de recepção (POP3)"_s},
                     {teFTPPassword, u"\"Senha:\" do servidor de FTP"_s}};
    for (const auto &password : passwords) {
        try {
            // The scrambled text is dropped; the call only finds out whether the password can be
            // stored at all.
            ScramblePassword(password.Field->text(), u"Check"_s);
        } catch (const EtlTaskError &) {
            return refuse(password.Field, u"A %1 tem caracteres que não podem ser guardados."_s.arg(password.Name));
        }
    }
    // AddAddress and EditAddress check what is typed, but entries also arrive from the stored task
    // through FillList, so the whole list is checked again. The folder list below is treated
    // likewise.
    for (QListWidget *list : {lbEmailsDestino, lbEmailsOrigem})
        for (const QString &entry : ListEntries(*list))
            if (!IsBareAddress(entry))
                return refuse(list, u"Endereço de email inválido: %1"_s.arg(entry));
    for (const QString &entry : ListEntries(*lbFTPFolders))
        if (!TtlSyncTask::IsFolderBelowRoot(entry))
            return refuse(lbFTPFolders, u"A pasta tem de ficar dentro do caminho da tarefa: %1"_s.arg(entry));
    return true;
}

// Joins the codes of the ticked rows with commas, in row order: with the rows of codes 1 and 3
// ticked the result is "1,3", the form LoadFilterComboBox splits again.
QString TTrovelinkTaskForm::GetCheckedCodes(const TtlCheckComboBox &ACombo) const
{
    QStringList codes;
    for (int i = 0; i < ACombo.Count(); ++i)
        if (ACombo.Checked(i))
            codes << ExtractItemCode(ACombo.ItemText(i));
    return codes.join(u',');
}

void TTrovelinkTaskForm::ControlsToTask()
{
    TakeControls(*fTask);
    TakeTypedDatabase();
}

// Gathers everything the operator can change, for comparison with an earlier snapshot. It starts
// from a copy of the task's settings, so a setting no control shows is equal on both sides, and
// the task itself is not touched.
TTrovelinkTaskForm::TTypedState TTrovelinkTaskForm::TypedState() const
{
    TTypedState state{fTask->Settings(), beDBLedgora->text(), teServerNameLedgora->text(), {}, fTask->TablesText()};
    TakeControls(state.Settings);
    // Ticks are compared by table name. Changes made straight in the working copy's table list,
    // such as an import from a file, show up through TablesText instead.
    for (int i = 0; i < tvTables->RootCount(); ++i)
        if (tvTables->Root(i)->Checked())
            state.CheckedTables << tvTables->Root(i)->Text();
    return state;
}

// Writes the controls into whichever settings are passed: the working task on saving, a scratch
// copy in TypedState. It must stay free of other effects, since a mere question about unsaved
// changes runs it too.
void TTrovelinkTaskForm::TakeControls(TtlTaskSettings &ASettings) const
{
    TtlTaskSettings &task = ASettings;
    for (const TtlSettingControl &control : SettingControls(*this))
        control.Take(task);
    // A branch lookup without rows (the database was unreachable) keeps the task's branch.
    if (lcbFILIAL->isEnabled())
        task.SetFilial(fFilial);
    task.SetExecuteFirstRun(deStartAt->DelphiValue());
    // The reverse of the conversion in TaskToControls: 01:30 is 90 minutes, and 90 / 1440 gives
    // 0.0625 of a day.
    const QTime every = SyncEveryTimeEdit->time();
    task.SetExecuteRepeatEvery((every.hour() * 60 + every.minute()) / (24.0 * 60));
    // Box i sets bit i, so Monday and Wednesday give 1 + 4 = 5.
    int weekDays = 0;
    for (int i = 0; i < 7; ++i)
        if (ckgWeekDays[i]->isChecked())
            weekDays |= 1 << i;
    task.SetExecuteWeekDays(weekDays);
    task.SetExecuteExpireAt(deEndAt->DelphiValue());
    // The general database has no series or branches: its lists are empty. A combo that never
    // got its rows keeps the stored list; an empty list would mean "no limit".
    const bool general = !cbExportFilterSerie->isEnabled();
    // Three cases: the general database gives an empty list, a combo without rows gives the stored
    // list, and a loaded combo gives its ticks. A stored "1,3" thus survives an unreachable
    // server, while unticking both rows of a loaded combo stores an empty list.
    auto codes = [&](const TtlCheckComboBox &ACombo, const QString &AStored) {
        return general ? QString() : ACombo.Count() == 0 ? AStored : GetCheckedCodes(ACombo);
    };
    task.SetExportFilterSerie(codes(*cbExportFilterSerie, fExportFilterSerie));
    task.SetExportFilterFilial(codes(*cbExportFilterFilial, fExportFilterFilial));
    task.SetImportFilterSerie(codes(*cbImportFilterSerie, fImportFilterSerie));
    task.SetImportFilterFilial(codes(*cbImportFilterFilial, fImportFilterFilial));
}

// The three steps run in this order and each runs only if the one before agreed; any refusal
// leaves the dialog open. done(mrOk) then ends exec, and Execute hands the working copy to the
// caller.
void TTrovelinkTaskForm::btnSaveClick()
{
    // Every field is checked before anything is taken, so that a refused field leaves the
    // task as it was.
    if (!ValidateControls() || !ConfirmFamilyTables() || !StoreCheckedTables())
        return;
    ControlsToTask();
    done(mrOk);
}

// The e-mail page and the network page exclude each other: one of the two is visible for every
// transport.
void TTrovelinkTaskForm::TransportChanged()
{
    const bool email = icbTipoSuporte->currentIndex() == tltkEmail;
    pcPages->setTabVisible(pcPages->indexOf(tsEmails), email);
    pcPages->setTabVisible(pcPages->indexOf(tsRede), !email);
    // A shared folder has no server: its settings are kept, not offered.
    gbFTPServer->setEnabled(icbTipoSuporte->currentIndex() == tltkFtp);
}

// A disabled schedule keeps its values, and TakeControls still stores them, so a task switched
// back to scheduled running finds its old times.
void TTrovelinkTaskForm::ManualExecuteChanged()
{
    pnlSchedule->setEnabled(!ckbManualExecute->isChecked());
}

void TTrovelinkTaskForm::ZipActiveChanged()
{
    const bool on = ckbZipActive->isChecked();
    // The element type is spelled out because the four pointers have different classes, from which
    // a braced list cannot deduce one.
    for (QWidget *widget : std::initializer_list<QWidget *>{lblZipPassword, teZipPassword, lblZipLevel, icbZipLevel})
        widget->setEnabled(on);
}

// A protocol is named when its encryption is the first entry and its server is not this machine.
// With both exposed the text names "SMTP e POP3"; with neither the label is hidden.
void TTrovelinkTaskForm::UpdateClearPasswordWarning()
{
    QStringList clear;
    if (icbSMTPSSL->currentIndex() == 0 && !IsLoopback(teSMTPServer->text()))
        clear << u"SMTP"_s;
    if (icbPOP3SSL->currentIndex() == 0 && !IsLoopback(tePOP3Server->text()))
        clear << u"POP3"_s;
    lblClearPasswordWarning->setText(
        u"Atenção: sem encriptação, a senha do servidor %1 segue pela rede sem protecção."_s.arg(clear.join(u" e "_s)));
    lblClearPasswordWarning->setVisible(!clear.isEmpty());
}

void TTrovelinkTaskForm::LoadFilterComboBox(TtlCheckComboBox &ACombo, TpFIBDataSet &ADataSet, const QString &AList)
{
    // A loaded combo is left alone, because loading again would replace the operator's ticks with
    // the stored ones.
    if (ACombo.Count() > 0)
        return;
    if (IsGeneralDatabase()) {
        ADataSet.Close();
        return;
    }
    if (!OpenLedgoraDB())
        return;
    try {
        auto close = Finally([&] { ADataSet.Close(); });
        ADataSet.Open();
        ACombo.ClearItems();
        // The code leads the row text, as "3 - Porto", and ExtractItemCode is used wherever the
        // code is needed back.
        for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
            ACombo.AddItem(ADataSet.Fields()[0]->AsString() + u" - "_s + ADataSet.Fields()[1]->AsString());
    } catch (const EDatabaseError &) {
        // a combo without rows keeps the task's list
        ACombo.ClearItems();
        return;
    }
    if (AList.isEmpty())
        return;
    // Whole codes are compared, so a stored "1" does not tick the row of code 10.
    const QStringList codes = AList.split(u',');
    for (int i = 0; i < ACombo.Count(); ++i)
        if (codes.contains(ExtractItemCode(ACombo.ItemText(i))))
            ACombo.SetChecked(i, true);
}

void TTrovelinkTaskForm::beDBLedgoraPropertiesButtonClick()
{
    const QString fileName = ChooseFileToOpen(this, u"Selecção da Base de Dados FireBird"_s, AppFolder(),
                                              u"Ficheiro de dados FireBird (*.fdb)"_s);
    if (fileName.isEmpty())
        return;
    // The field is filled before the tree is loaded. The path goes to the working copy at once and
    // not on saving; that copy belongs to the dialog, so "Cancelar" still leaves the caller's task
    // as it was.
    beDBLedgora->setText(fileName);
    LoadTablesTree();
    TakeTypedDatabase();
}

// ---------------------------------------------------------------- lists

void TTrovelinkTaskForm::AddAddress(QListWidget &AList)
{
    QString text;
    if (!fTrovelnkTextBoxForm->Execute(kAddressCaption, text))
        return;
    // Blanks around a pasted address are removed before the check, which would refuse them.
    text = text.trimmed();
    if (!IsBareAddress(text)) {
        MsgError(u"Endereço de email inválido: %1"_s.arg(text));
        return;
    }
    // An address already listed is dropped without a message.
    if (!ListHolds(AList, text))
        AList.addItem(text);
}

void TTrovelinkTaskForm::EditAddress(QListWidget &AList)
{
    QListWidgetItem *item = AList.currentItem();
    if (!item)
        return;
    // The box opens with the present text. An empty selection has returned above, so Enter on an
    // empty list does nothing.
    QString text = item->text();
    if (!fTrovelnkTextBoxForm->Execute(kAddressCaption, text))
        return;
    text = text.trimmed();
    if (!IsBareAddress(text)) {
        MsgError(u"Endereço de email inválido: %1"_s.arg(text));
        return;
    }
    // Text left unchanged is found in the list and needs no work; text equal to another entry
    // leaves the item as it was, so no duplicate arises.
    if (!ListHolds(AList, text))
        item->setText(text);
}

void TTrovelinkTaskForm::AddFolder()
{
    QString text;
    if (!fTrovelnkTextBoxForm->Execute(kFolderCaption, text))
        return;
    // The same rule ValidateControls applies on saving, so a folder accepted here is not refused
    // there.
    if (!TtlSyncTask::IsFolderBelowRoot(text)) {
        MsgError(u"A pasta tem de ficar dentro do caminho da tarefa: %1"_s.arg(text));
        return;
    }
    if (!ListHolds(*lbFTPFolders, text))
        lbFTPFolders->addItem(text);
}

// ---------------------------------------------------------------- the e-mail test

void TTrovelinkTaskForm::btnEmailTestClick()
{
    const TtlMailTestTransporterFactory &factory = MailTestTransporterFactory();
    if (EmailTestRunning())
        return;
    if (!factory) {
        MsgError(u"O envio de email não faz parte desta versão do programa."_s);
        return;
    }
    // The thread object may still hold a finished run. Assigning a new thread to one that is
    // joinable would end the program, so it is joined first.
    JoinEmailTest();
    struct TServer
    {
        QString Server, UserName, Password;
        int Port, Ssl;
    };
    // Everything the test needs is copied out of the controls here, because widgets may be read on
    // the window thread only. A blank port goes along as 0.
    const TServer smtp{teSMTPServer->text(), teSMTPUserName->text(), teSMTPPassWord->text(),
                       seSMTPPort->HasValue() ? seSMTPPort->Value() : 0, std::max(0, icbSMTPSSL->currentIndex())};
    const TServer pop3{tePOP3Server->text(), tePOP3UserName->text(), tePOP3PassWord->text(),
                       sePOP3Port->HasValue() ? sePOP3Port->Value() : 0, std::max(0, icbPOP3SSL->currentIndex())};
    const QString from = teLocalAddress->text();
    // One recipient is enough for a test: the first destination address, or the local address when
    // the list is empty.
    const QStringList to = {lbEmailsDestino->count() > 0 ? lbEmailsDestino->item(0)->text() : from};
    // Shared ownership lets the worker's copy of the pointer keep the transporter alive after this
    // method has returned.
    std::shared_ptr<ItlMailTestTransporter> transporter = factory();
    if (!transporter)
        return;
    btnEmailTest->setEnabled(false);
    // Set before the thread starts, so that no moment exists in which the thread runs while the
    // flag still says it is done.
    fEmailTestDone = false;
    // The servers may take their time-outs to answer: the window goes on meanwhile.
    fEmailTestThread = std::thread([this, transporter, smtp, pop3, from, to] {
        bool sent = false;
        QString text;
        transporter->SetSMTPInfo(smtp.Server, smtp.UserName, smtp.Password, smtp.Port, smtp.Ssl);
        transporter->SetPOP3Info(pop3.Server, pop3.UserName, pop3.Password, pop3.Port, pop3.Ssl);
        // The steps run in order and the first failure ends the chain, with its error text read
        // before the connections are closed. A message is sent only after both servers have
        // accepted the connection.
        if (!transporter->SMTPConnect()) {
            text = u"Erro ao ligar ao SMTP: \r"_s + transporter->LastErrorText();
        } else if (!transporter->POP3Connect()) {
            text = u"Erro ao ligar ao POP3: \r"_s + transporter->LastErrorText();
        } else if (transporter->SendMessage(from, to, kTestSubject, kTestSubject)) {
            sent = true;
            text = u"Mensagem de teste enviada com sucesso!"_s;
        } else {
            text = u"Erro ao enviar mensagem: \r"_s + transporter->LastErrorText();
        }
        transporter->CloseSMTPConnection();
        transporter->ClosePOP3Connection();
        // EmailTestDone touches widgets and joins this very thread, so it has to run on the window
        // thread. The call is queued: the worker does not wait for it, and Qt drops it if the
        // window is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, sent, text] { EmailTestDone(sent, text); }, Qt::QueuedConnection);
    });
}

// The worker posts this call as its last step, so the join is brief. The signal goes out after the
// message box has been closed.
void TTrovelinkTaskForm::EmailTestDone(bool ASent, const QString &AText)
{
    JoinEmailTest();
    btnEmailTest->setEnabled(true);
    if (ASent)
        MsgWarning(AText);
    else
        MsgError(AText);
    emit emailTestFinished();
}

// May be called at any time: a thread that was never started or was joined before is skipped. The
// window thread waits here for the worker, and this cannot deadlock because the worker posts its
// result without waiting for the window.
void TTrovelinkTaskForm::JoinEmailTest()
{
    if (fEmailTestThread.joinable())
        fEmailTestThread.join();
    fEmailTestDone = true;
}

// ---------------------------------------------------------------- the table list in a file

void TTrovelinkTaskForm::btnExportTableListToINIClick()
{
    // An empty name means the operator cancelled. The extension is added unless it is there in any
    // case: "lista" becomes "lista.ini", "LISTA.INI" stays.
    const QString fileName = ChooseFileToSave(this, u"Ficheiro INI"_s, QString(), u"Ficheiros INI (*.ini)"_s);
    if (!fileName.isEmpty())
        ExportTableListToINI(fileName.endsWith(u".ini"_s, Qt::CaseInsensitive) ? fileName : fileName + u".ini"_s);
}

// Writes the tables as they are ticked in the tree now, gathered into a collection of its own, so
// an export does not change the working task.
void TTrovelinkTaskForm::ExportTableListToINI(const QString &AFileName)
{
    TtlTableCollection tables(fTask.get(), nullptr, nullptr);
    try {
        tvTables->BeginUpdate();
        // Resumes the tree's updates even when gathering the tables throws.
        auto resume = Finally([this] { tvTables->EndUpdate(); });
        FillCheckedTables(tables);
    } catch (const EDatabaseError &e) {
        MsgError(u"Não foi possível exportar a lista de tabelas: %1"_s.arg(e.Message()));
        return;
    }
    // Serves as a buffer: the list is saved into it and its text is then fetched and written by
    // the code below.
    TMyIniFile ini{QString()};
    tables.SaveToINI(ini);
    // A new file replaces the old one whole: keys of an older list do not stay behind.
    QSaveFile file(AFileName);
    const QByteArray bytes = EncodingPreamble(TTextEncoding::Utf8) + EncodeText(ini.GetText(), TTextEncoding::Utf8);
    // QSaveFile writes to a temporary file and commit puts it in place of the target. When
    // opening, writing or committing fails, a file already there keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        MsgError(u"Não foi possível gravar o ficheiro %1."_s.arg(AFileName));
}

void TTrovelinkTaskForm::btnImportTableListFromINIClick()
{
    const QString fileName = ChooseFileToOpen(this, u"Ficheiro INI"_s, QString(), u"Ficheiros INI (*.ini)"_s);
    if (!fileName.isEmpty())
        ImportTableListFromINI(fileName);
}

void TTrovelinkTaskForm::ImportTableListFromINI(const QString &AFileName)
{
    std::unique_ptr<TMyIniFile> ini;
    try {
        ini = std::make_unique<TMyIniFile>(AFileName);
    } catch (const EStreamError &e) {
        MsgError(e.Message());
        return;
    }
    // Read apart first: only the tables of this database join the task.
    TtlTableCollection read(nullptr, nullptr, nullptr);
    read.LoadFromINI(*ini);
    QStringList known;
    // The tree's top rows are the names an imported table is checked against, so the tree must be
    // loaded before an import.
    for (int i = 0; i < tvTables->RootCount(); ++i)
        known << tvTables->Root(i)->Text();
    QStringList unknown;
    TtlTableCollection &tables = fTask->Tables();
    for (int i = 0; i < read.Count(); ++i) {
        const TtlTableItem &source = read.Items(i);
        // Names are compared with regard to case. An unknown table is noted and skipped while the
        // others still go in, and one message at the end names them all.
        if (!known.contains(source.Name())) {
            unknown << source.Name();
            continue;
        }
        // The task's list is not emptied first, so tables it holds that the file does not name
        // stay. The change is made in the working copy, where TablesText lets reject notice it.
        TtlTableItem &target = tables.Add(source.Name());
        target.SetPrimaryKey(source.PrimaryKey());
        target.SetParentTable(source.ParentTable());
        // Emptied for the same reason as in CopyTableCollection: the field exclusions are to be
        // those of the file and no others.
        target.DontImportFields().clear();
        target.DontExportFields().clear();
        target.CopyFrom(source);
    }
    if (!unknown.isEmpty())
        MsgWarning(
            u"Estas tabelas não existem na base de dados e não foram importadas: %1"_s.arg(unknown.join(u", "_s)));
    // Loaded again after the list has changed, so that the tree is built with the imported tables
    // in it.
    LoadTablesTree();
}
