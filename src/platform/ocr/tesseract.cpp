#include "platform/ocr/tesseract.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/async/affinity.hpp"
#include "base/error.hpp"
#include "base/unicode.hpp"
#include "platform/ocr/screen_words.hpp"

namespace vellora::platform::ocr {
namespace {

// Tesseract keeps page coordinates in 16-bit boxes.
constexpr uint32_t kMaxDimension = 32767;
// Screens are read at about this density; telling Tesseract keeps it from guessing (and from
// complaining about a missing resolution).
constexpr int kScreenPpi = 96;

class TesseractRecognizer final : public Recognizer {
 public:
  explicit TesseractRecognizer(std::string tag) : tag_(std::move(tag)) {}
  ~TesseractRecognizer() override { api_.End(); }

  tesseract::TessBaseAPI& api() { return api_; }

  uint32_t max_image_dimension() const override { return kMaxDimension; }
  std::string language_tag() const override { return tag_; }

  std::vector<Line> recognize(const uint8_t* pixels, uint32_t width, uint32_t height) override {
    thread_.check("a Tesseract recogniser");
    if (width == 0 || height == 0)
      return {};
    if (width > kMaxDimension || height > kMaxDimension)
      throw Error("the image is larger than Tesseract takes");
    api_.SetImage(pixels, int(width), int(height), 1, int(width));
    api_.SetSourceResolution(kScreenPpi);
    struct Cleared {
      tesseract::TessBaseAPI& api;
      ~Cleared() { api.Clear(); }
    } cleared{api_};
    if (api_.Recognize(nullptr) != 0)
      throw Error("Tesseract failed to read the image");

    std::vector<Line> lines;
    // Per line, per word: the left edges of the word's glyphs, for the line's glyph advance.
    std::vector<std::vector<std::vector<float>>> glyph_lefts;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (!it)
      return lines;
    bool new_line = true, in_word = false;
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
        new_line = true;
      if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
        in_word = false;
        if (it->Empty(tesseract::RIL_WORD))
          continue;
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!raw || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
          continue;
        std::string text = unicode::sanitize_utf8(raw.get());
        if (text.empty())
          continue;
        if (new_line || lines.empty()) {
          lines.emplace_back();
          glyph_lefts.emplace_back();
        }
        new_line = false;
        in_word = true;
        lines.back().words.push_back(
            Word{std::move(text),
                 WordBox{float(left), float(top), float(right - left), float(bottom - top)},
                 it->Confidence(tesseract::RIL_WORD)});
        glyph_lefts.back().emplace_back();
      }
      int left = 0, top = 0, right = 0, bottom = 0;
      if (in_word && !it->Empty(tesseract::RIL_SYMBOL) &&
          it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom))
        glyph_lefts.back().back().push_back(float(left));
    } while (it->Next(tesseract::RIL_SYMBOL));

    for (size_t i = 0; i < lines.size(); ++i) {
      if (auto advance = median_advance(glyph_lefts[i]))
        rejoin_split_tokens(lines[i], *advance);
      restore_ascii(lines[i]);
    }
    return lines;
  }

 private:
  tesseract::TessBaseAPI api_;
  // Opened with the worker thread's own OpenMP settings, and read there only.
  async::ThreadAffinity thread_;
  std::string tag_;
};

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !*v)
    return std::nullopt;
  return std::string(v);
}

// A language data file as read from disk, once per process: every reading worker's engine loads
// from the same bytes. A file that cannot be read is tried again by the next engine.
std::shared_ptr<const std::vector<char>> language_data(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::vector<char>>> read;
  std::lock_guard lock(mutex);
  auto& data = read[path];
  if (!data) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
      return nullptr;
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
      return nullptr;
    data = std::make_shared<const std::vector<char>>(std::move(bytes));
  }
  return data;
}

// Tesseract builds an engine's object at the start of Init, and building one swaps libtiff's
// process-wide message handlers (leptonica loads the engine's debugging fonts from memory TIFFs
// then): engines are built one at a time. The lock is let go as soon as the new engine asks for
// its language data, so that loading, nearly all of Init's time, runs beside the other workers'.
std::mutex building;
thread_local std::unique_lock<std::mutex>* building_here = nullptr;

bool read_language_data(const char* file, std::vector<char>* out) {
  if (building_here && building_here->owns_lock())
    building_here->unlock();
  const auto data = language_data(file);
  if (!data)
    return false;
  *out = *data;
  return true;
}

}  // namespace

std::string system_data_folder() {
  for (const char* folder :
       {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
      return folder;
  }
  return "/usr/share/tesseract-ocr/5/tessdata";
}

std::unique_ptr<Recognizer> open_tesseract(const EnvLookup& env, const std::string& data_folder) {
  // Tesseract's OpenMP loops would start a team of threads inside every reading worker.
  omp_set_max_active_levels(0);
  auto installed = [&](const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(data_folder + "/" + name + ".traineddata", ec);
  };
  auto choice = choose_language(user_language_tags(env), installed);
  if (!choice)
    return nullptr;

  auto engine = std::make_unique<TesseractRecognizer>(choice->tag);
  std::unique_lock lock(building);
  building_here = &lock;
  struct Forget {
    ~Forget() { building_here = nullptr; }
  } forget;
  // debug_file is one of Tesseract's process-wide settings: made once, before the first engine
  // loads (loading reports its failures on standard error otherwise), and never written again
  // while other workers' engines load and read beside this one.
  static std::once_flag quiet;
  std::call_once(quiet, [&] {
    setMsgSeverity(L_SEVERITY_NONE);
    engine->api().SetVariable("debug_file", "/dev/null");
  });
  // Reading copies are dark on white already; the inversion test only costs time. A setting of
  // this engine alone.
  const std::vector<std::string> names{"tessedit_do_invert"};
  const std::vector<std::string> values{"0"};
  if (engine->api().Init(data_folder.c_str(), 0, choice->data_name.c_str(), tesseract::OEM_DEFAULT,
                         nullptr, 0, &names, &values, false, read_language_data) != 0)
    throw Error("Tesseract could not load the language data " + choice->data_name);
  // A reading region is a band of screen lines: read it as one block of text. The page layout
  // analysis of automatic segmentation takes short tokens in aligned columns (the fields of an
  // `ls -l` listing, single digits) for noise and drops them.
  engine->api().SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  return engine;
}

std::unique_ptr<Recognizer> open_tesseract() {
  return open_tesseract(env_var, system_data_folder());
}

}  // namespace vellora::platform::ocr
