// The operator interface with windows: alerts, closing the other windows, file filters and
// questions asked from another thread.

#include "foundation/dialogs/tlWidgetOperatorDialogs.h"

#include "foundation/dialogs/MessageBoxDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(WidgetOperatorDialogs, FileFiltersBecomeQtNameFilters)
{
    struct TCase
    {
        const char *In;
        const char *Out;
    };
    // Descriptions and masks alternate between bars. In the second case ";" between masks becomes
    // a space, the mask goes into brackets and ";;" joins the pairs. A description that already
    // shows its mask does not get it twice, and a lone mask or an empty text passes through
    // unchanged.
    for (const TCase c : {TCase{"Ficheiros vCard (*.vcf)|*.vcf", "Ficheiros vCard (*.vcf)"},
                          TCase{"Imagens|*.png;*.jpg|Todos|*.*", "Imagens (*.png *.jpg);;Todos (*.*)"},
                          TCase{"*.ini", "*.ini"}, TCase{"", ""}})
        EXPECT_EQ(TWidgetOperatorDialogs::QtFileFilter(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}

TEST(WidgetOperatorDialogs, AlertsStackNearTheCornerAndClose)
{
    TWidgetOperatorDialogs dialogs;
    dialogs.ShowAlert(QStringLiteral("Trovelink"), QStringLiteral("A executar a tarefa \"Loja Norte\"..."), 65);
    dialogs.ShowAlert(QStringLiteral("Trovelink"), QStringLiteral("Tarefa concluída com sucesso."), -1);
    const QList<TAlertWindow *> windows = dialogs.AlertWindowManager().Windows();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_EQ(windows[0]->lblCaption->text(), QStringLiteral("Trovelink"));
    EXPECT_EQ(windows[0]->lblText->text(), QStringLiteral("A executar a tarefa \"Loja Norte\"..."));
    EXPECT_EQ(windows[0]->ImageIndex(), 65);
    EXPECT_EQ(windows[0]->width(), 300);
    // Screen y grows downwards, so a bottom edge smaller than the other's top means higher up.
    EXPECT_LT(windows[1]->geometry().bottom(), windows[0]->geometry().top()) << "the new one above";
    QTest::mouseClick(windows[1]->btnPin, Qt::LeftButton);
    EXPECT_TRUE(windows[1]->Pinned());
    QTest::mouseClick(windows[0]->btnClose, Qt::LeftButton);
    // No event loop runs in this test, so pending deferred deletions are delivered by hand before
    // the windows are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialogs.AlertWindowManager().Windows().size(), 1);
}

TEST(WidgetOperatorDialogs, ClosingAllWindowsLeavesTheMainOne)
{
    QWidget main;
    QWidget other;
    QWidget another;
    for (QWidget *w : {&main, &other, &another})
        w->show();
    TWidgetOperatorDialogs dialogs;
    // Has to be set before CloseAllWindows, which spares this window.
    dialogs.SetMainWindow(&main);
    dialogs.CloseAllWindows();
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(other.isVisible());
    EXPECT_FALSE(another.isVisible());
}

// A question from another thread is shown on the window thread, which answers it.
TEST(WidgetOperatorDialogs, AQuestionFromAWorkerThreadWaitsForTheWindowThread)
{
    TWidgetOperatorDialogs dialogs;
    TOperatorDialogsScope scope(&dialogs);
    // The form is created here because widgets must live on the window thread, not on the worker
    // that asks.
    ASSERT_TRUE(EnsureMessageBoxForm());
    std::atomic<bool> done{false};
    std::atomic<bool> answer{false};
    QTimer clicker;
    // The timer repeats because the moment the question arrives is unknown; while the box is
    // hidden a tick does nothing.
    QObject::connect(&clicker, &QTimer::timeout, qApp, [] {
        if (MessageBoxForm->isVisible()) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            QTest::keyClick(MessageBoxForm, Qt::Key_S);
        }
    });
    clicker.start(0);
    std::thread worker([&] {
        answer = MsgConfirm(QStringLiteral("Continuar?"));
        // Set after answer, so once the loop below sees done, the answer is final.
        done = true;
    });
    // Joining straight away would block the thread that has to show the question, and neither
    // thread could go on.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    worker.join();
    EXPECT_TRUE(answer);
    FreeMessageBoxForm();
}

} // namespace
