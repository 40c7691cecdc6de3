#include "foundation/dialogs/tlFileDialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>

using namespace Qt::StringLiterals;

namespace {

// The chooser's model as it is, but for the column of the files' dates.
class TFileDatesModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &AIndex, int ARole) const override
    {
        // QFileSystemModel's columns: name, size, type, date modified.
        if (ARole == Qt::DisplayRole && AIndex.column() == 3)
            if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel()))
                return files->lastModified(mapToSource(AIndex)).toString(u"yyyy-MM-dd HH:mm:ss"_s);
        return QIdentityProxyModel::data(AIndex, ARole);
    }
};

// The chooser asked for (APath its folder or file name), shown; the file chosen, or none.
QString Chosen(QWidget *AParent, const QString &ACaption, const QString &APath, const QString &AFilter,
               QFileDialog::AcceptMode AMode, QFileDialog::FileMode AFiles)
{
    QFileDialog dialog(AParent, ACaption, APath, AFilter);
    PrepareFileDialog(dialog);
    dialog.setAcceptMode(AMode);
    dialog.setFileMode(AFiles);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

} // namespace

void PrepareFileDialog(QFileDialog &ADialog)
{
    ADialog.setOption(QFileDialog::DontUseNativeDialog);
    ADialog.setProxyModel(new TFileDatesModel(&ADialog));
}

QString ChooseFileToOpen(QWidget *AParent, const QString &ACaption, const QString &AFolder, const QString &AFilter)
{
    return Chosen(AParent, ACaption, AFolder, AFilter, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
}

QString ChooseFileToSave(QWidget *AParent, const QString &ACaption, const QString &AFileName, const QString &AFilter)
{
    return Chosen(AParent, ACaption, AFileName, AFilter, QFileDialog::AcceptSave, QFileDialog::AnyFile);
}
