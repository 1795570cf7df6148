# Fuzz targets (tests/fuzz). PELLMILL_FUZZ=ON with clang instruments every library of the build for
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, and each target links libFuzzer's
# driver. With another compiler each target links a replay driver instead, which runs the inputs
# it is given once: the corpus becomes a regression test without clang.
option(PELLMILL_FUZZ "Build the fuzz targets of tests/fuzz" OFF)
# Seconds each target runs in the short fuzz tests (ctest label "fuzz").
set(PELLMILL_FUZZ_SECONDS 5 CACHE STRING "Seconds of each short fuzz test")

set(PELLMILL_FUZZ_LIBFUZZER OFF)
if(PELLMILL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PELLMILL_FUZZ_LIBFUZZER ON)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# pellmill_add_fuzz_target(<name> SOURCES ... [LIBS ...])
# A fuzz target fuzz_<name> in build/fuzz/ whose sources define LLVMFuzzerTestOneInput (and, when
# needed, LLVMFuzzerInitialize). Its seed corpus is tests/fuzz/corpus/<name>/, its dictionary (the
# tokens of its format, optional) tests/fuzz/dict/<name>.dict. The target joins the
# build target "pellmill_fuzz" and the CTest test fuzz.<name> (label "fuzz"): a libFuzzer build
# fuzzes for PELLMILL_FUZZ_SECONDS, new inputs going to the build folder, never the source tree; a
# replay build runs the seed corpus once.
function(pellmill_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target fuzz_${name})
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    BUILD_RPATH "${PELLMILL_BIN_DIR}")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(PELLMILL_FUZZ_LIBFUZZER)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz/work/${name})
    file(MAKE_DIRECTORY ${work} ${CMAKE_BINARY_DIR}/fuzz/artifacts)
    set(dict)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/dict/${name}.dict)
      set(dict -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/dict/${name}.dict)
    endif()
    add_test(NAME fuzz.${name}
      COMMAND ${target} -max_total_time=${PELLMILL_FUZZ_SECONDS} -timeout=10 ${dict}
              -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz/artifacts/${name}- ${work} ${corpus})
  else()
    target_link_libraries(${target} PRIVATE pellmill_fuzz_replay)
    add_test(NAME fuzz.${name} COMMAND ${target} ${corpus})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  add_dependencies(pellmill_fuzz ${target})
endfunction()
