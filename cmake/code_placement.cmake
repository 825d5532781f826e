# Where the compressor's hot loops lie relative to 64-byte lines. On the processors measured (AMD EPYC, Zen 5)
# a small loop that straddles a line runs markedly slower than the same loop inside one: the window slide
# (two vector loops over 320 KiB of hash tables per 32 KiB of input) swings the compressor's speed on
# long-match input by 3 to 7 percent with nothing but the loops' offsets. Left alone those offsets follow
# from everything the linker places before the compressor, so they differ between the native and the MinGW
# build of the same source, and between the tool, the tests and the benchmarks (bench/RESULTS.md, the MinGW
# section). Every function of the compressor starts on a line, and the match finder's loops do too, so the
# hot code lies the same way in every build; the cost is about 600 bytes of padding.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()
target_compile_options(deflate PRIVATE -falign-functions=64)
set(match_finder_source ${CMAKE_SOURCE_DIR}/zip/deflate/match.cpp)
if(EXISTS ${match_finder_source})
  set_source_files_properties(${match_finder_source} DIRECTORY ${CMAKE_SOURCE_DIR}/zip
                              PROPERTIES COMPILE_OPTIONS -falign-loops=64)
else()
  message(WARNING "cmake/code_placement.cmake: ${match_finder_source} has moved; its loops are no longer aligned")
endif()
