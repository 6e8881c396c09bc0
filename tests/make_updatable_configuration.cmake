# Makes the updatable test copy's built-in configuration: a fresh minisign key
# pair in KEY_DIR, which stays in the build tree (its secret key is never
# committed, and no password guards it: only tests sign with it), and BASE
# with its updaterPublicKey replaced by that key and its downloads base by
# DOWNLOADS_URL, written to OUTPUT.
#
#   cmake -DMINISIGN=... -DKEY_DIR=... -DBASE=... -DDOWNLOADS_URL=... -DOUTPUT=... -P this
file(MAKE_DIRECTORY "${KEY_DIR}")
execute_process(
  COMMAND "${MINISIGN}" -G -W -f -p "${KEY_DIR}/updater.pub" -s "${KEY_DIR}/updater.key"
  RESULT_VARIABLE made OUTPUT_QUIET ERROR_VARIABLE why)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "minisign could not make the test's updater key: ${why}")
endif()
file(CHMOD "${KEY_DIR}/updater.key" PERMISSIONS OWNER_READ OWNER_WRITE)
# The configuration holds the public key file whole, in base64.
execute_process(
  COMMAND base64 -w 0 "${KEY_DIR}/updater.pub"
  RESULT_VARIABLE encoded OUTPUT_VARIABLE key ERROR_VARIABLE why)
if(NOT encoded EQUAL 0)
  message(FATAL_ERROR "the test's updater key could not be encoded: ${why}")
endif()
file(READ "${BASE}" text)
string(JSON text SET "${text}" updaterPublicKey "\"${key}\"")
string(JSON text SET "${text}" downloadsUrl "\"${DOWNLOADS_URL}\"")
file(WRITE "${OUTPUT}" "${text}\n")
