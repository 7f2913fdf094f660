#pragma once
// The recogniser backed by Tesseract 5, reading the system's language data.
#include <memory>
#include <string>

#include "platform/ocr/languages.hpp"
#include "platform/ocr/recognizer.hpp"

namespace vellora::platform::ocr {

// The folder of the system's language data.
std::string system_data_folder();

// Opens a recogniser for the user's languages (see choose_language) on the calling thread, and
// turns off nested OpenMP parallelism on it: several workers each running Tesseract's own threads
// slow each other down many times over. Throws vellora::Error "Tesseract has no text recognition
// for any of this user's languages" when no language data fits.
std::unique_ptr<Recognizer> open_tesseract(const EnvLookup& env, const std::string& data_folder);
std::unique_ptr<Recognizer> open_tesseract();

}  // namespace vellora::platform::ocr
