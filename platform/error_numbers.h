// The Windows error numbers that the seam reports and its callers name, in one place. The Win32 side gets
// them from the system; the Linux stand-ins set them as the thread's last error (platform/error.h), so that
// both builds report the same numbers and write the same run-log texts.
#pragma once

#include <cstdint>

namespace platform {

// General system errors.
inline constexpr std::uint32_t error_invalid_handle = 6;         // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t error_not_enough_memory = 8;      // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::uint32_t error_not_supported = 50;         // ERROR_NOT_SUPPORTED
inline constexpr std::uint32_t error_invalid_parameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t error_insufficient_buffer = 122;  // ERROR_INSUFFICIENT_BUFFER

// WinHTTP's errors (ERROR_WINHTTP_...).
inline constexpr std::uint32_t error_timeout = 12002;
inline constexpr std::uint32_t error_internal = 12004;
inline constexpr std::uint32_t error_invalid_url = 12005;
inline constexpr std::uint32_t error_unrecognized_scheme = 12006;
inline constexpr std::uint32_t error_name_not_resolved = 12007;
inline constexpr std::uint32_t error_operation_cancelled = 12017;
inline constexpr std::uint32_t error_incorrect_handle_type = 12018;
inline constexpr std::uint32_t error_incorrect_handle_state = 12019;
inline constexpr std::uint32_t error_cannot_connect = 12029;
inline constexpr std::uint32_t error_connection_error = 12030;
inline constexpr std::uint32_t error_header_not_found = 12150;
inline constexpr std::uint32_t error_invalid_server_response = 12152;
inline constexpr std::uint32_t error_redirect_failed = 12156;
inline constexpr std::uint32_t error_secure_failure = 12175;
inline constexpr std::uint32_t error_header_size_overflow = 12182;
inline constexpr std::uint32_t error_response_drain_overflow = 12184;

}  // namespace platform
