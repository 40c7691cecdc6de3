#pragma once

// The window of the database upgrade at start-up: which version is being applied and how far
// the script has got. It upgrades the tasks database, then the logs database.

#include "shell/tlDBUpgrade.h"

#include <QDialog>
#include <QProgressBar>

class QLabel;
class TtlData;

// A progress bar drawn as a row of lights going from red to lime.
class TtlLedProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
};

class TDBUpgradeForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDBUpgradeForm(TtlData &AData, QWidget *AOwner = nullptr);

    // Shows the window, upgrades the tasks database and then the logs database (both always
    // run), hides and closes it; true only when both succeeded.
    bool Execute();

    TtlDBUpgrade &Upgrade() { return fUpgrade; }

    QLabel *lblActualizacao;
    QLabel *lblProgresso;
    TtlLedProgressBar *pbProgresso;

protected:
    // Closing is refused while a script runs.
    void closeEvent(QCloseEvent *AEvent) override;

private:
    bool UpgradeOne(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const QString &AUpdatesTable);
    void DBUpdateScriptExecuterProgress(int APosition);

    TtlData &fData;
    TtlDBUpgrade fUpgrade;
};

// Start-up's upgrade step: makes the window, runs it and frees it; false when either database
// could not be upgraded (start-up then says "Não foi possível atualizar as bases de dados!"
// and ends).
bool ExecuteDBUpgrade(TtlData &AData, QWidget *AOwner = nullptr);
