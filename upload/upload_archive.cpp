#include "upload/upload_archive.h"

#include <stdexcept>

#include "http/http_client.h"
#include "platform/file.h"
#include "upload/contract.h"
#include "upload/paths.h"
#include "upload/upload_url.h"

namespace upload {
namespace {

// The archive file as the request's content: opened, and its size taken, when constructed. Only a regular
// file of that name is read: a link planted there is never followed into what it names. The opened file must
// be the one packed, with no other name: a file renamed or hard-linked there after packing (a copy of
// someone else's data) is refused, and so is the archive itself once another name leads to it too.
class archive_source_t final : public platform::http_body_t {
 public:
  archive_source_t(const std::wstring& path, const platform::file_identity_t& packed)
      : path_(path), file_(platform::open_regular_for_read_share_all(path)) {
    if (!file_.valid()) raise_failure();
    platform::file_identity_t opened;
    if (!platform::file_identity(file_.get(), &opened) || !opened.same_file(packed) || opened.links != 1) {
      raise_failure();
    }
    size_ = platform::file_size(file_.get());
    if (size_ < 0) raise_failure();
  }
  std::uint64_t size() const override { return static_cast<std::uint64_t>(size_); }
  bool rewind() override { return platform::seek_from_start(file_.get(), 0); }
  bool read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    return platform::read_file(file_.get(), buffer, count, got);
  }
  [[noreturn]] void raise_failure() const override {
    throw std::runtime_error("open file error " + path_text(path_));
  }

 private:
  const std::wstring& path_;
  platform::file_t file_;
  std::int64_t size_ = 0;
};

}  // namespace

void upload_archive(const std::wstring& site_id, const std::wstring& token, const std::string& upload_name,
                    const std::wstring& archive_path, const platform::file_identity_t& packed) {
  post_archive(upload_url(upload_host(), site_id, token), upload_name, archive_path, packed);
}

void post_archive(const http::url_t& url, const std::string& upload_name, const std::wstring& archive_path,
                  const platform::file_identity_t& packed) {
  archive_source_t archive(archive_path, packed);
  http::http_client_t client(url, http::verb_t::post);
  client.set_timeouts(http::upload_timeouts);
  // The reply body is not used: status 200 alone means the server took the archive.
  client.post_form(http::form_stream_field_t(contract::form_field, upload_name, archive));
}

}  // namespace upload
