#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// Keeps Tab and Shift+Tab inside one item while it is active: a layer laid over the rest of the
// window (a page) goes round its own controls, as a popup does, and never hands the keyboard to
// what it covers. The key still goes to the focused control first, so an editor that takes Tab
// keeps it; only a move that would leave the item is turned round to its other end.
class TabFence : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit TabFence(QObject *parent = nullptr);
    ~TabFence() override;

    QQuickItem *scope() const { return m_scope; }
    void setScope(QQuickItem *scope);
    bool isActive() const { return m_active; }
    void setActive(bool active);

signals:
    void scopeChanged();
    void activeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow(QQuickWindow *window);
    bool holds(const QQuickItem *item) const;
    // The first item inside the scope met going round the focus chain from `from`.
    QQuickItem *wrapTarget(QQuickItem *from, bool forward) const;

    QPointer<QQuickItem> m_scope;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_windowConnection;
    bool m_active = false;
};
