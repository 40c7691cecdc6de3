#pragma once

// What the program asks of the operator: the shared message box, the one-value input dialog,
// file choices, the alert pop-up and closing the other windows. The core never sees a widget:
// it calls the interface installed at start-up (the Qt dialogs of foundation/dialogs in the
// program, TScriptedOperatorDialogs in tests and in a run without windows).

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <functional>

class TpFIBDatabase;

// Modal results and the flags of the message box, as the Windows message-box convention has them.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7
};
constexpr int MB_ICONERROR = 16;
constexpr int MB_ICONQUESTION = 32;
constexpr int MB_ICONWARNING = 48;
constexpr int MB_ICONINFORMATION = 64;
constexpr int MB_OK = 0;
constexpr int MB_OKCANCEL = 1;
constexpr int MB_ABORTRETRYIGNORE = 2;
constexpr int MB_YESNOCANCEL = 3;
constexpr int MB_YESNO = 4;

// The caption of an icon flag: "Confirmação", "Erro", "Informação", "Aviso"; empty otherwise.
QString MessageBoxCaption(int AIconFlag);

struct TMessageBoxButtons
{
    bool Ok = false;
    bool Cancel = false;
    bool No = false;
    bool Yes = false;
};
// Ok for 0 and 1, Cancel for 1 and 3, No and Yes for 3 and 4; no button for 2 and others.
TMessageBoxButtons MessageBoxButtonsOf(int AButtonsFlag);
// The answer that does nothing the operator did not choose: Cancel when shown, else No, else
// Ok; Cancel for a box without buttons.
int MessageBoxSafeResult(int AButtonsFlag);
// What Enter answers: on a question (a No or Cancel button shown) the safe answer, so that a
// stray Enter never confirms; on any other box Yes, whatever buttons are shown.
int MessageBoxEnterResult(int AButtonsFlag);

// One row of a lookup list: the key returned and the texts shown.
struct TLookupItem
{
    QVariant Key;
    QStringList Texts;
    bool operator==(const TLookupItem &) const = default;
};

enum class TInputKind { Text, Password, Integer, Decimal, Date, DateTime, Lookup };

// One question of the input dialog. Value holds the initial value on the way in and the
// confirmed value on the way out (QString, int, double, QDate, QDateTime or a lookup key).
struct TInputQuery
{
    TInputKind Kind = TInputKind::Text;
    QString Caption;
    QString Prompt;
    QVariant Value;
    int MaxLength = 0; // texts and passwords; 0 is no limit
    QList<TLookupItem> LookupItems;
};

class IOperatorDialogs
{
public:
    virtual ~IOperatorDialogs() = default;
    // Shows the shared message box modally and returns its modal result.
    virtual int ExecuteMessageBox(const QString &AText, int AIconFlag, int AButtonsFlag) = 0;
    // True only when confirmed with Ok; AQuery.Value is written only then.
    virtual bool ExecuteInputQuery(TInputQuery &AQuery) = 0;
    // The chosen file; empty when cancelled.
    virtual QString ChooseOpenFileName(const QString &ATitle, const QString &AFilter) = 0;
    // ADefaultName: the file proposed (a path, or a name in the dialog's folder).
    virtual QString ChooseSaveFileName(const QString &ATitle, const QString &AFilter,
                                       const QString &ADefaultName = QString()) = 0;
    // A transient pop-up near the notification area; -1 for no image.
    virtual void ShowAlert(const QString &ACaption, const QString &AText, int AImageIndex) = 0;
    // Closes every window of the program but the main one.
    virtual void CloseAllWindows() = 0;
};

// The installed interface, not owned; nullptr when none. Returns the one it replaces.
IOperatorDialogs *SetOperatorDialogs(IOperatorDialogs *ADialogs);
IOperatorDialogs *OperatorDialogs();

// The message functions. Each is false when no dialogs are installed (the box cannot be made).
bool MsgConfirm(const QString &AText);     // question, Yes/No: true for Yes
bool MsgWarning(const QString &AText);     // warning, Ok: true for Ok
bool MsgInformation(const QString &AText); // information, Ok: true for Ok
bool MsgError(const QString &AText);       // error, Ok: true for Ok

// The input dialog. True only when confirmed; the value is written only then. A negative
// length is 0, no limit.
bool InputQuery(const QString &ACaption, const QString &AText, QString &AValue, int ALength);
// As the text call, with the typed characters masked.
bool InputQueryPassword(const QString &ACaption, const QString &AText, QString &AValue, int ALength);
bool InputQuery(const QString &ACaption, const QString &AText, int &AValue);
bool InputQuery(const QString &ACaption, const QString &AText, double &AValue);
bool InputQuery(const QString &ACaption, const QString &AText, QDateTime &AValue, bool AIncludeTime);
bool InputQuery(const QString &ACaption, const QString &AText, QDate &AValue);
// A value picked from the rows of a table of the ERP work database (MyDM's WorkDatabase):
// AKeyFieldName is returned, the ";"-separated ADisplayFieldNames are shown.
bool InputQueryLookup(const QString &ACaption, const QString &AText, QVariant &AValue, const QString &ALookupTableName,
                      const QString &AKeyFieldName, const QString &ADisplayFieldNames);

// Every row of a table as lookup items, read in a read-only transaction of its own. Names
// that are no plain SQL names raise EDatabaseError; database errors propagate.
QList<TLookupItem> LoadLookupItems(TpFIBDatabase &ADatabase, const QString &ATableName, const QString &AKeyFieldName,
                                   const QString &ADisplayFieldNames);

// Answers from a script: each question takes the next queued answer of its kind; with none
// queued, message boxes get their safe answer, inputs and file choices are cancelled. Every
// question is recorded; a password prompt records its caption and prompt, never a value.
class TScriptedOperatorDialogs : public IOperatorDialogs
{
public:
    enum class TQuestionKind { MessageBox, InputQuery, OpenFile, SaveFile, Alert, CloseAllWindows };
    struct TQuestion
    {
        TQuestionKind Kind = TQuestionKind::MessageBox;
        QString Caption;
        QString Text;
        int IconFlag = 0;
        int ButtonsFlag = 0;
        int Result = mrNone; // message boxes: the answer given
        TInputKind InputKind = TInputKind::Text;
        int MaxLength = 0;
        QList<TLookupItem> LookupItems;
        QString DefaultName; // file choices: the file proposed
    };

    void AnswerMessageBox(int AModalResult) { fMessageAnswers.push_back(AModalResult); }
    void AnswerInput(const QVariant &AValue) { fInputAnswers.push_back(AValue); }
    // The next input is cancelled.
    void CancelInput() { fInputAnswers.push_back(QVariant()); }
    // The next file choice; an empty name cancels it.
    void AnswerFileName(const QString &AFileName) { fFileAnswers.push_back(AFileName); }

    const QList<TQuestion> &Asked() const { return fAsked; }
    // The texts of the message boxes asked so far, in order.
    QStringList MessageTexts() const;
    void ClearAsked() { fAsked.clear(); }

    // Called with a line for every message box and alert (the console of a run without windows).
    std::function<void(const QString &ALine)> Echo;

    int ExecuteMessageBox(const QString &AText, int AIconFlag, int AButtonsFlag) override;
    bool ExecuteInputQuery(TInputQuery &AQuery) override;
    QString ChooseOpenFileName(const QString &ATitle, const QString &AFilter) override;
    QString ChooseSaveFileName(const QString &ATitle, const QString &AFilter,
                               const QString &ADefaultName = QString()) override;
    void ShowAlert(const QString &ACaption, const QString &AText, int AImageIndex) override;
    void CloseAllWindows() override;

private:
    QString NextFileName(TQuestionKind AKind, const QString &ATitle, const QString &AFilter,
                         const QString &ADefaultName);

    std::deque<int> fMessageAnswers;
    std::deque<QVariant> fInputAnswers; // an invalid QVariant cancels
    std::deque<QString> fFileAnswers;
    QList<TQuestion> fAsked;
};

// Installs dialogs for the life of a scope and puts the previous ones back.
class TOperatorDialogsScope
{
public:
    explicit TOperatorDialogsScope(IOperatorDialogs *ADialogs) : fPrevious(SetOperatorDialogs(ADialogs)) {}
    ~TOperatorDialogsScope() { SetOperatorDialogs(fPrevious); }
    TOperatorDialogsScope(const TOperatorDialogsScope &) = delete;
    TOperatorDialogsScope &operator=(const TOperatorDialogsScope &) = delete;

private:
    IOperatorDialogs *fPrevious;
};
