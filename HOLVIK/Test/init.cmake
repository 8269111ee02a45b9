# Tests of the projection solver's problem build and block tree, factor
# upkeep and start-up phase.  The sources they exercise are compiled into the
# test with the spine's records and heap, so the test does not depend on the
# phases still being written; the factor modification comes as a component.
if(TARGET kelvaro_ldlmod)
  kelvaro_add_test(test_holvik_init
    SOURCES init_test_util.cpp
            init_tree_test.cpp
            phase1_test.cpp
            chol_test.cpp
            ../Source/holvik_init.cpp
            ../Source/holvik_chol.cpp
            ../Source/holvik_phase1.cpp
            ../Source/holvik.cpp
            ../Source/holvik_default.cpp
            ../Source/holvik_print.cpp
            ../Source/holvik_dasa.cpp
    COMPONENTS kelvaro_ldlmod)
endif()
if(TARGET test_holvik_init)
  # the entry compiled into the test calls the build and the start-up phase
  target_compile_definitions(test_holvik_init PRIVATE
    HOLVIK_HAVE_INIT HOLVIK_HAVE_CHOL HOLVIK_HAVE_PHASE1)
endif()
