#pragma once
// One plain HTTP request to the fake service with libcurl, apart from the program's own client,
// so that the fake's answers are checked as any client would see them.
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace vellora::fake {

struct Got {
  long status = 0;  // 0 when the request did not get through
  std::string body;
};

inline size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

inline Got fetch(const std::string& url, const char* method = "GET", const std::string& body = "",
                 const char* type = "application/json") {
  Got got;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, (std::string("content-type: ") + type).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got.body);
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &got.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return got;
}

}  // namespace vellora::fake
