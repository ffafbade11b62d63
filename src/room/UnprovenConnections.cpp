#include "room/UnprovenConnections.h"

#include <QMutexLocker>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

struct UnprovenConnections::Counts
{
    Counts(int perSource, int all) : perSourceLimit(perSource), totalLimit(all) {}
    const int perSourceLimit;
    const int totalLimit;
    mutable QMutex mutex;
    QHash<QHostAddress, int> perSource;
    int total = 0;
};

UnprovenConnections::Place::Place(std::shared_ptr<Counts> counts, QHostAddress source)
    : m_counts(std::move(counts)), m_source(std::move(source))
{
}

UnprovenConnections::Place::~Place()
{
    QMutexLocker lock(&m_counts->mutex);
    const auto count = m_counts->perSource.find(m_source);
    if (count != m_counts->perSource.end() && --*count <= 0)
        m_counts->perSource.erase(count);
    --m_counts->total;
}

UnprovenConnections::UnprovenConnections(int perSource, int total)
    : m_counts(std::make_shared<Counts>(perSource, total))
{
}

std::shared_ptr<UnprovenConnections::Place> UnprovenConnections::take(qintptr descriptor)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    QHostAddress source;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&storage), &length) == 0)
        source.setAddress(reinterpret_cast<const sockaddr *>(&storage));
    {
        QMutexLocker lock(&m_counts->mutex);
        int &count = m_counts->perSource[source];
        if (count < m_counts->perSourceLimit && m_counts->total < m_counts->totalLimit) {
            ++count;
            ++m_counts->total;
            return std::make_shared<Place>(m_counts, source);
        }
        if (count == 0)
            m_counts->perSource.remove(source);
    }
    ::close(int(descriptor));
    return nullptr;
}

int UnprovenConnections::count(const QHostAddress &source) const
{
    QMutexLocker lock(&m_counts->mutex);
    return m_counts->perSource.value(source);
}

int UnprovenConnections::total() const
{
    QMutexLocker lock(&m_counts->mutex);
    return m_counts->total;
}

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
