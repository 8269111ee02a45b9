/* ========================================================================== */
/* kvr_test_util.h: helpers shared by the tests of the utilities.             */
/* ========================================================================== */
#ifndef KVR_TEST_UTIL_H
#define KVR_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "kvr.h"
#include "kvr_testing.h"

/* Run f and return what it printed on standard output. */
inline std::string kvr_capture(const std::function<void()> &f)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

/* Number of kvr_malloc requests that f makes when nothing fails. */
inline long kvr_count_allocs(const std::function<void()> &f)
{
    kvr_test_fail_at(0);
    long before = kvr_test_alloc_count();
    f();
    return kvr_test_alloc_count() - before;
}

#endif /* KVR_TEST_UTIL_H */
