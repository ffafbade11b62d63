#include "room/ReceivedFileNaming.h"

#include "room/Frames.h"
#include "room/NameCleaning.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    // A leading dot would hide the file from the user's file manager, though the room shows it as received.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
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

// Whether anything (a file, a folder, a link, dangling or not) is at path.
bool occupied(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The first candidate of name from n on that the listing does not hold.
int firstUnlisted(const QSet<QString> &listing, const QString &name, int n)
{
    while (n < maxAttempts && listing.contains(candidateName(name, n)))
        ++n;
    return n;
}

// The next " (n)" to try per name in the folder in use, so a folder full of taken names is not searched
// name by name for every file. It only shortens the search once the plain name is taken, and is trusted
// only while the last name it gave is still there; every move is still exclusive, so a name taken behind
// its back only costs one more try.
class NameBook
{
public:
    // Where to go on once the plain name of name is taken; 0: search from the start.
    int remembered(const QString &folder, const QString &name)
    {
        QMutexLocker lock(&m_mutex);
        useFolder(folder);
        const int next = m_next.value(name, 0);
        if (next > 1 && !occupied(pathIn(folder, candidateName(name, next - 1)))) {
            m_next.remove(name); // the folder changed under it
            return 0;
        }
        return next;
    }

    void placed(const QString &folder, const QString &name, int n)
    {
        QMutexLocker lock(&m_mutex);
        useFolder(folder);
        if (m_next.size() >= maxRemembered)
            m_next.clear();
        // The plain name says nothing about the numbered ones: a number remembered for them stays.
        m_next.insert(name, std::max(m_next.value(name, 0), n + 1));
    }

private:
    static constexpr int maxRemembered = 10000;

    void useFolder(const QString &folder)
    {
        if (folder == m_folder)
            return;
        m_folder = folder;
        m_next.clear();
    }

    QMutex m_mutex;
    QString m_folder;
    QHash<QString, int> m_next;
};

NameBook &nameBook()
{
    static NameBook book;
    return book;
}

// Hidden partial files: ".incoming-" and 32 hexadecimal digits, then ".part".
constexpr char partialPrefix[] = ".incoming-";
constexpr char partialSuffix[] = ".part";
constexpr qsizetype partialIdLength = 32;

QString partialName()
{
    return QLatin1String(partialPrefix) + QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128))
           + QLatin1String(partialSuffix);
}

bool isPartialName(const char *name)
{
    const size_t prefix = sizeof partialPrefix - 1;
    const size_t suffix = sizeof partialSuffix - 1;
    if (std::strlen(name) != prefix + partialIdLength + suffix || std::strncmp(name, partialPrefix, prefix) != 0
        || std::strcmp(name + prefix + partialIdLength, partialSuffix) != 0)
        return false;
    return std::all_of(name + prefix, name + prefix + partialIdLength,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isPartialName(const QString &name)
{
    return isPartialName(QFile::encodeName(name).constData());
}

// A lock on the whole file held by this open file description, so it tells a live writer apart even
// within one process. False when another description holds a conflicting lock, or locks are not to be had.
bool lockWhole(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the hidden partial files in folder that no live process is writing: those left by one that died.
void removeAbandonedPartials(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (!isPartialName(entry->d_name))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened, named;
        // A writer holds its lock from creation to its end; a file nobody locks belongs to no live process.
        // The lock is kept until the file is gone, so a writer that created it meanwhile sees the loss.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lockWhole(fd, F_RDLCK)
            && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Whether a file start in folder should look for abandoned partials. Listing a crowded folder costs far
// more than a file start, so a folder is looked at on its first start in this process, then at most once
// a minute: what a process left when it died goes at the latest a minute later.
bool sweepDue(const QString &folder)
{
    static QMutex mutex;
    static QString lastFolder;
    static std::chrono::steady_clock::time_point lastSweep;
    constexpr auto interval = std::chrono::minutes(1);
    QMutexLocker lock(&mutex);
    const auto now = std::chrono::steady_clock::now();
    if (folder == lastFolder && now - lastSweep < interval)
        return false;
    lastFolder = folder;
    lastSweep = now;
    return true;
}

} // namespace

std::unique_ptr<IncomingFile> IncomingFile::create(const QString &folder, const QString &name, QString *error)
{
    if (sweepDue(folder))
        removeAbandonedPartials(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto file = std::make_unique<QFile>(pathIn(folder, partialName()));
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            *error = file->errorString();
            return nullptr;
        }
        const int fd = file->handle();
        if (!lockWhole(fd, F_WRLCK) && errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP) {
            file->close(); // another process's sweep holds it and removes it
            continue;
        }
        // Created and locked apart: a sweep may have removed the file in between.
        struct stat opened, named;
        if (::fstat(fd, &opened) != 0
            || ::lstat(QFile::encodeName(file->fileName()).constData(), &named) != 0 || !sameFile(opened, named)) {
            file->close();
            continue;
        }
        return std::unique_ptr<IncomingFile>(new IncomingFile(folder, name, std::move(file)));
    }
    *error = qt_error_string(EAGAIN);
    return nullptr;
}

IncomingFile::IncomingFile(const QString &folder, const QString &name, std::unique_ptr<QFile> file)
    : m_folder(folder), m_name(name), m_file(std::move(file))
{
}

IncomingFile::~IncomingFile()
{
    if (!m_finished) {
        QFile::remove(m_file->fileName());
        m_file->close();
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
    // The file stays open, and so locked, until it has its own name: a sweep never takes a whole file.
    const auto place = [this, error](int n) -> std::optional<int> {
        const QString candidate = candidateName(m_name, n);
        // A peer may send a name shaped like a hidden partial; a sweep would take that file for an abandoned
        // one, so such a name counts as taken.
        if (isPartialName(candidate))
            return EEXIST;
        const int result = moveNoReplace(m_file->fileName(), pathIn(m_folder, candidate));
        if (result == 0 || result == EEXIST)
            return result;
        *error = qt_error_string(result);
        return std::nullopt;
    };
    const auto done = [this](int n) {
        m_finished = true;
        m_file->close();
        nameBook().placed(m_folder, m_name, n);
        return pathIn(m_folder, candidateName(m_name, n));
    };

    // The plain name first; only once it is taken do the numbers count.
    auto result = place(0);
    if (!result)
        return std::nullopt;
    if (*result == 0)
        return done(0);
    int n = nameBook().remembered(m_folder, m_name);
    QSet<QString> listing;
    bool listed = false;
    if (n < 1) {
        listing = entryNames(m_folder);
        listed = true;
        n = firstUnlisted(listing, m_name, 1);
    }
    while (n < maxAttempts) {
        result = place(n);
        if (!result)
            return std::nullopt;
        if (*result == 0)
            return done(n);
        // Taken behind our back: one listing instead of one try per taken name.
        if (!listed) {
            listing = entryNames(m_folder);
            listed = true;
        }
        listing.insert(candidateName(m_name, n));
        n = firstUnlisted(listing, m_name, n + 1);
    }
    *error = qt_error_string(EEXIST);
    return std::nullopt;
}

} // namespace ReceivedFileNaming
