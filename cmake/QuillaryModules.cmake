# Helpers that give every module the same shape:
#   quillary_module(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#   quillary_tests(<target> [NAME <name>] SOURCES ... [LIBS ...])
#                                                       -> test_<name or target>, labelled with the module directory
#   quillary_benchmark(<name> SOURCES ... [LIBS ...])    -> bench_<name>, never run by ctest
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
endfunction()

# The ctest label of a module is its directory relative to the project root ("base", "core/catalog", ...).
function(quillary_module_label out)
  file(RELATIVE_PATH label "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(${out} "${label}" PARENT_SCOPE)
endfunction()

function(quillary_tests target)
  if(NOT QUILLARY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  quillary_module_label(label)
  if(ARG_NAME)
    set(exe test_${ARG_NAME})
  else()
    set(exe test_${target})
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE ${target} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    QUILLARY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLARY_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus")
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${label}")
endfunction()

function(quillary_benchmark name)
  if(NOT QUILLARY_BUILD_BENCHMARKS)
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
