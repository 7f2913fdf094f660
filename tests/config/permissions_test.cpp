/*
 * Checks which built-in commands a window may call. A permission table pairs granted commands with
 * window label patterns, which glob_match compares, and allows() answers for a command, a label
 * and whether the page is the program's own. Commands without the built-in prefix are not the
 * table's concern, which is_builtin decides.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include "base/window_labels.hpp"

namespace vellora::config {
namespace {

TEST(Permissions, GlobMatching) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // A star stands for zero or more characters, and the pattern must cover the whole text. In
  // "axxbyyc" the two stars of "a*b*c" take "xx" and "yy"; without the final "c" nothing can
  // match. The last case has many ways to split the run of letters and no match, so a matcher that
  // tries them all would become very slow.
  const Case cases[] = {
      {"overlay-*", "overlay-0", true},
      {"overlay-*", "overlay-", true},
      {"overlay-*", "overlay", false},
      {"overlay-*", "xoverlay-1", false},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*-*", "overlay-12", true},
      {"**", "x", true},
      {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(Permissions, WindowsOfTheProgramMayListenAndDrag) {
  const auto table = permission_table();
  // The table holds one entry for each granted command and denies nothing explicitly; whatever is
  // not granted is refused.
  EXPECT_EQ(table.allowed().size(), granted_builtins().size());
  EXPECT_TRUE(table.denied().empty());
  for (auto label : {"main", "panel", "chat", "overlay-0", "overlay-anything"}) {
    for (auto command : {"shell:event.listen", "shell:event.unlisten", "shell:event.emit",
                         "shell:window.start_dragging", "shell:window.toggle_maximize"}) {
      EXPECT_TRUE(table.allows(command, label, true)) << command << " in " << label;
      // The same command and label are refused once the last argument says that the page is not
      // local, so a remote page gains nothing by being shown in a granted window.
      EXPECT_FALSE(table.allows(command, label, false)) << "remote page, " << label;
    }
  }
  // The labels the program gives its windows are the ones the table grants.
  for (const std::string& label :
       {std::string(window_labels::kMain), std::string(window_labels::kPanel),
        std::string(window_labels::kChat), window_labels::pointer_sheet(0),
        window_labels::pointer_sheet(12)})
    EXPECT_TRUE(table.allows("shell:event.listen", label, true)) << label;
}

TEST(Permissions, EverythingElseIsRefused) {
  const auto table = permission_table();
  // Labels that match none of the four patterns may call no built-in command.
  for (auto label : {"overlay", "settings", "Main", ""}) {
    // "overlay" fails because the pattern includes the hyphen, and "Main" because case matters.
    EXPECT_FALSE(table.allows("shell:event.listen", label, true)) << label;
    EXPECT_FALSE(table.allows("shell:window.start_dragging", label, true)) << label;
  }
  // Operations that change a window, open a dialog or install updates are not granted.
  for (auto command : {"shell:window.close", "shell:window.hide", "shell:window.set_size",
                       "shell:dialog.open", "shell:updater.install", "shell:webview.create"}) {
    // Uses the main window, whose label is granted other commands, so the refusal can only come
    // from the command itself.
    EXPECT_FALSE(table.allows(command, "main", true)) << command;
  }
  EXPECT_EQ(refusal_text("shell:window.close", "main"),
            "shell:window.close not allowed on window main");
}

TEST(Permissions, ProgramCommandsAreOutsideTheTable) {
  EXPECT_TRUE(is_builtin("shell:event.listen"));
  EXPECT_FALSE(is_builtin("go_live"));
  EXPECT_FALSE(is_builtin("environment"));
  // The prefix alone is not enough; the bare word has no colon and command after it.
  EXPECT_FALSE(is_builtin("shell"));
}

}  // namespace
}  // namespace vellora::config
