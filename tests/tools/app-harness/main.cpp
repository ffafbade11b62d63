// The application's own window (the same AppWindow the executable makes) driven by JSON lines on
// stdin, for end-to-end tests under a real X server: keys and clicks go through the window's event
// queue, calls reach named QML items, and every answer is a JSON line on stdout.

#include "common/QrOnScreen.h"
#include "app/AppWindow.h"
#include "room/RoomStore.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Compact JSON escapes line breaks inside strings, so the added newline always ends exactly one
// message. The flush is needed because stdout is buffered when it is a pipe, and the reader would
// wait for an answer still held here.
void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Searches depth first, an item before its children, and returns the first visible match, so a
// hidden item of the same name is passed over. A null item gives null, which lets callers pass the
// content of a missing window.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Texts of every visible text item, in item order: what the window shows.
void collectTexts(QQuickItem *item, QJsonArray &out)
{
    // Stops for the whole subtree: a child's own opacity() can still be 1 inside a fully
    // transparent parent.
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return;
    const QVariant text = item->property("text");
    // The class is checked as well because controls such as buttons also have a text property, and
    // their label would be listed twice.
    if (text.isValid() && (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))) {
        const QString value = text.toString();
        // Long text is cut but its full length is kept: 1000 characters give the first 300 and a
        // length of 1000.
        out.append(QJsonObject{{"text", value.left(300)}, {"length", value.size()}});
    }
    for (QQuickItem *child : item->childItems())
        collectTexts(child, out);
}

// Runs the commands arriving on stdin, one JSON object a line, in the GUI thread from the event
// loop. Each command is answered with one line carrying its id. The AppWindow is only referenced
// and must outlive this object.
class Driver : public QObject
{
public:
    explicit Driver(AppWindow &app) : m_app(app)
    {
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &Driver::readInput);
    }

private:
    void readInput()
    {
        // One read for each notification, since a second could block the event loop. A read may
        // end in the middle of a line: the rest stays in m_input until its newline comes with a
        // later chunk.
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // At end of input the descriptor stays readable, so the notifier would keep firing
            // until the loop ends.
            m_stdin->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_input.append(chunk, n);
        qsizetype end;
        while ((end = m_input.indexOf('\n')) >= 0) {
            const QByteArray line = m_input.left(end).trimmed();
            // Taken out of the buffer before it is handled, so that a command which processes
            // events and gets back into readInput cannot run the same line twice.
            m_input.remove(0, end + 1);
            if (!line.isEmpty())
                handle(QJsonDocument::fromJson(line).object());
        }
    }

    void reply(const QJsonObject &cmd, QJsonObject answer)
    {
        // A command without an id gives an undefined value, and inserting that leaves the key out
        // of the answer.
        answer.insert(QStringLiteral("id"), cmd.value(QStringLiteral("id")));
        emitLine(answer);
    }

    void handle(const QJsonObject &cmd)
    {
        const QString name = cmd.value(QStringLiteral("cmd")).toString();
        QQuickWindow *window = m_app.window();
        // May be null; findItem and collectTexts both accept that.
        QQuickItem *content = window ? window->contentItem() : nullptr;
        RoomStore *room = m_app.services().room();
        if (name == QLatin1String("ping")) {
            reply(cmd, {{"ok", true}});
        } else if (name == QLatin1String("state")) {
            QJsonArray messages;
            for (const RoomMessage &m : room->messages())
                messages.append(QJsonObject{{"kind", int(m.kind)},
                                            {"text", m.text.left(200)},
                                            {"textLength", m.text.size()},
                                            {"fileName", m.fileName},
                                            {"fileState", int(m.fileState)},
                                            {"localPath", m.localPath.value_or(QString())}});
            reply(cmd, {{"ok", true},
                        {"phase", int(m_app.root().phase())},
                        {"live", room->roomIsLive()},
                        {"others", room->otherCount()},
                        {"invite", room->inviteCodeText()},
                        {"messages", messages}});
        } else if (name == QLatin1String("texts")) {
            QJsonArray texts;
            collectTexts(content, texts);
            reply(cmd, {{"ok", true}, {"texts", texts}});
        } else if (name == QLatin1String("keys")) {
            // Typed text, or one key sequence such as "Return" or "Ctrl+O".
            if (cmd.contains(QStringLiteral("text"))) {
                // Text goes in as one key click for each character, and is used in preference to a
                // sequence when both are given.
                for (const QChar c : cmd.value(QStringLiteral("text")).toString())
                    QTest::keyClick(window, c.toLatin1());
            } else
                QTest::keySequence(window, QKeySequence(cmd.value(QStringLiteral("sequence")).toString()));
            reply(cmd, {{"ok", true}});
        } else if (name == QLatin1String("paste")) {
            // The text through the clipboard and the paste shortcut, as a user pastes it.
            QGuiApplication::clipboard()->setText(cmd.value(QStringLiteral("text")).toString());
            QTest::keySequence(window, QKeySequence::Paste);
            reply(cmd, {{"ok", true}});
        } else if (name == QLatin1String("click")) {
            QQuickItem *item = findItem(content, cmd.value(QStringLiteral("name")).toString());
            if (item) {
                // The centre is mapped to scene coordinates, which the window uses for mouse
                // events: an unscaled item of 100 by 40 at (10, 20) in the scene is clicked at
                // (60, 40).
                const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
                QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
            }
            // Tells that the item was found and clicked, not that the click had an effect.
            reply(cmd, {{"ok", item != nullptr}});
        } else if (name == QLatin1String("call")) {
            // A QML function of a named item, with one argument.
            QQuickItem *item = findItem(content, cmd.value(QStringLiteral("name")).toString());
            const QByteArray method = cmd.value(QStringLiteral("method")).toString().toUtf8();
            // Untyped parameters of QML functions are QVariants, so the argument is passed as one;
            // a command without "arg" passes an invalid QVariant. The result is false when the
            // item is not found or has no such method.
            const bool ok = item && QMetaObject::invokeMethod(item, method.constData(),
                                                              Q_ARG(QVariant, cmd.value(QStringLiteral("arg")).toVariant()));
            reply(cmd, {{"ok", ok}});
        } else if (name == QLatin1String("appearance")) {
            m_app.root().applyStoredAppearance(cmd.value(QStringLiteral("value")).toString());
            reply(cmd, {{"ok", true}});
        } else if (name == QLatin1String("grab")) {
            QElapsedTimer timer;
            timer.start();
            const QImage image = window->grabWindow();
            const bool ok = !image.isNull() && image.save(cmd.value(QStringLiteral("path")).toString(), "PNG");
            // The time covers grabbing the window as well as encoding and writing the PNG.
            reply(cmd, {{"ok", ok}, {"ms", qint64(timer.elapsed())}});
        } else if (name == QLatin1String("qrModules")) {
            // Device pixels a module of the shown QR code measures in the window's picture (0 when
            // they are not all the same square of whole pixels), and what the item says it draws.
            QQuickItem *qr = findItem(content, QStringLiteral("qrImage"));
            // The ratio converts the measured device pixels to logical ones: a module of 8 device
            // pixels at ratio 2 is 4 logical pixels wide.
            reply(cmd, {{"ok", qr != nullptr},
                        {"measured", qrPixelsPerModuleOnScreen(qr)},
                        {"drawn", qr ? qr->property("pixelsPerModule").toInt() : 0},
                        {"ratio", window->effectiveDevicePixelRatio()}});
        } else if (name == QLatin1String("quit")) {
            // Answered before quitting, so the caller gets its line while the process is still
            // running.
            reply(cmd, {{"ok", true}});
            QCoreApplication::quit();
        } else {
            // Malformed JSON ends here too: it parses to an empty object, whose command name is
            // empty.
            reply(cmd, {{"ok", false}, {"error", "unknown command"}});
        }
    }

    AppWindow &m_app;
    QSocketNotifier *m_stdin = nullptr;
    // Bytes read but not yet handled, at most an unfinished line once readInput has returned.
    QByteArray m_input;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Settings and data locations depend on these names, so they are set before the AppWindow is
    // made.
    QCoreApplication::setOrganizationName(QStringLiteral("Tandemleaf"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmoray"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tandemleaf: Velmoray"));
    // Has to come before any QML that imports Qt Quick Controls is loaded, as the style cannot be
    // changed after that.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    AppWindow window;
    if (!window.load())
        return 1;
    // Keys and shortcuts go to the active window; there is no window manager to activate it.
    window.window()->requestActivate();
    // A timeout is reported but does not end the run. The message goes to stderr because stdout
    // carries nothing but JSON lines.
    if (!QTest::qWaitForWindowActive(window.window(), 10000))
        std::fprintf(stderr, "the window did not become active\n");
    Driver driver(window);
    // Tells the caller that commands will now be served. Input sent earlier is not lost: it waits
    // in the pipe until the event loop below starts reading.
    emitLine({{"event", "ready"}});
    return app.exec();
}
