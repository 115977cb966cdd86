find_package(GTest REQUIRED)
include(GoogleTest)
if(NIMBREL_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

nimbrel_precompiled(TestHeaders ${NIMBREL_COMMON_HEADERS} <filesystem> <gmock/gmock.h> <gtest/gtest.h>)
target_link_libraries(TestHeaders PRIVATE GTest::gmock)

add_custom_target(threaded-tests)
add_custom_target(fuzzers)
add_custom_target(benchmarks)

# nimbrel_test_support(Name DEPENDS Other...): fakes and fixtures, included as "support/...".
function(nimbrel_test_support name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
    nimbrel_folder_sources(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PUBLIC NIMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${arg_DEPENDS} GTest::gmock)
    target_precompile_headers(${name} REUSE_FROM TestHeaders)
endfunction()

# nimbrel_test(Name [THREADED] [LAB] DEPENDS Other...): THREADED tests also run under ThreadSanitizer; each LAB test
# runs inside a lab of its own (tests/lab).
function(nimbrel_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "THREADED;LAB" "" "DEPENDS")
    nimbrel_folder_sources(sources)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${arg_DEPENDS} TestSupport
                          $<IF:$<BOOL:${arg_LAB}>,LabSupport,GTest::gmock_main>)
    target_precompile_headers(${name} REUSE_FROM TestHeaders)
    set(label ${name})
    if(arg_THREADED)
        add_dependencies(threaded-tests ${name})
        set(label ${name}-threaded)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 LABELS ${label})
endfunction()

# nimbrel_fuzzer(Name DEPENDS Other...): builds Name.cpp; a test replays corpus/Name.
function(nimbrel_fuzzer name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
    if(NOT NIMBREL_SANITIZE MATCHES address)
        return()
    endif()
    add_executable(Fuzz${name} ${name}.cpp)
    target_link_libraries(Fuzz${name} PRIVATE ${arg_DEPENDS})
    target_link_options(Fuzz${name} PRIVATE -fsanitize=fuzzer)
    target_precompile_headers(Fuzz${name} REUSE_FROM CommonHeaders)
    add_dependencies(fuzzers Fuzz${name})
    file(GLOB corpus CONFIGURE_DEPENDS corpus/${name}/*)
    if(NOT corpus)
        message(FATAL_ERROR "The fuzz target ${name} has no corpus")
    endif()
    add_test(NAME Fuzz.${name} COMMAND Fuzz${name} ${corpus})
endfunction()

# nimbrel_benchmark(Name DEPENDS Other...): builds Name.cpp, which has its own main().
function(nimbrel_benchmark name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
    add_executable(Bench${name} ${name}.cpp)
    target_include_directories(Bench${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    target_link_libraries(Bench${name} PRIVATE ${arg_DEPENDS} benchmark::benchmark)
    target_precompile_headers(Bench${name} REUSE_FROM CommonHeaders)
    add_dependencies(benchmarks Bench${name})
endfunction()
