#include "room/ReceivedFileNaming.h"

#include "room/Frames.h"
#include "room/NameCleaning.h"

#include <QDir>
#include <cerrno>
#include <sys/stat.h>

namespace ReceivedFileNaming {

namespace {

constexpr int maxAttempts = 100000;

bool somethingAt(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Longest prefix of text whose UTF-8 form fits in maxBytes.
QString truncateUtf8(const QString &text, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return {};
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = text.mid(i, units).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += units;
    }
    return text.left(i);
}

// folder/name. Not QDir::filePath: it hands back a name that looks absolute as it is, and Qt takes a name
// starting with ':' for a resource path, so a peer's ":x" would leave the folder.
QString pathIn(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

QString cleanName(const QByteArray &rawUtf8)
{
    const auto decoded = Frames::decodeUtf8(rawUtf8);
    if (!decoded)
        return QStringLiteral("file");
    if (decoded->contains(QChar(0)))
        return QStringLiteral("file");
    // Controls and bidi overrides go first, so "a\u202Efdp.exe" cannot pass for a ".pdf".
    QString name = NameCleaning::withoutControls(*decoded);
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("file");
    return name;
}

QString candidateName(const QString &name, int n)
{
    // A leading dot alone (".profile") does not start an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0;
    QString base = hasExtension ? name.left(dot) : name;
    QString extension = hasExtension ? name.mid(dot) : QString(); // with its dot
    const QString suffix = n > 0 ? QStringLiteral(" (%1)").arg(n) : QString();

    qsizetype room = maxNameBytes - suffix.toUtf8().size();
    // An extension too long to leave room for a base is treated as part of the name.
    if (extension.toUtf8().size() > room / 2) {
        base = name;
        extension.clear();
    }
    room -= extension.toUtf8().size();
    if (base.toUtf8().size() > room)
        base = truncateUtf8(base, room);
    return base + suffix + extension;
}

Destination createUnique(const QString &folder, const QString &name)
{
    Destination result;
    for (int n = 0; n < maxAttempts; ++n) {
        result.path = pathIn(folder, candidateName(name, n));
        auto file = std::make_unique<QFile>(result.path);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            result.file = std::move(file);
            return result;
        }
        // Taken (file, folder or link): try the next name. Anything else is a real failure.
        if (!somethingAt(result.path))
            return result;
    }
    return result;
}

QString uniqueDestination(const QString &folder, const QString &name)
{
    for (int n = 0; n < maxAttempts; ++n) {
        const QString path = pathIn(folder, candidateName(name, n));
        if (!somethingAt(path))
            return path;
    }
    return pathIn(folder, candidateName(name, 0));
}

} // namespace ReceivedFileNaming
