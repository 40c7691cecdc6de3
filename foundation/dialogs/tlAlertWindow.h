#pragma once

// The desktop alert: a small window that slides in near the notification area with a caption
// and a text, and goes after a while unless pinned.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;

class TAlertWindow : public QWidget
{
    Q_OBJECT
public:
    TAlertWindow(const QString &ACaption, const QString &AText, int AImageIndex);

    QLabel *lblCaption;
    QLabel *lblText;
    QToolButton *btnPin;
    QToolButton *btnClose;
    bool Pinned() const;
    int ImageIndex() const { return fImageIndex; }

    // How long the alert stays before it fades.
    static constexpr int kDisplayMilliseconds = 5000;
    static constexpr int kFadeMilliseconds = 600;

private:
    void Expire();

    QTimer *fTimer;
    int fImageIndex;
};

class TAlertWindowManager : public QObject
{
    Q_OBJECT
public:
    explicit TAlertWindowManager(QObject *AOwner = nullptr) : QObject(AOwner) {}
    ~TAlertWindowManager() override;

    // A new alert above the ones still shown; -1 for no image.
    TAlertWindow *Show(const QString &ACaption, const QString &AText, int AImageIndex);
    QList<TAlertWindow *> Windows() const;

private:
    QList<QPointer<TAlertWindow>> fWindows;
};
