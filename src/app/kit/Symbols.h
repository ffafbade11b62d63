#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Maps the symbol names the screens use ("qrcode", "doc.zipper") to glyphs of the icon font
// embedded in the application.
class Symbols : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    static Symbols *instance();
    static Symbols *create(QQmlEngine *, QJSEngine *);

    // The family of the embedded icon font, registered on first use.
    QString fontFamily() const { return m_family; }

    // The glyph text for a symbol name; empty for an unknown name.
    Q_INVOKABLE static QString glyph(const QString &name);
    Q_INVOKABLE static bool has(const QString &name);
    static QStringList names();
    // The code point a name maps to, 0 when unknown.
    static char32_t codePoint(const QString &name);
    // Where the embedded font lives among the resources.
    static QString fontResource();

private:
    explicit Symbols(QObject *parent);
    QString m_family;
};
