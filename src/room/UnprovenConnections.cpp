#include "room/UnprovenConnections.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

UnprovenConnections::UnprovenConnections(int perSource) : m_limit(perSource) {}

bool UnprovenConnections::take(const QUuid &peer, qintptr descriptor)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    QHostAddress source;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&storage), &length) == 0)
        source.setAddress(reinterpret_cast<const sockaddr *>(&storage));
    int &count = m_perSource[source];
    if (count >= m_limit) {
        ::close(int(descriptor));
        return false;
    }
    ++count;
    m_source.insert(peer, source);
    return true;
}

void UnprovenConnections::settle(const QUuid &peer)
{
    const auto it = m_source.constFind(peer);
    if (it == m_source.cend())
        return;
    const auto count = m_perSource.find(*it);
    if (count != m_perSource.end() && --*count <= 0)
        m_perSource.erase(count);
    m_source.erase(it);
}

void UnprovenConnections::clear()
{
    m_source.clear();
    m_perSource.clear();
}

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
