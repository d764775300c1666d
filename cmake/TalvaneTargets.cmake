# Shared target settings: warnings as errors on our own code, optional sanitizers, and helpers
# for test and fuzz targets.

add_library(talvane_options INTERFACE)
target_compile_options(talvane_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(talvane_options INTERFACE ${CMAKE_SOURCE_DIR})

# The regular build compiles in unity batches (scripts/test sets CMAKE_UNITY_BUILD): g++ then
# parses the heavy headers and makes their templates once a batch of files rather than once a
# file. The clang builds still compile file by file, so each file is checked against its own
# includes there. In a batch each .cpp is an included file to g++, whose subobject-linkage warning
# then takes the types in its anonymous namespace for ones declared in a header.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(talvane_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# TALVANE_SANITIZE: empty (none), ON or "address" (AddressSanitizer + UndefinedBehaviorSanitizer),
# or "thread" (ThreadSanitizer; only the tests marked TSAN are built and registered, through the
# target talvane_tsan_tests).
string(TOLOWER "${TALVANE_SANITIZE}" talvane_sanitize)
set(TALVANE_TSAN OFF)
if(talvane_sanitize STREQUAL "thread")
  set(TALVANE_TSAN ON)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_custom_target(talvane_tsan_tests)
elseif(talvane_sanitize STREQUAL "address" OR TALVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The libFuzzer runtime comes with clang only; the address-sanitizer build uses clang, so fuzz
# targets are built and run there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT TALVANE_TSAN)
  set(TALVANE_FUZZING ON)
else()
  set(TALVANE_FUZZING OFF)
endif()

# Precompiled headers, in clang builds (the sanitizer builds). Much of their compile time went to
# parsing the same heavy headers again in every file, so each group is precompiled once, in a
# host target of its own, and the targets that include it reuse that (REUSE_FROM needs the
# compiler settings the header was made with, so each host links what its users link; extra
# definitions in a user are harmless):
# - talvane_test_pch: GoogleTest, its mocks and nlohmann's JSON, for every test program;
# - talvane_asio_pch (backend/net, beside talvane_asio): Asio and Beast with their coroutine
#   settings, for the libraries made of event-loop code;
# - talvane_code_pch: nlohmann's JSON and the standard headers most files include, for every
#   other library and program (talvane_precompile_the_rest, once every folder is added).
# g++ gains nothing from them: its precompiled headers are slow to load and its optimised build
# spends its time in code generation (measured: test files took longer with them).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TALVANE_PCH ON)
else()
  set(TALVANE_PCH OFF)
endif()

# talvane_precompiled_host(NAME LIBS lib... HEADERS header...): a host of precompiled headers.
function(talvane_precompiled_host name)
  if(NOT TALVANE_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
  target_link_libraries(${name} PRIVATE talvane_options ${ARG_LIBS})
  # Users that link PortAudio or ALSA get their "-pthread -D_REENTRANT"; clang refuses a
  # precompiled header made without thread support, so every host and user is made with it.
  target_compile_options(${name} PRIVATE -pthread -D_REENTRANT)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# talvane_reuse_precompiled(TARGET HOST): TARGET's files begin with HOST's precompiled headers.
function(talvane_reuse_precompiled target host)
  if(TALVANE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${host})
    target_compile_options(${target} PRIVATE -pthread -D_REENTRANT)
  endif()
endfunction()

# talvane_precompile_the_rest(HOST [FOLDER]): every C++ library and program in FOLDER (the current
# one unless given) and below that has no precompiled headers of its own (and is no fuzz target)
# reuses HOST's.
function(talvane_precompile_the_rest host)
  if(NOT TALVANE_PCH)
    return()
  endif()
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT own AND NOT reused
       AND NOT "-fsanitize=fuzzer" IN_LIST options)
      talvane_reuse_precompiled(${target} ${host})
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    talvane_precompile_the_rest(${host} ${subfolder})
  endforeach()
endfunction()

# talvane_test(NAME source... LIBS lib... [TSAN]): a GoogleTest program whose cases each become
# a CTest test. TSAN: also built and run in the thread-sanitizer build (threads and event loops
# worth checking for races); other tests are left out of that build.
# Inside a folder added with TALVANE_FUZZ_ONLY set, tests are left out altogether.
function(talvane_test name)
  if(TALVANE_FUZZ_ONLY)
    return()
  endif()
  cmake_parse_arguments(ARG "TSAN" "" "LIBS" ${ARGN})
  if(TALVANE_TSAN AND NOT ARG_TSAN)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_UNPARSED_ARGUMENTS})
  else()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  endif()
  target_link_libraries(${name} PRIVATE talvane_options ${ARG_LIBS} GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  talvane_reuse_precompiled(${name} talvane_test_pch)
  if(TALVANE_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  set(environment)
  if(TALVANE_TSAN)
    add_dependencies(talvane_tsan_tests ${name})
    set(environment
        ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan_suppressions.txt")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 ${environment})
  # CTest stops with an error on a program that fails to list its tests, but one that lists none
  # would quietly leave the run: stop on that too.
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${name}_listed.cmake")
  file(GENERATE OUTPUT "${listed}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${name}>\" AND NOT ${name}_TESTS)
  message(FATAL_ERROR \"Test program lists no tests.\\n  Path: '$<TARGET_FILE:${name}>'\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${listed}")
endfunction()

# talvane_fuzz(NAME source... LIBS lib... RUNS n MAX_LEN bytes SEEDS file...): a libFuzzer target,
# run for a bounded number of inputs as a CTest test. Only in clang builds. Inputs may grow to
# MAX_LEN bytes (256 KiB unless told), long enough to reach faults of depth and size in a
# document; SEEDS are inputs to start from (read, never written), and so is every input of the
# corpus kept in fuzz/corpus/NAME/ (grown by bench/fuzz.sh; an input that once found a fault stays
# there, so each run tries it again).
function(talvane_fuzz name)
  cmake_parse_arguments(ARG "" "RUNS;MAX_LEN" "LIBS;SEEDS" ${ARGN})
  if(NOT TALVANE_FUZZING)
    return()
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 262144)
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  # Built even in a folder left out of the build (TALVANE_FUZZ_ONLY), with what it links.
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL OFF)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE talvane_options ${ARG_LIBS})
  file(GLOB corpus CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}/*)
  list(APPEND ARG_SEEDS ${corpus})
  set(seeds)
  if(ARG_SEEDS)
    list(JOIN ARG_SEEDS "," seed_list)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds.txt "${seed_list}")
    set(seeds -seed_inputs=@${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds.txt)
  endif()
  add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} -max_len=${ARG_MAX_LEN}
                                -max_total_time=120 -seed=1 ${seeds})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
