// The ZIP archive writer: creates an archive file, adds entries one at a time (each written completely while
// it is added, its local header rewritten in place once CRC-32 and sizes are known), and writes the central
// directory when closed. Single disk; no encryption, data descriptors or comments. Offsets are 64-bit: an
// entry that starts past 4 GiB carries its offset in a ZIP64 field of its central header, and the ZIP64 end
// records follow the directory when it starts or ends past 4 GiB or lists more than 65535 entries. An
// entry's own sizes stay 32-bit (below 0xFFFFFFFF): a disk file that large is refused with
// ZIP_ERR_ARGUMENT before anything is written, and a source found that large while it is read fails its add
// with ZIP_ERR_WRITE, unlisted like any failed add.
// Memory stays the same whatever the entry count: the central headers wait in a buffer of 1 MiB and, past
// it, in a temporary file named after the archive with ".central" appended, made only when needed, never
// over an existing name, and gone when the archive is closed (on Linux its name goes at once). When that file
// cannot be made or written, the add that needed it fails with ZIP_ERR_WRITE, every later add fails the
// same way before writing anything, and zip_close writes no directory and returns ZIP_ERR_WRITE.
// A read of a file source that fails part-way fails its add with ZIP_ERR_READ, unlisted like any failed add:
// an entry never holds the front of a file under a CRC-32 and sizes that make it look whole. A file that
// simply ends early (it shrank while it was read) is not a failure: its entry holds what was there.
// Failures are result codes; nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zip {
struct zip_archive_t;
}

using zip_result_t = std::uint32_t;
inline constexpr zip_result_t ZIP_OK = 0;
inline constexpr zip_result_t ZIP_ERR_OPEN = 0x200;
inline constexpr zip_result_t ZIP_ERR_WRITE = 0x400;
inline constexpr zip_result_t ZIP_ERR_READ = 0x800;
inline constexpr zip_result_t ZIP_ERR_ARGUMENT = 0x10000;
inline constexpr zip_result_t ZIP_ERR_NOT_WRITER = 0x80000;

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
  std::unique_ptr<zip::zip_archive_t> archive;
  ~zip_handle_t();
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
