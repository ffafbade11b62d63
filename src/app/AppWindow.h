#pragma once

#include "app/AppQuit.h"
#include "app/AppServices.h"
#include "app/RootController.h"

#include <QQmlApplicationEngine>

class QQuickWindow;

// The application's window and everything it owns, in the order they are made and torn down:
// the root view's rules, the room store and the pairing service, the quit sequence, and the QML
// engine with the invite image and the helpers the screens ask for. Closing the window (the
// window manager's close or the Quit command) quits the application once the room has been
// left; the window's own QML dismisses the pairing sheet first.
class AppWindow
{
public:
    AppWindow();

    // Loads the window; false when it could not be made.
    bool load();
    // Quits as the Quit command does: the window closes and the wind-down starts. Later calls do nothing.
    void requestQuit();

    QQuickWindow *window() const;
    RootController &root() { return m_root; }
    AppServices &services() { return m_services; }
    AppQuit &quit() { return m_quit; }
    QQmlApplicationEngine &engine() { return m_engine; }

private:
    RootController m_root;
    AppServices m_services;
    AppQuit m_quit;
    QQmlApplicationEngine m_engine;
};
