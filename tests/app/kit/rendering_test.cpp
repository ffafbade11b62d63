// How the screens are drawn: the kit's shadow draws only the shadow, placed and blurred the
// same whatever the shape, on the software scene graph too; and a software rasterizer behind
// OpenGL is told apart from a GPU.

#include "app/SceneGraphChoice.h"
#include "app/kit/KitEngine.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace {

// The grey a black layer of the given opacity leaves on white.
int greyOver(qreal alpha, int under = 255)
{
    return qRound(under * (1 - alpha));
}

} // namespace

class RenderingTest : public QObject
{
    Q_OBJECT

    QQmlEngine m_engine;

    // Shows the QML scene (an item of the given size on white) and returns what was drawn.
    QImage render(const QByteArray &body, QSize size = QSize(400, 300))
    {
        QQuickWindow window;
        window.setColor(Qt::white);
        window.resize(size);
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tandemleaf.Kit\n" + body, QUrl());
        std::unique_ptr<QObject> root(component.create());
        if (!root) {
            qWarning() << component.errors();
            return {};
        }
        auto *item = qobject_cast<QQuickItem *>(root.get());
        item->setParentItem(window.contentItem());
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return {};
        return window.grabWindow().convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase() { prepareQmlEngine(m_engine); }

    // A shadow at half opacity under shapes that are stretched (a card, a capsule) and drawn
    // whole (a disc): full colour inside, half at the edge, nothing past the blur, symmetric.
    void shadowIsPlacedAndBlurred_data()
    {
        QTest::addColumn<QRectF>("shape");
        QTest::addColumn<qreal>("corner");
        QTest::addColumn<qreal>("blur");
        QTest::addColumn<qreal>("dy");
        QTest::newRow("card") << QRectF(60, 50, 280, 180) << 14.0 << 10.0 << 4.0;
        QTest::newRow("capsule") << QRectF(40, 100, 320, 42) << 21.0 << 10.0 << 3.0;
        QTest::newRow("disc") << QRectF(180, 120, 40, 40) << 20.0 << 8.0 << 4.0;
        QTest::newRow("sharp box, little blur") << QRectF(100, 100, 120, 60) << 0.0 << 4.0 << 1.0;
    }
    void shadowIsPlacedAndBlurred()
    {
        QFETCH(QRectF, shape);
        QFETCH(qreal, corner);
        QFETCH(qreal, blur);
        QFETCH(qreal, dy);
        const QImage image = render(QStringLiteral("Shadow { x: %1; y: %2; width: %3; height: %4; "
                                                   "cornerRadius: %5; radius: %6; verticalOffset: %7; "
                                                   "color: Qt.rgba(0, 0, 0, 0.5) }")
                                        .arg(shape.x())
                                        .arg(shape.y())
                                        .arg(shape.width())
                                        .arg(shape.height())
                                        .arg(corner)
                                        .arg(blur)
                                        .arg(dy)
                                        .toUtf8());
        QVERIFY(!image.isNull());
        const auto grey = [&](qreal x, qreal y) { return qRed(image.pixel(int(x), int(y))); };
        const QPointF centre = shape.center() + QPointF(0, dy);
        const qreal bottom = shape.bottom() + dy;

        QVERIFY2(qAbs(grey(centre.x(), centre.y()) - greyOver(0.5)) <= 2, "full colour inside the shape");
        // Half way down the blurred edge (a little less on a disc, whose edge curves away).
        const int edge = grey(centre.x(), bottom);
        QVERIFY2(edge > greyOver(0.5 * 0.62) && edge < greyOver(0.5 * 0.3), qPrintable(QString::number(edge)));
        // Fading outwards, and gone past the blur's reach.
        int last = grey(centre.x(), bottom - 1);
        for (qreal y = bottom; y < bottom + 1.5 * blur + 2; ++y) {
            QVERIFY2(grey(centre.x(), y) >= last, qPrintable(QStringLiteral("at y %1").arg(y)));
            last = grey(centre.x(), y);
        }
        QCOMPARE(grey(centre.x(), bottom + 1.5 * blur + 2), 255);
        QCOMPARE(grey(shape.left() - 1.5 * blur - 2, centre.y()), 255);
        QCOMPARE(grey(shape.right() + 1.5 * blur + 2, centre.y()), 255);
        QCOMPARE(grey(centre.x(), shape.top() + dy - 1.5 * blur - 2), 255);
        // Left and right mirror each other, at the side and at the corners.
        for (const qreal y : {centre.y(), bottom - 2, bottom + 2}) {
            for (const qreal in : {-blur, -2.0, 2.0}) {
                const int left = grey(shape.left() - in, y);
                const int right = grey(shape.right() + in - 1, y);
                QVERIFY2(qAbs(left - right) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(left).arg(right)));
            }
        }
        // A long side is the same all along (the stretched middle of the patch).
        if (shape.width() > 4 * (corner + blur)) {
            for (const qreal x : {shape.left() + corner + 1.5 * blur + 2, centre.x() + 37})
                QVERIFY(qAbs(grey(x, bottom + 2) - grey(centre.x(), bottom + 2)) <= 1);
        }
    }

    // A translucent card over its shadow, cast to the left: the card is drawn once, over one
    // layer of shadow where that reaches and exactly as without a shadow where it does not.
    void translucentCardIsDrawnOnce()
    {
        const QByteArray card = R"(
            Rectangle { id: card; anchors.fill: parent; radius: 16; color: Qt.rgba(0, 0, 0, 0.1)
                        border.width: 3; border.color: Qt.rgba(0, 0, 0, 0.3) })";
        const QImage alone = render("Item { x: 100; y: 80; width: 200; height: 140\n" + card + "}");
        const QImage shaded = render(R"(
            Item {
                x: 100; y: 80; width: 200; height: 140
                Shadow { anchors.fill: card; cornerRadius: 16; radius: 4; horizontalOffset: -60
                         color: Qt.rgba(0, 0, 0, 0.2) })" + card + "}");
        QVERIFY(!alone.isNull() && !shaded.isNull());
        // Past the shadow's reach: the right half, its border included.
        for (const QPoint p : {QPoint(298, 150), QPoint(299, 150), QPoint(280, 150), QPoint(260, 81)})
            QCOMPARE(shaded.pixel(p), alone.pixel(p));
        QVERIFY(qAbs(qRed(alone.pixel(200, 150)) - greyOver(0.1)) <= 1);
        QVERIFY(qAbs(qRed(shaded.pixel(180, 150)) - greyOver(0.1, greyOver(0.2))) <= 2);
        // Left of the card only the shadow.
        QVERIFY(qAbs(qRed(shaded.pixel(60, 150)) - greyOver(0.2)) <= 2);
    }

    void softwareRasterizersAreToldApart_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("swrast") << QByteArray("Mesa X11 swrast") << true;
        QTest::newRow("zink over llvmpipe") << QByteArray("zink (llvmpipe (LLVM 15.0.6, 256 bits))") << true;
        QTest::newRow("radeonsi names LLVM too")
            << QByteArray("AMD Radeon RX 580 Series (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49)") << false;
        QTest::newRow("intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("nvidia") << QByteArray("NVIDIA GeForce GTX 1080/PCIe/SSE2") << false;
        QTest::newRow("virtual machine with a host GPU") << QByteArray("virgl (NVIDIA GeForce RTX 3060)") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void softwareRasterizersAreToldApart()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(isSoftwareRasterizer(renderer), software);
    }
};

QTEST_MAIN(RenderingTest)
#include "rendering_test.moc"
