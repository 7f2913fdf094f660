/*
 * Checks at compile time that tick lengths round down and that 576 is the last height given
 * BT.601.
 */
#include "capture/frame.hpp"

#include "base/async/mailbox.hpp"
#include "capture/frame_rate_cell.hpp"

namespace vellora::capture {

static_assert(tick_interval(30) == std::chrono::nanoseconds(33'333'333));
static_assert(tick_interval(60) == std::chrono::nanoseconds(16'666'666));
static_assert(colour_space_for_height(576) == ColourSpace::bt601);
static_assert(colour_space_for_height(578) == ColourSpace::bt709);

}  // namespace vellora::capture
