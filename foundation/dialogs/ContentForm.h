#pragma once

// The base of the program's own dialogs: one look for all of them, and whether a form is shown,
// closing or gone, for the code that keeps forms across calls.

#include <QDialog>
#include <QRect>
#include <QString>

class TContentForm : public QDialog
{
    Q_OBJECT
public:
    explicit TContentForm(QWidget *AOwner = nullptr);
    ~TContentForm() override;

    bool DisposeOnClose() const { return fDisposeOnClose; }
    void SetDisposeOnClose(bool AValue) { fDisposeOnClose = AValue; }
    bool FormClosed() const { return fFormClosed; }
    void SetFormClosed(bool AValue) { fFormClosed = AValue; }
    bool FormClosing() const { return fFormClosing; }
    void SetFormClosing(bool AValue) { fFormClosing = AValue; }
    bool FormDestroyed() const { return fFormDestroyed; }
    void SetFormDestroyed(bool AValue) { fFormDestroyed = AValue; }
    bool FormActivated() const { return fFormActivated; }
    void SetFormActivated(bool AValue) { fFormActivated = AValue; }
    // Shown and neither closing, closed nor destroyed.
    bool IsFormOk() const;

    // For descendants to reload their data.
    virtual void RefreshData(bool AIsAutoRefresh) { Q_UNUSED(AIsAutoRefresh); }
    void SetToMainFormBounds() {}
    void setVisible(bool AVisible) override;

    // The window's bounds at its first paint.
    QRect SavedBounds;
    bool BoundsSaved = false;

protected:
    void showEvent(QShowEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;
    // A modal result closes the form as the close button does.
    void done(int AResult) override;

private:
    // The page of a tab widget that holds the form, and that tab widget.
    std::pair<class QTabWidget *, int> ParentTab() const;
    void NormaliseFont();
    void MarkClosed();

    bool fDisposeOnClose = false;
    bool fFormClosed = true;
    bool fFormClosing = false;
    bool fFormDestroyed = true;
    bool fFormActivated = false;
};
