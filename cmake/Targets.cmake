# One folder is one target. Its CMakeLists.txt names it and says what it may include.

# Adds every folder at or below `root` that has a CMakeLists.txt.
function(nimbrel_add_folders root)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
    foreach(list IN LISTS lists)
        cmake_path(GET list PARENT_PATH folder)
        add_subdirectory(${folder})
    endforeach()
endfunction()

# The sources of the current folder and of those subfolders that are no target themselves.
function(nimbrel_folder_sources result)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
    file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CMakeLists.txt)
    list(REMOVE_ITEM lists CMakeLists.txt)
    foreach(list IN LISTS lists)
        cmake_path(GET list PARENT_PATH folder)
        list(FILTER sources EXCLUDE REGEX "^${folder}/")
    endforeach()
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

set(NIMBREL_COMMON_HEADERS
    <algorithm> <array> <atomic> <chrono> <coroutine> <functional> <map> <memory> <mutex> <optional> <set> <span>
    <string> <thread> <unordered_map> <unordered_set> <variant> <vector>
    <boost/describe/class.hpp> <boost/describe/enum.hpp> <boost/describe/members.hpp> <fmt/format.h> <tl/expected.hpp>)

# A target that exists only to own a precompiled header.
function(nimbrel_precompiled name)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${name}.cpp CONTENT "")
    add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/${name}.cpp)
    target_link_libraries(${name} PRIVATE fmt::fmt)
    target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

nimbrel_precompiled(CommonHeaders ${NIMBREL_COMMON_HEADERS})

# nimbrel_library(Name DEPENDS Other... [PRIVATE third::party...])
function(nimbrel_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS;PRIVATE")
    nimbrel_folder_sources(sources)
    list(REMOVE_ITEM sources main.cpp)
    if(NOT sources) # headers only
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${arg_DEPENDS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_compile_features(${name} PUBLIC cxx_std_20)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${arg_DEPENDS} PRIVATE ${arg_PRIVATE})
    target_precompile_headers(${name} REUSE_FROM CommonHeaders)
endfunction()
