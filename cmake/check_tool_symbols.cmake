# Checks that the shipped tool links none of the test-only code: run as
#   cmake -DNM=<nm> -DBINARY=<the tool, or its .debug file where the tool is stripped> -P check_tool_symbols.cmake
# Fails when a test-only symbol is there, and also when the writer's own face is not, which would mean the
# symbols could not be read at all (a check that could never fail).
execute_process(COMMAND "${NM}" -C "${BINARY}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${BINARY}: ${errors}")
endif()
if(NOT symbols MATCHES "zip::writer_t::add_bytes")
  message(FATAL_ERROR "no symbols of the ZIP writer found in ${BINARY}: cannot tell what it links")
endif()
foreach(test_only
    "zip_create" "zip_add" "zip_close" "zip::use_zip64_past" "zip::start_archive_at" "zip::spill_directory_past"
    "zip::open_handle_source" "zip::open_file_source" "zip::query_file_info" "zip::is_executable_image"
    "platform::set_read_hook" "platform::set_write_hook" "platform::set_seek_hook" "platform::run_process"
    "platform::set_environment_value")
  string(FIND "${symbols}" "${test_only}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${BINARY} links the test-only ${test_only}")
  endif()
endforeach()
message(STATUS "${BINARY}: no test-only code")
