#pragma once
// The corpus figures of the detector before it read through recognition noise (same corpus, same
// reading path), kept to print beside today's.
#include <array>
#include <string_view>

namespace vellora::secrets::corpus {

struct BeforeFigure {
  std::string_view name;
  double recall;
  double false_positives;
};

inline constexpr std::array<BeforeFigure, 38> kBefore = {{
    {"provider token", 0.808, 0},
    {"cloud key", 0.885, 0},
    {"signed token", 0.202, 0},
    {"URL password", 0.769, 0},
    {"query parameter", 0.875, 0},
    {"assignment", 0.825, 0},
    {"command flag", 0.243, 0},
    {"auth header", 0.816, 0},
    {"cookie", 0.961, 0},
    {"card number", 1.000, 0},
    {"key block", 0.942, 0},
    {"bare token", 0.854, 0},
    {"wrapped value", 0.573, 0},
    {"all secrets", 0.750, 0},
    {"DejaVu Sans Mono dark", 0.759, 0.085},
    {"DejaVu Sans Mono light", 0.741, 0.045},
    {"DejaVu Sans dark", 0.754, 0.098},
    {"DejaVu Sans light", 0.759, 0.125},
    {"Nimbus Mono PS dark", 0.723, 0.121},
    {"Nimbus Mono PS light", 0.763, 0.085},
    {"11 px", 0.780, 0.095},
    {"12 px", 0.744, 0.131},
    {"13 px", 0.726, 0.089},
    {"14 px", 0.762, 0.095},
    {"15 px", 0.744, 0.107},
    {"16 px", 0.708, 0.095},
    {"17 px", 0.768, 0.054},
    {"18 px", 0.768, 0.077},
    {"code", 0, 0.000},
    {"log", 0, 0.000},
    {"shell", 0, 0.000},
    {"prose", 0, 0.000},
    {"UUID path", 0, 0.268},
    {"hash", 0, 0.289},
    {"placeholder", 0, 0.067},
    {"secret handling", 0, 0.215},
    {"key marker", 0, 0.000},
    {"all clean lines", 0, 0.093},
}};

}  // namespace vellora::secrets::corpus
