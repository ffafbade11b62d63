/*
 * Holds the current page and at most one page to go back to, and changes both in open() and
 * goBack(). The string and id entry points first translate their argument to a page and then use
 * the same open(), so a failed lookup leaves the state and the window alone. Page changes are
 * announced by setPage() alone, and the window is brought forward through a replaceable callback.
 */
#include "support/SupportNavigator.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QWindow>

SupportNavigator::SupportNavigator(QObject *parent)
    : QObject(parent)
    , m_activator([](bool showHidden) { bringMainWindowForward(QGuiApplication::topLevelWindows(), showHidden); })
{
}

SupportNavigator &SupportNavigator::shared()
{
    static SupportNavigator *instance = new SupportNavigator(nullptr); // lives for the whole process
    return *instance;
}

SupportNavigator *SupportNavigator::create(QQmlEngine *, QJSEngine *)
{
    SupportNavigator *nav = &shared();
    // Without this the QML engine would take ownership of the singleton and could delete an object
    // that C++ code still uses.
    QJSEngine::setObjectOwnership(nav, QJSEngine::CppOwnership);
    return nav;
}

QString SupportNavigator::pageName() const
{
    return m_page ? SupportPages::rawValue(*m_page) : QString();
}

QString SupportNavigator::titleFor(const QString &page) const
{
    const auto known = SupportPages::fromRawValue(page);
    return known ? SupportPages::title(*known) : QString();
}

QString SupportNavigator::title() const
{
    return m_page ? SupportPages::title(*m_page) : QString();
}

QString SupportNavigator::returnToName() const
{
    return m_returnTo ? SupportPages::rawValue(*m_returnTo) : QString();
}

void SupportNavigator::setPage(std::optional<SupportPage> page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

void SupportNavigator::open(SupportPage page)
{
    // Only one level is remembered: a page opened over Settings returns to it.
    const bool overSettings = m_page == SupportPage::Settings && page != SupportPage::Settings;
    // Set before setPage(), so a pageChanged handler already reads the new target. Privacy opened
    // over Settings stores Settings; opening Contact from Privacy then clears it.
    m_returnTo = overSettings ? std::optional(SupportPage::Settings) : std::nullopt;
    setPage(page);
    if (m_activator)
        m_activator(false);
}

void SupportNavigator::openFromMenu(SupportPage page)
{
    // A hidden window has to be shown here, because open() activates with showHidden false.
    if (m_activator)
        m_activator(true);
    open(page);
}

bool SupportNavigator::open(const QString &page)
{
    const auto p = SupportPages::fromRawValue(page);
    if (p)
        open(*p);
    return p.has_value();
}

bool SupportNavigator::openFromMenu(const QString &page)
{
    const auto p = SupportPages::fromRawValue(page);
    if (p)
        openFromMenu(*p);
    return p.has_value();
}

bool SupportNavigator::openById(const QString &windowId)
{
    // Settings has no window id, so it cannot be opened this way.
    const auto p = SupportPages::fromWindowId(windowId);
    if (p)
        open(*p);
    return p.has_value();
}

void SupportNavigator::goBack()
{
    const auto target = m_returnTo;
    // Without a target this passes an empty optional, which closes the page.
    setPage(target);
    m_returnTo.reset();
}

void SupportNavigator::setWindowActivator(WindowActivator activator)
{
    m_activator = std::move(activator);
}

QWindow *bringMainWindowForward(const QList<QWindow *> &windows, bool showHidden)
{
    for (QWindow *w : windows) {
        const QString id = w->objectName();
        if (id.isEmpty() || !id.startsWith(QLatin1String("main")))
            continue;
        // showNormal() would shrink a maximised window, so one already on screen is only raised.
        if (showHidden && (!w->isVisible() || w->windowState() == Qt::WindowMinimized))
            w->showNormal();
        w->raise();
        w->requestActivate();
        return w;
    }
    return nullptr;
}
