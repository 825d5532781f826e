// Text from the PCs in their Windows code page. The upload tool writes entry names in the PC's ANSI code
// page without the UTF-8 flag, and logs are often in that code page too; the pages show them in Unicode,
// decoded with the code page the receiver is configured with (--code-page) through the system's iconv.
#pragma once

#include <string>

namespace receiver {

constexpr int default_code_page = 936;

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(const std::string& text);

// Sets the code page the text of the PCs is decoded with. False with a reason when the system's converter
// does not know it. Called once at start, before any request is served.
bool set_pc_code_page(int code_page, std::string& error);
int pc_code_page();

// The text in UTF-8: as it is when it is valid UTF-8, else decoded from the PCs' code page; a byte the
// code page cannot decode becomes U+FFFD, and so does a character cut by the end of the text.
// cut: the text may be the front of a longer one, so a UTF-8 character cut at its end does not make it
// anything but UTF-8.
std::string pc_text(const std::string& text, bool cut = false);

// text (UTF-8) decoded from the given code page, bytes that do not decode as U+FFFD. Empty with a reason
// when the converter does not know the code page.
std::string decode_code_page(const std::string& text, int code_page, std::string& error);

// A Content-Disposition value for a download named name (UTF-8): the full name in filename*=UTF-8''...
// and, for clients that read only filename=, the name itself when it is plain ASCII, else fallback with the
// name's extension.
std::string content_disposition(const std::string& name, const std::string& fallback);

}  // namespace receiver
