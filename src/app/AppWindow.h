#pragma once

#include "app/AppServices.h"
#include "app/RootController.h"

#include <QQmlApplicationEngine>

class QQuickWindow;

// The application's window and everything it owns, in the order they are made and torn down:
// the root view's rules, the room store and the pairing service, and the QML engine with the
// invite image and the helpers the screens ask for.
class AppWindow
{
public:
    AppWindow();

    // Loads the window; false when it could not be made.
    bool load();

    QQuickWindow *window() const;
    RootController &root() { return m_root; }
    AppServices &services() { return m_services; }
    QQmlApplicationEngine &engine() { return m_engine; }

private:
    RootController m_root;
    AppServices m_services;
    QQmlApplicationEngine m_engine;
};
