// The ZIP archive writer (zip/writer.h is its face) and its result codes. The writer creates an archive file,
// adds entries one at a time (each written completely while it is added, its local header rewritten in place
// once CRC-32 and sizes are known), and writes the central directory when closed. Single disk; no encryption,
// data descriptors or comments. Offsets are 64-bit: an entry that starts past 4 GiB carries its offset in a
// ZIP64 field of its central header, and the ZIP64 end records follow the directory when it starts or ends
// past 4 GiB or lists more than 65535 entries. An entry's own sizes stay 32-bit (below 0xFFFFFFFF): a disk
// file that large is refused with ZIP_ERR_ARGUMENT before anything is written (a test source), and a source
// found that large while it is read fails its add with ZIP_ERR_WRITE, unlisted like any failed add. Memory
// stays the same whatever the entry count: the central headers wait in a buffer of 1 MiB and, past it, in a
// temporary file named after the archive with ".central" appended, made only when needed, never over an
// existing name, and gone when the archive is closed (on Linux its name goes at once). When that file cannot
// be made or written, the add that needed it fails with ZIP_ERR_WRITE, every later add fails the same way
// before writing anything, and zip_close writes no directory and returns ZIP_ERR_WRITE. A read of a file
// source that fails part-way fails its add with ZIP_ERR_READ, unlisted like any failed add: an entry never
// holds the front of a file under a CRC-32 and sizes that make it look whole. A file that simply ends early
// (it shrank while it was read) is not a failure: its entry holds what was there. Failures are result codes;
// nothing here throws.
#pragma once

#include <cstdint>

using zip_result_t = std::uint32_t;
inline constexpr zip_result_t ZIP_OK = 0;
inline constexpr zip_result_t ZIP_ERR_OPEN = 0x200;
inline constexpr zip_result_t ZIP_ERR_WRITE = 0x400;
inline constexpr zip_result_t ZIP_ERR_READ = 0x800;
inline constexpr zip_result_t ZIP_ERR_ARGUMENT = 0x10000;
inline constexpr zip_result_t ZIP_ERR_NOT_WRITER = 0x80000;
