#pragma once
// The plain reading of RFC 7396, one linear search of the target per patch key: the reference the
// catalog merge is checked and measured against. Quadratic, so for small inputs only.
#include <algorithm>

#include "base/json.hpp"

namespace vellora::testing {

inline json::Value reference_merge_patch(json::Value target, const json::Value& patch) {
  if (!patch.is_object())
    return patch;
  if (!target.is_object())
    target = json::Value::object();
  for (const auto& member : patch.as_object()) {
    // Named apart, not bound: clang 14 (the fuzz build) cannot capture a structured binding.
    const std::string& key = member.first;
    const json::Value& value = member.second;
    auto& members = target.as_object();
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const json::Member& m) { return m.first == key; });
    if (value.is_null()) {
      if (it != members.end())
        members.erase(it);
    } else if (it != members.end()) {
      it->second = reference_merge_patch(std::move(it->second), value);
    } else {
      target.add_member(key, reference_merge_patch(json::Value(), value));
    }
  }
  return target;
}

}  // namespace vellora::testing
