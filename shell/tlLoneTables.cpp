/*
 * Finds active tables whose family master is not active and words the notice for each. The text
 * variant loads a stored list into a temporary collection and applies the same test.
 */
#include "shell/tlLoneTables.h"

#include "engine/families/tlTableExecuterClasses.h"
#include "engine/tlTaskClasses.h"
#include "foundation/util/tlIniFile.h"

#include <QSet>

using namespace Qt::StringLiterals;

QList<TtlLoneTable> LoneTables(const TtlTableCollection &ATables)
{
    // The active names are gathered first, since a master may stand after its dependent table in
    // the collection.
    QSet<QString> active;
    for (int i = 0; i < ATables.Count(); ++i)
        if (const TtlTableItem &item = ATables.Items(i); item.Active())
            active.insert(item.Name());
    QList<TtlLoneTable> lone;
    for (int i = 0; i < ATables.Count(); ++i) {
        const TtlTableItem &item = ATables.Items(i);
        const TtlFamily *family = TableFamily(item.Name());
        // A table with no family, or one that is its family's own master, is never lone.
        if (item.Active() && family && family->Master != item.Name() && !active.contains(family->Master))
            lone.append({item.Name(), family->Master});
    }
    return lone;
}

QList<TtlLoneTable> LoneTablesOfText(const QString &ATablesText)
{
    TMyIniFile ini{QString()};
    ini.SetText(ATablesText);
    TtlTableCollection tables(nullptr, nullptr, nullptr);
    tables.LoadFromINI(ini);
    return LoneTables(tables);
}

QString LoneTableReason(const TtlLoneTable &ATable)
{
    // Has no full stop, as LoneTableLine sets the reason inside its own sentence.
    return u"não se sincroniza sozinha: marque %1, a tabela da sua família, para que siga com ela"_s.arg(ATable.Master);
}

QString LoneTableLine(const TtlLoneTable &ATable)
{
    // Both values go in through one arg call, so a percent sign in the first is not taken for a
    // place marker.
    return u"A tabela %1 %2."_s.arg(ATable.Table, LoneTableReason(ATable));
}

QStringList LoneTableLines(const QList<TtlLoneTable> &ATables)
{
    QStringList lines;
    for (const TtlLoneTable &table : ATables)
        lines << LoneTableLine(table);
    return lines;
}
