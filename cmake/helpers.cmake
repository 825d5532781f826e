# Small helpers shared by the folders' CMakeLists.

# log_upload_test(NAME SOURCES... [LABELS l1 l2] [LIBS lib...])
# One test binary is one CTest test: under Wine every process costs time, so a binary runs all its cases
# in one process. The Windows build runs it through CMAKE_CROSSCOMPILING_EMULATOR (wine), and labels it
# `wine` besides `windows`, so that `ctest -LE wine` leaves out whatever needs Wine.
function(log_upload_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(labels ${T_LABELS})
  if(LOG_UPLOAD_WINDOWS)
    list(APPEND labels windows wine)
  else()
    list(APPEND labels native)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900
    ENVIRONMENT "LOG_UPLOAD_SOURCE_DIR=${CMAKE_SOURCE_DIR};LOG_UPLOAD_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# log_upload_export_folder(TARGET FOLDER [INTERFACE]): TARGET's users, and TARGET itself, include its headers
# as "FOLDER/name.h" from a root of its own in the build tree, which holds nothing but a link to FOLDER. A
# library thus reaches only its own folder and those of the libraries it links: a lower floor that includes a
# higher one's header does not build.
function(log_upload_export_folder name folder)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  if(ARGV2 STREQUAL "INTERFACE")
    target_include_directories(${name} INTERFACE ${root})
  else()
    target_include_directories(${name} PUBLIC ${root})
  endif()
endfunction()

# log_upload_library(NAME FOLDER SOURCES...): a static library of the tool, exporting FOLDER alone.
function(log_upload_library name folder)
  add_library(${name} STATIC ${ARGN})
  log_upload_export_folder(${name} ${folder})
endfunction()

# log_upload_test_again(NAME TEST [FILTER gtest-filter] [ENVIRONMENT var=value...]): the test binary of TEST run
# once more (only the cases FILTER selects, when given) as the CTest test NAME, with TEST's labels and the
# extra environment.
function(log_upload_test_again name test)
  cmake_parse_arguments(T "" "FILTER" "ENVIRONMENT" ${ARGN})
  get_test_property(${test} LABELS labels)
  set(filter "")
  if(T_FILTER)
    set(filter --gtest_filter=${T_FILTER})
  endif()
  add_test(NAME ${name} COMMAND ${test} --gtest_color=no ${filter})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900
    ENVIRONMENT "LOG_UPLOAD_SOURCE_DIR=${CMAKE_SOURCE_DIR};LOG_UPLOAD_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENVIRONMENT}")
endfunction()

# log_upload_man_page(SOURCE COMPONENT): a manual page written in scdoc (docs/man/NAME.SECTION.scd) turned into
# roff at build time and installed to the man folder of its section with COMPONENT. Without scdoc the page is
# left out, and configure says so.
find_program(SCDOC scdoc)
function(log_upload_man_page source component)
  get_filename_component(page ${source} NAME_WLE)  # log_upload.1
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
  if(NOT SCDOC)
    message(STATUS "scdoc not found: the manual page ${page} is not built (scripts/install-deps.sh build)")
    return()
  endif()
  set(roff ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${roff}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${SCDOC} < ${source} > ${roff}
    DEPENDS ${source}
    COMMENT "Manual page ${page}"
    VERBATIM)
  string(REPLACE "." "_" target man_${page})
  add_custom_target(${target} ALL DEPENDS ${roff})
  install(FILES ${roff} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# cpp-httplib, which some tests use as an independent HTTP peer: its CMake package where the system ships one
# (other distributions, vcpkg), else its pkg-config file (Debian), whose flags carry the TLS and compression
# switches that change the layout of its classes. Either way the target is log_upload_httplib.
function(log_upload_find_httplib)
  if(TARGET log_upload_httplib)
    return()
  endif()
  find_package(httplib CONFIG QUIET)
  add_library(log_upload_httplib INTERFACE IMPORTED GLOBAL)
  if(TARGET httplib::httplib)
    target_link_libraries(log_upload_httplib INTERFACE httplib::httplib)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
    target_link_libraries(log_upload_httplib INTERFACE PkgConfig::CPP_HTTPLIB)
  endif()
endfunction()
