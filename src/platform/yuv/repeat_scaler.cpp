#include "platform/yuv/repeat_scaler.hpp"

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/yuv/area_scale.hpp"
#include "platform/yuv/planes.hpp"

namespace vellora::platform::yuv {
namespace {

bool same_rows(const uint8_t* a, const uint8_t* b, std::size_t bytes) {
  return std::memcmp(a, b, bytes) == 0;
}

// A buffer is written over only once no one else holds it. The count is read without ordering;
// the fence orders this thread's writes after the reads of the thread that let it go last (its
// release of the count is a release operation).
bool let_go(const std::shared_ptr<std::vector<uint8_t>>& buffer) {
  if (!buffer || buffer.use_count() != 1) {
    return false;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// The scaled rows of one band (four luma rows, two of each chroma plane) from one result to
// another.
void copy_band(const Planes<const uint8_t>& from, const Planes<uint8_t>& to, uint32_t band,
               uint32_t width) {
  const std::size_t luma_at = std::size_t{band} * 4 * width;
  std::memcpy(to.y + luma_at, from.y + luma_at, std::size_t{4} * width);
  const std::size_t chroma_at = std::size_t{band} * width;  // two rows of width / 2
  std::memcpy(to.u + chroma_at, from.u + chroma_at, width);
  std::memcpy(to.v + chroma_at, from.v + chroma_at, width);
}

}  // namespace

RepeatScaler::RepeatScaler(uint32_t width, uint32_t height) : width_(width), height_(height) {
  if (width == 0 || height == 0) {
    throw Error(fmt::format("can't scale to a {}x{} picture", width, height));
  }
}

// A band is six luma rows and the three rows of each chroma plane under them, which scale to four
// and two: the area filter's blocks of three rows, whole in every plane.
bool RepeatScaler::in_bands(uint32_t width, uint32_t height) const {
  return width % 6 == 0 && height % 6 == 0 && uint64_t{width} * 2 == uint64_t{width_} * 3 &&
         uint64_t{height} * 2 == uint64_t{height_} * 3;
}

RepeatScaler::Buffer& RepeatScaler::writable(uint64_t& brought_up_to) {
  if (let_go(scaled_)) {
    brought_up_to = scaled_at_;
    return scaled_;
  }
  // The last result is still read (the encoder compares the next picture with it): the one
  // before takes its place, or a new buffer when that too is held.
  if (!let_go(spare_)) {
    spare_ = std::make_shared<std::vector<uint8_t>>(i420_size(width_, height_));
    spare_at_ = 0;
  }
  brought_up_to = spare_at_;
  std::swap(scaled_, spare_);
  std::swap(scaled_at_, spare_at_);
  return scaled_;
}

SharedI420 RepeatScaler::scale(SharedI420 source, uint32_t width, uint32_t height) {
  if (!source || source->size() < i420_size(width, height)) {
    throw Error(fmt::format("a {}x{} picture needs {} bytes, not {}", width, height,
                            i420_size(width, height), source ? source->size() : 0));
  }
  if (!in_bands(width, height)) {
    source_.reset();
    scaled_.reset();
    spare_.reset();
    return std::make_shared<const std::vector<uint8_t>>(
        scale_i420({source->data(), width, height}, width_, height_));
  }
  const bool follows = source_ && source_width_ == width && source_height_ == height;
  if (!follows) {
    // Nothing kept is of this size: every band is scaled from this picture.
    scaled_.reset();
    spare_.reset();
    picture_ = 0;
    bands_.reset(height / 6, 0);
  }
  ++picture_;
  const auto from = planes_of(source->data(), width, height);
  const uint32_t chroma_width = width / 2;
  const uint32_t chroma_out = width_ / 2;
  // First which bands this picture changed, so that a picture equal to the last one comes out as
  // the very result the last one did: the encoder then sees the same buffer, and compares nothing.
  std::vector<bool> changed(height / 6, true);
  bool any_changed = !follows;
  if (follows) {
    const auto before = planes_of(source_->data(), width, height);
    for (uint32_t band = 0; band < height / 6; ++band) {
      const std::size_t luma_at = std::size_t{band} * 6 * width;
      const std::size_t chroma_at = std::size_t{band} * 3 * chroma_width;
      const std::size_t chroma_bytes = std::size_t{3} * chroma_width;
      changed[band] = !same_rows(from.y + luma_at, before.y + luma_at, std::size_t{6} * width) ||
                      !same_rows(from.u + chroma_at, before.u + chroma_at, chroma_bytes) ||
                      !same_rows(from.v + chroma_at, before.v + chroma_at, chroma_bytes);
      any_changed = any_changed || changed[band];
    }
  }
  if (!any_changed) {
    source_ = std::move(source);
    scaled_at_ = picture_;
    return scaled_;
  }
  uint64_t brought_up_to = 0;
  Buffer& out = writable(brought_up_to);
  source_ = std::move(source);
  source_width_ = width;
  source_height_ = height;
  const auto to = planes_of(out->data(), width_, height_);
  for (uint32_t band = 0; band < height / 6; ++band) {
    if (!changed[band]) {
      // Stale here, though this picture left it as it was: the last result (now the spare, and
      // up to date) has its rows, which are cheaper to copy than to scale again.
      if (bands_.stale(band, brought_up_to)) {
        copy_band(planes_of(static_cast<const uint8_t*>(spare_->data()), width_, height_), to, band,
                  width_);
      }
      continue;
    }
    bands_.mark(band, band + 1, picture_);
    const std::size_t luma_at = std::size_t{band} * 6 * width;
    const std::size_t chroma_at = std::size_t{band} * 3 * chroma_width;
    for (uint32_t half = 0; half < 2; ++half) {
      const uint8_t* rows = from.y + luma_at + std::size_t{half} * 3 * width;
      uint8_t* dest = to.y + (std::size_t{band} * 4 + half * 2) * width_;
      area_3_to_2_rows(rows, rows + width, rows + 2 * width, width, dest, dest + width_);
    }
    for (const auto& [plane, scaled] : {std::pair{from.u, to.u}, std::pair{from.v, to.v}}) {
      const uint8_t* rows = plane + chroma_at;
      uint8_t* dest = scaled + std::size_t{band} * 2 * chroma_out;
      area_3_to_2_rows(rows, rows + chroma_width, rows + 2 * chroma_width, chroma_width, dest,
                       dest + chroma_out);
    }
  }
  scaled_at_ = picture_;
  return out;
}

}  // namespace vellora::platform::yuv
