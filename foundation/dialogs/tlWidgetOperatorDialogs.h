#pragma once

// The operator interface of the program with windows: the shared message box and input dialog,
// the file dialogs and the desktop alerts. Calls from another thread wait for the window thread.

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/dialogs/tlAlertWindow.h"

#include <QPointer>
#include <QWidget>

class TWidgetOperatorDialogs : public IOperatorDialogs
{
public:
    TWidgetOperatorDialogs() = default;
    ~TWidgetOperatorDialogs() override = default;

    // The window CloseAllWindows leaves open.
    void SetMainWindow(QWidget *AMainWindow) { fMainWindow = AMainWindow; }
    TAlertWindowManager &AlertWindowManager() { return fAlerts; }

    int ExecuteMessageBox(const QString &AText, int AIconFlag, int AButtonsFlag) override;
    bool ExecuteInputQuery(TInputQuery &AQuery) override;
    QString ChooseOpenFileName(const QString &ATitle, const QString &AFilter) override;
    QString ChooseSaveFileName(const QString &ATitle, const QString &AFilter,
                               const QString &ADefaultName = QString()) override;
    void ShowAlert(const QString &ACaption, const QString &AText, int AImageIndex) override;
    void CloseAllWindows() override;

    // "Description|*.ext|..." filter pairs as a Qt name filter ("Description (*.ext);;...").
    static QString QtFileFilter(const QString &AFilter);

private:
    QPointer<QWidget> fMainWindow;
    TAlertWindowManager fAlerts;
};
