/*
 * Joins the quoted program and arguments into one command line, starts the program with
 * CreateProcessW, waits for it without a time limit and returns its exit code.
 */
#include "platform/testing/process.h"

#include <windows.h>

namespace platform {
namespace {

// Quotes one argument by the rules the C run-time uses to split a command line.
std::wstring quote(const std::wstring& arg) {
  // Text without a space, tab, newline, vertical tab or quote passes as it is; empty text becomes
  // two quotes.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
      // "a\\\"b".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that the closing quote is not escaped.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

int run_process(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring command_line = quote(program);
  for (const std::wstring& arg : args) command_line += L" " + quote(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // program is the application name, so no search path is tried, and no handles are inherited.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return -1000;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // The cast turns an exit code such as 0xFFFFFFFF into -1.
  return static_cast<int>(code);
}

}  // namespace platform
