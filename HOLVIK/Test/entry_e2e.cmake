# End-to-end tests of the entry over the library's complete solver: input
# checks, reuse of one record, and chains of hot starts after every kind of
# first call.
if(TARGET kelvaro_holvik)
  kelvaro_add_test(test_holvik_chain
    SOURCES holvik_chain_test.cpp
    COMPONENTS kelvaro_holvik kelvaro_ldlmod kelvaro_deps)
endif()
if(TARGET kelvaro_holvik)
  kelvaro_add_test(test_holvik_input
    SOURCES holvik_input_test.cpp
    COMPONENTS kelvaro_holvik kelvaro_ldlmod kelvaro_deps)
endif()
