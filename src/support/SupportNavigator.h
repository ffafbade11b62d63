#pragma once

#include "support/SupportPage.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class QJSEngine;
class QQmlEngine;
class QWindow;

// Which support page is laid over the main window, and where Back leads.
// There is one navigator for the process (shared()); QML sees the same object as the
// singleton SupportNavigator. Main thread only.
class SupportNavigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Raw value of the shown page ("settings", "contact", ...), "" while no page is shown.
    Q_PROPERTY(QString page READ pageName NOTIFY pageChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY pageChanged FINAL)

public:
    // Brings the window forward; `showHidden` also shows a hidden or minimised window
    // (the menu commands' "open the main window" step).
    using WindowActivator = std::function<void(bool showHidden)>;

    // Takes a parent on purpose: QML must get shared() through create(), not a new object.
    explicit SupportNavigator(QObject *parent);

    static SupportNavigator &shared();
    static SupportNavigator *create(QQmlEngine *, QJSEngine *);

    std::optional<SupportPage> page() const { return m_page; }
    std::optional<SupportPage> returnTo() const { return m_returnTo; }
    QString pageName() const;
    QString title() const;

    void open(SupportPage page);
    void openFromMenu(SupportPage page);

    // QML entry points. An unknown page name or id does nothing and returns false.
    Q_INVOKABLE bool open(const QString &page);
    Q_INVOKABLE bool openFromMenu(const QString &page);
    Q_INVOKABLE bool openById(const QString &windowId);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE QString returnToName() const;
    // Header title of a page given by its raw value ("" for none); the About rows use it too.
    Q_INVOKABLE QString titleFor(const QString &page) const;

    void setWindowActivator(WindowActivator activator);

signals:
    void pageChanged();

private:
    void setPage(std::optional<SupportPage> page);

    std::optional<SupportPage> m_page;
    std::optional<SupportPage> m_returnTo;
    WindowActivator m_activator;
};

// Raises and activates the first window whose objectName starts with "main"; windows without
// a name are skipped. Returns the window it brought forward, or nullptr.
QWindow *bringMainWindowForward(const QList<QWindow *> &windows, bool showHidden);
