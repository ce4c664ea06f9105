/*
 * Checks that the built-in help page is in Czech, names the program's files and login terms, and
 * shows the given data folder with HTML special characters escaped.
 */
#include "BuiltInHelp.h"

#include <gtest/gtest.h>

namespace {

TEST(BuiltInHelp, CzechPageNamesTheDataFolderEscaped) {
    const QString page = BuiltInHelpPage(QStringLiteral("/home/<jan>&co/.config/velora"));
    EXPECT_TRUE(page.contains(QStringLiteral("lang=\"cs\"")));
    // The angle brackets and the ampersand of the folder must come out as entities, so the path
    // cannot break the page's markup.
    EXPECT_TRUE(page.contains(QStringLiteral("/home/&lt;jan&gt;&amp;co/.config/velora")));
    for (const char* text : {"data.ini", "historie.dat", "online", "offline", "Přihlásit se",
                             "Zapamatovat heslo", "Uživatel"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(text))) << text;
}

} // namespace
