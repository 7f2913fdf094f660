#pragma once
// The reference the reading path is measured against: Tesseract as its command line runs it with
// `--psm 6` (a uniform block of text, its default settings otherwise) on the grey picture
// enlarged twice. Kept in-process so that loading the model is left out of the figures.
#include <memory>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading::bench {

class ReferenceReader {
 public:
  ReferenceReader();
  ~ReferenceReader();
  // Lines of words with boxes in pixels of `image`.
  std::vector<TextLine> read(const GreyImage& image);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace vellora::reading::bench
