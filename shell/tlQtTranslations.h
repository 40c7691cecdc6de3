#pragma once

// Qt's own texts (the file chooser, the buttons of its boxes) in European Portuguese: Qt's
// European catalogue first, its Brazilian one for what that lacks, and the program's own words
// for the few texts the program's windows show that only the Brazilian catalogue has, in
// Brazilian forms ("Arquivos", "Excluir"), or that the European one has misspelt. Qt 6 asks
// for the names of file types under a context of its own (QAbstractFileIconProvider: "Folder",
// "Drive") where both catalogues, made for Qt 5, hold them under the file chooser's: those are
// looked up there too.

#include <QTranslator>

class TtlQtTranslator : public QTranslator
{
    Q_OBJECT
public:
    explicit TtlQtTranslator(QObject *AParent = nullptr);

    // Qt's catalogues from AFolder (qt_pt_PT, qtbase_pt_BR); false when neither loads.
    bool Load(const QString &AFolder);

    QString translate(const char *AContext, const char *ASourceText, const char *ADisambiguation = nullptr,
                      int AN = -1) const override;
    bool isEmpty() const override { return false; }

private:
    QString FromCatalogues(const char *AContext, const char *ASourceText, const char *ADisambiguation, int AN) const;

    QTranslator fEuropean;
    QTranslator fBrazilian;
};
