/*
 * Feeds samples to the statistics accumulator and compares the summary it hands out with exact
 * JSON. Numbers become average, maximum and minimum, flags become the share of samples in which
 * they are true, and values of the newest sample are kept apart. Taking a summary empties the
 * accumulator, so it has to follow the samples it covers.
 */
#include "analytics/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vellora::analytics {
namespace {

json::Value sample(std::initializer_list<json::Member> members) {
  return json::Value::object(members);
}

TEST(Stats, SummaryOfWhatWasRecorded) {
  StatsAccumulator stats;
  EXPECT_FALSE(stats.take_summary());
  // rtt in every sample, loss in one, send_bps never usable.
  stats.add(sample({{"rtt_ms", 12.3456},
                    {"loss", 0.5},
                    {"send_bps", nullptr},
                    {"paused", true},
                    {"mic", 1},
                    {"watching", true},
                    {"fps", 30u}}));
  stats.add(sample({{"rtt_ms", 12.3456}, {"send_bps", "fast"}, {"paused", true}, {"fps", 20u}}));
  stats.add(sample({{"rtt_ms", 12.3456},
                    {"fps", 25u},
                    {"fps_limited", "true"},
                    {"speaking", json::Value::array({"a"})},
                    {"screens", json::Value::array()}}));
  const auto summary = stats.take_summary();
  ASSERT_TRUE(summary);
  // `paused` is true in two of three samples, hence 0.667. The number 1 for `mic` and the text
  // "true" for `fps_limited` do not count as true, so those shares are 0.0. `latest` keeps 12.3456
  // unrounded, unlike the averages.
  EXPECT_EQ(json::write_sorted(*summary),
            R"({"bitrate_bps":null,"fps":{"avg":25.0,"max":30.0,"min":20.0},"fps_target":null,)"
            R"("latest":{"fps":25,"fps_limited":"true","rtt_ms":12.3456,"screens":[]},)"
            R"("limited_share":0.0,)"
            R"("loss":{"avg":0.5,"max":0.5,"min":0.5},"mic_share":0.0,"paused_share":0.667,)"
            R"("rtt_ms":{"avg":12.346,"max":12.346,"min":12.346},"samples":3,"send_bps":null,)"
            R"("talking":null,"watching_share":0.333})");
  // Empty again.
  EXPECT_EQ(stats.samples(), 0u);
  EXPECT_FALSE(stats.take_summary());
}

TEST(Stats, NonFiniteValuesAndNonObjectsCountOnlyAsSamples) {
  StatsAccumulator stats;
  stats.add(sample({{"rtt_ms", std::numeric_limits<double>::infinity()}, {"loss", std::nan("")}}));
  stats.add(json::Value("not an object"));
  for (int i = 0; i < 28; ++i)
    stats.add(sample({{"watching", i % 2 == 0}}));
  const auto summary = stats.take_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary->find("samples"), json::Value(30u));
  EXPECT_TRUE(summary->find("rtt_ms")->is_null());
  EXPECT_TRUE(summary->find("loss")->is_null());
  // Of 30 samples, the 14 with an even i hold true: 14 / 30 is 0.4667, rounded to 0.467.
  EXPECT_EQ(*summary->find("watching_share"), json::Value(0.467));
  EXPECT_EQ(*summary->find("latest"), sample({{"watching", false}}));
}

TEST(Stats, ThreeDecimalsRoundHalvesAwayFromZero) {
  EXPECT_EQ(three_decimals(0.0005), json::Value(0.001));
  EXPECT_EQ(three_decimals(-0.0005), json::Value(-0.001));
  EXPECT_EQ(three_decimals(2.0 / 3.0), json::Value(0.667));
  // A thousand times the largest double overflows to infinity, and the expected answer is null.
  EXPECT_TRUE(three_decimals(std::numeric_limits<double>::max()).is_null());
}

}  // namespace
}  // namespace vellora::analytics
