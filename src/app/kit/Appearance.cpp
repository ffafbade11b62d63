/*
 * Works out one dark-or-light answer from the applied setting and the desktop's scheme, and turns
 * it into the palette of Qt Quick Controls. Both inputs, applyAppearance() and setSystemDark(),
 * end in update(), which stores them, recomputes the answer and emits only the signals whose
 * values changed. The portal reader made in the constructor feeds later desktop changes into
 * setSystemDark().
 */
#include "app/kit/Appearance.h"

#include "app/kit/AppPalette.h"
#include "app/kit/PortalColorScheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QPointer>

namespace {
// Becomes null when the application object deletes its child, so instance() cannot hand out a
// dangling pointer.
QPointer<Appearance> s_instance;
}

Appearance *Appearance::instance()
{
    if (!s_instance)
        s_instance = new Appearance(QCoreApplication::instance());
    return s_instance;
}

Appearance *Appearance::create(QQmlEngine *, QJSEngine *)
{
    Appearance *a = instance();
    QJSEngine::setObjectOwnership(a, QJSEngine::CppOwnership);
    return a;
}

Appearance::Appearance(QObject *parent) : QObject(parent)
{
    m_portal = new PortalColorScheme(QDBusConnection::sessionBus(), this);
    connect(m_portal, &PortalColorScheme::prefersDarkChanged, this, &Appearance::setSystemDark);
    // The portal reader has only sent its request by now, so this is still its light default; the
    // real value arrives later through the connection above.
    m_systemDark = m_portal->prefersDark();
    m_dark = isDark();
    applyControlsPalette();
}

bool Appearance::isDark() const
{
    switch (m_applied) {
    case AppAppearance::Dark:
        return true;
    case AppAppearance::Light:
        return false;
    case AppAppearance::System:
        break;
    }
    return m_systemDark;
}

void Appearance::applyAppearance(AppAppearance appearance)
{
    update(appearance, m_systemDark);
}

void Appearance::applyAppearance(const QString &rawValue)
{
    applyAppearance(appearance::fromStored(rawValue));
}

void Appearance::setSystemDark(bool dark)
{
    update(m_applied, dark);
}

void Appearance::update(AppAppearance applied, bool systemDark)
{
    // Compared before the members are overwritten, and all three members are settled before the
    // first signal, so a slot reading any property sees a consistent state. Example: going from
    // System to Dark on a dark desktop emits appliedChanged but not darkChanged, as isDark() stays
    // true.
    const bool appliedChange = applied != m_applied;
    const bool systemChange = systemDark != m_systemDark;
    m_applied = applied;
    m_systemDark = systemDark;
    const bool dark = isDark();
    const bool darkChange = dark != m_dark;
    m_dark = dark;
    // The application palette is replaced before darkChanged goes out, so its slots already find
    // the new colours there.
    if (darkChange)
        applyControlsPalette();
    if (appliedChange)
        emit appliedChanged();
    if (systemChange)
        emit systemDarkChanged();
    if (darkChange)
        emit darkChanged();
}

QPalette Appearance::controlsPalette(bool dark)
{
    auto c = [dark](AppPalette::Role r) { return AppPalette::resolve(r, dark); };
    QPalette p;
    // A call without a colour group sets the role for Active, Inactive and Disabled alike. The
    // Disabled overrides must therefore stay last, or these calls would overwrite them.
    p.setColor(QPalette::Window, c(AppPalette::WindowBackground));
    p.setColor(QPalette::WindowText, c(AppPalette::Ink));
    p.setColor(QPalette::Base, c(AppPalette::TextBackground));
    p.setColor(QPalette::AlternateBase, c(AppPalette::Surface));
    p.setColor(QPalette::Text, c(AppPalette::Ink));
    p.setColor(QPalette::PlaceholderText, c(AppPalette::TertiaryLabel));
    p.setColor(QPalette::Button, c(AppPalette::ControlBackground));
    p.setColor(QPalette::ButtonText, c(AppPalette::Ink));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, c(AppPalette::Brand));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, c(AppPalette::Brand));
    p.setColor(QPalette::LinkVisited, c(AppPalette::Brand));
    p.setColor(QPalette::ToolTipBase, c(AppPalette::Surface));
    p.setColor(QPalette::ToolTipText, c(AppPalette::Ink));
    p.setColor(QPalette::Light, dark ? QColor(90, 90, 90) : QColor(255, 255, 255));
    p.setColor(QPalette::Midlight, dark ? QColor(70, 70, 70) : QColor(227, 227, 227));
    p.setColor(QPalette::Mid, dark ? QColor(60, 60, 60) : QColor(160, 160, 160));
    p.setColor(QPalette::Dark, dark ? QColor(30, 30, 30) : QColor(160, 160, 160));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::Disabled, QPalette::Text, c(AppPalette::TertiaryLabel));
    p.setColor(QPalette::Disabled, QPalette::WindowText, c(AppPalette::TertiaryLabel));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c(AppPalette::TertiaryLabel));
    return p;
}

// Qt Quick Controls take their colours from the application palette; keep it in step.
void Appearance::applyControlsPalette()
{
    // Only a QGuiApplication has a palette; under a plain QCoreApplication this step is skipped
    // while the properties and signals keep working.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QGuiApplication::setPalette(controlsPalette(m_dark));
}
