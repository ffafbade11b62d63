/*
 * Turns symbol names into one-character strings of an icon font and registers that font with Qt.
 * The look-ups are static and read a hash built from the table on first use, so they need no
 * instance. The font itself is registered only when the constructor runs, on the first call of
 * instance() or create(). Text from glyph() therefore shows as an icon only when drawn in the
 * family that the instance reports.
 */
#include "app/kit/Symbols.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHash>
#include <QJSEngine>
#include <QPointer>

namespace {
// Goes back to null when the application object deletes its child, so instance() never returns a
// dangling pointer.
QPointer<Symbols> s_instance;

struct Mapping
{
    // Read as Latin-1 when the hash is built, so names must stay within that range.
    const char *name;
    // Must not be 0, which codePoint() returns for an unknown name.
    char32_t codePoint;
};

// Symbol name -> Material Icons code point.
constexpr Mapping kMappings[] = {
    {"arrow.down.left.circle.fill", 0xe0b5}, // call_received
    {"arrow.right", 0xe5c8},                 // arrow_forward
    {"arrow.up", 0xe5d8},                    // arrow_upward
    {"arrow.up.forward.app", 0xe89e},        // open_in_new
    {"arrow.up.right", 0xf1e1},              // north_east
    {"at", 0xe0e6},                          // alternate_email
    {"bubble.left.and.bubble.right.fill", 0xe0bf}, // forum
    {"candybarphone", 0xe324},               // phone_android
    {"checkmark", 0xe5ca},                   // check
    {"checkmark.circle.fill", 0xe86c},       // check_circle
    {"chevron.left", 0xe5cb},
    {"chevron.right", 0xe5cc},
    {"doc", 0xe24d},                         // insert_drive_file
    {"doc.on.doc", 0xe14d},                  // content_copy
    {"doc.questionmark", 0xf1c0},            // help_center
    {"doc.richtext", 0xe415},                // picture_as_pdf
    {"doc.text", 0xe873},                    // description
    {"doc.text.fill", 0xef42},               // article
    {"doc.zipper", 0xeb2c},                  // folder_zip
    {"dot.radiowaves.left.and.right", 0xe51e}, // sensors
    {"ellipsis.bubble.fill", 0xe625},        // sms
    {"envelope", 0xe0e1},                    // mail_outline
    {"envelope.fill", 0xe158},               // mail
    {"envelope.open.fill", 0xe151},          // drafts
    {"exclamationmark.circle.fill", 0xe000}, // error
    {"exclamationmark.triangle.fill", 0xe002}, // warning
    {"eye", 0xe8f4},                         // visibility
    {"eye.slash", 0xe8f5},                   // visibility_off
    {"folder", 0xe2c7},
    {"gearshape", 0xe8b8},                   // settings
    {"globe", 0xe894},                       // language
    {"hand.raised", 0xe764},                 // back_hand
    {"hand.raised.fill", 0xe925},            // pan_tool
    {"heart", 0xe87e},                       // favorite_border
    {"heart.fill", 0xe87d},                  // favorite
    {"info.circle", 0xe88f},                 // info_outline
    {"ipad", 0xe331},                        // tablet_mac
    {"iphone", 0xe32c},                      // smartphone
    {"key.fill", 0xe0da},                    // vpn_key
    {"ladybug.fill", 0xe868},                // bug_report
    {"laptopcomputer", 0xe31e},              // laptop
    {"lightbulb.fill", 0xe0f0},              // lightbulb
    {"link", 0xe157},
    {"location.fill", 0xe569},               // near_me
    {"lock.open", 0xe898},                   // lock_open
    {"music.note", 0xe405},
    {"paperplane.fill", 0xe163},             // send
    {"person.2.wave.2.fill", 0xf223},        // connect_without_contact
    {"person.3.fill", 0xf233},               // groups
    {"person.crop.circle", 0xe853},          // account_circle
    {"personalhotspot", 0xe1e2},             // wifi_tethering
    {"photo", 0xe410},
    {"plus", 0xe145},                        // add
    {"qrcode", 0xef6b},                      // qr_code
    {"questionmark", 0xeb8b},                // question_mark
    {"questionmark.bubble.fill", 0xe94c},    // contact_support
    {"questionmark.circle", 0xe8fd},         // help_outline
    {"rectangle.portrait.and.arrow.right", 0xe9ba}, // logout
    {"safari", 0xe87a},                      // explore
    {"square.and.arrow.up", 0xe6b8},         // ios_share
    {"text.alignleft", 0xe236},              // format_align_left
    {"video", 0xe04b},                       // videocam
    {"wifi", 0xe63e},
    {"wifi.exclamationmark", 0xf063},        // signal_wifi_bad
    {"xmark", 0xe5cd},                       // close
};

// The hash is filled on the first call and only read afterwards; C++ makes that first
// initialisation safe when threads meet in it.
const QHash<QString, char32_t> &table()
{
    static const QHash<QString, char32_t> t = [] {
        QHash<QString, char32_t> h;
        // insert() overwrites, so if a name were listed twice the later row would win.
        for (const auto &m : kMappings)
            h.insert(QString::fromLatin1(m.name), m.codePoint);
        return h;
    }();
    return t;
}
} // namespace

// Creates the instance on demand. The first call belongs after the application object exists: that
// object becomes the parent and deletes the instance, and the constructor uses the font database,
// which needs a GUI application.
Symbols *Symbols::instance()
{
    if (!s_instance)
        s_instance = new Symbols(QCoreApplication::instance());
    return s_instance;
}

// The factory the QML engine calls for a singleton type. It hands over the same object that C++
// code gets from instance(), so both see one font family.
Symbols *Symbols::create(QQmlEngine *, QJSEngine *)
{
    Symbols *s = instance();
    // The application object already owns the instance; without this the engine could delete it as
    // well when it goes away.
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

QString Symbols::fontResource()
{
    return QStringLiteral(":/tandemleaf/fonts/MaterialIcons-Regular.ttf");
}

Symbols::Symbols(QObject *parent) : QObject(parent)
{
    // addApplicationFont() returns -1 when the font cannot be loaded, and the family list then
    // stays empty.
    const int id = QFontDatabase::addApplicationFont(fontResource());
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    // With nothing registered, the fixed name still lets an installed font of that family serve,
    // and m_family is never empty.
    m_family = families.isEmpty() ? QStringLiteral("Material Icons") : families.constFirst();
}

char32_t Symbols::codePoint(const QString &name)
{
    // Matching is exact and case-sensitive: "link" gives 0xe157, "Link" gives 0. value() does not
    // add the missing name to the hash.
    return table().value(name, 0);
}

QString Symbols::glyph(const QString &name)
{
    const char32_t cp = codePoint(name);
    // Zero becomes an empty string rather than a string holding a null character. "link" becomes
    // the single character U+E157.
    return cp ? QString::fromUcs4(&cp, 1) : QString();
}

bool Symbols::has(const QString &name)
{
    return table().contains(name);
}

QStringList Symbols::names()
{
    QStringList out = table().keys();
    // QHash keeps its keys in no fixed order, so sorting is what makes the list the same from one
    // call or run to the next.
    out.sort();
    return out;
}
