#pragma once

#include <orx/il/IlTypes.h>

namespace orx::il {

// How a configuration's responses went since its last clear (CounterSnapshot::counts): how long
// they took from their requests' reception, and those not sent, by reason.
using ResponseCountsView = ResponseCounts;

}  // namespace orx::il
