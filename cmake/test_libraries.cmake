# The libraries of the tests and benchmarks, each optional: the program itself
# needs none of them. GoogleTest builds the unit tests; libvterm, found through
# pkg-config, the end-to-end tests with it; Google Benchmark the benchmarks.
# What is missing is said in one message with the Debian packages that bring
# it; NUBLO_TESTS_REQUIRED makes that an error.

find_package(GTest QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
endif()
if(NUBLO_BENCH)
  find_package(benchmark QUIET)
endif()

set(nublo_not_built)
set(nublo_packages)
if(NUBLO_TESTS)
  if(NOT GTest_FOUND)
    list(APPEND nublo_not_built "the unit tests" "the end-to-end tests")
    list(APPEND nublo_packages libgtest-dev)
  elseif(NOT VTERM_FOUND)
    list(APPEND nublo_not_built "the end-to-end tests")
  endif()
  if(NOT PkgConfig_FOUND)
    list(APPEND nublo_packages libvterm-dev pkg-config)
  elseif(NOT VTERM_FOUND)
    list(APPEND nublo_packages libvterm-dev)
  endif()
endif()
if(NUBLO_BENCH AND NOT benchmark_FOUND)
  list(APPEND nublo_not_built "the benchmarks")
  list(APPEND nublo_packages libbenchmark-dev)
endif()

if(nublo_not_built)
  list(JOIN nublo_not_built ", " nublo_not_built)
  list(JOIN nublo_packages " " nublo_packages)
  set(nublo_message "Not built: ${nublo_not_built}. They need the Debian packages "
                    "${nublo_packages} (apt-get install ${nublo_packages}, or run "
                    "scripts/test.sh, which installs them).")
  string(JOIN "" nublo_message ${nublo_message})
  if(NUBLO_TESTS_REQUIRED)
    message(FATAL_ERROR "${nublo_message}")
  endif()
  message(STATUS "${nublo_message}")
endif()
