/*
 * Brings one target database up to the newest script that is due. UpgradeDatabase reads the
 * target's version, loads the candidate scripts from the system database and runs them one at a
 * time, reading the version back after each so that the next comparison rests on what the target
 * holds. The helpers start a transaction when needed and leave it open, so their callers decide on
 * the commit, and scope guards roll back what a failure leaves open.
 */
#include "shell/tlDBUpgrade.h"

#include "foundation/datamodule/tlOperatorDialogs.h"
#include "foundation/util/MyUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBQuery.h"
#include "platform/firebird/pFIBScripter.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// RDB$RELATIONS is asked rather than the table itself, since a select from a missing SISTEMA would
// raise an error where this gives no row.
const QString kSistemaExistsSQL = u"select * from RDB$RELATIONS where RDB$RELATION_NAME='SISTEMA'"_s;

// A statement in the given transaction, started when needed and never committed by itself.
void PrepareQuery(TpFIBQuery &AQuery, TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const QString &ASQL)
{
    AQuery.SetDatabase(&ADatabase);
    AQuery.SetTransaction(&ATransaction);
    AQuery.SetOptions(qoStartTransaction | qoTrimCharFields);
    AQuery.SetSQL(ASQL);
}

bool HasRow(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const QString &ASQL)
{
    TpFIBQuery query;
    PrepareQuery(query, ADatabase, ATransaction, ASQL);
    query.ExecQuery();
    const bool found = !query.Eof();
    query.Close();
    return found;
}

QString VersionText(const TtlDBVersion &AVersion)
{
    return FormatDateISO(AVersion.Date) + AVersion.Letter;
}

} // namespace

// A missing date counts as 30 December 1899, so a target without a version is older than any
// script dated later, and two missing dates are settled by the letter. An empty letter comes
// first: with equal dates the order is "", "A", "B", "a".
bool IsNewerVersion(const TtlDBVersion &AVersion, const TtlDBVersion &ACurrent)
{
    const QDate date = AVersion.Date.isValid() ? AVersion.Date : QDate(1899, 12, 30);
    const QDate current = ACurrent.Date.isValid() ? ACurrent.Date : QDate(1899, 12, 30);
    if (date != current)
        return date > current;
    return AVersion.Letter.compare(ACurrent.Letter, Qt::CaseSensitive) > 0;
}

TtlDBUpgrade::TtlDBUpgrade(TpFIBDatabase &ASysDB, TpFIBTransaction &ASysTR) : fSysDB(ASysDB), fSysTR(ASysTR)
{}

// Gives a null version both when SISTEMA is missing and when it has no row. ATransaction is left
// open by the reads, so UpgradeDatabase commits after each call.
TtlDBVersion TtlDBUpgrade::ReadVersion(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction)
{
    TtlDBVersion version;
    if (!HasRow(ADatabase, ATransaction, kSistemaExistsSQL))
        return version;
    TpFIBQuery query;
    PrepareQuery(query, ADatabase, ATransaction, u"SELECT VER_DATE, VER_CHAR FROM SISTEMA"_s);
    query.ExecQuery();
    if (!query.Eof()) {
        version.Date = query.FieldByName(u"VER_DATE"_s)->Value().toDate();
        version.Letter = query.FieldByName(u"VER_CHAR"_s)->Value().toString();
    }
    query.Close();
    return version;
}

// The lower limit includes AFrom's own day, as a later letter of that day may still be due;
// UpgradeDatabase drops the ones already applied. A null AFrom becomes the same 1899 date that
// IsNewerVersion uses, since a null parameter would match no row.
std::vector<TtlUpgradeScript> TtlDBUpgrade::SelectScripts(const QString &AUpdatesTable, const QDate &AFrom)
{
    const QDate today = Today ? Today() : QDate::currentDate();
    std::vector<TtlUpgradeScript> scripts;
    TpFIBQuery query;
    // The table is one of the program's own two names, never outside text.
    PrepareQuery(query, fSysDB, fSysTR,
                 u"SELECT ID, VERSAO_DATA, VERSAO_LETRA, SQL_SCRIPT, ESPECIAL FROM "_s + AUpdatesTable
                     + u" WHERE (VERSAO_DATA>=:D1) and (VERSAO_DATA<=:D2) ORDER BY 2,3"_s);
    // Runs on return and on an exception, before the query is destroyed: the cursor is closed
    // first, then the system transaction is committed, together with anything the caller had left
    // open in it.
    auto closeQuery = Finally([&] {
        query.Close();
        if (fSysTR.Active())
            fSysTR.Commit();
    });
    query.ParamByName(u"D1"_s)->SetValue(AFrom.isValid() ? AFrom : QDate(1899, 12, 30));
    query.ParamByName(u"D2"_s)->SetValue(today);
    query.ExecQuery();
    while (!query.Eof()) {
        TtlUpgradeScript script;
        script.ID = query.FieldByName(u"ID"_s)->Value().toInt();
        script.Version.Date = query.FieldByName(u"VERSAO_DATA"_s)->Value().toDate();
        script.Version.Letter = query.FieldByName(u"VERSAO_LETRA"_s)->Value().toString();
        script.SQL = query.FieldByName(u"SQL_SCRIPT"_s)->Value().toString();
        scripts.push_back(std::move(script));
        query.Next();
    }
    // The order of the versions is ordinal, whatever the collation of the letters.
    std::stable_sort(scripts.begin(), scripts.end(), [](const TtlUpgradeScript &A, const TtlUpgradeScript &B) {
        // A goes before B when B is the newer. A collation may put "a" before "B", while
        // IsNewerVersion puts "B" first; in the server's order "a" would run first and "B" would
        // then be skipped as older. Scripts of equal version keep the server's order.
        return IsNewerVersion(B.Version, A.Version);
    });
    return scripts;
}

bool TtlDBUpgrade::UpgradeDatabase(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction,
                                   const QString &AUpdatesTable)
{
    bool result = true;
    auto rollBack = Finally([&] {
        if (ATransaction.Active())
            ATransaction.Rollback();
    });
    TtlDBVersion current;
    std::vector<TtlUpgradeScript> scripts;
    try {
        current = ReadVersion(ADatabase, ATransaction);
        if (ATransaction.Active())
            ATransaction.Commit();
        // Cleared only once the target's version is read, so a stop asked for before this call
        // does not carry over into it.
        AbortUpgrade = false;
        scripts = SelectScripts(AUpdatesTable, current.Date);
    } catch (const EtlError &) {
        // A target that is not open, an unreachable system database, a missing script table.
        return false;
    }
    for (const TtlUpgradeScript &script : scripts) {
        if (AbortUpgrade)
            break;
        // With the target at 2024-03-01 "B", the query brings back A, B and C of that day and only
        // C passes. A second script with the same version is skipped too, once the first has been
        // applied.
        if (!IsNewerVersion(script.Version, current))
            continue;
        if (OnScriptStarted)
            OnScriptStarted(u"A aplicar a actualização nº: "_s + FormatSQLDate(script.Version.Date) + u'.'
                            + script.Version.Letter);
        SQLScriptError = false;
        // The whole script is parsed before anything runs, so one that does not parse changes
        // nothing in the target. The loop then ends at its next test of AbortUpgrade.
        if (!ParseFIBScript(script.SQL).Ok) {
            MsgWarning(u"O script para actualizar a versão "_s + VersionText(script.Version) + u" não é válido!"_s);
            AbortUpgrade = true;
            result = false;
            continue;
        }
        if (!RunScript(ADatabase, ATransaction, script)) {
            MsgError(u"Ocorreu um erro ao executar SQL: \rLinha: "_s + QString::number(SQLScriptError_LineIndex)
                     + u"\rTexto: "_s + SQLScriptError_Text + u"\rSQL: "_s + SQLScriptError_SQL);
            AbortUpgrade = true;
            result = false;
            continue;
        }
        try {
            current = ReadVersion(ADatabase, ATransaction);
            if (ATransaction.Active())
                ATransaction.Commit();
        } catch (const EtlError &) {
            AbortUpgrade = true;
            result = false;
        }
        // Without SISTEMA nothing is recorded; the scripts are in order all the same.
        if (!current.Date.isValid())
            current = script.Version;
    }
    return result;
}

void TtlDBUpgrade::SetScriptError(const QString &AText, const QString &ASQL, int ALineIndex)
{
    SQLScriptError = true;
    SQLScriptError_Text = AText;
    SQLScriptError_SQL = ASQL;
    SQLScriptError_LineIndex = ALineIndex;
}

void TtlDBUpgrade::WriteVersion(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const TtlDBVersion &AVersion)
{
    const bool hasRow = HasRow(ADatabase, ATransaction, u"SELECT FIRST 1 1 FROM SISTEMA"_s);
    fVersionSQL = hasRow ? u"UPDATE SISTEMA SET VER_DATE=:VD, VER_CHAR=:VC"_s
                         : u"INSERT INTO SISTEMA (VER_DATE, VER_CHAR) VALUES (:VD, :VC)"_s;
    TpFIBQuery query;
    PrepareQuery(query, ADatabase, ATransaction, fVersionSQL);
    query.ParamByName(u"VD"_s)->SetValue(AVersion.Date);
    query.ParamByName(u"VC"_s)->SetValue(AVersion.Letter);
    query.ExecQuery();
    query.Close();
}

bool TtlDBUpgrade::RunScript(TpFIBDatabase &ADatabase, TpFIBTransaction &ATransaction, const TtlUpgradeScript &AScript)
{
    fScriptRunning = true;
    auto done = Finally([&] { fScriptRunning = false; });
    // Guards run in reverse order of declaration: the rollback comes first, then fScriptRunning
    // turns false, so ScriptRunning() holds until the undo is over. After a successful commit the
    // rollback finds nothing active.
    auto undo = Finally([&] {
        if (ATransaction.Active())
            ATransaction.Rollback();
    });
    const TFIBScriptParseResult parsed = ParseFIBScript(AScript.SQL);
    const auto lineCount = static_cast<int>(AScript.SQL.count(u'\n') + 1);
    auto progress = [&](int ALine) {
        if (OnProgress)
            OnProgress(lineCount < 1 ? ALine : static_cast<int>(qint64(ALine) * 100 / lineCount));
    };
    // Whether SISTEMA is committed, asked of this transaction only: it existed before the
    // script, or when the script committed its own work.
    bool sistemaCommitted = false;
    try {
        sistemaCommitted = HasRow(ADatabase, ATransaction, kSistemaExistsSQL);
    } catch (const EDatabaseError &e) {
        SetScriptError(e.Message(), kSistemaExistsSQL, -1);
        return false;
    }
    // A COMMIT after the last statement is the script's end: it is the commit below, joined to
    // the version record.
    std::size_t lastSQL = 0;
    // lastSQL ends up one past the index of the last SQL statement. For SQL, COMMIT, SQL, COMMIT
    // it is 3: the commit at index 1 runs, the one at index 3 is left to the end of the script.
    for (std::size_t i = 0; i < parsed.Statements.size(); ++i)
        if (parsed.Statements[i].Kind == sskSQL)
            lastSQL = i + 1;

    for (std::size_t i = 0; i < parsed.Statements.size(); ++i) {
        const TFIBScriptStatement &st = parsed.Statements[i];
        progress(st.LineIndex);
        try {
            switch (st.Kind) {
            case sskCommit:
                if (i >= lastSQL)
                    break;
                if (ATransaction.Active()) {
                    // Asked before the commit, while a SISTEMA made by the script is visible in
                    // this transaction. Once true it stays true, as a later ROLLBACK cannot undo
                    // what was committed.
                    sistemaCommitted = sistemaCommitted || HasRow(ADatabase, ATransaction, kSistemaExistsSQL);
                    ATransaction.Commit();
                }
                break;
            case sskRollback:
                if (ATransaction.Active())
                    ATransaction.Rollback();
                break;
            case sskSetTerm:
            case sskIgnored: break;
            case sskSQL: {
                // Definitions do not commit on their own: the script is one transaction.
                TpFIBQuery query;
                PrepareQuery(query, ADatabase, ATransaction, st.Text);
                query.ExecQuery();
                query.Close();
                break;
            }
            }
        } catch (const EDatabaseError &e) {
            SetScriptError(e.Message(), st.Kind == sskCommit ? u"COMMIT"_s : st.Text, st.LineIndex);
            return false;
        }
    }

    // What failed, for the error box: the version record or the commit that ends the script.
    QString step = u"COMMIT"_s;
    auto writeVersion = [&] {
        step = fVersionSQL;
        WriteVersion(ADatabase, ATransaction, AScript.Version);
        step = u"COMMIT"_s;
        ATransaction.Commit();
    };
    try {
        if (sistemaCommitted) {
            // A script that ends with ROLLBACK leaves no transaction open, yet its version is
            // still recorded.
            ATransaction.EnsureActive();
            writeVersion();
        } else {
            // The script itself may create SISTEMA; a table made in this transaction can take
            // rows only once committed, so its own version follows in a second step.
            const bool created = ATransaction.Active() && HasRow(ADatabase, ATransaction, kSistemaExistsSQL);
            if (ATransaction.Active())
                ATransaction.Commit();
            if (created)
                writeVersion();
        }
    } catch (const EDatabaseError &e) {
        SetScriptError(e.Message(), step, -1);
        return false;
    }
    progress(lineCount);
    return true;
}
