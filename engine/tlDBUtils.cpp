/*
 * Turns a dataset's field list into SELECT and INSERT text, with the small helpers for names, row
 * keys and transaction endings that go with it. Both builders walk the fields in order, keep the
 * data fields that are not skipped, and pass every name through the same quoting. They return text
 * only, so running it and binding the parameters is left to the caller.
 */
#include "engine/tlDBUtils.h"

#include "platform/dataset/DataSet.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/FIBSQLText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

// Both builders ask this, which keeps reading and writing paired: a name added here is converted
// in the select and in the insert alike.
bool IsIdentifierColumn(const QString &AName)
{
    return AName == u"GUID"_s || AName == u"UUID"_s || AName == u"TL$UUID_CREATE"_s || AName == u"TL$UUID_UPDATE"_s;
}

QString SQLTableName(const QString &ATableName)
{
    // Compiled once and kept. A name that fails the pattern, such as "Vendas 2", keeps its letter
    // case, because a quoted identifier is case-sensitive.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]*$"));
    return QuoteIdentifier(plain.match(ATableName).hasMatch() ? ATableName.toUpper() : ATableName);
}

QString ParamReference(const QString &AColumnName)
{
    return u':' + QuoteIdentifier(AColumnName);
}

QString FieldsKeyText(const std::vector<const TField *> &AFields, bool ATrimTrailingBlanks)
{
    QString text;
    for (const TField *field : AFields) {
        if (field->IsNull()) {
            // Keeps a null apart from an empty text: null then empty gives 01 1F 1F, empty then
            // null gives 1F 01 1F.
            text += QChar(0x01);
        } else {
            QString value = field->AsString();
            if (ATrimTrailingBlanks) {
                qsizetype end = value.size();
                while (end > 0 && value.at(end - 1) == u' ')
                    --end;
                value.truncate(end);
            }
            text += value;
        }
        // Ends each value, so that "ab","c" and "a","bc" do not run together into the same key.
        text += QChar(0x1f);
    }
    return text;
}

QString BuildSelectSQL(const QString &ATableName, const TDataSet *ADataSet, const QStringList &ASkip)
{
    if (!ADataSet)
        return {};
    QStringList columns;
    const TFields &fields = ADataSet->Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        const TField &f = *fields[i];
        if (f.FieldKind() != fkData || ASkip.contains(f.FieldName(), Qt::CaseSensitive))
            continue;
        const QString name = QuoteIdentifier(f.FieldName());
        // The alias gives the converted column its own name back, so the field is still found as
        // GUID.
        columns << (IsIdentifierColumn(f.FieldName()) ? u"uuid_to_char(%1) as %1"_s.arg(name) : name);
    }
    if (columns.isEmpty())
        return {};
    return u"SELECT "_s + columns.join(u',') + u" FROM "_s + SQLTableName(ATableName);
}

QString BuildInsertSQL(const QString &ATableName, const TDataSet *ADataSet, const QStringList &ASkip)
{
    if (!ADataSet)
        return {};
    QStringList columns, values;
    const TFields &fields = ADataSet->Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        const TField &f = *fields[i];
        if (f.FieldKind() != fkData || f.ReadOnly() || ASkip.contains(f.FieldName(), Qt::CaseSensitive))
            continue;
        // Columns and values grow together, one entry each per field, since the INSERT pairs them
        // by position.
        columns << QuoteIdentifier(f.FieldName());
        values << (IsIdentifierColumn(f.FieldName()) ? u"char_to_uuid("_s + ParamReference(f.FieldName()) + u')'
                                                     : ParamReference(f.FieldName()));
    }
    if (columns.isEmpty())
        return {};
    return u"INSERT INTO "_s + SQLTableName(ATableName) + u" ("_s + columns.join(u',') + u") VALUES ("_s
           + values.join(u',') + u')';
}

void CommitWhenActive(TpFIBTransaction *ATransaction)
{
    if (ATransaction && ATransaction->Active())
        ATransaction->Commit();
}

void QuietlyCommit(TpFIBTransaction *ATransaction) noexcept
{
    try {
        CommitWhenActive(ATransaction);
    } catch (const EtlError &) {
        // rolled back when the transaction or its connection goes
    }
}

void QuietlyRollback(TpFIBTransaction *ATransaction) noexcept
{
    try {
        if (ATransaction && ATransaction->Active())
            ATransaction->Rollback();
    } catch (const EtlError &) {
        // rolled back by the server when the connection goes
    }
}
