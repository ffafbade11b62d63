#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// Where the nearby radar draws things. Everything depends only on the radar's size, the phones'
// places in the scanner's list and the clock, so the radar keeps no animation state.
namespace radar {

inline constexpr int kMaxBubbles = 6;
inline constexpr double kBubbleRadiusFraction = 0.4;
inline constexpr int kSweepRings = 3;
inline constexpr double kSweepPeriodSeconds = 2.6;

// How many of `count` phones get a bubble.
int drawnBubbles(int count);
// Angle (radians, y down) of the bubble at `index` among `count` phones: the first up and to the
// left of the centre, the others clockwise, evenly spaced over at most six places.
double bubbleAngle(int index, int count);
// Centre of that bubble in a radar of `size`, on a circle of 0.4 times the smaller side.
QPointF bubbleCenter(int index, int count, const QSizeF &size);

struct SweepRing
{
    double progress = 0;      // eased, 0 to 1
    double sideFraction = 0;  // of the radar's smaller side, 0.26 to 1
    double fillOpacity = 0;   // of the accent colour
    double strokeOpacity = 0; // of the accent colour
};
// Sweeping ring `ring` (0 to 2) at `seconds` since 1 January 2001 00:00 UTC.
SweepRing sweepRing(int ring, double seconds);
// Seconds since 1 January 2001 00:00 UTC for milliseconds since the Unix epoch.
double referenceSeconds(qint64 unixMilliseconds);

// The letter on a phone's bubble: the first character (one grapheme) of the name, trimmed of
// white space but not of line breaks, upper-cased; "?" when nothing is left.
QString bubbleInitial(const QString &name);

} // namespace radar

// The same for QML: singleton RadarGeometry.
class RadarGeometry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The most phones the radar draws.
    Q_PROPERTY(int maxBubbles READ maxBubbles CONSTANT)

public:
    using QObject::QObject;

    static int maxBubbles() { return radar::kMaxBubbles; }

    Q_INVOKABLE static int drawnBubbles(int count) { return radar::drawnBubbles(count); }
    Q_INVOKABLE static QPointF bubbleCenter(int index, int count, qreal width, qreal height)
    {
        return radar::bubbleCenter(index, count, QSizeF(width, height));
    }
    // {sideFraction, fillOpacity, strokeOpacity} of ring `ring` at `seconds`.
    Q_INVOKABLE static QVariantMap sweepRing(int ring, double seconds);
    // The current time as the sweep reads it.
    Q_INVOKABLE static double now();
    Q_INVOKABLE static QString initial(const QString &name) { return radar::bubbleInitial(name); }
};
