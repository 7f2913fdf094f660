/*
 * Builds error chains, outermost text first, and turns exceptions of other types into them. The
 * joined text is made once at construction, so reading it later allocates nothing. The
 * exception_ptr overloads rethrow to learn the type, then hand over to the overloads taking a
 * std::exception.
 */
#include "base/error.hpp"

namespace vellora {

namespace {
std::string join(const std::vector<std::string>& links) {
  std::string out;
  for (const auto& link : links) {
    // The separator depends on the text so far, so empty leading links add none: {"", "a"} gives
    // "a".
    if (!out.empty())
      out += ": ";
    out += link;
  }
  return out;
}
}  // namespace

Error::Error(std::string message) : links_{std::move(message)}, text_(links_.front()) {}

// Reads `links_`, already filled because it is declared before `text_`; the parameter is moved
// from by then.
Error::Error(std::vector<std::string> links) : links_(std::move(links)), text_(join(links_)) {}

Error Error::context(std::string outer) const {
  std::vector<std::string> links;
  links.reserve(links_.size() + 1);
  links.push_back(std::move(outer));
  links.insert(links.end(), links_.begin(), links_.end());
  return Error(std::move(links));
}

std::string error_text(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e))
    return err->text();
  return e.what();
}

Error with_context(std::string outer, const std::exception& cause) {
  if (const auto* error = dynamic_cast<const Error*>(&cause))
    return error->context(std::move(outer));
  return Error(std::vector<std::string>{std::move(outer), cause.what()});
}

std::string error_text(const std::exception_ptr& e) {
  try {
    // `e` must not be null: rethrowing a null pointer is undefined.
    std::rethrow_exception(e);
  } catch (const std::exception& caught) {
    return error_text(caught);
  } catch (...) {
    return "unknown error";
  }
}

Error with_context(std::string outer, const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    return with_context(std::move(outer), e);
  } catch (...) {
    return Error(std::move(outer));
  }
}

}  // namespace vellora
