#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/log_receiver/upload_index.h"

namespace receiver {

constexpr std::int64_t crash_groups_per_page = 100;
constexpr std::int64_t dumps_per_page = 100;
constexpr std::int64_t crash_modules_shown = 200;

// The time ranges the crashes view offers, by name ("24h", "7d", "30d"); the default is 7d. Gives the range's
// length in seconds, or 0 for a name not offered.
std::int64_t crash_range_seconds(const std::string& name);
constexpr const char* default_crash_range = "7d";

std::string crashes_url(const std::string& range);
std::string crash_dumps_url(const std::string& signature, const std::string& range);

// A dump entry's summary as an HTML fragment (for the entry's page). Every text from the dump is escaped.
std::string render_dump_summary(const dump_summary_t& dump);

// The chain-wide view: one row per signature over the range.
std::string render_crashes_page(const std::vector<crash_group_t>& groups, const std::string& range,
                                std::int64_t page, std::int64_t total, std::int64_t now);
// The dumps of one signature over the range, newest first.
// Every site's dumps received in the last hours, newest first (/dumps?hours=N).
std::string render_recent_dumps_page(std::int64_t hours, const std::vector<dump_row_t>& dumps,
                                     std::int64_t page, std::int64_t total);
std::string render_crash_dumps_page(const std::string& signature, const std::vector<dump_row_t>& dumps,
                                    const std::string& range, std::int64_t page, std::int64_t total);
// The site page's crash section: its dumps (those of one crashing module when module is set) and a filter.
std::string render_site_crashes(const std::string& site, const std::vector<dump_row_t>& dumps,
                                const std::vector<std::string>& modules, const std::string& module,
                                std::int64_t total);

// The same as JSON, for scripts. Texts are JSON strings; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& text);
std::string crashes_json(const std::vector<crash_group_t>& groups, std::int64_t since, std::int64_t page,
                         std::int64_t total);
std::string crash_dumps_json(const std::string& signature, const std::vector<dump_row_t>& dumps,
                             std::int64_t since, std::int64_t page, std::int64_t total);

}  // namespace receiver
