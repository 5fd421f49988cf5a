// fwadmin move: entries moved between areas, each under its intent
// (admin/moveintent.h); the steps are in doc/architecture.md ("Moving
// entries between areas").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/areadata.h"
#include "admin/installation.h"
#include "admin/moveintent.h"

namespace fw::admin {

// The entries of an area read for a plan (move, purge): as ReadAreaContents
// reads them, and with `dryRun` without writing a byte (what a killed run
// left is read as finished).
bool ReadAreaForPlan(const Area& area, bool longDescriptions, bool dryRun, AreaContents& out, std::string& error);

}  // namespace fw::admin
