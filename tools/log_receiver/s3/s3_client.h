#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace receiver::s3 {

// Where the object store is and who we are to it. Path-style addressing (http://host:port/bucket/key), which
// every S3-compatible store serves and a gateway on a bare address needs.
struct s3_options_t {
  std::string endpoint;  // http[s]://host[:port], no path
  std::string region;    // the signing region
  std::string access_key;
  std::string secret_key;
  long timeout_seconds = 60;  // a whole request, transfer included; 0: none
};

// Fills what the options leave empty from the environment: AWS_ENDPOINT_URL, AWS_REGION (or
// AWS_DEFAULT_REGION, else "us-east-1"), AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY. False, with the reason,
// when an endpoint or a credential is still missing or the endpoint is no http(s) URL.
bool complete_from_environment(s3_options_t& options, std::string& error);

struct s3_object_t {
  std::string key;
  std::uint64_t size = 0;
  std::string etag;  // as the store gives it, quotes included
};

enum class put_result_t {
  stored,  // the store acknowledged the object under the name
  taken,   // an object already has the name; it is left as it was
  failed,  // anything else: error says what
};

// A small S3 client over libcurl, signing with AWS Signature Version 4. Payloads are sent unsigned
// (x-amz-content-sha256: UNSIGNED-PAYLOAD): a body is streamed once, never read twice to hash it first.
// One client per thread: it keeps one connection to the store for its requests.
class s3_client_t {
 public:
  explicit s3_client_t(s3_options_t options);
  ~s3_client_t();
  s3_client_t(const s3_client_t&) = delete;
  s3_client_t& operator=(const s3_client_t&) = delete;

  // Creates the bucket; one that this account owns already is no error.
  bool create_bucket(const std::string& bucket, std::string& error);

  // Stores size bytes read from fd (from its current position on) under key only when no object has that
  // name yet (If-None-Match: *): a name is never replaced. When fd can seek, the body can be sent again
  // (a kept-alive connection the store had closed); a pipe cannot, and such a request fails instead.
  put_result_t put_new(const std::string& bucket, const std::string& key, int fd, std::uint64_t size,
                       std::string& error);

  // The bytes [offset, offset + length) of an object (length 0: to its end) handed to sink piece by piece;
  // sink returns false to stop, which fails the read. found is false for a missing object (no error).
  bool get_range(const std::string& bucket, const std::string& key, std::uint64_t offset,
                 std::uint64_t length, const std::function<bool(const char*, std::size_t)>& sink, bool& found,
                 std::string& error);

  // An object's size and tag; found is false for a missing object.
  bool head(const std::string& bucket, const std::string& key, s3_object_t& out, bool& found,
            std::string& error);

  // Removes an object; one that is not there is no error.
  bool remove(const std::string& bucket, const std::string& key, std::string& error);

  // Every object whose key starts with prefix, in key order, fetched page_size at a time.
  bool list(const std::string& bucket, const std::string& prefix, std::vector<s3_object_t>& out,
            std::string& error, int page_size = 1000);

 private:
  struct request_t;
  struct response_t;
  bool perform(const request_t& request, response_t& response, std::string& error);

  s3_options_t options_;
  void* curl_ = nullptr;
};

// The key's path as S3 signs it: every byte but the unreserved ones and '/' as %XX.
std::string encode_key(const std::string& key);

}  // namespace receiver::s3
