#pragma once
// Which top-level windows of the screen were made by this process: the ones the window shell
// builds and every one a toolkit opens for them on its own (tooltips, menus, dialogs, drag
// images). A window belongs to the X client that created it, and the server's X-Resource
// extension says which process each local client is; a window manager's frame around a managed
// window is told apart by the window it holds.
#include <X11/Xlib.h>

#include <map>
#include <set>
#include <vector>

namespace vellora::platform::x11 {

class ProcessWindows {
 public:
  // `display` stays owned by the caller and is used on the caller's thread only.
  explicit ProcessWindows(Display* display);

  // False where the server has no X-Resource 1.2 (windows are then known only by their ids).
  bool available() const { return available_; }

  // Learns anew which clients are this process: it may open connections at any time. Call once
  // per picture, before asking about windows.
  void refresh();

  // Whether `top`, a child of the root window, is a window of this process or a frame holding
  // one. `present` lists the root's children now; what is remembered of windows gone is dropped.
  bool made_here(Window top);
  void keep_only(const std::vector<Window>& present);

 private:
  std::set<XID> clients_in(Window top);

  Display* display_;
  bool available_ = false;
  XID resource_mask_ = 0;
  std::set<XID> own_clients_;
  // The clients whose windows each top-level holds: a window's maker never changes, and a frame
  // is mapped only once it holds its window.
  std::map<Window, std::set<XID>> clients_of_top_;
};

}  // namespace vellora::platform::x11
