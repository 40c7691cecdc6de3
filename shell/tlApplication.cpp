#include "shell/tlApplication.h"

#include "engine/TrovelinkDM.h"
#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlRegisteredClasses.h"
#include "engine/tlTaskExecuter.h"
#include "exchange/tlTaskExecuter_EMAIL.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "exchange/tlTransferBounds.h"
#include "foundation/datamodule/MainModule.h"
#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/dialogs/tlWidgetOperatorDialogs.h"
#include "foundation/util/tlIniFile.h"
#include "foundation/util/MyUtils.h"
#include "foundation/util/StrUnit.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlErrors.h"
#include "platform/core/tlScopeGuard.h"
#include "shell/TrovelinkMainForm.h"
#include "shell/tlMailTestTransporter.h"
#include "shell/tlProcessSetup.h"
#include "shell/tlQtTranslations.h"
#include "shell/tlShellForms.h"
#include "shell/tlSingleInstance.h"
#include "shell/ufrmOptions.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kUpgradeFailed = u"Não foi possível atualizar as bases de dados!"_s;
const QString kAlreadyRunning = u"O Trovelink já está em execução."_s;
const QString kBroughtForward = u"O Trovelink já está em execução: a sua janela foi trazida para a frente."_s;
const QString kNoTaskNamed = u"\"t=\" sem o nome de uma tarefa: nenhuma tarefa é executada, o Trovelink abre a sua "
                             "janela."_s;
const QString kUnknownArgument =
    u"Argumento desconhecido: %1. Os argumentos do Trovelink são t=<tarefa> (um nome com espaços vai entre aspas: "
    "t=\"Clientes T7\"), r=I ou r=E, ini=<ficheiro>, a=<armazém>, s=<série>, f=<filial> e e=<empresa>, ou "
    "--scramble-password sozinho; nada foi executado."_s;
const QString kScrambleNotAlone =
    u"O argumento --scramble-password vai sozinho, sem outros argumentos; nada foi executado."_s;
const QString kEndedBeforeRun = u"O Trovelink recebeu o pedido para terminar: a tarefa não foi executada."_s;
const QString kEndedBeforeWindow = u"O Trovelink recebeu o pedido para terminar durante o arranque: a sua janela não "
                                   "foi aberta."_s;

void PrintLine(FILE *AStream, const QString &ALine)
{
    std::fputs(QString(ALine).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').toLocal8Bit().constData(), AStream);
    std::fputc('\n', AStream);
    std::fflush(AStream);
}

QtMessageHandler GQtMessageHandler = nullptr;

void FilteredQtMessage(QtMsgType AType, const QMessageLogContext &AContext, const QString &AText)
{
    if (IsRoutineQtNote(AType, AText))
        return;
    if (GQtMessageHandler)
        GQtMessageHandler(AType, AContext, AText);
    else
        PrintLine(stderr, qFormatLogMessage(AType, AContext, AText));
}

// The boxes of a window's start-up: an error or a warning (why the start fails) is also
// printed on standard error as a run of "t=" prints it, for a start from the session's autostart
// leaves no other trace of it; once the program is asked to end, no box or dialog waits for a
// person (each gets its safe answer; one shown then closes, WatchEndRequests below). From
// Started() on, the window's dialogs alone.
class TStartUpDialogs : public IOperatorDialogs
{
public:
    explicit TStartUpDialogs(IOperatorDialogs &AShown) : fShown(AShown) {}
    void Started() { fStarted = true; }

    int ExecuteMessageBox(const QString &AText, int AIconFlag, int AButtonsFlag) override
    {
        if (fStarted)
            return fShown.ExecuteMessageBox(AText, AIconFlag, AButtonsFlag);
        if (AIconFlag == MB_ICONERROR || AIconFlag == MB_ICONWARNING)
            PrintLine(stderr, MessageBoxCaption(AIconFlag) + u": "_s + AText);
        return EndRequested() ? MessageBoxSafeResult(AButtonsFlag)
                              : fShown.ExecuteMessageBox(AText, AIconFlag, AButtonsFlag);
    }
    bool ExecuteInputQuery(TInputQuery &AQuery) override
    {
        return (fStarted || !EndRequested()) && fShown.ExecuteInputQuery(AQuery);
    }
    QString ChooseOpenFileName(const QString &ATitle, const QString &AFilter) override
    {
        return fStarted || !EndRequested() ? fShown.ChooseOpenFileName(ATitle, AFilter) : QString();
    }
    QString ChooseSaveFileName(const QString &ATitle, const QString &AFilter, const QString &ADefaultName) override
    {
        return fStarted || !EndRequested() ? fShown.ChooseSaveFileName(ATitle, AFilter, ADefaultName) : QString();
    }
    void ShowAlert(const QString &ACaption, const QString &AText, int AImageIndex) override
    {
        fShown.ShowAlert(ACaption, AText, AImageIndex);
    }
    void CloseAllWindows() override { fShown.CloseAllWindows(); }

private:
    IOperatorDialogs &fShown;
    bool fStarted = false;
};

} // namespace

bool IsRoutineQtNote(QtMsgType AType, const QString &AText)
{
    return AType == QtWarningMsg
           && (AText.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR not set"_s)
               || AText == u"This plugin does not support raise()"_s);
}

bool InstallQtTranslations(QCoreApplication &AApp)
{
    // The program speaks European Portuguese whatever the session's language (an account under
    // the POSIX locale included): Qt's texts, and the month and day names of its calendars. What
    // Qt's own European catalogue lacks comes from its Brazilian one.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    auto translator = std::make_unique<TtlQtTranslator>(&AApp);
    if (!translator->Load(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator.get()))
        return false;
    translator.release();
    return true;
}

void InstallQtMessageFilter()
{
    const QtMessageHandler previous = qInstallMessageHandler(FilteredQtMessage);
    if (previous != FilteredQtMessage)
        GQtMessageHandler = previous;
}

int PrintScrambledPassword()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString password = QString::fromLocal8Bit(line);
    if (password.isEmpty()) {
        PrintLine(stderr, u"Não foi lida nenhuma palavra-passe."_s);
        return tlecRunFailed;
    }
    try {
        const QByteArray stored = ToAnsi(ScramblePassword(password, kDBPasswordKey));
        std::fwrite(stored.constData(), 1, size_t(stored.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return tlecOk;
    } catch (const EtlTaskError &AError) {
        PrintLine(stderr, AError.Message());
        return tlecRunFailed;
    }
}

TtlCommandLineRun ReadCommandLineRun(const QStringList &AParams)
{
    TtlCommandLineRun run;
    for (const QString &param : AParams) {
        if (StrStartsWith(param, u"t="_s, true)) {
            run.TaskName = param.mid(2);
            run.EmptyTaskName = run.TaskName.isEmpty();
        } else if (StrStartsWith(param, u"r="_s, true)) {
            const QString type = param.mid(2).toUpper();
            run.RunType = type == u"I"_s ? tlttImport : type == u"E"_s ? tlttExport : tlttBoth;
        }
    }
    return run;
}

QString RefusedArgumentsLine(const QStringList &AParams)
{
    // The forms the program and the ERP's data module read (TMyDM::ReadCommandLine).
    static const QString kForms[] = {u"t="_s, u"r="_s, u"ini="_s, u"a="_s, u"s="_s, u"f="_s, u"e="_s};
    for (const QString &param : AParams) {
        if (param == kScramblePasswordSwitch) {
            if (AParams.size() > 1)
                return kScrambleNotAlone;
            continue;
        }
        if (std::none_of(std::cbegin(kForms), std::cend(kForms),
                         [&param](const QString &AForm) { return StrStartsWith(param, AForm, true); }))
            return kUnknownArgument.arg(param.isEmpty() ? u"\"\""_s : param);
    }
    return {};
}

int ExitCodeOfRun(bool AStarted, bool ASucceeded)
{
    if (!AStarted)
        return tlecTaskNotRun;
    return ASucceeded ? tlecOk : tlecRunFailed;
}

void ChooseDefaultPlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void RegisterExecuterClasses()
{
    CreateRegisteredClasses();
    // The generic executer under "*", then the table families, each under the tables it states.
    RegisterTableExecuters(*RegisteredTableExecuters);
    TtlTaskExecuter::Register(*RegisteredTaskExecuters);
    TtlFTPExecuter::Register(*RegisteredTaskExecuters);
    TtlEMAILExecuter::Register(*RegisteredTaskExecuters);
}

void ShowMainForm(TTrovelinkMainForm &AForm, bool ARunMinimized)
{
    if (ARunMinimized) {
        AForm.HideWindowToTray();
        AForm.CheckTimer();
    } else {
        AForm.show();
    }
}

int RunTrovelink(int argc, char *argv[])
{
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == kScramblePasswordSwitch)
        return PrintScrambledPassword();
    InstallQtMessageFilter();
    ChooseDefaultPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Trovelink"_s);
    QApplication::setOrganizationName(u"Corvane"_s);
    InstallQtTranslations(app);
    // The window may sit in the notification area while the last other window (an alert)
    // closes: only closing the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGTERM or SIGINT (the session ending, a service manager, Ctrl+C) ends the program as its
    // own close does, once a run in progress has stopped, and asks nothing; left to the database
    // library, it would cut every connection under a running task first. A request that comes
    // before the main loop runs waits for it: an exit then would be lost, or end a dialog's loop.
    InterceptSignalShutdown(RequestEnd);
    // A run in progress stops between two of its units of work (rows, a master with its
    // children, exchanges) and a transfer under way (FTP, SMTP, POP3) gives up at once, so that
    // the run ends within moments, as a failed run.
    SetRunStopCheck(EndRequested);
    // Before the main loop, a box or a dialog of the start-up that waits for a person closes.
    bool mainLoopRuns = false;
    WatchEndRequests(app, [&mainLoopRuns] {
        if (mainLoopRuns)
            QCoreApplication::exit(tlecOk);
        else
            CloseModalDialogs();
    });
    // Qt has taken its own options from the arguments; what is left and unknown (a word of a
    // task name outside its quotes, above all) runs nothing and opens no window.
    const QStringList params = QCoreApplication::arguments().mid(1);
    if (const QString refused = RefusedArgumentsLine(params); !refused.isEmpty()) {
        PrintLine(stderr, refused);
        return tlecTaskNotRun;
    }
    if (params == QStringList{kScramblePasswordSwitch})
        return PrintScrambledPassword();
    const TtlCommandLineRun run = ReadCommandLineRun(params);
    const bool commandLineRun = !run.TaskName.isEmpty();
    if (run.EmptyTaskName)
        PrintLine(stderr, kNoTaskNamed);

    TtlSingleInstance instance;
    if (!instance.TryLock() && !instance.LockError().isEmpty()) {
        // No lock can be made: one copy per user cannot be kept, so none starts.
        PrintLine(stderr, instance.LockError());
        return tlecStartFailed;
    }
    if (!instance.IsLocked()) {
        // A run from the command line leaves the window of the running copy where it is.
        const bool broughtForward = [&] {
            const TtlStartWait wait(kAlreadyRunning, {}, tlecAlreadyRunning);
            return !commandLineRun && instance.AskRunningToComeForward();
        }();
        PrintLine(stderr, broughtForward ? kBroughtForward : kAlreadyRunning);
        return tlecAlreadyRunning;
    }

    // A run from the command line asks no one: boxes get their safe answer and are printed.
    TWidgetOperatorDialogs widgetDialogs;
    TStartUpDialogs startUpDialogs(widgetDialogs);
    TScriptedOperatorDialogs consoleDialogs;
    consoleDialogs.Echo = [](const QString &ALine) { PrintLine(stderr, ALine); };
    TOperatorDialogsScope dialogsScope(commandLineRun ? static_cast<IOperatorDialogs *>(&consoleDialogs)
                                                      : &startUpDialogs);

    RegisterExecuterClasses();
    auto freeRegistries = Finally([] { FreeRegisteredClasses(); });
    InstallMailTestTransporter();

    CreateErpIniFile(params, QCoreApplication::applicationDirPath());
    auto freeErpIni = Finally([] { FreeErpIniFile(); });
    auto dm = std::make_unique<TMyDM>();
    MyDM = dm.get();
    auto clearDM = Finally([] { MyDM = nullptr; });
    dm->SetCommandLine(params);
    dm->InitializeVars(nullptr);

    // Opening the databases waits on their server, and no event loop runs meanwhile: a request
    // to end that comes then (or came before) ends the program soon after, as it would end here.
    const QString endedInWait = commandLineRun ? kEndedBeforeRun : kEndedBeforeWindow;
    const int endedInWaitCode = commandLineRun ? tlecRunFailed : tlecOk;
    std::unique_ptr<TtlData> data;
    try {
        const TtlStartWait wait(endedInWait, instance.LockFileName(), endedInWaitCode);
        TtlDataSettings settings;
        settings.GetMainDBPath = [] { return MyDM->GetMainDBPath(true); };
        data = std::make_unique<TtlData>(std::move(settings));
    } catch (const EtlDataOpenError &AError) {
        // The server's reason below the database it refused; nothing was being upgraded.
        MsgError(AError.Reason().isEmpty() ? AError.Message() : AError.Message() + u'\r' + AError.Reason());
        return tlecStartFailed;
    }
    if (data->BlockRDP() && IsRemoteSession())
        return tlecStartFailed;

    TtlShellForms forms;
    if (!forms.UpgradeDatabases(*data, nullptr)) {
        MsgError(kUpgradeFailed);
        return tlecStartFailed;
    }
    auto freeOptionsForm = Finally([] { FreeOptionsForm(); });

    std::unique_ptr<TTrovelinkMainForm> form;
    try {
        // What is read here writes nothing: it may end as the opening of the databases does.
        const TtlStartWait wait(endedInWait, instance.LockFileName(), endedInWaitCode);
        forms.LoadOptions();
        form = std::make_unique<TTrovelinkMainForm>(data.get(), forms);
        form->LoadTasks();
    } catch (const EAbort &) {
        return tlecStartFailed;
    } catch (const EtlError &AError) {
        MsgError(AError.Message());
        return tlecStartFailed;
    }
    widgetDialogs.SetMainWindow(form.get());

    // A request to end that came during the start-up: no run, no window.
    if (EndRequested()) {
        PrintLine(stderr, endedInWait);
        return endedInWaitCode;
    }

    if (commandLineRun) {
        // The run's lines on standard output; why it failed or did not run, a message, on
        // standard error.
        form->OnDisplayLine = [](const QString &ALine) { PrintLine(stdout, ALine); };
        form->OnRunMessage = [](const QString &AText) { PrintLine(stderr, AText); };
        try {
            form->RunTask(run.TaskName, true, run.RunType);
        } catch (const EtlError &AError) {
            PrintLine(stderr, AError.Message());
            return tlecRunFailed;
        }
        const auto outcome = form->LastRunOutcome();
        return ExitCodeOfRun(outcome != TTrovelinkMainForm::TRunOutcome::NotRun,
                             outcome == TTrovelinkMainForm::TRunOutcome::Succeeded);
    }

    QObject::connect(&instance, &TtlSingleInstance::comeForwardRequested, form.get(),
                     [&form] { form->RestoreFromTray(); });
    instance.Listen();
    startUpDialogs.Started();
    ShowMainForm(*form, forms.RunMinimized());
    QTimer::singleShot(0, &app, [&mainLoopRuns] {
        mainLoopRuns = true;
        if (EndRequested())
            QCoreApplication::exit(tlecOk);
    });
    return QApplication::exec();
}
