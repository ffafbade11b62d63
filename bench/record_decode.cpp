// Cost of decoding one room record of near the largest frame size, by shape: the time the network
// thread spends on it and the memory the decoding takes at its peak, as a multiple of the record's size.
//
//   bench_record_decode [payload MiB, default 8]

#include "ProcessMemory.h"
#include "room/RoomRecords.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <malloc.h>

using namespace bench;

namespace {

// A text record whose ignored member holds `unit` repeated to fill about `bytes`.
QByteArray textWithFiller(const QByteArray &unit, qint64 bytes)
{
    const QByteArray head = R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"hi",)"
                            R"("sentAtMillis":1,"x":[)";
    QByteArray filler = unit.repeated(std::max<qint64>(1, (bytes - head.size()) / unit.size()));
    filler.chop(1); // the unit's trailing comma
    return head + filler + "]}";
}

QByteArray largestRoster(qint64 bytes)
{
    const QByteArray head = R"({"v":1,"roomId":"R","participants":[)";
    const QByteArray one = R"({"id":"","name":"","platform":"","isHost":false,"joinedAtMillis":0},)";
    QByteArray list = one.repeated((bytes - head.size()) / one.size());
    list.chop(1);
    return head + list + "]}";
}

QByteArray longText(qint64 bytes)
{
    return R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":")"
           + QByteArray(bytes - 100, 'a') + R"(","sentAtMillis":1})";
}

void resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void measure(const char *name, const QByteArray &payload, bool roster)
{
    constexpr int rounds = 3;
    double bestMs = 1e30;
    double peakMultiple = 0;
    bool accepted = false;
    for (int r = 0; r < rounds; ++r) {
        resetPeak();
        const qint64 before = currentRssKiB();
        QElapsedTimer clock;
        clock.start();
        accepted = roster ? decodeRoomRoster(payload).has_value() : decodeRoomText(payload).has_value();
        bestMs = std::min(bestMs, clock.nsecsElapsed() / 1e6);
        peakMultiple = std::max(peakMultiple, double(peakRssKiB() - before) * 1024 / payload.size());
    }
    std::printf("%-34s %8.2f MiB  %-8s %9.1f ms  peak %6.1f x size\n", name, payload.size() / 1048576.0,
                accepted ? "accepted" : "refused", bestMs, peakMultiple);
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 8;
    const qint64 bytes = mib * 1024 * 1024 - 64;
    measure("nested arrays [[[[]]]],", textWithFiller("[[[[]]]],", bytes), false);
    measure("empty arrays [],", textWithFiller("[],", bytes), false);
    measure("empty objects {},", textWithFiller("{},", bytes), false);
    measure("numbers 0,", textWithFiller("0,", bytes), false);
    measure("strings \"\",", textWithFiller("\"\",", bytes), false);
    measure("one long text", longText(bytes), false);
    measure("largest roster", largestRoster(bytes), true);
    return 0;
}
