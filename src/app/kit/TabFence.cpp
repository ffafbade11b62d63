/*
 * Filters the key presses of the window that holds the scope and keeps Tab focus within it.
 * Setting the scope installs the filter on its window, and the filter follows the scope when it
 * changes window. For a Tab press that starts inside the scope, the filter delivers the event
 * itself, looks where the focus went, and if it left, walks the focus chain on to the next item
 * inside.
 */
#include "app/kit/TabFence.h"

#include <QKeyEvent>

namespace {
// More than any screen has controls; ends the walk should the chain not come round.
constexpr int kMaxFocusSteps = 4096;
} // namespace

TabFence::TabFence(QObject *parent) : QObject(parent) {}

TabFence::~TabFence()
{
    watchWindow(nullptr);
}

void TabFence::setScope(QQuickItem *scope)
{
    if (m_scope == scope)
        return;
    if (m_scope)
        disconnect(m_windowConnection);
    m_scope = scope;
    if (m_scope)
        m_windowConnection = connect(m_scope, &QQuickItem::windowChanged, this, &TabFence::watchWindow);
    // windowChanged reports only later moves, so the window the scope is already in has to be
    // picked up here.
    watchWindow(m_scope ? m_scope->window() : nullptr);
    emit scopeChanged();
}

void TabFence::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
}

void TabFence::watchWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool TabFence::holds(const QQuickItem *item) const
{
    return item && m_scope && (item == m_scope || m_scope->isAncestorOf(item));
}

// With a and b in the scope and x and y outside, going forward from b passes x and y and returns
// a. Null means the walk came back to its start, or ran out of steps, without meeting another item
// of the scope.
QQuickItem *TabFence::wrapTarget(QQuickItem *from, bool forward) const
{
    QQuickItem *next = from;
    for (int i = 0; i < kMaxFocusSteps; ++i) {
        next = next->nextItemInFocusChain(forward);
        if (!next || next == from)
            return nullptr;
        if (holds(next))
            return next;
    }
    return nullptr;
}

bool TabFence::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress || !m_active || !m_scope || !m_scope->isVisible())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Shift+Tab can arrive as its own key, Backtab, or as Tab with the Shift modifier.
    const bool backtab = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (!backtab && key->key() != Qt::Key_Tab)
        return false;
    QPointer<QQuickItem> from = m_window->activeFocusItem();
    if (!holds(from))
        return false; // a popup above the scope, or nothing of ours, has the keyboard

    // Delivered as usual first; only a focus that went out of the scope is brought back round.
    QPointer<QQuickWindow> window = m_window;
    // Calling event() directly bypasses the event filters, so this one is not entered again. The
    // press has then been handled, which is why every path below returns true: false would deliver
    // it twice.
    static_cast<QObject *>(window.data())->event(event);
    // Handling the key may delete the window or the item, hence the guarded pointers.
    if (!window || !from || holds(window->activeFocusItem()))
        return true;
    QQuickItem *target = wrapTarget(from, !backtab);
    (target ? target : from.data())->forceActiveFocus(backtab ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}
