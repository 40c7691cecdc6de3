/*
 * Runs the upgrade of the tasks and logs databases behind a small progress window.
 * ExecuteDBUpgrade builds the form on the stack, and its Execute shows the window and hands each
 * database in turn to the upgrade object. That object reports back through two callbacks set in
 * the constructor, which move the label and the bar. The work blocks the calling thread without
 * returning to an event loop, so each report repaints and pumps events itself.
 */
#include "shell/DBUpgradeDlg.h"

#include "engine/TrovelinkDM.h"
#include "platform/core/tlScopeGuard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

void TtlLedProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    constexpr int kLedWidth = 8;
    constexpr int kGap = 2;
    // Each light takes 10 pixels with its gap: an area 402 wide gives (402 - 2) / 10 = 40 lights.
    // The floor of 1 keeps a very narrow bar from having none.
    const int leds = std::max(1, (area.width() - kGap) / (kLedWidth + kGap));
    // At least 1, so that an empty range does not divide by zero below.
    const int span = std::max(1, maximum() - minimum());
    // Rounds down: with 40 lights over 0..100, value 50 lights 20 and value 2 lights none.
    const int lit = (value() - minimum()) * leds / span;
    for (int i = 0; i < lit; ++i) {
        // Hue from red (0) to lime (120) along the bar.
        const int hue = leds > 1 ? i * 120 / (leds - 1) : 120;
        const QRect led(area.left() + kGap + i * (kLedWidth + kGap), area.top() + kGap, kLedWidth,
                        area.height() - 2 * kGap);
        painter.fillRect(led, QColor::fromHsv(hue, 255, 230));
    }
}

TDBUpgradeForm::TDBUpgradeForm(TtlData &AData, QWidget *AOwner)
    : QDialog(AOwner), fData(AData), fUpgrade(AData.tlSysDB(), AData.tlSysTR())
{
    setObjectName(u"DBUpgradeForm"_s);
    setWindowTitle(u"Actualização de Base de Dados"_s);
    // A dialog border without border icons, above every other window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(420, 120);

    lblActualizacao = new QLabel(u"A aplicar a actualização nº: "_s, this);
    lblActualizacao->setObjectName(u"lblActualizacao"_s);
    QFont bold = lblActualizacao->font();
    bold.setBold(true);
    lblActualizacao->setFont(bold);
    lblProgresso = new QLabel(u"Progresso"_s, this);
    lblProgresso->setObjectName(u"lblProgresso"_s);
    pbProgresso = new TtlLedProgressBar(this);
    pbProgresso->setObjectName(u"pbProgresso"_s);
    pbProgresso->setRange(0, 100);
    pbProgresso->setValue(0);
    pbProgresso->setMinimumHeight(22);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblActualizacao);
    layout->addWidget(lblProgresso);
    layout->addWidget(pbProgresso);

    // The callbacks capture this; fUpgrade is a member, so they go away with the form.
    fUpgrade.OnScriptStarted = [this](const QString &AText) {
        lblActualizacao->setText(AText);
        DBUpdateScriptExecuterProgress(0);
    };
    fUpgrade.OnProgress = [this](int APosition) { DBUpdateScriptExecuterProgress(APosition); };
}

void TDBUpgradeForm::DBUpdateScriptExecuterProgress(int APosition)
{
    pbProgresso->setValue(std::clamp(APosition, 0, 100));
    repaint();
    // Pending events run here in the middle of a script, so a close request can arrive now;
    // closeEvent turns it down.
    QCoreApplication::processEvents();
}

void TDBUpgradeForm::closeEvent(QCloseEvent *AEvent)
{
    if (fUpgrade.ScriptRunning()) {
        AEvent->ignore();
        return;
    }
    QDialog::closeEvent(AEvent);
}

bool TDBUpgradeForm::UpgradeOne(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const QString &AUpdatesTable)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors stack, so the guard undoes this one on every way out, exceptions included.
    auto restore = Finally([] { QApplication::restoreOverrideCursor(); });
    return fUpgrade.UpgradeDatabase(ADatabase, ATransaction, AUpdatesTable);
}

bool TDBUpgradeForm::Execute()
{
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    QCoreApplication::processEvents();
    // Both results are stored before they are combined, since && on the calls themselves would
    // skip the logs database after a failure on tasks.
    const bool tasks = UpgradeOne(fData.tlTasksDB(), fData.tlTasksTR(), u"UPDATES_TASKS"_s);
    const bool logs = UpgradeOne(fData.tlLogsDB(), fData.tlLogsTR(), u"UPDATES_LOGS"_s);
    hide();
    close();
    return tasks && logs;
}

bool ExecuteDBUpgrade(TtlData &AData, QWidget *AOwner)
{
    TDBUpgradeForm form(AData, AOwner);
    return form.Execute();
}
