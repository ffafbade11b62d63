/*
 * Names a phase by looking its number up in the pairing object's meta-object, and passes clipboard
 * and settings requests to the desktop. Settings requests go through one process-wide opener,
 * which can be replaced.
 */
#include "bluetooth/sheet/PairingSheetSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaProperty>

namespace {
PairingSheetSupport::PanelOpener &panelOpener()
{
    static PairingSheetSupport::PanelOpener opener;
    return opener;
}

bool openPanel(SettingsPanel panel)
{
    // An empty std::function tests false, so storing one brings back the desktop's own panels.
    if (const auto &opener = panelOpener())
        return opener(panel);
    return openSettingsPanel(panel);
}
} // namespace

QString PairingSheetSupport::phaseName(QObject *pairing, const QVariant &value) const
{
    const QString idle = QStringLiteral("idle");
    if (!pairing)
        return idle;
    const QMetaObject *meta = pairing->metaObject();
    const int index = meta->indexOfProperty("phase");
    if (index < 0)
        return idle;
    const QMetaProperty property = meta->property(index);
    // Without enum metadata, only a string value can supply the name itself; a number gives idle
    // here.
    if (!property.isEnumType())
        return value.typeId() == QMetaType::QString ? value.toString() : idle;
    bool ok = false;
    const int number = value.toInt(&ok);
    // valueToKey returns null for a number without an enumerator, so that case and a failed
    // conversion both end as idle.
    const char *key = ok ? property.enumerator().valueToKey(number) : nullptr;
    return key ? QString::fromLatin1(key) : idle;
}

void PairingSheetSupport::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

bool PairingSheetSupport::openWiFiSettings() const
{
    return openPanel(SettingsPanel::wifi);
}

void PairingSheetSupport::setPanelOpener(PanelOpener opener)
{
    panelOpener() = std::move(opener);
}
