/* ========================================================================== */
/* kvr_matrix_test.cpp: dense and triplet converters, transpose, column sort  */
/* and matrix check, against dense references, with their messages and every */
/* out-of-memory path.                                                        */
/* ========================================================================== */

#include "kvr_test_util.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/* A compressed-column matrix copied out of library arrays; `null_*` record
 * which of the three arrays were null. */
struct Csc {
    // For n columns, p has n + 1 starts, and column j owns the entries p[j] up to but not
    // including p[j + 1] of i and x. The last start is therefore the number of entries.
    std::vector<KVRint> p, i;
    std::vector<double> x;
    // The defaults make a plain Csc() stand for a result in which a converter handed back no
    // array, and tests pass it as the expected value in exactly that sense.
    bool null_p = true, null_i = true, null_x = true;
};

/* Copy the result of a converter and release its arrays. */
Csc take(KVRint *Ap, KVRint *Ai, double *Ax, KVRint ncol)
{
    Csc c;
    c.null_p = Ap == nullptr;
    c.null_i = Ai == nullptr;
    c.null_x = Ax == nullptr;
    // The entry count exists only in the last column start, so without Ap the sizes of the other
    // two arrays are unknown. They are then recorded as null or not and released without being
    // copied.
    if (Ap) {
        c.p.assign(Ap, Ap + ncol + 1);
        KVRint nz = Ap[ncol];
        if (Ai) c.i.assign(Ai, Ai + nz);
        if (Ax) c.x.assign(Ax, Ax + nz);
    }
    // The arrays belong to the caller once a converter returns. They are released here on every
    // path, so a test that goes through take can compare live block counts without further
    // cleanup.
    kvr_free(Ap);
    kvr_free(Ai);
    kvr_free(Ax);
    return c;
}

/* Columns as lists of (row, value), the form the references are built in. */
using Column = std::vector<std::pair<KVRint, double>>;

// Flattens the column lists in order, closing each column with the running entry count. For
// example, lists of length 0, 1 and 1 give starts 0, 0, 1, 2. The order inside a column is kept as
// given, so a reference also fixes the order of entries and not just their set.
Csc from_columns(const std::vector<Column> &cols)
{
    Csc c;
    c.null_p = false;
    c.p.push_back(0);
    for (const Column &col : cols) {
        for (auto &e : col) {
            c.i.push_back(e.first);
            c.x.push_back(e.second);
        }
        c.p.push_back((KVRint)c.i.size());
    }
    // A matrix with columns but no entries is expected to have its starts and no index or value
    // array. Tests that expect null starts as well must substitute Csc() for this result.
    c.null_i = c.null_x = c.i.empty();
    return c;
}

// Bitwise-minded equality for values that plain == treats badly: two NaNs match each other
// whatever their payload, and 0.0 does not match -0.0, although == calls those equal.
bool same_value(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

void expect_same(const Csc &got, const Csc &want)
{
    EXPECT_EQ(got.null_p, want.null_p);
    EXPECT_EQ(got.null_i, want.null_i);
    EXPECT_EQ(got.null_x, want.null_x);
    EXPECT_EQ(got.p, want.p);
    EXPECT_EQ(got.i, want.i);
    // This one is an ASSERT because the loop below indexes want.x with positions of got.x. It
    // leaves only this helper, so the calling test continues after a size mismatch.
    ASSERT_EQ(got.x.size(), want.x.size());
    for (size_t k = 0; k < got.x.size(); k++)
        EXPECT_TRUE(same_value(got.x[k], want.x[k])) << k << ": " << got.x[k] << " " << want.x[k];
}

/* Checks that every forced allocation failure of `call` gives 901, releases
 * every block and leaves `outputs_null` true, and that the run after the
 * last request succeeds.  `call` returns the status. */
void check_every_failure(const std::function<int()> &call,
                         const std::function<bool()> &outputs_null,
                         const std::function<void()> &release)
{
    // The baseline is taken before anything runs, since the test may already hold blocks. A first
    // run without a forced failure counts the requests, and its results must be released before
    // the live count can be compared with the baseline.
    long live = kvr_test_live_blocks();
    long nalloc = kvr_count_allocs([&] { call(); });
    release();
    ASSERT_EQ(kvr_test_live_blocks(), live);
    // With no requests the loop below would try only the succeeding run and prove nothing about
    // failures, so a zero count is itself reported.
    ASSERT_GT(nalloc, 0);
    // With 3 counted requests, k = 1, 2 and 3 must each fail, and k = 4 names a request that is
    // never made, so that run must get through. This relies on call making the same requests every
    // time, which is why callers reset their inputs inside it.
    for (long k = 1; k <= nalloc + 1; k++) {
        SCOPED_TRACE("failing request " + std::to_string(k));
        kvr_test_fail_at(k);
        int st = call();
        // Injection is switched off before the checks, so that an armed failure cannot carry over
        // into the release or the next round.
        kvr_test_fail_at(0);
        if (k <= nalloc) {
            // release is deliberately not called here. The callee has to have freed its partial
            // work itself, and the live count would show a block left behind.
            EXPECT_EQ(st, 901);
            EXPECT_TRUE(outputs_null());
            EXPECT_EQ(kvr_test_live_blocks(), live);
        } else {
            // Any status but 901 is accepted, because this helper is concerned with memory alone.
            // The converted contents are compared with references in other tests.
            EXPECT_NE(st, 901);
            release();
            EXPECT_EQ(kvr_test_live_blocks(), live);
        }
    }
}

/* ------------------------------------------------------------------ dense */

/* Reference: the elements that are not exactly zero, column by column. */
Csc dense_reference(const std::vector<double> &A, KVRint nrow, KVRint ncol, bool by_rows)
{
    std::vector<Column> cols(ncol);
    for (KVRint j = 0; j < ncol; j++)
        for (KVRint i = 0; i < nrow; i++) {
            // In a 2 by 3 matrix, element (1, 0) is at 1 * 3 + 0 = 3 when stored by rows and at 0
            // * 2 + 1 = 1 when stored by columns. The cast makes the product a size_t, so it is
            // not limited to the range of KVRint.
            double v = by_rows ? A[(size_t)i * ncol + j] : A[(size_t)j * nrow + i];
            // The comparison is false for NaN, which is therefore kept, and true for -0.0, which
            // is dropped like 0.0. Rows are visited in increasing order, so the reference columns
            // are sorted.
            if (!(v == 0.0)) cols[j].push_back({i, v});
        }
    return from_columns(cols);
}

struct DenseRun {
    int status;
    std::string out;
    Csc c;
};

DenseRun run_dense(const double *A, KVRint nrow, KVRint ncol, int by_rows)
{
    // The outputs start as a non-null dummy address, so a null seen afterwards was written by the
    // converter. This also means the converter must set all three on every path, because take
    // would otherwise dereference or free the dummy.
    KVRint *Ap = (KVRint *)1, *Ai = (KVRint *)1;
    double *Ax = (double *)1;
    DenseRun r;
    r.out = kvr_capture([&] { r.status = kvr_convert_dense_to_sparse(&Ap, &Ai, &Ax, A, nrow, ncol, by_rows); });
    // The column count locates the last start in Ap. A negative count is replaced by 0 so that a
    // non-null Ap would not be read at a negative index.
    r.c = take(Ap, Ai, Ax, ncol < 0 ? 0 : ncol);
    return r;
}

TEST(KvrDense, AgainstReferenceInBothLayouts)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::uniform_int_distribution<int> kind(0, 9);
    // Single rows and columns, both rectangular shapes and matrices with no rows or no columns are
    // covered. For 3 by 0 the column layout still yields one start, 0, while the row layout yields
    // three nulls.
    const KVRint dims[][2] = {{1, 1}, {5, 4}, {4, 5}, {7, 1}, {1, 7}, {0, 3}, {3, 0}, {30, 20}};
    for (auto &dm : dims) {
        KVRint nrow = dm[0], ncol = dm[1];
        std::vector<double> A((size_t)nrow * ncol);
        for (double &v : A) {
            int k = kind(gen);
            // Of the ten equally likely kinds, 0 to 2 give 0.0, 3 gives -0.0, 4 gives NaN, 5 gives
            // minus infinity and 6 to 9 give an ordinary number. About four elements in ten must
            // therefore be dropped.
            v = k < 3 ? 0.0 : k == 3 ? -0.0 : k == 4 ? kNaN : k == 5 ? -kInf : u(gen);
        }
        for (int by_rows : {0, 1}) {
            SCOPED_TRACE(std::to_string(nrow) + " by " + std::to_string(ncol) +
                         (by_rows ? " by rows" : " by columns"));
            Csc want = dense_reference(A, nrow, ncol, by_rows);
            if (want.i.empty() && by_rows) want = Csc(); /* no entries: three nulls */
            DenseRun r = run_dense(A.data(), nrow, ncol, by_rows);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            expect_same(r.c, want);
        }
        /* the same matrix stored the other way gives the same result */
        std::vector<double> At(A.size());
        // A is read by rows here and written out by columns, so both runs below describe one and
        // the same matrix through different code paths of the converter.
        for (KVRint i = 0; i < nrow; i++)
            for (KVRint j = 0; j < ncol; j++) At[(size_t)j * nrow + i] = A[(size_t)i * ncol + j];
        DenseRun a = run_dense(A.data(), nrow, ncol, 1), b = run_dense(At.data(), nrow, ncol, 0);
        // Without entries the row layout returns null starts and the column layout does not, so
        // the two results are comparable only when the first has starts.
        if (!a.c.null_p) expect_same(a.c, b.c);
    }
}

TEST(KvrDense, ZerosDroppedNaNKept)
{
    /* by columns: column 0 = (-0, NaN), column 1 = (0, inf) */
    const double A[] = {-0.0, kNaN, 0.0, kInf};
    DenseRun r = run_dense(A, 2, 2, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.c.p, (std::vector<KVRint>{0, 1, 2}));
    // Each column loses its row 0 element and keeps its row 1 element, which is why the same row
    // index appears twice.
    EXPECT_EQ(r.c.i, (std::vector<KVRint>{1, 1}));
    ASSERT_EQ(r.c.x.size(), 2u);
    EXPECT_TRUE(std::isnan(r.c.x[0]));
    EXPECT_EQ(r.c.x[1], kInf);
}

TEST(KvrDense, AllZero)
{
    const double Z[] = {0.0, -0.0, 0.0, 0.0, -0.0, 0.0};
    // The same six zeros give different shapes of result: three nulls when read by rows, but four
    // starts for the three columns when read by columns. Code that consumes a result has to accept
    // both forms.
    DenseRun rows = run_dense(Z, 2, 3, 1);
    EXPECT_EQ(rows.status, 0);
    expect_same(rows.c, Csc()); /* three nulls */
    DenseRun cols = run_dense(Z, 2, 3, 0);
    EXPECT_EQ(cols.status, 0);
    EXPECT_FALSE(cols.c.null_p);
    EXPECT_EQ(cols.c.p, (std::vector<KVRint>{0, 0, 0, 0}));
    EXPECT_TRUE(cols.c.null_i && cols.c.null_x);
}

TEST(KvrDense, MissingDimension)
{
    const char *msg = "\nWhen converting a dense matrix to a sparse matrix, it\n"
                      "was found that either the number of rows or the number\n"
                      "of columns was not provided.\n";
    const double A[] = {1.0, 2.0};
    // The value -1 marks a dimension as not provided, and either one alone is enough for status
    // 902. The outputs must still be set to null.
    const KVRint dims[][2] = {{-1, 2}, {2, -1}, {-1, -1}};
    for (auto &dm : dims)
        for (int by_rows : {0, 1}) {
            long live = kvr_test_live_blocks();
            DenseRun r = run_dense(A, dm[0], dm[1], by_rows);
            EXPECT_EQ(r.status, 902);
            EXPECT_EQ(r.out, msg);
            EXPECT_TRUE(r.c.null_p && r.c.null_i && r.c.null_x);
            EXPECT_EQ(kvr_test_live_blocks(), live);
        }
}

TEST(KvrDense, RowCountBelowMinusOneSeesNoElements)
{
    // Only -1 counts as missing. With -4 rows the conversion goes ahead over an empty row range,
    // and the null matrix pointer shows that no element is read: two columns by columns give
    // starts 0, 0, 0.
    DenseRun cols = run_dense(nullptr, -4, 2, 0);
    EXPECT_EQ(cols.status, 0);
    EXPECT_EQ(cols.c.p, (std::vector<KVRint>{0, 0, 0}));
    EXPECT_TRUE(cols.c.null_i && cols.c.null_x);
    DenseRun rows = run_dense(nullptr, -4, 2, 1);
    EXPECT_EQ(rows.status, 0);
    EXPECT_TRUE(rows.c.null_p && rows.c.null_i && rows.c.null_x);
}

TEST(KvrDense, ColumnStartsBeyondTheIndexRange)
{
    /* INT32_MAX columns need INT32_MAX + 1 starts: not representable. */
    long live = kvr_test_live_blocks();
    // There are no rows and hence no elements, so the failure comes from the number of starts
    // alone. It is reported as 901 without a message, in contrast to the 902 for a missing
    // dimension.
    for (int by_rows : {0, 1}) {
        DenseRun r = run_dense(nullptr, 0, INT32_MAX, by_rows);
        EXPECT_EQ(r.status, 901);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(kvr_test_live_blocks(), live);
}

TEST(KvrDense, EveryAllocationFailureReleasesEverything)
{
    // Both readings of this 2 by 3 array contain four nonzeros, so a successful run has to provide
    // the starts, the row indices and the values in either layout.
    const double A[] = {1, 0, 2, 0, 3, 4};
    for (int by_rows : {0, 1}) {
        KVRint *Ap, *Ai;
        double *Ax;
        // The three lambdas share the pointers by reference: the first lets the converter write
        // them, the second inspects them after a failure, and the third uses take purely to free
        // them, discarding the copy.
        check_every_failure(
            [&] { return kvr_convert_dense_to_sparse(&Ap, &Ai, &Ax, A, 2, 3, by_rows); },
            [&] { return Ap == nullptr && Ai == nullptr && Ax == nullptr; },
            [&] { take(Ap, Ai, Ax, 3); });
    }
}

/* ---------------------------------------------------------------- triples */

struct Triples {
    // The arrays run in parallel: entry l is the value x[l] at row i[l] and column j[l]. The same
    // position may occur more than once.
    std::vector<KVRint> i, j;
    std::vector<double> x;
};

/* Reference: each triple that is not an exact zero goes to its column in
 * input order, a symmetric off-diagonal one also to the mirror column; with
 * order_cols every column is then sorted stably by row. */
Csc triple_reference(const Triples &t, KVRint ncol, bool order_cols, bool sym)
{
    // Indices are used unchecked, so ncol must exceed every column index of a nonzero triple and,
    // with sym, every row index too. Repeated positions stay separate entries and are not summed.
    std::vector<Column> cols(ncol);
    for (size_t l = 0; l < t.x.size(); l++) {
        if (t.x[l] == 0.0) continue;
        cols[t.j[l]].push_back({t.i[l], t.x[l]});
        // A symmetric triple (5, 1) is entered as row 5 of column 1 and again as row 1 of column
        // 5. A diagonal one is its own mirror and must be entered only once.
        if (sym && t.i[l] != t.j[l]) cols[t.i[l]].push_back({t.j[l], t.x[l]});
    }
    if (order_cols)
        for (Column &c : cols)
            std::stable_sort(c.begin(), c.end(),
                             [](const std::pair<KVRint, double> &a,
                                const std::pair<KVRint, double> &b) { return a.first < b.first; });
    return from_columns(cols);
}

struct TripleRun {
    int status;
    std::string out;
    // These go in as the requested counts and come out as whatever the converter left there, so
    // tests can check both inferred and untouched values.
    KVRint nrow, ncol;
    Csc c;
};

TripleRun run_triples(KVRint nrow, KVRint ncol, const KVRint *Ti, const KVRint *Tj,
                      const double *Tx, KVRint nnz, int order_cols, int sym)
{
    KVRint *Ap = (KVRint *)1, *Ai = (KVRint *)1;
    double *Ax = (double *)1;
    TripleRun r;
    r.nrow = nrow;
    r.ncol = ncol;
    r.out = kvr_capture([&] {
        r.status = kvr_convert_triple_to_sparse(&Ap, &Ai, &Ax, &r.nrow, &r.ncol, Ti, Tj, Tx, nnz,
                                                order_cols, sym);
    });
    // The count is read after the call because -1 may have been replaced by an inferred value, and
    // that value locates the last start. It can still be -1 after a failure, hence the lower limit
    // of 0.
    r.c = take(Ap, Ai, Ax, r.ncol < 0 ? 0 : r.ncol);
    return r;
}

TripleRun run_triples(KVRint nrow, KVRint ncol, const Triples &t, int order_cols, int sym)
{
    return run_triples(nrow, ncol, t.i.data(), t.j.data(), t.x.data(), (KVRint)t.x.size(),
                       order_cols, sym);
}

const std::string kZeroMsg =
    "When converting a matrix from triples format to sparse\n"
    "matrix format, it was found that one or more matrix\n"
    "elements in triples format were zero. These zeros were\n"
    "ignored\n";
const std::string kNnzMsg =
    "\nWhen converting a matrix in triples format to a sparse\n"
    "matrix, it was found that the number of nonzeros Tnz for\n"
    "the triples was negative.";
const std::string kColNegMsg =
    "\nWhen converting a matrix from triples format to sparse\n"
    "format, a column index was negative.";
const std::string kRowNegMsg =
    "\nWhen converting a matrix from triples format to sparse\n"
    "format, a row index was negative.";
// The index is a long, as are the counts in rows_msg, because a needed row count is the largest
// index plus one: INT32_MAX gives 2147483648, which a 32-bit index type cannot hold.
std::string col_big_msg(long j)
{
    return "\nWhen converting a matrix from triples format to sparse\n"
           "format, a column index " +
           std::to_string(j) +
           " exceeded the number of\n"
           "columns of the input matrix. NOTE: The software employs\n"
           "C indexing where the first row and column is 0\n";
}
std::string rows_msg(long given, long needed)
{
    return "When converting a matrix from triples format to a sparse\n"
           "matrix, it was found that the number of rows = " +
           std::to_string(given) +
           " was\n"
           "less than the number of rows = " +
           std::to_string(needed) + " of the input matrix.\n";
}

TEST(KvrTriples, RandomAgainstReference)
{
    std::mt19937 gen(42);
    for (int trial = 0; trial < 200; trial++) {
        // The three flags change every 1, 2 and 4 trials, so any eight consecutive trials cover
        // all combinations. Trial 5, for instance, is symmetric, unsorted and inferred.
        bool sym = trial % 2, order_cols = (trial / 2) % 2, infer = (trial / 4) % 2;
        KVRint m = 1 + trial % 9, n = 1 + (trial * 7) % 11;
        // A mirrored entry swaps row and column, so both ranges must be equal for it to stay
        // inside the matrix.
        if (sym) m = n = std::max(m, n);
        KVRint nnz = 1 + (KVRint)(gen() % 40);
        Triples t;
        bool zero = false;
        KVRint maxi = -1, maxj = -1;
        for (KVRint l = 0; l < nnz; l++) {
            KVRint i = (KVRint)(gen() % m), j = (KVRint)(gen() % n);
            // Copying the previous position makes adjacent duplicates common even in larger
            // matrices. They must survive as separate entries, in input order when the column is
            // sorted.
            if (l > 0 && gen() % 5 == 0) { /* a repeated position */
                i = t.i[l - 1];
                j = t.j[l - 1];
            }
            int k = (int)(gen() % 12);
            // A whole number minus 500.5 is never zero, the nearest values being -0.5 and 0.5.
            // Zeros therefore come only from kinds 0 and 1, and the flag below is exact.
            double v = k == 0 ? 0.0 : k == 1 ? -0.0 : k == 2 ? kNaN : (double)(gen() % 1000) - 500.5;
            zero |= (v == 0.0);
            t.i.push_back(i);
            t.j.push_back(j);
            t.x.push_back(v);
            maxi = std::max(maxi, i);
            maxj = std::max(maxj, j);
        }
        // Every triple counts towards the needed size, including zeros that are later dropped. In
        // the symmetric case the largest row index also bounds the columns and the largest column
        // index the rows.
        KVRint need_rows = (sym ? std::max(maxi, maxj) : maxi) + 1;
        KVRint need_cols = (sym ? std::max(maxi, maxj) : maxj) + 1;
        // Given counts are either exact or slightly too large, which adds trailing empty columns
        // that must still have starts.
        KVRint nrow = infer ? -1 : need_rows + (trial % 3);
        KVRint ncol = infer ? -1 : need_cols + (trial % 2);
        SCOPED_TRACE("trial " + std::to_string(trial));
        TripleRun r = run_triples(nrow, ncol, t, order_cols, sym);
        KVRint want_cols = infer ? need_cols : ncol;
        EXPECT_EQ(r.nrow, infer ? need_rows : nrow);
        EXPECT_EQ(r.ncol, want_cols);
        Csc want = triple_reference(t, want_cols, order_cols, sym);
        // Dropped zeros raise the status to 903 only if some entry remains. When every value was
        // zero the status is 0, although the message on the next line is printed all the same.
        EXPECT_EQ(r.status, want.i.empty() ? 0 : zero ? 903 : 0);
        EXPECT_EQ(r.out, zero ? kZeroMsg : "");
        expect_same(r.c, want);
    }
}

TEST(KvrTriples, NothingToConvert)
{
    const KVRint Ti[] = {0}, Tj[] = {0};
    const double Tx[] = {1.0};
    struct {
        KVRint nrow, ncol, nnz;
        const KVRint *i, *j;
        const double *x;
    } cases[] = {{3, 3, 0, Ti, Tj, Tx},       {0, 3, 1, Ti, Tj, Tx},      {3, 0, 1, Ti, Tj, Tx},
                 {3, 3, 1, nullptr, Tj, Tx},  {3, 3, 1, Ti, nullptr, Tx}, {3, 3, 1, Ti, Tj, nullptr},
                 {0, 3, -1, Ti, Tj, Tx}};
    // These inputs end in success with null outputs, untouched counts and no message. The last
    // case has both zero rows and a negative number of triples, and the zero dimension wins: the
    // result is 0 and not 902.
    for (auto &c : cases) {
        TripleRun r = run_triples(c.nrow, c.ncol, c.i, c.j, c.x, c.nnz, 1, 1);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.c.null_p && r.c.null_i && r.c.null_x);
        EXPECT_EQ(r.nrow, c.nrow);
        EXPECT_EQ(r.ncol, c.ncol);
    }
}

TEST(KvrTriples, BadInputMessages)
{
    const KVRint BIG = INT32_MAX;
    // The cases pin the order of the checks. Triples are examined one at a time, so a bad row in
    // the first beats a bad column in the second. Within a triple the column comes first, then the
    // row, then the mirror column. The row total is compared only after all triples, so a zero
    // message can precede it.
    struct Case {
        const char *what;
        KVRint nrow, ncol;
        Triples t;
        int sym;
        int status;
        std::string out;
    } cases[] = {
        {"negative column", -1, -1, {{0, 0}, {0, -1}, {1, 1}}, 0, 902, kColNegMsg},
        {"column too large", -1, 3, {{0, 0}, {1, 3}, {1, 1}}, 0, 902, col_big_msg(3)},
        {"negative row", -1, -1, {{0, -1}, {0, 0}, {1, 1}}, 0, 902, kRowNegMsg},
        {"first triple decides (row)", -1, 3, {{-1, 0}, {0, -2}, {1, 1}}, 0, 902, kRowNegMsg},
        {"first triple decides (column)", -1, 3, {{0, -1}, {5, 0}, {1, 1}}, 0, 902, col_big_msg(5)},
        {"column before row, negative", -1, -1, {{-1}, {-1}, {1}}, 0, 902, kColNegMsg},
        {"column before row, too large", -1, 2, {{-1}, {2}, {1}}, 0, 902, col_big_msg(2)},
        {"mirror column too large", 10, 3, {{5}, {1}, {1}}, 1, 902, col_big_msg(5)},
        {"row checked before the mirror", -1, -1, {{-2}, {1}, {1}}, 1, 902, kRowNegMsg},
        {"zero value still checked", -1, -1, {{0}, {-3}, {0.0}}, 0, 902, kColNegMsg},
        {"too few rows", 2, -1, {{5}, {0}, {1}}, 0, 902, rows_msg(2, 6)},
        {"zeros and too few rows", 2, -1, {{5, 0}, {0, 0}, {0.0, 1}}, 0, 902,
         kZeroMsg + rows_msg(2, 6)},
        {"mirror raises the row count", 2, 6, {{0}, {5}, {1}}, 1, 902, rows_msg(2, 6)},
        {"largest row index, rows given", 5, -1, {{BIG}, {0}, {1}}, 0, 902,
         rows_msg(5, 2147483648L)},
        {"largest row index, rows inferred", -1, -1, {{BIG}, {0}, {1}}, 0, 901, ""},
        {"columns beyond the index range", -1, -1, {{0}, {BIG - 1}, {1}}, 0, 901, ""},
        {"largest column index", -1, -1, {{0}, {BIG}, {1}}, 0, 901, ""},
        {"largest column count", -1, BIG, {{0}, {0}, {1}}, 0, 901, ""},
        {"symmetric, row sets the columns", -1, -1, {{BIG - 1}, {0}, {1}}, 1, 901, ""},
    };
    // The cases near BIG separate two outcomes. With 5 rows given, row index BIG is an ordinary
    // mismatch and is reported with 2147483648 needed rows. Where a size has to be formed that
    // does not fit the index type, the result is a silent 901.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        long live = kvr_test_live_blocks();
        TripleRun r = run_triples(c.nrow, c.ncol, c.t, 1, c.sym);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.c.null_p && r.c.null_i && r.c.null_x);
        // The row count stays as the caller gave it on failure, even when it was -1 and rows had
        // already been seen.
        EXPECT_EQ(r.nrow, c.nrow);
        EXPECT_EQ(kvr_test_live_blocks(), live);
    }
    /* a negative count, with and without entries behind it */
    const KVRint Ti[] = {0}, Tj[] = {0};
    const double Tx[] = {1.0};
    // A negative count is an error when the dimensions are merely unknown, unlike the zero-row
    // case in the previous test. INT32_MIN is included because its negation does not fit a 32-bit
    // integer.
    for (KVRint nnz : {-1, INT32_MIN}) {
        TripleRun r = run_triples(-1, -1, Ti, Tj, Tx, nnz, 0, 0);
        EXPECT_EQ(r.status, 902);
        EXPECT_EQ(r.out, kNnzMsg);
        EXPECT_TRUE(r.c.null_p);
    }
}

TEST(KvrTriples, DimensionInference)
{
    // The largest row index is 3 and the largest column index 2, giving 4 rows and 3 columns.
    // Column 0 is empty, so the starts are 0, 0, 1, 2.
    TripleRun a = run_triples(-1, -1, Triples{{0, 3}, {2, 1}, {1, 2}}, 0, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.nrow, 4);
    EXPECT_EQ(a.ncol, 3);
    expect_same(a.c, from_columns({{}, {{3, 2.0}}, {{0, 1.0}}}));

    /* symmetric: one entry below the diagonal stands for two */
    TripleRun s = run_triples(-1, -1, Triples{{5}, {1}, {-7.5}}, 1, 1);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.nrow, 6);
    EXPECT_EQ(s.ncol, 6);
    expect_same(s.c, from_columns({{}, {{5, -7.5}}, {}, {}, {}, {{1, -7.5}}}));

    /* a dropped zero at (9, 9) still sets both counts to 10 */
    TripleRun z = run_triples(-1, -1, Triples{{0, 9}, {0, 9}, {1.0, 0.0}}, 1, 0);
    EXPECT_EQ(z.status, 903);
    EXPECT_EQ(z.out, kZeroMsg);
    EXPECT_EQ(z.nrow, 10);
    EXPECT_EQ(z.ncol, 10);
    std::vector<Column> zc(10);
    zc[0] = {{0, 1.0}};
    expect_same(z.c, from_columns(zc));

    /* only one count given: the other is inferred */
    TripleRun g = run_triples(7, -1, Triples{{1}, {2}, {3.0}}, 0, 0);
    // A given count is kept as it is and not reduced to what the triples need: row index 1 would
    // require only 2 rows.
    EXPECT_EQ(g.nrow, 7);
    EXPECT_EQ(g.ncol, 3);
    TripleRun h = run_triples(-1, 5, Triples{{1}, {2}, {3.0}}, 0, 0);
    EXPECT_EQ(h.nrow, 2);
    EXPECT_EQ(h.ncol, 5);
}

TEST(KvrTriples, OrderColumns)
{
    Triples t{{1, 0}, {0, 0}, {2.0, 3.0}};
    // The entries arrive as row 1, then row 0. Sorting swaps each value together with its row
    // index, whereas without the flag the input order is part of the expected result.
    TripleRun sorted = run_triples(-1, -1, t, 1, 0);
    expect_same(sorted.c, from_columns({{{0, 3.0}, {1, 2.0}}}));
    TripleRun kept = run_triples(-1, -1, t, 0, 0);
    expect_same(kept.c, from_columns({{{1, 2.0}, {0, 3.0}}}));

    /* a repeated position: two entries, adjacent after the sort and in
     * input order, which the matrix check then rejects */
    Triples d{{2, 0, 2}, {0, 0, 0}, {1.0, 5.0, 4.0}};
    TripleRun r = run_triples(-1, -1, d, 1, 0);
    // The converter accepts duplicates with status 0 and leaves both in place. Callers that need
    // distinct positions have to find this out through the matrix check, as below.
    EXPECT_EQ(r.status, 0);
    expect_same(r.c, from_columns({{{0, 5.0}, {2, 1.0}, {2, 4.0}}}));
    std::string out = kvr_capture([&] {
        EXPECT_EQ(kvr_check_matrix(r.c.p.data(), r.c.i.data(), r.c.x.data(), 1), 902);
    });
    EXPECT_EQ(out, "\nIn check_matrix, the row indices for\n"
                   "column 0 are not strictly increasing. Either a\n"
                   "row index repeats or the row indices for the column\n"
                   "are not sorted in increasing order.\n\n");
}

TEST(KvrTriples, AllZero)
{
    // The symmetric flag makes the largest index of either kind, 3, set both counts to 4. The five
    // starts exist even though nothing was stored, unlike the three nulls for input with nothing
    // to convert.
    TripleRun r = run_triples(-1, -1, Triples{{0, 3}, {2, 1}, {0.0, -0.0}}, 1, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kZeroMsg);
    EXPECT_EQ(r.nrow, 4);
    EXPECT_EQ(r.ncol, 4);
    EXPECT_FALSE(r.c.null_p);
    EXPECT_EQ(r.c.p, (std::vector<KVRint>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(r.c.null_i && r.c.null_x);
}

TEST(KvrTriples, EveryAllocationFailureReleasesEverything)
{
    /* out of order, so the column sort and its allocations run too */
    Triples t{{3, 1, 0, 2, 1}, {0, 0, 0, 2, 1}, {1, 2, 3, 4, 5}};
    for (int sym : {0, 1}) {
        KVRint *Ap, *Ai, nrow, ncol;
        double *Ax;
        check_every_failure(
            [&] {
                // The counts are both input and output. Without this reset, runs after the first
                // would see the inferred values and no longer exercise the inference.
                nrow = -1;
                ncol = -1;
                return kvr_convert_triple_to_sparse(&Ap, &Ai, &Ax, &nrow, &ncol, t.i.data(), t.j.data(),
                                                    t.x.data(), 5, 1, sym);
            },
            [&] { return Ap == nullptr && Ai == nullptr && Ax == nullptr; },
            [&] { take(Ap, Ai, Ax, ncol); });
    }
}

TEST(KvrTriples, SortRowCountBeyondTheIndexRange)
{
    /* INT32_MAX rows: the column sort cannot form its row starts. */
    long live = kvr_test_live_blocks();
    // The conversion itself needs only one column, but rows 1 and 0 are out of order. Sorting them
    // needs INT32_MAX + 1 row starts, so the whole call fails with 901 and gives nothing back.
    TripleRun r = run_triples(INT32_MAX, -1, Triples{{1, 0}, {0, 0}, {1, 2}}, 1, 0);
    EXPECT_EQ(r.status, 901);
    EXPECT_TRUE(r.c.null_p && r.c.null_i && r.c.null_x);
    EXPECT_EQ(kvr_test_live_blocks(), live);
    /* in order already: no sort, no failure */
    TripleRun s = run_triples(INT32_MAX, -1, Triples{{0, 1}, {0, 0}, {1, 2}}, 1, 0);
    EXPECT_EQ(s.status, 0);
    expect_same(s.c, from_columns({{{0, 1.0}, {1, 2.0}}}));
}

/* ---------------------------------------------- transpose and column sort */

/* A random sparse matrix with distinct positions in random order within its
 * columns, nonzero values, and its dense form. */
struct Sparse {
    KVRint nrow, ncol;
    std::vector<KVRint> p, i;
    std::vector<double> x;
    std::vector<double> dense; /* by columns */
};

Sparse random_sparse(KVRint nrow, KVRint ncol, double density, std::mt19937 &gen)
{
    Sparse s{nrow, ncol, {0}, {}, {}, std::vector<double>((size_t)nrow * ncol, 0.0)};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (KVRint j = 0; j < ncol; j++) {
        std::vector<KVRint> rows;
        for (KVRint i = 0; i < nrow; i++)
            if (u(gen) < density) rows.push_back(i);
        // The shuffle leaves the rows of a column unsorted but distinct, so the transpose and sort
        // tests cannot pass merely because their input was already in order.
        std::shuffle(rows.begin(), rows.end(), gen);
        for (KVRint i : rows) {
            // Values are whole numbers from 1 to 100, so a zero in the dense form always means an
            // absent entry, and exact comparison is sound.
            double v = 1.0 + std::floor(u(gen) * 100);
            s.i.push_back(i);
            s.x.push_back(v);
            s.dense[(size_t)j * nrow + i] = v;
        }
        s.p.push_back((KVRint)s.i.size());
    }
    return s;
}

TEST(KvrTranspose, AgainstDenseTranspose)
{
    std::mt19937 gen(5);
    const KVRint dims[][2] = {{1, 1}, {6, 5}, {5, 6}, {10, 1}, {1, 10}, {40, 30}, {4, 0}};
    for (auto &dm : dims)
        for (double density : {0.0, 0.3, 1.0}) {
            Sparse a = random_sparse(dm[0], dm[1], density, gen);
            KVRint nz = a.p[a.ncol];
            // The -1 fill exposes elements that were never written. The extra element at the end
            // of Bi is a guard for writes past the last entry, and it also keeps the buffers
            // non-empty when there are no entries.
            std::vector<KVRint> Bp(a.nrow + 1, -1), Bi(nz + 1, -1), W(a.nrow, -1);
            std::vector<double> Bx(nz + 1, -1.0);
            kvr_transpose(Bp.data(), Bi.data(), Bx.data(), a.p.data(), a.i.data(), a.x.data(),
                          a.nrow, a.ncol, W.data());
            /* B = A': nrow columns whose dense form is the transpose */
            std::vector<Column> want(a.nrow);
            // Scanning j upwards lists each column of the transpose in increasing row order. The
            // test thus requires sorted output even though the columns of a are shuffled.
            for (KVRint i = 0; i < a.nrow; i++)
                for (KVRint j = 0; j < a.ncol; j++) {
                    double v = a.dense[(size_t)j * a.nrow + i];
                    if (v != 0.0) want[i].push_back({j, v});
                }
            Csc w = from_columns(want);
            EXPECT_EQ(std::vector<KVRint>(Bp.begin(), Bp.end()), w.p);
            EXPECT_EQ(std::vector<KVRint>(Bi.begin(), Bi.begin() + nz), w.i);
            EXPECT_EQ(std::vector<double>(Bx.begin(), Bx.begin() + nz), w.x);
            EXPECT_EQ(Bi[nz], -1); /* nothing beyond the entries */
            // After the call the work array holds the end of each output column, which equals the
            // start of the next one.
            for (KVRint i = 0; i < a.nrow; i++) EXPECT_EQ(W[i], Bp[i + 1]);
        }
}

TEST(KvrTranspose, RepeatedPositionsKeepTheirOrder)
{
    /* column 0: rows 2, 2 (values 1, 2); column 1: rows 2, 0 (3, 4) */
    const KVRint Ap[] = {0, 2, 4}, Ai[] = {2, 2, 2, 0};
    const double Ax[] = {1, 2, 3, 4};
    KVRint Bp[4], Bi[4], W[3];
    double Bx[4];
    kvr_transpose(Bp, Bi, Bx, Ap, Ai, Ax, 3, 2, W);
    // Row 0 holds one entry, row 1 none and row 2 three, so the starts are 0, 1, 1, 4. The two
    // entries from column 0 of row 2 keep values 1 and 2 in that order, which is what makes the
    // column sort stable for duplicates.
    EXPECT_EQ(std::vector<KVRint>(Bp, Bp + 4), (std::vector<KVRint>{0, 1, 1, 4}));
    EXPECT_EQ(std::vector<KVRint>(Bi, Bi + 4), (std::vector<KVRint>{1, 0, 0, 1}));
    EXPECT_EQ(std::vector<double>(Bx, Bx + 4), (std::vector<double>{4, 1, 2, 3}));
}

/* The column sort of a matrix with shuffled columns and some repeated
 * positions, against a stable sort of each column. */
TEST(KvrSortCols, AgainstStableSortOfEachColumn)
{
    std::mt19937 gen(11);
    for (int trial = 0; trial < 30; trial++) {
        KVRint nrow = 1 + trial % 13, ncol = 1 + (trial * 5) % 9;
        Sparse a = random_sparse(nrow, ncol, 0.5, gen);
        /* repeat a few entries in place, with new values */
        std::vector<Column> cols(ncol);
        for (KVRint j = 0; j < ncol; j++)
            for (KVRint p = a.p[j]; p < a.p[j + 1]; p++) {
                cols[j].push_back({a.i[p], a.x[p]});
                // The duplicate carries the negated value, so the two entries of a position can be
                // told apart and a swap of equal rows would be noticed.
                if (gen() % 4 == 0) cols[j].push_back({a.i[p], -a.x[p]});
            }
        // The unsorted input is captured before cols is sorted in place to form the reference.
        Csc in = from_columns(cols);
        for (auto &c : cols)
            std::stable_sort(c.begin(), c.end(), [](const std::pair<KVRint, double> &x,
                                                    const std::pair<KVRint, double> &y) {
                return x.first < y.first;
            });
        Csc want = from_columns(cols);
        // Passing three null work arrays makes the sort provide its own, and otherwise the caller
        // supplies nrow + 1 starts plus room for all entries. Both forms must give the same result
        // and leave no block allocated.
        for (bool own : {true, false}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + (own ? " own work" : " given work"));
            Csc got = in;
            KVRint nz = got.p[ncol];
            std::vector<KVRint> tp(nrow + 1), ti(nz + 1);
            std::vector<double> tx(nz + 1);
            long live = kvr_test_live_blocks();
            int st = own ? kvr_sort_cols(got.p.data(), got.i.data(), got.x.data(), nullptr, nullptr,
                                         nullptr, nrow, ncol)
                         : kvr_sort_cols(got.p.data(), got.i.data(), got.x.data(), tp.data(),
                                         ti.data(), tx.data(), nrow, ncol);
            EXPECT_EQ(st, 0);
            EXPECT_EQ(kvr_test_live_blocks(), live);
            expect_same(got, want);
        }
    }
}

TEST(KvrSortCols, EveryAllocationFailureReleasesEverything)
{
    // Column 0 has rows 2, 0, 1 with values 1, 2, 3, column 1 is empty, and column 2 has rows 3, 1
    // with values 4, 5. Sorted, the values read 2, 3, 1 and then 5, 4.
    const KVRint Ap0[] = {0, 3, 3, 5}, Ai0[] = {2, 0, 1, 3, 1};
    const double Ax0[] = {1, 2, 3, 4, 5};
    for (bool own : {true, false}) {
        KVRint Ap[4], Ai[5], tp[5], ti[5];
        double Ax[5], tx[5];
        // The sort overwrites its input, so each run has to start again from the unsorted data to
        // make the same requests.
        auto reset = [&] {
            std::copy(Ap0, Ap0 + 4, Ap);
            std::copy(Ai0, Ai0 + 5, Ai);
            std::copy(Ax0, Ax0 + 5, Ax);
        };
        // The helper insists on at least one request, so the sort is expected to allocate even
        // when all three work arrays are supplied. Since it works in place, there are no outputs
        // to be null and nothing to release.
        check_every_failure(
            [&] {
                reset();
                return own ? kvr_sort_cols(Ap, Ai, Ax, nullptr, nullptr, nullptr, 4, 3)
                           : kvr_sort_cols(Ap, Ai, Ax, tp, ti, tx, 4, 3);
            },
            [] { return true; }, [] {});
        reset();
        EXPECT_EQ(kvr_sort_cols(Ap, Ai, Ax, nullptr, nullptr, nullptr, 4, 3), 0);
        EXPECT_EQ(std::vector<KVRint>(Ai, Ai + 5), (std::vector<KVRint>{0, 1, 2, 1, 3}));
        EXPECT_EQ(std::vector<double>(Ax, Ax + 5), (std::vector<double>{2, 3, 1, 5, 4}));
    }
}

TEST(KvrSortCols, EmptyMatrixAndHugeRowCount)
{
    KVRint Ap[] = {0, 0, 0};
    long live = kvr_test_live_blocks();
    // With no entries the index and value pointers may be null, and the starts come back
    // unchanged.
    EXPECT_EQ(kvr_sort_cols(Ap, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 2), 0);
    EXPECT_EQ(std::vector<KVRint>(Ap, Ap + 3), (std::vector<KVRint>{0, 0, 0}));
    KVRint Bp[] = {0, 2}, Bi[] = {1, 0};
    double Bx[] = {1, 2};
    // The row starts for INT32_MAX rows cannot be formed. The failure has to come before any entry
    // moves, so the caller still has the original matrix.
    EXPECT_EQ(kvr_sort_cols(Bp, Bi, Bx, nullptr, nullptr, nullptr, INT32_MAX, 1), 901);
    EXPECT_EQ(Bi[0], 1); /* untouched */
    EXPECT_EQ(kvr_test_live_blocks(), live);
}

/* ------------------------------------------------------------ matrix check */

TEST(KvrCheckMatrix, Messages)
{
    const std::string rows0 = "\nIn check_matrix, the row indices for\ncolumn ";
    const std::string rows1 = " are not strictly increasing. Either a\n"
                              "row index repeats or the row indices for the column\n"
                              "are not sorted in increasing order.\n\n";
    // Two cases fix the order of the checks. With starts 0, 2, 1 the bad rows of column 0 are
    // reported before the decrease that follows, so columns are checked one by one. A zero in
    // column 0 gives way to bad rows in column 1, so values are looked at only after the whole
    // structure has passed.
    struct Case {
        const char *what;
        std::vector<KVRint> p, i;
        std::vector<double> x;
        int status;
        std::string out;
    } cases[] = {
        {"valid", {0, 2, 2, 3}, {0, 3, 1}, {1, -1, 2}, 0, ""},
        {"NaN and infinity pass", {0, 2, 3}, {0, 1, 0}, {kNaN, kInf, -kInf}, 0, ""},
        {"first start", {1, 2, 3}, {0, 1, 0}, {1, 1, 1}, 902, "in check_matrix: Ap [0] != 0\n"},
        {"starts decrease", {0, 3, 2, 3}, {0, 1, 2}, {1, 1, 1}, 902,
         "\nIn check_matrix: Ap [1] > Ap [2]\n"},
        {"repeated row", {0, 1, 3}, {0, 2, 2}, {1, 1, 1}, 902, rows0 + "1" + rows1},
        {"decreasing rows", {0, 2}, {1, 0}, {1, 1}, 902, rows0 + "0" + rows1},
        {"rows before starts of later columns", {0, 2, 1}, {1, 0}, {1, 1}, 902, rows0 + "0" + rows1},
        {"zero after an empty column", {0, 1, 1, 3}, {0, 0, 4}, {1, 2, 0.0}, 902,
         "\nIn check_matrix, a matrix element in column 2was zero.\n"},
        {"negative zero", {0, 1}, {0}, {-0.0}, 902,
         "\nIn check_matrix, a matrix element in column 0was zero.\n"},
        {"structure before values", {0, 1, 3}, {0, 2, 1}, {0.0, 1, 1}, 902, rows0 + "1" + rows1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The column count follows from the number of starts, so a case must list one more start
        // than it has columns.
        KVRint ncol = (KVRint)c.p.size() - 1;
        std::vector<KVRint> p = c.p, i = c.i;
        std::vector<double> x = c.x;
        int st = -1;
        std::string out = kvr_capture([&] { st = kvr_check_matrix(p.data(), i.data(), x.data(), ncol); });
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(p, c.p); /* the input is never changed */
        EXPECT_EQ(i, c.i);
    }
    /* nothing to check */
    const KVRint p[] = {5, 0}, i[] = {0};
    const double x[] = {0.0};
    // The starts begin with 5 and the only value is zero, both of which the full check rejects.
    // Status 0 without output therefore shows that a null array or a column count of zero or less
    // ends the check before any data is judged.
    std::string out = kvr_capture([&] {
        EXPECT_EQ(kvr_check_matrix(nullptr, i, x, 1), 0);
        EXPECT_EQ(kvr_check_matrix(p, nullptr, x, 1), 0);
        EXPECT_EQ(kvr_check_matrix(p, i, nullptr, 1), 0);
        EXPECT_EQ(kvr_check_matrix(p, i, x, 0), 0);
        EXPECT_EQ(kvr_check_matrix(p, i, x, -2), 0);
    });
    EXPECT_EQ(out, "");
}

} // namespace
