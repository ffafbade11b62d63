/*
 * Records each join request and, when an outcome is set, queues that result so it arrives only
 * after join() has returned the job.
 */
#include "FakeWiFiJoiner.h"

#include <QMetaObject>

std::unique_ptr<WiFiJoin> FakeWiFiJoiner::join(const QString &ssid, const QString &password)
{
    auto job = std::make_unique<WiFiJoin>();
    requests.append({ssid, password, job.get()});
    if (outcome) {
        WiFiJoin *raw = job.get();
        const Outcome result = *outcome;
        // The job is also the context object, so Qt drops the queued call if the caller destroys
        // the job first.
        QMetaObject::invokeMethod(
            raw,
            [raw, result] {
                if (const auto *address = std::get_if<QString>(&result))
                    raw->succeed(*address);
                else
                    raw->fail(std::get<MacWiFiJoiner::Failure>(result));
            },
            Qt::QueuedConnection);
    }
    return job;
}
