/*
 * Uploads temporary files over HTTP to a fake service and checks the requests it received, the
 * progress reported and the error texts. The fixture gives standing replies for starting a file,
 * sending a part, completing and deleting; a test overrides some of them, calls upload or failure,
 * then reads the recorded requests. A file is picked with look_at before it is uploaded, and the
 * tests about swapped files change the disk between those two steps.
 */
#include "files/upload.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "fake_service/fake_service.hpp"
#include "sessions/support.hpp"
#include "support/curl_transport.hpp"

namespace vellora::files {
namespace {

using fake::json;

// 5 × 1024 × 1024 bytes, the part size that the fixture's start reply asks for.
constexpr std::uint64_t kPart = 5'242'880;

// Built anew for each test, so the folder, the recorded requests and the progress start empty.
// Within one test they add up, which is why loops call clear_requests.
class UploadTest : public ::testing::Test {
 protected:
  fake::FakeService service;
  testing::TempFolder folder;
  async::Runtime runtime{2};
  LiveTarget target{"s1", "host-secret"};
  std::vector<api::FileProgress> progress;

  void SetUp() override {
    service.on("POST", "/api/sessions/s1/files",
               json(201, R"({"id":"f1","part_size":)" + std::to_string(kPart) + "}"));
    // Registered without a query, this one reply serves the requests for ?n=1, ?n=2 and so on.
    service.on("PUT", "/api/sessions/s1/files/f1/part", json(200, R"({"etag":"e"})"));
    service.on("POST", "/api/sessions/s1/files/f1/complete",
               json(200, R"({"id":"f1","name":"a.bin","size":1,"kind":"application/octet-stream",)"
                         R"("status":"ready","created_at":5,"downloads":0})"));
    service.on("DELETE", "/api/sessions/s1/files/f1", json(204, ""));
  }

  // Picks and uploads at once. A test that changes the file in between calls look_at itself and
  // uses the other overload.
  api::SharedFile upload(const std::string& path) { return upload(look_at(path)); }
  api::SharedFile upload(const PickedFile& picked) {
    auto context = api::make_api_context(vellora::testing::curl_transport(), service.base());
    // block_on waits for the upload and lets its error through to the caller. The callback fills
    // progress during that wait, so tests read it after upload has returned.
    return runtime.block_on(
        upload_session_file(context, target, picked, "u-7",
                            [this](const api::FileProgress& p) { progress.push_back(p); }));
  }

  // The error text of an upload that must fail.
  std::string failure(const std::string& path) { return failure(look_at(path)); }
  // Only Error is caught; another exception type fails the test. In the overload for a path,
  // look_at runs before this try, so the texts compared by the tests come from the upload and not
  // from the picking.
  std::string failure(const PickedFile& picked) {
    try {
      upload(picked);
    } catch (const Error& e) {
      return e.text();
    }
    ADD_FAILURE() << "the upload did not fail";
    return {};
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    // The target keeps its query, so the part numbers show in the list.
    for (const auto& r : service.requests())
      out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(UploadTest, SendsPartsOfThePartSizeWithProgressAndCompletes) {
  // Two whole parts and a shorter one: 2 × 5242880 + 2097152 = 12582912.
  std::string bytes(12'582'912, '\0');
  // The pattern repeats every 251 bytes, which does not divide the part size, so the three parts
  // begin with different bytes (0, 195 and 139). Parts swapped or sent twice would not add up to
  // the same content.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 % 251);
  const auto path = folder.file("clip.MP4", bytes);
  // One-shot replies are used in the order they were queued, so e1, e2 and e3 belong to parts 1, 2
  // and 3 as long as the parts are sent one after another.
  service.once("PUT", "/api/sessions/s1/files/f1/part", json(200, R"({"etag":"e1"})"));
  service.once("PUT", "/api/sessions/s1/files/f1/part", json(200, R"({"etag":"e2"})"));
  service.once("PUT", "/api/sessions/s1/files/f1/part", json(200, R"({"etag":"e3"})"));

  const auto shared = upload(path);
  EXPECT_EQ(shared.id, "f1");
  EXPECT_EQ(shared.status, "ready");

  const auto requests = service.requests();
  // One start, three parts and one completion; a DELETE or a repeated part would change the count.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /api/sessions/s1/files");
  EXPECT_EQ(requests[0].body, R"({"name":"clip.MP4","size":12582912,"kind":"video/mp4"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  std::string received;
  for (int n = 1; n <= 3; ++n) {
    const auto& part = requests[n];
    EXPECT_EQ(part.method + " " + part.target,
              "PUT /api/sessions/s1/files/f1/part?n=" + std::to_string(n));
    received += part.body;
  }
  EXPECT_EQ(requests[1].body.size(), kPart);
  EXPECT_EQ(requests[2].body.size(), kPart);
  EXPECT_EQ(requests[3].body.size(), 2'097'152u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 12 MB strings on a mismatch.
  EXPECT_TRUE(received == bytes);
  EXPECT_EQ(requests[4].method + " " + requests[4].target,
            "POST /api/sessions/s1/files/f1/complete");
  EXPECT_EQ(requests[4].body,
            R"({"parts":[{"part":1,"etag":"e1"},{"part":2,"etag":"e2"},{"part":3,"etag":"e3"}]})");
  for (const auto& r : requests)
    EXPECT_EQ(r.header("authorization"), "Bearer host-secret");

  ASSERT_EQ(progress.size(), 3u);
  // Running totals after each part, not part sizes; the last equals the whole file.
  const std::uint64_t sent[] = {5'242'880, 10'485'760, 12'582'912};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i].upload, "u-7");
    EXPECT_EQ(progress[i].sent, sent[i]);
    EXPECT_EQ(progress[i].total, 12'582'912u);
  }
}

TEST_F(UploadTest, AFileOfWholePartsEndsWithoutAnEmptyPart) {
  // Replaces the fixture's start reply. With parts of 4, the 8 bytes are used up after part 2, so
  // the end has to be known from the size and not from an empty read.
  service.on("POST", "/api/sessions/s1/files", json(201, R"({"id":"f1","part_size":4})"));
  upload(folder.file("eight.txt", "12345678"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/sessions/s1/files",
                                               "PUT /api/sessions/s1/files/f1/part?n=1",
                                               "PUT /api/sessions/s1/files/f1/part?n=2",
                                               "POST /api/sessions/s1/files/f1/complete"}));
}

TEST_F(UploadTest, AFailedPartDeletesTheStartedFileAndStops) {
  service.on("POST", "/api/sessions/s1/files", json(201, R"({"id":"f1","part_size":4})"));
  const auto path = folder.file("twelve.txt", "123456789012");
  struct Case {
    fake::Scripted second_part;
    std::string error;
  };
  // Three ways a part fails: an error text from the service is passed on as it is, a body that is
  // not JSON gives way to the status line, and a 200 without an etag is a decoding error. Column
  // 17 there is the closing brace of the 17-character body, and the URL is shown without its
  // query.
  const Case cases[] = {
      {json(413, R"({"error":"part too large for this session"})"),
       "part too large for this session"},
      {fake::Scripted{502, {}, "<html>bad gateway</html>"},
       "the session API answered 502 Bad Gateway"},
      {json(200, R"({"tag":"no etag"})"),
       "error decoding response body for url (" + service.base() +
           "/api/sessions/s1/files/f1/part): missing field `etag` at line 1 column 17"},
  };
  // Each round uses up both one-shot replies, so the next starts with an empty queue. Twelve bytes
  // would make three parts; the third must not go out after the second failed.
  for (const auto& c : cases) {
    service.clear_requests();
    service.once("PUT", "/api/sessions/s1/files/f1/part", json(200, R"({"etag":"e1"})"));
    service.once("PUT", "/api/sessions/s1/files/f1/part", c.second_part);
    EXPECT_EQ(failure(path), c.error);
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  "POST /api/sessions/s1/files", "PUT /api/sessions/s1/files/f1/part?n=1",
                  "PUT /api/sessions/s1/files/f1/part?n=2", "DELETE /api/sessions/s1/files/f1"}));
  }
}

// The size announced at the start is what goes out, in parts of exactly the part size but the
// last; a file whose size changes meanwhile is not the file announced: it fails and the started
// file is deleted.
TEST_F(UploadTest, AFileThatChangesSizeWhileSentFails) {
  service.on("POST", "/api/sessions/s1/files", json(201, R"({"id":"f1","part_size":4})"));
  const auto path = folder.file("eight.txt", "12345678");
  struct Case {
    const char* what;
    std::function<void()> on_part;
  };
  // Both run when the first part arrives, when bytes 1 to 4 have been read: the file then has 12
  // bytes or 6 instead of the 8 announced.
  const Case cases[] = {
      {"grows", [&] { std::ofstream(path, std::ios::app) << "more"; }},
      {"shrinks", [&] { std::filesystem::resize_file(path, 6); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the eight bytes, since the round before left the file longer.
    folder.file("eight.txt", "12345678");
    service.clear_requests();
    // The hook runs on the service's side while the upload waits for its reply. It reacts to PUT
    // alone, so the start and the DELETE leave the file as it is.
    service.on_request([&](const fake::Recorded& r) {
      if (r.method == "PUT")
        c.on_part();
    });
    EXPECT_EQ(failure(path), "eight.txt changed while it was being sent");
    // The hook refers to this round's variables, so it is taken off before they go out of scope.
    service.on_request(nullptr);
    EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/sessions/s1/files",
                                                 "PUT /api/sessions/s1/files/f1/part?n=1",
                                                 "DELETE /api/sessions/s1/files/f1"}));
    EXPECT_EQ(service.requests().at(0).body,
              R"({"name":"eight.txt","size":8,"kind":"text/plain"})");
    EXPECT_EQ(service.requests().at(1).body, "1234");
  }
}

// A part size of 0 would never send a byte: refused before any part, and the started file is
// deleted. Any other size is the service's to choose: the buffer never outgrows the file, so a
// size larger than any file may be is one part holding the whole file.
TEST_F(UploadTest, APartSizeIsTakenAsGivenButZero) {
  const auto path = folder.file("a.txt", "abc");
  // Used once; the rounds below queue their own start replies.
  service.once("POST", "/api/sessions/s1/files", json(201, R"({"id":"f1","part_size":0})"));
  EXPECT_EQ(failure(path), "the service asked for parts of 0 bytes");
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/sessions/s1/files",
                                               "DELETE /api/sessions/s1/files/f1"}));
  EXPECT_TRUE(progress.empty());

  // One size above the upload limit, one equal to the file's length, and the largest 64-bit
  // number, to which nothing can be added without wrapping round. Each must give a single part
  // holding all of "abc", with no empty part after it.
  for (const auto& part_size :
       {std::to_string(kUploadLimit + 1), std::string("3"), std::string("18446744073709551615")}) {
    SCOPED_TRACE(part_size);
    service.clear_requests();
    service.once("POST", "/api/sessions/s1/files",
                 json(201, R"({"id":"f1","part_size":)" + part_size + "}"));
    upload(path);
    EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/sessions/s1/files",
                                                 "PUT /api/sessions/s1/files/f1/part?n=1",
                                                 "POST /api/sessions/s1/files/f1/complete"}));
    EXPECT_EQ(service.requests().at(1).body, "abc");
  }
}

// The pages of this process that are in memory now, in bytes.
std::uint64_t resident_bytes() {
  // The first two fields of statm are the total and the resident size, both counted in pages,
  // hence the factor below. If the file can't be read, the result is 0, which the test below
  // rejects.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A part size as large as a file may be does not make a buffer larger than the file.
TEST_F(UploadTest, ThePartBufferIsNoLargerThanTheFile) {
  service.on("POST", "/api/sessions/s1/files",
             json(201, R"({"id":"f1","part_size":)" + std::to_string(kUploadLimit) + "}"));
  // The pick and the context are made before the first measurement, so their memory is not counted
  // as growth.
  const auto picked = look_at(folder.file("a.txt", "abc"));
  auto context = api::make_api_context(vellora::testing::curl_transport(), service.base());
  const std::uint64_t before = resident_bytes();
  std::uint64_t during = 0;
  // Calls upload_session_file directly, since the fixture's upload has a callback of its own.
  runtime.block_on(
      upload_session_file(context, target, picked, "u-1",
                          [&](const api::FileProgress&) { during = resident_bytes(); }));
  // The part buffer is alive while progress is reported.
  ASSERT_GT(during, 0u);
  // Allows 52428800 bytes of growth, a quarter of the limit: room for what the transport
  // allocates, yet far less than a filled buffer of the announced part size.
  EXPECT_LT(during, before + kUploadLimit / 4);
  EXPECT_EQ(service.requests().at(1).body, "abc");
}

// Unlike a failed part, a failed completion leaves the started file alone: the completion is the
// last request. The one progress entry shows that the part had been sent by then.
TEST_F(UploadTest, AFailedCompletionDoesNotDelete) {
  const auto path = folder.file("a.txt", "abc");
  service.once("POST", "/api/sessions/s1/files/f1/complete",
               json(409, R"({"error":"parts missing"})"));
  EXPECT_EQ(failure(path), "parts missing");
  EXPECT_EQ(calls().back(), "POST /api/sessions/s1/files/f1/complete");
  EXPECT_EQ(progress.size(), 1u);
}

TEST_F(UploadTest, LocalRefusalsSendNothing) {
  const auto empty = folder.file("notes.txt", "");
  // One byte past the limit; AFileOfExactlyTheLimitIsStarted covers the limit itself.
  const auto big = folder.sized("big.mov", kUploadLimit + 1);
  ::mkfifo((folder.path() / "pipe").c_str(), 0600);
  // Nobody writes to this pipe, so an ordinary blocking open for reading would wait without end;
  // the upload has to refuse it without getting stuck there.
  const auto pipe = (folder.path() / "pipe").string();
  std::filesystem::create_directory(folder.path() / "box");
  const auto box = (folder.path() / "box").string();
  const auto missing = (folder.path() / "gone.txt").string();

  // The messages name the file by its last component and leave out the folder.
  EXPECT_EQ(failure(empty), "notes.txt is empty");
  EXPECT_EQ(failure(big), "big.mov is larger than 200 MB");
  EXPECT_EQ(failure(pipe), "couldn't open pipe: not a regular file");
  EXPECT_EQ(failure(box), "couldn't open box: Is a directory");
  EXPECT_EQ(failure(missing), "couldn't open gone.txt: No such file or directory");
  EXPECT_EQ(failure(folder.path().string() + "/.."), "that file has no name");
  // A name that is no text cannot be given to the service as it is.
  EXPECT_EQ(failure(folder.file("bad\xff\xfe.txt", "x")), "that file has no name");
  // Checked once after all the refusals, since a request from any of them would still be recorded.
  EXPECT_TRUE(service.requests().empty());
}

// What a picked path leads to may change before the upload: only the file that was picked is sent.
TEST_F(UploadTest, OnlyTheVeryFileThatWasPickedIsSent) {
  namespace fs = std::filesystem;
  const auto key = folder.file("id_key", "private key");
  const auto path = folder.file("notes.txt", "notes");
  // Picked while notes.txt is still a regular file; the same pick is used again after each swap
  // below.
  const auto as_link = look_at(path);
  fs::rename(path, folder.path() / "notes.old");  // kept, so that its inode is not taken again
  fs::create_symlink(key, path);
  // This is the system's text for ELOOP, which open gives when told not to follow a link in the
  // last place. The key behind the link is not sent.
  EXPECT_EQ(failure(as_link), "couldn't open notes.txt: Too many levels of symbolic links");

  // Removes the link and not the key it points to.
  fs::remove(path);
  folder.file("notes.txt", "other notes");  // a new file under the picked name
  // The name and kind fit again, but this is another file than the one picked, so the name alone
  // is not enough.
  EXPECT_EQ(failure(as_link), "That file wasn't picked for sharing.");

  // Picking a path where nothing exists does not throw; the pick remembers that there was nothing,
  // so a file that appears later is refused.
  const auto nothing_then = look_at((folder.path() / "later.txt").string());
  folder.file("later.txt", "appeared");
  EXPECT_EQ(failure(nothing_then), "That file wasn't picked for sharing.");
  EXPECT_TRUE(service.requests().empty());

  // A link that was itself picked sends the file it led to then, under the link's name.
  const auto link = (folder.path() / "shortcut.txt").string();
  fs::create_symlink(path, link);
  // Here the link exists when it is picked, so the file behind it is the one picked: "other
  // notes", 11 bytes, written to notes.txt above.
  const auto picked_link = look_at(link);
  upload(picked_link);
  ASSERT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(service.requests()[0].body, R"({"name":"shortcut.txt","size":11,"kind":"text/plain"})");
  EXPECT_EQ(service.requests()[1].body, "other notes");
}

TEST_F(UploadTest, AFileOfExactlyTheLimitIsStarted) {
  // Refusing the start shows that the size check let the file through, without sending 200 MB.
  // Nothing was started, so no DELETE follows.
  service.on("POST", "/api/sessions/s1/files", json(403, R"({"error":"not today"})"));
  EXPECT_EQ(failure(folder.sized("max.bin", kUploadLimit)), "not today");
  ASSERT_EQ(service.requests().size(), 1u);
  // The limit is 200 × 1024 × 1024 = 209715200 bytes and is itself allowed.
  EXPECT_EQ(service.requests()[0].body,
            R"({"name":"max.bin","size":209715200,"kind":"application/octet-stream"})");
}

TEST_F(UploadTest, IdsArePathSegments) {
  // The slash and the question mark must be escaped, or they would split the path and begin a
  // query.
  target.session = "a/b?c";
  // The service's own id is checked too: ".." has nothing to escape and would step up a folder in
  // the path. The id can't be used in a DELETE either, so the start stays the only request.
  service.on("POST", "/api/sessions/a%2Fb%3Fc/files", json(201, R"({"id":"..","part_size":4})"));
  EXPECT_EQ(failure(folder.file("a.txt", "abc")), "invalid id");
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/sessions/a%2Fb%3Fc/files"}));

  target.session = "";
  EXPECT_EQ(failure(folder.file("a.txt", "abc")), "invalid id");
}

}  // namespace
}  // namespace vellora::files
