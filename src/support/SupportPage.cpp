/*
 * Translates pages to and from their strings through one constant table, in which a page's enum
 * value is also its row. Window ids are matched separately, and Settings has none.
 */
#include "support/SupportPage.h"

#include <array>

namespace SupportPages {
namespace {

struct Entry {
    SupportPage page;
    const char16_t *raw;
    const char16_t *title;
};

// Rows must stay in enum order, because entry() indexes by value: Privacy is 2 and finds the third
// row.
constexpr std::array<Entry, 5> kPages{{
    {SupportPage::Settings, u"settings", u"Settings"},
    {SupportPage::Contact, u"contact", u"Contact Us"},
    {SupportPage::Privacy, u"privacy", u"Privacy Policy"},
    {SupportPage::Terms, u"terms", u"Terms & Conditions"},
    {SupportPage::Zovad, u"zovad", u"Zovad with Friends"},
}};

const Entry &entry(SupportPage page)
{
    // at() throws std::out_of_range for a value cast from outside the table.
    return kPages.at(static_cast<size_t>(page));
}

} // namespace

QString rawValue(SupportPage page)
{
    return QString::fromUtf16(entry(page).raw);
}

std::optional<SupportPage> fromRawValue(QStringView text)
{
    for (const Entry &e : kPages) {
        if (text == QStringView(e.raw))
            return e.page;
    }
    return std::nullopt;
}

QString title(SupportPage page)
{
    return QString::fromUtf16(entry(page).title);
}

std::optional<SupportPage> fromWindowId(QStringView id)
{
    if (id == u"contact-us")
        return SupportPage::Contact;
    if (id == u"privacy-policy")
        return SupportPage::Privacy;
    if (id == u"terms-and-conditions")
        return SupportPage::Terms;
    if (id == u"zovad-with-friends")
        return SupportPage::Zovad;
    return std::nullopt;
}

} // namespace SupportPages
