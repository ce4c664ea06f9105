#pragma once

#include <QString>

// The machine's name, at most 260 characters; empty when it cannot be had.
QString LocalComputerName();
