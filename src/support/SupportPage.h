#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The pages laid over the main window, one at a time.
enum class SupportPage { Settings, Contact, Privacy, Terms, Zovad };

namespace SupportPages {

// The page's identity in QML and in change tracking: "settings", "contact", "privacy", "terms", "zovad".
QString rawValue(SupportPage page);
// Exact, case-sensitive match of a raw value; anything else is no page.
std::optional<SupportPage> fromRawValue(QStringView text);
// Title shown in the page's header bar.
QString title(SupportPage page);
// The string ids used by the question-mark menu and the About pane's rows.
std::optional<SupportPage> fromWindowId(QStringView id);

} // namespace SupportPages
