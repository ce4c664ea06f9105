#pragma once

#include <QString>
#include <array>

// The four numbers of a file version: major.minor.release.build.
using TFileVersion = std::array<quint16, 4>;

// The running program's own version, compiled in from the build's version.
TFileVersion OwnFileVersion();

// "major.minor.release.build".
QString FileVersionText(const TFileVersion& version = OwnFileVersion());
