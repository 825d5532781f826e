// A Windows program that crashes on purpose and writes a dump of itself, so the dump reader's tests have real
// dumps whose every field is known:
//
//   minidump_crasher.exe <kind> <dump file> <facts file>
//
// kind: access_violation (a write to address 0), divide_by_zero (an integer division by 0),
// illegal_instruction (ud2), stack_overflow (a recursion of 32 KiB frames), raise (RaiseException with
// code 0xE1050001), null_call (a call to address 0x10, which no module holds).
//
// Before it crashes, the program writes what it knows about itself to the facts file, one "key=value" line
// each (UTF-8): its module's base name and path, the offset of the faulting instruction from its module's
// base (each fault sits on a labelled instruction of the assembly below), the exception code, the crashing
// thread, its process id, its file version, the processor count and architecture, the Windows version and
// service pack, and the time. The unhandled-exception filter then writes a MiniDumpNormal dump from a helper
// thread (the crashing thread's stack may be spent), which leaves itself out of the dump. Exit code: the
// exception code.
#include <windows.h>

// After windows.h, whose types it uses.
#include <dbghelp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {
void crash_write_null();
void crash_divide();
void crash_illegal();
void crash_deep();
extern const unsigned char fault_write_null[], fault_divide[], fault_illegal[], fault_deep[];
}

// Each crash is a small function whose faulting instruction carries a label. The leaf functions keep rsp
// where it was at the call (the unwinder's default for code without unwind data). The recursion touches the
// 32 KiB below rsp every half page, top down, before it moves rsp there: the guard page below the stack is
// hit in turn and never jumped over, and when the stack runs out rsp still points at committed memory, where
// the exception can be dispatched. Its unwind data places the allocation after the probes, so an unwind from
// a probe knows that rsp has not moved yet.
asm(R"(
  .text
  .globl crash_write_null, fault_write_null
crash_write_null:
  xorl %eax, %eax
fault_write_null:
  movl $1, (%rax)
  ret

  .globl crash_divide, fault_divide
crash_divide:
  xorl %ecx, %ecx
  movl $1, %eax
  cltd
fault_divide:
  idivl %ecx
  ret

  .globl crash_illegal, fault_illegal
crash_illegal:
fault_illegal:
  ud2
  ret

  .globl crash_deep, fault_deep
  .def crash_deep; .scl 2; .type 32; .endef
  .seh_proc crash_deep
crash_deep:
  movq $-0x800, %rax
1:
fault_deep:
  orq $0, (%rsp,%rax)
  subq $0x800, %rax
  cmpq $-0x8800, %rax
  jne 1b
  subq $0x8008, %rsp
  .seh_stackalloc 0x8008
  .seh_endprologue
  call crash_deep
  nop
  addq $0x8008, %rsp
  ret
  .seh_endproc
)");

namespace {

constexpr DWORD raised_code = 0xE1050001;

std::wstring dump_path;
EXCEPTION_POINTERS* crash_pointers = nullptr;
DWORD crash_thread = 0;

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring module_path() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

std::string file_version(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "";
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr)
    return "";
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
  return text;
}

// The Windows version ("major.minor.build") and service pack as the system reports them to itself
// (GetVersionEx answers what the manifest allows).
std::string windows_version(std::string* service_pack) {
  using get_version_t = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = reinterpret_cast<get_version_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (get == nullptr || get(&v) != 0) return "";
  *service_pack = utf8(v.szCSDVersion);
  return std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
         std::to_string(v.dwBuildNumber);
}

// Windows asks whether to include each thread; Wine's dbghelp asks only for each thread's details, and leaves
// out a thread for which the answer is FALSE.
BOOL CALLBACK leave_helper_out(void*, const PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT) {
  if (input->CallbackType == IncludeThreadCallback && input->IncludeThread.ThreadId == GetCurrentThreadId())
    return FALSE;
  if (input->CallbackType == ThreadCallback && input->Thread.ThreadId == GetCurrentThreadId()) return FALSE;
  return TRUE;
}

DWORD WINAPI write_dump(void*) {
  HANDLE file = CreateFileW(dump_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  MINIDUMP_EXCEPTION_INFORMATION exception{crash_thread, crash_pointers, FALSE};
  MINIDUMP_CALLBACK_INFORMATION callback{leave_helper_out, nullptr};
  const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                         &exception, nullptr, &callback);
  CloseHandle(file);
  return written ? 0 : 1;
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* pointers) {
  crash_pointers = pointers;
  crash_thread = GetCurrentThreadId();
  HANDLE helper = CreateThread(nullptr, 1 << 20, write_dump, nullptr, 0, nullptr);
  if (helper != nullptr) {
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: minidump_crasher <kind> <dump file> <facts file>\n");
    return 2;
  }
  const std::wstring kind = argv[1];
  dump_path = argv[2];

  const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  void (*crash)() = nullptr;
  const unsigned char* fault = nullptr;
  DWORD code = 0;
  if (kind == L"access_violation") {
    crash = crash_write_null, fault = fault_write_null, code = EXCEPTION_ACCESS_VIOLATION;
  } else if (kind == L"divide_by_zero") {
    crash = crash_divide, fault = fault_divide, code = EXCEPTION_INT_DIVIDE_BY_ZERO;
  } else if (kind == L"illegal_instruction") {
    crash = crash_illegal, fault = fault_illegal, code = EXCEPTION_ILLEGAL_INSTRUCTION;
  } else if (kind == L"stack_overflow") {
    crash = crash_deep, fault = fault_deep, code = EXCEPTION_STACK_OVERFLOW;
  } else if (kind == L"raise") {
    code = raised_code;
  } else if (kind == L"null_call") {
    code = EXCEPTION_ACCESS_VIOLATION;
  } else {
    std::fprintf(stderr, "minidump_crasher: unknown kind\n");
    return 2;
  }

  const std::wstring path = module_path();
  const std::size_t slash = path.find_last_of(L"\\/");
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  std::string facts;
  facts += "kind=" + utf8(kind) + "\n";
  facts += "module=" + utf8(path.substr(slash == std::wstring::npos ? 0 : slash + 1)) + "\n";
  facts += "path=" + utf8(path) + "\n";
  facts += "version=" + file_version(path) + "\n";
  if (fault != nullptr) facts += "offset=" + hex(reinterpret_cast<std::uintptr_t>(fault) - base) + "\n";
  if (kind == L"null_call") facts += "address=0x10\n";
  facts += "code=" + hex(code) + "\n";
  facts += "thread=" + std::to_string(GetCurrentThreadId()) + "\n";
  facts += "process=" + std::to_string(GetCurrentProcessId()) + "\n";
  facts += "processors=" + std::to_string(system.dwNumberOfProcessors) + "\n";
  facts += "architecture=" + std::to_string(system.wProcessorArchitecture) + "\n";
  std::string service_pack;
  facts += "windows=" + windows_version(&service_pack) + "\n";
  facts += "service_pack=" + service_pack + "\n";
  facts += "time=" + std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
  FILE* out = _wfopen(argv[3], L"wb");
  if (out == nullptr || std::fwrite(facts.data(), 1, facts.size(), out) != facts.size() ||
      std::fclose(out) != 0)
    return 3;

  SetUnhandledExceptionFilter(on_crash);
  if (crash != nullptr) {
    crash();
  } else if (kind == L"raise") {
    RaiseException(raised_code, 0, 0, nullptr);
  } else {
    auto nowhere = reinterpret_cast<void (*)()>(static_cast<std::uintptr_t>(0x10));
    nowhere();
  }
  return 4;  // not reached
}
