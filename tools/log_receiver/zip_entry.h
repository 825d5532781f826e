#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/log_receiver/zip_listing.h"

namespace receiver {

using byte_sink_t = std::function<bool(const char* data, std::size_t length)>;

// Hands the unpacked bytes of one entry of the archive at path to sink, piece by piece, until limit bytes
// have gone out or the entry ends; stored and deflated entries are read, other methods are refused. Returns
// false with a reason when the archive is damaged, the entry cannot be read or the sink refuses a piece.
// Memory stays a few buffers whatever the entry's size.
bool read_zip_entry(const std::string& path, const zip_entry_t& entry, std::uint64_t limit,
                    const byte_sink_t& sink, std::string& error);

// Reads up to length bytes of an archive at offset: the count read, 0 at its end, -1 on error.
using range_reader_t = std::function<long(std::uint64_t offset, char* data, std::size_t length)>;

// The same over an archive read by byte ranges (a stored archive wherever the store keeps it).
bool read_zip_entry(const range_reader_t& read, const zip_entry_t& entry, std::uint64_t limit,
                    const byte_sink_t& sink, std::string& error);

}  // namespace receiver
