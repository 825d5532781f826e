/*
 * Inflates one raw deflate stream with zlib into out, 64 KiB of output per call, and succeeds only
 * when zlib reports the stream's end with no input left over.
 */
#include "tests/deflate/support/zlib_inflate.h"

#include <zlib.h>

namespace deflate_test {

bool zlib_inflate_raw(const std::vector<unsigned char>& stream, std::vector<unsigned char>& out,
                      std::string& error) {
  out.clear();
  z_stream z{};
  // Negative window bits select raw deflate with a 32 KiB window and no zlib header or trailer.
  if (inflateInit2(&z, -15) != Z_OK) {
    error = "inflateInit2 failed";
    return false;
  }
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // Appended before rc is checked, so output from the final call is kept.
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended before the stream did
  }
  // Input left after Z_STREAM_END means trailing bytes.
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  if (!ok)
    error = z.msg != nullptr ? z.msg : (rc == Z_STREAM_END ? "bytes after the stream" : "stream incomplete");
  inflateEnd(&z);
  return ok;
}

}  // namespace deflate_test
