/* ========================================================================== */
/* kvr_memory_test.cpp: allocation statuses, release, fatal stop and timer.   */
/* ========================================================================== */

#include "kvr_test_util.h"

#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

/* Under AddressSanitizer the huge requests below must come back as a null
 * block instead of stopping the program, and requests beyond 1 GiB fail at
 * once (the sanitizer would otherwise write a shadow of an eighth of each
 * block: 1 GiB of memory for the 8 GiB request).  Either result is allowed,
 * and a wrapped byte count would still show as a small block. */
extern "C" const char *__asan_default_options(void)
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

namespace {

const int kStatuses[] = {0, 901, 902, 903, 7, -1};

TEST(KvrMalloc, NonpositiveCountGivesNoBlockAndKeepsStatus)
{
    const KVRint counts[] = {0, -1, INT32_MIN};
    for (int st0 : kStatuses)
        for (KVRint n : counts) {
            int st = st0;
            long live = kvr_test_live_blocks();
            EXPECT_EQ(kvr_malloc(&st, n, 8), nullptr) << "n=" << n;
            EXPECT_EQ(st, st0) << "n=" << n;
            EXPECT_EQ(kvr_test_live_blocks(), live);
        }
}

TEST(KvrMalloc, SuccessClearsEverythingButOutOfMemory)
{
    for (int st0 : kStatuses) {
        int st = st0;
        double *p = (double *)kvr_malloc(&st, 10, sizeof(double));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 10; i++) p[i] = i; /* the whole block is usable */
        EXPECT_EQ(st, st0 == 901 ? 901 : 0) << "status before: " << st0;
        kvr_free(p);
    }
}

TEST(KvrMalloc, FailureSetsOutOfMemoryFromAnyStatus)
{
    for (int st0 : kStatuses) {
        int st = st0;
        kvr_test_fail_at(1);
        EXPECT_EQ(kvr_malloc(&st, 10, 8), nullptr);
        EXPECT_EQ(st, 901);
    }
}

TEST(KvrMalloc, GroupOfRequestsKeepsOutOfMemory)
{
    /* The second of three requests fails: the status is tested once at the
     * end and still shows the failure. */
    int st = 0;
    long live = kvr_test_live_blocks();
    kvr_test_fail_at(2);
    void *a = kvr_malloc(&st, 4, 4);
    void *b = kvr_malloc(&st, 4, 4);
    void *c = kvr_malloc(&st, 4, 4);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(st, 901);
    EXPECT_EQ(kvr_test_live_blocks(), live + 2);
    kvr_free(a);
    kvr_free(b);
    kvr_free(c);
    EXPECT_EQ(kvr_test_live_blocks(), live);
}

TEST(KvrMalloc, ForcedFailureHitsOnlyTheKthRequest)
{
    for (long k = 1; k <= 4; k++) {
        int st = 0;
        void *p[5];
        kvr_test_fail_at(k);
        for (int r = 0; r < 5; r++) p[r] = kvr_malloc(&st, 3, 8);
        for (int r = 0; r < 5; r++) {
            EXPECT_EQ(p[r] == nullptr, r + 1 == k) << "k=" << k << " r=" << r;
            kvr_free(p[r]);
        }
    }
}

/* A huge request either succeeds with a block of the whole size, or fails;
 * the status says which. */
void expect_consistent(KVRint n, int size)
{
    int st = 903;
    unsigned char *p = (unsigned char *)kvr_malloc(&st, n, size);
    if (p == nullptr) {
        EXPECT_EQ(st, 901);
    } else {
        EXPECT_EQ(st, 0);
        uint64_t bytes = (uint64_t)n * (uint64_t)size;
        p[0] = 1;         /* the first and the last byte both belong to */
        p[bytes - 1] = 2; /* the block: no wrapped byte count */
        EXPECT_EQ(p[0] + p[bytes - 1], 3);
        kvr_free(p);
    }
}

TEST(KvrMalloc, HugeRequestsAreConsistent)
{
    expect_consistent(1 << 28, 8); /* 2 GiB */
    expect_consistent(1 << 29, 8); /* 4 GiB: 0 bytes in 32-bit arithmetic */
    expect_consistent(1 << 30, 8); /* 8 GiB */
}

TEST(KvrMalloc, ByteCountBeyondAnyMemoryFailsWithoutWrapping)
{
    /* (2^31-1)^2 bytes is 1 modulo 2^32 and 2^62 - 2^32 + 1 in 64 bits: a
     * wrapped count would hand out a tiny block. */
    struct {
        KVRint n;
        int size;
    } cases[] = {{INT32_MAX, INT32_MAX}, {INT32_MAX, 1 << 30}, {1 << 30, 1 << 30},
                 {10, -8}, {INT32_MAX, -1}};
    for (auto c : cases) {
        int st = 0;
        long live = kvr_test_live_blocks();
        EXPECT_EQ(kvr_malloc(&st, c.n, c.size), nullptr) << c.n << " x " << c.size;
        EXPECT_EQ(st, 901) << c.n << " x " << c.size;
        EXPECT_EQ(kvr_test_live_blocks(), live);
    }
}

TEST(KvrFree, NullIsAllowedAndBlocksAreCounted)
{
    long live = kvr_test_live_blocks();
    kvr_free(nullptr);
    EXPECT_EQ(kvr_test_live_blocks(), live);
    int st = 0;
    void *p = kvr_malloc(&st, 1, 1);
    EXPECT_EQ(kvr_test_live_blocks(), live + 1);
    kvr_free(p);
    EXPECT_EQ(kvr_test_live_blocks(), live);
}

TEST(KvrError, NonnegativeStatusReturnsSilently)
{
    for (int st : {0, 1, 903}) {
        std::string out =
            kvr_capture([&] { kvr_error(st, "kvr_x.cpp", 42, "never printed"); });
        EXPECT_EQ(out, "");
    }
}

/* kvr_error prints on standard output; the death test sees standard error,
 * so the child sends its standard output there. */
void error_to_stderr(int status)
{
    std::fflush(stdout);
    dup2(2, 1);
    kvr_error(status, "holvik_dasa.cpp", 1234, "update has no implementation");
}

TEST(KvrErrorDeathTest, NegativeStatusPrintsOneLineAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(error_to_stderr(-1),
                 "^file: holvik_dasa\\.cpp line: 1234 status: -1 update has no "
                 "implementation\n$");
    EXPECT_DEATH(error_to_stderr(-7), "status: -7 update");
    EXPECT_EXIT(error_to_stderr(-1), testing::KilledBySignal(SIGABRT), "");
}

TEST(KvrTimer, ReadsTheTimeOfDayAndIncreases)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    double t0 = kvr_timer();
    /* seconds since the epoch, as the time of day gives them */
    EXPECT_NEAR(t0, (double)tv.tv_sec + 1e-6 * tv.tv_usec, 5.0);
    usleep(2000);
    double t1 = kvr_timer();
    EXPECT_GT(t1, t0);
    double prev = t1;
    for (int i = 0; i < 1000; i++) {
        double t = kvr_timer();
        EXPECT_GE(t, prev);
        prev = t;
    }
}

} // namespace
