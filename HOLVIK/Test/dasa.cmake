# End-to-end tests of the dual active-set pass, stopping test, proximal
# shifts and hot start, over the library's complete solver.
if(TARGET kelvaro_holvik)
  kelvaro_add_test(test_holvik_dasa
    SOURCES dasa_test.cpp
    COMPONENTS kelvaro_holvik kelvaro_ldlmod kelvaro_deps)
endif()
if(TARGET kelvaro_holvik)
  kelvaro_add_test(test_holvik_dasa_ml
    SOURCES dasa_ml_test.cpp init_test_util.cpp
    COMPONENTS kelvaro_holvik kelvaro_ldlmod kelvaro_deps)
endif()
if(TARGET kelvaro_holvik)
  kelvaro_add_test(test_holvik_dasa_leaf
    SOURCES dasa_leaf_test.cpp init_test_util.cpp
    COMPONENTS kelvaro_holvik kelvaro_ldlmod kelvaro_deps)
endif()
# The linear-programming mode that tevra's linear-programming path uses.
if(TARGET kelvaro_holvik)
  kelvaro_add_test(test_holvik_lp
    SOURCES holvik_lp_test.cpp
    COMPONENTS kelvaro_holvik kelvaro_ldlmod kelvaro_deps)
endif()
