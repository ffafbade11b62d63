// Received-file names: whatever a peer sends, the cleaned name is one safe, visible path component, every
// collision candidate fits a file system name, and the received file lands in the folder.
#include "FuzzInput.h"
#include "room/ReceivedFileNaming.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
const QString &scratchFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz-names-XXXXXX"));
    static const QString path = QFileInfo(dir.path()).canonicalFilePath();
    return path;
}

void checkComponent(const QString &name)
{
    FUZZ_CHECK(!name.isEmpty());
    FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."));
    FUZZ_CHECK(!name.contains(QLatin1Char('/')));
    FUZZ_CHECK(!name.startsWith(QLatin1Char('.')));
    FUZZ_CHECK(!name.contains(QChar(0)));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const int n = input.takeByte() % 40;
    const QByteArray raw = input.rest();

    const QString name = ReceivedFileNaming::cleanName(raw);
    checkComponent(name);
    // The cleaned name may be long; every name actually tried on disk fits.
    const QString candidate = ReceivedFileNaming::candidateName(name, n);
    checkComponent(candidate);
    FUZZ_CHECK(candidate.toUtf8().size() <= ReceivedFileNaming::maxNameBytes);

    // A received file is created hidden in the folder and lands there under a free form of its name.
    const QString folder = scratchFolder();
    QString error;
    auto incoming = ReceivedFileNaming::IncomingFile::create(folder, name, &error);
    if (incoming) {
        FUZZ_CHECK(incoming->write("x", 1));
        const std::optional<QString> path = incoming->finish(&error);
        if (path) {
            FUZZ_CHECK(QFileInfo(*path).absolutePath() == folder);
            QFile::remove(*path);
        }
    }
    return 0;
}
