#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>

// Naming of files received from peers. Nothing a peer sends can name a path outside the folder: only the
// last path component is kept, and destinations are created exclusively so an existing file, folder or
// planted link is never written through.
namespace ReceivedFileNaming {

// Longest file name (in UTF-8 bytes) most Linux file systems take.
constexpr int maxNameBytes = 255;

// The peer's raw name bytes reduced to a safe base name: invalid UTF-8 and names holding U+0000 become
// "file"; control and bidi characters are removed; then only the last path component is kept, "", "."
// and ".." become "file", and a leading dot becomes "_" so no received file is hidden.
QString cleanName(const QByteArray &rawUtf8);

// Candidate n of a name: n = 0 is the name itself, then "base (n).ext"; shortened at a UTF-8 boundary,
// keeping the extension, so it fits in maxNameBytes.
QString candidateName(const QString &name, int n);

// A received file in progress. It is written under a hidden name in the folder and takes its own name
// only once it is whole, so a file cut off by a full disk, a reset or a lost sender never looks complete.
// It holds a lock on the hidden file until then, which tells its partial from one left by a process that
// died.
class IncomingFile
{
public:
    // Removes the hidden partial files in folder that no live process holds (on the folder's first start
    // in this process, then at most once a minute), then creates this one exclusively; null on failure,
    // with the reason in *error.
    static std::unique_ptr<IncomingFile> create(const QString &folder, const QString &name, QString *error);
    // Removes the hidden file unless it was finished.
    ~IncomingFile();
    IncomingFile(const IncomingFile &) = delete;
    IncomingFile &operator=(const IncomingFile &) = delete;

    QFile &file() { return *m_file; }
    qint64 written() const { return m_written; }
    // Writes all of data; false on a write error (the reason is in file().errorString()).
    bool write(const char *data, qint64 size);

    // Moves the file to the first free candidate of its name (the plain name first), never replacing
    // anything, and closes it. A candidate shaped like a hidden partial counts as taken, so no finished
    // file is ever swept away as abandoned.
    // The final path; nothing on failure, with the reason in *error (the hidden file is then removed).
    std::optional<QString> finish(QString *error);

private:
    IncomingFile(const QString &folder, const QString &name, std::unique_ptr<QFile> file);

    QString m_folder;
    QString m_name;
    std::unique_ptr<QFile> m_file;
    qint64 m_written = 0;
    bool m_finished = false;
};

} // namespace ReceivedFileNaming
