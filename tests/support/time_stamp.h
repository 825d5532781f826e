// The shape of the run's time stamps.
#pragma once

#include <string>

namespace test_support {

// Whether text is a time stamp "YYYY-MM-DD HH:MM:SS": digits with the separators in their places.
bool is_time_stamp(const std::string& text);

}  // namespace test_support
