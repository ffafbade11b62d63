// Naming of received files in a crowded folder: M files already hold a name and its " (n)" forms, then N
// more files of that name arrive. Each arrival goes through the received-file path (hidden file, then
// its final name); the reference finds the first free name by trying every candidate in turn, as a
// plain exclusive open per name would.
//
//   bench_received_names [existing names, default 20000] [arrivals, default 40]

#include "room/ReceivedFileNaming.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

void fill(const QString &folder, const QString &name, int count)
{
    for (int n = 0; n < count; ++n) {
        QFile f(folder + QLatin1Char('/') + ReceivedFileNaming::candidateName(name, n));
        f.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
}

double receivedPath(const QString &folder, const QString &name, int arrivals)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < arrivals; ++i) {
        QString error;
        auto file = ReceivedFileNaming::IncomingFile::create(folder, name, &error);
        if (!file || !file->finish(&error))
            std::fprintf(stderr, "failed: %s\n", qPrintable(error));
    }
    return timer.nsecsElapsed() / 1e9;
}

double linearReference(const QString &folder, const QString &name, int arrivals)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < arrivals; ++i) {
        for (int n = 0;; ++n) {
            QFile f(folder + QLatin1Char('/') + ReceivedFileNaming::candidateName(name, n));
            if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                break;
        }
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int existing = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int arrivals = argc > 2 ? std::atoi(argv[2]) : 40;
    const QString name = QStringLiteral("photo.jpg");

    QTemporaryDir ours;
    QTemporaryDir reference;
    fill(ours.path(), name, existing);
    fill(reference.path(), name, existing);
    const double oursSeconds = receivedPath(ours.path(), name, arrivals);
    const double referenceSeconds = linearReference(reference.path(), name, arrivals);
    std::printf("%d names taken, %d arrivals of the same name\n", existing, arrivals);
    std::printf("received path: %.4f s (%.3f ms per file)\n", oursSeconds, 1000 * oursSeconds / arrivals);
    std::printf("one try per name: %.4f s (%.3f ms per file)\n", referenceSeconds, 1000 * referenceSeconds / arrivals);
    std::printf("ratio reference/received: %.1f\n", referenceSeconds / oursSeconds);
    return 0;
}
