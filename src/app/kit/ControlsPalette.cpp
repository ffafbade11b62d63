/*
 * Copies the current appearance's colours into the grouped QML palette of a target object, one
 * property write per group and role. This happens when a target is set and again on each
 * darkChanged from Appearance.
 */
#include "app/kit/ControlsPalette.h"

#include "app/kit/Appearance.h"

#include <QPalette>
#include <QQmlProperty>

namespace {
struct GroupName
{
    QPalette::ColorGroup group;
    const char *name;
};
struct RoleName
{
    QPalette::ColorRole role;
    const char *name;
};
constexpr GroupName kGroups[] = {
    {QPalette::Active, "active"}, {QPalette::Inactive, "inactive"}, {QPalette::Disabled, "disabled"}};
// Each name must match a property of the QML palette, as it becomes the last part of the path
// written in apply().
constexpr RoleName kRoles[] = {
    {QPalette::AlternateBase, "alternateBase"}, {QPalette::Base, "base"},
    {QPalette::BrightText, "brightText"},       {QPalette::Button, "button"},
    {QPalette::ButtonText, "buttonText"},       {QPalette::Dark, "dark"},
    {QPalette::Highlight, "highlight"},         {QPalette::HighlightedText, "highlightedText"},
    {QPalette::Light, "light"},                 {QPalette::Link, "link"},
    {QPalette::LinkVisited, "linkVisited"},     {QPalette::Mid, "mid"},
    {QPalette::Midlight, "midlight"},           {QPalette::PlaceholderText, "placeholderText"},
    {QPalette::Shadow, "shadow"},               {QPalette::Text, "text"},
    {QPalette::ToolTipBase, "toolTipBase"},     {QPalette::ToolTipText, "toolTipText"},
    {QPalette::Window, "window"},               {QPalette::WindowText, "windowText"},
};
} // namespace

ControlsPalette::ControlsPalette(QObject *parent) : QObject(parent)
{
    connect(Appearance::instance(), &Appearance::darkChanged, this, &ControlsPalette::apply);
}

void ControlsPalette::setTarget(QObject *target)
{
    if (m_target == target)
        return;
    m_target = target;
    apply();
    emit targetChanged();
}

void ControlsPalette::apply()
{
    // Null before a target is set, after it is cleared, and once the target is destroyed, since
    // m_target is a QPointer.
    if (!m_target)
        return;
    const QPalette palette = Appearance::controlsPalette(Appearance::instance()->isDark());
    for (const GroupName &group : kGroups) {
        for (const RoleName &role : kRoles) {
            // A path such as "palette.disabled.buttonText" reaches the property through the
            // meta-object system, so a window and an item are handled alike without knowing their
            // C++ types.
            const QString path = QStringLiteral("palette.%1.%2").arg(QLatin1String(group.name), QLatin1String(role.name));
            QQmlProperty::write(m_target, path, palette.color(group.group, role.role));
        }
    }
}
