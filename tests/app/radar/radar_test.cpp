/*
 * Feeds tables of inputs to the functions of the radar namespace and compares the results with
 * fixed numbers. A slot ending in _data fills the rows, and Qt Test runs the slot of the same name
 * once for each row, which fetches its values by column name. Coordinates, ring sizes and
 * opacities are compared through near, which allows an absolute error below 0.0001 because the
 * expected figures are rounded. No state is shared between the tests, so a slot or a row can be
 * run alone.
 */
#include "app/RadarGeometry.h"

#include <QtTest>

// The radar's pure geometry: where bubbles sit, how the sweeping rings grow and fade, the
// bubble's initial. Expected values were worked out by hand from the drawing rules.
class TestRadarGeometry : public QObject
{
    Q_OBJECT

    static bool near(double a, double b) { return std::abs(a - b) < 1e-4; }

private slots:
    void bubblePositions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QPointF>>("centers");
        // A 400 x 250 radar: side 250, circle radius 100, centre (200, 125).
        const QPointF upLeft(129.2893, 54.2893); // -135 degrees
        // The y axis points down, so a negative angle is upwards: x = 200 + 100 cos(-135°) =
        // 129.2893 and y = 125 + 100 sin(-135°) = 54.2893.
        QTest::newRow("1 phone: up and to the left") << 1 << QList<QPointF>{upLeft};
        QTest::newRow("2 phones: opposite") << 2 << QList<QPointF>{upLeft, {270.7107, 195.7107}};
        QTest::newRow("3 phones: -135, -15, 105") << 3
                                                  << QList<QPointF>{upLeft, {296.5926, 99.1181}, {174.1181, 221.5926}};
        // With six drawn the step is 360 / 6 = 60 degrees, giving -135, -75, -15, 45, 105 and 165.
        QTest::newRow("7 phones: six drawn, 60 degrees apart")
            << 7
            << QList<QPointF>{upLeft,           {225.8819, 28.4074},  {296.5926, 99.1181},
                              {270.7107, 195.7107}, {174.1181, 221.5926}, {103.4074, 150.8819}};
    }

    void bubblePositions()
    {
        QFETCH(int, count);
        QFETCH(QList<QPointF>, centers);
        QCOMPARE(radar::drawnBubbles(count), centers.size());
        for (int i = 0; i < centers.size(); ++i) {
            // The full count is passed, 7 in the last row, so the function itself has to space the
            // bubbles by the number drawn.
            const QPointF c = radar::bubbleCenter(i, count, QSizeF(400, 250));
            QVERIFY2(near(c.x(), centers[i].x()) && near(c.y(), centers[i].y()),
                     qPrintable(QStringLiteral("bubble %1 at (%2, %3)").arg(i).arg(c.x()).arg(c.y())));
        }
    }

    void sweepRings_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QList<double>>("sides");   // per ring, fraction of the side
        QTest::addColumn<QList<double>>("strokes"); // per ring, stroke opacity
        // The rings run a third of a cycle apart. With p as a ring's progress from 0 to 1, the
        // side is 0.26 + 0.74 (1 - (1 - p)²) and the stroke 0.45 (1 - p)². Ring 1 starts at p =
        // 1/3: 0.26 + 0.74 × 5/9 = 0.671111 and 0.45 × 4/9 = 0.2.
        QTest::newRow("cycle start") << 0.0 << QList<double>{0.26, 0.671111, 0.917778}
                                     << QList<double>{0.45, 0.2, 0.05};
        QTest::newRow("quarter") << 0.65 << QList<double>{0.58375, 0.871528, 0.994861}
                                 << QList<double>{0.253125, 0.078125, 0.003125};
        // Ring 2 has wrapped here: 1/2 + 2/3 leaves p = 1/6, so it is small and strong again.
        QTest::newRow("half") << 1.3 << QList<double>{0.815, 0.979444, 0.486111}
                              << QList<double>{0.1125, 0.0125, 0.3125};
        QTest::newRow("one period later restarts") << 2.6 << QList<double>{0.26, 0.671111, 0.917778}
                                                   << QList<double>{0.45, 0.2, 0.05};
        // About 780 million seconds. A double still resolves well under a microsecond there, while
        // a float would step by 64 seconds and freeze the rings.
        QTest::newRow("today's clock") << 2.6 * 300000000 + 1.3 << QList<double>{0.815, 0.979444, 0.486111}
                                       << QList<double>{0.1125, 0.0125, 0.3125};
        // A plain remainder of -1.3 by 2.6 is negative; progress has to wrap up to one half
        // instead.
        QTest::newRow("before 2001") << -1.3 << QList<double>{0.815, 0.979444, 0.486111}
                                     << QList<double>{0.1125, 0.0125, 0.3125};
    }

    void sweepRings()
    {
        QFETCH(double, seconds);
        QFETCH(QList<double>, sides);
        QFETCH(QList<double>, strokes);
        for (int ring = 0; ring < 3; ++ring) {
            const radar::SweepRing r = radar::sweepRing(ring, seconds);
            QVERIFY2(near(r.sideFraction, sides[ring]), qPrintable(QStringLiteral("ring %1 side %2").arg(ring).arg(r.sideFraction)));
            QVERIFY2(near(r.strokeOpacity, strokes[ring]), qPrintable(QStringLiteral("ring %1 stroke %2").arg(ring).arg(r.strokeOpacity)));
            // The fill fades with the stroke: 0.08 against 0.45 at full strength.
            QVERIFY(near(r.fillOpacity, strokes[ring] * 0.08 / 0.45));
        }
    }

    void referenceDate()
    {
        // The argument is Unix time in milliseconds and the result is seconds since the start of
        // 2001 UTC, with the fraction kept so that the rings move smoothly.
        QCOMPARE(radar::referenceSeconds(978307200000), 0.0);
        QCOMPARE(radar::referenceSeconds(978307201500), 1.5);
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("lower case") << "pixel 8" << "P";
        // U+00A0 is a no-break space, which has to be trimmed like the ordinary ones.
        QTest::newRow("spaces and tabs around") << " \t\u00A0bob " << "B";
        QTest::newRow("empty") << "" << "?";
        QTest::newRow("only spaces") << "   \t" << "?";
        QTest::newRow("combining accent stays whole") << "e\u0301lan" << "E\u0301";
        // The emoji is two UTF-16 units, so taking the first QChar would give half a character.
        QTest::newRow("emoji") << "\U0001F642 phone" << "\U0001F642";
    }

    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(radar::bubbleInitial(name), initial);
    }
};

QTEST_GUILESS_MAIN(TestRadarGeometry)
#include "radar_test.moc"
