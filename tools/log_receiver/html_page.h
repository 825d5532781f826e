#pragma once

#include <string>
#include <vector>

#include "tools/log_receiver/storage.h"
#include "tools/log_receiver/zip_listing.h"

namespace receiver {

// Escapes the five characters that could end a text or an attribute value in HTML.
std::string html_escape(const std::string& text);

struct listed_upload_t {
  stored_upload_t upload;
  zip_listing_t listing;
};

// A plain page with one section per received archive: site, time, size and the entries inside.
// Every text that came from a client (site, file and entry names) is escaped.
std::string render_upload_page(const std::vector<listed_upload_t>& uploads);

}  // namespace receiver
