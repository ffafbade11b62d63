#pragma once

#include "app/kit/AppAppearance.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class PortalColorScheme;
class QPalette;
class QQmlEngine;
class QJSEngine;

// The appearance the whole application is drawn in: the applied setting and, while that is
// "system", the desktop's colour scheme. Every colour of the palette follows `dark`.
class Appearance : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString applied READ appliedRawValue NOTIFY appliedChanged)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)

public:
    // The one process-wide instance; made on first use, owned by the application object.
    static Appearance *instance();
    static Appearance *create(QQmlEngine *, QJSEngine *);

    AppAppearance applied() const { return m_applied; }
    QString appliedRawValue() const { return appearance::rawValue(m_applied); }
    bool systemDark() const { return m_systemDark; }
    bool isDark() const;

    // Applies an appearance to the whole application; does not store it.
    void applyAppearance(AppAppearance appearance);
    // Same, from a stored string: anything but the three raw values means "system".
    Q_INVOKABLE void applyAppearance(const QString &rawValue);

    // The desktop's scheme while following the system; the portal reader feeds it.
    void setSystemDark(bool dark);

    // The Controls' palette of an appearance, every colour group included.
    static QPalette controlsPalette(bool dark);

signals:
    void appliedChanged();
    void systemDarkChanged();
    void darkChanged();

private:
    explicit Appearance(QObject *parent);
    void update(AppAppearance applied, bool systemDark);
    void applyControlsPalette();

    AppAppearance m_applied = AppAppearance::System;
    bool m_systemDark = false;
    bool m_dark = false;
    PortalColorScheme *m_portal = nullptr;
};
