# Checks that a library of the tool reaches only its own headers and those of the floors below it: run as
#   cmake -DCXX=<compiler> -DINCLUDES=<the library's include folders, ;-separated> -DOWN=<a header of its own>
#         -DHIGHER=<a header of a higher floor> -DWORK=<scratch folder> -P check_floors.cmake
# The library's own header must compile with its include folders (so the check can fail for the right
# reason only), and the higher floor's header must not be found.
file(MAKE_DIRECTORY "${WORK}")
set(flags -std=c++17 -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
  list(APPEND flags "-I${folder}")
endforeach()
foreach(kind OWN HIGHER)
  file(WRITE "${WORK}/${kind}.cpp" "#include \"${${kind}}\"\n")
  execute_process(COMMAND "${CXX}" ${flags} "${WORK}/${kind}.cpp" RESULT_VARIABLE result ERROR_VARIABLE errors)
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
