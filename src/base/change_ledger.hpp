#pragma once
// Which parts of a picture (bands of rows) changed after a given picture. Buffers that are
// written over instead of copied whole each record the picture they were last brought up to, and
// need again only the parts changed after it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellora {

class ChangeLedger {
 public:
  // `parts` parts, all last changed by `picture`; pictures count from 1, so a fresh buffer,
  // brought up to none (0), holds every part stale.
  void reset(std::size_t parts, uint64_t picture) { changed_at_.assign(parts, picture); }
  std::size_t size() const { return changed_at_.size(); }

  // Parts [first, end) changed by `picture`; parts past the last are left out.
  void mark(std::size_t first, std::size_t end, uint64_t picture) {
    for (std::size_t p = first; p < end && p < changed_at_.size(); ++p) {
      changed_at_[p] = picture;
    }
  }

  // Whether a buffer brought up to `picture` no longer holds `part` as it is now.
  bool stale(std::size_t part, uint64_t brought_up_to) const {
    return changed_at_[part] > brought_up_to;
  }

  // Calls `copy(first, end)` for each run of parts stale in a buffer brought up to `picture`:
  // changed parts come in runs (lines of text), copied at once.
  template <typename Copy>
  void for_stale_runs(uint64_t brought_up_to, Copy&& copy) const {
    const std::size_t parts = changed_at_.size();
    std::size_t p = 0;
    while (p < parts) {
      if (!stale(p, brought_up_to)) {
        ++p;
        continue;
      }
      std::size_t end = p + 1;
      while (end < parts && stale(end, brought_up_to)) {
        ++end;
      }
      copy(p, end);
      p = end;
    }
  }

 private:
  std::vector<uint64_t> changed_at_;
};

}  // namespace vellora
