// The ZIP writer's face: one archive file, written entry by entry, closed once.
//
// Life cycle: create() makes the file (new, never through a link, nobody else may open it while it is
// written); each add writes one whole entry before it returns (local header, data, the header rewritten or
// gathered with CRC-32 and sizes) and keeps its central header; close() writes the central directory and the
// end record and closes the file. A writer that goes out of scope unclosed is closed then, its result
// dropped. Adds and close report zip_result_t codes (zip/zip.h); nothing here throws. Memory blocks and
// files handed to an add stay the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"
#include "zip/zip.h"

namespace zip {

struct zip_archive_t;

class writer_t {
 public:
  // No archive: every add fails with ZIP_ERR_ARGUMENT.
  writer_t();
  // Creates the archive as a new file; valid() is false when it cannot be made, also when anything already
  // has that name.
  static writer_t create(const std::wstring& path);
  ~writer_t();
  writer_t(writer_t&& other) noexcept;
  writer_t& operator=(writer_t&& other) noexcept;
  writer_t(const writer_t&) = delete;
  writer_t& operator=(const writer_t&) = delete;

  bool valid() const { return archive_ != nullptr; }

  // A folder entry (the name gets its trailing '/'). Names: backslashes become '/'; an empty name, one with a
  // ".." component or one longer than 259 bytes is refused with ZIP_ERR_ARGUMENT.
  zip_result_t add_folder(const std::wstring& name);
  // An entry of length bytes (at least 1) from memory, stamped with the current time.
  zip_result_t add_bytes(const std::wstring& name, const void* bytes, std::uint32_t length);
  // An entry of at most length bytes (at least 1) read from the open file from its position on, fewer where
  // the file ends first; recorded as add_bytes records its bytes, but passed through the writer's staging
  // buffer, never held whole. A read that fails part-way fails the add with ZIP_ERR_READ.
  zip_result_t add_open_file(const std::wstring& name, platform::native_handle_t file, std::uint32_t length);

  // The archive file the writer holds, for asking what file it is; it stays the writer's.
  platform::native_handle_t output_handle() const;

  // Writes the central directory and the end record and closes the file; the writer then holds nothing.
  zip_result_t close();

  // The writer's inside, for the test support that adds the sources only tests use.
  zip_archive_t* archive() const { return archive_.get(); }

 private:
  std::unique_ptr<zip_archive_t> archive_;
};

}  // namespace zip
