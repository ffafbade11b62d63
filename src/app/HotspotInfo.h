#pragma once

#include "room/HotspotController.h"

#include <QObject>

// What the start screen asks of this machine's hotspot, read afresh on every call.
class HotspotInfo : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE bool isSharingOn() const { return ::isSharingOn(); }
    Q_INVOKABLE QString configuredHotspotName() const { return ::configuredHotspotName().value_or(QString()); }
};
