/*
 * Builds the receiver's server-rendered HTML pages: the list of sites, one site's uploads and
 * refused attempts, one archive's entries, one entry's text, and plain message pages. Every page
 * starts with head(), which opens the main element, and must end with page_foot(), which closes
 * it. Text from clients goes through html_escape before it enters the markup. Path segments go
 * through url_encode, and site_url, archive_url, entry_url and entries_url nest those segments
 * into links. Page counts are the per-page constants from pages.h, rounded up, and a pager appears
 * only when there is more than one page.
 */
#include "tools/log_receiver/pages.h"

#include <cstdio>
#include <ctime>

#include "tools/log_receiver/code_page.h"

namespace receiver {
namespace {

// Text colours keep a contrast of at least 4.5:1 on white; links in tables and bars are targets of 24 px at
// least; long names and times wrap inside their cells so
// that a narrow screen (390 px) needs no sideways scrolling.
const char* const STYLE =
    "<style>body{font-family:sans-serif;margin:1em 2em;color:#222}table{border-collapse:collapse;margin:.5em "
    "0}"
    "td,th{border:1px solid #ccc;padding:2px "
    "8px;text-align:left;vertical-align:top}td{overflow-wrap:anywhere}"
    "td a,nav "
    "a{display:inline-block;min-height:24px;min-width:24px;line-height:24px}td.n{text-align:right}.bad{color:"
    "#a00}.muted{color:#595959}h2{font-size:1.1em;margin-top:1.5em}"
    "h3{font-size:1em}nav{margin:.5em 0}header{display:flex;justify-content:flex-end;gap:.5em;"
    "align-items:baseline}header form{display:inline}"
    "pre{background:#f6f6f6;padding:.8em;overflow-x:auto;white-space:pre-wrap;overflow-wrap:anywhere}"
    "@media (max-width:600px){body{margin:.5em}table{font-size:.85em}td,th{padding:2px 3px}th{hyphens:auto}}"
    "</style>";

// The operator the current request is served to; the request's thread sets it before rendering.
thread_local std::string signed_in_operator;

// Both the title and the operator name are escaped. The name is read from this thread's
// signed_in_operator, which keeps its value until set_signed_in_operator is called again, so each
// request has to set it (empty for nobody) before it renders a page.
std::string head(const std::string& title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      html_escape(title) + "</title>\n" + STYLE + "</head><body>\n";
  // An empty name leaves out the whole header, so pages rendered with no operator set have no
  // logout form.
  if (!signed_in_operator.empty()) {
    out += "<header><span>Signed in as " + html_escape(signed_in_operator) +
           "</span><form method=\"post\" action=\"/logout\"><button type=\"submit\">Log out</button></form>"
           "</header>\n";
  }
  return out + "<main>\n";
}

// The numbers are ZIP compression method codes, where 0 means no compression and 8 means deflate;
// every other method is shown as "other".
const char* method_text(std::uint16_t method) {
  switch (method) {
    case 0:
      return "stored";
    case 8:
      return "deflated";
    default:
      return "other";
  }
}

// The URL is escaped even though its segments are already percent-encoded, because query strings
// carry '&'. For example, "/?page=2&q=x" becomes "&amp;q=x" inside the attribute, and the browser
// decodes it back.
std::string link(const std::string& url, const std::string& text) {
  return "<a href=\"" + html_escape(url) + "\">" + html_escape(text) + "</a>";
}

std::string number(std::int64_t n) {
  return std::to_string(n);
}

// "3 (1 failed)" with the failures marked.
std::string counts(std::int64_t uploads, std::int64_t failures) {
  // The failure count is added only when it is positive, so a site with no failures reads "3" and
  // not "3 (0 failed)".
  std::string text = number(uploads);
  if (failures > 0) text += " <span class=\"bad\">(" + number(failures) + " failed)</span>";
  return text;
}

}  // namespace

// Works byte by byte. The bytes of multi-byte UTF-8 characters are never equal to these five ASCII
// characters, so they pass through unchanged. The reserve is only a lower bound, since each escape
// adds bytes.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Every byte outside the unreserved set becomes %XX with uppercase hex. This includes '/', space
// and each byte of a UTF-8 character, so "a b/ü" becomes "a%20b%2F%C3%BC". A site id or file name
// therefore always stays one path segment.
std::string url_encode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The loop takes unsigned char so that c >> 4 stays between 0 and 15 for bytes above 127 and
  // indexes hex safely.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Values below 1024 are shown exact. Larger values are divided by 1024 until they are under 1024
// or the unit is PiB. For example, 1536 becomes "1.5 KiB", and 20971520 becomes 20480 KiB and then
// "20.0 MiB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The unit + 1 bound stops at the last unit, so a value beyond 1024 PiB prints as a large PiB
  // number instead of reading past the array.
  while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// Converts with the receiver's own time zone through localtime_r. If the conversion fails, the
// buffer stays "" and an empty string is returned.
std::string time_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[32] = "";
  if (::localtime_r(&t, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

// Zero or negative means no time was recorded. An age of 59 s gives "just now", 3599 s gives "59
// min ago", ages under two days are given in hours (up to "47 h ago"), and older ones in whole
// days. A time in the future makes the age negative, which also gives "just now".
std::string age_text(std::int64_t seconds, std::int64_t now) {
  if (seconds <= 0) return "never";
  const std::int64_t age = now - seconds;
  if (age < 60) return "just now";
  if (age < 3600) return number(age / 60) + " min ago";
  if (age < 2 * 86400) return number(age / 3600) + " h ago";
  return number(age / 86400) + " days ago";
}

// For example, 375 packed bytes of 1000 gives "37.5%". The value goes above 100% when compression
// made the data larger, and a zero original size returns "-" before any division.
std::string ratio_text(std::uint64_t compressed, std::uint64_t uncompressed) {
  if (uncompressed == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(compressed) / static_cast<double>(uncompressed));
  return text;
}

std::string site_url(const std::string& site) {
  return "/sites/" + url_encode(site);
}

// Each part is encoded on its own, so a slash inside a site id or file name cannot add a path
// level.
std::string archive_url(const std::string& site, const std::string& file_name) {
  return site_url(site) + "/" + url_encode(file_name);
}

// Entries are addressed by their index rather than their name, so any entry name, however odd,
// gets a usable link.
std::string entry_url(const std::string& site, const std::string& file_name, std::int64_t index) {
  return archive_url(site, file_name) + "/" + number(index);
}

// An outcome code with no case here is shown as its bare number.
std::string outcome_text(int outcome) {
  switch (outcome) {
    case OUTCOME_STORED:
      return "stored";
    case OUTCOME_BAD_REQUEST:
      return "400 bad request";
    case OUTCOME_REFUSED_TOKEN:
      return "401 wrong token";
    case OUTCOME_TOO_LARGE:
      return "413 too large";
    case OUTCOME_FAILED:
      return "500 not stored";
    case OUTCOME_BUSY:
      return "503 busy";
    default:
      return number(outcome);
  }
}

// sites holds only the rows of the current page, while total counts every site matching the
// search. The count line and the number of pages come from total.
std::string render_sites_page(const std::vector<site_summary_t>& sites, const std::string& search,
                              std::int64_t page, std::int64_t total, std::int64_t now) {
  std::string out = head("Received logs: sites");
  out +=
      "<h1>Sites</h1>\n<form method=\"get\" action=\"/\"><label>Site id <input type=\"search\" name=\"q\" "
      "value=\"" +
      html_escape(search) + "\"></label> <button type=\"submit\">Search</button></form>\n";
  out += "<p>" + number(total) + (total == 1 ? " site" : " sites") +
         (search.empty() ? "" : " matching \"" + html_escape(search) + "\"") + ", most recent first.</p>\n";
  if (!sites.empty()) {
    out +=
        "<table>\n<tr><th scope=\"col\">site</th><th scope=\"col\">last upload</th><th scope=\"col\">last "
        "attempt</th><th scope=\"col\">last 24 h</th><th scope=\"col\">last 7 "
        "days</th>"
        "<th scope=\"col\">archives</th><th scope=\"col\">total size</th></tr>\n";
    for (const site_summary_t& s : sites) {
      out += "<tr><td>" + link(site_url(s.site), s.site) + "</td><td>" +
             (s.last_upload ? time_text(s.last_upload) + " <span class=\"muted\">(" +
                                  age_text(s.last_upload, now) + ")</span>"
                            : std::string("<span class=\"bad\">none</span>")) +
             "</td><td>" + age_text(s.last_attempt, now) + "</td><td class=\"n\">" +
             counts(s.uploads_day, s.failures_day) + "</td><td class=\"n\">" +
             counts(s.uploads_week, s.failures_week) + "</td><td class=\"n\">" + number(s.archives) +
             "</td><td class=\"n\">" + size_text(s.total_size) + "</td></tr>\n";
    }
    out += "</table>\n";
  }
  // This is ceiling division. A total of 250 sites at 100 per page gives 3 pages, and a total of 0
  // gives 0 pages, so no pager is shown.
  const std::int64_t pages = (total + sites_per_page - 1) / sites_per_page;
  if (pages > 1) {
    // The search is repeated in the pager links, so moving between pages keeps the same search.
    const std::string q = search.empty() ? "" : "&q=" + url_encode(search);
    out += "<nav>page " + number(page) + " of " + number(pages);
    if (page > 1) out += " " + link("/?page=" + number(page - 1) + q, "newer");
    if (page < pages) out += " " + link("/?page=" + number(page + 1) + q, "older");
    out += "</nav>\n";
  }
  out += "<p class=\"muted\">Times are the receiver's local time. " +
         link("/dumps?hours=24", "dumps of the last 24 hours") + " &middot; " +
         link("/silent?hours=24", "sites silent for 24 hours") + " &middot; " +
         link("/refused", "unknown site ids") + " &middot; " + link("/crashes", "crashes") + " &middot; " +
         link("/healthz", "health") + "</p>\n";
  return out + page_foot();
}

// Decodes the ZIP format's DOS fields. The date holds years since 1980 in its top 7 bits, then the
// month in 4 bits and the day in 5. The time holds the hour in 5 bits, the minute in 6, and
// seconds in 2-second units. For example, a date of (44 << 9) | (5 << 5) | 6 prints as 2024-05-06.
// The fields are printed as stored, without range checks.
std::string entry_time_text(std::uint16_t dos_date, std::uint16_t dos_time) {
  if (dos_date == 0 && dos_time == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (dos_date >> 9),
                (dos_date >> 5) & 15, dos_date & 31, dos_time >> 11, (dos_time >> 5) & 63,
                (dos_time & 31) * 2);
  return text;
}

namespace {

// Entries whose names end in '/' are folders. They are shown as plain text, without a link to an
// entry page.
std::string entries_table(const attempt_t& u, const std::vector<entry_row_t>& entries) {
  std::string out =
      "<table>\n<tr><th scope=\"col\">entry</th><th scope=\"col\">time on the PC (its clock, zone "
      "unknown)</th><th "
      "scope=\"col\">size</th><th scope=\"col\">packed</th><th "
      "scope=\"col\">ratio</th><th scope=\"col\">method</th></tr>\n";
  for (const entry_row_t& row : entries) {
    const zip_entry_t& e = row.entry;
    // The name is checked for emptiness first, because back() on an empty string is undefined.
    const bool folder = !e.name.empty() && e.name.back() == '/';
    out += "<tr><td>" +
           (folder ? html_escape(pc_text(e.name))
                   : link(entry_url(u.site, u.file_name, row.index), pc_text(e.name))) +
           "</td><td><span class=\"pc-time\">" + entry_time_text(e.dos_date, e.dos_time) +
           "</span></td><td class=\"n\">" + size_text(e.uncompressed_size) + "</td><td class=\"n\">" +
           size_text(e.compressed_size) + "</td><td class=\"n\">" +
           ratio_text(e.compressed_size, e.uncompressed_size) + "</td><td>" + method_text(e.method) +
           "</td></tr>\n";
  }
  return out + "</table>\n";
}

}  // namespace

std::string entries_url(const std::string& site, const std::string& file_name) {
  return archive_url(site, file_name) + "/entries";
}

std::string render_entries_page(const attempt_t& upload, const std::vector<entry_row_t>& entries,
                                std::int64_t indexed, std::int64_t page) {
  std::string out = head(upload.file_name);
  out +=
      "<nav>" + link("/", "all sites") + " &rsaquo; " + link(site_url(upload.site), upload.site) + "</nav>\n";
  out += "<h1>" + html_escape(upload.file_name) + "</h1>\n<p>" + number(upload.entry_count) + " entries, " +
         size_text(upload.size) + " &middot; " +
         link(archive_url(upload.site, upload.file_name), "download " + upload.file_name) + "</p>\n";
  // The index may hold fewer entries than the archive does. The remaining ones can only be reached
  // through the download, so both links point there.
  if (upload.entry_count > indexed) {
    out += "<p>Only the first " + number(indexed) + " entries are indexed; " +
           number(upload.entry_count - indexed) + " more are in the " +
           link(archive_url(upload.site, upload.file_name), "download " + upload.file_name) + ".</p>\n";
  }
  if (entries.empty()) {
    out += "<p>None on this page.</p>\n";
  } else {
    out += entries_table(upload, entries);
  }
  // Pages are counted from indexed, not from entry_count, because only indexed entries can be
  // listed.
  const std::int64_t pages = (indexed + entries_per_page - 1) / entries_per_page;
  if (pages > 1) {
    const std::string base = entries_url(upload.site, upload.file_name) + "?page=";
    out += "<nav>page " + number(page) + " of " + number(pages);
    if (page > 1) out += " " + link(base + number(page - 1), "previous");
    if (page < pages) out += " " + link(base + number(page + 1), "next");
    out += "</nav>\n";
  }
  return out + page_foot();
}

// crashes_html is inserted as it is, not escaped, so the caller must pass markup that is already
// built and escaped.
std::string render_site_page(const site_summary_t& site, const std::vector<listed_upload_t>& uploads,
                             const std::vector<attempt_t>& refusals, std::int64_t page, std::int64_t now,
                             const std::string& crashes_html, const site_filter_view_t& filter) {
  std::string out = head("Site " + site.site);
  out += "<nav>" + link("/", "all sites") + "</nav>\n<h1>Site " + html_escape(site.site) + "</h1>\n";
  out += "<p>" + number(site.archives) + (site.archives == 1 ? " archive, " : " archives, ") +
         size_text(site.total_size) + "; last upload " +
         (site.last_upload ? time_text(site.last_upload) + " (" + age_text(site.last_upload, now) + ")"
                           : std::string("never")) +
         "; last 24 h: " + counts(site.uploads_day, site.failures_day) +
         "; last 7 days: " + counts(site.uploads_week, site.failures_week) + ".</p>\n";
  out += crashes_html;

  out += "<h2>Refused attempts</h2>\n";
  if (refusals.empty()) {
    out += "<p>None.</p>\n";
  } else {
    out +=
        "<table>\n<tr><th scope=\"col\">last</th><th scope=\"col\">from</th><th "
        "scope=\"col\">outcome</th><th scope=\"col\">times</th><th scope=\"col\">reason</th></tr>\n";
    for (const attempt_t& r : refusals) {
      out += "<tr class=\"bad\"><td>" + time_text(r.received) + "</td><td>" + html_escape(r.remote) +
             "</td><td>" + outcome_text(r.outcome) + "</td><td class=\"n\">" + number(r.count) +
             (r.count > 1 ? " since " + time_text(r.first) : std::string()) + "</td><td>" +
             html_escape(r.reason) + "</td></tr>\n";
    }
    out += "</table>\n";
  }

  // A negative filter.total means no filter is applied, so paging uses the site's archive count
  // instead.
  const std::int64_t listed = filter.total < 0 ? site.archives : filter.total;
  const std::int64_t pages = (listed + uploads_per_page - 1) / uploads_per_page;
  out += "<h2>Uploads, newest first</h2>\n";
  // Marks the option whose value equals filter.kind as selected. The empty value stands for "any
  // entries".
  auto option = [&](const char* value, const char* text) {
    return std::string("<option value=\"") + value + "\"" + (filter.kind == value ? " selected" : "") + ">" +
           text + "</option>";
  };
  out += "<form method=\"get\" action=\"" + html_escape(site_url(site.site)) +
         "\" class=\"filter\"><label>received from <input type=\"datetime-local\" name=\"from\" value=\"" +
         html_escape(filter.from) +
         "\"></label> <label>to <input type=\"datetime-local\" name=\"to\" value=\"" +
         html_escape(filter.to) + "\"></label> <label>holding <select name=\"kind\">" +
         option("", "any entries") + option("dumps", "dumps (.dmp)") + option("logs", "logs (.log)") +
         "</select></label> <label>entry name contains <input type=\"search\" name=\"name\" value=\"" +
         html_escape(filter.name) + "\"></label> <button type=\"submit\">Filter</button></form>\n";
  if (filter.total >= 0) {
    // Counting stops at max_counted_uploads, so when the total reaches that cap the real number
    // may be higher, and the page adds "or more".
    out += "<p>" + number(filter.total) + (filter.total >= max_counted_uploads ? " or more" : "") +
           " matching uploads &middot; " + link(site_url(site.site), "all uploads of " + site.site) +
           "</p>\n";
  }
  if (uploads.empty()) out += "<p>None on this page.</p>\n";
  for (const listed_upload_t& item : uploads) {
    const attempt_t& u = item.upload;
    out += "<h3>" + link(entries_url(u.site, u.file_name), u.file_name) + "</h3>\n";
    out += "<p>received " + time_text(u.received) + " from " +
           html_escape(u.remote.empty() ? "?" : u.remote) + ", " + size_text(u.size) + ", " +
           number(u.entry_count) + " entries, " + size_text(u.unpacked) + " unpacked (" +
           ratio_text(u.packed, u.unpacked) + ") &middot; " +
           link(archive_url(u.site, u.file_name), "download " + u.file_name) + "</p>\n";
    // An archive that could not be listed shows only its error, and the entry checks below are
    // skipped.
    if (!u.listing_error.empty()) {
      out += "<p class=\"bad\">Not a readable ZIP archive: " + html_escape(u.listing_error) + "</p>\n";
      continue;
    }
    if (u.entry_count == 0) {
      out +=
          "<p class=\"bad\">No entries: the tool found nothing to collect beside it (is it installed in the "
          "game's folder?).</p>\n";
      continue;
    }
    // No entry rows were passed for this upload, so nothing is listed under its heading.
    if (item.entries.empty()) continue;
    out += entries_table(u, item.entries);
    // Only some of the entries may have been passed for this upload. The count shown is the
    // difference, and the link leads to the full paged list.
    if (u.entry_count > static_cast<std::int64_t>(item.entries.size())) {
      out += "<p>" + number(u.entry_count - static_cast<std::int64_t>(item.entries.size())) +
             " more &middot; " + link(entries_url(u.site, u.file_name), "all entries of " + u.file_name) +
             "</p>\n";
    }
  }
  if (pages > 1) {
    out += "<nav>page " + number(page) + " of " + number(pages);
    // filter.query never holds the page, so page= is appended after it, and moving between pages
    // keeps the filter.
    const std::string base =
        site_url(site.site) + "?" + (filter.query.empty() ? "" : filter.query + "&") + "page=";
    if (page > 1) out += " " + link(base + number(page - 1), "newer");
    if (page < pages) out += " " + link(base + number(page + 1), "older");
    out += "</nav>\n";
  }
  return out + page_foot();
}

std::string render_entry_page(const std::string& site, const attempt_t& upload, const entry_row_t& entry,
                              const std::string& text, bool truncated, bool binary,
                              const std::string& summary_html, bool tail) {
  const std::string download = entry_url(site, upload.file_name, entry.index) + "?download=1";
  const std::string name = pc_text(entry.entry.name);
  std::string out = head(name);
  out += "<nav>" + link("/", "all sites") + " &rsaquo; " + link(site_url(site), site) + " &rsaquo; " +
         link(entries_url(site, upload.file_name), upload.file_name) + "</nav>\n";
  out += "<h1>" + html_escape(name) + "</h1>\n<p>" + size_text(entry.entry.uncompressed_size) + " &middot; " +
         link(download, "download " + name.substr(name.find_last_of('/') + 1)) + "</p>\n";
  out += summary_html;
  if (binary) {
    out += "<p>Not text; download it to look inside.</p>\n";
  } else {
    const std::string here = entry_url(site, upload.file_name, entry.index);
    const std::string short_name = name.substr(name.find_last_of('/') + 1);
    std::string note;
    // When the shown text is the tail, the link asks for the start with ?from=start. When it is
    // the head, the plain URL is offered as the end.
    if (truncated && tail) {
      note = "<p>Only the last " + size_text(text.size()) + " are shown &middot; " +
             link(here + "?from=start", "the start of " + short_name) + "</p>\n";
    } else if (truncated) {
      note = "<p>Only the first " + size_text(text.size()) + " are shown &middot; " +
             link(here, "the end of " + short_name) + "</p>\n";
    }
    // The note is placed both above and below the text so that it is seen at either end of a long
    // entry.
    out += note + "<pre>" + html_escape(text) + "</pre>\n" + note;
  }
  return out + page_foot();
}

// Gives other files the same start of page, including the operator header, for pages that are
// built elsewhere.
std::string page_head(const std::string& title) {
  return head(title);
}

std::string page_foot() {
  return "</main>\n</body></html>\n";
}

void set_signed_in_operator(const std::string& name) {
  signed_in_operator = name;
}

// Both the title and the message are escaped, so callers pass plain text, never markup.
std::string render_message_page(const std::string& title, const std::string& message) {
  return head(title) + "<nav>" + link("/", "all sites") + "</nav>\n<h1>" + html_escape(title) + "</h1>\n<p>" +
         html_escape(message) + "</p>\n" + page_foot();
}

}  // namespace receiver
