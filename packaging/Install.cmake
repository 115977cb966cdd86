# The part of `cmake --install` that depends on what the machine already has. It starts nothing.
set(bin "$ENV{DESTDIR}/usr/lib/nimbrel")
set(support "$ENV{DESTDIR}/var/lib/nimbrel")

# The helper trusts these files only when nobody but their owner can write them, whatever the umask was.
function(write_support_file name line)
    message(STATUS "Installing: ${support}/${name}")
    file(WRITE "${support}/${name}" "${line}\n")
    file(CHMOD "${support}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

foreach(program IN ITEMS openfortivpn wireguard-go wg)
    message(STATUS "Installing: ${bin}/${program}")
    file(CREATE_LINK /usr/bin/${program} "${bin}/${program}" SYMBOLIC)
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
