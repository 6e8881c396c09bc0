# Builds the screens and packs them into a C++ source.
#   cmake -DWEB_DIR=... -DDIST=... -DOUTPUT=... -DNPM=... -DNODE=... -P BuildWeb.cmake
# npm ci runs only when node_modules is missing or older than the lock file.
# Build folders share web/node_modules, so one build at a time holds the lock.
file(LOCK "${WEB_DIR}/.build.lock" GUARD PROCESS TIMEOUT 900)

# npm and the tools it runs start the first node on PATH: the one the build chose.
get_filename_component(node_dir "${NODE}" DIRECTORY)
set(ENV{PATH} "${node_dir}:$ENV{PATH}")

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result})")
  endif()
endfunction()

set(installed "${WEB_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${WEB_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  run_or_fail("npm ci" "${NPM}" ci --no-audit --no-fund --loglevel=error)
endif()
run_or_fail("the screens' build" "${NPM}" run --silent build -- --outDir "${DIST}" --emptyOutDir --logLevel warn)
run_or_fail("packing the screens" "${NODE}" "${WEB_DIR}/scripts/pack.mjs" "${DIST}" "${OUTPUT}")
