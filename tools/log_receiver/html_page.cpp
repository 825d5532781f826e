/*
 * Renders a plain page listing every received archive, with each archive's site, receive time,
 * size and the ZIP entries inside. render_upload_page writes the page head and then one section
 * per upload. For each section, append_listing adds either the archive's read error or a table of
 * its entries with their sizes, ratio and method. Every name that came from a client is passed
 * through html_escape.
 */
#include "tools/log_receiver/html_page.h"

#include <ctime>

namespace receiver {
namespace {

// Formats the time in the receiver's local time zone; if the conversion fails, the text stays
// empty.
std::string local_time_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[32] = "";
  if (::localtime_r(&t, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// These are ZIP method numbers: 0 is stored without compression, 8 is deflate, and anything else
// is shown as "other".
const char* method_text(std::uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "deflated";
    default: return "other";
  }
}

void append_listing(std::string& page, const zip_listing_t& listing) {
  // An archive that could not be read shows only its error, with no counts or table.
  if (!listing.ok) {
    page += "<p class=\"bad\">Not a readable ZIP archive: " + html_escape(listing.error) + "</p>\n";
    return;
  }
  page += "<p>" + std::to_string(listing.entries.size()) + " entries, " +
          std::to_string(listing.total_uncompressed) + " bytes unpacked, " +
          std::to_string(listing.total_compressed) + " bytes packed (" +
          compression_ratio_text(listing.total_compressed, listing.total_uncompressed) + ")</p>\n";
  // An empty archive still gets the count line, but no table.
  if (listing.entries.empty()) return;
  page += "<table>\n<tr><th>entry</th><th>size</th><th>packed</th><th>ratio</th><th>method</th></tr>\n";
  for (const zip_entry_t& entry : listing.entries) {
    page += "<tr><td>" + html_escape(entry.name) + "</td><td class=\"n\">" +
            std::to_string(entry.uncompressed_size) + "</td><td class=\"n\">" +
            std::to_string(entry.compressed_size) + "</td><td class=\"n\">" +
            compression_ratio_text(entry.compressed_size, entry.uncompressed_size) + "</td><td>" +
            method_text(entry.method) + "</td></tr>\n";
  }
  page += "</table>\n";
}

}  // namespace

// Replaces &, <, >, the double quote and the single quote, so the result can go into element text
// or into an attribute quoted either way. Because & is replaced, entities already in the input
// show literally.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_upload_page(const std::vector<listed_upload_t>& uploads) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Received logs</title>\n"
      "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
      "td,th{border:1px solid #ccc;padding:2px 8px;text-align:left}td.n{text-align:right}"
      ".bad{color:#a00}h2{font-size:1.1em;margin-top:1.5em}</style></head><body>\n"
      "<h1>Received logs</h1>\n";
  // With no uploads, both this notice and the count line "0 uploads" are written.
  if (uploads.empty()) page += "<p>Nothing received yet.</p>\n";
  page += "<p>" + std::to_string(uploads.size()) + " uploads, newest first.</p>\n";
  for (const listed_upload_t& item : uploads) {
    const stored_upload_t& upload = item.upload;
    page += "<h2>site " + html_escape(upload.site) + ": " + html_escape(upload.file_name) + "</h2>\n";
    page += "<p>received " + local_time_text(upload.modified) + ", " + std::to_string(upload.size) + " bytes</p>\n";
    append_listing(page, item.listing);
  }
  page += "</body></html>\n";
  return page;
}

}  // namespace receiver
