#pragma once

// The program's message box: an icon, the message and up to four buttons, answered with the
// mouse or the keyboard. One shared instance serves every call.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

class TMessageBoxForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMessageBoxForm(QWidget *AParent = nullptr);

    // Shows the box modally; the modal result (mrOk, mrCancel, mrYes, mrNo).
    int Execute(const QString &AMessageText, int AIconFlag, int AButtonsFlag);
    // Sets caption, picture, text and buttons for one call; Execute starts with it.
    void Prepare(const QString &AMessageText, int AIconFlag, int AButtonsFlag);

    QLabel *imgDlgIcon;
    QLabel *lblMessageText;
    QWidget *FlowPanel1;
    QPushButton *btnCancel;
    QPushButton *btnOk;
    QPushButton *btnNo;
    QPushButton *btnYes;

protected:
    // The box sees keys before its controls: Escape, Enter, S/N and Ctrl+C.
    void keyPressEvent(QKeyEvent *AEvent) override;
    bool eventFilter(QObject *AObject, QEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    void CopyMessageText();

    int fButtonsFlag = 0;
};

// The shared box, made on first use; nullptr until then.
extern TMessageBoxForm *MessageBoxForm;
bool EnsureMessageBoxForm();
void FreeMessageBoxForm();
