/*
 * Works out where the nearby radar's bubbles sit, how its sweeping rings look and which letter a
 * bubble carries, as plain functions of their arguments. A bubble's centre is built from its
 * angle, and a ring's values from one eased progress number, so no call depends on an earlier one.
 * The QML class at the end forwards to these functions and adds the system clock.
 */
#include "app/RadarGeometry.h"

#include "app/JoinTarget.h"

#include <QDateTime>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radar {

namespace {
// 2001-01-01T00:00:00Z in seconds since the Unix epoch.
constexpr double kReferenceEpochSeconds = 978307200.0;
} // namespace

int drawnBubbles(int count)
{
    return std::clamp(count, 0, kMaxBubbles);
}

double bubbleAngle(int index, int count)
{
    const double start = -3.0 * std::numbers::pi / 4.0;
    if (count < 2)
        return start;
    // With 4 phones, index 1 is at -135 + 90 = -45 degrees, up and to the right. From six phones
    // on the step stays 60 degrees, so index 6 would land on index 0 again.
    return (2.0 * std::numbers::pi / std::min(count, kMaxBubbles)) * index + start;
}

QPointF bubbleCenter(int index, int count, const QSizeF &size)
{
    const double side = std::min(size.width(), size.height());
    const double radius = side * kBubbleRadiusFraction;
    const double angle = bubbleAngle(index, count);
    return {size.width() * 0.5 + radius * std::cos(angle), size.height() * 0.5 + radius * std::sin(angle)};
}

SweepRing sweepRing(int ring, double seconds)
{
    // Rings run a third of a cycle apart: ring 1 at 0 seconds has f = 0.333, p = 0.556 and a side
    // of 0.671.
    const double a = ring / double(kSweepRings) + seconds / kSweepPeriodSeconds;
    double f = a - std::trunc(a);
    if (f < 0) // times before the reference date run the cycle the same way
        f += 1.0;
    // Growth slows towards the end, and both opacities reach 0 as p nears 1, so the jump back to
    // the small ring is not seen.
    const double p = 1.0 - (1.0 - f) * (1.0 - f);
    return {p, 0.74 * p + 0.26, 0.08 * (1.0 - p), 0.45 * (1.0 - p)};
}

double referenceSeconds(qint64 unixMilliseconds)
{
    return double(unixMilliseconds) / 1000.0 - kReferenceEpochSeconds;
}

QString bubbleInitial(const QString &name)
{
    // Spaces and tabs go; line breaks stay.
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && joinTarget::isWhiteSpace(name.at(begin)))
        ++begin;
    while (end > begin && joinTarget::isWhiteSpace(name.at(end - 1)))
        --end;
    if (begin == end)
        return QStringLiteral("?");
    const QString trimmed = name.mid(begin, end - begin);
    // A grapheme can span several QChars, as an emoji or a letter with a combining accent does;
    // taking one QChar could cut it in half.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype next = finder.toNextBoundary();
    const QString first = trimmed.left(next > 0 ? next : trimmed.size()).toUpper();
    return first.isEmpty() ? QStringLiteral("?") : first;
}

} // namespace radar

QVariantMap RadarGeometry::sweepRing(int ring, double seconds)
{
    const radar::SweepRing r = radar::sweepRing(ring, seconds);
    return {{QStringLiteral("sideFraction"), r.sideFraction},
            {QStringLiteral("fillOpacity"), r.fillOpacity},
            {QStringLiteral("strokeOpacity"), r.strokeOpacity}};
}

double RadarGeometry::now()
{
    return radar::referenceSeconds(QDateTime::currentMSecsSinceEpoch());
}
