/*
 * Turns stored crash dump summaries into the receiver's HTML views and its JSON answers. The
 * chain-wide page lists one row per signature group, and each row links to a page of that
 * signature's dumps. The recent-dumps page and the site page's crash section list dumps directly,
 * and the entry page shows one dump's full summary. Every table of dumps is built by dumps_table.
 * Every JSON object is built by appending comma-terminated fields with json_field and then closing
 * it with close_object, which drops the last comma. Text from dumps or clients goes through
 * html_escape in HTML and json_string in JSON.
 */
#include "tools/log_receiver/crashes_page.h"

#include "tools/log_receiver/code_page.h"
#include "tools/log_receiver/pages.h"

namespace receiver {
namespace {

// Both the URL and the text are escaped here, so callers pass raw values.
std::string link(const std::string& url, const std::string& text) {
  return "<a href=\"" + html_escape(url) + "\">" + html_escape(text) + "</a>";
}

std::string head(const std::string& title) {
  return page_head(title);
}

// Groups whose dumps were all unreadable carry an empty signature, as crashes_json's readable flag
// shows; this gives them a visible name in titles and links.
std::string signature_text(const std::string& signature) {
  return signature.empty() ? "(unreadable dumps)" : signature;
}

// A negative code marks a dump without an exception. Otherwise the code is shown in hex, followed
// by its name when one is known; for example, 3221225477 becomes "0xc0000005".
std::string exception_text(const dump_summary_t& d) {
  if (d.exception_code < 0) return "none";
  std::string text = hex_text(static_cast<std::uint64_t>(d.exception_code));
  if (!d.exception_name.empty()) text += " " + d.exception_name;
  return text;
}

// Without an exception there is no crash location. An address outside every module is shown raw;
// otherwise the location is the module plus the offset, as in "render.dll+0x1a2b".
std::string where_text(const dump_summary_t& d) {
  if (d.exception_code < 0) return "-";
  if (d.crash_module.empty()) return "no module holds " + hex_text(d.exception_address);
  return d.crash_module + "+" + hex_text(d.crash_offset);
}

// Picks the unit by size and truncates: 90 gives "90 s", 5000 gives "83 min", 9000 gives "2 h 30
// min" and 200000 gives "2 days". A negative value means the dump did not record it.
std::string duration_text(std::int64_t seconds) {
  if (seconds < 0) return "not recorded";
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  if (seconds < 2 * 86400)
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  return std::to_string(seconds / 86400) + " days";
}

// The page count rounds up: 250 items at 100 per page give 3 pages. With one page or none, nothing
// is shown. The previous and next links appear only when that page exists. base must already hold
// a query, since the page number is appended with "&".
std::string pager(const std::string& base, std::int64_t page, std::int64_t total, std::int64_t per_page) {
  const std::int64_t pages = (total + per_page - 1) / per_page;
  if (pages <= 1) return "";
  std::string out = "<nav>page " + std::to_string(page) + " of " + std::to_string(pages);
  if (page > 1) out += " " + link(base + "&page=" + std::to_string(page - 1), "previous");
  if (page < pages) out += " " + link(base + "&page=" + std::to_string(page + 1), "next");
  return out + "</nav>\n";
}

// A table of dumps; with_site adds the site column.
std::string dumps_table(const std::vector<dump_row_t>& dumps, bool with_site) {
  // The header row and each data row must hold the same columns in the same order; with_site adds
  // one column to both.
  std::string out =
      "<table>\n<tr><th scope=\"col\">received</th>" +
      std::string(with_site ? "<th scope=\"col\">site</th>" : "") +
      "<th scope=\"col\">PC</th><th scope=\"col\">dump</th><th scope=\"col\">program</th><th "
      "scope=\"col\">exception</th><th scope=\"col\">where</th><th scope=\"col\">Windows</th></tr>\n";
  for (const dump_row_t& row : dumps) {
    const dump_summary_t& d = row.summary;
    out += "<tr><td>" + time_text(row.received) + "</td>";
    if (with_site) out += "<td>" + link(site_url(row.site), row.site) + "</td>";
    // A missing client address shows "?", and an entry without a name is labelled by its index;
    // the link target always uses the index.
    out += "<td>" + html_escape(row.remote.empty() ? "?" : row.remote) + "</td><td>" +
           link(entry_url(row.site, row.file_name, d.index),
                row.entry_name.empty() ? "entry " + std::to_string(d.index) : pc_text(row.entry_name)) +
           "</td>";
    // An unreadable dump has no program, exception, location or Windows values, so a single cell
    // spans those four columns and shows the reason.
    if (!d.readable) {
      out += "<td colspan=\"4\" class=\"bad\">unreadable: " + html_escape(d.error) + "</td></tr>\n";
      continue;
    }
    out += "<td>" + html_escape(d.main_module.empty() ? "?" : d.main_module) +
           (d.main_version.empty() ? "" : " " + html_escape(d.main_version)) + "</td><td>" +
           html_escape(exception_text(d)) + "</td><td>" + html_escape(where_text(d)) + "</td><td>" +
           html_escape(d.windows) + "</td></tr>\n";
  }
  return out + "</table>\n";
}

// The current range is shown in bold without a link. for_dumps decides whether the links stay on
// one signature's dump list or go to the grouped crashes page, which ignores signature.
std::string range_links(const std::string& range, const std::string& signature, bool for_dumps) {
  std::string out = "<nav>range:";
  for (const char* r : {"24h", "7d", "30d"}) {
    const std::string url = for_dumps ? crash_dumps_url(signature, r) : crashes_url(r);
    out += " " + (range == r ? "<b>" + std::string(r) + "</b>" : link(url, r));
  }
  return out + "</nav>\n";
}

// Every field ends with a comma, so any number of fields can be appended in any order;
// close_object removes the last comma.
void json_field(std::string& out, const char* name, const std::string& value) {
  out += std::string("\"") + name + "\":" + json_string(value) + ",";
}

void json_field(std::string& out, const char* name, std::int64_t value) {
  out += std::string("\"") + name + "\":" + std::to_string(value) + ",";
}

// Drops the trailing comma left by json_field, so a "{" followed by no fields still becomes "{}".
void close_object(std::string& out) {
  if (!out.empty() && out.back() == ',') out.pop_back();
  out += "}";
}

// For an unreadable dump, the object ends after the error, with no summary fields. Exception
// fields appear only when the dump holds an exception, and crash_offset appears only when a module
// holds the address. uptime and damaged are left out when they are not recorded, while crash_time
// is written even when it is 0.
std::string dump_json(const dump_row_t& row) {
  const dump_summary_t& d = row.summary;
  std::string out = "{";
  json_field(out, "site", row.site);
  json_field(out, "pc", row.remote);
  json_field(out, "archive", row.file_name);
  json_field(out, "entry", row.entry_name);
  json_field(out, "url", entry_url(row.site, row.file_name, d.index));
  json_field(out, "received", row.received);
  out += std::string("\"readable\":") + (d.readable ? "true" : "false") + ",";
  if (!d.readable) {
    json_field(out, "error", d.error);
    close_object(out);
    return out;
  }
  json_field(out, "signature", d.signature);
  json_field(out, "main_module", d.main_module);
  json_field(out, "main_version", d.main_version);
  if (d.exception_code >= 0) {
    json_field(out, "exception_code", hex_text(static_cast<std::uint64_t>(d.exception_code)));
    json_field(out, "exception_name", d.exception_name);
    json_field(out, "exception_address", hex_text(d.exception_address));
    json_field(out, "thread_id", d.thread_id);
  }
  json_field(out, "crash_module", d.crash_module);
  if (!d.crash_module.empty()) json_field(out, "crash_offset", hex_text(d.crash_offset));
  json_field(out, "windows", d.windows);
  json_field(out, "processor", d.processor);
  json_field(out, "crash_time", d.crash_time);
  if (d.uptime >= 0) json_field(out, "uptime", d.uptime);
  if (!d.damaged.empty()) json_field(out, "damaged", d.damaged);
  close_object(out);
  return out;
}

}  // namespace

// Only the three offered names give a length; any other name, including an empty one, gives 0.
std::int64_t crash_range_seconds(const std::string& name) {
  if (name == "24h") return 86400;
  if (name == "7d") return 7 * 86400;
  if (name == "30d") return 30 * 86400;
  return 0;
}

std::string crashes_url(const std::string& range) {
  return "/crashes?range=" + url_encode(range);
}

std::string crash_dumps_url(const std::string& signature, const std::string& range) {
  return "/crashes/dumps?signature=" + url_encode(signature) + "&range=" + url_encode(range);
}

// An unreadable dump shows only its error. The address, location and thread rows appear only when
// there is an exception. A crash_time of 0 counts as not recorded. The time is labelled as the
// PC's clock because it comes from the dump, not from the receiver.
std::string render_dump_summary(const dump_summary_t& d) {
  std::string out = "<h2>Crash dump</h2>\n";
  if (!d.readable) return out + "<p class=\"bad\">Unreadable: " + html_escape(d.error) + "</p>\n";
  auto row = [&](const char* name, const std::string& value) {
    out += std::string("<tr><th scope=\"row\">") + name + "</th><td>" + html_escape(value) + "</td></tr>\n";
  };
  out += "<table>\n";
  row("signature", d.signature);
  row("program", (d.main_module.empty() ? "?" : d.main_module) +
                     (d.main_version.empty() ? "" : " version " + d.main_version));
  row("exception", exception_text(d));
  if (d.exception_code >= 0) {
    row("address", hex_text(d.exception_address));
    row("crashed in", where_text(d));
    row("thread", std::to_string(d.thread_id));
  }
  row("Windows", d.windows.empty() ? "not recorded" : d.windows);
  row("processor", d.processor.empty() ? "not recorded" : d.processor);
  row("crash time", d.crash_time > 0 ? time_text(d.crash_time) + " (the PC's clock)" : "not recorded");
  row("uptime", duration_text(d.uptime));
  if (!d.damaged.empty()) row("damaged", d.damaged);
  out += "</table>\n";
  // A dump with an empty signature gets no link, since there is no signature to search by.
  if (!d.signature.empty())
    out += "<p>" + link(crash_dumps_url(d.signature, "30d"), "all dumps of this crash") + "</p>\n";
  return out;
}

// groups holds one page of groups, while total counts every group, so the count text and the pager
// use total.
std::string render_crashes_page(const std::vector<crash_group_t>& groups, const std::string& range,
                                std::int64_t page, std::int64_t total, std::int64_t now) {
  std::string out = head("Crashes");
  out += "<nav>" + link("/", "all sites") + "</nav>\n<h1>Crashes</h1>\n" + range_links(range, "", false);
  out += "<p>" + std::to_string(total) + (total == 1 ? " kind of crash" : " kinds of crash") +
         " in the last " + html_escape(range) + ", most dumps first.</p>\n";
  if (!groups.empty()) {
    out +=
        "<table>\n<tr><th scope=\"col\">signature</th><th scope=\"col\">dumps</th><th "
        "scope=\"col\">sites</th><th scope=\"col\">PCs</th><th scope=\"col\">first seen</th><th "
        "scope=\"col\">last "
        "seen</th><th scope=\"col\">exception</th><th scope=\"col\">newest</th></tr>\n";
    for (const crash_group_t& g : groups) {
      // The group's example fills the "newest" column; an unreadable example shows "-" for its
      // exception.
      const dump_row_t& e = g.example;
      out += "<tr><td>" + link(crash_dumps_url(g.signature, range), signature_text(g.signature)) +
             "</td><td class=\"n\">" + std::to_string(g.count) + "</td><td class=\"n\">" +
             std::to_string(g.sites) + "</td><td class=\"n\">" + std::to_string(g.pcs) + "</td><td>" +
             time_text(g.first) + "</td><td>" + time_text(g.last) + " <span class=\"muted\">(" +
             age_text(g.last, now) + ")</span></td><td>" +
             html_escape(e.summary.readable ? exception_text(e.summary) : "-") + "</td><td>" +
             link(entry_url(e.site, e.file_name, e.summary.index), e.site + " " + time_text(e.received)) +
             "</td></tr>\n";
    }
    out += "</table>\n";
  }
  out += pager(crashes_url(range), page, total, crash_groups_per_page);
  out +=
      "<p class=\"muted\">Times are when the receiver stored the dump, in its local time. A PC is a client "
      "address of a site. " +
      link("/api/crashes?since=" + range, "as JSON") + "</p>\n";
  return out + page_foot();
}

std::string render_crash_dumps_page(const std::string& signature, const std::vector<dump_row_t>& dumps,
                                    const std::string& range, std::int64_t page, std::int64_t total) {
  std::string out = head("Crash " + signature_text(signature));
  out += "<nav>" + link("/", "all sites") + " &rsaquo; " + link(crashes_url(range), "crashes") + "</nav>\n";
  out += "<h1>" + html_escape(signature_text(signature)) + "</h1>\n" + range_links(range, signature, true);
  out += "<p>" + std::to_string(total) + (total == 1 ? " dump" : " dumps") + " in the last " +
         html_escape(range) + ", newest first.</p>\n";
  if (!dumps.empty()) out += dumps_table(dumps, true);
  out += pager(crash_dumps_url(signature, range), page, total, dumps_per_page);
  return out + page_foot();
}

std::string render_recent_dumps_page(std::int64_t hours, const std::vector<dump_row_t>& dumps,
                                     std::int64_t page, std::int64_t total) {
  std::string out = head("Dumps of the last " + std::to_string(hours) + " hours");
  out += "<nav>" + link("/", "all sites") + " &rsaquo; " + link("/crashes", "crashes") + "</nav>\n";
  out += "<h1>Dumps of the last " + std::to_string(hours) + " hours</h1>\n<p>";
  // The current hours value is shown in bold instead of as a link. A value not in this list gets
  // no bold entry.
  for (const std::int64_t h : {1, 6, 24, 48, 168}) {
    out += (h == hours ? "<strong>" + std::to_string(h) + " h</strong>"
                       : link("/dumps?hours=" + std::to_string(h), std::to_string(h) + " h")) +
           " ";
  }
  out += "</p>\n<p>" + std::to_string(total) + (total == 1 ? " dump" : " dumps") +
         " from every site, newest first.</p>\n";
  if (!dumps.empty()) out += dumps_table(dumps, true);
  out += pager("/dumps?hours=" + std::to_string(hours), page, total, dumps_per_page);
  return out + page_foot();
}

std::string render_site_crashes(const std::string& site, const std::vector<dump_row_t>& dumps,
                                const std::vector<std::string>& modules, const std::string& module,
                                std::int64_t total) {
  // A site without dumps gets no section at all. Once a module is chosen, the section stays even
  // when nothing matches, so the filter can be set back to "any".
  if (dumps.empty() && module.empty()) return "";
  std::string out = "<h2>Crash dumps</h2>\n<form method=\"get\" action=\"" + html_escape(site_url(site)) +
                    "\"><label>Crashing module <select name=\"module\"><option value=\"\">any</option>";
  for (const std::string& m : modules) {
    out += "<option value=\"" + html_escape(m) + "\"" + (m == module ? " selected" : "") + ">" +
           html_escape(m) + "</option>";
  }
  out += "</select></label> <button type=\"submit\">Filter</button></form>\n";
  // When total exceeds the rows given, the text says only the newest are shown; for example, 340
  // dumps with 100 rows gives "340 dumps, the newest 100 shown."
  out += "<p>" + std::to_string(total) + (total == 1 ? " dump" : " dumps") +
         (module.empty() ? "" : " that crashed in " + html_escape(module)) +
         (total > static_cast<std::int64_t>(dumps.size())
              ? ", the newest " + std::to_string(dumps.size()) + " shown"
              : std::string()) +
         ".</p>\n";
  if (!dumps.empty()) out += dumps_table(dumps, false);
  return out;
}

std::string json_string(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence is copied; anything else becomes U+FFFD, a byte at a time.
    std::size_t length = 0;
    std::uint32_t min = 0;
    // The lead byte gives the sequence length and the smallest code point that length may encode.
    // 0xc0, 0xc1, 0xf5 to 0xff and lone continuation bytes leave the length at 0.
    if (c >= 0xc2 && c <= 0xdf)
      length = 2, min = 0x80;
    else if (c >= 0xe0 && c <= 0xef)
      length = 3, min = 0x800;
    else if (c >= 0xf0 && c <= 0xf4)
      length = 4, min = 0x10000;
    // The whole sequence must fit in the text, so a lead byte too near the end counts as bad.
    bool good = length > 0 && i + length <= n;
    // Keeps the lead byte's payload bits, and each continuation byte adds six more; for "\xc3\xa9"
    // this gives 0x03, then (0x03 << 6) | 0x29 = 0xe9.
    std::uint32_t cp = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    for (std::size_t k = 1; good && k < length; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) good = false;
      cp = cp << 6 | (s[i + k] & 0x3f);
    }
    // Rejects overlong forms (below min), values past U+10FFFF and UTF-16 surrogates, none of
    // which UTF-8 allows.
    good = good && cp >= min && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
    if (good) {
      out.append(text, i, length);
      i += length;
    } else {
      // Only the bad byte is replaced, and the next byte is examined afresh, so a truncated
      // three-byte sequence yields one U+FFFD for each of its bytes.
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

// since is also put into each group's dumps URL, so following that URL covers the same period.
// Each group's readable flag comes from whether its signature is empty.
std::string crashes_json(const std::vector<crash_group_t>& groups, std::int64_t since, std::int64_t page,
                         std::int64_t total) {
  std::string out = "{";
  json_field(out, "since", since);
  json_field(out, "page", page);
  json_field(out, "per_page", crash_groups_per_page);
  json_field(out, "total", total);
  out += "\"groups\":[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const crash_group_t& g = groups[i];
    // The comma between groups is written before every group but the first, because close_object
    // only handles a trailing comma inside one object.
    if (i > 0) out += ",";
    out += "{";
    json_field(out, "signature", g.signature);
    out += std::string("\"readable\":") + (g.signature.empty() ? "false" : "true") + ",";
    json_field(out, "count", g.count);
    json_field(out, "sites", g.sites);
    json_field(out, "pcs", g.pcs);
    json_field(out, "first_seen", g.first);
    json_field(out, "last_seen", g.last);
    json_field(out, "dumps",
               "/api/crashes/dumps?signature=" + url_encode(g.signature) + "&since=" + std::to_string(since));
    // dump_json ends with "}", so close_object below finds no comma to remove and just closes the
    // group.
    out += "\"newest\":" + dump_json(g.example);
    close_object(out);
  }
  return out + "]}\n";
}

std::string crash_dumps_json(const std::string& signature, const std::vector<dump_row_t>& dumps,
                             std::int64_t since, std::int64_t page, std::int64_t total) {
  std::string out = "{";
  json_field(out, "signature", signature);
  json_field(out, "since", since);
  json_field(out, "page", page);
  json_field(out, "per_page", dumps_per_page);
  json_field(out, "total", total);
  out += "\"dumps\":[";
  // Dumps are joined with commas and not passed through close_object, since each dump_json result
  // is already closed.
  for (std::size_t i = 0; i < dumps.size(); ++i) out += (i > 0 ? "," : "") + dump_json(dumps[i]);
  return out + "]}\n";
}

}  // namespace receiver
