// The writer's handle interface, for the tests: a handle around a zip::writer_t, and zip_add over every
// source kind, the two that only tests use (an open handle read whole with its metadata, a file by path)
// among them, with the seams that let tests reach ZIP64 offsets and the directory spill cheaply. The tool
// links none of this (zip/writer.h is what it uses).
#pragma once

#include <cstdint>
#include <string>

#include "zip/writer.h"
#include "zip/zip.h"

// What the source and length arguments of zip_add are.
enum zip_source_t : std::uint32_t {
  ZIP_SOURCE_HANDLE = 1,  // source: an open readable file (platform::native_handle_t cast to a pointer);
                          // length: for a handle that is not a disk file, the bytes to expect (0 = unknown)
  ZIP_SOURCE_FILE = 2,    // source: const wchar_t* path of an existing file; length unused
  ZIP_SOURCE_MEMORY = 3,  // source: the bytes; length: their count, at least 1
  ZIP_SOURCE_FOLDER = 4,  // source null, length 0
};

inline constexpr std::uint32_t ZIP_MODE_WRITER = 2;

struct zip_handle_t {
  std::uint32_t mode = ZIP_MODE_WRITER;  // every operation refuses a handle with another tag
  zip::writer_t writer;
};

// Creates the archive as a new file, which nobody else may open while it is written. Null on failure, also
// when anything already has that name (a file, a folder, a link): nothing is ever written through a link.
zip_handle_t* zip_create(const std::wstring& path);

// Adds one entry under the name (backslashes become '/'). A name with a ".." component is refused with
// ZIP_ERR_ARGUMENT, like an empty one.
zip_result_t zip_add(zip_handle_t* handle, const std::wstring& name, const void* source, std::uint32_t length,
                     zip_source_t kind);

// Adds one entry, under the same rules for the name, from an open readable file (platform::native_handle_t):
// at most length bytes (at least 1) from its position on, fewer where the file ends first. The entry is
// recorded as zip_add records a memory block of the bytes read (a regular file, taken at the current time),
// but they pass through the writer's staging buffer and are never held whole. The file stays the caller's.
zip_result_t zip_add_file_bytes(zip_handle_t* handle, const std::wstring& name, std::intptr_t file,
                                std::uint32_t length);

// The handle of the archive file the writer holds, for asking what file it is (platform::file_identity); it
// stays the writer's. -1 for a handle that is no writer.
std::intptr_t zip_output_handle(zip_handle_t* handle);

// Writes the central directory and the end record, closes the file and frees the handle, whatever the result.
zip_result_t zip_close(zip_handle_t* handle);

namespace zip {

// Records offsets past offset (instead of past 0xFFFFFFFE) in ZIP64 fields and records, so that readers that
// refuse an archive behind a large hole can still be shown the ZIP64 layouts. False when the archive has
// entries.
bool use_zip64_past(zip_handle_t* handle, std::uint64_t offset);

// Starts an archive that is still empty at offset bytes into its file, over a hole that the file systems
// used here keep sparse, so that tests reach offsets past 4 GiB without writing them. Readers follow the
// offsets in the headers and never read the hole. False when the archive has entries or the file position
// cannot be set.
bool start_archive_at(zip_handle_t* handle, std::uint64_t offset);

// Keeps at most bytes of central headers in memory before they go to the spill, so that tests reach the
// spill with a few entries. False when the archive has entries.
bool spill_directory_past(zip_handle_t* handle, std::size_t bytes);

}  // namespace zip
