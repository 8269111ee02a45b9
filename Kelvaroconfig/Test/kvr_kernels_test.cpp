/* ========================================================================== */
/* kvr_kernels_test.cpp: the vector kernels against plain reference loops,    */
/* on both sides of the BLAS hand-over, with NaN and the guarded cases.       */
/* ========================================================================== */

#include "kvr_test_util.h"

#include "kvr_blas.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

/* ---------------------------------------------------------------------------
 * The BLAS routines the kernels call are wrapped here: each wrapper counts the
 * call and forwards it to the BLAS library, so the tests see exactly which
 * kernel handed its work over, and the real BLAS still computes the result.
 * ------------------------------------------------------------------------- */

namespace {
// Calls per routine, keyed by the name without its underscore. A routine that was not called has
// no key at all, so comparing the whole map with an expected one also catches unexpected calls.
// Whoever inspects it must clear it before running the kernel.
std::map<std::string, int> g_blas_calls;

/* The routine of the BLAS library behind the wrapper: the next definition
 * in the search order, or, when the linker left the library out because the
 * program itself defines every BLAS symbol it references, the library the
 * build found (KVR_TEST_BLAS_LIB). */
void *real_blas(const char *name)
{
    // RTLD_NEXT starts the search after this program, so it cannot return the wrapper of the same
    // name, which would then call itself without end.
    void *f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) {
        // The handle is left open on purpose of use: the wrappers keep the returned address in a
        // static for the rest of the run, and it must stay valid. RTLD_LOCAL keeps the library's
        // symbols from taking part in the binding of other names.
        void *lib = dlopen(KVR_TEST_BLAS_LIB, RTLD_NOW | RTLD_LOCAL);
        if (lib) f = dlsym(lib, name);
    }
    if (f == nullptr) {
        std::fprintf(stderr, "BLAS routine %s not found: %s\n", name, dlerror());
        std::abort();
    }
    return f;
}
} // namespace

extern "C" {
// C linkage gives the wrapper the symbol name that the kernels reference, so their calls bind
// here. The static pointer is looked up once, on the first call, and takes its type from the
// declaration in kvr_blas.h. The other wrappers work the same way.
void daxpy_(const KVR_BLAS_INT *n, const double *alpha, const double *x,
            const KVR_BLAS_INT *incx, double *y, const KVR_BLAS_INT *incy)
{
    static auto f = (decltype(&daxpy_))real_blas("daxpy_");
    g_blas_calls["daxpy"]++;
    f(n, alpha, x, incx, y, incy);
}
void dcopy_(const KVR_BLAS_INT *n, const double *x, const KVR_BLAS_INT *incx,
            double *y, const KVR_BLAS_INT *incy)
{
    static auto f = (decltype(&dcopy_))real_blas("dcopy_");
    g_blas_calls["dcopy"]++;
    f(n, x, incx, y, incy);
}
double ddot_(const KVR_BLAS_INT *n, const double *x, const KVR_BLAS_INT *incx,
             const double *y, const KVR_BLAS_INT *incy)
{
    static auto f = (decltype(&ddot_))real_blas("ddot_");
    g_blas_calls["ddot"]++;
    return f(n, x, incx, y, incy);
}
void dscal_(const KVR_BLAS_INT *n, const double *alpha, double *x,
            const KVR_BLAS_INT *incx)
{
    static auto f = (decltype(&dscal_))real_blas("dscal_");
    g_blas_calls["dscal"]++;
    f(n, alpha, x, incx);
}
// The return value is a position counted from 1, as in Fortran, and is passed on unchanged;
// shifting it here would falsify the kernels' maxima.
KVR_BLAS_INT idamax_(const KVR_BLAS_INT *n, const double *x,
                     const KVR_BLAS_INT *incx)
{
    static auto f = (decltype(&idamax_))real_blas("idamax_");
    g_blas_calls["idamax"]++;
    return f(n, x, incx);
}
}

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Must stay kShort + 1: the two lengths bracket the switch, and check_case derives the expected
// path from n > kShort.
const KVRint kLong = 1000000;     /* first length handed to BLAS */
const KVRint kShort = 999999;     /* last length of the own loops */
const int kPad = 3;               /* sentinels after the n elements */
// Lies outside the range [-1, 1) of the random operands, so an operand copied too far shows up as
// a changed sentinel.
const double kSentinel = 12345.678;

/* The operands of one kernel call: three double and two index vectors of n
 * elements, followed by sentinels that no kernel may change. */
struct Vecs {
    // Counts the operand elements only; the vectors are kPad longer, so loops over operands must
    // use n and not size().
    KVRint n;
    std::vector<double> x, y, d;
    std::vector<KVRint> xi, yi;
};

// The generator is seeded, so the same n and seed reproduce the same operands and a failure can be
// repeated.
Vecs make_vecs(KVRint n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<KVRint> ui(-1000000, 1000000);
    // The clamp comes before the cast: a negative n turned into size_t would ask for an enormous
    // vector.
    size_t len = (size_t)std::max<KVRint>(n, 0) + kPad;
    Vecs v{n, std::vector<double>(len, kSentinel), std::vector<double>(len, kSentinel),
           std::vector<double>(len, kSentinel), std::vector<KVRint>(len, -777),
           std::vector<KVRint>(len, -777)};
    for (KVRint j = 0; j < n; j++) {
        v.x[j] = u(gen);
        // Zeros sit at j = 3, 14, 25 and so on. Scaled by -1 they become -0, which same() tells
        // apart from +0, so a kernel that gets the sign of zero wrong is noticed.
        v.y[j] = (j % 11 == 3) ? 0.0 : u(gen); /* some exact zeros */
        v.d[j] = u(gen);
        v.xi[j] = ui(gen);
        v.yi[j] = ui(gen);
    }
    return v;
}

/* Largest absolute value of the numbers among a[0..n-1] (NaN left out), 0
 * when there is none. */
double ref_absmax(const double *a, KVRint n)
{
    double m = 0.0;
    for (KVRint j = 0; j < n; j++)
        if (!std::isnan(a[j])) m = std::max(m, std::fabs(a[j]));
    return m;
}

// Two NaN count as equal whatever their sign or payload, while a NaN against a number fails. With
// tol 0 the values must be equal including the sign of zero; with a positive tol only the absolute
// difference counts, so +0 and -0 then agree.
bool same(double a, double b, double tol)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (tol == 0.0) return a == b && std::signbit(a) == std::signbit(b);
    return std::fabs(a - b) <= tol;
}

/* f(j) for j = 0 .. n-1: the reference loops. */
void each(Vecs &v, const std::function<void(KVRint)> &f)
{
    for (KVRint j = 0; j < v.n; j++) f(j);
}

// One kernel call with its plain counterpart. check_case gives run and ref separate copies of the
// same operands, and both must leave equal arrays and return equal results. Kernels without a
// result return 0.0 in both, which makes that comparison trivially true.
struct KernelCase {
    std::string name;
    std::set<std::string> blas; /* routines called for n > 999999 */
    std::function<double(Vecs &)> run;
    std::function<double(Vecs &)> ref;
    double array_tol = 0.0;  /* for the BLAS path only (a fused multiply-add) */
    bool dot_result = false; /* result compared relative to sum |x_j y_j| */
};

// The table outlives the loops that fill it, so the outer lambdas capture s and a by value. The
// inner lambdas may capture by reference because they run only inside each().
std::vector<KernelCase> kernel_cases()
{
    std::vector<KernelCase> c;
    c.push_back({"add", {}, [](Vecs &v) { kvr_add(v.x.data(), 2.5, v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = v.x[j] + 2.5; }); return 0.0; }});
    c.push_back({"addi", {}, [](Vecs &v) { kvr_addi(v.xi.data(), -3, v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.xi[j] -= 3; }); return 0.0; }});
    // The factors cover a general value, a sign change, the copy case 1 and NaN. With NaN every
    // result element is NaN, which same() accepts as equal.
    for (double s : {2.5, -1.0, 1.0, kNaN}) {
        std::set<std::string> b;
        // Out of place only the factor 1 is expected to reach BLAS, as a copy. In place it is the
        // reverse: factor 1 leaves nothing to do and the others go to dscal.
        if (s == 1.0) b = {"dcopy"};
        c.push_back({"scale s=" + std::to_string(s), b,
                     [s](Vecs &v) { kvr_scale(v.x.data(), v.y.data(), s, v.n); return 0.0; },
                     [s](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = s * v.y[j]; }); return 0.0; }});
        c.push_back({"scale in place s=" + std::to_string(s), s == 1.0 ? std::set<std::string>{}
                                                                        : std::set<std::string>{"dscal"},
                     [s](Vecs &v) { kvr_scale(v.x.data(), v.x.data(), s, v.n); return 0.0; },
                     [s](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = s * v.x[j]; }); return 0.0; }});
        std::set<std::string> bm;
        if (s == 1.0) bm = {"ddot", "idamax", "dcopy"};
        c.push_back({"scale_max s=" + std::to_string(s), bm,
                     [s](Vecs &v) { return kvr_scale_max(v.x.data(), v.y.data(), s, v.n); },
                     [s](Vecs &v) {
                         each(v, [&](KVRint j) { v.x[j] = s * v.y[j]; });
                         // The expected maximum is that of the source |y|, not of |s y|. So even
                         // for s = NaN, where x becomes all NaN, the result is still an ordinary
                         // number.
                         return ref_absmax(v.y.data(), v.n);
                     }});
        c.push_back({"scale_max in place s=" + std::to_string(s),
                     s == 1.0 ? std::set<std::string>{"ddot", "idamax"}
                              : std::set<std::string>{"ddot", "idamax", "dscal"},
                     [s](Vecs &v) { return kvr_scale_max(v.x.data(), v.x.data(), s, v.n); },
                     [s](Vecs &v) {
                         // In place the maximum must be taken before the loop overwrites x; in the
                         // other order it would be the maximum of the scaled values.
                         double m = ref_absmax(v.x.data(), v.n);
                         each(v, [&](KVRint j) { v.x[j] = s * v.x[j]; });
                         return m;
                     }});
    }
    // The step kernels are expected to use their own loops at every length, so their BLAS set is
    // empty even for alpha 1.
    for (double a : {1.0, -1.0, 0.5}) {
        std::string as = std::to_string(a);
        c.push_back({"step alpha=" + as, {},
                     [a](Vecs &v) { kvr_step(v.y.data(), v.x.data(), v.d.data(), a, v.n); return 0.0; },
                     [a](Vecs &v) { each(v, [&](KVRint j) { v.y[j] = v.x[j] + a * v.d[j]; }); return 0.0; }});
        c.push_back({"step in place alpha=" + as, {},
                     [a](Vecs &v) { kvr_step(v.x.data(), v.x.data(), v.d.data(), a, v.n); return 0.0; },
                     [a](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = v.x[j] + a * v.d[j]; }); return 0.0; }});
        c.push_back({"step_max alpha=" + as, {},
                     [a](Vecs &v) { return kvr_step_max(v.y.data(), v.x.data(), v.d.data(), a, v.n); },
                     [a](Vecs &v) {
                         each(v, [&](KVRint j) { v.y[j] = v.x[j] + a * v.d[j]; });
                         // The maximum is over the direction d, without alpha. d is not written,
                         // so here it does not matter that the update runs first.
                         return ref_absmax(v.d.data(), v.n);
                     }});
        c.push_back({"step_max in place alpha=" + as, {},
                     [a](Vecs &v) { return kvr_step_max(v.x.data(), v.x.data(), v.d.data(), a, v.n); },
                     [a](Vecs &v) {
                         each(v, [&](KVRint j) { v.x[j] = v.x[j] + a * v.d[j]; });
                         return ref_absmax(v.d.data(), v.n);
                     }});
    }
    for (double s : {-1.0, 1.0, 0.3}) {
        KernelCase k{"daxpy s=" + std::to_string(s), {"daxpy"},
                     [s](Vecs &v) { kvr_daxpy(v.x.data(), v.d.data(), s, v.n); return 0.0; },
                     [s](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = v.x[j] + s * v.d[j]; }); return 0.0; }};
        // A fused multiply-add rounds once where the reference rounds twice. For s = 0.3 the two
        // can land on neighbouring doubles, about 2.2e-16 apart for results between 1 and 2. For s
        // = 1 and -1 the product is exact, so both ways agree.
        k.array_tol = 1e-15;
        c.push_back(k);
    }
    c.push_back({"copyx", {"dcopy"}, [](Vecs &v) { kvr_copyx(v.x.data(), v.y.data(), v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = v.y[j]; }); return 0.0; }});
    c.push_back({"copyx_noblas", {}, [](Vecs &v) { kvr_copyx_noblas(v.x.data(), v.y.data(), v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = v.y[j]; }); return 0.0; }});
    c.push_back({"copyi", {}, [](Vecs &v) { kvr_copyi(v.xi.data(), v.yi.data(), v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.xi[j] = v.yi[j]; }); return 0.0; }});
    c.push_back({"copy_int", {}, [](Vecs &v) { kvr_copy_int(v.xi.data(), v.yi.data(), v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.xi[j] = v.yi[j]; }); return 0.0; }});
    {
        KernelCase k{"dot", {"ddot"}, [](Vecs &v) { return kvr_dot(v.x.data(), v.y.data(), v.n); },
                     [](Vecs &v) {
                         // Summed in long double from left to right, while the kernel groups its
                         // terms differently, so the two may differ by rounding and dot_result
                         // selects the scaled comparison.
                         long double t = 0;
                         for (KVRint j = 0; j < v.n; j++) t += (long double)v.x[j] * v.y[j];
                         return (double)t;
                     }};
        k.dot_result = true;
        c.push_back(k);
    }
    c.push_back({"initx", {}, [](Vecs &v) { kvr_initx(v.x.data(), -0.75, v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.x[j] = -0.75; }); return 0.0; }});
    c.push_back({"initi", {}, [](Vecs &v) { kvr_initi(v.xi.data(), 41, v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.xi[j] = 41; }); return 0.0; }});
    c.push_back({"init_int", {}, [](Vecs &v) { kvr_init_int(v.xi.data(), -9, v.n); return 0.0; },
                 [](Vecs &v) { each(v, [&](KVRint j) { v.xi[j] = -9; }); return 0.0; }});
    c.push_back({"sup_normx", {"ddot", "idamax"}, [](Vecs &v) { return kvr_sup_normx(v.x.data(), v.n); },
                 [](Vecs &v) { return ref_absmax(v.x.data(), v.n); }});
    c.push_back({"supi", {}, [](Vecs &v) { return (double)kvr_supi(v.xi.data(), v.n); },
                 [](Vecs &v) {
                     // The start value is one above the smallest 32-bit integer, matching what
                     // kvr_supi returns for an empty vector. The random indices stay within
                     // 1000000 of zero, so here it never is the result.
                     KVRint m = -2147483647;
                     for (KVRint j = 0; j < v.n; j++) m = std::max(m, v.xi[j]);
                     return (double)m;
                 }});
    return c;
}

/* Run one case on a copy of base and its reference on another copy; compare
 * every array (sentinels included), the result and the BLAS calls. */
void check_case(const KernelCase &k, const Vecs &base, Vecs &got, Vecs &want)
{
    SCOPED_TRACE(k.name + ", n = " + std::to_string(base.n));
    bool blas = base.n > kShort;
    got = base; /* the buffers are reused: copies without new pages */
    want = base;
    g_blas_calls.clear();
    double r = k.run(got);
    // Copied before the reference runs, so that only the kernel's own calls are compared.
    std::map<std::string, int> calls = g_blas_calls;
    double rref = k.ref(want);

    std::map<std::string, int> expect_calls;
    // Up to 999999 elements the expected map stays empty, so a hand-over that comes too early
    // fails as surely as a missing one.
    if (blas)
        for (const std::string &b : k.blas) expect_calls[b] = 1;
    EXPECT_EQ(calls, expect_calls);

    // The kernels' own loops must reproduce the reference exactly; a tolerance applies only where
    // BLAS did the arithmetic.
    double tol = blas ? k.array_tol : 0.0;
    const std::vector<double> *gd[] = {&got.x, &got.y, &got.d};
    const std::vector<double> *wd[] = {&want.x, &want.y, &want.d};
    for (int a = 0; a < 3; a++) {
        // Different bits are not yet a failure: NaN payloads may differ, and a BLAS result may lie
        // within tol. Such arrays go on to the element loop, which decides with same().
        if (std::memcmp(gd[a]->data(), wd[a]->data(), gd[a]->size() * sizeof(double)) == 0)
            continue; /* bitwise equal: nothing to look at */
        // Counts mismatches only, because bad++ is evaluated after same() has failed. At most
        // three elements per array are reported, which keeps a broken kernel at n = 1000000 from
        // printing a million lines.
        size_t bad = 0;
        for (size_t j = 0; j < gd[a]->size(); j++)
            if (!same((*gd[a])[j], (*wd[a])[j], tol) && bad++ < 3)
                ADD_FAILURE() << "array " << a << " element " << j << ": " << (*gd[a])[j]
                              << " expected " << (*wd[a])[j];
    }
    EXPECT_TRUE(got.xi == want.xi);
    EXPECT_TRUE(got.yi == want.yi);
    if (k.dot_result) {
        // The rounding error of a dot product grows with the sum of |x_j y_j|, not with the
        // result. Terms 0.5 and -0.5 give result 0 but scale 1, so the tolerance is 1e-13 and not
        // 0. The 1e-300 keeps it positive when every product is zero.
        double scale = 0.0;
        for (KVRint j = 0; j < base.n; j++) scale += std::fabs(base.x[j] * base.y[j]);
        EXPECT_NEAR(r, rref, 1e-13 * scale + 1e-300);
    } else {
        EXPECT_TRUE(same(r, rref, 0.0)) << r << " expected " << rref;
    }
}

// The lengths follow the split in kvr_loop5: 1 and 4 have single elements only, 5 is one full
// group, 6 and 7 mix both, and 11 is one single and two groups. 999999 leaves four singles, and
// 1000000 goes to BLAS where a kernel uses it.
TEST(KvrKernels, AgainstReferenceOnBothSidesOfTheBlasHandOver)
{
    std::vector<KernelCase> cases = kernel_cases();
    for (KVRint n : {1, 4, 5, 6, 7, 11, kShort, kLong}) {
        // One set of operands serves all cases of a length; check_case takes it as const and
        // copies it, so no case sees the output of another.
        Vecs base = make_vecs(n, 1234u + (unsigned)n), got, want;
        for (const KernelCase &k : cases) check_case(k, base, got, want);
    }
}

TEST(KvrKernels, NonpositiveLengthTouchesNothing)
{
    /* Null arrays: any access would crash. */
    for (KVRint n : {0, -1, -7, INT32_MIN}) {
        SCOPED_TRACE(n);
        g_blas_calls.clear();
        kvr_add(nullptr, 1.0, n);
        kvr_addi(nullptr, 1, n);
        for (double s : {1.0, -1.0, 2.0}) {
            kvr_scale(nullptr, nullptr, s, n);
            // Two equal pointers are the in-place form, and 8 with null is the form with separate
            // arrays. The address 8 stands only for a non-null pointer and must not be accessed.
            kvr_scale((double *)8, nullptr, s, n);
            EXPECT_EQ(kvr_scale_max(nullptr, nullptr, s, n), 0.0);
            EXPECT_EQ(kvr_scale_max((double *)8, nullptr, s, n), 0.0);
            // The base point is non-null because a null one already makes kvr_step return; this
            // way the length alone has to stop the call. The copies below are given a non-null
            // source, or destination for kvr_copyi, for the same reason.
            kvr_step(nullptr, (double *)8, nullptr, s, n);
            EXPECT_EQ(kvr_step_max(nullptr, (double *)8, nullptr, s, n), 0.0);
            kvr_daxpy(nullptr, nullptr, s, n);
        }
        kvr_copyx(nullptr, (double *)8, n);
        kvr_copyx_noblas(nullptr, (double *)8, n);
        kvr_copyi((KVRint *)8, nullptr, n);
        kvr_copy_int(nullptr, nullptr, n);
        EXPECT_EQ(kvr_dot(nullptr, nullptr, n), 0.0);
        kvr_initx(nullptr, 1.0, n);
        kvr_initi(nullptr, 1, n);
        kvr_init_int(nullptr, 1, n);
        EXPECT_EQ(kvr_sup_normx(nullptr, n), 0.0);
        EXPECT_EQ(kvr_supi(nullptr, n), -2147483647);
        EXPECT_TRUE(g_blas_calls.empty());
    }
}

/* A block of doubles that the process may read but not write: a kernel that
 * must not store into it crashes the test if it does. */
struct ReadOnly {
    size_t bytes;
    void *p;
    explicit ReadOnly(size_t n_doubles) : bytes(n_doubles * sizeof(double))
    {
        // Own pages are needed because mprotect works on whole pages; protecting part of the heap
        // could make unrelated data read-only too.
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        double *x = (double *)p;
        // Filled before the protection is set. The largest magnitudes are negative, so the maximum
        // needs absolute values: 2 at j = 2 for n = 7, and 999994 for n = 1000000.
        for (size_t j = 0; j < n_doubles; j++) x[j] = (j % 7 == 2) ? -(double)j : 0.5;
        mprotect(p, bytes, PROT_READ);
    }
    ~ReadOnly() { munmap(p, bytes); }
    double *x() const { return (double *)p; }
    // Views the same bytes as indices. n doubles leave more than enough room for n indices of 4
    // bytes, and the values do not matter to the self-copy that uses it.
    KVRint *i() const { return (KVRint *)p; }
};

// Runs the calls that must leave their destination alone, once per path. A store into the block
// ends the test with a crash, so no array comparison is needed afterwards.
TEST(KvrKernels, GuardedCasesWriteNothing)
{
    for (KVRint n : {7, kLong}) {
        SCOPED_TRACE(n);
        ReadOnly ro(n);
        std::vector<double> d(n, 1.0);
        std::vector<KVRint> yi(n, 3);
        double m = ref_absmax(ro.x(), n);
        g_blas_calls.clear();
        kvr_scale(ro.x(), ro.x(), 1.0, n);           /* in place with 1: nothing */
        EXPECT_EQ(kvr_scale_max(ro.x(), ro.x(), 1.0, n), m); /* only the maximum */
        kvr_copyx(ro.x(), ro.x(), n);                 /* source is destination */
        kvr_copyx_noblas(ro.x(), ro.x(), n);
        kvr_copyx(ro.x(), nullptr, n);                /* no source */
        kvr_copyx_noblas(ro.x(), nullptr, n);
        kvr_scale(ro.x(), nullptr, 1.0, n);           /* the copy's guard */
        kvr_step(ro.x(), nullptr, d.data(), 0.5, n);  /* no base point */
        kvr_copyi(nullptr, yi.data(), n);             /* no destination */
        kvr_copyi(ro.i(), ro.i(), n);
        std::map<std::string, int> expect;
        // These counts cover all calls above together. They belong to the single kvr_scale_max
        // call, so a self-copy that reached dcopy, or a scaling by 1 that reached dscal, would
        // break the equality.
        if (n > kShort) expect = {{"ddot", 1}, {"idamax", 1}}; /* no NaN here */
        EXPECT_EQ(g_blas_calls, expect);
    }
}

/* Maxima with NaN: a NaN never enters the maximum, whichever path runs. */
TEST(KvrKernels, MaximaIgnoreNaNOnBothSidesOfTheBlasHandOver)
{
    for (KVRint n : {7, kShort, kLong}) {
        // For n = 7 this is 4, with neighbours 3 and 5. The patterns write to big - 1 and big + 1,
        // so n must be at least 5; for n = 4 big + 1 would already be past the end.
        KVRint big = n / 2 + 1; /* position of the largest magnitude */
        std::vector<std::pair<std::string, std::function<void(std::vector<double> &)>>> pats = {
            {"NaN first", [](std::vector<double> &x) { x[0] = kNaN; }},
            {"NaN first and last", [n](std::vector<double> &x) { x[0] = x[n - 1] = kNaN; }},
            {"all NaN", [n](std::vector<double> &x) { std::fill(x.begin(), x.begin() + n, kNaN); }},
            {"NaN before the largest", [big](std::vector<double> &x) { x[big - 1] = kNaN; }},
            {"NaN after the largest", [big](std::vector<double> &x) { x[big + 1] = kNaN; }},
            {"NaN around the largest, first too",
             [big](std::vector<double> &x) { x[0] = x[big - 1] = x[big + 1] = -kNaN; }},
            {"every third NaN",
             [n](std::vector<double> &x) { for (KVRint j = 0; j < n; j += 3) x[j] = kNaN; }},
            {"NaN and infinity", [big](std::vector<double> &x) { x[0] = kNaN; x[big + 1] = -kInf; }},
            {"only the largest is a number",
             [n, big](std::vector<double> &x) {
                 for (KVRint j = 0; j < n; j++) if (j != big) x[j] = kNaN;
             }},
        };
        for (auto &pat : pats) {
            SCOPED_TRACE(pat.first + ", n = " + std::to_string(n));
            std::vector<double> x(n);
            std::mt19937 gen(99);
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            for (double &v : x) v = u(gen);
            // All other elements lie in [-1, 1), so this is the only largest magnitude until the
            // pattern is applied, and being negative it also tests the absolute value.
            x[big] = -5.0;
            pat.second(x);
            // Computed after the pattern, which may remove the -5. "every third NaN" spares
            // position 4 for n = 7 but hits 500001 = 3 * 166667 for n = 1000000. With all NaN the
            // maximum is 0, and with the infinity it is infinite.
            double m = ref_absmax(x.data(), n);
            EXPECT_TRUE(same(kvr_sup_normx(x.data(), n), m, 0.0));
            std::vector<double> w(n), z = x;
            EXPECT_TRUE(same(kvr_scale_max(w.data(), x.data(), 1.0, n), m, 0.0));
            EXPECT_TRUE(same(kvr_scale_max(w.data(), x.data(), -3.0, n), m, 0.0));
            // Here x is the direction, so m is still expected, whatever the earlier calls left in
            // w, NaN included.
            EXPECT_TRUE(same(kvr_step_max(w.data(), w.data(), x.data(), 0.5, n), m, 0.0));
            // The order matters: factor 1 must leave z equal to x, so the next call finds the same
            // maximum and then doubles z. The loop below compares with 2 x and would expose a
            // change made by either call.
            EXPECT_TRUE(same(kvr_scale_max(z.data(), z.data(), 1.0, n), m, 0.0));
            EXPECT_TRUE(same(kvr_scale_max(z.data(), z.data(), 2.0, n), m, 0.0));
            for (KVRint j = 0; j < n; j++)
                if (!same(z[j], 2.0 * x[j], 0.0)) {
                    ADD_FAILURE() << "in-place scaling wrong at " << j;
                    break;
                }
        }
    }
}

TEST(KvrKernels, SmallCasesByHand)
{
    const double a[] = {1.0, kNaN, -3.0};
    EXPECT_EQ(kvr_sup_normx(a, 3), 3.0);
    const double nn[] = {kNaN, kNaN};
    EXPECT_EQ(kvr_sup_normx(nn, 2), 0.0);

    double xy[] = {1.0, -4.0};
    // The maximum is that of the old values, 4, although the array holds 2 and -8 afterwards.
    EXPECT_EQ(kvr_scale_max(xy, xy, 2.0, 2), 4.0);
    EXPECT_EQ(xy[0], 2.0);
    EXPECT_EQ(xy[1], -8.0);

    const double d[] = {2.0, -6.0}, x0[] = {1.0, 1.0};
    double xn[2];
    EXPECT_EQ(kvr_step_max(xn, x0, d, 0.5, 2), 6.0); /* |d|, not |alpha d| */
    EXPECT_EQ(xn[0], 2.0);
    EXPECT_EQ(xn[1], -2.0);

    /* sign change: +0 becomes -0 (and -0 becomes +0) */
    const double zy[] = {0.0, -0.0, 3.0};
    double zx[3];
    kvr_scale(zx, zy, -1.0, 3);
    // The sign bit has to be read directly, because -0 and +0 compare equal. Computing 0 - y
    // instead of -1 * y would give +0 for the first element and fail here.
    EXPECT_TRUE(std::signbit(zx[0]));
    EXPECT_FALSE(std::signbit(zx[1]));
    EXPECT_EQ(zx[2], -3.0);
    EXPECT_EQ(kvr_scale_max(zx, zy, -1.0, 3), 3.0);
    EXPECT_TRUE(std::signbit(zx[0]));

    // Written as a subtraction because 2147483648 does not fit an int. The value lies one below
    // the start value of kvr_supi, so in s1 only -5 can raise the maximum.
    const KVRint s1[] = {-5, -2147483647 - 1};
    EXPECT_EQ(kvr_supi(s1, 2), -5);
    const KVRint s2[] = {-2147483647 - 1};
    EXPECT_EQ(kvr_supi(s2, 1), -2147483647); /* the start value stays */
    const KVRint s3[] = {-2147483647, 2147483647, 0};
    EXPECT_EQ(kvr_supi(s3, 3), 2147483647);

    const double ones[] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(kvr_dot(ones, ones, 7), 7.0);
}

TEST(KvrKernels, DotSumsSinglesThenGroupsOfFive)
{
    /* n = 7: the two leading products are added to t singly, then the group
     * ((((1e16 + 1) - 1e16) + 1) + 1) = 2 is formed and added: 4.  Summing
     * left to right would give 6 (1e16 + 3 rounds to 1e16 + 4). */
    const double x[] = {1, 1, 1e16, 1, -1e16, 1, 1};
    const double one[] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(kvr_dot(x, one, 7), 4.0);
    // Exchanging the operands leaves every product unchanged, so the grouping must give the same
    // sum.
    EXPECT_EQ(kvr_dot(one, x, 7), 4.0);
    /* n = 5: one group, (((1e16 + 1) - 1e16) + 1) + 1 = 2; n = 6 with a
     * leading 1: 1 + 2 = 3. */
    EXPECT_EQ(kvr_dot(x + 2, one, 5), 2.0);
    // Here the order shows again: from left to right the leading 1 is lost in 1e16 and the sum
    // would be 2, not 3.
    EXPECT_EQ(kvr_dot(x + 1, one, 6), 3.0);
}

} // namespace
