// A room session's frame splitter and dispatcher fed an arbitrary stream in arbitrary read sizes, with
// files accepted into a scratch folder that is emptied after every run. No file may land outside it.
#include "FuzzInput.h"
#include "room/FrameDispatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
const QString &scratchFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz-session-XXXXXX"));
    static const QString path = QFileInfo(dir.path()).canonicalFilePath();
    return path;
}

void checkInside(const QString &path)
{
    FUZZ_CHECK(QFileInfo(path).absolutePath() == scratchFolder());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t mode = input.takeByte();
    const QByteArray stream = input.rest();
    const QString folder = scratchFolder();
    FUZZ_CHECK(!folder.isEmpty());

    SessionCallbacks callbacks;
    callbacks.onIncomingFileComplete = [](const QUuid &, const QString &path) { checkInside(path); };
    {
        FrameDispatcher dispatcher(callbacks, mode & 1, [folder] { return folder; });
        dispatcher.setAcceptsFiles(mode & 2);
        if (mode & 8)
            dispatcher.limitUntilProven(32); // as a joiner that has not proved the key
        ReadSizes sizes(mode, mode & 4 ? 9 : 500);
        qsizetype fed = 0;
        while (fed < stream.size()) {
            const qsizetype take = std::min<qsizetype>(sizes.next(), stream.size() - fed);
            const FrameDispatcher::Status status = dispatcher.feed(QByteArrayView(stream).sliced(fed, take));
            fed += take;
            if (status != FrameDispatcher::Status::ok)
                break;
            FUZZ_CHECK(dispatcher.bufferedBytes() <= 5 + qsizetype(dispatcher.payloadLimit()));
        }
        dispatcher.abandonIncoming(QStringLiteral("end of stream"));
    }

    QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // Joined by hand: QDir::filePath would take a name starting with ':' for a resource path.
        const QString path = folder + QLatin1Char('/') + entry;
        checkInside(path);
        QFile::remove(path);
    }
    return 0;
}
