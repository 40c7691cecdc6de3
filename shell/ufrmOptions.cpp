/*
 * Fills the settings dialog from the options file and writes the edited values back. Execute
 * reloads the options before each showing, so edits dropped with "Cancelar" do not reach the next
 * one. "Guardar" goes through StoreOptions, which saves the file first and touches the auto-start
 * entry only after that, and the dialog closes only when StoreOptions succeeds. The program shares
 * one form through tlOptionsForm, so EnsureOptionsForm must run before that pointer is used.
 */
#include "shell/ufrmOptions.h"

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "platform/core/tlErrors.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Null until EnsureOptionsForm has run, and null again after FreeOptionsForm.
TtlOptionsForm *tlOptionsForm = nullptr;

namespace {

QToolButton *MakeToolButton(QWidget *AParent, const QString &AName, const QString &AText, QStyle::StandardPixmap AIcon)
{
    auto *button = new QToolButton(AParent);
    button->setObjectName(AName);
    button->setText(AText);
    button->setIcon(AParent->style()->standardIcon(AIcon));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setMinimumWidth(72);
    return button;
}

QCheckBox *MakeCheckBox(QWidget *AParent, const QString &AName, const QString &AText)
{
    auto *box = new QCheckBox(AText, AParent);
    box->setObjectName(AName);
    return box;
}

} // namespace

TtlOptionsForm::TtlOptionsForm(QWidget *AOwner) : TContentForm(AOwner)
{
    setObjectName(u"tlOptionsForm"_s);
    setWindowTitle(u"Configuração do Trovelink"_s);
    // The fixed-size hint works on Windows only; elsewhere the layout's size constraint at the end
    // of the constructor keeps the user from resizing the dialog.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    // The command bar: one group "Sistema" with the two commands.
    auto *bar = new QGroupBox(u"Sistema"_s, this);
    bar->setObjectName(u"grpSistema"_s);
    btnGuardar = MakeToolButton(bar, u"btnGuardar"_s, u"Guardar"_s, QStyle::SP_DialogSaveButton);
    btnCancelar = MakeToolButton(bar, u"btnCancelar"_s, u"Cancelar"_s, QStyle::SP_DialogCancelButton);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->addWidget(btnGuardar);
    barLayout->addWidget(btnCancelar);
    barLayout->addStretch();

    auto *start = new QGroupBox(u"Definições de Arranque"_s, this);
    ckbAutoRun = MakeCheckBox(start, u"ckbAutoRun"_s, u"Iniciar o Trovelink no arranque da sessão."_s);
    ckbRunMinimized = MakeCheckBox(start, u"ckbRunMinimized"_s, u"Iniciar o Trovelink minimizado."_s);
    auto *startLayout = new QVBoxLayout(start);
    startLayout->addWidget(ckbAutoRun);
    startLayout->addWidget(ckbRunMinimized);

    auto *security = new QGroupBox(u"Definições de Segurança"_s, this);
    teAdminPassword = new QLineEdit(security);
    teAdminPassword->setObjectName(u"teAdminPassword"_s);
    // Masked, and the password never leaves the edit through the clipboard or a drag.
    teAdminPassword->setEchoMode(QLineEdit::Password);
    teAdminPassword->setContextMenuPolicy(Qt::NoContextMenu);
    teAdminPassword->setDragEnabled(false);
    teAdminPassword->setMinimumWidth(180);
    auto *passwordLabel = new QLabel(u"Palavra Chave de Administrador:"_s, security);
    passwordLabel->setBuddy(teAdminPassword);
    ckbPass_Fechar = MakeCheckBox(security, u"ckbPass_Fechar"_s, u"Pede password para fechar o Trovelink?"_s);
    ckbPass_Restaurar = MakeCheckBox(security, u"ckbPass_Restaurar"_s, u"Pede password para restaurar o Trovelink?"_s);
    ckbPass_Configurar = MakeCheckBox(security, u"ckbPass_Configurar"_s,
                                      u"Pede password para configurar o Trovelink?"_s);
    ckbPass_TaskExecute = MakeCheckBox(security, u"ckbPass_TaskExecute"_s,
                                       u"Pede password para executar tarefa manual?"_s);
    auto *securityLayout = new QVBoxLayout(security);
    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(teAdminPassword, 1);
    securityLayout->addLayout(passwordRow);
    // The order in this list is the order of the boxes on the screen.
    for (QCheckBox *box : {ckbPass_Fechar, ckbPass_Restaurar, ckbPass_Configurar, ckbPass_TaskExecute})
        securityLayout->addWidget(box);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(bar);
    layout->addWidget(start);
    layout->addWidget(security);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // "Guardar" needs a method of its own because saving may fail and must then keep the dialog
    // open. "Cancelar" can close at once: the controls reach fOptions only in StoreOptions, so
    // there is nothing to undo.
    connect(btnGuardar, &QToolButton::clicked, this, &TtlOptionsForm::btnGuardarClick);
    connect(btnCancelar, &QToolButton::clicked, this, [this] { done(mrCancel); });
}

// False means either that loading failed, after a message and without opening the dialog, or that
// the user left without saving. Not opening it keeps controls that were never filled from being
// saved over the file.
bool TtlOptionsForm::Execute()
{
    try {
        ShowOptions();
    } catch (const EtlError &e) {
        MsgError(e.Message());
        return false;
    }
    // Centred on the screen each time it opens.
    adjustSize();
    // Subtracting the centre of the form's own rectangle turns a centre point into a top-left
    // corner. With 1920x1040 available and a 400x300 form, the centres are (959, 519) and (199,
    // 149), so the form moves to (760, 370).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    return exec() == mrOk;
}

// An EtlError from the load leaves here before any control has changed; Execute catches it. The
// loaded AutoRun value is also the one StoreOptions later compares with.
void TtlOptionsForm::ShowOptions()
{
    fOptions.LoadFromINI();
    ckbAutoRun->setChecked(fOptions.AutoRun());
    ckbRunMinimized->setChecked(fOptions.RunMinimized());
    teAdminPassword->setText(fOptions.AdminPassword());
    ckbPass_Fechar->setChecked(fOptions.PasswordOnClose());
    ckbPass_Restaurar->setChecked(fOptions.PasswordOnRestore());
    ckbPass_Configurar->setChecked(fOptions.PasswordOnConfig());
    ckbPass_TaskExecute->setChecked(fOptions.PasswordOnExecute());
}

bool TtlOptionsForm::StoreOptions()
{
    // Read before the controls are taken in: it decides whether the auto-start entry must change,
    // and both catch blocks put it back.
    const bool oldAutoRun = fOptions.AutoRun();
    fOptions.SetAutoRun(ckbAutoRun->isChecked());
    fOptions.SetRunMinimized(ckbRunMinimized->isChecked());
    fOptions.SetAdminPassword(teAdminPassword->text());
    fOptions.SetPasswordOnClose(ckbPass_Fechar->isChecked());
    fOptions.SetPasswordOnRestore(ckbPass_Restaurar->isChecked());
    fOptions.SetPasswordOnConfig(ckbPass_Configurar->isChecked());
    fOptions.SetPasswordOnExecute(ckbPass_TaskExecute->isChecked());
    try {
        if (!fOptions.SaveToINI()) {
            MsgError(u"Erro ao guardar configurações."_s);
            return false;
        }
    } catch (const EtlError &e) {
        // The file keeps what it had; so must the auto-start entry.
        fOptions.SetAutoRun(oldAutoRun);
        MsgError(u"Erro ao guardar configurações.\r"_s + e.Message());
        return false;
    }
    // An unchanged flag leaves the entry alone. Loaded false and now ticked writes it, loaded true
    // and now cleared deletes it. After a failed write the flag is false again, so a box still
    // ticked counts as a change at the next click.
    if (fOptions.AutoRun() != oldAutoRun) {
        try {
            if (fOptions.AutoRun())
                WriteAutoStartEntry(fExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                              : fExecutablePath);
            else
                DeleteAutoStartEntry();
        } catch (const EtlError &e) {
            // The file is saved; the next "Guardar" tries the entry again.
            fOptions.SetAutoRun(oldAutoRun);
            MsgError(e.Message());
            return false;
        }
    }
    return true;
}

void TtlOptionsForm::btnGuardarClick()
{
    if (StoreOptions())
        done(mrOk);
}

// Later calls find the existing form and change nothing. The result is true whenever the function
// returns, since a failing new throws.
bool EnsureOptionsForm()
{
    if (!tlOptionsForm) {
        // The form has no owner to delete it, hence the connection below. The form is also that
        // connection's context, so deleting it earlier removes the connection too.
        tlOptionsForm = new TtlOptionsForm();
        // Lives until the program ends, gone before the application object.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, tlOptionsForm, [] { FreeOptionsForm(); });
    }
    return tlOptionsForm != nullptr;
}

// Clearing the pointer lets EnsureOptionsForm make a new form later and turns a second call into a
// no-op.
void FreeOptionsForm()
{
    delete tlOptionsForm;
    tlOptionsForm = nullptr;
}
