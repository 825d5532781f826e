# Checks that a library of the tool reaches only its own headers and those of the floors below it: run as
#   cmake -DCXX=<compiler> -DINCLUDES=<the library's include folders, ;-separated> -DOWN=<a header of its own>
#         -DHIGHER=<a header of a higher floor> -P check_floors.cmake
# The library's own header must compile with its include folders (so the check can fail for the right
# reason only), and the higher floor's header must not be found. Each header is included into an empty
# source (-include), so the check writes nothing: the test suite also runs as a user who may not write in
# the build folder.
set(flags -std=c++17 -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
  list(APPEND flags "-I${folder}")
endforeach()
foreach(kind OWN HIGHER)
  # -include looks in the working folder first: this script's own folder holds no source folders.
  execute_process(COMMAND "${CXX}" ${flags} -include "${${kind}}" -x c++ /dev/null
                  WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}" RESULT_VARIABLE result ERROR_VARIABLE errors)
  set(${kind}_RESULT ${result})
  set(${kind}_ERRORS "${errors}")
endforeach()
if(NOT OWN_RESULT EQUAL 0)
  message(FATAL_ERROR "${OWN} does not compile with its own library's folders: ${OWN_ERRORS}")
endif()
if(HIGHER_RESULT EQUAL 0)
  message(FATAL_ERROR "${HIGHER} is reachable from a lower floor")
endif()
if(NOT HIGHER_ERRORS MATCHES "No such file|file not found")
  message(FATAL_ERROR "${HIGHER} failed for another reason than not being found: ${HIGHER_ERRORS}")
endif()
message(STATUS "${OWN} compiles; ${HIGHER} is out of reach")
