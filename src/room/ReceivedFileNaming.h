#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

// Naming of files received from peers. Nothing a peer sends can name a path outside the folder: only the
// last path component is kept, and destinations are created exclusively so an existing file, folder or
// planted link is never written through.
namespace ReceivedFileNaming {

// Longest file name (in UTF-8 bytes) most Linux file systems take.
constexpr int maxNameBytes = 255;

// The peer's raw name bytes reduced to a safe base name: invalid UTF-8 and names holding U+0000 become
// "file"; control and bidi characters are removed; then only the last path component is kept, and "", "."
// and ".." become "file".
QString cleanName(const QByteArray &rawUtf8);

// Candidate n of a name: n = 0 is the name itself, then "base (n).ext"; shortened at a UTF-8 boundary,
// keeping the extension, so it fits in maxNameBytes.
QString candidateName(const QString &name, int n);

struct Destination
{
    std::unique_ptr<QFile> file; // open for writing, unbuffered; null on failure
    QString path;                // the destination, or the last candidate tried on failure
};

// Creates the first free candidate in folder (exclusively) and opens it for writing.
Destination createUnique(const QString &folder, const QString &name);

// The path the next received file called name would get (nothing is created).
QString uniqueDestination(const QString &folder, const QString &name);

} // namespace ReceivedFileNaming
