#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Gives a window's (or an item's) Controls the appearance's palette, every colour group included,
// and keeps it in step: a window with a palette of its own hands it to every control made later,
// which the application palette alone does not do for controls made after a switch.
class ControlsPalette : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit ControlsPalette(QObject *parent = nullptr);

    QObject *target() const { return m_target; }
    void setTarget(QObject *target);

signals:
    void targetChanged();

private:
    void apply();

    QPointer<QObject> m_target;
};
