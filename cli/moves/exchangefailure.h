#pragma once
// Telling a failed status exchange apart: the port itself failing (the link
// is lost) or a reply that could not be used (the kit may answer next time).

#include "link/kit.h"

#include <QString>

bool portFailed(Kit &session, const Kit::Status &status);

// Where the exchange stopped, for a message: "no usable status line", or
// the backend's own words when it gave them.
QString failureText(const Kit::Status &status);

// The input never fell quiet before the exchange: the device keeps sending
// without being asked, which the kit never does. No cable fault.
bool flooded(const Kit::Status &status);

// What to check about a device that floods the port, for the end of a message.
QString floodAdvice();
