/*
 * Returns the host name Qt reports, cut to its first 260 characters.
 */
#include "MachineName.h"

#include <QSysInfo>

QString LocalComputerName() {
    return QSysInfo::machineHostName().left(260);
}
