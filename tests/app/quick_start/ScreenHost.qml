import QtQuick
import Tandemleaf.Kit

// Where the tests put their screens: gives the Controls the appearance's palette as the
// application's window does.
Item {
    id: host
    ControlsPalette { target: host }
}
