/*
 * Answers the operator interface with widgets: message box, input query, file choosers, alerts and
 * closing of windows. Each of these calls wraps its work in a lambda given to OnWindowThread,
 * which runs it on the application's thread and returns only when it has finished. Results come
 * back through locals captured by reference, which is sound only because the caller waits. The
 * message box and input query use shared forms, and the choosers take fMainWindow as their parent.
 */
#include "foundation/dialogs/tlWidgetOperatorDialogs.h"

#include "foundation/dialogs/InputQueryDlg.h"
#include "foundation/dialogs/MessageBoxDlg.h"
#include "foundation/dialogs/tlFileDialog.h"

#include <QApplication>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Runs the step on the window thread, waiting for it when called from another one.
template <class TStep> void OnWindowThread(TStep AStep)
{
    // On the application's own thread the step must run directly, since a blocking queued call to
    // the same thread would deadlock. Without an application object there is no thread to hand it
    // to, so it also runs in place.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        AStep();
    else
        QMetaObject::invokeMethod(app, AStep, Qt::BlockingQueuedConnection);
}

} // namespace

int TWidgetOperatorDialogs::ExecuteMessageBox(const QString &AText, int AIconFlag, int AButtonsFlag)
{
    // mrNone is the answer when the form cannot be had.
    int result = mrNone;
    OnWindowThread([&] {
        if (EnsureMessageBoxForm())
            result = MessageBoxForm->Execute(AText, AIconFlag, AButtonsFlag);
    });
    return result;
}

bool TWidgetOperatorDialogs::ExecuteInputQuery(TInputQuery &AQuery)
{
    bool ok = false;
    OnWindowThread([&] {
        if (!EnsureInputQueryForm())
            return;
        TInputQueryForm &form = *InputQueryForm;
        const QString &caption = AQuery.Caption;
        const QString &prompt = AQuery.Prompt;
        switch (AQuery.Kind) {
        case TInputKind::Text:
        case TInputKind::Password: {
            QString value = AQuery.Value.toString();
            ok = AQuery.Kind == TInputKind::Password ? form.ExecutePassword(caption, prompt, value, AQuery.MaxLength)
                                                     : form.Execute(caption, prompt, value, AQuery.MaxLength);
            // The query's value changes only on acceptance; a cancelled dialog leaves it as the
            // caller gave it.
            if (ok)
                AQuery.Value = value;
            break;
        }
        case TInputKind::Integer: {
            int value = AQuery.Value.toInt();
            if ((ok = form.Execute(caption, prompt, value)))
                AQuery.Value = value;
            break;
        }
        case TInputKind::Decimal: {
            double value = AQuery.Value.toDouble();
            if ((ok = form.Execute(caption, prompt, value)))
                AQuery.Value = value;
            break;
        }
        case TInputKind::Date:
        case TInputKind::DateTime: {
            // A plain date is widened to the start of its day, because the form edits a QDateTime.
            // An accepted value is stored as a QDateTime for both kinds.
            QDateTime value = AQuery.Value.typeId() == QMetaType::QDate ? AQuery.Value.toDate().startOfDay()
                                                                        : AQuery.Value.toDateTime();
            if ((ok = form.Execute(caption, prompt, value, AQuery.Kind == TInputKind::DateTime)))
                AQuery.Value = value;
            break;
        }
        case TInputKind::Lookup: {
            QVariant value = AQuery.Value;
            if ((ok = form.ExecuteLookup(caption, prompt, value, AQuery.LookupItems)))
                AQuery.Value = value;
            break;
        }
        }
    });
    return ok;
}

QString TWidgetOperatorDialogs::QtFileFilter(const QString &AFilter)
{
    const QStringList parts = AFilter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ').trimmed();
        // A description that already has a parenthesis is kept whole, so its own patterns apply
        // and the paired ones are ignored.
        filters << (description.contains(u'(') ? description : description + u" ("_s + patterns + u')');
    }
    // Text without any bar gives no pair and passes through unchanged.
    if (filters.isEmpty() && !AFilter.isEmpty())
        filters << AFilter;
    return filters.join(u";;"_s);
}

QString TWidgetOperatorDialogs::ChooseOpenFileName(const QString &ATitle, const QString &AFilter)
{
    QString name;
    OnWindowThread([&] { name = ChooseFileToOpen(fMainWindow, ATitle, QString(), QtFileFilter(AFilter)); });
    return name;
}

QString TWidgetOperatorDialogs::ChooseSaveFileName(const QString &ATitle, const QString &AFilter,
                                                   const QString &ADefaultName)
{
    QString name;
    OnWindowThread([&] { name = ChooseFileToSave(fMainWindow, ATitle, ADefaultName, QtFileFilter(AFilter)); });
    return name;
}

void TWidgetOperatorDialogs::ShowAlert(const QString &ACaption, const QString &AText, int AImageIndex)
{
    OnWindowThread([&] { fAlerts.Show(ACaption, AText, AImageIndex); });
}

void TWidgetOperatorDialogs::CloseAllWindows()
{
    OnWindowThread([&] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        // The list is a snapshot, so closing windows does not disturb the loop. Hidden windows are
        // skipped, and with no main window set every visible one is asked to close.
        for (qsizetype i = windows.size() - 1; i >= 0; --i) {
            QWidget *w = windows[i];
            if (w != fMainWindow && w->isVisible())
                w->close();
        }
    });
}
