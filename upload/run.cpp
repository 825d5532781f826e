#include "upload/run.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/priority.h"
#include "platform/text.h"
#include "upload/collect.h"
#include "upload/paths.h"
#include "upload/run_log.h"
#include "upload/time_text.h"
#include "upload/upload_archive.h"
#include "zip/writer.h"

namespace upload {

namespace seam {
void (*between_packing_and_sending)(const std::wstring& archive_path) = nullptr;
}  // namespace seam

namespace {

// Holds the archive while the walks add to it; closing also happens when a walk throws, so the file on disk
// is always a finished archive of what was added. When the central directory cannot be written (a full disk,
// a file-size limit) the file is no archive at all: it is removed, so that nothing unfinished is uploaded or
// left behind, and the read-back then fails with "open file error".
class archive_guard_t {
 public:
  explicit archive_guard_t(const std::wstring& path) : writer(zip::writer_t::create(path)), path(path) {}
  ~archive_guard_t() {
    if (writer.valid() && writer.close() != ZIP_OK) platform::remove_path(path);
  }
  archive_guard_t(const archive_guard_t&) = delete;
  archive_guard_t& operator=(const archive_guard_t&) = delete;
  zip::writer_t writer;
  const std::wstring& path;
};

void remove_previous_archive(const std::wstring& path) {
  if (platform::remove_path(path) == platform::remove_result_t::failed) {
    throw std::runtime_error("remove(p): invalid argument: operation not permitted");
  }
}

}  // namespace

int run(const std::vector<std::wstring>& args) {
  if (args.size() != 3) return exit_wrong_arguments;
  // A customer is playing: the run takes only what the foreground leaves. A refusal changes nothing.
  platform::enter_background_mode();
  return run_in(platform::module_folder(), args);
}

int run_in(const std::wstring& folder, const std::vector<std::wstring>& args) {
  if (args.size() != 3) return exit_wrong_arguments;
  const std::wstring archive_path = join_path(folder, L"logs.zip");
  try {
    remove_previous_archive(archive_path);
    const platform::ticks_since_1970_t now = platform::system_time_ticks();
    // What the writer made: the upload sends that file and no other that has taken its name since.
    platform::file_identity_t packed;
    {
      archive_guard_t archive(archive_path);
      if (archive.writer.valid()) platform::file_identity(archive.writer.output_handle(), &packed);
      collect_folder(archive.writer, now, join_path(folder, L"log"), L"", L".log");
      collect_folder(archive.writer, now, join_path(folder, L"dump"), L"", L".dmp");
    }
    if (seam::between_packing_and_sending != nullptr) seam::between_packing_and_sending(archive_path);
    const std::string upload_name = platform::to_ansi(args[1]) + "_" + current_time_text() + ".zip";
    // The archive is read back in pieces while it is posted, never held whole.
    upload_archive(args[1], args[2], upload_name, archive_path, packed);
  } catch (const std::exception& failure) {
    append_run_log(folder, failure_text(failure));
  }
  return 0;
}

}  // namespace upload
