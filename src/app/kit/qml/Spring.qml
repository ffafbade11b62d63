import QtQuick

// A spring given by its response (the period of the undamped swing, in seconds) and its damping
// fraction (1 settles without overshoot). SpringAnimation adds spring × distance − damping ×
// velocity to the velocity every 16 ms, so the continuous stiffness (2π / response)² and damping
// 4π × fraction / response are scaled by that step.
SpringAnimation {
    property real response: 0.55
    property real dampingFraction: 0.825

    spring: Math.pow(2 * Math.PI / response, 2) * 0.016
    damping: 4 * Math.PI * dampingFraction / response * 0.016
    epsilon: 0.001
}
