#pragma once

#include <QString>

enum TwuVersionFormat { vfStandard = 0, vfString = 1, vfNumber = 2 };

// Whether the offered version is newer than the installed one:
// - vfStandard: numeric components separated by "."; one that is not a
//   number counts as 0, and so does a missing one ("1.2" equals "1.2.0");
// - vfString: the texts in the order of their UTF-16 code units;
// - vfNumber: both read as decimal numbers with "." as the separator; false
//   when either is not such a number.
bool wuIsNewerVersion(const QString& installed, const QString& offered, TwuVersionFormat format);
