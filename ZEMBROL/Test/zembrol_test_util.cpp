/* zembrol_test_util.cpp: the shared state of the test objectives. */
#include "zembrol_test_util.h"

namespace zt {
Counts counts;
Fn current = nullptr;
const CSC *hprod_matrix = nullptr;
} // namespace zt
