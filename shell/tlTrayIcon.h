#pragma once

// The notification-area icon of the main window with its menu. The window only connects to
// its signals; where the desktop has no notification area the icon is never shown.

#include <QObject>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

class TtlTrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TtlTrayIcon(const QIcon &AIcon, const QString &AToolTip, QObject *AOwner = nullptr);
    ~TtlTrayIcon() override;

    // Whether the desktop shows notification-area icons now.
    static bool IsAvailable();

    // Shows the icon (once shown it stays); false when there is no notification area.
    bool Show();
    bool IsVisible() const;

    QSystemTrayIcon *Icon() const { return fIcon; }
    QMenu *Menu() const { return fMenu; }
    QAction *actRestaurar;
    QAction *actFechar;

signals:
    // A double-click on the icon, or "Restaurar" in its menu.
    void restoreRequested();
    // "Fechar o Programa" in its menu.
    void closeRequested();

private:
    QSystemTrayIcon *fIcon;
    QMenu *fMenu;
};
