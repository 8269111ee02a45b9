# Tests of the projection solver's iterative methods (coordinate ascent,
# SSOR sweeps, SSOR-preconditioned conjugate gradients, SpaRSA) and of the
# dense factor update.  The methods run on states made by the problem build
# and the start-up phase, which are compiled into the test with the spine's
# records and heap, so the test depends only on sources that exist.
kelvaro_add_test(test_holvik_iter
  SOURCES init_test_util.cpp
          iter_test_util.cpp
          iter_methods_test.cpp
          iter_dense_test.cpp
          iter_paths_test.cpp
          ../Source/holvik_init.cpp
          ../Source/holvik_phase1.cpp
          ../Source/holvik.cpp
          ../Source/holvik_default.cpp
          ../Source/holvik_print.cpp
          ../Source/holvik_dasa.cpp
          ../Source/holvik_ssor0.cpp
          ../Source/holvik_coor_ascent.cpp
          ../Source/holvik_ssor1.cpp
          ../Source/holvik_sparsa.cpp
  COMPONENTS kelvaro_deps)
target_compile_definitions(test_holvik_iter PRIVATE HOLVIK_HAVE_INIT
  HOLVIK_HAVE_PHASE1)

# End to end through holvik with each iterative method switched on alone
# and without CHOLMOD, over the library's complete solver.
if(TARGET kelvaro_holvik)
  kelvaro_add_test(test_holvik_iter_e2e
    SOURCES iter_e2e_test.cpp
    COMPONENTS kelvaro_holvik kelvaro_ldlmod kelvaro_deps)
endif()
