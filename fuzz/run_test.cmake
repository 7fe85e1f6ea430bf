# Runs one fuzz target as a test: over its seed corpus, then a fixed number of
# further inputs from a fixed seed. The inputs it finds go to a scratch folder
# that is emptied first, so that every run starts from the seed corpus alone
# and tries the same inputs. Fails when the target does (a broken invariant,
# a sanitizer's report, a leak).
# Variables: TARGET, CORPUS, SCRATCH, ARTIFACTS (a path prefix), RUNS.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(
  COMMAND ${TARGET} -seed=1 -runs=${RUNS} -max_len=4096 -artifact_prefix=${ARTIFACTS}
          ${SCRATCH} ${CORPUS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${status}); the input is under ${ARTIFACTS}")
endif()
