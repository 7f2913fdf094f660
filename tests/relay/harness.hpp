#pragma once
// The transport's test harness and its carriages joined in memory, under the names the relay's
// tests use.
#include "carriage/transport/harness.hpp"
#include "carriage/transport/pipe.hpp"

namespace vellora::relay::testing {

using transport::testing::IoHarness;
using transport::testing::mux_pair;
using transport::testing::qmux_pair;
using transport::testing::sleep_for;
using transport::testing::transport_pair;
using transport::testing::until;
using transport::testing::until_sleeping;

}  // namespace vellora::relay::testing
