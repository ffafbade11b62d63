#pragma once

#include "bluetooth/sheet/SettingsPanels.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QJSEngine;
class QQmlEngine;

// What the pairing sheet needs beyond drawing: the name of the service's phase, the clipboard and the desktop's
// settings panels. QML singleton PairingSheetSupport.
class PairingSheetSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using PanelOpener = std::function<bool(SettingsPanel)>;

    using QObject::QObject;

    // The name of the enumerator `value` of `pairing`'s "phase" property ("awaitingApproval", ...); "idle" when
    // there is no such property or value.
    Q_INVOKABLE QString phaseName(QObject *pairing, const QVariant &value) const;
    // Replaces the clipboard's contents with `text`.
    Q_INVOKABLE void copyText(const QString &text) const;
    // Opens the desktop's Wi-Fi settings where it has them ("Open Wi-Fi Settings" and "Location Settings").
    Q_INVOKABLE bool openWiFiSettings() const;

    // Tests see which panels the sheet asks for; an empty opener restores the desktop's.
    static void setPanelOpener(PanelOpener opener);
};
