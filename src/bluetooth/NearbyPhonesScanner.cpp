/*
 * Keeps a bounded list of nearby phones for a view and sends a chosen phone an invitation over
 * Bluetooth LE. Sightings from the central add or refresh rows, and a timer removes phones that
 * have gone silent. An invite moves through connecting, finding the service, finding the
 * characteristic and writing, each step started by the central's answer to the one before.
 * Whatever ends an invite on its own, be it success, failure or timeout, goes through
 * finishInvite(); stopScanning() drops all of them at once. The model keeps no data of its own and
 * reads the scanner's phones and invites.
 */
#include "bluetooth/NearbyPhonesScanner.h"

#include "bluetooth/PhonePairingProtocol.h"
#include "room/NameCleaning.h"

#include <QJsonObject>

#include <utility>

namespace {

const QString kNeedsUpdate = QStringLiteral("This phone needs the latest Tandemleaf.");
const QString kWriteFailed = QStringLiteral("The invitation didn\u2019t reach the phone. Try again.");
const QString kUnreachable = QStringLiteral("Couldn\u2019t reach this phone. Keep it close and try again.");
const QString kPhoneFallbackName = QStringLiteral("Phone");
constexpr int kMinimumWriteLength = 20;

} // namespace

NearbyPhonesModel::NearbyPhonesModel(NearbyPhonesScanner *scanner) : m_scanner(scanner) {}

int NearbyPhonesModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : int(m_scanner->m_phones.size());
}

QVariant NearbyPhonesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_scanner->m_phones.size())
        return {};
    const NearbyPhonesScanner::Phone &phone = m_scanner->m_phones.at(index.row());
    // Invite state is looked up by phone id on each read and not stored in the row, so setInvite()
    // has to announce changes to these roles itself.
    const auto invite = m_scanner->m_invites.constFind(phone.id);
    const bool hasInvite = invite != m_scanner->m_invites.constEnd();
    switch (role) {
    case IdRole:
        return phone.id;
    case Qt::DisplayRole:
    case NameRole:
        return phone.name;
    case RssiRole:
        return phone.rssi;
    case InviteStateRole:
        if (!hasInvite)
            return QStringLiteral("none");
        switch (invite->kind) {
        case NearbyPhonesScanner::InviteState::Kind::sending:
            return QStringLiteral("sending");
        case NearbyPhonesScanner::InviteState::Kind::sent:
            return QStringLiteral("sent");
        case NearbyPhonesScanner::InviteState::Kind::failed:
            return QStringLiteral("failed");
        }
        return {};
    case InviteMessageRole:
        return hasInvite ? invite->message : QString();
    }
    return {};
}

QHash<int, QByteArray> NearbyPhonesModel::roleNames() const
{
    return {{IdRole, "phoneId"},
            {NameRole, "name"},
            {RssiRole, "rssi"},
            {InviteStateRole, "inviteState"},
            {InviteMessageRole, "inviteMessage"}};
}

NearbyPhonesScanner::NearbyPhonesScanner(std::function<std::unique_ptr<PhoneCentral>()> makeCentral, QObject *parent)
    : NearbyPhonesScanner(std::move(makeCentral), defaultTiming(), parent)
{
}

NearbyPhonesScanner::NearbyPhonesScanner(std::function<std::unique_ptr<PhoneCentral>()> makeCentral,
                                         const Timing &timing, QObject *parent)
    : QObject(parent), m_makeCentral(std::move(makeCentral)), m_timing(timing), m_model(this)
{
    m_clock.start();
}

NearbyPhonesScanner::~NearbyPhonesScanner()
{
    // These timers' handlers use the scanner's members, so they go before the members do.
    for (const auto &timer : std::as_const(m_timeouts))
        delete timer.data();
    delete m_prune.data();
    // QObject drops connections only in its base destructor, after the members are gone. Without
    // this, a signal sent while the central is torn down could reach a half-destroyed scanner.
    if (m_central)
        m_central->disconnect(this);
}

const NearbyPhonesScanner::Timing &NearbyPhonesScanner::defaultTiming()
{
    static const Timing timing;
    return timing;
}

QString NearbyPhonesScanner::inviteServiceUUID()
{
    return QStringLiteral("7A1D3C70-9B4E-4F8A-A6D2-5E3C1B0F8A21");
}

QString NearbyPhonesScanner::inviteCharacteristicUUID()
{
    return QStringLiteral("7A1D3C71-9B4E-4F8A-A6D2-5E3C1B0F8A21");
}

QByteArray NearbyPhonesScanner::inviteMessage(const QString &code, const QString &name)
{
    return PhonePairingProtocol::compactJson({{QStringLiteral("t"), QStringLiteral("macinvite")},
                                              {QStringLiteral("v"), 1},
                                              {QStringLiteral("name"), name},
                                              {QStringLiteral("code"), code}});
}

// Creates the central on the first call and reuses it afterwards. If the factory returns null, the
// next call tries again. The wish to scan is recorded first, so a radio that is still off starts
// scanning once it reports poweredOn.
void NearbyPhonesScanner::startScanning()
{
    m_wantsScan = true;
    if (m_central) {
        scanIfReady();
    } else if (m_makeCentral) {
        m_central = m_makeCentral();
        if (m_central) {
            PhoneCentral *central = m_central.get();
            connect(central, &PhoneCentral::stateChanged, this, &NearbyPhonesScanner::handleManagerState);
            connect(central, &PhoneCentral::discovered, this, &NearbyPhonesScanner::handleDiscovery);
            connect(central, &PhoneCentral::connected, this, &NearbyPhonesScanner::handleConnected);
            connect(central, &PhoneCentral::failedToConnect, this, &NearbyPhonesScanner::handleConnectionLost);
            connect(central, &PhoneCentral::disconnected, this, &NearbyPhonesScanner::handleConnectionLost);
            connect(central, &PhoneCentral::lost, this, &NearbyPhonesScanner::handleLost);
            connect(central, &PhoneCentral::inviteServiceDiscovered, this,
                    &NearbyPhonesScanner::handleServiceDiscovered);
            connect(central, &PhoneCentral::inviteCharacteristicDiscovered, this,
                    &NearbyPhonesScanner::beginInviteWrites);
            connect(central, &PhoneCentral::chunkWritten, this, &NearbyPhonesScanner::handleChunkWritten);
            // A state reached before the connections above were made has sent its signal unheard,
            // so it is handled here. An unknown state is left to a later stateChanged.
            if (central->state() != PhoneCentral::State::unknown)
                handleManagerState();
        }
    }
    // Calling start twice replaces the timer, so two of them never run side by side.
    delete m_prune.data();
    m_prune = new QTimer(this);
    m_prune->setInterval(m_timing.pruneInterval);
    connect(m_prune.data(), &QTimer::timeout, this, &NearbyPhonesScanner::removeStalePhones);
    m_prune->start();
}

void NearbyPhonesScanner::scanIfReady()
{
    if (m_wantsScan && m_central && m_central->state() == PhoneCentral::State::poweredOn)
        m_central->startScan();
}

// Translates the central's state for the user interface. Only poweredOff empties the list and only
// poweredOn starts a scan; the other states just change the reported status.
void NearbyPhonesScanner::handleManagerState()
{
    switch (m_central->state()) {
    case PhoneCentral::State::unsupported:
        setBluetooth(BluetoothStatus::unsupported);
        break;
    case PhoneCentral::State::unauthorized:
        setBluetooth(BluetoothStatus::unauthorized);
        break;
    case PhoneCentral::State::poweredOff:
        setBluetooth(BluetoothStatus::off);
        clearPhones();
        break;
    case PhoneCentral::State::poweredOn:
        setBluetooth(BluetoothStatus::on);
        scanIfReady();
        break;
    case PhoneCentral::State::unknown:
    case PhoneCentral::State::resetting:
        setBluetooth(BluetoothStatus::starting);
        break;
    }
}

void NearbyPhonesScanner::handleDiscovery(const QString &id, const QString &localName, const QString &peripheralName,
                                          qint64 rssi)
{
    const int row = rowOf(id);
    if (row >= 0) {
        m_peripherals.insert(id, true);
        // The name in the advertisement wins over the one the system holds for the device.
        const QString name = NameCleaning::displayName(!localName.isEmpty() ? localName : peripheralName,
                                                       kPhoneFallbackName);
        Phone &phone = m_phones[row];
        phone.lastSeen = now();
        // Only roles that really changed are announced. A repeated advertisement with the same
        // name and signal just renews lastSeen, and the view is not redrawn.
        QList<int> roles;
        if (phone.rssi != rssi) {
            phone.rssi = rssi;
            roles.append(NearbyPhonesModel::RssiRole);
        }
        if (phone.name != name) {
            phone.name = name;
            roles.append({Qt::DisplayRole, NearbyPhonesModel::NameRole});
        }
        if (!roles.isEmpty()) {
            const QModelIndex index = m_model.index(row);
            emit m_model.dataChanged(index, index, roles);
        }
        return;
    }
    if (m_phones.size() >= maxPhones) {
        // Full: a newcomer takes the place of the weakest phone, unless that one is as strong or shows an invite
        // (sending, sent or failed): the user tapped it and is reading its result. Only taps make such rows, and a
        // phone that goes silent still expires, so the list stays bounded.
        int weakest = -1;
        for (int i = 0; i < m_phones.size(); ++i) {
            if (!m_invites.contains(m_phones.at(i).id)
                && (weakest < 0 || m_phones.at(i).rssi < m_phones.at(weakest).rssi))
                weakest = i;
        }
        // A larger RSSI is stronger: with the weakest replaceable phone at -80, a newcomer at -70
        // takes its place and one at -80 is turned away. No candidate at all, because each row
        // shows an invite, turns it away too.
        if (weakest < 0 || m_phones.at(weakest).rssi >= rssi)
            return;
        removePhoneAt(weakest);
    }
    m_peripherals.insert(id, true);
    const QString name = NameCleaning::displayName(!localName.isEmpty() ? localName : peripheralName, kPhoneFallbackName);
    // Read after the possible removal above: a list of five that lost one has rows 0 to 3, so the
    // newcomer becomes row 4. New phones go to the end, and rows do not move when their signal
    // changes.
    const int end = int(m_phones.size());
    m_model.beginInsertRows({}, end, end);
    m_phones.append({id, name, rssi, now()});
    m_model.endInsertRows();
    emit phonesChanged();
}

void NearbyPhonesScanner::removeStalePhones()
{
    // With an expiry of 8000 ms and a clock at 20000, the cutoff is 12000: a phone last seen at
    // 11999 goes, one seen at 12000 stays.
    const qint64 cutoff = now() - m_timing.expiry.count();
    // Walking backwards keeps the rows still to be visited in place when one is removed.
    for (int row = int(m_phones.size()) - 1; row >= 0; --row) {
        const Phone &phone = m_phones.at(row);
        if (phone.lastSeen < cutoff && !isSending(phone.id))
            removePhoneAt(row);
    }
}

void NearbyPhonesScanner::handleLost(const QString &id)
{
    // An invite under way ends through its own connection report or timeout.
    const int row = rowOf(id);
    if (row >= 0 && !isSending(id))
        removePhoneAt(row);
}

void NearbyPhonesScanner::removePhoneAt(int row)
{
    // Copied, since the entry it comes from is destroyed by removeAt() below.
    const QString id = m_phones.at(row).id;
    m_model.beginRemoveRows({}, row, row);
    m_phones.removeAt(row);
    m_model.endRemoveRows();
    // Must follow the removal, because forgetPeripheral() keeps an id that still has a row.
    forgetPeripheral(id);
    emit phonesChanged();
}

// An id stays known while it has a row or an invite under way. Each place that ends one of the two
// calls this afterwards, so the last one to end drops the id.
void NearbyPhonesScanner::forgetPeripheral(const QString &id)
{
    if (!m_pending.contains(id) && rowOf(id) < 0)
        m_peripherals.remove(id);
}

bool NearbyPhonesScanner::isSending(const QString &id) const
{
    const auto invite = m_invites.constFind(id);
    return invite != m_invites.constEnd() && invite->kind == InviteState::Kind::sending;
}

// Ends scanning, drops open connections and discards invites without reporting them as failed. The
// central itself is kept for the next startScanning().
void NearbyPhonesScanner::stopScanning()
{
    m_wantsScan = false;
    if (m_central)
        m_central->stopScan();
    delete m_prune.data();
    m_prune.clear();
    if (m_central) {
        // Runs before the clearing below, since m_peripherals is the record of which devices may
        // hold a link.
        for (auto it = m_peripherals.constBegin(); it != m_peripherals.constEnd(); ++it) {
            if (!m_central->isDisconnected(it.key()))
                m_central->cancelConnection(it.key());
        }
    }
    for (const auto &timer : std::as_const(m_timeouts))
        delete timer.data();
    m_timeouts.clear();
    // Emptied before clearPhones(), so that no id is held back for a pending invite.
    m_pending.clear();
    clearPhones();
    m_peripherals.clear();
    if (!m_invites.isEmpty()) {
        m_invites.clear();
        emit invitesChanged();
    }
}

void NearbyPhonesScanner::invite(const QString &phoneId, const QString &code, const QString &name)
{
    // Only a phone still known from discovery can be invited; a tap on one that has just vanished
    // does nothing.
    if (!m_central || !m_peripherals.contains(phoneId))
        return;
    // A second tap while the invite is being written would restart the connection under the running writes.
    const auto current = m_invites.constFind(phoneId);
    if (current != m_invites.constEnd() && current->kind == InviteState::Kind::sending)
        return;
    const QByteArray message = inviteMessage(code, name);
    if (message.isEmpty() || message == "{}")
        return;
    // The whole message waits as a single entry, because the chunk size is known only once
    // connected. Entry and state are both set before connectPhone(), so even an immediate answer
    // finds them.
    m_pending.insert(phoneId, Sending{InviteStep::connecting, {message}});
    setInvite(phoneId, InviteState{InviteState::Kind::sending, {}});
    m_central->connectPhone(phoneId);
    const int row = rowOf(phoneId);
    const QString phoneName = row >= 0 ? m_phones.at(row).name : kPhoneFallbackName;
    startInviteTimeout(phoneId, m_timing.inviteTimeout,
                       phoneName + QStringLiteral(" didn\u2019t answer. Keep it close and try again."));
}

void NearbyPhonesScanner::startInviteTimeout(const QString &id, std::chrono::milliseconds duration,
                                             const QString &message)
{
    // A retry replaces the earlier timeout, which would otherwise cut the new attempt short.
    delete m_timeouts.take(id).data();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id, message] {
        const auto invite = m_invites.constFind(id);
        if (invite != m_invites.constEnd() && invite->kind == InviteState::Kind::sending)
            finishInvite(id, {InviteState::Kind::failed, message});
    });
    m_timeouts.insert(id, timer);
    timer->start(duration);
}

// Returns the invite only if it is at the expected step, else null. This is how late or repeated
// answers are ignored: a second connected report finds the step already at findingService. The
// pointer refers into m_pending and must not be used after that hash changes.
NearbyPhonesScanner::Sending *NearbyPhonesScanner::sendingAt(const QString &id, InviteStep step)
{
    const auto it = m_pending.find(id);
    return it != m_pending.end() && it->step == step ? &it.value() : nullptr;
}

void NearbyPhonesScanner::handleConnected(const QString &id)
{
    Sending *sending = sendingAt(id, InviteStep::connecting);
    if (!sending)
        return;
    // The step advances before the request goes out, so an answer given during the call is
    // accepted.
    sending->step = InviteStep::findingService;
    m_central->discoverInviteService(id);
}

void NearbyPhonesScanner::handleServiceDiscovered(const QString &id, bool found)
{
    Sending *sending = sendingAt(id, InviteStep::findingService);
    if (!sending)
        return;
    // A phone that connects but lacks the service is told apart from an unreachable one: the user
    // is asked to update the app.
    if (!found) {
        finishInvite(id, {InviteState::Kind::failed, kNeedsUpdate});
        return;
    }
    sending->step = InviteStep::findingCharacteristic;
    m_central->discoverInviteCharacteristic(id);
}

void NearbyPhonesScanner::beginInviteWrites(const QString &id, bool haveCharacteristic)
{
    Sending *sending = sendingAt(id, InviteStep::findingCharacteristic);
    if (!sending)
        return;
    if (!haveCharacteristic || sending->pending.isEmpty()) {
        finishInvite(id, {InviteState::Kind::failed, kNeedsUpdate});
        return;
    }
    const QByteArray message = sending->pending.first();
    // The reported length is raised to at least 20, so a central that answers 0 still yields a
    // usable chunk size; a report of 182 is used as it is.
    const int maxLength = std::max(m_central->maximumWriteLength(id), kMinimumWriteLength);
    // The single waiting entry is replaced by its chunks, which writeNextChunk() then uses up from
    // the front.
    sending->pending = PhonePairingProtocol::chunk(message, maxLength);
    sending->step = InviteStep::writing;
    writeNextChunk(id);
}

void NearbyPhonesScanner::handleChunkWritten(const QString &id, bool ok)
{
    if (!sendingAt(id, InviteStep::writing))
        return;
    if (ok)
        writeNextChunk(id);
    else
        finishInvite(id, {InviteState::Kind::failed, kWriteFailed});
}

// Sends one chunk per call, and the next only after the central confirms the last. With three
// chunks, the third confirmation finds the list empty and marks the invite sent, so sent means
// that each write was acknowledged.
void NearbyPhonesScanner::writeNextChunk(const QString &id)
{
    Sending *sending = sendingAt(id, InviteStep::writing);
    if (sending && !sending->pending.isEmpty()) {
        // Taken off the list before the write, so a confirmation arriving during the call moves on
        // to the next chunk.
        const QByteArray chunk = sending->pending.takeFirst();
        m_central->writeInviteChunk(id, chunk);
        return;
    }
    finishInvite(id, {InviteState::Kind::sent, {}});
}

// Serves both failed connects and later disconnects. Only an invite still sending fails here; the
// disconnect that follows a finished one leaves its result alone.
void NearbyPhonesScanner::handleConnectionLost(const QString &id)
{
    const auto invite = m_invites.constFind(id);
    if (invite != m_invites.constEnd() && invite->kind == InviteState::Kind::sending)
        finishInvite(id, {InviteState::Kind::failed, kUnreachable});
}

void NearbyPhonesScanner::finishInvite(const QString &id, const InviteState &state)
{
    if (QTimer *timer = m_timeouts.take(id)) {
        timer->stop();
        // Deferred, because this may run inside that timer's own timeout handler, whose captured
        // id and message are still in use.
        timer->deleteLater();
    }
    // Entry and state are settled before the link is dropped below. Otherwise the resulting
    // disconnect would find the invite still sending and turn a success into a failure.
    m_pending.remove(id);
    setInvite(id, state);
    if (m_central && m_peripherals.contains(id) && !m_central->isDisconnected(id))
        m_central->cancelConnection(id);
    // The phone's row may have gone while the invite ran, for example when Bluetooth was switched
    // off; its id is then released here.
    forgetPeripheral(id);
    // Only a sent mark clears itself. A failed one stays until the phone is invited again or
    // scanning stops.
    if (state.kind == InviteState::Kind::sent) {
        // Each sent mark shows for its full time: the timer of an earlier one to the phone must not clear it.
        delete m_sentLingers.take(id).data();
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id, timer] {
            m_sentLingers.remove(id);
            timer->deleteLater();
            const auto invite = m_invites.constFind(id);
            // A new invite may have begun while the mark was showing; its sending or failed state
            // must survive this timer.
            if (invite != m_invites.constEnd() && invite->kind == InviteState::Kind::sent)
                setInvite(id, std::nullopt);
        });
        m_sentLingers.insert(id, timer);
        timer->start(m_timing.sentLinger);
    }
}

// Stores the state, or removes it when given none. Setting what is already there emits nothing.
void NearbyPhonesScanner::setInvite(const QString &id, const std::optional<InviteState> &state)
{
    const auto current = m_invites.constFind(id);
    const bool had = current != m_invites.constEnd();
    if (state) {
        if (had && *current == *state)
            return;
        m_invites.insert(id, *state);
    } else {
        if (!had)
            return;
        m_invites.remove(id);
    }
    const int row = rowOf(id);
    // An invite can outlive its row, so the model is told only if there is one, while
    // invitesChanged goes out either way.
    if (row >= 0) {
        const QModelIndex index = m_model.index(row);
        emit m_model.dataChanged(index, index, {NearbyPhonesModel::InviteStateRole, NearbyPhonesModel::InviteMessageRole});
    }
    emit invitesChanged();
}

void NearbyPhonesScanner::setBluetooth(BluetoothStatus status)
{
    if (status == m_bluetooth)
        return;
    m_bluetooth = status;
    emit bluetoothChanged();
}

void NearbyPhonesScanner::clearPhones()
{
    // An empty list would give beginRemoveRows() a last row of -1, which is not a valid range.
    if (m_phones.isEmpty())
        return;
    m_model.beginRemoveRows({}, 0, int(m_phones.size()) - 1);
    // The list is emptied between the begin and end calls, as the model requires. The ids are kept
    // aside, because forgetPeripheral() releases them only once their rows are gone.
    const QList<Phone> gone = std::exchange(m_phones, {});
    m_model.endRemoveRows();
    for (const Phone &phone : gone)
        forgetPeripheral(phone.id);
    emit phonesChanged();
}

// Gives the row of a phone, or -1 if it is not listed. Ids are unique, since handleDiscovery()
// appends only after this finds none. Rows shift on removal, so look them up again and do not
// store them.
int NearbyPhonesScanner::rowOf(const QString &id) const
{
    for (int row = 0; row < m_phones.size(); ++row) {
        if (m_phones.at(row).id == id)
            return row;
    }
    return -1;
}
