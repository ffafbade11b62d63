/*
 * Shuts the pairing resources down in a fixed order and stores the observable values, signalling
 * only real changes.
 */
#include "directlink/MacLinkService.h"

namespace directlink {

MacLinkService::MacLinkService(LinkMode mode, QObject *parent) : QObject(parent), mode(mode) {}

MacLinkService::~MacLinkService()
{
    if (authTask)
        authTask->cancel();
    if (inviteTimer)
        inviteTimer->stop();
    if (addressTimer)
        addressTimer->stop();
    if (listener)
        listener->close();
    if (live) {
        // Cuts the signal connections first, so that abort() cannot call back into slots while the
        // service is being destroyed.
        live->disconnect();
        live->abort();
    }
}

void MacLinkService::setState(const State &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void MacLinkService::setQrImage(const std::optional<QImage> &image)
{
    // Unchanged means both unset, or both set with equal pictures.
    if (m_qrImage.has_value() == image.has_value() && (!image || *m_qrImage == *image))
        return;
    m_qrImage = image;
    Q_EMIT qrImageChanged();
}

void MacLinkService::setModeWarning(const std::optional<QString> &warning)
{
    if (m_modeWarning == warning)
        return;
    m_modeWarning = warning;
    Q_EMIT modeWarningChanged();
}

} // namespace directlink
