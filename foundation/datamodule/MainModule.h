#pragma once

// The ERP-side data module: the ERP settings file with the command-line overrides, the folders
// of the ERP installation, the paths and connections of the ERP databases, the handling of a
// lost connection, and the shared services of the ERP's screens whose logic stands without a
// window (choice lists, print titles, named queries, stored procedures, blob export, vCard
// import and export of entity rows).
//
// Database errors follow the one model of the Firebird layer: every server error is recorded
// as the last database error (GLastDBErrorKind, GLastDBErrorText, safe to read from the stock
// queue's worker thread) and raised; the module adds nothing to that for other connections.

#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBScripter.h"
#include "platform/firebird/pFIBStoredProc.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>

class TTabGeralController;
class TDataSet;
class TField;
class TEMPRESAS;

// One choice of an editor definition: the stored value, the text shown and its picture.
struct TEditRepositoryItem
{
    QVariant Value;
    QString Description;
    int ImageIndex = -1;
    bool operator==(const TEditRepositoryItem &) const = default;
};
using TEditRepositoryItems = QList<TEditRepositoryItem>;

// The page header and report title of the current print link.
struct TPrinterLinkTitles
{
    QStringList HeaderCenter;
    QStringList HeaderLeft;
    QString ReportTitle;
};

// How the filter row of a grid applies what is typed.
struct TGridViewFilterSettings
{
    bool ApplyDelayed = false;        // after a typing delay, else on leaving the cell
    int ApplyDelay = 0;               // milliseconds
    bool ShowLockedStateImage = true; // shown at once while filtering, else never
};

// What a vCard import wrote: rows posted, and one line per contact that was not.
struct TVCardImportResult
{
    int Written = 0;
    QStringList Errors;
};

class TMyDM : public QObject
{
    Q_OBJECT
public:
    explicit TMyDM(QObject *AOwner = nullptr);
    // Frees the controllers left set and the stock queue, then closes the databases.
    ~TMyDM() override;

    // Where InitializeVars looks; the program's own folder and command line (without the
    // program path) unless a caller sets others.
    void SetProgDir(const QString &AProgDir) { fProgDirSource = AProgDir; }
    void SetCommandLine(const QStringList &AParams)
    {
        fCommandLine = AParams;
        fCommandLineSet = true;
    }

    // Reads the ERP settings (GErpIniFile) and the command line, sets folders and connection
    // parameters; opens nothing. Takes ownership of a controller it is given that is not
    // GTabGeralController.
    void InitializeVars(TTabGeralController *ATabGeralController = nullptr);
    void InitializeDataModule(TTabGeralController *ATabGeralController = nullptr);

    // MainDBDir; with AFull and a server name, "server:" in front. Raises nothing.
    QString GetMainDBPath(bool AFull) const;
    QString GetGeralDBPath() const;
    QString GetSistemaDBPath() const;
    void InitMainDB();
    void InitSystemDB();
    // Version 2.5 and later.
    static bool IsServerVersionSupported(int AMajor, int AMinor);
    bool CheckDBServerVersion(TpFIBDatabase *ADatabase);
    // Opens the work database of a company; false when it cannot.
    bool InitEmpresa(const QString &AEmpresaNOME);
    bool InitEmpresa(int AEmpresaID);
    TpFIBDatabase *GetMainDB() const { return MainDatabase; }
    TpFIBDatabase *GetWorkDB() const { return WorkDatabase; }
    void CloseDatabases();

    // The events of the module's connections (Main, Work, System, Temp). The layer closes a
    // connection it finds lost; the module warns and ends the program.
    void WorkDatabaseLostConnect(TpFIBDatabase &ADatabase, const EFIBError &AError, TOnLostConnectActions &AAction);
    void WorkDatabaseErrorRestoreConnect(TpFIBDatabase &ADatabase, TOnLostConnectActions &AAction);
    void WorkDatabaseAfterRestoreConnect(TpFIBDatabase &ADatabase);
    int DBReconnectCount() const { return fDBReconnectCount; }

    // Ends the program after a lost connection: by default the event loop is told to quit
    // with code 1 as soon as it runs (at once when it already does). Tests replace it.
    std::function<void()> TerminateApplication;
    // The destruction step that frees GThreadStockController (clearing the global first);
    // called after the controllers are freed and before the databases close. Tests replace it.
    std::function<void()> ReleaseThreadStockController;

    int UserID() const;
    void SetUserID(int AValue);
    int AgendaRefreshSeconds() const { return GetAgendaRefreshSeconds(); }

    // The desktop alert of the forms (the module's alert window manager): a transient pop-up
    // near the notification area through the operator dialogs; -1 for no image.
    void ShowAlert(const QString &ACaption, const QString &AText, int AImageIndex);

    // The values read, as lines "name=value" for a log or the console; passwords masked.
    QStringList SettingsReport() const;

    // The settings read.
    const QVariant &INIArmazem() const { return fINIArmazem; }
    bool INIForceArmazem() const { return fINIForceArmazem; }
    const QString &INIEmpresa() const { return fINIEmpresa; }
    const QString &INITerminal() const { return fINITerminal; }
    const QString &INIFilial() const { return fINIFilial; }
    const QString &INISerie() const { return fINISerie; }
    bool INILegacyXML() const { return fINILegacyXML; }
    int INIAgendaRefreshSeconds() const { return fINIAgendaRefreshSeconds; }
    TTabGeralController *TabGeralController() const { return fTabGeralController; }

    // The certificate password used when the branch names none: a deployment setting.
    void SetDefaultPfxPassword(const QString &APassword) { fDefaultPfxPassword = APassword; }

    // ---- services of the ERP's screens
    void PrepareCfgGeral();
    void FillEditRepository_Anexos();
    void FillEditRepository_Precos() { FillEditRepository_Precos(EditRepository_Precos); }
    void FillEditRepository_Precos(TEditRepositoryItems &APrecosRepositoryItems);
    void FillEditRepository_PrecosDocLinhas(TEditRepositoryItems &APrecosRepositoryItems);
    void FillEditRepository_Meses() {}
    // The SQL text of a named query of the system database; empty when none.
    QString GetQuery(const QString &ANome);
    // Runs the four generator-update procedures. A procedure's error is recorded in the
    // SQLScriptError fields and ends the call with the silent EAbort.
    bool UpdateGenerators();
    qint64 ExecSP_RECALCULAR_PRECOS_VENDA();
    bool ExecSP_SAVE_HORAS_PESSOAL_EM_OBRA(qint64, TpFIBTransaction *) { return false; }
    bool ExecSP_SAVE_MOVIMENTO_EM_CC_FOR(qint64, TpFIBTransaction *) { return false; }
    bool ExecSP_SAVE_HORAS_EQUIPAMENTOS_EM_OBRA(const QString &, TpFIBTransaction *) { return false; }
    void SetPrinterLinkTitle(const QString &AHeaderTitle, const QString &AReportTitle);
    int GetAgendaRefreshSeconds() const;
    TGridViewFilterSettings GetGridViewFilterSettings();
    // Writes the blob to a new file in TempDir named after AFileName's last name component
    // and sets AFileName to it; the file is deleted when the program ends. True when the file
    // is not empty.
    bool DBBLOBToFile(TField *ABlobField, QString &AFileName);
    void CloseAllWindows();
    bool ClosingAllWindows() const { return fClosingAllWindows; }
    // The "REGISTO" buttons of the attachments view: 0 append, 1 post, 2 edit, 3 delete.
    void ExecuteAnexosRegistoButton(TDataSet *ADataSet, int AButtonIndex);
    void ExecuteAnexosTableAction(int, const QString &, const QString &) {}
    void AnexosNotasAfterEdit(TDataSet *) {}
    void AnexosNotasNewRecord(TDataSet *) {}
    void CheckForUpdate() {}
    // The contacts of a vCard file the operator chooses become rows of the dataset's update
    // table: a contact whose name matches a row (without regard to case) updates it.
    TVCardImportResult LoadEntidadeFromVCard(TDataSet *ADataSet);
    // The current row as a one-contact vCard file the operator chooses; false when cancelled.
    bool SaveEntidadeToVCard(TDataSet *ADataSet);

    // ---- components (names as the ERP's forms bind them)
    TpFIBDatabase *MainDatabase;
    TpFIBDatabase *WorkDatabase;
    TpFIBDatabase *SystemDatabase;
    TpFIBDatabase *TempDatabase;
    TpFIBDatabase *FIBDatabase;
    TpFIBTransaction *MainReadTransaction;
    TpFIBTransaction *MainUpdateTransaction;
    TpFIBTransaction *WorkReadTransaction;
    TpFIBTransaction *WorkUpdateTransaction;
    TpFIBTransaction *SystemTransaction;
    TpFIBTransaction *FIBTransaction;
    TpFIBTransaction *trWriteAnexos;
    TpFIBQuery *MainReadQuery;
    TpFIBQuery *MainWriteQuery;
    TpFIBQuery *WorkQuery;
    TpFIBStoredProc *spWork;
    TpFIBStoredProc *spMain;
    TpFIBScripter *FIBScript1;
    TpFIBDataSet *ibtTab_Anexos;
    TpFIBDataSet *ibtQueries;
    TpFIBDataSet *ibtTab_TipoDoc;
    TpFIBDataSet *ibtTab_Series;

    // ---- choice lists; the fixed items of the variants come with the ERP's forms
    TEditRepositoryItems EditRepository_Anexos;
    TEditRepositoryItems EditRepository_Precos;
    TEditRepositoryItems EditRepository_PrecosDocLinhas;
    TEditRepositoryItems EditRepository_ClasseDocSAFT;
    TEditRepositoryItems EditRepository_ClasseDocSAFT_PT;
    TEditRepositoryItems EditRepository_ClasseDocSAFT_AO;
    TEditRepositoryItems EditRepository_TipoIVA;
    TEditRepositoryItems EditRepository_TipoIVA_PT;
    TEditRepositoryItems EditRepository_TipoIVA_AO;
    TEditRepositoryItems EditRepository_ClasseWorkType;
    TEditRepositoryItems EditRepository_ClasseWorkType_PT;
    TEditRepositoryItems EditRepository_ClasseWorkType_AO;
    TEditRepositoryItems EditRepository_NomesCopiasDocumentos;
    TEditRepositoryItems EditRepository_TipoArtigoLinha;
    TPrinterLinkTitles PrinterLinkTitles;

    // ---- state
    bool SQLScriptError = false;
    QString SQLScriptError_Text;
    QString SQLScriptError_SQL;
    int SQLScriptError_LineIndex = 0;
    bool MainDBOk = false;
    bool DataBaseInitiated = false;
    bool ServerComum = false;
    bool ServerLinux = false;
    QString Server_CharSet;
    QString Server_Mode;
    QString MainDBDir;
    QString MainDBServer;
    QString UserAppSettingsDir;
    QString MainAppSettingsDir;
    QString DictionaryDir;
    QString DataDir;
    QString MainDir;
    QString TempDir;
    QString ProgDir;
    QString ReportsDir;
    QString BackupsDir;
    QString PDFDir;
    QString XMLDir;
    QString SAFTDir;
    int EmpresaID = -1;
    QString EmpresaNOME;
    QString NomeZona;
    std::array<QString, 6> NomeCopias;
    bool DictionaryOk = false;
    QString Iva_Tab_Geral;
    bool TouchMode = false;
    // The help file of the program ("Ledgora.chm" beside the executable, else in MainDir).
    QString HelpFile;

private:
    TpFIBDatabase *NewDatabase(bool AHasRole, bool ARoutesEvents);
    void ApplyDesignParams();
    void ApplyServerParams(const QString &AUserName, const QString &APassword, const QString &ACharSet);
    void ReadSettings();
    void ReadCommandLine();
    void SetFolders();
    bool InitEmpresaDB(const TEMPRESAS &AEmpresa);
    void SetupEmpresa();
    void RunWorkProcedure(const QString &AProcedureName);
    void EndApplication();
    QStringList EffectiveCommandLine() const;

    TTabGeralController *fTabGeralController = nullptr;
    bool fVersionUpdateCheckDone = false;
    int fDBReconnectCount = 0;
    bool fClosingAllWindows = false;
    QVariant fINIArmazem;
    bool fINIForceArmazem = false;
    QString fINIEmpresa;
    QString fINITerminal;
    QString fINIFilial;
    QString fINISerie;
    QString fINIMonitorMediaUrl;
    bool fINILegacyXML = false;
    int fINIAgendaRefreshSeconds = 0;
    QString fDefaultPfxPassword;
    QString fProgDirSource;
    QStringList fCommandLine;
    bool fCommandLineSet = false;
};

// The module of the program, set by start-up; nullptr until then.
extern TMyDM *MyDM;

// Files written by DBBLOBToFile, deleted when the program ends.
extern QStringList GTempFileList;
