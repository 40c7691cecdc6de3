#pragma once

// Look-ups for Locate, shared by the dataset model and the Firebird dataset: the rows (ID,
// CODIGO, GRUPO, NOME, PRECO: an integer key, a text with duplicates in letter case and a NULL,
// an integer and a text with duplicates, a float with NULLs) and, for each look-up, the ID of the
// row that a walk over the rows in ID order finds first (0: none).

#include "platform/dataset/DataSet.h"

#include <QList>
#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace tltest {

inline std::vector<TRecordBuffer> LocateRows()
{
    const QVariant null;
    return {
        {1, QStringLiteral("A1"), 10, QStringLiteral("alfa"), 1.5},
        {2, QStringLiteral("b2"), 20, QStringLiteral("Beta"), null},
        {3, QStringLiteral("A1"), 20, QStringLiteral("ALFA"), 3.0},
        {4, null, 10, QStringLiteral("gama"), 3.0},
        {5, QStringLiteral("B2"), null, QStringLiteral("Beta"), 1.5},
        {6, QStringLiteral("a1"), 10, QStringLiteral("alfa"), null},
    };
}

struct TLocateCase
{
    const char *fields;
    QVariant values;
    TLocateOptions options;
    int found;
};

inline std::vector<TLocateCase> LocateCases()
{
    const QVariant null;
    const auto text = [](const char *s) { return QVariant(QString::fromUtf8(s)); };
    const auto list = [](QVariantList values) { return QVariant(values); };
    return {
        {"CODIGO", text("A1"), {}, 1}, // the first of two
        {"CODIGO", text("a1"), {}, 6}, // letter case counts
        {"codigo", text("a1"), loCaseInsensitive, 1},
        {"CODIGO", text("B2"), loCaseInsensitive, 2},
        {"CODIGO", null, {}, 4},
        {"CODIGO", text(""), {}, 0}, // an empty text is no NULL
        {"CODIGO", text("Z9"), {}, 0},
        {"GRUPO", 20, {}, 2},
        {"GRUPO", null, {}, 5},
        {"GRUPO", text("20"), {}, 2}, // a text is compared with the value as text
        {"GRUPO", text(" 20"), {}, 0},
        {"GRUPO", 20.0, {}, 2},                        // a number converts to the field's type
        {"GRUPO", QVariant(QDate(2024, 1, 1)), {}, 0}, // a value that does not convert matches none
        {"PRECO", 3, {}, 3},
        {"PRECO", text("3"), {}, 3},
        {"PRECO", null, {}, 2},
        {"NOME", text("ALFA"), {}, 3},
        {"NOME", text("ALFA"), loCaseInsensitive, 1},
        {"NOME", text("AL"), loPartialKey, 3},
        {"NOME", text("al"), loPartialKey | loCaseInsensitive, 1},
        {"CODIGO;GRUPO", list({text("A1"), 20}), {}, 3},
        {"codigo; grupo", list({text("a1"), 10}), loCaseInsensitive, 1},
        {"CODIGO;GRUPO", list({null, 10}), {}, 4},
        {"CODIGO;PRECO", list({text("B2"), null}), {}, 0},
        {"NOME;PRECO", list({text("Beta"), null}), {}, 2},
        {"NOME;PRECO", list({text("beta"), 1.5}), loCaseInsensitive, 5},
        {"GRUPO;NOME", list({10, text("ALFA")}), loCaseInsensitive, 1},
        {"GRUPO;NOME", list({20, text("alfa")}), loCaseInsensitive, 3},
    };
}

// Runs every look-up, first to last and then last to first (so that each index is also used
// after the others moved the cursor), on an open dataset with the rows above.
inline void ExpectLocateCases(TDataSet &ds)
{
    const std::vector<TLocateCase> cases = LocateCases();
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < cases.size(); ++i) {
            const TLocateCase &c = cases[pass == 0 ? i : cases.size() - 1 - i];
            const QString fields = QString::fromUtf8(c.fields);
            const bool found = ds.Locate(fields, c.values, c.options);
            EXPECT_EQ(found, c.found != 0) << c.fields << " " << c.values.toString().toStdString();
            if (found && c.found != 0) {
                EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), c.found)
                    << c.fields << " " << c.values.toString().toStdString();
            }
        }
}

} // namespace tltest
