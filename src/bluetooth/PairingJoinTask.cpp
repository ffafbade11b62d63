/*
 * Runs the joiner's job and turns its result into joined or automaticJoinFailed; a separate call
 * then polls the interface for a join made by hand. One single-shot timer paces the polls, and
 * poll() re-arms it only when it has nothing to report.
 */
#include "bluetooth/PairingJoinTask.h"

#include "bluetooth/MacWiFiJoiner.h"

PairingJoinTask::PairingJoinTask(MacWiFiJoiner *joiner, const WiFiStatus *wifi, QString ssid, QString password,
                                 Polling polling, QObject *parent)
    : QObject(parent), m_joiner(joiner), m_wifi(wifi), m_ssid(std::move(ssid)), m_password(std::move(password)),
      m_polling(polling)
{
    m_poll.setSingleShot(true);
    m_poll.setInterval(m_polling.interval);
    connect(&m_poll, &QTimer::timeout, this, &PairingJoinTask::poll);
}

PairingJoinTask::~PairingJoinTask() = default;

void PairingJoinTask::start()
{
    if (!m_joiner) {
        QTimer::singleShot(0, this, &PairingJoinTask::automaticJoinFailed);
        return;
    }
    m_job = m_joiner->join(m_ssid, m_password);
    connect(m_job.get(), &WiFiJoin::finished, this, &PairingJoinTask::automaticJoinFinished);
}

void PairingJoinTask::automaticJoinFinished()
{
    // The job reports from inside its own signal: let it go only once control has left it.
    WiFiJoin *job = m_job.release();
    job->deleteLater();
    // m_job is already empty here, so a handler that calls stop() cannot delete the job
    // mid-signal.
    if (const auto &address = job->address())
        emit joined(*address);
    else
        emit automaticJoinFailed();
}

void PairingJoinTask::stop()
{
    m_job.reset();
    m_poll.stop();
}

void PairingJoinTask::watchForManualJoin()
{
    m_interface = m_wifi ? m_wifi->interfaceName() : QStringLiteral("wlan0");
    m_before = m_wifi ? m_wifi->ipv4Address(m_interface) : std::nullopt;
    m_count = 0;
    m_poll.start();
}

void PairingJoinTask::poll()
{
    const std::optional<QString> address = m_wifi ? m_wifi->ipv4Address(m_interface) : std::nullopt;
    const std::optional<QString> current = m_wifi ? m_wifi->currentNetworkName() : std::nullopt;
    // An address the interface already had proves nothing by itself: either it has changed or the
    // network name matches.
    if (address && (current == m_ssid || !m_before || *address != *m_before)) {
        emit manualJoinSeen(*address);
        return;
    }
    // Counted after the check, so the last poll can still succeed; the default 180 polls at 1000
    // ms give about three minutes.
    if (++m_count >= m_polling.count) {
        emit manualJoinTimedOut();
        return;
    }
    m_poll.start();
}
