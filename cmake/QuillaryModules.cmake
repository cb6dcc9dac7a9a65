option(QUILLARY_UNITY_BUILD "Compile libraries and test programs a few files per translation unit" ON)
set(QUILLARY_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per translation unit in unity builds")
option(QUILLARY_PRECOMPILED_HEADERS "Precompile the headers every test program uses" ON)

set(QUILLARY_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  "${PROJECT_SOURCE_DIR}/base/json.h"
  <algorithm> <array> <cmath> <cstdint> <filesystem> <fstream> <functional> <map> <memory>
  <optional> <random> <set> <sstream> <string> <string_view> <thread> <unordered_map>
  <unordered_set> <utility> <vector>)

# Helpers that give every module the same shape:
#   quillary_module(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#   quillary_tests(<target> [NAME <name>] SOURCES ... [LIBS ...])
#                                                       -> test_<name or target>, labelled with the module directory
#   quillary_benchmark(<name> SOURCES ... [LIBS ...])    -> bench_<name>, never run by ctest; built only with
#                                                       QUILLARY_BUILD_BENCHMARKS and the tests
#   quillary_fuzz_target(<target> NAME <name> [LIBS ...]) -> fuzz_<name> from fuzz/<name>_fuzz.cpp; the normal
#                                                       build replays fuzz/<name>_seeds/ as a ctest test labelled
#                                                       with the module directory, QUILLARY_FUZZ makes it a
#                                                       libFuzzer program (scripts/fuzz.sh)
# The include root is the project root, so headers are included as "base/json.h", "core/catalog/book.h".

function(quillary_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  quillary_unity_build(${target})
endfunction()

# The ctest label of a module is its directory relative to the project root ("base", "core/catalog", ...).
function(quillary_module_label out)
  file(RELATIVE_PATH label "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(${out} "${label}" PARENT_SCOPE)
endfunction()

# Unity builds include each source file into a generated one, where GCC takes the sources'
# anonymous-namespace types for a header's and warns when templates hold them.
function(quillary_unity_build target)
  if(QUILLARY_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLARY_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# Test programs build for compile time: their own code at -O1 (the libraries under test keep the
# build type's flags), a few test files per translation unit, and one precompiled header of
# GoogleTest, the JSON layer and the standard library shared by every test program.
# GTK brings graphene's -mfpmath=sse -msse -msse2 onto the compile lines of the programs that use
# it, and clang refuses a precompiled header built with other target features; on x86-64 these
# are what the compiler does anyway, so under clang every test program and the header take them.
set(QUILLARY_TEST_TARGET_FLAGS)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(QUILLARY_TEST_TARGET_FLAGS -mfpmath=sse -msse -msse2)
endif()
function(quillary_test_build_settings exe)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${exe} PRIVATE -O1)
  endif()
  # -pthread everywhere: it defines _REENTRANT, which a shared precompiled header must agree on.
  target_compile_options(${exe} PRIVATE -pthread ${QUILLARY_TEST_TARGET_FLAGS})
  quillary_unity_build(${exe})
  if(QUILLARY_PRECOMPILED_HEADERS)
    if(NOT TARGET quillary_test_pch)
      # An executable of its own, so the header is built with the test programs' exact flags.
      set(pch_main "${PROJECT_BINARY_DIR}/quillary_test_pch_main.cpp")
      file(WRITE "${pch_main}" "int main() { return 0; }\n")
      add_executable(quillary_test_pch "${pch_main}")
      target_link_libraries(quillary_test_pch PRIVATE quillary_base GTest::gtest GTest::gmock)
      if(CMAKE_BUILD_TYPE STREQUAL "Release")
        target_compile_options(quillary_test_pch PRIVATE -O1)
      endif()
      target_compile_options(quillary_test_pch PRIVATE -pthread ${QUILLARY_TEST_TARGET_FLAGS})
      target_precompile_headers(quillary_test_pch PRIVATE ${QUILLARY_TEST_PCH_HEADERS})
    endif()
    target_precompile_headers(${exe} REUSE_FROM quillary_test_pch)
  endif()
endfunction()

function(quillary_tests target)
  if(NOT QUILLARY_BUILD_TESTS)
    return()
  endif()
  # TEST_PROPERTIES: further ctest properties of every test of the program (RUN_SERIAL ON for
  # tests that drive the X server's one pointer, which a display shared by parallel tests cannot
  # give to two programs at once).
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;TEST_PROPERTIES" ${ARGN})
  quillary_module_label(label)
  if(ARG_NAME)
    set(exe test_${ARG_NAME})
  else()
    set(exe test_${target})
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE ${target} ${ARG_LIBS} quillary_test_support
    GTest::gtest GTest::gmock GTest::gtest_main)
  quillary_test_build_settings(${exe})
  # Every test takes one X display of the pool that scripts/test.sh starts, for as long as it runs;
  # the launcher points DISPLAY at it.
  set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/test-display.sh")
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${label}" RESOURCE_GROUPS "displays:1" ${ARG_TEST_PROPERTIES})
endfunction()

function(quillary_benchmark name)
  if(NOT QUILLARY_BUILD_BENCHMARKS OR NOT QUILLARY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

function(quillary_fuzz_target target)
  if(NOT QUILLARY_BUILD_TESTS AND NOT QUILLARY_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "LIBS" ${ARGN})
  quillary_module_label(label)
  set(exe fuzz_${ARG_NAME})
  set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${ARG_NAME}_seeds")
  add_executable(${exe} fuzz/${ARG_NAME}_fuzz.cpp)
  target_link_libraries(${exe} PRIVATE ${target} ${ARG_LIBS} quillary_test_support)
  if(QUILLARY_FUZZ)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
    file(WRITE "${PROJECT_BINARY_DIR}/fuzz/${ARG_NAME}.seeds" "${seeds}")
  else()
    target_sources(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/base/testing/fuzz_replay_main.cpp")
    add_test(NAME ${exe} COMMAND ${exe} "${seeds}")
    set_tests_properties(${exe} PROPERTIES LABELS "${label}")
  endif()
endfunction()
