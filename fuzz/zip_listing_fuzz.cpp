// Fuzz target for the shared ZIP reader (zip_listing/), which the receiver runs on archives that arrive from
// anywhere. Any bytes must list or fail with a reason, never reading outside the input (the sanitizers watch
// every access), and a listing that succeeds must hold together:
//   - ok comes with an empty error, a failure with a reason;
//   - the entries are as many as the end records announce, each header inside the central directory, one
//     after the other in order;
//   - the directory lies inside the archive and ends no later than where the end records start;
//   - the totals are the sums of the entries' sizes;
//   - a local header reads exactly when its fixed part, name and extra field lie inside the archive;
//   - a listing that keeps only its first entries agrees with the whole one on everything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zip_listing/zip_listing.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "zip_listing fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const zip_listing::listing_t listing = zip_listing::read_listing(input, size);
  check(listing.ok == listing.error.empty(), "ok and error disagree");
  if (!listing.ok) return 0;

  check(listing.end.offset + zip_listing::end_size + listing.end.comment_length == size,
        "the end record's comment does not reach the end");
  check(listing.end_records_offset <= listing.end.offset, "the end records start after the end record");
  check(listing.directory_offset <= listing.end_records_offset &&
            listing.directory_size <= listing.end_records_offset - listing.directory_offset,
        "the directory lies outside the archive");
  check(listing.entries.size() == listing.records, "entry count differs from the end records");

  std::uint64_t at = listing.directory_offset;
  std::uint64_t compressed = 0, uncompressed = 0;
  for (const zip_listing::central_header_t& h : listing.entries) {
    check(h.offset == at, "a central header is not where the one before ends");
    check(h.signature == zip_listing::central_signature, "a central header without its signature");
    check(h.name.size() == h.name_length && h.extra.size() == h.extra_length, "name or extra field cut");
    at += zip_listing::central_size + h.name_length + h.extra_length + h.comment_length;
    check(at <= listing.directory_offset + listing.directory_size,
          "a central header runs past the directory");
    compressed += h.compressed_size;
    uncompressed += h.uncompressed_size;

    zip_listing::local_header_t l;
    std::string error;
    const bool read = zip_listing::read_local_header(input, size, h.local_header_offset, &l, &error);
    check(read == error.empty(), "local header result and error disagree");
    const std::uint64_t offset = h.local_header_offset;
    const bool fixed_fits = offset <= size && size - offset >= zip_listing::local_size;
    if (!fixed_fits) {
      check(!read, "a local header read past the end");
      continue;
    }
    const std::uint64_t variable =
        std::uint64_t{zip_listing::get16(input + offset + 26)} + zip_listing::get16(input + offset + 28);
    check(read == (size - offset - zip_listing::local_size >= variable), "local header fits but was refused");
    if (read) check(l.data_offset == offset + zip_listing::local_size + variable, "local data offset");
  }
  check(compressed == listing.total_compressed && uncompressed == listing.total_uncompressed, "totals");

  const std::uint64_t keep = size % 5;
  const zip_listing::listing_t cut = zip_listing::read_listing(input, size, keep);
  check(cut.ok, "a listing kept short failed");
  check(cut.records == listing.records && cut.total_compressed == listing.total_compressed &&
            cut.total_uncompressed == listing.total_uncompressed,
        "a listing kept short counts differently");
  check(cut.entries.size() == std::min<std::uint64_t>(keep, listing.records), "a listing kept too many");
  for (std::size_t i = 0; i < cut.entries.size(); ++i)
    check(
        cut.entries[i].offset == listing.entries[i].offset && cut.entries[i].name == listing.entries[i].name,
        "a listing kept short differs in its first entries");
  return 0;
}
