# Tests of the projection solver's spine: records and printers, entry and
# run life cycle, index heap, solves along the active rows, KKT error.
# The spine's sources are compiled into the test itself, so the test does
# not depend on the phases that are still being written.
kelvaro_add_test(test_holvik_spine
  SOURCES holvik_spine_test_util.cpp
          holvik_entry_test.cpp
          holvik_heap_test.cpp
          holvik_solve_test.cpp
          holvik_kkt_test.cpp
          holvik_print_test.cpp
          holvik_state_test.cpp
          ../Source/holvik.cpp
          ../Source/holvik_default.cpp
          ../Source/holvik_print.cpp
          ../Source/holvik_dasa.cpp
  COMPONENTS kelvaro_deps)

# The run frame around the phases: the entry routine compiled with the phase
# switches on and scripted stand-ins of the phases (in the test source).
kelvaro_add_test(test_holvik_loop
  SOURCES holvik_spine_test_util.cpp
          holvik_loop_test.cpp
          ../Source/holvik.cpp
          ../Source/holvik_default.cpp
          ../Source/holvik_print.cpp
          ../Source/holvik_dasa.cpp
  COMPONENTS kelvaro_deps)
target_compile_definitions(test_holvik_loop PRIVATE HOLVIK_HAVE_PHASE1
  HOLVIK_HAVE_HOTCHOL HOLVIK_HAVE_DASA HOLVIK_HAVE_CHOL)
