// Error numbers of the calling thread and the system's text for a number.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The reason for the last failed call on this thread: GetLastError on Windows; on Linux the number that the
// seam's own stand-ins (the HTTP operations) recorded, in the Windows numbering.
std::uint32_t last_error();

// Records the thread's last error (SetLastError on Windows).
void set_last_error(std::uint32_t error);

// The system's own description of an error number: on Windows what FormatMessageA gives (ANSI code page,
// ending in its line break), on Linux the C library's description of the errno value with the same "\r\n"
// ending. False, and text left empty, when the system has no description for the number.
bool system_error_text(std::uint32_t error, std::string* text);

}  // namespace platform
