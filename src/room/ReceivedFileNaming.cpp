#include "room/ReceivedFileNaming.h"

#include "room/Frames.h"
#include "room/NameCleaning.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace ReceivedFileNaming {

namespace {

constexpr int maxAttempts = 100000;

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

namespace {

// Moves from to to unless something is at to: 0, or the errno.
int moveNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system that cannot rename exclusively: claim the name exclusively, then move over the claim.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::close(fd);
    if (::rename(source.constData(), target.constData()) == 0)
        return 0;
    const int error = errno;
    ::unlink(target.constData());
    return error;
}

// The names in folder, read in one pass without looking at the files themselves.
QSet<QString> entryNames(const QString &folder)
{
    QSet<QString> names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        names.insert(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    return names;
}

// The names known to be taken in the folder in use, and the next " (n)" to try per name. A file's end
// then costs a few system calls however many names the folder holds; every move is still exclusive,
// so a name taken behind our back only costs one more try.
class NameBook
{
public:
    // The first candidate number worth trying for name in folder.
    int firstTry(const QString &folder, const QString &name)
    {
        QMutexLocker lock(&m_mutex);
        useFolder(folder);
        return m_next.value(name, 0);
    }

    // Candidate n of name was taken: the next number worth trying.
    int nextTry(const QString &folder, const QString &name, int n)
    {
        QMutexLocker lock(&m_mutex);
        useFolder(folder);
        if (!m_listed) {
            // The first collision in this folder: one listing instead of one try per taken name.
            m_taken = entryNames(folder);
            m_listed = true;
        }
        m_taken.insert(candidateName(name, n));
        int next = n + 1;
        while (next < maxAttempts && m_taken.contains(candidateName(name, next)))
            ++next;
        return next;
    }

    void placed(const QString &folder, const QString &name, int n, const QString &placedName)
    {
        QMutexLocker lock(&m_mutex);
        useFolder(folder);
        if (m_next.size() >= maxRemembered)
            m_next.clear();
        m_next.insert(name, n + 1);
        if (m_listed)
            m_taken.insert(placedName);
    }

private:
    static constexpr int maxRemembered = 10000;

    void useFolder(const QString &folder)
    {
        if (folder == m_folder)
            return;
        m_folder = folder;
        m_next.clear();
        m_taken.clear();
        m_listed = false;
    }

    QMutex m_mutex;
    QString m_folder;
    QHash<QString, int> m_next;
    QSet<QString> m_taken;
    bool m_listed = false;
};

NameBook &nameBook()
{
    static NameBook book;
    return book;
}

} // namespace

std::unique_ptr<IncomingFile> IncomingFile::create(const QString &folder, const QString &name, QString *error)
{
    const QString hidden = QStringLiteral(".incoming-%1.part").arg(QUuid::createUuid().toString(QUuid::Id128));
    auto file = std::make_unique<QFile>(pathIn(folder, hidden));
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = file->errorString();
        return nullptr;
    }
    return std::unique_ptr<IncomingFile>(new IncomingFile(folder, name, std::move(file)));
}

IncomingFile::IncomingFile(const QString &folder, const QString &name, std::unique_ptr<QFile> file)
    : m_folder(folder), m_name(name), m_file(std::move(file))
{
}

IncomingFile::~IncomingFile()
{
    if (!m_finished) {
        m_file->close();
        QFile::remove(m_file->fileName());
    }
}

bool IncomingFile::write(const char *data, qint64 size)
{
    if (m_file->write(data, size) != size)
        return false;
    m_written += size;
    return true;
}

std::optional<QString> IncomingFile::finish(QString *error)
{
    m_file->close();
    NameBook &book = nameBook();
    for (int n = book.firstTry(m_folder, m_name); n < maxAttempts;) {
        const QString candidate = candidateName(m_name, n);
        const QString path = pathIn(m_folder, candidate);
        const int result = moveNoReplace(m_file->fileName(), path);
        if (result == 0) {
            m_finished = true;
            book.placed(m_folder, m_name, n, candidate);
            return path;
        }
        if (result != EEXIST) {
            *error = qt_error_string(result);
            return std::nullopt;
        }
        n = book.nextTry(m_folder, m_name, n);
    }
    *error = qt_error_string(EEXIST);
    return std::nullopt;
}

} // namespace ReceivedFileNaming
