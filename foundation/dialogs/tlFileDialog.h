#pragma once

// The program's file chooser: Qt's own dialog, which speaks the program's language whatever the
// desktop's (a desktop's native chooser speaks the session's), with its files' dates in the
// program's one form, yyyy-MM-dd HH:mm:ss (Qt writes them in the session's locale: "17 Dec
// 2026" under the POSIX locale of a new account).

#include <QString>

class QFileDialog;
class QWidget;

// An existing file; empty when cancelled.
QString ChooseFileToOpen(QWidget *AParent, const QString &ACaption, const QString &AFolder, const QString &AFilter);
// A file to write, AFileName proposed; empty when cancelled.
QString ChooseFileToSave(QWidget *AParent, const QString &ACaption, const QString &AFileName, const QString &AFilter);
// What both give their dialog: Qt's own, with the dates in the program's form.
void PrepareFileDialog(QFileDialog &ADialog);
