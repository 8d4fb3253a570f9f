# ctest reads this file only when it runs here, in the repository's root:
# `ctest --preset NAME` stays here when the preset's build folder does not
# exist yet. It then says which build is missing and the command that makes
# it, and ctest finds no test (a test preset counts that as an error).
set(handset_build "$ENV{HANDSET_TEST_BUILD}")
set(handset_component "$ENV{HANDSET_TEST_COMPONENT}")
if(handset_component)
    message(NOTICE "ctest: there is no ${handset_build} build yet (build/${handset_build}), "
                   "which the ${handset_component} tests run on: make it with: "
                   "cmake --preset ${handset_build} && cmake --build --preset ${handset_component}"
                   " (or build and test at once: scripts/test-component ${handset_component})")
elseif(handset_build)
    message(NOTICE "ctest: there is no ${handset_build} build yet (build/${handset_build}): "
                   "make it with: cmake --preset ${handset_build} && "
                   "cmake --build --preset ${handset_build}")
else()
    message(NOTICE "ctest: no build here: run ctest --preset NAME "
                   "(NAME from: ctest --list-presets), or ctest in a build folder")
endif()
