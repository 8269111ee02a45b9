/* Helpers shared by the tests of the active-set solver. */
#ifndef TEVRA_TEST_UTIL_H
#define TEVRA_TEST_UTIL_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "kvr_testing.h"
#include "tevra.h"

/* Output of a call, captured from stdout. */
template <class F> std::string captured(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline bool contains(const std::string &s, const std::string &what)
{
    return s.find(what) != std::string::npos;
}

/* A handle whose release the test checks: every block that setup and the
 * runs took is back when the handle is terminated. */
struct Handle {
    long live0;
    TEVRAdata *D;
    Handle() : live0(kvr_test_live_blocks()), D(tevra_setup()) {}
    ~Handle() { release(); }
    void release()
    {
        if (D != nullptr) {
            tevra_terminate(&D);
            D = nullptr;
            EXPECT_EQ(kvr_test_live_blocks(), live0) << "blocks leaked";
        }
    }
    TEVRAparm *parm() { return D->Parms->tevra; }
    TEVRAstat *stat() { return D->Stats->tevra; }
};

/* f = sum_j w_j (x_j - j - 1)^2 / 2 with w_j = j + 1: a convex quadratic
 * given through callbacks, minimizer x_j = j + 1. */
inline void sep_value(double *f, double *x, KVRint n)
{
    double s = 0.0;
    for (KVRint j = 0; j < n; j++) {
        double r = x[j] - (j + 1);
        s += 0.5 * (j + 1) * r * r;
    }
    *f = s;
}
inline void sep_grad(double *g, double *x, KVRint n)
{
    for (KVRint j = 0; j < n; j++) g[j] = (j + 1) * (x[j] - (j + 1));
}

#endif
