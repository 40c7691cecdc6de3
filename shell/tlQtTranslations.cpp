/*
 * Answers Qt's requests for its own texts from three sources in turn: the fixed word table, the
 * loaded catalogues, and those catalogues again under another context. Load fills the catalogues
 * and translate reads them through FromCatalogues; the table answers even when neither has loaded.
 * An empty string means "not found" and sends the search on.
 */
#include "shell/tlQtTranslations.h"

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Context and Source together are the key, compared byte by byte: Source must be spelt exactly as
// Qt passes it, "%1" included.
struct TQtWord
{
    const char *Context;
    const char *Source;
    QString Text;
};

// Texts of Qt 6 that the European catalogue lacks or misspells, where the Brazilian one words
// them in Brazilian.
const TQtWord kEuropeanWords[] = {
    {"QFileDialog", "Files of type:", u"Ficheiros do tipo:"_s},
    {"QFileDialog", "Files", u"Ficheiros"_s},
    {"QFileDialog", "All files (*)", u"Todos os ficheiros (*)"_s},
    {"QFileDialog", "Delete", u"Apagar"_s},
    {"QFileDialog", "Are you sure you want to delete '%1'?", u"Deseja mesmo apagar '%1'?"_s},
    {"QFileDialog", "Change to list view mode", u"Mudar para a vista abreviada"_s},
    {"QFileDialog", "Change to detail view mode", u"Mudar para a vista detalhada"_s},
    {"QFileSystemModel", "Invalid filename", u"Nome de ficheiro inválido"_s},
    {"QAbstractFileIconProvider", "%1 File", u"Ficheiro %1"_s},
    {"QInputDialog", "Enter a value:", u"Introduza um valor:"_s},
    {"QPlatformTheme", "Save", u"Guardar"_s},
    {"QPlatformTheme", "Save All", u"Guardar Tudo"_s},
    {"QPlatformTheme", "Restore Defaults", u"Repor Predefinições"_s},
};

// Contexts of Qt 6 whose texts Qt 5's catalogues hold under another.
const std::pair<const char *, const char *> kMovedContexts[] = {
    {"QAbstractFileIconProvider", "QFileDialog"},
};

} // namespace

TtlQtTranslator::TtlQtTranslator(QObject *AParent) : QTranslator(AParent)
{}

bool TtlQtTranslator::Load(const QString &AFolder)
{
    // Two separate statements, since calls joined by || would skip the Brazilian catalogue once
    // the European one loads.
    const bool european = fEuropean.load(u"qt_pt_PT"_s, AFolder);
    const bool brazilian = fBrazilian.load(u"qtbase_pt_BR"_s, AFolder);
    return european || brazilian;
}

QString TtlQtTranslator::FromCatalogues(const char *AContext, const char *ASourceText, const char *ADisambiguation,
                                        int AN) const
{
    for (const QTranslator *catalogue : {&fEuropean, &fBrazilian})
        if (QString text = catalogue->translate(AContext, ASourceText, ADisambiguation, AN); !text.isEmpty())
            return text;
    return {};
}

QString TtlQtTranslator::translate(const char *AContext, const char *ASourceText, const char *ADisambiguation,
                                   int AN) const
{
    if (!AContext || !ASourceText)
        return {};
    // Asked before the catalogues, or a misspelt or Brazilian text found there would win.
    for (const TQtWord &word : kEuropeanWords)
        if (std::strcmp(word.Context, AContext) == 0 && std::strcmp(word.Source, ASourceText) == 0)
            return word.Text;
    if (QString text = FromCatalogues(AContext, ASourceText, ADisambiguation, AN); !text.isEmpty())
        return text;
    // "Folder" under QAbstractFileIconProvider, when not found above, is tried again under
    // QFileDialog.
    for (const auto &[moved, held] : kMovedContexts)
        if (std::strcmp(moved, AContext) == 0)
            return FromCatalogues(held, ASourceText, ADisambiguation, AN);
    // A null string lets Qt fall back to the source text.
    return {};
}
