// Test support: starting another program and waiting for it, to run the tool as its caller would.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs program with the arguments (program name not included), waits for it and returns its exit status:
// on Windows the exit code as a signed 32-bit value (-1 stays -1), on Linux the low 8 bits (-1 shows as 255).
// Returns -1000 when the program cannot be started. The child inherits this process's environment.
int run_process(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace platform
