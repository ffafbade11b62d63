/*
 * Keeps a set of chosen file paths and reads the listing model to turn rows into paths and back.
 * Each operation looks up the model's role numbers once and uses them for all its rows. Changes go
 * through replace(), or through toggle() for one row, and both raise the revision before emitting
 * changed().
 */
#include "app/room/FileChoice.h"

#include <QUrl>

#include <algorithm>

FileChoice::FileChoice(QObject *parent) : QObject(parent) {}

void FileChoice::setModel(QAbstractItemModel *model)
{
    if (m_model == model)
        return;
    m_model = model;
    emit modelChanged();
    // A choice belongs to the listing it was made in. changed() follows modelChanged(), and only
    // if something was chosen.
    clear();
}

FileChoice::Roles FileChoice::roles() const
{
    // A role the model lacks stays -1, and the row checks then reject every row.
    Roles found;
    if (!m_model)
        return found;
    const QHash<int, QByteArray> names = m_model->roleNames();
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (it.value() == "filePath")
            found.path = it.key();
        else if (it.value() == "fileIsDir")
            found.isDir = it.key();
    }
    return found;
}

bool FileChoice::isFile(int row, const Roles &roles) const
{
    return m_model && roles.path >= 0 && roles.isDir >= 0 && row >= 0 && row < m_model->rowCount()
           && !m_model->data(m_model->index(row, 0), roles.isDir).toBool();
}

QString FileChoice::pathAt(int row, const Roles &roles) const
{
    if (!m_model || roles.path < 0 || row < 0 || row >= m_model->rowCount())
        return {};
    return m_model->data(m_model->index(row, 0), roles.path).toString();
}

bool FileChoice::isFile(int row) const
{
    return isFile(row, roles());
}

QString FileChoice::pathAt(int row) const
{
    return pathAt(row, roles());
}

void FileChoice::replace(QSet<QString> chosen)
{
    // An equal set leaves the revision alone and emits nothing, so bindings are not evaluated
    // again for no reason.
    if (chosen == m_chosen)
        return;
    m_chosen = std::move(chosen);
    ++m_revision;
    emit changed();
}

void FileChoice::clear()
{
    replace({});
}

void FileChoice::chooseOnly(int row)
{
    const Roles r = roles();
    QSet<QString> chosen;
    if (isFile(row, r))
        chosen.insert(pathAt(row, r));
    replace(std::move(chosen));
}

void FileChoice::toggle(int row)
{
    const Roles r = roles();
    if (!isFile(row, r))
        return;
    const QString path = pathAt(row, r);
    // remove() returns false when the path was not in the set, which is the case where it has to
    // be added.
    if (!m_chosen.remove(path))
        m_chosen.insert(path);
    ++m_revision;
    emit changed();
}

void FileChoice::chooseRange(int from, int to, bool add)
{
    const Roles r = roles();
    QSet<QString> chosen = add ? m_chosen : QSet<QString>();
    // From 5 to 2 runs over rows 2 to 5. Only the lower end is clamped; isFile() turns down rows
    // past the end of the listing.
    for (int row = std::max(0, std::min(from, to)), last = std::max(from, to); row <= last; ++row) {
        if (isFile(row, r))
            chosen.insert(pathAt(row, r));
    }
    replace(std::move(chosen));
}

void FileChoice::chooseAll()
{
    // An empty listing gives the range 0 to -1, which still visits row 0; isFile() rejects it and
    // the choice ends up empty.
    chooseRange(0, m_model ? m_model->rowCount() - 1 : -1, false);
}

// Walks the listing rather than the set, which has no order. A chosen file that is no longer
// listed is left out, so the result can be shorter than count().
QStringList FileChoice::urls() const
{
    QStringList listed;
    if (m_chosen.isEmpty())
        return listed;
    const Roles r = roles();
    for (int row = 0, rows = m_model ? m_model->rowCount() : 0; row < rows; ++row) {
        if (isFile(row, r)) {
            const QString path = pathAt(row, r);
            if (m_chosen.contains(path))
                listed.append(QUrl::fromLocalFile(path).toString());
        }
    }
    return listed;
}
