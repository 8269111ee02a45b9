/* ========================================================================== */
/* kvr_testing.h: allocation counting and forced failures for the tests.      */
/* ========================================================================== */
/* These routines exist only in the test build of the library (compiled with
 * KVR_TEST_HOOKS); the installed library has none of them.  They let a test
 * count the blocks kvr_malloc hands out and make the k-th request fail, so
 * that every out-of-memory path can be reached. */
#ifndef KVR_TESTING_H
#define KVR_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Make the k-th kvr_malloc request from now fail (k >= 1); k <= 0 turns the
 * forced failure off. */
void kvr_test_fail_at(long k);

/* Number of successful kvr_malloc requests since the last reset. */
long kvr_test_alloc_count(void);

/* Number of kvr_malloc blocks not yet released by kvr_free. */
long kvr_test_live_blocks(void);

/* Reset both counters and turn the forced failure off. */
void kvr_test_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_TESTING_H */
