// The drawn file chooser open on a folder of N files: Ctrl+A, then Return, timed on the main thread
// from the first key until the chooser has answered with every file. Runs offscreen.
//
// Usage: bench_file_chooser [--files 50000] [--rounds 3]
// Prints one line: the files, each round's milliseconds (wall clock and the main thread's processor
// time) and their medians.

#include "app/kit/KitEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <time.h>

namespace {

// The alias lets C++ reach the chooser as a property of the window, and focus: true directs the
// window's key presses to it.
const char *const windowQml = R"(
import QtQuick
import QtQuick.Window
import Tandemleaf.RoomScreen
Window {
    width: 720
    height: 560
    visible: true
    property alias chooser: drawn
    DrawnFileChooser { id: drawn; anchors.fill: parent; focus: true }
}
)";

// The fallback applies when the option is absent or is the last argument. Text that is not a
// number gives 0.
int argument(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// Processor time of the calling thread, in milliseconds.
qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Depth-first search through the visual children, testing an item before its descendants; null
// when nothing carries the name.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    // Both variables must be set before QGuiApplication is constructed, since it loads the
    // platform plugin then. Values already in the environment win.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = argument(args, QStringLiteral("--files"), 50000);
    const int rounds = argument(args, QStringLiteral("--rounds"), 3);

    QTemporaryDir dir;
    for (int i = 0; i < files; ++i) {
        QFile f(dir.filePath(QStringLiteral("f%1.txt").arg(i, 6, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
    }

    QQmlEngine engine;
    prepareQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(windowQml, QUrl());
    QList<qint64> times;
    QList<qint64> cpu;
    for (int round = 0; round < rounds; ++round) {
        std::unique_ptr<QObject> root(component.create());
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        QObject *chooser = root->property("chooser").value<QObject *>();
        chooser->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
        QQuickItem *list = findItem(window->contentItem(), QStringLiteral("fileList"));
        // Waits up to 120 seconds for the full listing before a key is sent; otherwise Ctrl+A
        // could select only part of the folder, and the listing would count in the time.
        if (!QTest::qWaitForWindowExposed(window)
            || !QTest::qWaitFor([list, files] { return list->property("count").toInt() == files; }, 120000)) {
            std::fprintf(stderr, "the folder was not listed\n");
            return 1;
        }
        window->requestActivate();
        // Connected before the keys are sent, or the answer would be missed.
        QSignalSpy answered(chooser, SIGNAL(accepted(QVariant)));
        QElapsedTimer timer;
        const qint64 cpuBefore = threadCpuMs();
        timer.start();
        // keyClick delivers the key before it returns, so work done in the key handlers falls
        // inside the measured span. An answer that came later would leave the spy empty and fail
        // the check below.
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Return);
        const qint64 ms = timer.elapsed();
        cpu.append(threadCpuMs() - cpuBefore);
        QVariant urls = answered.isEmpty() ? QVariant() : answered.first().first();
        // A JavaScript array can arrive wrapped in a QJSValue; toVariant() turns it into a list
        // that toList() can read.
        if (urls.metaType() == QMetaType::fromType<QJSValue>())
            urls = urls.value<QJSValue>().toVariant();
        if (answered.count() != 1 || urls.toList().size() != files) {
            std::fprintf(stderr, "the chooser did not answer with every file\n");
            return 1;
        }
        times.append(ms);
    }
    // Takes its list by value, so sorting for the median leaves the caller's list alone, and the
    // rounds are shown in the order they ran. With 3 values the median is index 1; with 4 it is
    // index 2, the upper of the middle pair.
    const auto line = [](QList<qint64> values) {
        QStringList shown;
        for (qint64 v : values)
            shown.append(QString::number(v));
        std::sort(values.begin(), values.end());
        return QStringLiteral("%1 ms, median %2 ms").arg(shown.join(QLatin1Char(' '))).arg(values.at(values.size() / 2));
    };
    std::printf("files %d: Ctrl+A and Open took %s; main thread processor time %s\n", files, qPrintable(line(times)),
                qPrintable(line(cpu)));
    return 0;
}
