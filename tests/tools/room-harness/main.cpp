// A headless room for integration tests: one RoomStore driven by JSON lines on stdin, reporting its
// published state as JSON lines on stdout.

#include "room/LocalAddresses.h"
#include "room/QRImage.h"
#include "room/ReceivedFolder.h"
#include "room/RoomInvite.h"
#include "room/RoomStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Compact JSON holds no raw line breaks, since a newline inside a string is escaped, so each
// object takes exactly one line and the reader can split the output on '\n'.
void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Output to a pipe is block-buffered by default; without the flush a test waiting for an event
    // could hang while the line sits in the buffer.
    std::fflush(stdout);
}

void emitError(const QString &message)
{
    emitLine({{"event", "error"}, {"message", message}});
}

// The names are part of the output that tests match on. A value outside the listed states falls
// through the switch and yields an empty string.
QString stateName(RoomStore::State state)
{
    switch (state) {
    case RoomStore::State::failed:
        return QStringLiteral("failed");
    case RoomStore::State::idle:
        return QStringLiteral("idle");
    case RoomStore::State::hosting:
        return QStringLiteral("hosting");
    case RoomStore::State::joining:
        return QStringLiteral("joining");
    case RoomStore::State::joined:
        return QStringLiteral("joined");
    }
    return {};
}

// Keeps a missing value apart from an empty one: nullopt becomes JSON null, while an empty string
// stays "".
QJsonValue optionalText(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Joins stdin and the store on one event loop: complete input lines become store calls, and store
// signals become snapshot lines. It runs on a single thread, so a command is finished before a
// queued snapshot is taken.
class Harness : public QObject
{
public:
    Harness(RoomStore *store, qsizetype textLimit) : m_store(store), m_textLimit(textLimit)
    {
        // A zero-interval single-shot timer fires once control is back in the event loop. Starting
        // it again while it is pending only restarts it, so ten signals raised by one command give
        // one snapshot showing the settled state.
        m_snapshotTimer.setSingleShot(true);
        m_snapshotTimer.setInterval(0);
        connect(&m_snapshotTimer, &QTimer::timeout, this, &Harness::snapshot);
        const auto schedule = [this] { m_snapshotTimer.start(); };
        for (auto signal : {&RoomStore::stateChanged, &RoomStore::isHostChanged, &RoomStore::roomIdChanged,
                            &RoomStore::participantsChanged, &RoomStore::isStandbyChanged, &RoomStore::verifyingChanged,
                            &RoomStore::inviteChanged, &RoomStore::messagesChanged})
            connect(store, signal, this, schedule);
        // Connected after the snapshot scheduling, and slots run in connection order. The snapshot
        // is still only pending when the whenJoined commands run, so it already includes what they
        // changed.
        connect(store, &RoomStore::stateChanged, this, &Harness::runWhenJoined);

        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &Harness::readInput);
    }

private:
    void readInput()
    {
        // One read per activation: stdin is left in blocking mode, so a second read with nothing
        // waiting would stall the event loop. Input beyond the 65536 bytes makes the notifier fire
        // again.
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // A descriptor at end of input stays readable, so the notifier would keep firing until
            // the loop exits. An unfinished last line without '\n' is not run.
            m_stdin->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        // A read can end in the middle of a command, so the remainder waits here for the next one.
        // For example, {"cmd":"le followed by ave"} and a newline is handled as one leave command.
        m_input.append(chunk, n);
        qsizetype end;
        while ((end = m_input.indexOf('\n')) >= 0) {
            const QByteArray line = m_input.left(end).trimmed();
            // The line has been copied out and is removed before it is handled, so the buffer
            // holds only unhandled input while the command runs. Blank lines are skipped without
            // an error.
            m_input.remove(0, end + 1);
            if (!line.isEmpty())
                handle(line);
        }
    }

    // Runs one command, from stdin or from a whenJoined list. Failures found here are reported as
    // error events and the harness carries on; effects on the room show up in later snapshots.
    void handle(const QByteArray &line)
    {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // Text that does not parse gives a null document, so it is rejected here together with
        // valid JSON that is not an object, such as an array.
        if (!doc.isObject()) {
            emitError(QStringLiteral("bad command"));
            return;
        }
        const QJsonObject cmd = doc.object();
        const QString name = cmd.value("cmd").toString();
        if (name == QLatin1String("standby")) {
            m_store->ensureStandbyHosting(LinkMode::wifi);
        } else if (name == QLatin1String("open")) {
            // A room already hosted in standby is switched to live rather than opened anew; in
            // every other case openRoom is called.
            if (m_store->state() == RoomStore::State::hosting && m_store->isStandby())
                m_store->goLive();
            else
                m_store->openRoom(LinkMode::wifi, false);
        } else if (name == QLatin1String("join")) {
            // Commands to run the moment the join shows "joined", in the same turn, before anything
            // else of the connection is handled: the earliest a user could send.
            m_whenJoined = cmd.value("whenJoined").toArray();
            if (cmd.contains("invite")) {
                // The invite arrives as a nested object but fromJson is given bytes, so it is
                // serialized again first.
                const QByteArray json = QJsonDocument(cmd.value("invite").toObject()).toJson(QJsonDocument::Compact);
                const auto invite = RoomInvite::fromJson(json);
                if (!invite) {
                    emitError(QStringLiteral("bad invite"));
                    return;
                }
                m_store->join(*invite);
            } else {
                m_store->joinAddress(cmd.value("host").toString(), cmd.value("port").toInt());
            }
        } else if (name == QLatin1String("text")) {
            m_store->sendText(cmd.value("text").toString());
        } else if (name == QLatin1String("files")) {
            QStringList paths;
            for (const QJsonValue &v : cmd.value("paths").toArray())
                paths.append(v.toString());
            m_store->sendFiles(paths);
        } else if (name == QLatin1String("leave")) {
            m_store->leave(std::nullopt);
        } else if (name == QLatin1String("qr")) {
            const QString path = cmd.value("path").toString();
            const QImage image = m_store->inviteQR();
            // A missing QR code and a failed write give the same error. The format is fixed to
            // PNG, whatever suffix the path has.
            if (image.isNull() || !image.save(path, "PNG")) {
                emitError(QStringLiteral("no QR image"));
                return;
            }
            emitLine({{"event", "qr"}, {"path", path}, {"width", image.width()}, {"height", image.height()}});
        } else if (name == QLatin1String("snapshot")) {
            // Answers at once, without the timer. A snapshot that was already scheduled still
            // follows, so a test may see two in a row.
            snapshot();
        } else if (name == QLatin1String("quit")) {
            // Only asks the event loop to exit; further lines already in the buffer are still
            // handled before that happens.
            QCoreApplication::quit();
        } else {
            // Also reached when "cmd" is missing or not a string, since the name is then empty.
            emitError(QStringLiteral("not available"));
        }
    }

    void runWhenJoined()
    {
        if (m_store->state() != RoomStore::State::joined || m_whenJoined.isEmpty())
            return;
        // The list is emptied before the first command runs. A command that changes the state can
        // re-enter this method through stateChanged, and would otherwise run the list again.
        for (const QJsonValue &v : std::exchange(m_whenJoined, {}))
            handle(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }

    // Reports the full state each time instead of a difference, so a test can judge any single
    // line without the earlier ones.
    void snapshot()
    {
        QJsonArray participants;
        for (const RoomParticipant &p : m_store->participants())
            participants.append(QJsonObject{{"id", p.id}, {"name", p.name}, {"platform", p.platform},
                                            {"isHost", p.isHost}, {"joinedAtMillis", p.joinedAtMillis}});
        QJsonArray messages;
        for (const RoomMessage &m : m_store->messages()) {
            // With a text limit of 5, "message" is shown as "messa"; a shorter text is shown
            // whole, and a negative limit turns cutting off.
            QJsonObject o{{"id", m.id.toString(QUuid::WithoutBraces).toUpper()},
                          {"isOutgoing", m.isOutgoing},
                          {"kind", messageKindName(m.kind)},
                          {"text", m_textLimit < 0 ? m.text : m.text.left(m_textLimit)},
                          {"senderName", optionalText(m.senderName)},
                          {"senderId", optionalText(m.senderId)}};
            // These keys exist only on file messages; readers must not expect them on other kinds.
            if (m.kind == RoomMessage::Kind::file) {
                o.insert("fileName", m.fileName);
                o.insert("size", m.size);
                o.insert("transferred", m.transferred);
                o.insert("fileState", fileStateName(m.fileState));
                o.insert("localPath", optionalText(m.localPath));
            }
            messages.append(o);
        }
        emitLine({{"event", "snapshot"},
                  {"state", stateName(m_store->state())},
                  {"failure", m_store->failureMessage()},
                  {"isHost", m_store->isHost()},
                  {"isStandby", m_store->isStandby()},
                  {"roomId", m_store->roomId()},
                  {"verifying", optionalText(m_store->verifying())},
                  {"invite", m_store->inviteCode().value_or(QString())},
                  {"participants", participants},
                  {"messages", messages}});
    }

    // Not owned. The store must outlive the harness, which main ensures by declaring it first.
    RoomStore *m_store;
    qsizetype m_textLimit; // -1: whole texts
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_input;
    QTimer m_snapshotTimer;
    QJsonArray m_whenJoined;
};

} // namespace

int main(int argc, char **argv)
{
    // QImage needs no display; the offscreen platform keeps the harness headless.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks the platform plugin while this object is constructed, so the variable has to be set
    // by then.
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandemleaf"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmoray"));

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("name"), QStringLiteral("Display name."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("address"), QStringLiteral("IPv4 address (repeatable)."), QStringLiteral("IPV4")});
    parser.addOption({QStringLiteral("received-dir"), QStringLiteral("Received-files folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("config-dir"), QStringLiteral("Settings folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Listener port (default 9898)."), QStringLiteral("PORT")});
    parser.addOption({QStringLiteral("timings"),
                      QStringLiteral("Session timings in ms, e.g. heartbeat=60000,keepaliveIdle=1000 (keys: heartbeat, "
                                     "keepaliveIdle, keepaliveInterval, keepaliveProbes, writeProgress, goodbyeQueue)."),
                      QStringLiteral("LIST")});
    parser.addOption({QStringLiteral("snapshot-text-limit"),
                      QStringLiteral("Snapshots show at most N characters of each text (default: all)."),
                      QStringLiteral("N")});
    parser.addHelpOption();
    parser.process(app);

    if (parser.isSet(QStringLiteral("config-dir"))) {
        // setPath does not affect QSettings objects that already exist, so this has to come before
        // the store is built. Both formats are redirected to the same folder.
        const QString dir = parser.value(QStringLiteral("config-dir"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    }
    if (parser.isSet(QStringLiteral("received-dir")))
        setReceivedFolder(parser.value(QStringLiteral("received-dir")));

    // Only the members named by options are replaced below; the rest keep their defaults.
    RoomEnvironment env;
    if (parser.isSet(QStringLiteral("name"))) {
        const QString name = parser.value(QStringLiteral("name"));
        env.displayName = [name] { return name; };
    }
    if (parser.isSet(QStringLiteral("address"))) {
        // Given addresses replace the machine's, each on an interface of its own, in the order given.
        QList<AddressEntry> entries;
        for (const QString &a : parser.values(QStringLiteral("address"))) {
            // Rejects IPv6 addresses as well as text that is no address at all, and exits before
            // any room exists.
            if (QHostAddress(a).protocol() != QAbstractSocket::IPv4Protocol) {
                std::fprintf(stderr, "not an IPv4 address: %s\n", qPrintable(a));
                return 2;
            }
            // The number is the list size before the append, so two addresses become harness0 and
            // harness1.
            entries.append({QStringLiteral("harness%1").arg(entries.size()), a});
        }
        // The list is captured by copy because the function is used after this block has ended.
        env.primaryAddress = [entries](bool preferHotspot) -> std::optional<RoomAddress> {
            const auto pick = pickPrimaryAddress(entries, preferHotspot, {});
            if (!pick)
                return std::nullopt;
            return RoomAddress{pick->address, pick->kind};
        };
    }
    RoomTimings timings;
    if (parser.isSet(QStringLiteral("port")))
        timings.defaultPort = quint16(parser.value(QStringLiteral("port")).toUInt());
    // Without the option the value is empty and the loop does not run; empty items, as in
    // "a=1,,b=2", are skipped.
    for (const QString &item : parser.value(QStringLiteral("timings")).split(u',', Qt::SkipEmptyParts)) {
        // "heartbeat=60000" splits into the key heartbeat and 60000 ms. An item without '=' leaves
        // an empty value, which fails the conversion and ends the program with code 2.
        const QString key = item.section(u'=', 0, 0);
        bool ok = false;
        const int value = item.section(u'=', 1).toInt(&ok);
        SessionDurations &d = timings.session;
        // Points at the duration to overwrite. It stays null for unknown keys and for
        // keepaliveProbes, which is stored as a plain number and handled separately below.
        std::chrono::milliseconds *target = key == QLatin1String("heartbeat")           ? &d.heartbeatInterval
                                            : key == QLatin1String("keepaliveIdle")     ? &d.keepaliveIdle
                                            : key == QLatin1String("keepaliveInterval") ? &d.keepaliveInterval
                                            : key == QLatin1String("writeProgress")     ? &d.writeProgressLimit
                                            : key == QLatin1String("goodbyeQueue")      ? &d.goodbyeQueueLimit
                                                                                        : nullptr;
        if (ok && key == QLatin1String("keepaliveProbes")) {
            d.keepaliveProbes = value;
        } else if (ok && target) {
            *target = std::chrono::milliseconds(value);
        } else {
            std::fprintf(stderr, "bad session timing: %s\n", qPrintable(item));
            return 2;
        }
    }
    // Built after all options are applied, because the environment is moved in here and must not
    // be used afterwards.
    RoomStore store(std::move(env), timings);
    const qsizetype textLimit = parser.isSet(QStringLiteral("snapshot-text-limit"))
                                    ? parser.value(QStringLiteral("snapshot-text-limit")).toLongLong()
                                    : -1;
    Harness harness(&store, textLimit);
    return app.exec();
}
