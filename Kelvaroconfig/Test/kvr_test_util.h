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

/* True when f makes no kvr_malloc request: the first request from now on is
 * set to fail, and a probe after f still meets that failure. */
inline bool kvr_makes_no_request(const std::function<void()> &f)
{
    kvr_test_fail_at(1);
    f();
    int status = 0;
    void *probe = kvr_malloc(&status, 1, 8);
    kvr_free(probe);
    kvr_test_fail_at(0);
    return probe == nullptr;
}

#endif /* KVR_TEST_UTIL_H */
