// What the web view's context menu offers where it is asked for, in Czech; the real menu on
// a real page is in tests/app/window/WebViewTest.cpp.
#include "WebMenu.h"

#include <gtest/gtest.h>

namespace {

// One parameterized case: a name for the output, the context handed to WebMenuEntries, and the
// menu expected back in the flattened form that Flatten produces.
struct TMenuCase {
    const char* Name;
    TWebMenuContext Context;
    // The entries, "-" between groups and "(…)" around a disabled one.
    QStringList Entries;
};

// Lets gtest show a failing case by its Name instead of dumping the bytes of the struct.
void PrintTo(const TMenuCase& menu, std::ostream* out) {
    *out << menu.Name;
}

// Turns the grouped entries into one list so that a whole menu compares in a single EXPECT_EQ. A
// "-" is pushed before a group once anything has been written, so a leading empty group leaves no
// mark, but an empty group after a filled one still adds its own "-".
QStringList Flatten(const QList<QList<TWebMenuEntry>>& groups) {
    QStringList entries;
    for (const QList<TWebMenuEntry>& group : groups) {
        if (!entries.isEmpty())
            entries << QStringLiteral("-");
        for (const TWebMenuEntry& entry : group)
            entries << (entry.Enabled ? entry.Text : QStringLiteral("(%1)").arg(entry.Text));
    }
    return entries;
}

// With selection set, the selected-text group comes first and the link group follows after a "-",
// as the SelectedLink case expects.
TWebMenuContext Link(const char* url, bool selection = false) {
    TWebMenuContext context;
    context.Link = QUrl(QLatin1String(url));
    context.Selection = selection;
    return context;
}

// Selection and CanCut move together here. CanSelectAll is always on, so every edit-box menu ends
// with that entry in a group of its own.
TWebMenuContext EditBox(bool cut, bool copy, bool paste) {
    TWebMenuContext context;
    context.Editable = true;
    context.Selection = cut;
    context.CanCut = cut;
    context.CanCopy = copy;
    context.CanPaste = paste;
    context.CanSelectAll = true;
    return context;
}

class WebMenu : public testing::TestWithParam<TMenuCase> {};

TEST_P(WebMenu, OffersWhatAppliesWhereItWasAskedFor) {
    EXPECT_EQ(Flatten(WebMenuEntries(GetParam().Context)), GetParam().Entries);
}

// The mailto case shows that a link that is no web page offers only the copy entry. The last
// argument names each test after its Name, as in
// WebMenu/WebMenu.OffersWhatAppliesWhereItWasAskedFor/SelectedLink.
INSTANTIATE_TEST_SUITE_P(
    WebMenu, WebMenu,
    testing::Values(
        TMenuCase{"FirstPage", {}, {"(Zpět)", "(Vpřed)", "Obnovit"}},
        TMenuCase{"PageWithHistory",
                  [] {
                      TWebMenuContext context;
                      context.CanGoBack = context.CanGoForward = true;
                      return context;
                  }(),
                  {"Zpět", "Vpřed", "Obnovit"}},
        TMenuCase{"Selection",
                  [] {
                      TWebMenuContext context;
                      context.Selection = true;
                      return context;
                  }(),
                  {"Kopírovat"}},
        TMenuCase{"WebLink",
                  Link("https://crm.velora.example/?record=15"),
                  {"Kopírovat adresu odkazu", "Otevřít odkaz v prohlížeči"}},
        TMenuCase{
            "MailLinkIsNoPage", Link("mailto:jana@velora.example"), {"Kopírovat adresu odkazu"}},
        TMenuCase{"SelectedLink",
                  Link("http://crm.velora.example/", true),
                  {"Kopírovat", "-", "Kopírovat adresu odkazu", "Otevřít odkaz v prohlížeči"}},
        TMenuCase{"EmptyEditBox",
                  EditBox(false, false, true),
                  {"(Vyjmout)", "(Kopírovat)", "Vložit", "-", "Vybrat vše"}},
        TMenuCase{"SelectionInEditBox",
                  EditBox(true, true, false),
                  {"Vyjmout", "Kopírovat", "(Vložit)", "-", "Vybrat vše"}}),
    [](const testing::TestParamInfo<TMenuCase>& info) { return info.param.Name; });

} // namespace
