// One run of the tool, from the argument test to the exit code.
#pragma once

#include <string>
#include <vector>

namespace upload {

inline constexpr int exit_wrong_arguments = -1;

// args holds the program name, the site identifier and the access token. Returns -1 for any other count and
// 0 otherwise: a failed run leaves its text in the run log, never in the exit code.
int run(const std::vector<std::wstring>& args);

}  // namespace upload
