/*
 * Checks how a command's JSON payload is decoded against its declared arguments, and that the
 * command table matches a list written out here. decode_error runs the lookup, the parse and the
 * decoding for one payload and gives the refusal's text, or an empty text when the payload is
 * accepted, so that accepted and refused payloads can be kept as tables. Plans are handled in two
 * steps: decoding takes the value as it is, and its fields are read later through Args::plan.
 */
#include "app/args.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

#include "base/error.hpp"

namespace vellora::app {
namespace {

// The lookup result is dereferenced unchecked, so the command must be a name that stands in the
// table.
std::string decode_error(std::string_view command, std::string_view payload) {
  try {
    Args::decode(*find_command(command), json::parse(payload));
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

// For an optional argument such as `device`, null and a missing key are both accepted. A list may
// be empty, and the elements of `displays` may themselves be null.
TEST(Args, EveryDeclaredTypeAcceptsItsForms) {
  struct Case {
    const char* command;
    const char* payload;
  };
  // The plan {"title":"x"} passes although it has no start: decoding asks only for the key `plan`,
  // and the fields are checked when the plan is read.
  const Case accepted[] = {
      {"send_code", R"({"email":"a@b.c"})"},
      {"set_mic", R"({"enabled":false})"},
      {"set_mic_device", R"({"device":null})"},
      {"set_mic_device", R"({})"},
      {"set_mic_device", R"({"device":"usb-1"})"},
      {"add_screens", R"({"displays":[null,"monitor:DP-1"]})"},
      {"add_screens", R"({"displays":[]})"},
      {"set_voice_policy", R"({"blocked":["a"],"allowedOnly":null})"},
      {"set_voice_policy", R"({"blocked":[]})"},
      {"set_voice_policy", R"({"blocked":[],"allowedOnly":["b"]})"},
      {"schedule_session", R"({"plan":{"title":"x"}})"},
      {"set_environment", R"({"target":"local"})"},
      {"set_environment", R"({"target":"production"})"},
      // Keys a command does not declare are ignored.
      {"send_code", R"({"email":"a@b.c","extra":[1,2]})"},
  };
  for (const auto& c : accepted) {
    // The command and payload are printed with a failure because the rows share this one line.
    EXPECT_EQ(decode_error(c.command, c.payload), "") << c.command << " " << c.payload;
  }
}

// A refusal names the key and the command, then one of two kinds of reason: the key is missing, or
// its value doesn't fit.
TEST(Args, RefusalsNameKeyCommandAndReason) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  // Keys are matched with their case, so "Email" leaves `email` missing. Being optional doesn't
  // loosen the type: `device` may be left out, but 1.5 is refused. In a list, one bad element
  // refuses the whole argument, and the text describes that element.
  const Case refused[] = {
      {"set_mic", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_mic`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"sign_in", R"({"email":"a","code":"1"})",
       "invalid args `name` for command `sign_in`: command sign_in missing required key name"},
      {"send_code", R"({"Email":"a"})",
       "invalid args `email` for command `send_code`: command send_code missing required key "
       "email"},
      {"send_code", R"({"email":5})",
       "invalid args `email` for command `send_code`: invalid type: integer `5`, expected a "
       "string"},
      {"set_mic_device", R"({"device":1.5})",
       "invalid args `device` for command `set_mic_device`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"add_screens", R"({"displays":{}})",
       "invalid args `displays` for command `add_screens`: invalid type: map, expected a sequence"},
      {"add_screens", R"({"displays":[true]})",
       "invalid args `displays` for command `add_screens`: invalid type: boolean `true`, "
       "expected a string"},
      {"set_voice_policy", R"({"blocked":[null]})",
       "invalid args `blocked` for command `set_voice_policy`: invalid type: null, expected a "
       "string"},
      {"set_voice_policy", R"({"blocked":[],"allowedOnly":"x"})",
       "invalid args `allowedOnly` for command `set_voice_policy`: invalid type: string \"x\", "
       "expected a sequence"},
      {"set_environment", R"({"target":"staging"})",
       "invalid args `target` for command `set_environment`: unknown variant `staging`, expected "
       "`production` or `local`"},
      {"set_environment", R"({})",
       "invalid args `target` for command `set_environment`: command set_environment missing "
       "required key target"},
      {"schedule_session", R"({})",
       "invalid args `plan` for command `schedule_session`: command schedule_session missing "
       "required key plan"},
      // Decoding stops at the first failing argument, in the table's order.
      {"decide_request", R"({"approve":"no"})",
       "invalid args `id` for command `decide_request`: command decide_request missing required "
       "key id"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(decode_error(c.command, c.payload), c.error) << c.command << " " << c.payload;
  }
}

// The three device and schedule keys are left out, and reading them gives no value instead of an
// error.
TEST(Args, GoLiveWithoutOptionalKeysDecodesThemAsNull) {
  Args args = Args::decode(*find_command("go_live"),
                           json::parse(R"({"displays":[null],"record":true,"mic":false,
                                          "camera":false})"));
  EXPECT_FALSE(args.optional_text("micDevice"));
  EXPECT_FALSE(args.optional_text("cameraDevice"));
  EXPECT_FALSE(args.optional_text("scheduled"));
  EXPECT_TRUE(args.boolean("record"));
  // A null display stays in the list as an element without a value: [null] has size 1, not 0. The
  // size is asserted first because the next line indexes the list.
  ASSERT_EQ(args.optional_text_list("displays").size(), 1u);
  EXPECT_FALSE(args.optional_text_list("displays")[0]);
}

// A plan is read when its command asks for it, and a refusal names the command it came with.
TEST(Args, APlanReadsAsItsRecordOrIsRefusedForItsCommand) {
  const Args scheduled =
      Args::decode(*find_command("schedule_session"), json::parse(R"({"plan":{"at":5}})"));
  EXPECT_EQ(scheduled.plan("plan").at, 5);

  // This decode succeeds, as the key `plan` is there. The missing `at` comes to light in the call
  // to plan() below.
  const Args moved = Args::decode(*find_command("reschedule_session"),
                                  json::parse(R"({"id":"s","plan":{"title":"x"}})"));
  try {
    (void)moved.plan("plan");
    // Without this line, a plan() that returned normally would let the test pass unnoticed.
    ADD_FAILURE() << "a plan without its start was read";
  } catch (const Error& e) {
    // The same kind of plan can come with either command, so the text must name the one these
    // arguments were decoded for.
    EXPECT_EQ(e.text(), "invalid args `plan` for command `reschedule_session`: missing field `at`");
  }
}

// The names are written out here instead of being taken from the table, so a command that is
// added, removed or renamed has to be changed in both places.
TEST(Commands, TableHoldsEveryCommandOnceWithExactNames) {
  const std::set<std::string_view> names = {
      "account",
      "send_code",
      "sign_in",
      "sign_out",
      "confirm_current_email",
      "request_email_change",
      "change_email",
      "profile",
      "save_profile",
      "set_photo",
      "remove_photo",
      "environment",
      "set_environment",
      "check_update",
      "install_update",
      "open_page",
      "show_panel",
      "fold_chat",
      "prepare_live",
      "discard_prepared",
      "scheduled_sessions",
      "schedule_session",
      "reschedule_session",
      "cancel_scheduled",
      "announce",
      "decide_request",
      "my_sessions",
      "session_detail",
      "search_library",
      "pick_files",
      "session_files",
      "upload_file",
      "remove_file",
      "list_displays",
      "display_previews",
      "go_live",
      "stop",
      "live_info",
      "add_screens",
      "remove_screens",
      "set_paused",
      "set_redact",
      "set_mirror",
      "set_camera",
      "set_camera_device",
      "list_cameras",
      "chat_moment",
      "list_microphones",
      "set_mic",
      "set_mic_device",
      "set_voice_policy",
  };
  // A set swallows repeated entries, so a name typed twice above would show up here as a smaller
  // size.
  ASSERT_EQ(names.size(), 51u);
  // Counts rows per name, since a name that stands twice in the table would otherwise look like
  // one. A doubled "stop", for instance, gives a count of 2.
  std::map<std::string_view, int> rows;
  for (const CommandInfo& command : command_table())
    ++rows[command.name];
  // Looks from the table to the list and finds unknown or doubled names; the loop after it looks
  // the other way and finds missing ones.
  for (const auto& [name, count] : rows) {
    EXPECT_TRUE(names.contains(name)) << name << " is not a command";
    EXPECT_EQ(count, 1) << name;
  }
  for (std::string_view name : names) {
    EXPECT_TRUE(rows.contains(name)) << name << " is missing";
    EXPECT_NE(find_command(name), nullptr) << name;
  }
  EXPECT_EQ(command_table().size(), 51u);
  EXPECT_NE(find_command("go_live"), nullptr);
  // The lookup is case-sensitive: "stop" is a command, "Stop" is not.
  EXPECT_EQ(find_command("Stop"), nullptr);
  // These two rows are handled differently from the usual: fold_chat is marked to run on the UI
  // thread, and set_photo takes its payload raw.
  EXPECT_EQ(find_command("fold_chat")->runs_on, RunsOn::ui_thread);
  EXPECT_TRUE(find_command("set_photo")->raw_payload);
}

}  // namespace
}  // namespace vellora::app
