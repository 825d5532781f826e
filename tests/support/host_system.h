// What the tests run on, for the few places where Wine's WinHTTP is known to differ from Windows.
#pragma once

namespace test_support {

// True inside Wine (its ntdll exports wine_get_version); false on Windows and Linux.
bool running_under_wine();

}  // namespace test_support
