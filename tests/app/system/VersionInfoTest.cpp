#include "VersionInfo.h"

#include "MachineName.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionInfo, FourNumbers) {
    const TFileVersion v{1, 3, 0, 17};
    EXPECT_EQ(FileVersionText(v), QStringLiteral("1.3.0.17"));
    const TFileVersion top{65535, 65535, 65535, 65535};
    EXPECT_EQ(FileVersionText(top), QStringLiteral("65535.65535.65535.65535"));
}

// VELORA_DECLARED_VERSION is read from the text of the top CMakeLists.txt when
// the tests are configured, apart from the project's own version variables.
TEST(VersionInfo, OwnVersionIsTheOneTheProjectDeclares) {
    EXPECT_EQ(FileVersionText(), QStringLiteral(VELORA_DECLARED_VERSION));
}

TEST(VersionInfo, ComputerNameIsBounded) {
    EXPECT_LE(LocalComputerName().size(), 260);
}

} // namespace
