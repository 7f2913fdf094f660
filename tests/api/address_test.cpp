/*
 * Checks how ids and search texts are percent-encoded into URLs, which inputs are refused, and how
 * an HTTP status is put into words.
 */
#include "api/address.hpp"

#include <gtest/gtest.h>

#include "api/status.hpp"
#include "base/error.hpp"

namespace vellora::api {
namespace {

TEST(PathSegment, EncodesEverythingButUnreserved) {
  const std::pair<const char*, const char*> cases[] = {
      {"f3a9-B_c.d~e", "f3a9-B_c.d~e"},  // ordinary ids are unchanged
      {"a/b", "a%2Fb"},
      {"../admin", "..%2Fadmin"},
      {"x?y#z", "x%3Fy%23z"},
      {"a b%", "a%20b%25"},
      {"...", "..."},
      {"é", "%C3%A9"},
  };
  for (const auto& [id, want] : cases)
    EXPECT_EQ(path_segment(id), want) << id;
}

TEST(PathSegment, RefusesIdsThatAreNoSegment) {
  // URL resolution treats "." and ".." as steps in the path, and an empty id leaves no segment, so
  // encoding cannot rescue them; "..." is an ordinary name and passes above.
  for (const char* id : {"", ".", ".."}) {
    try {
      (void)path_segment(id);
      ADD_FAILURE() << "accepted '" << id << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "invalid id");
    }
  }
}

TEST(WithQuery, EncodesTheValue) {
  EXPECT_EQ(with_query("http://127.0.0.1:8787/api/account/search", {{"q", "a&b=c d#é"}}),
            "http://127.0.0.1:8787/api/account/search?q=a%26b%3Dc%20d%23%C3%A9");
  try {
    (void)with_query("not a url/api/account/search", {{"q", "x"}});
    ADD_FAILURE();
  } catch (const Error& e) {
    // The outer message comes first; the second link is the cause beneath it.
    EXPECT_EQ(e.links().front(), "invalid API url");
    EXPECT_EQ(e.links().size(), 2u);
  }
}

TEST(StatusText, NumberAndReason) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // Codes with no registered reason still give the number, with a fixed placeholder.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace vellora::api
