# Helpers shared by every module.

# pellmill_add_plugin(<target> SOURCES ... [LIBS ...])
# A decoder plug-in: a shared library named <target>.so in the program folder's DllFile/.
function(pellmill_add_plugin target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PELLMILL_PLUGIN_DIR}
    BUILD_RPATH "$ORIGIN/.."
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(${target} PRIVATE pellmill_common ${ARG_LIBS})
endfunction()

# pellmill_add_test(<target> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# Label "sanitize" marks tests of code that parses outside input: CI runs them again in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer (target sanitize-tests). A test that loads
# plug-ins or runs programs adds them with add_dependencies so that target builds them too.
# A GoogleTest executable under build/tests/, registered with CTest. Tests know where the
# program folder and the test data are through PELLMILL_BIN_DIR and PELLMILL_TEST_DATA.
function(pellmill_add_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${PELLMILL_BIN_DIR}")
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE
    PELLMILL_BIN_DIR="${PELLMILL_BIN_DIR}/"
    PELLMILL_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data/")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if("sanitize" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY PELLMILL_SANITIZE_TARGETS ${target})
  endif()
  # Programs a test starts (servers prepare the RealMedia key store) write the user's settings
  # into the build tree, never into the real ~/.config; tests that need another place set their own.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/tests/xdg-config" LABELS "${ARG_LABELS}")
endfunction()

# pellmill_require_ffmpeg()
# libavformat, libavcodec, libavutil and libswresample as one imported target, pellmill::ffmpeg.
# Modules link pellmill_avhelper rather than this target directly.
function(pellmill_require_ffmpeg)
  if(NOT TARGET pellmill::ffmpeg)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(PELLMILL_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL
      libavformat libavcodec libavutil libswresample)
    add_library(pellmill::ffmpeg ALIAS PkgConfig::PELLMILL_FFMPEG)
  endif()
endfunction()

# pellmill_use_av_fixtures(<test target>)
# The media fixtures of the FFmpeg-based decoders, made at build time by
# tests/avdec/make_av_fixtures.sh into build/tests/avfixtures/ (never committed). The test finds
# them through PELLMILL_AV_FIXTURES.
function(pellmill_use_av_fixtures target)
  set(dir ${CMAKE_BINARY_DIR}/tests/avfixtures)
  if(NOT TARGET av_fixtures)
    set(script ${CMAKE_SOURCE_DIR}/tests/avdec/make_av_fixtures.sh)
    add_custom_command(OUTPUT ${dir}/stamp
      COMMAND ${script} ${dir}
      DEPENDS ${script}
      COMMENT "Making the media fixtures with ffmpeg")
    add_custom_target(av_fixtures DEPENDS ${dir}/stamp)
  endif()
  add_dependencies(${target} av_fixtures)
  target_compile_definitions(${target} PRIVATE PELLMILL_AV_FIXTURES="${dir}/")
endfunction()
