# The part of `cmake --install` that depends on what the machine already has. It starts nothing.
set(bin "$ENV{DESTDIR}/usr/lib/nimbrel")
set(support "$ENV{DESTDIR}/var/lib/nimbrel")

# The helper trusts these files only when nobody but their owner can write them, whatever the umask was.
function(write_support_file name line)
    message(STATUS "Installing: ${support}/${name}")
    file(WRITE "${support}/${name}" "${line}\n")
    file(CHMOD "${support}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# The helper runs openfortivpn and wireguard-go. wg it never runs: it is linked for whoever wants it where
# wireguard-tools is installed, as a self-update brings its own copy. A link is made only to a program that is there;
# a package built under DESTDIR depends on the two that the helper runs, whatever the machine that builds it has.
foreach(program IN ITEMS openfortivpn wireguard-go wg)
    set(link "${bin}/${program}")
    if(EXISTS /usr/bin/${program} OR (NOT "$ENV{DESTDIR}" STREQUAL "" AND NOT program STREQUAL "wg"))
        message(STATUS "Installing: ${link}")
        file(CREATE_LINK /usr/bin/${program} "${link}" SYMBOLIC)
        continue()
    endif()
    # What an earlier installation linked would now point nowhere.
    if(IS_SYMLINK "${link}")
        file(READ_SYMLINK "${link}" target)
        if(target STREQUAL "/usr/bin/${program}")
            message(STATUS "Removing: ${link}")
            file(REMOVE "${link}")
        endif()
    endif()
    if(program STREQUAL "wg")
        message(STATUS "Not linking ${link}: /usr/bin/wg is not installed, and the helper does not run it")
    else()
        message(WARNING "/usr/bin/${program} is not installed: the helper cannot start its sessions without it. "
                        "Install it and run `cmake --install` again.")
    endif()
endforeach()

if(NOT EXISTS "${support}/client-requirement")
    write_support_file(client-requirement any-program)
endif()

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/IPC/HelperConstants.h" declaration REGEX " number = [0-9]+")
string(REGEX MATCH "= ([0-9]+)" declaration "${declaration}")
write_support_file(installed-build "${CMAKE_MATCH_1}")

# Whoever builds a package under DESTDIR is not the user of the machines that will get it.
if("$ENV{DESTDIR}" STREQUAL "" AND "$ENV{SUDO_UID}" MATCHES "^[0-9]+$")
    write_support_file(installer-uid "$ENV{SUDO_UID}")
endif()
