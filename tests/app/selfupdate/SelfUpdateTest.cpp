// The pure pieces of the self-update: version order, download address, the update script.
#include "SelfUpdate.h"

#include <gtest/gtest.h>
#include <utility>

namespace {

// The cases pin down how the two versions are compared. "1.3" against "1.03" is not older, so
// numeric parts compare by value. "1.10" against "1.9b" is older because "9b" is not a number, so
// the pair compares as text, where "10" sorts before "9b". "1.4" against "1.3.99" shows that the
// first differing part decides. The twenty-digit pair is beyond 64-bit range, yet it still
// compares by magnitude.
TEST(SelfUpdateVersions, PartsThatAreNotNumbersCompareAsText) {
    struct Case {
        const char* Running;
        const char* Offered;
        bool Older;
    } cases[] = {
        {"1.3", "1.03", false},   {"1.3", "1.004", true},
        {"1.3b", "1.3c", true},   {"1.3", "1.3.a", true},
        {"1.10", "1.9b", true},   {"1.3", "1.3.", false},
        {"2", "10", true},        {"99999999999999999999.1", "100000000000000000000", true},
        {"1.4", "1.3.99", false},
    };
    // Each failure prints its pair, so one bad case does not hide the others.
    for (const Case& c : cases)
        EXPECT_EQ(IsOlderVersion(QLatin1String(c.Running), QLatin1String(c.Offered)), c.Older)
            << c.Running << " against " << c.Offered;
}

TEST(SelfUpdateLocation, SchemeIsAddedOnlyWhenMissing) {
    const std::pair<const char*, const char*> cases[] = {
        {"www.velora.example/velora", "http://www.velora.example/velora"},
        {"http://www.velora.example/velora", "http://www.velora.example/velora"},
        {"HTTPS://www.velora.example/velora", "HTTPS://www.velora.example/velora"},
        {"Http://x", "Http://x"},
        {"httpx://x", "http://httpx://x"},
        {"http:/x", "http://http:/x"},
        {"", "http://"},
    };
    for (const auto& [location, address] : cases)
        EXPECT_EQ(DownloadLocation(QLatin1String(location)), QLatin1String(address)) << location;
}

// The paths hold a space and an apostrophe. Each path is single-quoted, and every inner ' becomes
// '\'' (close the quote, an escaped quote, reopen). 4242 is the process id the script polls with
// kill -0.
TEST(SelfUpdateScripts, PathsAreQuotedAndTheRunningExecutableIsReplaced) {
    const QString script = LinuxUpdateScript(QStringLiteral("/home/jan/my work"),
                                             QStringLiteral("/opt/Velora 2/it's/velora"), 4242);
    EXPECT_TRUE(script.startsWith(QStringLiteral("#!/bin/sh\n")));
    // The script checks for these pieces, not for their order: the backup keeps its mode through
    // -p, the new copy is checked with --version under a 20-second timeout, and the download and
    // the script remove themselves.
    for (const char* part : {
             "while kill -0 4242 2>/dev/null",
             "cp -p '/opt/Velora 2/it'\\''s/velora' '/opt/Velora 2/it'\\''s/velora.bak'",
             "cp '/home/jan/my work/velora_new' '/opt/Velora 2/it'\\''s/velora.new'",
             "timeout 20 '/opt/Velora 2/it'\\''s/velora' --version",
             "rm -f '/home/jan/my work/velora_new'\nrm -f '/home/jan/my work/update.sh'\n",
         })
        EXPECT_TRUE(script.contains(QLatin1String(part))) << part << "\n" << script.toStdString();
}

} // namespace
