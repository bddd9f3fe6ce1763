# Writes BuildInfo.h with the version, the commit of the source tree and the texts of the About
# window; rewritten only when something changed, so an unchanged tree rebuilds nothing.
# Inputs: SOURCE_DIR, OUTPUT, VERSION, DESCRIPTION, LICENSE.
set(commit "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=10 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  endif()
endif()
set(content "#pragma once\n// Written by the build; empty means unknown.\n#define VTL_BUILD_VERSION \"${VERSION}\"\n#define VTL_BUILD_COMMIT \"${commit}\"\n#define VTL_BUILD_DESCRIPTION \"${DESCRIPTION}\"\n#define VTL_BUILD_LICENSE \"${LICENSE}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
