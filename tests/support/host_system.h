// What the tests run on: Windows or Linux, and Wine, where its WinHTTP is known to differ from Windows.
#pragma once

namespace test_support {

// True inside Wine (its ntdll exports wine_get_version); false on Windows and Linux.
bool running_under_wine();

// True when the tests run as a Windows program (on Windows or under Wine), for the tests whose files or
// names exist on one system only.
bool host_is_windows();

}  // namespace test_support
