#include "platform/x11/capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "base/async/affinity.hpp"
#include "base/error.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/excluded_windows.hpp"
#include "platform/x11/grabber.hpp"
#include "platform/x11/process_windows.hpp"

namespace vellora::platform::x11 {
namespace {

// How long a picture may be built from reported changes alone before one is handed out whole:
// Damage is the server's own account of drawing, and this bounds what a change it missed could
// leave behind.
constexpr std::chrono::seconds kWholeEvery{1};

// Premultiplied source over an opaque destination, both BGRA.
inline void blend_over(uint8_t* dst, uint32_t src) {
  const uint32_t alpha = src >> 24;
  if (alpha == 0) {
    return;
  }
  const uint32_t keep = 255 - alpha;
  for (int c = 0; c < 3; ++c) {
    const uint32_t s = (src >> (8 * c)) & 0xff;
    const uint32_t d = dst[c];
    dst[c] = static_cast<uint8_t>(std::min<uint32_t>(255, s + (d * keep + 127) / 255));
  }
}

class X11Capture final : public ScreenCapture {
 public:
  explicit X11Capture(const MonitorEntry& monitor)
      : display_(connect()),
        root_(DefaultRootWindow(display_.get())),
        device_(monitor.device),
        box_(monitor.rect),
        width_(monitor.rect.w),
        height_(monitor.rect.h) {
    Display* d = display_.get();
    if (width_ < 1 || height_ < 1) {
      throw Error(fmt::format("{} has no area", device_));
    }
    // One buffer: a picture stays valid only until the next call, and a second one would keep
    // another whole screen in shared memory for nothing.
    grabber_ = std::make_unique<Grabber>(d, static_cast<uint32_t>(width_),
                                         static_cast<uint32_t>(height_), 1);
    int error_base = 0;
    if (!XDamageQueryExtension(d, &damage_event_, &error_base)) {
      throw Error(fmt::format("capturing {} needs the X server's Damage extension", device_));
    }
    if (!XFixesQueryExtension(d, &fixes_event_, &error_base)) {
      throw Error(fmt::format("capturing {} needs the X server's XFixes extension", device_));
    }
    int major = 0;
    int minor = 0;
    XDamageQueryVersion(d, &major, &minor);
    major = 2;
    XFixesQueryVersion(d, &major, &minor);
    damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
    parts_ = XFixesCreateRegion(d, nullptr, 0);
    int composite_event = 0;
    major = 0;
    minor = 2;
    composite_ = XCompositeQueryExtension(d, &composite_event, &error_base) &&
                 XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2);
    if (composite_) {
      // Automatic redirection keeps the screen as it was while giving every top-level window
      // contents of its own, which is what the picture is rebuilt from where one of our windows
      // lies over it. It ends with this connection.
      ErrorTrap trap(d);
      XCompositeRedirectSubwindows(d, root_, CompositeRedirectAutomatic);
      composite_ = trap.finish() == 0;
    }
    process_windows_ = std::make_unique<ProcessWindows>(d);
    XSync(d, False);
  }

  ~X11Capture() override {
    Display* d = display_.get();
    grabber_.reset();
    if (scratch_attached_) {
      XShmDetach(d, &scratch_);
    }
    if (scratch_.shmaddr != nullptr) {
      XSync(d, False);
      shmdt(scratch_.shmaddr);
    }
    if (composite_) {
      XCompositeUnredirectSubwindows(d, root_, CompositeRedirectAutomatic);
    }
    XFixesDestroyRegion(d, parts_);
    XDamageDestroy(d, damage_);
    XSync(d, False);
  }

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }

  bool closed() override {
    thread_.check("an X screen capture");
    refresh_monitor();
    return gone_;
  }

  std::optional<GrabbedFrame> next_frame() override {
    thread_.check("an X screen capture");
    Display* d = display_.get();
    const auto now = std::chrono::steady_clock::now();
    if (gone_) {
      throw Error(fmt::format("{} isn't connected", device_));
    }
    if (current_width_ != width_ || current_height_ != height_) {
      return GrabbedFrame{nullptr, 0, current_width_, current_height_, now};
    }
    bool changed = first_;
    first_ = false;
    std::vector<PhysicalRect> parts;
    changed = take_damage(parts) || changed;
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    if (cursor != nullptr) {
      if (cursor->x != cursor_x_ || cursor->y != cursor_y_ ||
          cursor->cursor_serial != cursor_serial_) {
        // A pointer that moves on another monitor changes nothing here.
        const int reach = std::max<int>(cursor->width, cursor->height);
        changed = changed || pointer_near(cursor->x, cursor->y, reach) ||
                  pointer_near(cursor_x_, cursor_y_, cursor_reach_);
        cursor_reach_ = reach;
        cursor_x_ = cursor->x;
        cursor_y_ = cursor->y;
        cursor_serial_ = cursor->cursor_serial;
      }
    }
    if (!changed) {
      if (cursor != nullptr) {
        XFree(cursor);
      }
      return std::nullopt;
    }
    GrabbedPixels pixels{};
    std::vector<PhysicalRect> rebuilt;
    try {
      pixels = grabber_->grab(box_.x, box_.y);
      rebuilt = leave_out_own_windows(pixels);
    } catch (...) {
      if (cursor != nullptr) {
        XFree(cursor);
      }
      throw;
    }
    // The areas rebuilt now and the last time, and the pointer where it was drawn and where it is
    // drawn now, change without the server reporting them.
    parts.insert(parts.end(), rebuilt.begin(), rebuilt.end());
    parts.insert(parts.end(), rebuilt_.begin(), rebuilt_.end());
    rebuilt_ = std::move(rebuilt);
    PhysicalRect pointer{};
    unsigned long pointer_serial = 0;
    if (cursor != nullptr) {
      pointer = draw_pointer(*cursor, pixels);
      pointer_serial = cursor->cursor_serial;
      XFree(cursor);
    }
    if (pointer != drawn_pointer_ || pointer_serial != drawn_serial_) {
      parts.push_back(drawn_pointer_);
      parts.push_back(pointer);
      drawn_pointer_ = pointer;
      drawn_serial_ = pointer_serial;
    }
    GrabbedFrame frame{pixels.bgra, pixels.stride, width_, height_, now};
    if (whole_at_ && now - *whole_at_ < kWholeEvery) {
      std::erase_if(parts, [](const PhysicalRect& r) { return r.empty(); });
      frame.changed = std::move(parts);
    } else {
      whole_at_ = now;
    }
    return frame;
  }

 private:
  void refresh_monitor() {
    bool found = false;
    for (const MonitorEntry& m : query_monitors(display_.get())) {
      if (m.device == device_) {
        found = true;
        current_width_ = m.rect.w;
        current_height_ = m.rect.h;
        box_ = m.rect;
        break;
      }
    }
    gone_ = !found;
  }

  // Whether a pointer image `reach` pixels across at (x, y) can show on this monitor.
  bool pointer_near(int x, int y, int reach) const {
    return x >= box_.x - reach && x < box_.right() + reach && y >= box_.y - reach &&
           y < box_.bottom() + reach;
  }

  // Whether the server reported drawing within this monitor since the last call; adds where, in
  // the picture's pixels, to `parts`.
  bool take_damage(std::vector<PhysicalRect>& parts) {
    Display* d = display_.get();
    bool reported = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == damage_event_ + XDamageNotify) {
        reported = true;
      }
    }
    if (!reported) {
      return false;
    }
    XDamageSubtract(d, damage_, None, parts_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, parts_, &count);
    bool inside = false;
    for (int i = 0; i < count; ++i) {
      const PhysicalRect part =
          intersection(PhysicalRect{rects[i].x, rects[i].y, rects[i].width, rects[i].height}, box_);
      if (!part.empty()) {
        inside = true;
        parts.push_back({part.x - box_.x, part.y - box_.y, part.w, part.h});
      }
    }
    if (rects != nullptr) {
      XFree(rects);
    }
    return inside;
  }

  // Answers where the pointer went, in the picture's pixels (empty when it is off this monitor).
  PhysicalRect draw_pointer(const XFixesCursorImage& cursor, const GrabbedPixels& pixels) {
    const int32_t left = cursor.x - cursor.xhot - box_.x;
    const int32_t top = cursor.y - cursor.yhot - box_.y;
    for (int32_t row = 0; row < cursor.height; ++row) {
      const int32_t y = top + row;
      if (y < 0 || y >= height_) {
        continue;
      }
      for (int32_t col = 0; col < cursor.width; ++col) {
        const int32_t x = left + col;
        if (x < 0 || x >= width_) {
          continue;
        }
        // XFixes hands out premultiplied ARGB in a long per pixel.
        const auto src = static_cast<uint32_t>(cursor.pixels[row * cursor.width + col]);
        blend_over(pixels.bgra + static_cast<size_t>(y) * pixels.stride + x * 4, src);
      }
    }
    return intersection(PhysicalRect{left, top, cursor.width, cursor.height},
                        PhysicalRect{0, 0, width_, height_});
  }

  // The top-level window (a child of the root) that holds `window`, or None.
  Window top_level_of(Window window) {
    Display* d = display_.get();
    for (int depth = 0; depth < 64 && window != None; ++depth) {
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, window, &root, &parent, &children, &count)) {
        return None;
      }
      if (children != nullptr) {
        XFree(children);
      }
      if (parent == root_) {
        return window;
      }
      window = parent;
    }
    return None;
  }

  // Answers the areas rebuilt, in the picture's pixels.
  std::vector<PhysicalRect> leave_out_own_windows(const GrabbedPixels& pixels) {
    const std::vector<uint64_t> own = excluded_windows();
    const bool whole_process =
        this_process_excluded_from_capture() && process_windows_->available();
    if ((own.empty() && !whole_process) || !composite_) {
      return {};
    }
    Display* d = display_.get();
    ErrorTrap trap(d);  // windows may vanish at any moment; a vanished window is simply skipped
    std::set<Window> own_tops;
    for (uint64_t w : own) {
      const Window top = top_level_of(static_cast<Window>(w));
      if (top != None) {
        own_tops.insert(top);
      }
    }
    if (whole_process) {
      process_windows_->refresh();
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if ((own_tops.empty() && !whole_process) ||
        !XQueryTree(d, root_, &root, &parent, &children, &count)) {
      trap.finish();
      return {};
    }
    struct Top {
      Window window;
      PhysicalRect box;
      int depth;
      Visual* visual;
      bool own;
    };
    std::vector<Top> stack;  // bottom to top
    bool any_own = false;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable ||
          a.c_class == InputOnly) {
        continue;
      }
      const PhysicalRect box{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
      const bool own_top = own_tops.contains(children[i]) ||
                           (whole_process && process_windows_->made_here(children[i]));
      any_own = any_own || own_top;
      stack.push_back({children[i], box, a.depth, a.visual, own_top});
    }
    if (whole_process) {
      process_windows_->keep_only({children, children + count});
    }
    if (children != nullptr) {
      XFree(children);
    }
    if (!any_own) {
      trap.finish();
      return {};
    }
    std::vector<PhysicalRect> rebuilt;
    for (const Top& hidden : stack) {
      if (!hidden.own) {
        continue;
      }
      const PhysicalRect area = intersection(hidden.box, box_);
      if (area.empty()) {
        continue;
      }
      fill_black(pixels, area);
      rebuilt.push_back({area.x - box_.x, area.y - box_.y, area.w, area.h});
      for (const Top& other : stack) {
        if (!other.own) {
          paint_window(pixels, other, area);
        }
      }
    }
    trap.finish();
    return rebuilt;
  }

  // Shared memory as large as the monitor for reading window contents, made on first use; none
  // where the server refuses it (reads then go through the socket).
  XShmSegmentInfo* scratch() {
    if (scratch_tried_) {
      return scratch_.shmaddr != nullptr ? &scratch_ : nullptr;
    }
    scratch_tried_ = true;
    Display* d = display_.get();
    if (!XShmQueryExtension(d)) {
      return nullptr;
    }
    const size_t bytes = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
    scratch_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (scratch_.shmid < 0) {
      return nullptr;
    }
    void* address = shmat(scratch_.shmid, nullptr, 0);
    shmctl(scratch_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
      return nullptr;
    }
    scratch_.shmaddr = static_cast<char*>(address);
    scratch_.readOnly = False;
    ErrorTrap trap(d);
    XShmAttach(d, &scratch_);
    if (trap.finish() != 0) {
      shmdt(scratch_.shmaddr);
      scratch_.shmaddr = nullptr;
      return nullptr;
    }
    scratch_attached_ = true;
    return &scratch_;
  }

  // The part of a window's own contents within `area`, as an image to be freed with
  // XDestroyImage (its pixels stay in the scratch memory when that was used).
  template <typename T>
  XImage* read_window(const T& top, const PhysicalRect& part, Pixmap contents) {
    Display* d = display_.get();
    const auto w = static_cast<unsigned>(part.w);
    const auto h = static_cast<unsigned>(part.h);
    const int x = part.x - top.box.x;
    const int y = part.y - top.box.y;
    if (XShmSegmentInfo* segment = scratch()) {
      XImage* image = XShmCreateImage(d, top.visual, static_cast<unsigned>(top.depth), ZPixmap,
                                      segment->shmaddr, segment, w, h);
      if (image != nullptr && image->bits_per_pixel == 32 &&
          static_cast<size_t>(image->bytes_per_line) * h <=
              static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4 &&
          XShmGetImage(d, contents, image, x, y, AllPlanes)) {
        return image;
      }
      if (image != nullptr) {
        XDestroyImage(image);
      }
    }
    return XGetImage(d, contents, x, y, w, h, AllPlanes, ZPixmap);
  }

  template <typename T>
  void paint_window(const GrabbedPixels& pixels, const T& top, const PhysicalRect& area) {
    const PhysicalRect part = intersection(top.box, area);
    if (part.empty()) {
      return;
    }
    Display* d = display_.get();
    const Pixmap contents = XCompositeNameWindowPixmap(d, top.window);
    XImage* image = read_window(top, part, contents);
    XFreePixmap(d, contents);
    if (image == nullptr) {
      return;
    }
    if (image->bits_per_pixel == 32) {
      for (int32_t y = part.y; y < part.bottom(); ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(
            image->data + static_cast<size_t>(y - part.y) * image->bytes_per_line);
        uint8_t* dst = pixels.bgra + static_cast<size_t>(y - box_.y) * pixels.stride +
                       static_cast<size_t>(part.x - box_.x) * 4;
        for (int32_t x = 0; x < part.w; ++x) {
          if (top.depth == 32) {
            blend_over(dst + x * 4, src[x]);
          } else {
            std::memcpy(dst + x * 4, &src[x], 4);
            dst[x * 4 + 3] = 0xff;
          }
        }
      }
    }
    XDestroyImage(image);
  }

  void fill_black(const GrabbedPixels& pixels, const PhysicalRect& area) {
    for (int32_t y = area.y; y < area.bottom(); ++y) {
      uint8_t* dst = pixels.bgra + static_cast<size_t>(y - box_.y) * pixels.stride +
                     static_cast<size_t>(area.x - box_.x) * 4;
      for (int32_t x = 0; x < area.w; ++x) {
        dst[x * 4] = dst[x * 4 + 1] = dst[x * 4 + 2] = 0;
        dst[x * 4 + 3] = 0xff;
      }
    }
  }

  DisplayPtr display_;
  // The connection belongs to the thread that uses it.
  async::ThreadAffinity thread_;
  Window root_;
  std::string device_;
  PhysicalRect box_;
  int32_t width_;
  int32_t height_;
  int32_t current_width_ = width_;
  int32_t current_height_ = height_;
  bool gone_ = false;
  bool first_ = true;
  std::unique_ptr<Grabber> grabber_;
  int damage_event_ = 0;
  int fixes_event_ = 0;
  Damage damage_ = None;
  XserverRegion parts_ = None;
  bool composite_ = false;
  std::unique_ptr<ProcessWindows> process_windows_;
  XShmSegmentInfo scratch_{};
  bool scratch_tried_ = false;
  bool scratch_attached_ = false;
  int cursor_x_ = -1;
  int cursor_y_ = -1;
  unsigned long cursor_serial_ = 0;
  int cursor_reach_ = 0;
  // What the last picture handed out holds that the server reports no drawing for.
  PhysicalRect drawn_pointer_{};
  unsigned long drawn_serial_ = 0;
  std::vector<PhysicalRect> rebuilt_;
  std::optional<std::chrono::steady_clock::time_point> whole_at_;
};

}  // namespace

std::unique_ptr<ScreenCapture> open_x11_capture(const MonitorEntry& monitor) {
  return std::make_unique<X11Capture>(monitor);
}

}  // namespace vellora::platform::x11
