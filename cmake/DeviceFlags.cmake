# The compile flags with which the handset's platform build compiles every
# device module, given to the deliverables' own sources (not the tests', not
# the stand-ins') when HANDSET_DEVICE_FLAGS is on: the ARM build, whose
# compiler is the device's (clang). Many of them are clang's alone, so GCC
# builds leave them out. The order is the device's: these defaults first, then
# the module's own flags (the target's, and -Wall -Wextra -Werror of every
# target), then the flags that no module can override.

# Every module, C and C++. Left out: -nostdlibinc, which drops the C library's
# headers from the search path, where the device then names bionic's and this
# build needs glibc's.
set(HANDSET_DEVICE_DEFAULT_FLAGS
    -DANDROID -fmessage-length=0 -W -Wall -Wno-unused -Winit-self -Wpointer-arith
    -Wunreachable-code-loop-increment -DNDEBUG -UDEBUG -fno-exceptions -Wno-multichar -O2 -g
    -fno-strict-aliasing -Werror=date-time -Werror=pragma-pack
    -Werror=pragma-pack-suspicious-include -Werror=string-plus-int
    -Werror=unreachable-code-loop-increment -D__compiler_offsetof=__builtin_offsetof -faddrsig
    -fcommon -Werror=int-conversion -Wno-reserved-id-macro -Wno-sign-compare
    -Wunguarded-availability -D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__ -ffp-contract=off
    -ftrivial-auto-var-init=zero -ffunction-sections -fdata-sections -fno-short-enums
    -funwind-tables -fstack-protector-strong -Wa,--noexecstack -D_FORTIFY_SOURCE=2
    -fomit-frame-pointer -Wstrict-aliasing=2 -Werror=return-type -Werror=non-virtual-dtor
    -Werror=address -Werror=sequence-point -Werror=format-security)

# C++ modules add these.
set(HANDSET_DEVICE_DEFAULT_CXX_FLAGS -Wsign-promo -Wimplicit-fallthrough
    -fvisibility-inlines-hidden)

# After the module's own flags.
set(HANDSET_DEVICE_NO_OVERRIDE_FLAGS
    -Werror=bool-operation -Werror=implicit-int-float-conversion -Werror=int-in-bool-context
    -Werror=int-to-pointer-cast -Werror=pointer-to-int-cast -Werror=string-compare
    -Werror=xor-used-as-pow -Werror=fortify-source -Werror=address-of-temporary)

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

# The device's link flags of every module; shared libraries add
# --no-undefined, which every deliverable library has anyway.
set(HANDSET_DEVICE_LINK_FLAGS
    -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -Wl,--build-id=md5 -Wl,--fatal-warnings
    -Wl,--no-undefined-version -Wl,--icf=safe -fuse-ld=lld)

# handset_device_link_flags(TARGET): link a deliverable as the device does. Its
# unwind tables name the unwinder's personality routines; the device links
# its unwinder into each module, so here GCC's runtime library and unwinder
# are linked in statically and not exported (no libgcc_s.so.1).
function(handset_device_link_flags target)
    if(NOT HANDSET_DEVICE_FLAGS)
        return()
    endif()
    target_link_options(${target} PRIVATE ${HANDSET_DEVICE_LINK_FLAGS} -static-libgcc
                        "LINKER:--exclude-libs,libgcc.a:libgcc_eh.a")
endfunction()
