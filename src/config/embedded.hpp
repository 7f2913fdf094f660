#pragma once
// The interface's files compressed into the executable at build time (generated from the
// interface build's output).
#include "config/assets.hpp"

namespace vellora::config {

AssetTable embedded_assets();

}  // namespace vellora::config
