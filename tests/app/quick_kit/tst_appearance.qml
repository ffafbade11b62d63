import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit

TestCase {
    id: testCase
    name: "Appearance"

    // Controls take their colours from the window's palette, which follows the application's.
    ApplicationWindow {
        id: window
        width: 100; height: 100
        Label { id: controlsLabel; text: "x" }
    }

    // Light and dark value of every palette colour.
    readonly property var expected: ({
        inkColor: [[0.17, 0.22, 0.30, 1], [0.91, 0.93, 0.96, 1]],
        brandColor: [[0.11, 0.54, 1.0, 1], [0.30, 0.62, 1.0, 1]],
        surfaceColor: [[1, 1, 1, 1], [0.12, 0.15, 0.19, 1]],
        backgroundTop: [[0.957, 0.965, 0.98, 1], [0.075, 0.094, 0.118, 1]],
        backgroundBottom: [[0.98, 0.988, 0.996, 1], [0.055, 0.071, 0.09, 1]],
        primary: [[0, 0, 0, 0.85], [1, 1, 1, 0.85]],
        secondary: [[0, 0, 0, 0.5], [1, 1, 1, 0.55]],
        tertiary: [[0, 0, 0, 0.26], [1, 1, 1, 0.25]],
        quaternary: [[0, 0, 0, 0.1], [1, 1, 1, 0.1]],
        separator: [[0, 0, 0, 0.1], [1, 1, 1, 0.1]],
        windowBackground: [[236/255, 236/255, 236/255, 1], [50/255, 50/255, 50/255, 1]],
        textBackground: [[1, 1, 1, 1], [30/255, 30/255, 30/255, 1]],
        controlBackground: [[1, 1, 1, 1], [63/255, 63/255, 63/255, 1]],
        barBackground: [[246/255, 246/255, 246/255, 0.92], [40/255, 40/255, 40/255, 0.92]],
        red: [[1, 59/255, 48/255, 1], [1, 69/255, 58/255, 1]],
        orange: [[1, 149/255, 0, 1], [1, 159/255, 10/255, 1]],
        yellow: [[1, 204/255, 0, 1], [1, 214/255, 10/255, 1]],
        green: [[52/255, 199/255, 89/255, 1], [48/255, 209/255, 88/255, 1]],
        blue: [[0, 122/255, 1, 1], [10/255, 132/255, 1, 1]],
        pink: [[1, 45/255, 85/255, 1], [1, 55/255, 95/255, 1]],
        indigo: [[88/255, 86/255, 214/255, 1], [94/255, 92/255, 230/255, 1]],
        teal: [[48/255, 176/255, 199/255, 1], [64/255, 200/255, 224/255, 1]]
    })

    function near(a, b) { return Math.abs(a - b) < 0.003 }

    function paletteIs(dark) {
        for (const name in expected) {
            const want = expected[name][dark ? 1 : 0]
            const c = AppPalette[name]
            if (!near(c.r, want[0]) || !near(c.g, want[1]) || !near(c.b, want[2]) || !near(c.a, want[3]))
                return name + " is " + c + " in the " + (dark ? "dark" : "light") + " appearance"
        }
        return ""
    }

    function expectPalette(dark) {
        tryVerify(() => AppPalette.dark === dark, 5000)
        compare(paletteIs(dark), "")
        // The Controls palette follows with the application's palette-change event.
        tryVerify(() => Qt.colorEqual(controlsLabel.palette.windowText, AppPalette.inkColor), 5000,
                  "the Controls palette does not follow")
    }

    function cleanup() {
        portal.setColorScheme(0)
        Appearance.applyAppearance("system")
    }

    function test_fixedAppearanceIgnoresDesktop_data() {
        return [
            { tag: "light while the desktop is dark", raw: "light", scheme: 1, dark: false },
            { tag: "dark while the desktop is light", raw: "dark", scheme: 2, dark: true },
            { tag: "light, no preference", raw: "light", scheme: 0, dark: false },
            { tag: "dark, no preference", raw: "dark", scheme: 0, dark: true }
        ]
    }
    function test_fixedAppearanceIgnoresDesktop(data) {
        verify(portal.setColorScheme(data.scheme))
        Appearance.applyAppearance(data.raw)
        compare(Appearance.applied, data.raw)
        wait(200) // give a late portal signal time to arrive; it must change nothing
        expectPalette(data.dark)
    }

    function test_systemFollowsTheDesktopLive() {
        Appearance.applyAppearance("system")
        expectPalette(false)
        verify(portal.setColorScheme(1))
        expectPalette(true)
        verify(portal.setColorScheme(2))
        expectPalette(false)
        verify(portal.setColorScheme(1))
        expectPalette(true)
        verify(portal.setColorScheme(0))
        expectPalette(false)
    }

    function test_switchingTheSettingRecoloursAtOnce() {
        verify(portal.setColorScheme(1))
        Appearance.applyAppearance("system")
        expectPalette(true)
        Appearance.applyAppearance("light")
        compare(paletteIs(false), "")
        Appearance.applyAppearance("dark")
        compare(paletteIs(true), "")
        Appearance.applyAppearance("system")
        compare(paletteIs(true), "")
    }

    function test_unknownValuesFollowTheSystem_data() {
        return [ { tag: "empty", raw: "" }, { tag: "capitalised", raw: "Dark" }, { tag: "upper", raw: "LIGHT" },
                 { tag: "other", raw: "auto" }, { tag: "padded", raw: " dark" } ]
    }
    function test_unknownValuesFollowTheSystem(data) {
        Appearance.applyAppearance("light")
        verify(portal.setColorScheme(1))
        Appearance.applyAppearance(data.raw)
        compare(Appearance.applied, "system")
        expectPalette(true)
    }

    function test_desktopWithoutPortalIsLight() {
        verify(portal.setColorScheme(1))
        Appearance.applyAppearance("system")
        expectPalette(true)
        portal.stop()
        expectPalette(false)
        verify(portal.start(1))
        expectPalette(true)
    }

    function test_lightBackgroundIsAGradient() {
        Appearance.applyAppearance("light")
        verify(!Qt.colorEqual(AppPalette.backgroundTop, AppPalette.backgroundBottom))
        compare(AppPalette.surfaceColor, Qt.rgba(1, 1, 1, 1))
    }
}
