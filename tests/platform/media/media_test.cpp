// Catalogs, the legacy frame container and the track writers and readers of the media packaging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/media/catalog.hpp"
#include "platform/media/h264.hpp"
#include "platform/media/legacy.hpp"
#include "platform/media/producer.hpp"
#include "platform/media/reader.hpp"
#include "test_encoder.hpp"

namespace vellora::media {
namespace {

namespace asio = boost::asio;

std::string text_of(const moq::FramePtr& f) {
  return std::string(f->begin(), f->end());
}

// The codec and the 60 fps rate are the same for each rendition, so tests vary only size and
// bitrate. The container is left at its default, which the JSON below shows as "legacy".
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
  // The comparison is on the whole string, so key order, the missing description key and the empty
  // audio section all count. The frame rate comes out as 60.0 although it was set from an integer,
  // while sizes and bitrates carry no decimal point.
  EXPECT_EQ(
      c.to_json(),
      R"({"video":{"renditions":{"0.avc3":{"codec":"avc3.640028","codedWidth":1920,)"
      R"("codedHeight":1080,"bitrate":3888000,"framerate":60.0,"container":{"kind":"legacy"}},)"
      R"("1.avc3":{"codec":"avc3.640028","codedWidth":1280,"codedHeight":720,)"
      R"("bitrate":1728000,"framerate":60.0,"container":{"kind":"legacy"}}}},)"
      R"("audio":{"renditions":{}}})");
  // Reading the text back must give an equal catalog, so no field set here may be lost on the way.
  EXPECT_EQ(Catalog::parse(c.to_json()), c);
}

TEST(Catalog, VoiceCatalogAndWhatViewersMaySend) {
  Catalog voice;
  AudioConfig a;
  a.codec = "opus";
  // The explicit length covers eight letters and two 0x01 bytes. In hex that makes the 20 digits
  // expected below, ending in 0101.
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
  // Renditions keep the order of the document: "b" was written first and stays ahead of "a", so a
  // sorted container would fail here.
  ASSERT_EQ(parsed.audio.size(), 2u);
  EXPECT_EQ(parsed.audio[0].first, "b");
  EXPECT_EQ(parsed.audio[0].second.container, "legacy");
  EXPECT_EQ(parsed.audio[1].second.sample_rate, 24000u);
  EXPECT_TRUE(parsed.video.empty());

  // In order: an audio rendition without a sample rate, a video rendition without a codec, a
  // negative width, and a top level that is an array instead of an object. Unknown keys are
  // tolerated above, but these must raise an Error.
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
  auto target = json::parse(R"({"a":"b","c":{"d":"e","f":"g"}})");
  auto patch = json::parse(R"({"a":"z","c":{"f":null,"h":1}})");
  // The null removes "f", the new key "h" is added, and "d" survives because the patch does not
  // mention it. Objects are merged level by level, not replaced.
  EXPECT_EQ(json::write(merge_patch(target, patch)), R"({"a":"z","c":{"d":"e","h":1}})");
  // A patch that is not an object replaces the whole target.
  EXPECT_EQ(json::write(merge_patch(target, json::parse("[1]"))), "[1]");
}

TEST(Legacy, TimestampVarintThenPayload) {
  const Bytes payload{0, 0, 0, 1, 0x65};
  Bytes frame = encode_legacy_frame(1000000, payload);
  // 1000000 is 0x0f4240, too large for the 14 bits of a two-byte varint. The four-byte form sets
  // the top two bits of the first byte to 10, which gives 80 0f 42 40, and the payload follows
  // without a length of its own.
  EXPECT_EQ(frame, (Bytes{0x80, 0x0f, 0x42, 0x40, 0, 0, 0, 1, 0x65}));
  auto decoded = decode_legacy_frame(frame);
  EXPECT_EQ(decoded.timestamp_us, 1000000u);
  EXPECT_EQ(Bytes(decoded.payload.begin(), decoded.payload.end()), payload);
  // An empty payload is the "content stops here" marker and still a valid frame.
  EXPECT_EQ(encode_legacy_frame(0, {}), Bytes{0});
  // A varint has 62 bits for its value, so 2^62 - 1 is the last timestamp that fits and the next
  // one must throw instead of being cut.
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
    ASSERT_TRUE(picture.keyframe);
    EXPECT_TRUE(has_idr(picture.annexb));
    // H.264 codes whole 16-pixel macroblocks, so 1366 is coded as 1376 and 1080 as 1088. The
    // parser has to subtract the cropping of 10 and 8 pixels to return the size that was asked
    // for.
    auto sps = parse_first_sps(picture.annexb);
    EXPECT_EQ(sps.width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(sps.height, static_cast<std::uint32_t>(c.height));
    EXPECT_THAT(sps.codec(), ::testing::MatchesRegex("avc3\\.[0-9a-f]{6}"));
    // Position 5 is just past "avc3.", so these two hex digits are the profile byte and must agree
    // with the parsed field.
    EXPECT_EQ(sps.codec().substr(5, 2), fmt::format("{:02x}", sps.profile_idc));
  }
  // A start code and the beginning of an IDR slice (0x65 is NAL type 5), with no SPS before it:
  // there is no size to read, so parsing must throw.
  const Bytes no_sps{0, 0, 0, 1, 0x65, 0x88};
  EXPECT_THROW(parse_first_sps(no_sps), Error);
}

// Decompresses one frame on its own, with a new zlib stream for each call. This works only for a
// frame that needs no history from earlier ones, such as the first of a group, and that inflates
// to at most 65536 bytes.
std::string inflate_raw(const Bytes& data) {
  Bytes input = data;
  input.insert(input.end(), {0, 0, 0xff, 0xff});  // what the sender left off
  z_stream z{};
  // Negative window bits select raw deflate: zlib then expects neither header nor checksum. The 15
  // allows the largest window, 32 KiB.
  inflateInit2(&z, -15);
  std::string out(65536, '\0');
  z.next_in = input.data();
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_SYNC_FLUSH);
  // avail_out is the space left unused, so the difference is the number of bytes produced.
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST(CatalogProducer, EveryChangeIsANewGroupOnAllThreeCatalogTracks) {
  moq::Origin origin;
  auto broadcast = origin.create_broadcast("s1.hang");
  CatalogProducer producer(broadcast);
  for (const char* name : {"stats.json", "cursor.json", "text.json"})
    broadcast.create_track(name);
  // Asking for a name does not reserve it: the call in the next statement gets "0.avc3" again. The
  // number moves on to 1 once the rendition and its track have been added.
  EXPECT_EQ(next_track_name(broadcast, ".avc3"), "0.avc3");
  producer.add_video(next_track_name(broadcast, ".avc3"), screen_rendition(1920, 1080, 3888000));
  broadcast.create_track("0.avc3");
  EXPECT_EQ(next_track_name(broadcast, ".avc3"), "1.avc3");

  // The subscriptions are made after the change on purpose: a late viewer must find the current
  // catalog without waiting for another update.
  auto consumer = broadcast.consume();
  auto json_track = consumer.subscribe("catalog.json");
  auto z_track = consumer.subscribe("catalog.json.z");
  auto msf_track = consumer.subscribe("catalog");
  // Version 0 was the empty catalog, version 1 has the rendition: the track holds the latest.
  EXPECT_EQ(json_track.state()->latest->sequence, 1u);
  const std::string latest = text_of(json_track.state()->latest->frames.at(0));
  EXPECT_EQ(latest, producer.catalog().to_json());
  // The compressed track must carry exactly the same text as the plain one.
  EXPECT_EQ(inflate_raw(*z_track.state()->latest->frames.at(0)), latest);
  // This track has its own layout: one flat list in which each entry states its name and role,
  // with width and height in place of codedWidth and codedHeight.
  EXPECT_EQ(text_of(msf_track.state()->latest->frames.at(0)),
            R"({"version":"draft-01","tracks":[{"name":"0.avc3","packaging":"legacy",)"
            R"("isLive":true,"role":"video","codec":"avc3.640028","width":1920,"height":1080,)"
            R"("framerate":60.0,"bitrate":3888000}]})");
  producer.finish();
  EXPECT_TRUE(json_track.state()->closed);
}

TEST(LegacyTrackWriter, GroupsStartAtKeyframesAndDeltasBeforeOneAreDropped) {
  moq::Origin origin;
  auto broadcast = origin.create_broadcast("s1.hang");
  LegacyTrackWriter writer(broadcast.create_track("0.avc3"));
  const Bytes p{1, 2, 3};
  // A delta frame with no keyframe before it cannot be decoded, so write reports false and, as the
  // sequence below shows, opens no group.
  EXPECT_FALSE(writer.write(10, p, false));
  EXPECT_TRUE(writer.write(20, p, true));
  EXPECT_TRUE(writer.write(30, p, false));
  // The state is shared with the writer, not a snapshot: the checks further down see the new group
  // and the closing through this same pointer.
  auto state = writer.track().state();
  // The first keyframe opened group 0, and the delta after it joined that group, which makes two
  // frames.
  EXPECT_EQ(state->latest->sequence, 0u);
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
  moq::Origin origin;
  auto broadcast = origin.create_broadcast("voices/v1.hang");
  auto catalog_track = broadcast.create_track("catalog.json");
  auto audio = broadcast.create_track("audio");
  auto consumer = broadcast.consume();
  CatalogReader catalogs(consumer.subscribe("catalog.json"));
  // The bound is 300 ms while frame timestamps are in microseconds, so it corresponds to a
  // distance of 300000 between them.
  OrderedFrameReader frames(consumer.subscribe("audio"), std::chrono::milliseconds(300));
  std::vector<std::uint64_t> seen;
  bool done = false;
  auto write_frame = [&](moq::GroupProducer& g, std::uint64_t ts) {
    const Bytes payload{0xfc};
    g.write_frame(encode_legacy_frame(ts, payload));
  };
  // The coroutine uses the locals of the test by reference, which holds because io.run() below
  // does not return while it still has work.
  asio::co_spawn(
      io,
      [&]() -> moq::awaitable<void> {
        {
          auto g = catalog_track.append_group();
          const std::string full = R"({"audio":{"renditions":{}}})";
          g.write_frame(Bytes(full.begin(), full.end()));
          auto first = co_await catalogs.next();
          EXPECT_TRUE(first->audio.empty());
          const std::string patch =
              R"({"audio":{"renditions":{"audio":{"codec":"opus","sampleRate":48000,"numberOfChannels":1}}}})";
          // This goes into the same group as the full catalog, so the reader must deliver an
          // update for a further frame and not only for a new group.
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
        // Group 1 does not exist yet, so this frame can only be timestamp 0 of group 0. The frames
        // at 20 and 40 ms remain unread.
        auto f = co_await frames.next();
        seen.push_back(f->timestamp_us);
        auto g1 = audio.append_group();
        write_frame(g1, 1000000);
        write_frame(g1, 1020000);
        for (int i = 0; i < 2; ++i) {
          f = co_await frames.next();
          seen.push_back(f->timestamp_us);
        }
        // A detached coroutine drops its exceptions, so this flag is what tells a full run from
        // one that ended early.
        done = true;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(done);
  // 20000 and 40000 are missing because they were skipped; both frames of group 1 arrive in order.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1000000, 1020000}));
}

}  // namespace
}  // namespace vellora::media
