#include "update/updater.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/status.hpp"
#include "base/error.hpp"
#include "platform/http/transport.hpp"
#include "update/feed.hpp"

namespace vellora::update {

namespace fs = std::filesystem;

namespace {

namespace http = platform::http;

std::string status_text(const http::Head& head) {
  std::string text = std::to_string(head.status);
  const std::string_view reason =
      head.reason.empty() ? api::reason_phrase(head.status) : head.reason;
  if (!reason.empty())
    text += " " + std::string(reason);
  return text;
}

// A transfer that failed, told the way every failure of the updater's fetches is.
Error fetch_failed(const http::Failure& failure) {
  return Error(failure.links()).context("the update could not be fetched");
}

// The download's answer was not a success: nothing of its body is taken.
struct NotDownloaded {
  std::string status;
};

// The download went past its length or the limit: the transfer stops there.
struct TooLong {
  std::string text;
};

// Runs one of the download's file steps; a failure is the install's.
template <typename Step>
auto installing(Step&& step) {
  try {
    return step();
  } catch (const Error& e) {
    throw e.context("couldn't install the update");
  }
}

// The legacy signature covers the whole file: read it mapped, never copied into memory. A
// signature that does not verify is told as it is, not as a failed install.
void finish_whole(Verifier& verifier, const Download& download) {
  std::exception_ptr refused;
  installing([&] {
    download.read_whole([&](std::string_view whole) {
      try {
        verifier.finish(whole);
      } catch (...) {
        refused = std::current_exception();
      }
    });
  });
  if (refused)
    std::rethrow_exception(refused);
}

// The download's length checks, made as it arrives.
struct Held {
  std::uint64_t limit;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;

  void head(std::optional<std::uint64_t> announced) {
    if (announced && *announced > limit) {
      throw TooLong{
          fmt::format("the download announces {} bytes, more than {}", *announced, limit)};
    }
    total = announced;
  }
  void take(std::size_t length) {
    received += length;
    if (total && received > *total)
      throw TooLong{fmt::format("the download is longer than the {} bytes it announced", *total)};
    if (received > limit)
      throw TooLong{fmt::format("the download is larger than {} bytes", limit)};
  }
  void end() const {
    if (total && received != *total) {
      throw Error(
          fmt::format("the download ended after {} of the {} bytes it announced", received, *total))
          .context("the update could not be fetched");
    }
  }
};

}  // namespace

Updater::Updater(UpdaterSettings settings, std::shared_ptr<http::Transport> transport)
    : settings_(std::move(settings)),
      transport_(std::move(transport)),
      key_(read_public_key(settings_.pubkey)) {}

async::Task<std::optional<app::AvailableUpdate>> Updater::check() {
  const auto client = transport_->open();
  http::Request request;
  request.url = settings_.feed;
  std::string body;
  http::Head head;
  try {
    head = co_await client->send(std::move(request),
                                 {nullptr, [&body](std::string_view data) { body.append(data); }});
  } catch (const http::Failure& failure) {
    throw fetch_failed(failure);
  }
  if (head.status == 204)
    co_return std::nullopt;
  if (head.status < 200 || head.status > 299)
    throw Error("the update feed answered " + status_text(head));
  co_return read_feed(body, settings_.current_version);
}

async::Task<Download> Updater::download(const app::AvailableUpdate& update, OnChunk on_chunk) {
  // Refused before a byte moves: another key, or a signature that is not for this release.
  Verifier verifier(key_, update.signature);
  check_signed_release(verifier.trusted_comment(), update);

  // Beside the executable, so that the rename stays on one file system.
  Download downloaded =
      installing([&] { return Download::beside(settings_.executable, ".vellora-update-"); });

  http::Request request;
  request.url = update.url;
  // The signature is over the bytes as published, and a program is larger than any record.
  request.compressed = false;
  request.body_limit = settings_.download_limit;
  Held held{settings_.download_limit, std::nullopt};
  http::Receiver receiver{[&held](const http::Head& head) {
                            if (head.status < 200 || head.status > 299)
                              throw NotDownloaded{status_text(head)};
                            held.head(head.length);
                          },
                          [&](std::string_view data) {
                            held.take(data.size());
                            if (on_chunk)
                              on_chunk(data.size(), held.total);
                            installing([&] { downloaded.append(data); });
                            verifier.update(data);
                          }};
  // A program takes its time on a slow line; only a download that stops moving is cut.
  http::Limits limits;
  limits.reply = std::nullopt;
  const auto client = transport_->open(limits);
  try {
    co_await client->send(std::move(request), std::move(receiver));
  } catch (const NotDownloaded& refused) {
    throw Error("Download request failed with status: `" + refused.status + "`");
  } catch (const TooLong& stopped) {
    throw Error(stopped.text).context("the update could not be fetched");
  } catch (const http::Failure& failure) {
    throw fetch_failed(failure);
  }
  held.end();
  if (verifier.needs_whole())
    finish_whole(verifier, downloaded);
  else
    verifier.finish();
  co_return std::move(downloaded);
}

void Updater::install(Download& verified) const {
  installing([&] { verified.put_in_place_of(settings_.executable); });
}

fs::path own_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error)
    throw Error("couldn't find the program's own file: " + error.message());
  return path;
}

void restart(const fs::path& executable) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = line.find('\0', at);
    args.push_back(line.substr(at, end - at));
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  if (args.empty())
    args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  throw Error(std::string("couldn't start the updated program: ") + std::strerror(errno));
}

}  // namespace vellora::update
