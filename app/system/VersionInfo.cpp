#include "VersionInfo.h"

// Builds the version from the four compile-time VELORA_VERSION macros.
TFileVersion OwnFileVersion() {
    return TFileVersion{VELORA_VERSION_MAJOR, VELORA_VERSION_MINOR, VELORA_VERSION_PATCH,
                        VELORA_VERSION_TWEAK};
}

QString FileVersionText(const TFileVersion& version) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version[0])
        .arg(version[1])
        .arg(version[2])
        .arg(version[3]);
}
