#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/log_receiver/upload_index.h"

namespace receiver {

// Escapes the five characters that could end a text or an attribute value in HTML.
std::string html_escape(const std::string& text);

// Percent-encodes everything but letters, digits and "-._~", for one path segment or query value.
std::string url_encode(const std::string& text);

// "0 B", "512 B", "1.5 KiB", "20.0 MiB", ...
std::string size_text(std::uint64_t bytes);

// Local time with its offset from UTC, "2024-05-06 07:08:09 +0800".
std::string time_text(std::int64_t seconds);

// "3 min ago", "2 h ago", "5 days ago"; "never" for 0.
std::string age_text(std::int64_t seconds, std::int64_t now);

// "37.5%": compressed size as a share of the original size; "-" when there is nothing to compress.
std::string ratio_text(std::uint64_t compressed, std::uint64_t uncompressed);

std::string site_url(const std::string& site);
// A ZIP entry's own date and time ("2024-05-06 21:00:04"), as the PC's clock gave it: local, no zone known;
// "-" when the archive gives none.
std::string entry_time_text(std::uint16_t dos_date, std::uint16_t dos_time);
std::string archive_url(const std::string& site, const std::string& file_name);
std::string entry_url(const std::string& site, const std::string& file_name, std::int64_t index);
std::string entries_url(const std::string& site, const std::string& file_name);

constexpr std::int64_t sites_per_page = 100;
constexpr std::int64_t uploads_per_page = 50;
constexpr std::int64_t refusals_shown = 20;
constexpr std::int64_t entries_on_site_page = 20;  // per archive; the rest on the archive's entries pages
constexpr std::int64_t entries_per_page = 500;

struct listed_upload_t {
  attempt_t upload;
  std::vector<entry_row_t> entries;
};

// Every page below is plain server-rendered HTML; all text that came from a client is escaped.
std::string render_sites_page(const std::vector<site_summary_t>& sites, const std::string& search,
                              std::int64_t page, std::int64_t total, std::int64_t now);
// The filter a site's upload list is shown with, as the form and the URL carry it: from and to as the
// form gives them ("2024-05-06T21:00", the receiver's local time), query the URL's query without the page.
struct site_filter_view_t {
  std::string from, to, kind, name;
  std::string query;
  std::int64_t total = -1;  // how many uploads pass; -1: no filter, the site's archive count is the total
};
std::string render_site_page(const site_summary_t& site, const std::vector<listed_upload_t>& uploads,
                             const std::vector<attempt_t>& refusals, std::int64_t page, std::int64_t now,
                             const std::string& crashes_html = "", const site_filter_view_t& filter = {});
// One page of an archive's indexed entries; indexed: how many of its entry_count are in the index.
std::string render_entries_page(const attempt_t& upload, const std::vector<entry_row_t>& entries,
                                std::int64_t indexed, std::int64_t page);
// text: the first bytes of the entry; truncated: there is more; binary: not shown as text. summary_html: what
// is known of the entry (a crash dump's summary), shown above its text.
// tail: text is the end of the entry (a large log's crash context is at its end), not its start.
std::string render_entry_page(const std::string& site, const attempt_t& upload, const entry_row_t& entry,
                              const std::string& text, bool truncated, bool binary,
                              const std::string& summary_html = "", bool tail = false);
std::string render_message_page(const std::string& title, const std::string& message);
// The start of every page up to its body's first element: title and style.
std::string page_head(const std::string& title);
// The end of every page.
std::string page_foot();
// The operator the pages rendered on this thread are for (shown with a logout button); empty: none.
void set_signed_in_operator(const std::string& name);

// Why an attempt was refused, in a few words, from its outcome.
std::string outcome_text(int outcome);

}  // namespace receiver
