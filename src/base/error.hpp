#pragma once
// Errors that reach a person: a chain of texts, the outermost context first, then every cause.
// A fixed sentence is a chain of one link and is shown unchanged.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  explicit Error(std::vector<std::string> links);

  // A new error with `outer` as its outermost context.
  [[nodiscard]] Error context(std::string outer) const;

  const std::vector<std::string>& links() const { return links_; }
  // Every link joined by ": ".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::vector<std::string> links_;
  std::string text_;
};

// The chain of any exception: a vellora::Error keeps its links, anything else gives its what().
std::string error_text(const std::exception& e);

// The same for a caught exception_ptr; an exception of no standard type is "unknown error".
std::string error_text(const std::exception_ptr& e);

// `outer` before the cause, keeping the cause's own chain when it is a vellora::Error.
Error with_context(std::string outer, const std::exception& cause);
// The same for a caught exception_ptr; an exception of no standard type leaves `outer` alone.
Error with_context(std::string outer, const std::exception_ptr& cause);

}  // namespace vellora
