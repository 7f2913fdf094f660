#include "files/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/call.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"
#include "files/mime.hpp"
#include "files/picked.hpp"

namespace vellora::files {

namespace {

std::string system_message(int err) {
  return std::generic_category().message(err);
}

// Opens the very file that was picked: a link or another file put in its place since is refused.
RegularFile open_picked(const PickedFile& picked, const std::string& name) {
  auto file = open_regular_file(picked.resolved, name, FinalLink::refuse);
  if (!file)
    throw Error({fmt::format("couldn't open {}", name), system_message(ENOENT)});
  if (!picked.identity || file->identity != *picked.identity)
    throw Error(std::string(kNotPicked));
  return std::move(*file);
}

// Fills the first `want` bytes of `buffer` from the file until they are full or the file ends;
// the number of bytes filled.
std::size_t fill(int fd, std::string& buffer, std::size_t want) {
  std::size_t filled = 0;
  while (filled < want) {
    const ssize_t n = ::read(fd, buffer.data() + filled, want - filled);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw Error({"couldn't read the file", system_message(errno)});
    }
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

// Whether the file holds any byte past what was read of it.
bool has_more(int fd) {
  std::string probe(1, '\0');
  return fill(fd, probe, 1) > 0;
}

struct Part {
  std::uint32_t number = 0;
  std::string etag;
};

std::string start_body(const std::string& name, std::uint64_t total) {
  json::Value body = json::Value::object();
  body.add_member("name", json::Value(name));
  body.add_member("size", json::Value(total));
  body.add_member("kind", json::Value(mime_type_for(name)));
  return json::write(body);
}

std::string complete_body(const std::vector<Part>& parts) {
  json::Value list = json::Value::array();
  for (const auto& part : parts) {
    json::Value entry = json::Value::object();
    entry.add_member("part", json::Value(static_cast<std::uint64_t>(part.number)));
    entry.add_member("etag", json::Value(part.etag));
    list.push_back(std::move(entry));
  }
  json::Value body = json::Value::object();
  body.add_member("parts", std::move(list));
  return json::write(body);
}

api::Request json_request(api::Method method, std::string url, const LiveTarget& target,
                          std::string body) {
  auto request = host_request(method, std::move(url), target);
  request.content_type = "application/json";
  request.body = std::move(body);
  return request;
}

// Sends every part of the file; the parts the service accepted, in order.
async::Task<std::vector<Part>> send_parts(api::ApiContext& context, const LiveTarget& target,
                                          const api::Started& started, RegularFile& opened,
                                          const std::string& name, const std::string& upload,
                                          const ProgressSink& progress) {
  // The part size is the service's word; memory stays bounded all the same, as the buffer never
  // outgrows the file. Only parts of nothing would never end.
  if (started.part_size == 0)
    throw Error("the service asked for parts of 0 bytes");
  std::string buffer;
  try {
    buffer.assign(static_cast<std::size_t>(std::min(started.part_size, opened.size)), '\0');
  } catch (const std::bad_alloc&) {
    throw Error(fmt::format("couldn't make room for parts of {} bytes", started.part_size));
  }
  const std::string part_base = files_url(context, target, started.id) + "/part?n=";
  std::vector<Part> parts;
  std::uint64_t sent = 0;
  std::uint32_t n = 0;
  const int fd = opened.handle.fd();
  // Exactly the size announced at the start goes out: a file that changes size meanwhile is no
  // longer the file the service was told of (and one that keeps growing would never end).
  const auto changed = [&name] {
    return Error(fmt::format("{} changed while it was being sent", name));
  };
  while (sent < opened.size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), opened.size - sent));
    const bool last = sent + want == opened.size;
    const auto [filled, more] = co_await async::run_blocking([fd, &buffer, want, last] {
      const std::size_t got = fill(fd, buffer, want);
      return std::pair{got, got == want && last && has_more(fd)};
    });
    if (filled < want || more)
      throw changed();
    ++n;
    auto request = host_request(api::Method::put, part_base + std::to_string(n), target);
    request.body = buffer.substr(0, filled);
    auto stored = co_await api::call(context, std::move(request), api::Reach::couldnt_reach,
                                     api::check_file_reply, api::parse_uploaded);
    parts.push_back({n, std::move(stored.etag)});
    sent += filled;
    if (progress) {
      try {
        progress(api::FileProgress{upload, sent, opened.size});
      } catch (const std::exception& e) {
        // A report that cannot be delivered does not stop the upload.
        log::debug(log_targets::kMain, "couldn't report the upload's progress",
                   {{"error", error_text(e)}});
      }
    }
  }
  if (parts.empty())
    throw Error("there was nothing to send");
  co_return parts;
}

}  // namespace

std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  // "dir/." names dir itself.
  while (path.size() >= 2 && path.ends_with("/.")) {
    path.remove_suffix(2);
    while (path.size() > 1 && path.back() == '/')
      path.remove_suffix(1);
  }
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A name that is not text cannot be given to the service as it is, and a replaced one would
  // not be this file's.
  if (name.empty() || name == "." || name == ".." || !unicode::is_valid_utf8(name))
    throw Error("that file has no name");
  return std::string(name);
}

async::Task<api::SharedFile> upload_session_file(api::ApiContext& context, LiveTarget target,
                                                 PickedFile picked, std::string upload,
                                                 ProgressSink progress) {
  const std::string name = file_name_of(picked.path);
  auto opened =
      co_await async::run_blocking([&picked, &name] { return open_picked(picked, name); });
  const std::uint64_t total = opened.size;
  if (total == 0)
    throw Error(fmt::format("{} is empty", name));
  if (total > kUploadLimit)
    throw Error(fmt::format("{} is larger than {} MB", name, kUploadLimit / (1024 * 1024)));

  auto start =
      json_request(api::Method::post, files_url(context, target), target, start_body(name, total));
  const auto started = co_await api::call(context, std::move(start), api::Reach::couldnt_reach,
                                          api::check_file_reply, api::parse_started);

  std::vector<Part> parts;
  std::exception_ptr failure;
  try {
    parts = co_await send_parts(context, target, started, opened, name, upload, progress);
  } catch (...) {
    failure = std::current_exception();
  }
  opened.handle.close();
  if (failure) {
    try {
      co_await delete_session_file(context, target, started.id);
    } catch (const std::exception& e) {
      // The upload's own error is what counts; the service drops a file never completed.
      log::warn(log_targets::kMain, "couldn't remove the unfinished upload",
                {{"error", error_text(e)}});
    }
    std::rethrow_exception(failure);
  }

  auto complete =
      json_request(api::Method::post, files_url(context, target, started.id) + "/complete", target,
                   complete_body(parts));
  co_return co_await api::call(context, std::move(complete), api::Reach::couldnt_reach,
                               api::check_file_reply, api::parse_shared_file);
}

}  // namespace vellora::files
