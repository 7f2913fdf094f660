/*
 * Captures pictures from Linux video devices through the V4L2 streaming interface. Listing probes
 * the video nodes of a folder and keeps those that can stream a readable format, along with those
 * the user may not open. Opening a camera settles the format, asks for a frame rate, maps and
 * queues the driver's buffers and starts the stream, in that order. Each call for a picture then
 * takes a filled buffer from the driver, converts it to I420 at the size asked for and gives the
 * buffer back. Failures leave as Error, with AccessRefused for missing permission.
 */
#include "platform/camera/v4l2.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"
#include "platform/camera/v4l2_convert.hpp"

namespace vellora::platform::camera {

namespace {

// A camera that sends nothing for this long has stopped delivering.
constexpr auto kSilence = std::chrono::seconds(5);
// How often a wait for a picture looks whether it was asked to stop.
constexpr int kPollMs = 100;
// Only a request: the driver may grant another number, and map_buffers() works with the number
// granted.
constexpr unsigned kBuffers = 4;

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// Repeats a call that a signal interrupted. Any other failure comes back as -1 with errno
// untouched, which callers rely on for their checks and messages.
int xioctl(int fd, unsigned long request, void* arg) {
  int r = 0;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// Owns one file descriptor and closes it on every way out, a throwing constructor of the owner
// included. A negative value stands for a failed open and is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The device's number in /dev/videoN, for ordering; devices without one go last.
long device_number(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // For "video10" this leaves "10". The min keeps substr from throwing on a name shorter than the
  // prefix, which gives an empty string instead.
  const std::string digits = name.substr(std::min(name.size(), std::string("video").size()));
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit))
    return -1;
  return std::stol(digits);
}

// One piece of hardware can have several nodes. The general field describes them all together,
// while device_caps, where the driver fills it in, describes just the node that was opened.
uint32_t capabilities(const v4l2_capability& cap) {
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
}

// The capture formats this pipeline reads, best first, that the device offers.
std::vector<PixelFormat> offered_formats(int fd) {
  bool yuyv = false;
  bool mjpeg = false;
  // The driver lists its formats by index, and the first index it rejects ends the list. A device
  // that rejects index 0 gives an empty result.
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0)
      break;
    yuyv = yuyv || desc.pixelformat == V4L2_PIX_FMT_YUYV;
    mjpeg = mjpeg || desc.pixelformat == V4L2_PIX_FMT_MJPEG;
  }
  // Built from the flags and not in the driver's order, because choose_format() tries the formats
  // in the order returned here.
  std::vector<PixelFormat> formats;
  if (yuyv)
    formats.push_back(PixelFormat::yuyv);
  if (mjpeg)
    formats.push_back(PixelFormat::mjpeg);
  return formats;
}

// The name the kernel gives a device, readable by every user.
std::string kernel_name(const std::string& path) {
  const std::string device = std::filesystem::path(path).filename().string();
  // Read from sysfs, so it works without opening the device itself. If the file can't be read the
  // name stays empty and the path is shown instead.
  std::ifstream file("/sys/class/video4linux/" + device + "/name");
  std::string name;
  std::getline(file, name);
  return name.empty() ? path : unicode::sanitize_utf8(name);
}

// A device that captures video in a format this pipeline reads; its name, or none. A device this
// user may not open is listed all the same, so that choosing it tells why it cannot be used.
std::optional<std::string> usable_camera(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM)
      return kernel_name(path);
    return std::nullopt;
  }
  v4l2_capability cap{};
  if (xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0)
    return std::nullopt;
  const uint32_t caps = capabilities(cap);
  // Both are needed: a node may belong to a camera yet not capture video, and capture here works
  // only through streamed buffers.
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0)
    return std::nullopt;
  if (offered_formats(fd.get()).empty())
    return std::nullopt;
  const auto* card = reinterpret_cast<const char*>(cap.card);
  // The card name is a fixed-size array, so strnlen stops at its end if no terminator comes first.
  std::string name = unicode::sanitize_utf8(std::string(card, strnlen(card, sizeof cap.card)));
  return name.empty() ? path : name;
}

std::vector<CameraInfo> list_devices(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  // The error_code form keeps a missing or unreadable folder from throwing a filesystem exception,
  // so that callers get an Error naming the folder.
  std::filesystem::directory_iterator it(folder, error);
  if (error)
    throw Error(fmt::format("couldn't read {}: {}", folder, error.message()));
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("video"))
      paths.push_back(entry.path().string());
  }
  // Compared by number first, so video2 comes before video10, which plain text order would
  // reverse. The path settles ties. The first usable entry becomes the default camera.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(device_number(a), a) < std::make_pair(device_number(b), b);
  });
  std::vector<CameraInfo> cameras;
  for (const auto& path : paths) {
    if (auto name = usable_camera(path))
      cameras.push_back({path, std::move(*name)});
  }
  return cameras;
}

// One streaming capture on one device node. The buffers are mapped from the driver, so a picture
// is converted into memory of its own before its buffer is handed back.
class V4l2Camera final : public Camera {
 public:
  V4l2Camera(const std::string& path, const Settings& settings)
      : path_(path),
        settings_(settings),
        fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_.get() < 0) {
      // Saved at once, since building the message could change errno.
      const int error = errno;
      if (error == EACCES || error == EPERM)
        throw AccessRefused(fmt::format("access to {} was refused", path));
      throw Error(fmt::format("couldn't open {}: {}", path, errno_text(error)));
    }
    // The order matters: the size of the buffers depends on the format, and the driver needs
    // queued buffers to fill once the stream starts.
    choose_format();
    ask_frame_rate();
    map_buffers();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_.get(), VIDIOC_STREAMON, &type) != 0)
      fail("couldn't start the capture");
    streaming_ = true;
  }

  ~V4l2Camera() override {
    // The stream stops before the unmapping, so the driver is done with the buffers by then. The
    // descriptor closes last, when the members are destroyed after this body.
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    }
    for (auto& buffer : buffers_)
      munmap(buffer.start, buffer.length);
  }

  std::optional<Picture> next(std::stop_token stop) override {
    // Set once per call and not renewed by damaged pictures, so a camera that sends nothing usable
    // also ends with none after about five seconds.
    const auto silent_until = std::chrono::steady_clock::now() + kSilence;
    for (;;) {
      if (stop.stop_requested())
        return std::nullopt;
      if (std::chrono::steady_clock::now() > silent_until)
        return std::nullopt;
      pollfd p{fd_.get(), POLLIN, 0};
      // Returns after at most 100 ms without a picture, which bounds how long a stop request goes
      // unnoticed.
      const int ready = ::poll(&p, 1, kPollMs);
      if (ready < 0) {
        if (errno == EINTR)
          continue;
        fail("waiting for the camera failed");
      }
      if (ready == 0)
        continue;
      // An error flag alone means the device is gone. If a picture is waiting as well, it is read
      // first.
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
        throw Error("the camera was disconnected");
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) != 0) {
        // The descriptor is non-blocking, so a buffer that isn't ready after all leads to another
        // wait, not to a failure.
        if (errno == EAGAIN)
          continue;
        if (errno == ENODEV)
          throw Error("the camera was disconnected");
        fail("reading from the camera failed");
      }
      std::optional<Picture> picture;
      // A buffer that the driver marks as faulty is not converted, but still goes back to the
      // queue below.
      if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.index < buffers_.size()) {
        const Buffer& b = buffers_[buffer.index];
        RawPicture raw{format_,
                       {static_cast<const uint8_t*>(b.start),
                        std::min<std::size_t>(buffer.bytesused, b.length)},
                       width_,
                       height_,
                       stride_};
        try {
          picture = Picture{to_i420(raw, settings_.width, settings_.height), settings_.width,
                            settings_.height};
        } catch (const Error& e) {
          // A damaged picture (a torn JPEG) is skipped; the next one may be whole. The first is
          // a warning, as a camera whose every picture is damaged shows nothing at all.
          log::write(std::exchange(damaged_seen_, true) ? log::Level::debug : log::Level::warn,
                     log_targets::kStream, "skipped a damaged camera picture",
                     {{"camera", path_}, {"error", e.text()}});
        }
      }
      // Given back only after the conversion, because the driver may then overwrite it. Skipped
      // pictures return their buffers too; otherwise the driver would run out of buffers to fill.
      if (xioctl(fd_.get(), VIDIOC_QBUF, &buffer) != 0)
        fail("reading from the camera failed");
      if (picture)
        return picture;
    }
  }

 private:
  struct Buffer {
    void* start = nullptr;
    std::size_t length = 0;
  };

  // Reads errno before anything else can change it, so call it directly after the failed system
  // call. The path follows the text, as in "couldn't start the capture /dev/video0: ...".
  [[noreturn]] void fail(std::string_view what) {
    const int error = errno;
    throw Error(fmt::format("{} {}: {}", what, path_, errno_text(error)));
  }

  void choose_format() {
    const std::vector<PixelFormat> formats = offered_formats(fd_.get());
    if (formats.empty())
      throw Error(fmt::format("{} offers neither YUYV nor MJPEG pictures", path_));
    // YUYV needs no decoding, but at the sizes a camera offers it may not reach the frame rate:
    // the driver's answer tells, and MJPEG is tried when it falls short.
    for (PixelFormat format : formats) {
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      f.fmt.pix.width = settings_.width;
      f.fmt.pix.height = settings_.height;
      f.fmt.pix.pixelformat = format == PixelFormat::yuyv ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG;
      f.fmt.pix.field = V4L2_FIELD_ANY;
      if (xioctl(fd_.get(), VIDIOC_S_FMT, &f) != 0)
        continue;
      // The driver may answer with a different format or size than asked for, so the reply is what
      // gets checked and stored. to_i420() scales any difference in size away later.
      const bool ours =
          f.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV || f.fmt.pix.pixelformat == V4L2_PIX_FMT_MJPEG;
      if (!ours || f.fmt.pix.width == 0 || f.fmt.pix.height == 0)
        continue;
      format_ = f.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? PixelFormat::yuyv : PixelFormat::mjpeg;
      width_ = f.fmt.pix.width;
      height_ = f.fmt.pix.height;
      // YUYV rows may be padded, so the driver's row length is kept. Compressed pictures have no
      // rows to step through and get 0.
      stride_ = format_ == PixelFormat::yuyv ? f.fmt.pix.bytesperline : 0;
      return;
    }
    fail("couldn't set a picture format on");
  }

  void ask_frame_rate() {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interface takes the time per picture, not the rate: 30 pictures a second is 1/30.
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = settings_.frame_rate;
    // A device that keeps its own rate is fine: the encoder takes the pictures as they come.
    xioctl(fd_.get(), VIDIOC_S_PARM, &parm);
  }

  void map_buffers() {
    v4l2_requestbuffers request{};
    request.count = kBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver writes the number it granted back into the request, and the loop below runs to
    // that number.
    if (xioctl(fd_.get(), VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
      fail("couldn't get capture buffers from");
    for (uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (xioctl(fd_.get(), VIDIOC_QUERYBUF, &buffer) != 0)
        fail("couldn't get capture buffers from");
      // The offset comes from the driver and only identifies the buffer to mmap. The mapping is
      // shared so that the driver's writes show up here.
      void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(),
                         buffer.m.offset);
      if (start == MAP_FAILED)
        fail("couldn't map capture buffers of");
      // Stored in index order, so that the index of a dequeued buffer finds its mapping in next().
      buffers_.push_back({start, buffer.length});
      if (xioctl(fd_.get(), VIDIOC_QBUF, &buffer) != 0)
        fail("couldn't queue capture buffers of");
    }
  }

  std::string path_;
  Settings settings_;
  Fd fd_;
  std::vector<Buffer> buffers_;
  PixelFormat format_ = PixelFormat::yuyv;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t stride_ = 0;
  bool streaming_ = false;
  bool damaged_seen_ = false;
};

}  // namespace

Cameras v4l2_cameras(std::string folder) {
  Cameras cameras;
  // Both closures copy the folder, since they outlive this call.
  cameras.list = [folder] { return list_devices(folder); };
  cameras.open = [folder](const Settings& settings) -> std::unique_ptr<Camera> {
    std::string path;
    if (settings.device) {
      path = *settings.device;
      // Only a video device of the folder is ever opened, whatever the id names.
      const std::filesystem::path chosen(path);
      // The parent must equal the folder exactly: for "/dev", "/dev/video0" passes while
      // "/dev/sub/video0" and "/dev/../video0" do not.
      if (chosen.parent_path() != std::filesystem::path(folder) ||
          !chosen.filename().string().starts_with("video")) {
        throw Error(fmt::format("{} is not a camera", path));
      }
    } else {
      // The default may be a device that this user can't open, as those are listed too. Opening it
      // then throws AccessRefused.
      const std::vector<CameraInfo> listed = list_devices(folder);
      if (listed.empty())
        throw Error("no camera is connected");
      path = listed.front().id;
    }
    return std::make_unique<V4l2Camera>(path, settings);
  };
  return cameras;
}

Cameras v4l2_cameras() {
  return v4l2_cameras("/dev");
}

}  // namespace vellora::platform::camera
