/*
 * Tells whether a top-level window holds a window made by this process, by comparing the client
 * part of X ids. The constructor learns the id mask, refresh() collects the clients that have this
 * process's pid, and made_here() compares them with the clients found inside a window. Until
 * refresh() has succeeded once, the answer is false. What a window contains is cached until
 * keep_only() drops it.
 */
#include "platform/x11/process_windows.hpp"

#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "platform/x11/connection.hpp"

namespace vellora::platform::x11 {
namespace {

// Window managers put a managed window one or two levels inside their frame; a few levels more
// costs little and the walk stops there, whatever the frame holds.
constexpr int kFrameDepth = 4;
// Bounds the round trips of one walk, since each window visited may cost an XQueryTree.
constexpr size_t kMostWindowsPerFrame = 256;

}  // namespace

ProcessWindows::ProcessWindows(Display* display) : display_(display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XResQueryExtension(display_, &event_base, &error_base) ||
      !XResQueryVersion(display_, &major, &minor) || (major < 1 || (major == 1 && minor < 2))) {
    return;
  }
  // Every client's ids share one mask: the bits that name a resource within its client.
  int count = 0;
  XResClient* clients = nullptr;
  ErrorTrap trap(display_);
  // Xlib's convention here: non-zero is success.
  const Status status = XResQueryClients(display_, &count, &clients);
  const bool failed = trap.finish() != 0 || status == 0;
  if (!failed && count > 0) {
    resource_mask_ = clients[0].resource_mask;
  }
  if (clients != nullptr) {
    XFree(clients);
  }
  // A zero mask would leave ids whole, so no window could be matched to its client.
  available_ = resource_mask_ != 0;
}

void ProcessWindows::refresh() {
  if (!available_) {
    return;
  }
  XResClientIdSpec all{None, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  ErrorTrap trap(display_);
  const Status status = XResQueryClientIds(display_, 1, &all, &count, &ids);
  // Here Success, which is zero, means it worked, the reverse of XResQueryClients.
  if (trap.finish() != 0 || status != Success) {
    if (ids != nullptr) {
      XResClientIdsDestroy(count, ids);
    }
    return;  // the last answer stands
  }
  const pid_t self = getpid();
  own_clients_.clear();
  for (long i = 0; i < count; ++i) {
    if (XResGetClientPid(&ids[i]) == self) {
      // Clearing the masked bits leaves the client's base: with mask 0x1fffff, 0x2400007 becomes
      // 0x2400000. A process with several connections has several entries.
      own_clients_.insert(ids[i].spec.client & ~resource_mask_);
    }
  }
  XResClientIdsDestroy(count, ids);
}

bool ProcessWindows::made_here(Window top) {
  if (!available_ || own_clients_.empty()) {
    return false;
  }
  auto known = clients_of_top_.find(top);
  if (known == clients_of_top_.end()) {
    known = clients_of_top_.emplace(top, clients_in(top)).first;
  }
  return std::any_of(known->second.begin(), known->second.end(),
                     [&](XID client) { return own_clients_.contains(client); });
}

// X ids can be reused, so an entry kept after its window is gone could describe a different one.
void ProcessWindows::keep_only(const std::vector<Window>& present) {
  std::erase_if(clients_of_top_, [&](const auto& entry) {
    return std::find(present.begin(), present.end(), entry.first) == present.end();
  });
}

// Walks breadth first, so the cap cuts off the deepest windows first. The top has depth 0 and
// windows at depth 3 are counted but not opened, which makes four levels.
std::set<XID> ProcessWindows::clients_in(Window top) {
  std::set<XID> clients;
  std::deque<std::pair<Window, int>> queue{{top, 0}};
  size_t seen = 0;
  while (!queue.empty() && seen < kMostWindowsPerFrame) {
    const auto [window, depth] = queue.front();
    queue.pop_front();
    ++seen;
    // Recorded before the query, so a window that vanishes still counts.
    clients.insert(window & ~resource_mask_);
    if (depth + 1 >= kFrameDepth) {
      continue;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) {
      continue;  // gone meanwhile
    }
    for (unsigned i = 0; i < count; ++i) {
      queue.emplace_back(children[i], depth + 1);
    }
    if (children != nullptr) {
      XFree(children);
    }
  }
  return clients;
}

}  // namespace vellora::platform::x11
