#pragma once

#include "SimSite.h"

namespace pelicote::testing {

// The site of the demo and of `make try`: SALESPRD with 3,000 aged pieces in 60 jobs, HRPRD
// with none, and LEGACY, which is not registered in the recovery catalog and so fails.
SiteDescription demo_site();

}  // namespace pelicote::testing
