/*
 * Pins down three pure steps of the update feed: filling in the endpoint's placeholders, rendering
 * the publication time and deciding whether an answer offers something newer. Nothing here touches
 * the network, as the feed answers are literal JSON. A newer version comes back as a value that
 * update_info turns into the JSON shown to the caller, an older or equal one as nothing, and a
 * malformed answer as an Error.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace vellora::update {
namespace {

TEST(Feed, AddressForThisBuild) {
  const std::string endpoint =
      "https://vellora.live/update?version={{current_version}}&target={{target}}&arch={{arch}}";
  // Values are percent-encoded as they go in, so the plus in 0.25.0-rc+1 becomes %2B and cannot be
  // read as a space in the query.
  EXPECT_EQ(feed_url(endpoint, "0.25.0", "linux", "x86_64", "https://vellora.live", ""),
            "https://vellora.live/update?version=0.25.0&target=linux&arch=x86_64");
  // The feed follows the service address that every call uses.
  EXPECT_EQ(feed_url(endpoint, "0.25.0-rc+1", "linux", "x86_64", "https://vellora.live",
                     "http://127.0.0.1:8787"),
            "http://127.0.0.1:8787/update?version=0.25.0-rc%2B1&target=linux&arch=x86_64");
  EXPECT_EQ(update_target(), "linux");
}

TEST(Feed, PublicationTimeText) {
  // The hour loses its leading zero, but the year keeps four digits. Fractions drop trailing zeros
  // yet keep one digit, so .120 gives .12 and none gives .0. Twelve digits are cut to nine, and
  // the offset gains seconds.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-07T09:00:00Z", "2025-03-07 9:00:00.0 +00:00:00"},
      {"2025-03-07T19:05:09.120Z", "2025-03-07 19:05:09.12 +00:00:00"},
      {"2025-03-07t00:00:00.123456789123+02:30", "2025-03-07 0:00:00.123456789 +02:30:00"},
      {"0999-12-31T23:59:59-05:00", "0999-12-31 23:59:59.0 -05:00:00"},
      {"2025-03-07T09:00:00-00:00", "2025-03-07 9:00:00.0 +00:00:00"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(render_pub_date(in), out) << in;
  // Each entry breaks one rule: empty, no time, month 13, no offset, a dot without digits, an
  // offset without its colon.
  for (const char* bad : {"", "2025-03-07", "2025-13-07T09:00:00Z", "2025-03-07T09:00:00",
                          "2025-03-07T09:00:00.Z", "2025-03-07T09:00:00+0200"})
    EXPECT_THROW(render_pub_date(bad), Error) << bad;
}

TEST(Feed, OffersOnlyNewerVersions) {
  // The rest is spliced in before the closing brace, so it must begin with a comma.
  const auto offer = [](std::string version, std::string rest = "") {
    return read_feed(
        R"({"version":")" + version + R"(","url":"https://x/u","signature":"c2ln")" + rest + "}",
        "0.25.0");
  };
  EXPECT_FALSE(offer("0.25.0"));
  EXPECT_FALSE(offer("0.24.9"));
  // A pre-release orders before its release, so rc.1 of the running version is no update.
  EXPECT_FALSE(offer("0.25.0-rc.1"));
  // An answer offering nothing newer is not read further.
  EXPECT_FALSE(read_feed(R"({"version":"0.24.0","notes":7})", "0.25.0"));
  // The leading v is ignored when comparing but kept in the version reported.
  const auto found = offer("v0.26.0", R"(,"notes":"Faster.","pub_date":"2025-03-07T09:00:00Z")");
  ASSERT_TRUE(found);
  EXPECT_EQ(json::write(update_info(*found)),
            R"({"version":"v0.26.0","notes":"Faster.","date":"2025-03-07 9:00:00.0 +00:00:00"})");
  const auto bare = offer("0.25.1", R"(,"notes":null)");
  ASSERT_TRUE(bare);
  EXPECT_EQ(json::write(update_info(*bare)), R"({"version":"0.25.1","notes":null,"date":null})");

  EXPECT_THROW(read_feed("[]", "0.25.0"), Error);
  EXPECT_THROW(read_feed("{", "0.25.0"), Error);
  EXPECT_THROW(offer("soon"), Error);
  EXPECT_THROW(read_feed(R"({"version":"1.0.0","url":"https://x/u"})", "0.25.0"), Error);
  EXPECT_THROW(offer("1.0.0", R"(,"pub_date":"yesterday")"), Error);
}

}  // namespace
}  // namespace vellora::update
