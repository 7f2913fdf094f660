// Catalogs, the legacy frame container and the track writers and readers of the media packaging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include "base/error.hpp"
#include "media/catalog.hpp"
#include "media/h264.hpp"
#include "media/legacy.hpp"
#include "media/producer.hpp"
#include "media/reader.hpp"
#include "support/reference_merge_patch.hpp"
#include "test_encoder.hpp"

namespace vellora::media {
namespace {

namespace asio = boost::asio;

std::string text_of(const relay::FramePtr& f) {
  return std::string(f->begin(), f->end());
}

// Leaves the container unset, so the expected texts below also pin its default, "legacy".
VideoConfig screen_rendition(std::uint32_t w, std::uint32_t h, std::uint64_t bitrate) {
  VideoConfig v;
  v.codec = "avc3.640028";
  v.coded_width = w;
  v.coded_height = h;
  v.bitrate = bitrate;
  v.framerate = 60;
  return v;
}

TEST(Catalog, ScreenCatalogIsWrittenByteForByte) {
  Catalog c;
  c.video.emplace_back("0.avc3", screen_rendition(1920, 1080, 3888000));
  c.video.emplace_back("1.avc3", screen_rendition(1280, 720, 1728000));
  // Compared as text, so key order and number format count too: the frame rate is written as 60.0,
  // and the audio section appears although it holds no rendition.
  EXPECT_EQ(
      c.to_json(),
      R"({"video":{"renditions":{"0.avc3":{"codec":"avc3.640028","codedWidth":1920,)"
      R"("codedHeight":1080,"bitrate":3888000,"framerate":60.0,"container":{"kind":"legacy"}},)"
      R"("1.avc3":{"codec":"avc3.640028","codedWidth":1280,"codedHeight":720,)"
      R"("bitrate":1728000,"framerate":60.0,"container":{"kind":"legacy"}}}},)"
      R"("audio":{"renditions":{}}})");
  EXPECT_EQ(Catalog::parse(c.to_json()), c);
}

TEST(Catalog, VoiceCatalogAndWhatViewersMaySend) {
  Catalog voice;
  AudioConfig a;
  a.codec = "opus";
  // The ten bytes become twenty hex digits, from 4f for the O to the two closing 01 bytes.
  a.description = to_hex(std::string_view("OpusHead\x01\x01", 10));
  a.sample_rate = 48000;
  a.channels = 1;
  a.bitrate = 32000;
  voice.audio.emplace_back("audio", a);
  EXPECT_EQ(voice.to_json(),
            R"({"video":{"renditions":{}},"audio":{"renditions":{"audio":{"codec":"opus",)"
            R"("description":"4f707573486561640101","sampleRate":48000,"numberOfChannels":1,)"
            R"("bitrate":32000,"container":{"kind":"legacy"}}}}})");

  // A browser's voice: no video key, no container (legacy by default), keys we do not know.
  auto parsed = Catalog::parse(
      R"({"audio":{"renditions":{"b":{"codec":"opus","sampleRate":48000,"numberOfChannels":2,)"
      R"("x":1},"a":{"codec":"opus","sampleRate":24000,"numberOfChannels":1}}},"chat":{}})");
  // Renditions keep the order of the document: "b" comes before "a" here, and a container sorted
  // by name would fail the next checks.
  ASSERT_EQ(parsed.audio.size(), 2u);
  EXPECT_EQ(parsed.audio[0].first, "b");
  EXPECT_EQ(parsed.audio[0].second.container, "legacy");
  EXPECT_EQ(parsed.audio[1].second.sample_rate, 24000u);
  EXPECT_TRUE(parsed.video.empty());

  // In turn: no sample rate, no codec, a negative width, and a top level that is not an object.
  const char* broken[] = {
      R"({"audio":{"renditions":{"a":{"codec":"opus","numberOfChannels":1}}}})",
      R"({"video":{"renditions":{"v":{"codedWidth":10}}}})",
      R"({"video":{"renditions":{"v":{"codec":"avc3.42c01f","codedWidth":-1}}}})",
      R"([1,2])",
  };
  for (const char* json : broken)
    EXPECT_THROW(Catalog::parse(json), Error) << json;
}

TEST(Catalog, MergePatchFollowsRfc7396) {
  // One key for each rule: "a" is replaced, the null takes "f" out, "h" is added, and "d", which
  // the patch does not mention, stays.
  auto target = json::parse(R"({"a":"b","c":{"d":"e","f":"g"}})");
  auto patch = json::parse(R"({"a":"z","c":{"f":null,"h":1}})");
  EXPECT_EQ(json::write(merge_patch(target, patch)), R"({"a":"z","c":{"d":"e","h":1}})");
  // A patch that is not an object replaces the whole target instead of being merged into it.
  EXPECT_EQ(json::write(merge_patch(target, json::parse("[1]"))), "[1]");

  // Keys repeated in the target or the patch act in turn on the first member holding them, the
  // way a linear search of the target would.
  const char* cases[][2] = {
      {R"({"a":1,"a":2})", R"({"a":null})"},
      {R"({"a":1,"b":0,"a":2})", R"({"a":null,"a":null,"a":3,"a":{"x":1}})"},
      {R"({"a":{"x":1},"a":{"y":2}})", R"({"a":{"x":null,"z":3},"b":null})"},
      {R"({})", R"({"n":{"m":null,"k":1},"n":{"k":null}})"},
      {R"(7)", R"({"a":null})"},
  };
  // The reference gives the expected value, so a new case needs only a target and a patch. In the
  // second case the two nulls remove both old members, 3 adds a new one, and the object then
  // replaces that 3, which leaves "b" and one "a" holding {"x":1}.
  for (const auto& [t, p] : cases) {
    EXPECT_EQ(merge_patch(json::parse(t), json::parse(p)),
              vellora::testing::reference_merge_patch(json::parse(t), json::parse(p)))
        << t << " + " << p;
  }
}

// Counts key comparisons instead of measuring time, so the result does not depend on the speed or
// load of the machine.
TEST(Catalog, MergeCostGrowsAsNLogN) {
  // A patch replacing, removing and adding as many keys as the target holds: a search of the
  // target per patch key would make n * n / 2 comparisons.
  auto comparisons = [](std::size_t n) {
    json::Value target = json::Value::object();
    json::Value patch = json::Value::object();
    for (std::size_t i = 0; i < n; ++i) {
      target.add_member(fmt::format("k{}", i), i);
      // 7919 is prime and divides none of the sizes used, so i * 7919 modulo n reaches each target
      // key exactly once, in scattered order: with n = 1000, i = 1 patches k919 and i = 2 patches
      // k838. Every third step writes a null, which removes its key. A size that is a multiple of
      // 7919 would patch k0 over and over.
      patch.add_member(fmt::format("k{}", (i * 7919) % n), i % 3 == 0 ? json::Value() : i);
      patch.add_member(fmt::format("new{}", i), i);
    }
    MergeCounters counters;
    merge_patch(std::move(target), patch, &counters);
    return counters.key_comparisons;
  };
  for (std::size_t n : {1000u, 8000u, 64000u}) {
    // The target brings n members and the patch 2n. For n = 1000 the bound is 2 * 3000 *
    // log2(3000), about 69,000 comparisons, while a linear search would need around 500,000; at
    // 64,000 the two are about 6.7 million and 2 billion.
    const double members = 3.0 * static_cast<double>(n);
    EXPECT_LE(static_cast<double>(comparisons(n)), 2.0 * members * std::log2(members)) << n;
  }
}

TEST(Catalog, HoldsABoundedNumberOfValues) {
  // An object holding an array: 2 values and one per item; unknown keys are read past.
  auto with_items = [](std::size_t items) {
    std::string text = R"({"x":[)";
    for (std::size_t i = 0; i < items; ++i)
      text += i ? ",0" : "0";
    return text + "]}";
  };
  // The object and the array count as values too, so two items fewer than the limit fill it
  // exactly, and one item more must be refused.
  EXPECT_NO_THROW(Catalog::parse(with_items(kMaxCatalogValues - 2)));
  EXPECT_EQ(catalog_values(json::parse(with_items(kMaxCatalogValues - 2))), kMaxCatalogValues);
  // Caught by hand rather than with EXPECT_THROW, because the message has to be checked as well;
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    Catalog::parse(with_items(kMaxCatalogValues - 1));
    ADD_FAILURE() << "an oversized catalog was read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "a catalog may hold at most 10000 values");
  }
  // Counting stops just past the bound, however much more there is.
  EXPECT_EQ(catalog_values(json::parse(with_items(5 * kMaxCatalogValues))), kMaxCatalogValues + 1);
}

TEST(Legacy, TimestampVarintThenPayload) {
  const Bytes payload{0, 0, 0, 1, 0x65};
  Bytes frame = encode_legacy_frame(1000000, payload);
  // 1000000 is 0x0f4240, too large for the 14 bits of a two-byte varint, so it takes four bytes.
  // The top two bits of the first byte give the length, binary 10 for four bytes, which turns 00
  // 0f 42 40 into 80 0f 42 40.
  EXPECT_EQ(frame, (Bytes{0x80, 0x0f, 0x42, 0x40, 0, 0, 0, 1, 0x65}));
  auto decoded = decode_legacy_frame(frame);
  EXPECT_EQ(decoded.timestamp_us, 1000000u);
  EXPECT_EQ(Bytes(decoded.payload.begin(), decoded.payload.end()), payload);
  // An empty payload is the "content stops here" marker and still a valid frame.
  EXPECT_EQ(encode_legacy_frame(0, {}), Bytes{0});
  // Two bits of the longest varint hold its length, leaving 62 for the value: 2^62 - 1 is the last
  // timestamp that fits, and 2^62 must throw rather than be cut.
  EXPECT_NO_THROW(encode_legacy_frame((std::uint64_t{1} << 62) - 1, payload));
  EXPECT_THROW(encode_legacy_frame(std::uint64_t{1} << 62, payload), Error);
}

TEST(H264, CodecStringAndCroppedSizeFromRealEncoderOutput) {
  struct Case {
    int width, height;
  };
  // 1366 and 1080 are not multiples of 16: the SPS crops them.
  for (Case c : {Case{320, 240}, Case{1366, 768}, Case{640, 1080}}) {
    vellora::testing::TestPatternEncoder encoder(c.width, c.height, 30, 500000, 30);
    auto picture = encoder.encode(0);
    // The first picture has to be a keyframe, since the parameter set is read from it below.
    ASSERT_TRUE(picture.keyframe);
    EXPECT_TRUE(has_idr(picture.annexb));
    auto sps = parse_first_sps(picture.annexb);
    // The coded size is in whole macroblocks: 1366 is coded as 86 * 16 = 1376 with 10 cropped, and
    // 1080 as 68 * 16 = 1088 with 8 cropped. A parser that ignored cropping would return the
    // larger numbers.
    EXPECT_EQ(sps.width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(sps.height, static_cast<std::uint32_t>(c.height));
    EXPECT_THAT(sps.codec(), ::testing::MatchesRegex("avc3\\.[0-9a-f]{6}"));
    // The two digits after "avc3." are the profile, so profile 100 reads as 64.
    EXPECT_EQ(sps.codec().substr(5, 2), fmt::format("{:02x}", sps.profile_idc));
  }
  // A start code and an IDR slice (0x65 & 0x1f is type 5), with no parameter set (type 7) to find.
  const Bytes no_sps{0, 0, 0, 1, 0x65, 0x88};
  EXPECT_THROW(parse_first_sps(no_sps), Error);
}

// Writes an RBSP bit by bit and gives it back with emulation prevention bytes.
class BitWriter {
 public:
  // Writes the lowest n bits of the value, highest first, and opens a zero byte whenever the last
  // one is full. With n = 0 it writes nothing, which ue(0) relies on for its empty prefix.
  void bits(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_ % 8 == 0)
        bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (7 - bit_ % 8));
      ++bit_;
    }
  }
  // Exp-Golomb code: v + 1 in binary, after as many zeros as it has bits behind its leading one.
  // For v = 19 that is 20, binary 10100, so four zeros and then 10100.
  void ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t{v} + 1;
    int len = 0;
    while ((x >> (len + 1)) != 0)
      ++len;
    bits(0, len);
    bits(static_cast<std::uint32_t>(x), len + 1);
  }
  // Maps signed values onto ue(): a positive v becomes 2v - 1, the others -2v. So 1 gives 1, -1
  // gives 2 and -8 gives 16.
  void se(std::int32_t v) { ue(v > 0 ? 2 * static_cast<std::uint32_t>(v) - 1 : -2 * v); }
  // Call it once, at the end: it appends the stop bit to the writer itself. The unused bits of the
  // last byte are already zero and serve as the alignment.
  Bytes escaped() {
    bits(1, 1);  // rbsp_stop_one_bit
    Bytes out;
    int zeros = 0;
    for (std::uint8_t b : bytes_) {
      // Two zeros followed by a byte of 3 or less could be read as a start code or an escape, so a
      // 3 goes in between: 00 00 01 becomes 00 00 03 01. The 3 also breaks the run, hence the
      // reset; four zeros come out as 00 00 03 00 00.
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  Bytes bytes_;
  std::size_t bit_ = 0;
};

// A High profile 320x240 SPS whose first scaling list starts with `first_delta`.
Bytes sps_with_scaling_delta(std::int32_t first_delta) {
  BitWriter w;
  w.ue(0);       // seq_parameter_set_id
  w.ue(1);       // chroma_format_idc
  w.ue(0);       // bit_depth_luma_minus8
  w.ue(0);       // bit_depth_chroma_minus8
  w.bits(0, 1);  // qpprime_y_zero_transform_bypass_flag
  w.bits(1, 1);  // seq_scaling_matrix_present_flag
  w.bits(1, 1);  // list 0 present
  w.se(first_delta);
  // A scale of zero ends the list early (8 - 8 here); otherwise the other 15 repeat it.
  if (first_delta != -8) {
    for (int j = 1; j < 16; ++j)
      w.se(0);
  }
  // With this chroma format there are eight lists, so seven flags remain after list 0.
  w.bits(0, 7);  // lists 1..7 absent
  w.ue(0);       // log2_max_frame_num_minus4
  w.ue(2);       // pic_order_cnt_type
  w.ue(1);       // max_num_ref_frames
  w.bits(0, 1);  // gaps_in_frame_num_value_allowed_flag
  // Sizes are in macroblocks less one: (19 + 1) * 16 = 320 wide and (14 + 1) * 16 = 240 high. As
  // the cropping flag below is 0, these are also the sizes the parser must return.
  w.ue(19);      // pic_width_in_mbs_minus1
  w.ue(14);      // pic_height_in_map_units_minus1
  w.bits(1, 1);  // frame_mbs_only_flag
  w.bits(1, 1);  // direct_8x8_inference_flag
  w.bits(0, 1);  // frame_cropping_flag
  w.bits(0, 1);  // vui_parameters_present_flag
  // Start code, NAL header of type 7, then profile, constraint flags and level. They stay outside
  // escaped(), whose zero count may start afresh because the last of them is not zero.
  Bytes out{0, 0, 0, 1, 0x67, 100, 0, 40};
  const Bytes rbsp = w.escaped();
  out.insert(out.end(), rbsp.begin(), rbsp.end());
  return out;
}

TEST(H264, ScalingListDeltasOutsideTheirRangeAreMalformed) {
  // Both ends of the allowed range, the delta that ends the list early, and a flat list. The size
  // comes after the lists in the stream, so it is right only if the list was read to its exact
  // end.
  for (std::int32_t delta : {-128, -8, 0, 127}) {
    auto sps = parse_first_sps(sps_with_scaling_delta(delta));
    EXPECT_EQ(sps.width, 320u) << delta;
    EXPECT_EQ(sps.height, 240u) << delta;
  }
  // A huge delta once overflowed the running scale; this one came from a fuzzer.
  const Bytes found{0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0xff, 0xff, 0xe9,
                    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00};
  // -129 and 128 lie one step outside the range on either side.
  std::vector<Bytes> malformed{sps_with_scaling_delta(-129), sps_with_scaling_delta(128),
                               sps_with_scaling_delta(-1000000), found};
  for (const auto& bytes : malformed) {
    try {
      parse_first_sps(bytes);
      ADD_FAILURE() << "an out-of-range scaling list was read";
    } catch (const Error& e) {
      // The message matters: bytes refused for some other reason, such as running out of data,
      // must not pass for a range check.
      EXPECT_STREQ(e.what(), "malformed scaling list in the sequence parameter set");
    }
  }
}

// Starts with an empty window, so the data must be the beginning of a deflate stream, and its text
// must fit the 65536 bytes of output.
std::string inflate_raw(const Bytes& data) {
  Bytes input = data;
  input.insert(input.end(), {0, 0, 0xff, 0xff});  // what the sender left off
  z_stream z{};
  // Negative window bits select raw deflate, with neither zlib header nor checksum.
  inflateInit2(&z, -15);
  std::string out(65536, '\0');
  z.next_in = input.data();
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST(CatalogProducer, EveryChangeIsANewGroupOnAllThreeCatalogTracks) {
  relay::Origin origin;
  auto broadcast = origin.create_broadcast("s1.hang");
  CatalogProducer producer(broadcast);
  for (const char* name : {"stats.json", "cursor.json", "text.json"})
    broadcast.create_track(name);
  // Tracks with another suffix do not use up a number.
  EXPECT_EQ(next_track_name(broadcast, ".avc3"), "0.avc3");
  producer.add_video(next_track_name(broadcast, ".avc3"), screen_rendition(1920, 1080, 3888000));
  broadcast.create_track("0.avc3");
  EXPECT_EQ(next_track_name(broadcast, ".avc3"), "1.avc3");

  // Subscribes only after the change, as a late viewer would, and still finds the current catalog.
  auto consumer = broadcast.consume();
  auto json_track = consumer.subscribe("catalog.json");
  auto z_track = consumer.subscribe("catalog.json.z");
  auto msf_track = consumer.subscribe("catalog");
  // Version 0 was the empty catalog, version 1 has the rendition: the track holds the latest.
  EXPECT_EQ(json_track.state()->latest->sequence, 1u);
  const std::string latest = text_of(json_track.state()->latest->frames.at(0));
  EXPECT_EQ(latest, producer.catalog().to_json());
  EXPECT_EQ(inflate_raw(*z_track.state()->latest->frames.at(0)), latest);
  EXPECT_EQ(text_of(msf_track.state()->latest->frames.at(0)),
            R"({"version":"draft-01","tracks":[{"name":"0.avc3","packaging":"legacy",)"
            R"("isLive":true,"role":"video","codec":"avc3.640028","width":1920,"height":1080,)"
            R"("framerate":60.0,"bitrate":3888000}]})");
  producer.finish();
  EXPECT_TRUE(json_track.state()->closed);
}

TEST(LegacyTrackWriter, GroupsStartAtKeyframesAndDeltasBeforeOneAreDropped) {
  relay::Origin origin;
  auto broadcast = origin.create_broadcast("s1.hang");
  LegacyTrackWriter writer(broadcast.create_track("0.avc3"));
  const Bytes p{1, 2, 3};
  EXPECT_FALSE(writer.write(10, p, false));
  EXPECT_TRUE(writer.write(20, p, true));
  EXPECT_TRUE(writer.write(30, p, false));
  // Fetched once and read again after later writes: the state follows the track, so group 1 shows
  // up in it below.
  auto state = writer.track().state();
  EXPECT_EQ(state->latest->sequence, 0u);
  // The frames at 20 and 30; the one at 10 was dropped and opened no group.
  EXPECT_EQ(state->latest->frames.size(), 2u);
  EXPECT_TRUE(writer.write(40, p, true));
  EXPECT_EQ(state->latest->sequence, 1u);
  // Losing the last viewer finishes the open group: the next frame needs a keyframe again.
  writer.finish_group();
  EXPECT_FALSE(writer.write(50, p, false));
  writer.finish();
  EXPECT_TRUE(state->closed);
}

TEST(Readers, CatalogUpdatesAndFramesWithinTheLatencyBound) {
  asio::io_context io;
  relay::Origin origin;
  auto broadcast = origin.create_broadcast("voices/v1.hang");
  auto catalog_track = broadcast.create_track("catalog.json");
  auto audio = broadcast.create_track("audio");
  auto consumer = broadcast.consume();
  CatalogReader catalogs(consumer.subscribe("catalog.json"));
  OrderedFrameReader frames(consumer.subscribe("audio"), std::chrono::milliseconds(300));
  std::vector<std::uint64_t> seen;
  bool done = false;
  auto write_frame = [&](relay::GroupProducer& g, std::uint64_t ts) {
    const Bytes payload{0xfc};
    g.write_frame(encode_legacy_frame(ts, payload));
  };
  // The coroutine is both writer and reader, and runs only inside io.run().
  asio::co_spawn(
      io,
      [&]() -> async::Task<void> {
        {
          auto g = catalog_track.append_group();
          const std::string full = R"({"audio":{"renditions":{}}})";
          g.write_frame(Bytes(full.begin(), full.end()));
          auto first = co_await catalogs.next();
          EXPECT_TRUE(first->audio.empty());
          const std::string patch =
              R"({"audio":{"renditions":{"audio":{"codec":"opus","sampleRate":48000,"numberOfChannels":1}}}})";
          // The second frame of a group is a merge patch on the first, and the reader returns the
          // merged catalog, not the patch.
          g.write_frame(Bytes(patch.begin(), patch.end()));
          auto second = co_await catalogs.next();
          EXPECT_EQ(second->audio.size(), 1u);
        }
        // Group 0 runs from 0 to 40 ms; group 1 starts 1 s later, far past the bound: instead of
        // the rest of group 0 the reader goes on with group 1.
        auto g0 = audio.append_group();
        write_frame(g0, 0);
        write_frame(g0, 20000);
        write_frame(g0, 40000);
        auto f = co_await frames.next();
        seen.push_back(f->timestamp_us);
        // Group 0 is never finished here, so the reader cannot be moving on merely because it
        // ended.
        auto g1 = audio.append_group();
        write_frame(g1, 1000000);
        write_frame(g1, 1020000);
        for (int i = 0; i < 2; ++i) {
          f = co_await frames.next();
          seen.push_back(f->timestamp_us);
        }
        done = true;
      },
      asio::detached);
  io.run();
  // If a next() waited for a frame that never comes, run() would run out of work and return
  // normally; only this flag shows that the script got to its end.
  EXPECT_TRUE(done);
  // 20000 and 40000 are the frames skipped with group 0.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1000000, 1020000}));
}

}  // namespace
}  // namespace vellora::media
