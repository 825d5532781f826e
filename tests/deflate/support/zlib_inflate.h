// Raw inflate with zlib (window bits -15): the independent check of our streams, shared by the round-trip
// test and the compressor's and the archive writer's fuzz targets.
#pragma once

#include <string>
#include <vector>

namespace deflate_test {

// True when the stream is one complete raw deflate stream with nothing after it; out gets the data.
bool zlib_inflate_raw(const std::vector<unsigned char>& stream, std::vector<unsigned char>& out,
                      std::string& error);

}  // namespace deflate_test
