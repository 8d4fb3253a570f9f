# The compile flags with which the handset's platform build compiles every
# device module, given to the deliverables' own sources (not the tests', not
# the stand-ins') when HANDSET_DEVICE_FLAGS is on: the ARM build, whose
# compiler is the device's (clang). Many of them are clang's alone, so GCC
# builds leave them out. The order is the device's: these defaults first, then
# the module's own flags (the target's, and -Wall -Wextra -Werror of every
# target), then the flags that no module can override.

# The flags come from the description of the device (device.json, which the
# device checks read too): a change there reconfigures the build.
set(HANDSET_DEVICE_DESCRIPTION ${CMAKE_SOURCE_DIR}/device.json)
file(READ ${HANDSET_DEVICE_DESCRIPTION} HANDSET_DEVICE_JSON)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${HANDSET_DEVICE_DESCRIPTION})

# handset_device_list(OUT KEY...): the list at KEY... of the description.
function(handset_device_list out)
    string(JSON n LENGTH "${HANDSET_DEVICE_JSON}" ${ARGN})
    set(items "")
    if(n GREATER 0)
        math(EXPR last "${n} - 1")
        foreach(i RANGE ${last})
            string(JSON item GET "${HANDSET_DEVICE_JSON}" ${ARGN} ${i})
            list(APPEND items "${item}")
        endforeach()
    endif()
    set(${out} "${items}" PARENT_SCOPE)
endfunction()

# Every module, C and C++ (the description's bionic_only flags stay out: this
# build compiles against glibc's headers); C++ modules add the cxx flags; the
# no_override flags come after the module's own.
handset_device_list(HANDSET_DEVICE_DEFAULT_FLAGS flags default)
handset_device_list(HANDSET_DEVICE_DEFAULT_CXX_FLAGS flags cxx)
handset_device_list(HANDSET_DEVICE_NO_OVERRIDE_FLAGS flags no_override)

# The deliverables' folders, in the description's order.
string(JSON n LENGTH "${HANDSET_DEVICE_JSON}" deliverables)
math(EXPR last "${n} - 1")
set(HANDSET_DELIVERABLE_FOLDERS "")
foreach(i RANGE ${last})
    string(JSON folder GET "${HANDSET_DEVICE_JSON}" deliverables ${i} folder)
    list(APPEND HANDSET_DELIVERABLE_FOLDERS ${folder})
endforeach()

option(HANDSET_DEVICE_FLAGS "Compile the deliverables' sources with the device's default flags (clang)" OFF)
if(HANDSET_DEVICE_FLAGS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HANDSET_DEVICE_FLAGS needs clang (the device's compiler), not ${CMAKE_CXX_COMPILER_ID}")
endif()

# handset_device_flags(TARGET): the device's flags around TARGET's own; call
# it after the target's own compile options. Its C++ is GNU C++17, as on the
# device.
function(handset_device_flags target)
    if(NOT HANDSET_DEVICE_FLAGS)
        return()
    endif()
    # As one group each, so that CMake's de-duplication of options keeps the
    # module's own -Wall, -fno-exceptions ... after the defaults.
    string(JOIN " " defaults ${HANDSET_DEVICE_DEFAULT_FLAGS})
    string(JOIN " " cxx_defaults ${HANDSET_DEVICE_DEFAULT_CXX_FLAGS})
    string(JOIN " " no_override ${HANDSET_DEVICE_NO_OVERRIDE_FLAGS})
    target_compile_options(${target} BEFORE PRIVATE "SHELL:${defaults}"
                           "$<$<COMPILE_LANGUAGE:CXX>:SHELL:${cxx_defaults}>")
    target_compile_options(${target} PRIVATE "SHELL:${no_override}")
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS ON)
endfunction()

# The device's link flags of every module (the linker's options, as one
# LINKER: group); shared libraries add --no-undefined, which every deliverable
# library has anyway. The device links with lld.
handset_device_list(HANDSET_DEVICE_LINK_FLAGS flags link)
string(JOIN "," HANDSET_DEVICE_LINK_FLAGS_STR ${HANDSET_DEVICE_LINK_FLAGS})

# handset_device_link_flags(TARGET): link a deliverable as the device does. Its
# unwind tables name the unwinder's personality routines; the device links
# its unwinder into each module, so here GCC's runtime library and unwinder
# are linked in statically and not exported (no libgcc_s.so.1).
function(handset_device_link_flags target)
    if(NOT HANDSET_DEVICE_FLAGS)
        return()
    endif()
    target_link_options(${target} PRIVATE "LINKER:${HANDSET_DEVICE_LINK_FLAGS_STR}" -fuse-ld=lld
                        -static-libgcc
                        "LINKER:--exclude-libs,libgcc.a:libgcc_eh.a")
endfunction()
