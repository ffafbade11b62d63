#include "room/UnprovenConnections.h"

#include <QList>
#include <QMutexLocker>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

struct UnprovenConnections::Counts
{
    Counts(int perSource, int all, int evictions)
        : perSourceLimit(perSource), totalLimit(all), evictionLimit(evictions)
    {
    }

    // The oldest place of the address holding the most, if that is more than `fewer`.
    Place *placeToEvict(qsizetype fewer) const
    {
        const QList<Place *> *most = nullptr;
        for (const QList<Place *> &places : perSource) {
            if (places.size() <= fewer)
                continue;
            if (!most || places.size() > most->size()
                || (places.size() == most->size() && places.first()->m_order < most->first()->m_order))
                most = &places;
        }
        return most ? most->first() : nullptr;
    }

    // Stops counting the place against its address.
    void unlist(Place *place)
    {
        const auto places = perSource.find(place->m_source);
        if (places == perSource.end())
            return;
        places->removeOne(place);
        if (places->isEmpty())
            perSource.erase(places);
    }

    const int perSourceLimit;
    const int totalLimit;
    const int evictionLimit;
    mutable QMutex mutex;
    // Places not evicted, per address, oldest first.
    QHash<QHostAddress, QList<Place *>> perSource;
    int total = 0;    // every place not let go, evicted ones included
    int evicting = 0; // evicted places not let go yet
    quint64 taken = 0;
};

UnprovenConnections::Place::Place(std::shared_ptr<Counts> counts, QHostAddress source)
    : m_counts(std::move(counts)), m_source(std::move(source))
{
}

UnprovenConnections::Place::~Place()
{
    QMutexLocker lock(&m_counts->mutex);
    if (m_evicted)
        --m_counts->evicting;
    else
        m_counts->unlist(this);
    --m_counts->total;
}

void UnprovenConnections::Place::onEvicted(std::function<void()> evict)
{
    QMutexLocker lock(&m_counts->mutex);
    if (m_evicted)
        evict();
    else
        m_evict = std::move(evict);
}

bool UnprovenConnections::Place::evicted() const
{
    QMutexLocker lock(&m_counts->mutex);
    return m_evicted;
}

UnprovenConnections::UnprovenConnections(int perSource, int total, int evictionsPending)
    : m_counts(std::make_shared<Counts>(perSource, total, evictionsPending))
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
        Counts &c = *m_counts;
        const qsizetype held = c.perSource.value(source).size();
        bool room = held < c.perSourceLimit && c.total < c.totalLimit;
        // An address holding none may take a place however many wait to close, so reconnecting peers that
        // keep those busy cannot keep a newcomer out; it then holds one, so each address adds at most one
        // beyond the bound until a place of its own is gone.
        if (!room && held < c.perSourceLimit && (c.evicting < c.evictionLimit || held == 0)) {
            if (Place *victim = c.placeToEvict(held)) {
                c.unlist(victim);
                victim->m_evicted = true;
                ++c.evicting;
                if (victim->m_evict)
                    victim->m_evict();
                room = true;
            }
        }
        if (room) {
            auto place = std::make_shared<Place>(m_counts, source);
            place->m_order = ++c.taken;
            c.perSource[source].append(place.get());
            ++c.total;
            return place;
        }
    }
    ::close(int(descriptor));
    return nullptr;
}

int UnprovenConnections::count(const QHostAddress &source) const
{
    QMutexLocker lock(&m_counts->mutex);
    return int(m_counts->perSource.value(source).size());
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
