#pragma once

#include "bluetooth/AppAttention.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

// Brings the main window forward for a phone that waits for the user's approval. A hidden window is one
// the user closed, which quits the application: it stays closed.
class WindowAttention : public AppAttention
{
public:
    void setWindow(QWindow *window) { m_window = window; }

    void bringToFront() override
    {
        if (!m_window || !m_window->isVisible())
            return;
        if (m_window->visibility() == QWindow::Minimized)
            m_window->showNormal();
        m_window->raise();
        m_window->requestActivate();
    }

    void requestCriticalAttention() override
    {
        if (m_window && m_window->isVisible())
            m_window->alert(0);
    }

private:
    QPointer<QWindow> m_window;
};
