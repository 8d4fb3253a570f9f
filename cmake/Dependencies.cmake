# System dependencies, all from Debian's archive (host or :armhf builds).

find_package(Threads REQUIRED)

# Android's liblog as ported by Debian: headers under /usr/include/android,
# the library under /usr/lib/<multiarch>/android (not on the default search
# path, hence the rpath). /usr/include/android also holds the headers of every
# other android-* package (BoringSSL's openssl/, libcutils' cutils/, ...), so
# the build reaches liblog's through a folder of its own that holds only them:
# no other Debian package can shadow another library's headers.
find_path(ANDROID_LOG_HEADERS_DIR android/log.h PATHS /usr/include/android NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_library(ANDROID_LOG_LIBRARY log
             PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(ANDROID_LOG_INCLUDE_DIR ${CMAKE_BINARY_DIR}/deps/liblog/include)
file(MAKE_DIRECTORY ${ANDROID_LOG_INCLUDE_DIR})
foreach(sub android log)
    file(CREATE_LINK ${ANDROID_LOG_HEADERS_DIR}/${sub} ${ANDROID_LOG_INCLUDE_DIR}/${sub} SYMBOLIC)
endforeach()
get_filename_component(ANDROID_LOG_LIBDIR ${ANDROID_LOG_LIBRARY} DIRECTORY)
add_library(android_log SHARED IMPORTED GLOBAL)
set_target_properties(android_log PROPERTIES IMPORTED_LOCATION ${ANDROID_LOG_LIBRARY})
# AFTER: the stand-ins' own headers (platform/include) always come first.
target_include_directories(android_log INTERFACE $<BUILD_INTERFACE:${ANDROID_LOG_INCLUDE_DIR}>)
set_property(TARGET android_log APPEND PROPERTY INTERFACE_LINK_OPTIONS
             "LINKER:-rpath,${ANDROID_LOG_LIBDIR}")

# Debian's pkg-config modules: speexdsp (libpcmtap) and libcrypto (libkeyvault).
# The ARM build looks only at the :armhf modules.
find_package(PkgConfig REQUIRED)
if(CMAKE_CROSSCOMPILING)
    set(ENV{PKG_CONFIG_LIBDIR}
        "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
endif()
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET GLOBAL speexdsp)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET GLOBAL libcrypto)

# JDK 17, named explicitly (other JDKs may be installed): jni.h for libpcmtap,
# javac and java for the MirrorLink client. jni.h is the same on every
# architecture and the Linux jni_md.h sizes its integers by the target's own
# long, so the host JDK's headers serve the 32-bit ARM build too.
set(HANDSET_JDK_HOME /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "JDK 17 (jni.h, javac, java)")
find_path(HANDSET_JNI_INCLUDE_DIR jni.h PATHS ${HANDSET_JDK_HOME}/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)

if(HANDSET_BUILD_TESTS OR HANDSET_BUILD_BENCHMARKS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(HANDSET_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
