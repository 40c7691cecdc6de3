#include "engine/tlLocalChangesReader.h"

#include "engine/tlConnectionKit.h"
#include "engine/tlDBUtils.h"
#include "foundation/db/MyDBUtils.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBDatabase.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

void TtlLocalChangesReader::Read(TtlConnectionKit &AKit, TpFIBTransaction &ATransaction, const QString &ATableName,
                                 const TSending &ASending, TtlLocalChanges &ALocal,
                                 const std::function<void()> &ABetweenRows)
{
    const QStringList &key = ALocal.KeyColumns();
    QStringList columns;
    for (const QString &column : key) {
        if (!IsSafeSQLName(column))
            throw EDatabaseError(u"Nome de campo inválido: %1"_s.arg(column));
        const QString name = QuoteIdentifier(column);
        columns << (IsIdentifierColumn(column) ? u"uuid_to_char(%1) as %1"_s.arg(name) : name);
    }
    // From the oldest arriving stamp, or from where a task's next export starts when that is
    // earlier: a change still to send that an older arriving row would not meet is named too.
    QDateTime from = ALocal.OldestExpected();
    const auto startFrom = [&](double ASince) {
        const QDateTime since = ASince > 0 ? DateTimeFromDelphi(ASince) : QDateTime();
        from = from.isValid() && since.isValid() ? std::min(from, since) : QDateTime();
    };
    if (!ASending.ThisTask.isEmpty())
        startFrom(ASending.ThisTaskSince);
    if (ASending.OtherSince)
        startFrom(*ASending.OtherSince);
    const QDateTime otherSince = ASending.OtherSince && *ASending.OtherSince > 0
                                     ? DateTimeFromDelphi(*ASending.OtherSince)
                                     : QDateTime();

    std::unique_ptr<TpFIBDataSet> ds = AKit.CreateDataSet(&ATransaction, nullptr);
    auto closed = Finally([&] { ds->Close(); });
    // Through the stamp's index: a row stamped before every arriving one is older than each.
    ds->SetSelectSQL(
        u"SELECT "_s + columns.join(u',')
        + u",TL$STAMP,IIF(TL$UUID_UPDATE IS DISTINCT FROM TL$UUID_CREATE,1,0),uuid_to_char(TL$UUID_UPDATE),"_s
        + (ASending.ThisTask.isEmpty() ? u"0"_s : u"IIF(("_s + ASending.ThisTask + u"),1,0)"_s) + u" FROM "_s
        + SQLTableName(ATableName)
        + (from.isValid() ? u" WHERE TL$STAMP >= :OLDEST"_s : u" WHERE TL$STAMP IS NOT NULL"_s));
    ds->SetUniDirectional(true);
    ATransaction.EnsureActive();
    if (from.isValid())
        ds->ParamByName(u"OLDEST"_s)->SetValue(from);
    ds->Open();
    std::vector<const TField *> keyFields;
    for (qsizetype i = 0; i < key.size(); ++i)
        keyFields.push_back(ds->Fields()[int(i)]);
    const int at = int(key.size());
    const TField *stamp = ds->Fields()[at], *local = ds->Fields()[at + 1], *id = ds->Fields()[at + 2],
                 *sentHere = ds->Fields()[at + 3];
    for (ds->First(); !ds->Eof(); ds->Next()) {
        ABetweenRows();
        const QString text = TtlLocalChanges::KeyText(keyFields);
        if (!ALocal.Expects(text))
            continue;
        TtlLocalChanges::TChange change{stamp->IsNull() ? QDateTime() : stamp->AsDateTime(), local->AsInteger() == 1,
                                        id->IsNull() ? QString() : id->AsString().trimmed().toUpper()};
        // Another task sends what is stamped from where its next export starts, or everything
        // when it never sent; its own filters are not weighed.
        change.ToSend = change.Local
                        && (sentHere->AsInteger() == 1
                            || (ASending.OtherSince
                                && (!otherSince.isValid()
                                    || TtlLocalChanges::StampMilliseconds(change.Stamp)
                                           >= TtlLocalChanges::StampMilliseconds(otherSince))));
        ALocal.AddLocal(text, change);
    }
}
