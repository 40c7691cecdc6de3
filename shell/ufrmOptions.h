#pragma once

// The options dialog: edits an options object of its own, saves it to the settings file and
// keeps the auto-start entry in step with it.

#include "foundation/dialogs/ContentForm.h"
#include "shell/tlOptions.h"

class QCheckBox;
class QLineEdit;
class QToolButton;

class TtlOptionsForm : public TContentForm
{
    Q_OBJECT
public:
    explicit TtlOptionsForm(QWidget *AOwner = nullptr);

    // Loads the options from the file, shows them and runs the dialog modally; true when it
    // was closed by "Guardar".
    bool Execute();

    // The program the auto-start entry starts; the running executable unless set.
    void SetExecutablePath(const QString &APath) { fExecutablePath = APath; }
    const TtlOptions &Options() const { return fOptions; }

    QToolButton *btnGuardar;
    QToolButton *btnCancelar;
    QCheckBox *ckbAutoRun;
    QCheckBox *ckbRunMinimized;
    QLineEdit *teAdminPassword;
    QCheckBox *ckbPass_Fechar;
    QCheckBox *ckbPass_Restaurar;
    QCheckBox *ckbPass_Configurar;
    QCheckBox *ckbPass_TaskExecute;

private:
    void ShowOptions();
    // Takes the controls into the options and saves them; false (the dialog stays open)
    // when the file or the auto-start entry could not be written.
    bool StoreOptions();
    void btnGuardarClick();

    TtlOptions fOptions;
    QString fExecutablePath;
};

// The one options dialog, made on first use and kept until the program ends.
extern TtlOptionsForm *tlOptionsForm;
bool EnsureOptionsForm();
void FreeOptionsForm();
