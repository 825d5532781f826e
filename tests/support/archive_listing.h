// Archives as the tests look at them, through the shared ZIP reader (zip_listing/).
#pragma once

#include <string>
#include <vector>

#include "zip_listing/zip_listing.h"

namespace test_support {

// The listing of an archive held in bytes; ok is false, with the reason in error, when it cannot be read.
zip_listing::listing_t list_archive(const std::string& archive);

// The entry names in central-directory order.
std::vector<std::string> entry_names(const std::vector<zip_listing::central_header_t>& entries);
std::vector<std::string> entry_names(const zip_listing::listing_t& listing);

}  // namespace test_support
