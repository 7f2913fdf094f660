// The V4L2 cameras without a camera device (this machine has none): pictures in the formats the
// devices hand over become I420 at the asked size, and listing or opening where no device is fails
// cleanly.
#include "platform/camera/v4l2.hpp"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/camera/v4l2_convert.hpp"

namespace vellora::platform::camera {
namespace {

// YUYV of one flat colour: Y0 U Y1 V per pixel pair.
std::vector<uint8_t> flat_yuyv(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < width * height / 2; ++i)
    bytes.insert(bytes.end(), {y, u, y, v});
  return bytes;
}

// The mean of the Y, U and V planes of an I420 picture.
std::array<double, 3> plane_means(const std::vector<uint8_t>& i420, uint32_t width,
                                  uint32_t height) {
  const std::size_t luma = std::size_t{width} * height;
  const std::size_t chroma = luma / 4;
  EXPECT_EQ(i420.size(), luma + 2 * chroma);
  auto mean = [&](std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i)
      sum += i420[i];
    return sum / static_cast<double>(count);
  };
  return {mean(0, luma), mean(luma, chroma), mean(luma + chroma, chroma)};
}

TEST(CameraPictures, YuyvAndMjpegBecomeI420AtTheAskedSize) {
  // YUYV at the asked size, and at another size (scaled), with padded rows.
  const auto same =
      to_i420({PixelFormat::yuyv, flat_yuyv(640, 360, 100, 90, 160), 640, 360, 0}, 640, 360);
  EXPECT_EQ(plane_means(same, 640, 360), (std::array<double, 3>{100, 90, 160}));
  std::vector<uint8_t> padded;
  const auto row = flat_yuyv(1280, 1, 50, 200, 60);
  for (int y = 0; y < 720; ++y) {
    padded.insert(padded.end(), row.begin(), row.end());
    padded.insert(padded.end(), 64, 0);
  }
  const auto scaled = to_i420({PixelFormat::yuyv, padded, 1280, 720, 1280 * 2 + 64}, 640, 360);
  EXPECT_EQ(plane_means(scaled, 640, 360), (std::array<double, 3>{50, 200, 60}));

  // MJPEG, 4:2:0 and 4:2:2 as cameras send it: a flat grey JPEG decodes to grey.
  for (int subsampling : {TJSAMP_420, TJSAMP_422}) {
    std::vector<uint8_t> bgra(std::size_t{320} * 240 * 4, 128);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, bgra.data(), 320, 320 * 4, 240, TJPF_BGRA, &jpeg, &size,
                          subsampling, 90, 0),
              0);
    const std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    const auto decoded = to_i420({PixelFormat::mjpeg, bytes, 320, 240, 0}, 640, 360);
    const auto means = plane_means(decoded, 640, 360);
    EXPECT_NEAR(means[0], 126, 3) << subsampling;
    EXPECT_NEAR(means[1], 128, 2) << subsampling;
    EXPECT_NEAR(means[2], 128, 2) << subsampling;
  }
}

TEST(CameraPictures, TornOrShortPicturesAreErrors) {
  const std::vector<uint8_t> junk{0xff, 0xd8, 0x00, 0x01, 0x02};
  EXPECT_THROW(to_i420({PixelFormat::mjpeg, junk, 640, 360, 0}, 640, 360), Error);
  const auto half = flat_yuyv(640, 180, 1, 2, 3);
  EXPECT_THROW(to_i420({PixelFormat::yuyv, half, 640, 360, 0}, 640, 360), Error);
}

TEST(V4l2Cameras, WithoutDevicesTheListIsEmptyAndOpeningFailsCleanly) {
  const auto folder = std::filesystem::temp_directory_path() / "vellora-no-cameras";
  std::filesystem::create_directories(folder);
  // Not a device: a plain file named like one is left out of the list.
  std::ofstream(folder / "video0") << "not a device";
  Cameras cameras = v4l2_cameras(folder.string());
  EXPECT_TRUE(cameras.list().empty());
  try {
    cameras.open(Settings{});
    FAIL() << "opened a camera where there is none";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no camera is connected");
  }
  // Only video devices of the folder are opened, whatever the id names.
  for (const char* id : {"/etc/passwd", "../video0", "/dev/null"}) {
    try {
      Settings settings;
      settings.device = id;
      cameras.open(settings);
      FAIL() << id;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), std::string(id) + " is not a camera");
    }
  }
  // A file that names itself a video device but is none fails to open as a camera.
  Settings settings;
  settings.device = (folder / "video0").string();
  EXPECT_THROW(cameras.open(settings), Error);
  std::filesystem::remove_all(folder);

  // This machine's own devices: none here, and the listing does not fail.
  EXPECT_NO_THROW(v4l2_cameras().list());
}

}  // namespace
}  // namespace vellora::platform::camera
