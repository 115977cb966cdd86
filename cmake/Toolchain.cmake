if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    message(FATAL_ERROR "Nimbrel needs clang 19 or later: g++ 12 miscompiles its coroutines without a warning. "
                        "Run scripts/build, or pass -DCMAKE_CXX_COMPILER=clang++-19.")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF) # gnu++20 defines the macro `linux`

add_compile_options(-Wall -Wextra -Wshadow -Wimplicit-fallthrough -Wnon-virtual-dtor -Wno-missing-field-initializers
                    -fstack-protector-strong -pthread)
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_link_options(-fuse-ld=lld -pthread LINKER:--as-needed LINKER:-z,relro,-z,now)

if(NIMBREL_WERROR)
    add_compile_options(-Werror)
endif()

if(NIMBREL_SANITIZE)
    add_compile_options(-fsanitize=${NIMBREL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${NIMBREL_SANITIZE})
endif()

find_program(CCACHE ccache)
if(CCACHE)
    # ccache takes files built on a precompiled header only with these two settings.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE})
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()
