/*
 * Opens X connections, decides what happens to their errors and answers the monitor questions.
 * connect() installs one process-wide error handler and enters the new display in a mutex-guarded
 * set; the handler looks each failing display up there and either stores the code for the thread
 * or passes the error on. ErrorTrap brackets a batch of requests with two round trips, so that the
 * stored code belongs to that batch alone. The monitor queries build on a RandR version check, and
 * text read from the server is cleaned before it leaves.
 */
#include "platform/x11/connection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <mutex>
#include <set>
#include <span>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "platform/x11/edid.hpp"

namespace vellora::platform::x11 {
namespace {

// Every connection opened here belongs to one thread, so the first error of the current request
// batch is kept per thread. Errors on other connections (the window toolkit's) go to the handler
// that was installed before.
thread_local int trapped_error = 0;
std::mutex& ours_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: captures may outlive static teardown
  return *mutex;
}
std::set<Display*>& ours() {
  static auto* displays = new std::set<Display*>;
  return *displays;
}
XErrorHandler previous_handler = nullptr;

// The lock covers only the lookup, so the earlier handler runs without it. Of several errors in a
// batch the first is kept, since later ones are often only its consequences.
int record_error(Display* display, XErrorEvent* event) {
  bool own = false;
  {
    std::lock_guard lock(ours_mutex());
    own = ours().contains(display);
  }
  if (!own && previous_handler != nullptr) {
    return previous_handler(display, event);
  }
  if (trapped_error == 0) {
    trapped_error = event->error_code;
  }
  return 0;
}

// connect() runs this before it opens a display, because XInitThreads belongs ahead of other Xlib
// calls. The once-flag also keeps a second call from storing record_error as its own previous
// handler, which would recurse without end.
void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previous_handler = XSetErrorHandler(record_error);
  });
}

std::string atom_name(Display* display, Atom atom) {
  char* name = XGetAtomName(display, atom);
  if (name == nullptr) {
    return {};
  }
  // Names come from outside the program: invalid UTF-8 stops here.
  std::string out = unicode::sanitize_utf8(name);
  XFree(name);
  return out;
}

// XRRGetMonitors needs RandR 1.5: a server answering 1.4 is turned down, 1.5 and 2.0 pass.
bool has_monitor_list(Display* display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) &&
         XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

// Only the start of the name counts: "eDP-1" is internal, "DP-1" is not.
bool is_internal_connector(const std::string& output) {
  for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
    if (output.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

std::string output_edid_name(Display* display, RROutput output) {
  // True means the atom is only looked up, not created; without it no output can carry the
  // property.
  const Atom edid = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edid == None) {
    return {};
  }
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so 64 asks for up to 256 bytes, twice the 128-byte base block.
  if (XRRGetOutputProperty(display, output, edid, 0, 64, False, False, AnyPropertyType, &type,
                           &format, &items, &rest, &data) != Success) {
    return {};
  }
  std::string name;
  // Only with format 8 is items a number of bytes, which the span relies on.
  if (data != nullptr && format == 8) {
    name = edid_product_name(std::span<const uint8_t>(data, items));
  }
  if (data != nullptr) {
    XFree(data);
  }
  return name;
}

}  // namespace

DisplayPtr connect() {
  prepare_xlib();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw Error("couldn't open the X display");
  }
  std::lock_guard lock(ours_mutex());
  // Must be in the set before the caller sends requests, or their errors would go to the previous
  // handler.
  ours().insert(display);
  return DisplayPtr(display);
}

void DisplayCloser::operator()(Display* display) const {
  {
    std::lock_guard lock(ours_mutex());
    // Leaves the set before closing: once freed, the same address may come back as somebody else's
    // display, whose errors would then be swallowed here.
    ours().erase(display);
  }
  XCloseDisplay(display);
}

// The sync brings in errors of earlier requests before the code is cleared, so they aren't blamed
// on this batch. The code is shared by the whole thread, so a second trap started before finish()
// wipes what the first has collected.
ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  trapped_error = 0;
}

int ErrorTrap::finish() {
  XSync(display_, False);
  const int code = trapped_error;
  trapped_error = 0;
  return code;
}

std::string error_name(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text[0] != 0 ? std::string(text) : fmt::format("X error {}", code);
}

std::vector<MonitorEntry> query_monitors(Display* display) {
  std::vector<MonitorEntry> out;
  const Window root = DefaultRootWindow(display);
  if (!has_monitor_list(display)) {
    const int screen = DefaultScreen(display);
    const int w = DisplayWidth(display, screen);
    const int h = DisplayHeight(display, screen);
    out.push_back(
        {"screen", {0, 0, w, h}, static_cast<uint32_t>(w), static_cast<uint32_t>(h), true});
    return out;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    MonitorEntry entry;
    entry.device = atom_name(display, m.name);
    entry.rect = {m.x, m.y, m.width, m.height};
    // A negative size becomes 0 here, since the cast would turn -1 into 4294967295; rect keeps the
    // raw numbers.
    entry.width = static_cast<uint32_t>(m.width < 0 ? 0 : m.width);
    entry.height = static_cast<uint32_t>(m.height < 0 ? 0 : m.height);
    entry.primary = m.primary != 0;
    out.push_back(std::move(entry));
  }
  if (monitors != nullptr) {
    XRRFreeMonitors(monitors);
  }
  return out;
}

// Gives one entry per output, so a monitor made of two outputs appears twice under the same
// device. That name is formed as in query_monitors, which lets the two lists be matched.
std::vector<OutputName> query_output_names(Display* display) {
  std::vector<OutputName> out;
  if (!has_monitor_list(display)) {
    return out;
  }
  const Window root = DefaultRootWindow(display);
  // The Current variant returns what the server already knows and doesn't make it probe the
  // connectors again.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) {
    return out;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  for (int i = 0; i < count; ++i) {
    const std::string device = atom_name(display, monitors[i].name);
    for (int o = 0; o < monitors[i].noutput; ++o) {
      const RROutput output = monitors[i].outputs[o];
      XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
      if (info == nullptr) {
        continue;
      }
      const std::string connector =
          unicode::sanitize_utf8(std::string_view(info->name, static_cast<size_t>(info->nameLen)));
      XRRFreeOutputInfo(info);
      out.push_back({device, output_edid_name(display, output), is_internal_connector(connector)});
    }
  }
  if (monitors != nullptr) {
    XRRFreeMonitors(monitors);
  }
  XRRFreeScreenResources(resources);
  return out;
}

// With these masks and the low byte first, pixel 0x00112233 lies in memory as 33 22 11 00: blue,
// green, red, unused. Depth appears only in the message and isn't tested.
void require_bgrx(const XImage* image) {
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst || image->red_mask != 0xff0000 ||
      image->green_mask != 0xff00 || image->blue_mask != 0xff) {
    throw Error(fmt::format("the screen's pixel format ({} bits, depth {}) can't be captured",
                            image->bits_per_pixel, image->depth));
  }
}

}  // namespace vellora::platform::x11
