# System dependencies, all from Debian's archive (host or :armhf builds).

find_package(Threads REQUIRED)

# A library of Debian's android-* ports. /usr/include/android holds every
# port's headers side by side, so the build reaches this one's through
# INCLUDE_DIR, a folder that holds only its SUBDIRS of HEADERS_DIR: no other
# Debian package can shadow another library's headers. The library lives under
# /usr/lib/<multiarch>/android, not on the default search path: CMake puts that
# folder on the run path of each target that links the library (and of no
# other), after the build's own lib/ (CMAKE_BUILD_RPATH).
function(android_port_library target library headers_dir include_dir)
    file(MAKE_DIRECTORY ${include_dir})
    foreach(sub ${ARGN})
        file(CREATE_LINK ${headers_dir}/${sub} ${include_dir}/${sub} SYMBOLIC)
    endforeach()
    add_library(${target} SHARED IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${library})
    # AFTER: the device's headers (platform/device/include) always come first.
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${include_dir}>)
endfunction()

# Android's liblog as ported by Debian (android-liblog-dev).
find_path(ANDROID_LOG_HEADERS_DIR android/log.h PATHS /usr/include/android NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_library(ANDROID_LOG_LIBRARY log
             PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(ANDROID_LOG_INCLUDE_DIR ${CMAKE_BINARY_DIR}/deps/liblog/include)
android_port_library(android_log ${ANDROID_LOG_LIBRARY} ${ANDROID_LOG_HEADERS_DIR}
                     ${ANDROID_LOG_INCLUDE_DIR} android log)

# Debian's pkg-config modules: speexdsp (libpcmtap), and OpenSSL's libcrypto
# when chosen below. The ARM build looks only at the :armhf modules.
find_package(PkgConfig REQUIRED)
if(CMAKE_CROSSCOMPILING)
    set(ENV{PKG_CONFIG_LIBDIR}
        "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
endif()
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET GLOBAL speexdsp)

# libcrypto of libkeyvault, its tools and tests (target handset_crypto):
# - boringssl: the device's, Android's BoringSSL as Debian builds it
#   (android-libboringssl-dev: headers under /usr/include/android/openssl,
#   reached through a folder of their own; android-libboringssl and its :armhf
#   build: libcrypto.so.0 under /usr/lib/<multiarch>/android, on the run path;
#   the :armhf -dev cannot be installed beside the native one, and the headers
#   are the same, so the ARM build links libcrypto.so.0 itself);
# - openssl: Debian's OpenSSL 3 (libssl-dev), in which the one-block AES calls
#   are deprecated: OPENSSL_API_COMPAT keeps them declared without a warning.
# HANDSET_CRYPTO_SONAME is what the deliverable's needed-library check expects.
set(HANDSET_CRYPTO boringssl CACHE STRING "libcrypto: 'boringssl' (the device's) or 'openssl' (OpenSSL 3)")
set_property(CACHE HANDSET_CRYPTO PROPERTY STRINGS boringssl openssl)
if(HANDSET_CRYPTO STREQUAL "boringssl")
    find_path(BORINGSSL_HEADERS_DIR openssl/base.h PATHS /usr/include/android NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH)
    find_library(BORINGSSL_LIBRARY NAMES libcrypto.so.0
                 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH
                 NO_CMAKE_FIND_ROOT_PATH)
    if(NOT BORINGSSL_HEADERS_DIR OR NOT BORINGSSL_LIBRARY)
        message(FATAL_ERROR "HANDSET_CRYPTO=boringssl needs Debian's android-libboringssl-dev and "
                            "android-libboringssl (for ${CMAKE_LIBRARY_ARCHITECTURE}): run "
                            "scripts/setup.sh, or choose -DHANDSET_CRYPTO=openssl")
    endif()
    set(BORINGSSL_INCLUDE_DIR ${CMAKE_BINARY_DIR}/deps/boringssl/include)
    android_port_library(handset_crypto ${BORINGSSL_LIBRARY} ${BORINGSSL_HEADERS_DIR}
                         ${BORINGSSL_INCLUDE_DIR} openssl)
    set(HANDSET_CRYPTO_SONAME libcrypto.so.0)
    set(HANDSET_CRYPTO_EVP_H ${BORINGSSL_HEADERS_DIR}/openssl/evp.h)
elseif(HANDSET_CRYPTO STREQUAL "openssl")
    pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET GLOBAL libcrypto)
    pkg_get_variable(LIBCRYPTO_INCLUDEDIR libcrypto includedir)
    add_library(handset_crypto INTERFACE IMPORTED GLOBAL)
    target_link_libraries(handset_crypto INTERFACE PkgConfig::LIBCRYPTO)
    target_compile_definitions(handset_crypto INTERFACE OPENSSL_API_COMPAT=0x10100000L)
    set(HANDSET_CRYPTO_SONAME libcrypto.so.3)
    set(HANDSET_CRYPTO_EVP_H ${LIBCRYPTO_INCLUDEDIR}/openssl/evp.h)
else()
    message(FATAL_ERROR "HANDSET_CRYPTO must be 'boringssl' or 'openssl', not '${HANDSET_CRYPTO}'")
endif()

# JDK 17, named explicitly (other JDKs may be installed): jni.h for libpcmtap,
# javac and java for the MirrorLink client. jni.h is the same on every
# architecture and the Linux jni_md.h sizes its integers by the target's own
# long, so the host JDK's headers serve the 32-bit ARM build too.
set(HANDSET_JDK_HOME /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "JDK 17 (jni.h, javac, java)")
find_path(HANDSET_JNI_INCLUDE_DIR jni.h PATHS ${HANDSET_JDK_HOME}/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# The JNI headers as a header library (device module jni_headers).
add_library(handset_jni INTERFACE)
target_include_directories(handset_jni INTERFACE ${HANDSET_JNI_INCLUDE_DIR}
                                                 ${HANDSET_JNI_INCLUDE_DIR}/linux)

if(HANDSET_BUILD_TESTS OR HANDSET_BUILD_BENCHMARKS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(HANDSET_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

# Which openssl/evp.h, jni.h and cutils/properties.h the build resolves: the
# first folder that holds each, in the compiler's search order with the
# include folders the build gives the deliverables (the device's headers
# first, the imported libraries' folders as system folders) and the
# compiler's own flags. Each must belong to the library chosen, not to a
# package whose folder comes first (/usr/include/android holds BoringSSL's
# openssl/, AOSP's jni.h and libcutils' headers side by side).
function(handset_check_headers)
    separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
    if(CMAKE_CXX_COMPILER_TARGET)
        list(PREPEND flags --target=${CMAKE_CXX_COMPILER_TARGET})
    endif()
    if(CMAKE_SYSROOT)
        list(PREPEND flags --sysroot=${CMAKE_SYSROOT})
    endif()
    set(includes -I${CMAKE_SOURCE_DIR}/platform/device/include -I${HANDSET_JNI_INCLUDE_DIR}
                 -I${HANDSET_JNI_INCLUDE_DIR}/linux -isystem ${ANDROID_LOG_INCLUDE_DIR})
    if(BORINGSSL_INCLUDE_DIR)
        list(APPEND includes -isystem ${BORINGSSL_INCLUDE_DIR})
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${includes} -x c++ -E -v /dev/null
                    OUTPUT_QUIET ERROR_VARIABLE out RESULT_VARIABLE rc)
    string(FIND "${out}" "#include <...> search starts here:" begin)
    string(FIND "${out}" "End of search list." end)
    if(NOT rc EQUAL 0 OR begin LESS 0 OR end LESS begin)
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not show its include search order")
    endif()
    string(SUBSTRING "${out}" ${begin} ${end}-${begin} out)
    string(REGEX REPLACE "\n *" ";" out "${out}")
    list(POP_FRONT out)
    foreach(pair "openssl/evp.h|${HANDSET_CRYPTO_EVP_H}|the libcrypto of HANDSET_CRYPTO=${HANDSET_CRYPTO}"
                 "jni.h|${HANDSET_JDK_HOME}/include/jni.h|the JDK of HANDSET_JDK_HOME"
                 "cutils/properties.h|${CMAKE_SOURCE_DIR}/platform/device/include/cutils/properties.h|the property stand-in")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 header)
        list(GET pair 1 wanted)
        list(GET pair 2 owner)
        set(found "(none)")
        foreach(dir ${out})
            if(EXISTS ${dir}/${header})
                file(REAL_PATH ${dir}/${header} found)
                break()
            endif()
        endforeach()
        file(REAL_PATH "${wanted}" wanted)
        if(NOT found STREQUAL wanted)
            message(FATAL_ERROR "${header} resolves to ${found}, not to ${wanted} of ${owner}: "
                                "another folder on the include path comes first")
        endif()
        message(STATUS "${header}: ${found}, ${owner}")
    endforeach()
endfunction()
handset_check_headers()
