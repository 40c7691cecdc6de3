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

QString Chosen(QFileDialog &ADialog)
{
    return ADialog.exec() == QDialog::Accepted ? ADialog.selectedFiles().value(0) : QString();
}

} // namespace

void PrepareFileDialog(QFileDialog &ADialog)
{
    ADialog.setOption(QFileDialog::DontUseNativeDialog);
    ADialog.setProxyModel(new TFileDatesModel(&ADialog));
}

QString ChooseFileToOpen(QWidget *AParent, const QString &ACaption, const QString &AFolder, const QString &AFilter)
{
    QFileDialog dialog(AParent, ACaption, AFolder, AFilter);
    PrepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return Chosen(dialog);
}

QString ChooseFileToSave(QWidget *AParent, const QString &ACaption, const QString &AFileName, const QString &AFilter)
{
    QFileDialog dialog(AParent, ACaption, AFileName, AFilter);
    PrepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return Chosen(dialog);
}
