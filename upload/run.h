// One run of the tool, from the argument test to the exit code.
#pragma once

#include <string>
#include <vector>

namespace upload {

inline constexpr int exit_wrong_arguments = -1;

// args holds the program name, the site identifier and the access token. Returns -1 for any other count and
// 0 otherwise: a failed run leaves its text in the run log, never in the exit code. The run works in the
// executable's folder and puts the process in the background first.
int run(const std::vector<std::wstring>& args);

// The same run in folder: logs.zip, log/, dump/ and the run log are all taken from there (joined with
// join_path, so a separator at the folder's end is optional). It leaves the priority of the process it runs
// in alone: that belongs to the process, which run() lowers for the tool, while a caller that runs it in
// process (the tests) keeps its own.
int run_in(const std::wstring& folder, const std::vector<std::wstring>& args);

namespace seam {
// For tests: called, when set, after the archive is packed and closed and before it is opened for the
// upload, with its path. The tool never sets it.
extern void (*between_packing_and_sending)(const std::wstring& archive_path);
}  // namespace seam

}  // namespace upload
