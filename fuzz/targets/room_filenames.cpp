// Received-file names: whatever a peer sends, the cleaned name is one safe path component, every
// collision candidate fits a file system name, and the created file lies in the folder.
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

    const QString folder = scratchFolder();
    ReceivedFileNaming::Destination destination = ReceivedFileNaming::createUnique(folder, name);
    if (destination.file) {
        FUZZ_CHECK(QFileInfo(destination.path).absolutePath() == folder);
        destination.file->close();
        QFile::remove(destination.path);
    }
    FUZZ_CHECK(QFileInfo(ReceivedFileNaming::uniqueDestination(folder, name)).absolutePath() == folder);
    return 0;
}
