// Sanitizer settings built into every test program, so they hold however the test is started.
extern "C" {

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
  return "print_stacktrace=1";
}
}
