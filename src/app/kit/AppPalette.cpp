/*
 * Holds the table of light and dark colour values and the single palette object that serves them.
 * A colour request goes through resolve, which picks a table entry by role and one of its two
 * variants by the dark flag. The palette stores no colours: it asks Appearance for the flag at
 * each read and passes on its darkChanged signal, so bindings read again.
 */
#include "app/kit/AppPalette.h"

#include "app/kit/Appearance.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>

namespace {
// Clears itself when the application deletes the palette, so the pointer never dangles.
QPointer<AppPalette> s_instance;

struct Variant
{
    double r, g, b, a;
};
// One role's pair of values. Role numbers index the table, so a new role needs its entry at the
// same position; a missing last entry would still compile and give transparent black.
struct Entry
{
    Variant light;
    Variant dark;
};

// Turns an 8-bit channel into the 0 to 1 range used in the table: 236 becomes about 0.925.
constexpr double c8(int v) { return v / 255.0; }

// Light and dark values of every role, in the order of AppPalette::Role.
constexpr Entry kEntries[AppPalette::RoleCount] = {
    // Ink, Brand, Surface
    {{0.17, 0.22, 0.30, 1}, {0.91, 0.93, 0.96, 1}},
    {{0.11, 0.54, 1.0, 1}, {0.30, 0.62, 1.0, 1}},
    {{1.0, 1.0, 1.0, 1}, {0.12, 0.15, 0.19, 1}},
    // Background gradient: top, bottom
    {{0.957, 0.965, 0.98, 1}, {0.075, 0.094, 0.118, 1}},
    {{0.98, 0.988, 0.996, 1}, {0.055, 0.071, 0.09, 1}},
    // Label styles: primary, secondary, tertiary, quaternary
    {{0, 0, 0, 0.85}, {1, 1, 1, 0.85}},
    {{0, 0, 0, 0.50}, {1, 1, 1, 0.55}},
    {{0, 0, 0, 0.26}, {1, 1, 1, 0.25}},
    {{0, 0, 0, 0.10}, {1, 1, 1, 0.10}},
    // Separator
    {{0, 0, 0, 0.10}, {1, 1, 1, 0.10}},
    // Window, text and control backgrounds, bars
    {{c8(236), c8(236), c8(236), 1}, {c8(50), c8(50), c8(50), 1}},
    {{1, 1, 1, 1}, {c8(30), c8(30), c8(30), 1}},
    {{1, 1, 1, 1}, {c8(63), c8(63), c8(63), 1}},
    {{c8(246), c8(246), c8(246), 0.92}, {c8(40), c8(40), c8(40), 0.92}},
    // Named colours: red, orange, yellow, green, blue, pink, indigo, teal
    {{c8(255), c8(59), c8(48), 1}, {c8(255), c8(69), c8(58), 1}},
    {{c8(255), c8(149), c8(0), 1}, {c8(255), c8(159), c8(10), 1}},
    {{c8(255), c8(204), c8(0), 1}, {c8(255), c8(214), c8(10), 1}},
    {{c8(52), c8(199), c8(89), 1}, {c8(48), c8(209), c8(88), 1}},
    {{c8(0), c8(122), c8(255), 1}, {c8(10), c8(132), c8(255), 1}},
    {{c8(255), c8(45), c8(85), 1}, {c8(255), c8(55), c8(95), 1}},
    {{c8(88), c8(86), c8(214), 1}, {c8(94), c8(92), c8(230), 1}},
    {{c8(48), c8(176), c8(199), 1}, {c8(64), c8(200), c8(224), 1}},
};
} // namespace

// Made on first use with the application object as its parent, so that object must exist by then.
AppPalette *AppPalette::instance()
{
    if (!s_instance)
        s_instance = new AppPalette(QCoreApplication::instance());
    return s_instance;
}

AppPalette *AppPalette::create(QQmlEngine *, QJSEngine *)
{
    AppPalette *p = instance();
    // Without this the QML engine could take ownership and delete an object that C++ code still
    // shares.
    QJSEngine::setObjectOwnership(p, QJSEngine::CppOwnership);
    return p;
}

AppPalette::AppPalette(QObject *parent) : QObject(parent)
{
    connect(Appearance::instance(), &Appearance::darkChanged, this, &AppPalette::changed);
}

bool AppPalette::dark() const
{
    return Appearance::instance()->isDark();
}

QColor AppPalette::resolve(Role role, bool dark)
{
    // The role can arrive from QML as a plain number; one outside the table gives an invalid
    // QColor instead of a read past the end.
    if (role < 0 || role >= RoleCount)
        return {};
    const Variant &v = dark ? kEntries[role].dark : kEntries[role].light;
    return QColor::fromRgbF(float(v.r), float(v.g), float(v.b), float(v.a));
}
