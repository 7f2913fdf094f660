#include <cstdio>

#include "base/log.hpp"

int main() {
  vellora::log::install();
  vellora::log::info("tessivar", "starting");
  return 0;
}
