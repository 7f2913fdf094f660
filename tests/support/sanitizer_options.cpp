// Sanitizer settings built into every test program, so they hold however the test is started.
// A report stops the program on the spot (the first error halts it, by abort rather than exit),
// so that a fault shows as a crashed test; the test's time limit ends anything that still hangs.
extern "C" {

const char* __asan_default_options() {
  return "abort_on_error=1:halt_on_error=1";
}

// Allocations that system libraries keep until exit are not leaks of ours.
const char* __lsan_default_options() {
  return "print_suppressions=0";
}
const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libglib-2.0\n"
         "leak:libgobject-2.0\n"
         "leak:libgtk-3\n"
         "leak:libwebkit2gtk\n"
         "leak:libjavascriptcoregtk\n"
         "leak:libtesseract\n"
         "leak:libX11\n"
         "leak:libsecret\n"
         "leak:libdbus\n"
         "leak:libgdk-3\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libharfbuzz\n"
         "leak:libatk\n"
         "leak:libgio-2.0\n";
}
const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:abort_on_error=1";
}
}
