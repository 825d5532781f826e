/*
 * Wraps the shared ZIP reader for the tests: an archive held in a string is handed over as its raw
 * bytes and size, and names are pulled from the listing in entry order.
 */
#include "tests/support/archive_listing.h"

namespace test_support {

zip_listing::listing_t list_archive(const std::string& archive) {
  return zip_listing::read_listing(reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
}

std::vector<std::string> entry_names(const std::vector<zip_listing::central_header_t>& entries) {
  std::vector<std::string> names;
  for (const zip_listing::central_header_t& entry : entries) names.push_back(entry.name);
  return names;
}

std::vector<std::string> entry_names(const zip_listing::listing_t& listing) {
  return entry_names(listing.entries);
}

}  // namespace test_support
