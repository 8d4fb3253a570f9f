# Helpers shared by every subsystem's CMakeLists.txt.

set(HANDSET_SCRIPTS ${CMAKE_SOURCE_DIR}/scripts)

# What the deliverables, their device tests and fuzz targets are made of
# (sources, include folders, flags, libraries, version script, file name,
# corpus, the genrules they use) is written once, in Android.bp: at each
# configure scripts/android_bp.py writes it as HANDSET_BP_<module>_<PROPERTY>
# variables into the build tree, with each platform library named by its host
# target (device.json). A property of those modules that the host build does
# not take stops the configuration, naming the module and the property.
find_program(HANDSET_PYTHON python3 REQUIRED)
set(HANDSET_BP_FACTS ${CMAKE_BINARY_DIR}/android-bp.cmake)
execute_process(COMMAND ${HANDSET_PYTHON} ${HANDSET_SCRIPTS}/android_bp.py cmake ${HANDSET_BP_FACTS}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${err}")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/Android.bp ${CMAKE_SOURCE_DIR}/device.json
             ${HANDSET_SCRIPTS}/android_bp.py ${HANDSET_SCRIPTS}/device.py)
include(${HANDSET_BP_FACTS})

# CMake describes the configured build (targets, their sources, compile
# fragments, artifacts) in its file API for the scripts (scripts/cmake_model.py).
file(WRITE ${CMAKE_BINARY_DIR}/.cmake/api/v1/query/codemodel-v2 "")

# Every test carries the label of the component it belongs to, so that
# `ctest -L '^touchwake$'` runs one deliverable's tests and nothing else.
# handset_component(NAME), once at the top of a component's folder, labels
# every test of the folder and its subfolders (the directory property, which
# also reaches the tests that GoogleTest discovery adds at test time).
# It also makes the folder part of the component's build target (see
# handset_component_targets).
function(handset_component name)
    set_property(DIRECTORY PROPERTY LABELS ${name})
    set_property(GLOBAL APPEND PROPERTY HANDSET_COMPONENTS ${name})
    set_property(GLOBAL APPEND PROPERTY HANDSET_COMPONENT_DIRS_${name} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# handset_component_needs(TARGET...): programs that this folder's tests run
# without linking them or naming them as a test's DEPENDS (a tool an access
# test calls by its path): built with the component's tests.
function(handset_component_needs)
    get_property(component DIRECTORY PROPERTY LABELS)
    set_property(GLOBAL APPEND PROPERTY HANDSET_COMPONENT_NEEDS_${component} ${ARGN})
endfunction()

# handset_labels(OUT_VAR LABEL...): the labels of a test of this folder; fails
# the configuration when the folder belongs to no component.
function(handset_labels out)
    get_property(component DIRECTORY PROPERTY LABELS)
    if(NOT component)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: call handset_component() before adding tests")
    endif()
    set(${out} ${ARGN} PARENT_SCOPE)
endfunction()

# handset_version_script(TARGET FILE): export exactly the symbols FILE lists.
function(handset_version_script target file)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()

# handset_check_exports(TARGET EXPECTED_FILE): a test that the dynamic symbol
# table of TARGET defines exactly the names in EXPECTED_FILE: the global names
# of a version script (the one the library links with), or one a line.
function(handset_check_exports target expected)
    if(NOT HANDSET_BUILD_TESTS)
        return()
    endif()
    add_test(NAME ${target}_exports
             COMMAND ${HANDSET_SCRIPTS}/check-exports ${CMAKE_NM} $<TARGET_FILE:${target}>
                     ${expected})
    handset_labels(labels exports)
    set_tests_properties(${target}_exports PROPERTIES LABELS "${labels}")
endfunction()

# handset_add_gtest(NAME {SOURCES ...|FROM_ANDROID_BP} [LIBS ...] [DEPENDS ...]
#                   [LINK_OPTIONS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [NO_DISCOVER])
# A GoogleTest executable registered test by test with ctest. DEPENDS names
# the targets its tests run (programs, plug-ins, preloaded libraries), built
# before it. Under the ARM build ctest runs it through the emulator
# (CMAKE_CROSSCOMPILING_EMULATOR). FROM_ANDROID_BP: the device test of that
# name (a cc_test) gives its sources and libraries (handset_bp_test_target);
# LIBS names the object library that stands for its component's defaults.
function(handset_add_gtest name)
    cmake_parse_arguments(A "NO_DISCOVER;FROM_ANDROID_BP" "TIMEOUT"
                          "SOURCES;LIBS;DEPENDS;LINK_OPTIONS;LABELS;ENV" ${ARGN})
    if(NOT HANDSET_BUILD_TESTS)
        return()
    endif()
    if(A_FROM_ANDROID_BP)
        handset_bp_module(${name} cc_test)
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 300)
    endif()
    if(NOT A_LABELS)
        set(A_LABELS unit)
    endif()
    handset_labels(A_LABELS ${A_LABELS})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} handset_testsupport GTest::gtest
                                          GTest::gtest_main Threads::Threads)
    if(A_FROM_ANDROID_BP)
        handset_bp_test_target(${name} ${name} "${A_LIBS}")
    endif()
    if(A_LINK_OPTIONS)
        target_link_options(${name} PRIVATE ${A_LINK_OPTIONS})
    endif()
    if(A_DEPENDS)
        add_dependencies(${name} ${A_DEPENDS})
    endif()
    # Tests that make no state folder of their own log into the build tree,
    # not into a person's own state folder.
    set(env "HANDSET_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "HANDSET_BINARY_DIR=${CMAKE_BINARY_DIR}"
            "HANDSET_ROOT=${CMAKE_BINARY_DIR}/test-root" ${A_ENV})
    if(A_NO_DISCOVER)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
                                                ENVIRONMENT "${env}")
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                             PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
        # Discovery keeps only the first entry of a list-valued property, so
        # the discovered tests get their environment from a script of its own,
        # run after the discovery's.
        set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
        file(WRITE ${env_script}
             "if(${name}_TESTS)\n"
             "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
    endif()
endfunction()

# handset_add_sandbox_gtest(NAME SOURCES ... [LIBS ...] [DEPENDS ...] [UID1000]
#                           [ARGS ...])
# A GoogleTest executable that runs inside the device-file-system sandbox
# (fresh tmpfs root laid out like the handset; scripts/sandbox-run). With
# UID1000 it runs as uid 1000 so that file permission bits apply. Its main
# refuses to start outside the sandbox (the ctest test has its name).
function(handset_add_sandbox_gtest name)
    if(NOT HANDSET_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(A "UID1000" "" "SOURCES;LIBS;DEPENDS;ARGS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} handset_testsupport GTest::gtest
                                          handset_sandbox_main Threads::Threads)
    if(A_DEPENDS)
        add_dependencies(${name} ${A_DEPENDS})
    endif()
    set(sandbox_args --bind ${CMAKE_BINARY_DIR} --ro-bind ${CMAKE_SOURCE_DIR})
    if(A_UID1000)
        list(APPEND sandbox_args --uid1000)
    endif()
    add_test(NAME ${name}
             COMMAND ${HANDSET_SCRIPTS}/sandbox-run ${sandbox_args} --
                     ${HANDSET_EMULATOR} $<TARGET_FILE:${name}> ${A_ARGS})
    handset_labels(labels devicefs)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300
        ENVIRONMENT "HANDSET_SOURCE_DIR=${CMAKE_SOURCE_DIR};HANDSET_BINARY_DIR=${CMAKE_BINARY_DIR};HANDSET_ROOT=${CMAKE_BINARY_DIR}/test-root")
endfunction()

# handset_add_access_test(NAME COMMAND ... [SANDBOX ...] [ENV ...])
# Runs COMMAND (a sandbox test's executable and its arguments, or a shell
# command) inside scripts/sandbox-run with only the access that the SANDBOX
# options grant, enforced by the kernel (label access). Exit status 77, a
# kernel that cannot enforce it, counts as skipped, never as passed.
function(handset_add_access_test name)
    if(NOT HANDSET_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(A "" "" "COMMAND;SANDBOX;ENV" ${ARGN})
    add_test(NAME ${name}
             COMMAND ${HANDSET_SCRIPTS}/sandbox-run --bind ${CMAKE_BINARY_DIR}
                     --ro-bind ${CMAKE_SOURCE_DIR} ${A_SANDBOX} -- ${A_COMMAND})
    handset_labels(labels access)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300 SKIP_RETURN_CODE 77
        ENVIRONMENT "HANDSET_SOURCE_DIR=${CMAKE_SOURCE_DIR};HANDSET_BINARY_DIR=${CMAKE_BINARY_DIR};HANDSET_ROOT=${CMAKE_BINARY_DIR}/test-root;${A_ENV}")
endfunction()

# handset_add_fuzzer(NAME [LIBS ...] [DEFINITIONS ...])
# A libFuzzer target (only in a clang build with HANDSET_BUILD_FUZZERS) made
# from the cc_fuzz module of its name: its sources, libraries and corpus come
# from Android.bp (handset_bp_test_target); LIBS names the object library that
# stands for its component's defaults and the stand-ins. A ctest test replays
# its corpus (on the test build's state folder, like every test);
# scripts/run-fuzzers runs each for a while.
# DEFINITIONS are compile definitions of the host build only (the device's
# cc_fuzz of the same name leaves them out), e.g. HANDSET_HOST_STANDINS for
# checks that hold only against the host stand-ins.
function(handset_add_fuzzer name)
    cmake_parse_arguments(A "" "" "LIBS;DEFINITIONS" ${ARGN})
    handset_bp_module(${name} cc_fuzz)
    if(NOT HANDSET_BUILD_FUZZERS)
        return()
    endif()
    add_executable(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
    handset_bp_test_target(${name} ${name} "${A_LIBS}")
    if(A_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
    endif()
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${HANDSET_BP_${name}_CORPUS})
    handset_labels(labels fuzz)
    set_tests_properties(${name}_corpus PROPERTIES LABELS "${labels}" TIMEOUT 300
                         ENVIRONMENT "HANDSET_ROOT=${CMAKE_BINARY_DIR}/test-root")
endfunction()

# The buildable targets defined in DIR and the folders below it, except those
# of a folder that is a component of its own.
function(handset_folder_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(kept "")
    foreach(t ${targets})
        get_target_property(type ${t} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            list(APPEND kept ${t})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    get_property(component_dirs GLOBAL PROPERTY HANDSET_COMPONENT_DIR_LIST)
    foreach(sub ${subdirs})
        if(NOT sub IN_LIST component_dirs)
            handset_folder_targets(${sub} sub_targets)
            list(APPEND kept ${sub_targets})
        endif()
    endforeach()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

# One build target per component, NAME-tests: everything defined in the
# component's folders (its library or program, its test programs, its
# preloaded and fuzz targets) and so, through their dependencies, the
# stand-ins they link and the tools their tests run. Building it is all that
# `ctest -L '^NAME$'` needs, without building the other components.
function(handset_component_targets)
    get_property(components GLOBAL PROPERTY HANDSET_COMPONENTS)
    list(REMOVE_DUPLICATES components)
    set(all_dirs "")
    foreach(c ${components})
        get_property(dirs GLOBAL PROPERTY HANDSET_COMPONENT_DIRS_${c})
        list(APPEND all_dirs ${dirs})
    endforeach()
    set_property(GLOBAL PROPERTY HANDSET_COMPONENT_DIR_LIST ${all_dirs})
    foreach(c ${components})
        get_property(dirs GLOBAL PROPERTY HANDSET_COMPONENT_DIRS_${c})
        get_property(needs GLOBAL PROPERTY HANDSET_COMPONENT_NEEDS_${c})
        set(targets ${needs})
        foreach(dir ${dirs})
            handset_folder_targets(${dir} dir_targets)
            list(APPEND targets ${dir_targets})
        endforeach()
        list(REMOVE_DUPLICATES targets)
        add_custom_target(${c}-tests)
        add_dependencies(${c}-tests ${targets})
    endforeach()
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(handset_finish)
    if(HANDSET_BUILD_TESTS)
        handset_component_targets()
        # Before its first test, ctest asks whether the build is older than the
        # sources and stops with one line saying so and how to rebuild.
        file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
             "set(CTEST_CUSTOM_PRE_TEST [==[\"${HANDSET_SCRIPTS}/check-build-current\" \"${CMAKE_BINARY_DIR}\"]==])\n")
    endif()
endfunction()

# handset_check_needed(TARGET "lib1;lib2"): a test that TARGET's dynamic
# section needs exactly these libraries (sanitizer runtimes aside), and the
# C library's stack-guard library where the target imports the guard from it
# (HANDSET_STACK_GUARD_LIBRARY, set by the ARM build).
function(handset_check_needed target libs)
    if(NOT HANDSET_BUILD_TESTS)
        return()
    endif()
    set(flag "")
    if(HANDSET_SANITIZER)
        set(flag --sanitized)
    endif()
    if(HANDSET_STACK_GUARD_LIBRARY)
        list(APPEND flag --stack-guard ${HANDSET_STACK_GUARD_LIBRARY})
    endif()
    add_test(NAME ${target}_needed
             COMMAND ${HANDSET_SCRIPTS}/check-needed ${flag} $<TARGET_FILE:${target}> ${libs})
    handset_labels(labels exports)
    set_tests_properties(${target}_needed PROPERTIES LABELS "${labels}")
endfunction()

# handset_deliverable_library(TARGET OBJECTS OBJLIB MAP FILE NEEDED "lib1;lib2"
#                             [EXPORT_INCLUDE DIR...] [EXPORT_LIBS TARGET...])
# A deliverable's shared library from its object library, whose libraries
# (its PUBLIC link libraries) it links: linked as C (no C++ runtime), needing
# only what it uses, with no undefined symbols (outside the sanitizer builds,
# whose runtimes live in the executable), exporting exactly what its version
# script lists; tests check the exports and the libraries (NEEDED: names, or
# library files by their SONAME). EXPORT_INCLUDE: the folders of its callers'
# headers; EXPORT_LIBS: header libraries its callers see too.
function(handset_deliverable_library target)
    cmake_parse_arguments(A "" "OBJECTS;MAP" "NEEDED;EXPORT_INCLUDE;EXPORT_LIBS" ${ARGN})
    add_library(${target} SHARED)
    target_link_libraries(${target} PRIVATE ${A_OBJECTS} INTERFACE ${A_EXPORT_LIBS})
    if(A_EXPORT_INCLUDE)
        target_include_directories(${A_OBJECTS} PUBLIC ${A_EXPORT_INCLUDE})
        target_include_directories(${target} INTERFACE ${A_EXPORT_INCLUDE})
    endif()
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
    if(NOT HANDSET_SANITIZER)
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    handset_version_script(${target} ${A_MAP})
    handset_device_link_flags(${target})
    handset_check_exports(${target} ${A_MAP})
    handset_check_needed(${target} "${A_NEEDED}")
endfunction()

# handset_bp_module(NAME KIND): stops the configuration unless Android.bp has
# a module NAME of that kind.
function(handset_bp_module name kind)
    if(NOT "${HANDSET_BP_${name}_KIND}" STREQUAL "${kind}")
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: Android.bp has no ${kind} ${name}, "
                            "which this target is made from")
    endif()
endfunction()

# handset_bp_flags(TARGET MODULE SCOPE [SKIP flag...]): the module's cflags (C
# and C++) and cppflags (C++) on TARGET. Its definitions (-D) go with SCOPE,
# so that the module's tests read its headers as it does; the other flags are
# the target's own. SKIP: flags left out.
function(handset_bp_flags target module scope)
    set(skip ${ARGN})
    list(REMOVE_ITEM skip SKIP)
    foreach(lang_flags "C|${HANDSET_BP_${module}_CFLAGS}" "CXX|${HANDSET_BP_${module}_CPPFLAGS}")
        string(REPLACE "|" ";" lang_flags "${lang_flags}")
        list(POP_FRONT lang_flags lang)
        foreach(f ${lang_flags})
            if(f IN_LIST skip)
                continue()
            endif()
            if(lang STREQUAL "C")
                set(genex_begin "")
                set(genex_end "")
            else()
                set(genex_begin "$<$<COMPILE_LANGUAGE:CXX>:")
                set(genex_end ">")
            endif()
            if(f MATCHES "^-D(.*)")
                target_compile_definitions(${target} ${scope} "${genex_begin}${CMAKE_MATCH_1}${genex_end}")
            else()
                target_compile_options(${target} PRIVATE "${genex_begin}${f}${genex_end}")
            endif()
        endforeach()
    endforeach()
endfunction()

# handset_genrule(NAME OUT_VAR): runs the genrule NAME of Android.bp, its own
# command with its tool files, into this folder of the build; OUT_VAR: its
# output. A source that is a filegroup (:GROUP) is the file
# HANDSET_FILEGROUP_<GROUP> when the folder sets it (a product's choice, such
# as KEYVAULT_KEY_MATERIAL), else the file that device.json gives the group.
function(handset_genrule name out_var)
    set(g HANDSET_BP_${name})
    set(srcs "")
    foreach(s ${${g}_SRCS})
        if(s MATCHES "^:(.*)")
            if(DEFINED HANDSET_FILEGROUP_${CMAKE_MATCH_1})
                set(s ${HANDSET_FILEGROUP_${CMAKE_MATCH_1}})
            else()
                set(s ${HANDSET_BP_FILEGROUP_${CMAKE_MATCH_1}})
            endif()
        endif()
        list(APPEND srcs ${s})
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
    set(out ${dir}/${${g}_OUT})
    set(script ${dir}.sh)
    set(old "")
    if(EXISTS ${script})
        file(READ ${script} old)
    endif()
    if(NOT old STREQUAL "${${g}_SCRIPT}")
        file(WRITE ${script} "${${g}_SCRIPT}")
    endif()
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(OUTPUT ${out}
        COMMAND sh ${script} ${out} ${srcs}
        DEPENDS ${srcs} ${${g}_TOOL_FILES} ${script}
        COMMENT "Generating ${${g}_OUT} (genrule ${name}) from ${srcs}"
        VERBATIM)
    set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# handset_bp_test_target(TARGET MODULE "LIBS"): the sources and libraries of
# the cc_test or cc_fuzz MODULE on TARGET. Its own sources (those of its component's
# defaults come from the object library in LIBS), with the module's flags save
# -fno-exceptions and -fno-rtti (GoogleTest's host build has both); its
# generated sources, except an output that an object library of LIBS already
# compiles (the host build's key material, the TEST set by default); its
# libraries and its test libraries.
function(handset_bp_test_target target module libs)
    set(m HANDSET_BP_${module})
    set(provided "")
    foreach(lib ${libs})
        if(TARGET ${lib})
            get_target_property(outs ${lib} HANDSET_GENERATED_OUTS)
            if(outs)
                list(APPEND provided ${outs})
            endif()
        endif()
    endforeach()
    set(srcs ${${m}_OWN_SRCS})
    foreach(gen ${${m}_GENERATED_SOURCES})
        if(NOT HANDSET_BP_${gen}_OUT IN_LIST provided)
            handset_genrule(${gen} out)
            list(APPEND srcs ${out})
        endif()
    endforeach()
    target_sources(${target} PRIVATE ${srcs})
    target_include_directories(${target} PRIVATE ${${m}_LOCAL_INCLUDE_DIRS})
    target_link_libraries(${target} PRIVATE ${${m}_SHARED_LIBS} ${${m}_HEADER_LIBS}
                                            ${${m}_STATIC_LIBS})
    handset_bp_flags(${target} ${module} PRIVATE SKIP -fno-exceptions -fno-rtti)
endfunction()

# handset_library_files(OUT_VAR TARGET...): the library file of each target
# (an imported or built shared library), or of the first library that an
# interface target links (a pkg-config module).
function(handset_library_files out)
    set(files "")
    foreach(t ${ARGN})
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
            set(file "")
            foreach(l ${links})
                if(TARGET ${l})
                    handset_library_files(file ${l})
                elseif(IS_ABSOLUTE "${l}")
                    set(file ${l})
                endif()
                if(file)
                    break()
                endif()
            endforeach()
            if(NOT file)
                message(FATAL_ERROR "${t}: no library file among ${links}")
            endif()
            list(APPEND files ${file})
        else()
            list(APPEND files $<TARGET_FILE:${t}>)
        endif()
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# handset_deliverable(MODULE): the deliverable MODULE of Android.bp (a
# cc_library_shared or cc_binary), under device.json's CMake names: its object
# library (the sources of its cc_defaults, which its tests link too; a
# library's every source; a program's every source when it has no others),
# then the shared library (handset_deliverable_library)
# or the program. Include folders, libraries (by their host targets), flags,
# version script and file name are the module's. The program is linked as C,
# without a C++ runtime (outside the sanitizer builds, whose runtimes need
# their C++ parts), needing only what it uses; a test checks that it exports
# nothing. The needed libraries' test
# expects each shared library's SONAME and the system libraries'.
function(handset_deliverable module)
    set(m HANDSET_BP_${module})
    if(NOT ${m}_CMAKE_TARGET)
        message(FATAL_ERROR "${module} is no deliverable of device.json")
    endif()
    set(target ${${m}_CMAKE_TARGET})
    set(objects ${${m}_CMAKE_OBJECTS})
    set(srcs ${${m}_SRCS})
    set(program_srcs "")
    if(${m}_KIND STREQUAL "cc_binary")
        # The program's own sources; those of its defaults are the object library's.
        set(program_srcs ${${m}_OWN_SRCS})
        list(REMOVE_ITEM srcs ${program_srcs})
        if(NOT srcs AND NOT ${m}_GENERATED_SOURCES)
            # A program made of its own sources alone: they are the object
            # library's, which the program links.
            set(srcs ${program_srcs})
            set(program_srcs "")
        endif()
    endif()
    set(outs "")
    foreach(gen ${${m}_GENERATED_SOURCES})
        handset_genrule(${gen} out)
        list(APPEND srcs ${out})
        list(APPEND outs ${HANDSET_BP_${gen}_OUT})
    endforeach()
    add_library(${objects} OBJECT ${srcs})
    set_target_properties(${objects} PROPERTIES HANDSET_GENERATED_OUTS "${outs}")
    target_include_directories(${objects} PUBLIC ${${m}_LOCAL_INCLUDE_DIRS}
                                                 ${${m}_EXPORT_INCLUDE_DIRS})
    # The platform libraries are linked dynamically, as on the device.
    target_link_libraries(${objects} PUBLIC ${${m}_SHARED_LIBS} ${${m}_HEADER_LIBS}
                                            ${${m}_SYSTEM_SHARED_LIBS})
    handset_bp_flags(${objects} ${module} PUBLIC)
    handset_device_flags(${objects})
    handset_library_files(needed ${${m}_SHARED_LIBS})
    list(APPEND needed ${${m}_SYSTEM_SONAMES})
    if(${m}_KIND STREQUAL "cc_binary")
        add_executable(${target} ${program_srcs})
        target_link_libraries(${target} PRIVATE ${objects})
        handset_bp_flags(${target} ${module} PRIVATE)
        handset_device_flags(${target})
        handset_device_link_flags(${target})
        set_target_properties(${target} PROPERTIES OUTPUT_NAME ${${m}_INSTALLED})
        if(NOT HANDSET_SANITIZER)
            set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
        endif()
        target_link_options(${target} PRIVATE "LINKER:--as-needed")
        if(NOT HANDSET_SANITIZER)
            # A program exports nothing (the sanitizer runtimes would add their own).
            handset_check_exports(${target} /dev/null)
        endif()
        handset_check_needed(${target} "${needed}")
    else()
        handset_deliverable_library(${target}
            OBJECTS ${objects}
            EXPORT_INCLUDE ${${m}_EXPORT_INCLUDE_DIRS}
            EXPORT_LIBS ${${m}_EXPORT_HEADER_LIB_HEADERS}
            MAP ${${m}_VERSION_SCRIPT}
            NEEDED ${needed})
        # The device's file name (a plug-in is opened by it, so touchwake.so
        # has no "lib" prefix).
        get_filename_component(stem ${${m}_INSTALLED} NAME_WE)
        set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX .so)
    endif()
endfunction()
