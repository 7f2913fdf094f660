#pragma once
// An update that the feed offered and that has not been installed yet.
#include <string>

namespace vellora::update {

struct Available {
  std::string version;
  std::string url;
  std::string signature;
};

}  // namespace vellora::update
