/*
 * Implements the three comparisons behind wuIsNewerVersion. Each answers only "strictly newer", so
 * equal versions never count as an update.
 */
#include "wuVersion.h"

#include <QStringList>
#include <algorithm>

namespace {

int ComponentValue(const QString& text) {
    bool ok = false;
    // Base 10, with any failure, including overflow, mapped to 0: "1.x" compares as "1.0".
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool IsNewerStandard(const QString& installed, const QString& offered) {
    const QStringList a = installed.split(QLatin1Char('.'));
    const QStringList n = offered.split(QLatin1Char('.'));
    // Walks to the end of the longer list and pads the shorter one with zeros: "1.2" against
    // "1.2.1" first differs in the third component, where 1 > 0, so the offered version is newer.
    for (qsizetype i = 0; i < std::max(a.size(), n.size()); ++i) {
        const int ai = i < a.size() ? ComponentValue(a[i]) : 0;
        const int ni = i < n.size() ? ComponentValue(n[i]) : 0;
        if (ni != ai)
            return ni > ai;
    }
    return false;
}

bool IsNewerNumber(const QString& installed, const QString& offered) {
    bool ok = false;
    const double a = installed.toDouble(&ok);
    // An installed version that cannot be read makes no offered version newer.
    if (!ok)
        return false;
    const double n = offered.toDouble(&ok);
    return ok && n > a;
}

} // namespace

bool wuIsNewerVersion(const QString& installed, const QString& offered, TwuVersionFormat format) {
    switch (format) {
    case vfStandard:
        return IsNewerStandard(installed, offered);
    case vfString:
        return QString::compare(offered, installed, Qt::CaseSensitive) > 0;
    case vfNumber:
        return IsNewerNumber(installed, offered);
    }
    return false;
}
