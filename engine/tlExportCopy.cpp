#include "engine/tlExportCopy.h"

#include "engine/tlRowGuard.h"
#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "engine/tlTableRun.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/memtable/MemTable.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

TtlExportCopy::TtlExportCopy(TtlTableRun &ARun, TtlExportHooks &AHooks) : fRun(ARun), fHooks(AHooks)
{}

void TtlExportCopy::Begin(const QString &ATableName)
{
    fResult = {};
    fTable = ATableName;
}

bool TtlExportCopy::NotExported(const QString &ATableName, const QString &AReason)
{
    if (ATableName == fTable && fResult.Failure.isEmpty())
        fResult.Failure = AReason;
    return false;
}

void TtlExportCopy::RefuseRow(const QString &AWhy)
{
    if (!fRowRefusal)
        fRowRefusal = AWhy;
}

bool TtlExportCopy::CopyTable(const QString &ATableName, TpFIBDataSet &ADataSet)
{
    TkbmMemTable *table = fRun.RunTables().FindOrAddMemDataSet(ATableName, &ADataSet);
    if (!table)
        return NotExported(ATableName, u"a sua tabela em memória não pôde ser feita"_s);
    bool accept = true;
    fHooks.BeforeExportTable(ATableName, ADataSet, *table, accept);
    if (!accept)
        return NotExported(ATableName, u"não é exportada por esta tarefa"_s);
    const bool result = CopyRecords(ATableName, ADataSet, *table);
    fHooks.AfterExportTable(ATableName, ADataSet, *table);
    return result;
}

bool TtlExportCopy::CopyRecords(const QString &ATableName, TpFIBDataSet &ASource, TkbmMemTable &ATarget)
{
    ItlLogSink &log = fRun.Context().Log();
    // A row the layer cannot read (a value no field type here can keep) stops the table: the
    // rows after it cannot be reached, and none of them may go missing unseen.
    const auto unreadable = [&](const EValueError &AError) {
        log.WriteErrorLog(u"Não foi possível ler os registos da tabela [%1]."_s.arg(ATableName));
        log.WriteErrorLog(AError.Message());
        return NotExported(ATableName, u"os seus registos não se leem"_s);
    };
    // Each row is copied once, front to back: the source keeps only the current one.
    ASource.SetUniDirectional(true);
    auto bidirectional = Finally([&] { ASource.SetUniDirectional(false); });
    try {
        ASource.Open();
        ASource.First();
    } catch (const EValueError &e) {
        return unreadable(e);
    }
    if (ASource.Eof())
        return true;
    if (!ATarget.Active())
        ATarget.Open();
    // The field lists stay the same for the whole table: match them by name once.
    const TFields &sourceFields = ASource.Fields();
    QList<TField *> targets;
    targets.reserve(sourceFields.Count());
    for (int i = 0; i < sourceFields.Count(); ++i)
        targets.append(ATarget.FindField(sourceFields[i]->FieldName()));
    // The window stays responsive without paying for a pump on every row.
    QElapsedTimer sincePump;
    sincePump.start();
    int rowsSincePump = 0;
    int failed = 0;
    // The rows that go with a master are copied with it, whole: only the table's own rows stop.
    const bool own = ATableName == fTable;
    while (!ASource.Eof()) {
        if (own && fRun.Context().StopRequested())
            throw EtlRunStopped(ExportStoppedText());
        bool accept = true;
        fHooks.BeforeExportRecord(ATableName, ASource, ATarget, accept);
        if (accept) {
            bool whole = GuardRow(
                [&] {
                    CopyRow(ATableName, ASource, ATarget, targets);
                    return true;
                },
                [&](const EDatabaseError &AError) {
                    log.WriteErrorLog(
                        u"Registo não exportado: [%1]: %2."_s.arg(ATableName, fRun.RowText(ATableName, ASource)));
                    log.WriteErrorLog(AError.Message());
                });
            if (whole) {
                fResult.Count(ATableName);
                fRowRefusal.reset();
                whole = GuardRow(
                    [&] {
                        fHooks.AfterExportRecord(ATableName, ASource, ATarget);
                        return !fRowRefusal;
                    },
                    [&](const EDatabaseError &AError) { fRowRefusal = AError.Message(); });
                if (!whole) {
                    // The row went out without the rows that travel with it.
                    log.WriteErrorLog(u"Registo exportado sem os registos que o acompanham: [%1]: %2."_s.arg(
                        ATableName, fRun.RowText(ATableName, ASource)));
                    log.WriteErrorLog(*fRowRefusal);
                }
            }
            if (!whole) {
                ++failed;
                // A child's row refused counts under the master row it travels with.
                if (own)
                    ++fResult.Refused;
            }
            if (++rowsSincePump >= 256 || sincePump.hasExpired(50)) {
                fRun.Context().EventPump().ProcessEvents();
                rowsSincePump = 0;
                sincePump.restart();
            }
        }
        try {
            ASource.Next();
        } catch (const EValueError &e) {
            return unreadable(e);
        }
    }
    if (rowsSincePump > 0)
        fRun.Context().EventPump().ProcessEvents();
    return failed == 0 || NotExported(ATableName, u"registos seus não foram exportados"_s);
}

void TtlExportCopy::CopyRow(const QString &ATableName, TDataSet &ASource, TkbmMemTable &ATarget,
                            const QList<TField *> &ATargets)
{
    ATarget.Append();
    // Whatever stops the copy, no half-copied row stays behind.
    auto cancel = OnFailure([&] { ATarget.Cancel(); });
    const TFields &fields = ASource.Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        TField &field = *fields[i];
        bool accept = true;
        fHooks.BeforeExportField(ATableName, field, accept);
        if (!accept)
            continue;
        if (TField *target = ATargets.value(i)) {
            if (target->ReadOnly()) {
                target->SetReadOnly(false);
                auto restore = Finally([&] { target->SetReadOnly(true); });
                target->SetValue(field.Value());
            } else {
                target->SetValue(field.Value());
            }
        }
        fHooks.AfterExportField(ATableName, field);
    }
    ATarget.Post();
}
