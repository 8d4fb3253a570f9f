# Helpers shared by every subsystem's CMakeLists.txt.

set(HANDSET_SCRIPTS ${CMAKE_SOURCE_DIR}/scripts)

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

# handset_record_target(KIND NAME "SOURCES" "LIBS"): lists a test or fuzz target
# with its sources, its libraries and the compile options of its folder in
# test-targets.txt of the build (also when this build leaves it out), for the
# check that the device build's test and fuzz modules compile the same sources
# with the same flags (scripts/check-bp-matches-cmake).
function(handset_record_target kind name sources libs)
    set(abs "")
    foreach(s ${sources})
        get_filename_component(s ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND abs ${s})
    endforeach()
    string(REPLACE ";" " " abs "${abs}")
    string(REPLACE ";" " " libs "${libs}")
    get_directory_property(options COMPILE_OPTIONS)
    string(REPLACE ";" " " options "${options}")
    set_property(GLOBAL APPEND PROPERTY HANDSET_TEST_TARGETS
                 "${kind}\t${name}\t${abs}\t${libs}\t${options}")
endfunction()

# handset_add_gtest(NAME SOURCES ... [LIBS ...] [DEPENDS ...] [LINK_OPTIONS ...]
#                   [LABELS ...] [ENV ...] [TIMEOUT s] [NO_DISCOVER])
# A GoogleTest executable registered test by test with ctest. DEPENDS names
# the targets its tests run (programs, plug-ins, preloaded libraries), built
# before it. Under the ARM build ctest runs it through the emulator
# (CMAKE_CROSSCOMPILING_EMULATOR).
function(handset_add_gtest name)
    cmake_parse_arguments(A "NO_DISCOVER" "TIMEOUT"
                          "SOURCES;LIBS;DEPENDS;LINK_OPTIONS;LABELS;ENV" ${ARGN})
    handset_record_target(gtest ${name} "${A_SOURCES}" "${A_LIBS}")
    if(NOT HANDSET_BUILD_TESTS)
        return()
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

# handset_add_fuzzer(NAME SOURCES ... [LIBS ...] [DEFINITIONS ...] CORPUS DIR)
# A libFuzzer target (only in a clang build with HANDSET_BUILD_FUZZERS). A
# ctest test replays its corpus (on the test build's state folder, like every
# test); scripts/run-fuzzers runs each for a while.
# DEFINITIONS are compile definitions of the host build only (the device's
# cc_fuzz of the same name leaves them out), e.g. HANDSET_HOST_STANDINS for
# checks that hold only against the host stand-ins.
function(handset_add_fuzzer name)
    cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
    handset_record_target(fuzz ${name} "${A_SOURCES}" "${A_LIBS}")
    if(NOT HANDSET_BUILD_FUZZERS)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
    if(A_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
    endif()
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${A_CORPUS})
    handset_labels(labels fuzz)
    set_tests_properties(${name}_corpus PROPERTIES LABELS "${labels}" TIMEOUT 300
                         ENVIRONMENT "HANDSET_ROOT=${CMAKE_BINARY_DIR}/test-root")
    set_property(GLOBAL APPEND PROPERTY HANDSET_FUZZERS "${name}|$<TARGET_FILE:${name}>|${A_CORPUS}")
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
    get_property(fuzzers GLOBAL PROPERTY HANDSET_FUZZERS)
    string(REPLACE ";" "\n" fuzzers "${fuzzers}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${fuzzers}\n")
    get_property(targets GLOBAL PROPERTY HANDSET_TEST_TARGETS)
    string(REPLACE ";" "\n" targets "${targets}")
    file(WRITE ${CMAKE_BINARY_DIR}/test-targets.txt "${targets}\n")
    # What a tool or script needs to know about this build.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/handset-build.env CONTENT
"HANDSET_BINARY_DIR=${CMAKE_BINARY_DIR}
HANDSET_SOURCE_DIR=${CMAKE_SOURCE_DIR}
HANDSET_EMULATOR=\"${HANDSET_EMULATOR_STR}\"
")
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
#                             [EXPORT_INCLUDE DIR...])
# A deliverable's shared library from its object library, whose libraries
# (its PUBLIC link libraries) it links: linked as C (no C++ runtime), needing
# only what it uses, with no undefined symbols (outside the sanitizer builds,
# whose runtimes live in the executable), exporting exactly what its version
# script lists; tests check the exports and the libraries. EXPORT_INCLUDE:
# the folders of its callers' headers, given to the object library and to the
# library's callers.
function(handset_deliverable_library target)
    cmake_parse_arguments(A "" "OBJECTS;MAP" "NEEDED;EXPORT_INCLUDE" ${ARGN})
    add_library(${target} SHARED)
    target_link_libraries(${target} PRIVATE ${A_OBJECTS})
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
