#pragma once

#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The desktop's icon for a folder, from the icon theme: the special icon of a well-known folder
// (Downloads, Pictures, home, ...) or the plain folder icon. `found` is false when the theme
// has none, so the page can draw its own.
class FolderIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY iconChanged FINAL)
    Q_PROPERTY(QString iconName READ iconName NOTIFY iconChanged FINAL)
    Q_PROPERTY(bool found READ found NOTIFY iconChanged FINAL)

public:
    explicit FolderIcon(QQuickItem *parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString &path);
    QString iconName() const { return m_name; }
    bool found() const { return !m_name.isEmpty(); }

    void paint(QPainter *painter) override;

    // Theme icon names to try for `path`, best first.
    static QStringList iconNamesFor(const QString &path);

signals:
    void iconChanged();

private:
    QString m_path;
    QString m_name;
    QIcon m_icon;
};
