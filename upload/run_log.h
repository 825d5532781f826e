// The run log, log/upload_log.log in the run's folder (beside the executable): one line per failed run,
// exactly the failure's text.
#pragma once

#include <exception>
#include <string>

namespace upload {

// The line as stored: every line feed of the message, and the one that ends it, as carriage return and line
// feed, the same bytes on every system.
std::string run_log_line(const std::string& message);

// The text a failure leaves in the run log: its message, except for memory exhaustion (std::bad_alloc and
// what derives from it), whose message differs between C++ libraries; it is "bad allocation" on every
// system. Allocates nothing.
const char* failure_text(const std::exception& failure) noexcept;

// Appends the message as one line to the run log of folder, the run's folder.
// Never throws and never reports: when the file cannot be opened or written
// (no log folder, a read-only file, a file held without write sharing) the message is lost.
void append_run_log(const std::wstring& folder, const char* message) noexcept;

}  // namespace upload
