/* ========================================================================== */
/* check_csvbench.cpp: csvbench's reader on edge files, and its run against  */
/* a dense active-set solution of its quadratic program.                     */
/* ========================================================================== */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_check_util.h"
#include "tevra_proj_util.h"

namespace {

namespace fs = std::filesystem;
using demo_check::has_line;
using demo_check::ProgramRun;
using demo_check::solution_of;
using demo_check::value_after;

const int N = 9, M = 215;
const char *const ReadError =
    "Error reading data with fscanf for constraint matrix A in csvbench.";
const char *const LoadError = "Error loading data for constraint matrix A in csvbench.";

const double Hess[N][N] = {
    {14882, 4496, 5258, 5204, 8407, 8092, -42247, -116455, 51785},
    {4496, 65963, -17504, -17864, -15854, -14818, -100219, -101506, 25690},
    {5258, -17504, 17582, 17642, 15837, 17186, 27045, -53251, 26765},
    {5204, -17864, 17642, 17738, 15435, 16898, 26625, -56011, 27419},
    {8407, -15854, 15837, 15435, 35281, 48397, 48427, 29317, 12170},
    {8092, -14818, 17186, 16898, 48397, 93500, 5386, -92344, 112416},
    {-42247, -100219, 27045, 26625, 48427, 5386, 1027780, 1744550, -963140},
    {-116455, -101506, -53251, -56011, 29317, -92344, 1744550, 5200790, -2306620},
    {51785, 25690, 26765, 27419, 12170, 112416, -963140, -2306620, 1390020}};
const double Cost[N] = {0,            5765.7624165, 3753.0154856,
                        3753.4216509, 11880.124847, 29548.987048,
                        423163.83666, 3369558.8652, 439695.6796};

std::string program() { return CSVBENCH_PROGRAM; }
std::string program_dir()
{
    std::string p = program();
    return p.substr(0, p.rfind('/'));
}

/* The numbers of the data file beside the program, split at commas and
 * white space (as text, so that edge files carry the same digits). */
std::vector<std::string> data_tokens()
{
    std::ifstream in(program_dir() + "/csvbench_A.csv");
    std::vector<std::string> tokens;
    std::string tok;
    for (char ch; in.get(ch);) {
        if (ch == ',' || std::isspace((unsigned char)ch)) {
            if (!tok.empty()) tokens.push_back(tok);
            tok.clear();
        } else {
            tok += ch;
        }
    }
    if (!tok.empty()) tokens.push_back(tok);
    return tokens;
}

std::vector<double> data_matrix()
{
    std::vector<double> A;
    for (const std::string &t : data_tokens()) A.push_back(std::strtod(t.c_str(), nullptr));
    return A;
}

/* ------------------------------------------------ the reference solver */

/* The problem as  E x = 1  (row 0) and  G_k x >= h_k: the rows 1..214
 * (row 213 negated), then x_j >= 0 and -x_j >= -1. */
struct Constraints {
    std::vector<std::vector<double>> G;
    std::vector<double> h;
    std::vector<double> E;
};

Constraints constraints_of(const std::vector<double> &A)
{
    Constraints C;
    C.E.assign(A.begin(), A.begin() + N);
    for (int i = 1; i < M; i++) {
        double s = i == 213 ? -1 : 1;
        std::vector<double> g(N);
        for (int j = 0; j < N; j++) g[j] = s * A[i * N + j];
        C.G.push_back(g);
        C.h.push_back(0);
    }
    for (int j = 0; j < N; j++) {
        std::vector<double> g(N, 0.0);
        g[j] = 1;
        C.G.push_back(g);
        C.h.push_back(0);
        g[j] = -1;
        C.G.push_back(g);
        C.h.push_back(-1);
    }
    return C;
}

/* The constraints of the data file beside the program; false when it does
 * not hold M x N numbers. */
bool constraints_of_data_file(Constraints &C)
{
    std::vector<double> A = data_matrix();
    if (A.size() != (size_t)(M * N)) return false;
    C = constraints_of(A);
    return true;
}

double dot(const std::vector<double> &a, const std::vector<double> &b)
{
    double t = 0;
    for (size_t i = 0; i < a.size(); i++) t += a[i] * b[i];
    return t;
}

struct QPResult {
    std::vector<double> x;
    std::vector<int> active;     /* working inequalities */
    std::vector<double> mult;    /* their multipliers */
    bool converged = false;
};

/* Householder QR of the N x k matrix whose columns are the rows in V:
 * Q (N x N, row after row) and the upper triangle R (k x k).  The last
 * N - k columns of Q span the null space of the rows. */
void householder_qr(const std::vector<const std::vector<double> *> &V,
                    std::vector<double> &Q, std::vector<double> &R)
{
    int k = (int)V.size();
    std::vector<double> B(N * k);
    for (int c = 0; c < k; c++)
        for (int i = 0; i < N; i++) B[i * k + c] = (*V[c])[i];
    Q.assign(N * N, 0.0);
    for (int i = 0; i < N; i++) Q[i * N + i] = 1;
    for (int c = 0; c < k; c++) {
        double norm = 0;
        for (int i = c; i < N; i++) norm += B[i * k + c] * B[i * k + c];
        norm = std::sqrt(norm);
        std::vector<double> v(N, 0.0);
        double alpha = B[c * k + c] > 0 ? -norm : norm;
        for (int i = c; i < N; i++) v[i] = B[i * k + c];
        v[c] -= alpha;
        double vv = 0;
        for (int i = c; i < N; i++) vv += v[i] * v[i];
        if (vv == 0) continue;
        /* B <- (I - 2vv'/v'v) B and Q <- Q (I - 2vv'/v'v). */
        for (int col = 0; col < k; col++) {
            double t = 0;
            for (int i = c; i < N; i++) t += v[i] * B[i * k + col];
            t *= 2 / vv;
            for (int i = c; i < N; i++) B[i * k + col] -= t * v[i];
        }
        for (int row = 0; row < N; row++) {
            double t = 0;
            for (int i = c; i < N; i++) t += Q[row * N + i] * v[i];
            t *= 2 / vv;
            for (int i = c; i < N; i++) Q[row * N + i] -= t * v[i];
        }
    }
    R.assign(k * k, 0.0);
    for (int r = 0; r < k; r++)
        for (int c = r; c < k; c++) R[r * k + c] = B[r * k + c];
}

/* Primal active-set method from a feasible x, by the null-space method.
 * With W the equality and the working inequalities, Q = [Y Z] and R from
 * the QR factors of W', each step minimizes over the null space,
 *     p = Z u,  (Z'HZ) u = -Z'(Hx + c),
 * and W'mu = H p + Hx + c gives the multipliers, R mu = Y'(H p + Hx + c).
 * p = 0 with mu >= 0 on the inequalities is optimal; otherwise the most
 * negative leaves the set, or the step runs to the first blocking
 * inequality, which joins the set (it has G_k p < 0 for p in the null
 * space, so the set stays linearly independent). */
QPResult active_set_qp(const Constraints &C, std::vector<double> x)
{
    QPResult R;
    std::vector<int> W;
    for (int it = 0; it < 2000; it++) {
        std::vector<const std::vector<double> *> V = {&C.E};
        for (int q : W) V.push_back(&C.G[q]);
        int k = (int)V.size(), nz = N - k;
        std::vector<double> Q, Rt;
        householder_qr(V, Q, Rt);

        std::vector<double> g(N), p(N, 0.0);
        for (int i = 0; i < N; i++) {
            g[i] = Cost[i];
            for (int j = 0; j < N; j++) g[i] += Hess[i][j] * x[j];
        }
        if (nz > 0) {
            std::vector<double> ZHZ(nz * nz), u(nz);
            for (int a = 0; a < nz; a++) {
                u[a] = 0;
                for (int i = 0; i < N; i++) u[a] -= Q[i * N + k + a] * g[i];
                for (int b = 0; b < nz; b++) {
                    double t = 0;
                    for (int i = 0; i < N; i++)
                        for (int j = 0; j < N; j++)
                            t += Q[i * N + k + a] * Hess[i][j] * Q[j * N + k + b];
                    ZHZ[a * nz + b] = t;
                }
            }
            if (!projtest::dense_solve(ZHZ, u, nz)) return R;
            for (int i = 0; i < N; i++)
                for (int a = 0; a < nz; a++) p[i] += Q[i * N + k + a] * u[a];
        }
        double pmax = 0;
        for (double v : p) pmax = std::max(pmax, std::fabs(v));

        if (pmax <= 1e-14) {
            /* R mu = Y'g (p = 0), by back substitution. */
            std::vector<double> mu(k);
            for (int r = k - 1; r >= 0; r--) {
                double t = 0;
                for (int i = 0; i < N; i++) t += Q[i * N + r] * g[i];
                for (int c = r + 1; c < k; c++) t -= Rt[r * k + c] * mu[c];
                mu[r] = t / Rt[r * k + r];
            }
            int leave = -1;
            double most = 0;
            for (int r = 1; r < k; r++)
                if (mu[r] < most) most = mu[r], leave = r - 1;
            if (leave < 0) {
                R.x = x;
                R.active = W;
                R.mult.assign(mu.begin() + 1, mu.end());
                R.converged = true;
                return R;
            }
            W.erase(W.begin() + leave);
            continue;
        }
        double alpha = 1;
        int block = -1;
        for (int q = 0; q < (int)C.G.size(); q++) {
            if (std::find(W.begin(), W.end(), q) != W.end()) continue;
            double gp = dot(C.G[q], p);
            if (gp >= 0) continue;
            double a = std::max((C.h[q] - dot(C.G[q], x)) / gp, 0.0);
            if (a < alpha) alpha = a, block = q;
        }
        for (int j = 0; j < N; j++) x[j] += alpha * p[j];
        if (block >= 0) W.push_back(block);
    }
    return R;
}

/* ------------------------------------------------------------ the reader */

enum class Expect { Solved, ReadFails, LoadFails };

struct ReaderCase {
    const char *name;
    Expect expect;
    /* The file's text from the data file's numbers; none: no file. */
    bool (*make)(const std::vector<std::string> &t, std::string &text);
};

bool comma_blank(const std::vector<std::string> &t, std::string &text)
{
    for (size_t k = 0; k < t.size(); k++) text += (k ? ", " : "") + t[k];
    text += "\n";
    return true;
}
bool line_ends(const std::vector<std::string> &t, std::string &text)
{
    for (const std::string &s : t) text += s + "\n";
    return true;
}
/* Nine to a line with commas, the lines ending in a comma too. */
bool trailing_commas(const std::vector<std::string> &t, std::string &text)
{
    for (size_t k = 0; k < t.size(); k++) text += t[k] + (k % 9 == 8 ? ",\n" : ",");
    return true;
}
bool blank_before_comma(const std::vector<std::string> &t, std::string &text)
{
    for (size_t k = 0; k < t.size(); k++)
        text += (k == 0 ? "" : k == 1000 ? " ," : ",") + t[k];
    return true;
}
bool one_short(const std::vector<std::string> &t, std::string &text)
{
    return comma_blank(std::vector<std::string>(t.begin(), t.end() - 1), text);
}
bool one_more(const std::vector<std::string> &t, std::string &text)
{
    std::vector<std::string> u = t;
    u.push_back("7.25");
    return comma_blank(u, text);
}
bool bad_text(const std::vector<std::string> &t, std::string &text)
{
    std::vector<std::string> u = t;
    u[500] = "x0.5";
    return comma_blank(u, text);
}
bool empty_file(const std::vector<std::string> &, std::string &) { return true; }
bool no_file(const std::vector<std::string> &, std::string &) { return false; }

const ReaderCase reader_cases[] = {
    {"CommaAndBlank", Expect::Solved, comma_blank},
    {"LineEnds", Expect::Solved, line_ends},
    {"TrailingCommas", Expect::Solved, trailing_commas},
    {"Numbers1936", Expect::Solved, one_more},
    {"BlankBeforeComma", Expect::ReadFails, blank_before_comma},
    {"Numbers1934", Expect::ReadFails, one_short},
    {"BadText", Expect::ReadFails, bad_text},
    {"EmptyFile", Expect::ReadFails, empty_file},
    {"MissingFile", Expect::LoadFails, no_file},
};

/* A fresh folder that is removed with the object. */
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "csvbench_XXXXXX").string();
        path = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

void PrintTo(const ReaderCase &rc, std::ostream *os) { *os << rc.name; }

class CsvbenchReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CsvbenchReader, ReadsOrFailsAsSpecified)
{
    const ReaderCase &rc = GetParam();
    std::vector<std::string> tokens = data_tokens();
    ASSERT_EQ(tokens.size(), (size_t)(M * N));

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string text;
    if (rc.make(tokens, text)) {
        std::ofstream(dir.path / "csvbench_A.csv") << text;
    }
    ProgramRun run = demo_check::run_in(program(), dir.path.string());
    EXPECT_EQ(run.status, 0) << run.out;

    if (rc.expect == Expect::Solved) {
        EXPECT_FALSE(has_line(run.out, ReadError) || has_line(run.out, LoadError)) << run.out;
        /* The same matrix read from the committed file gives the same
         * answer, digit for digit. */
        ProgramRun ref = demo_check::run_in(program(), program_dir());
        std::vector<double> x = solution_of(run.out), xref = solution_of(ref.out);
        ASSERT_EQ(xref.size(), (size_t)N) << ref.out;
        ASSERT_EQ(x.size(), (size_t)N) << run.out;
        for (int j = 0; j < N; j++) EXPECT_EQ(x[j], xref[j]) << j;
        EXPECT_EQ(demo_check::line_starting(run.out, "Final f in TEVRA"),
                  demo_check::line_starting(ref.out, "Final f in TEVRA"));
    } else {
        /* The message ends the program: nothing is solved or listed. */
        EXPECT_EQ(run.out, std::string("Initializing TEVRAdata structure.\n"
                                       "Successfully initialized TEVRAdata structure.\n") +
                               (rc.expect == Expect::ReadFails ? ReadError : LoadError) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeFiles, CsvbenchReader, ::testing::ValuesIn(reader_cases),
                         [](const ::testing::TestParamInfo<ReaderCase> &i) {
                             return std::string(i.param.name);
                         });

/* ------------------------------------------------------------ the data */

TEST(CsvbenchData, StartIsInsideAndCuttingRowsCutXs)
{
    /* (1/9, ..., 1/9) satisfies row 0 and every inequality strictly (the
     * reference below starts there); every cutting row (i mod 25 = 10)
     * cuts off the point xs around which the rows were drawn. */
    Constraints C;
    ASSERT_TRUE(constraints_of_data_file(C));
    std::vector<double> x0(N, 1.0 / 9);
    EXPECT_NEAR(dot(C.E, x0), 1.0, 1e-15);
    for (size_t k = 0; k < C.G.size(); k++) EXPECT_GT(dot(C.G[k], x0) - C.h[k], 1e-6) << k;
    const std::vector<double> xs = {0.5387, 0.1239, 0, 0.3374, 0, 0, 0, 0, 0};
    for (int i = 10; i < M; i += 25) EXPECT_LT(dot(C.G[i - 1], xs), 0.0) << "row " << i;
}

/* The reference and its own optimality: stationarity
 * Hx + c = lambda_0 E + sum mu_k G_k with mu >= 0 over its working set,
 * and feasibility. */
QPResult checked_reference(const Constraints &C)
{
    QPResult ref = active_set_qp(C, std::vector<double>(N, 1.0 / 9));
    EXPECT_TRUE(ref.converged);
    if (!ref.converged) return ref;
    std::vector<double> r(N);
    for (int i = 0; i < N; i++) {
        r[i] = Cost[i];
        for (int j = 0; j < N; j++) r[i] += Hess[i][j] * ref.x[j];
    }
    for (size_t a = 0; a < ref.active.size(); a++) {
        EXPECT_GE(ref.mult[a], 0.0) << "constraint " << ref.active[a];
        for (int j = 0; j < N; j++) r[j] -= ref.mult[a] * C.G[ref.active[a]][j];
    }
    /* What is left is a multiple of E. */
    double l0 = r[0] / C.E[0];
    for (int j = 0; j < N; j++)
        EXPECT_NEAR(r[j], l0 * C.E[j], 1e-9 * Cost[7]) << "stationarity " << j;
    EXPECT_NEAR(dot(C.E, ref.x), 1.0, 1e-12);
    for (size_t k = 0; k < C.G.size(); k++)
        EXPECT_GE(dot(C.G[k], ref.x) - C.h[k], -1e-12) << "constraint " << k;
    return ref;
}

TEST(CsvbenchData, OptimumIsAVertex)
{
    /* Eight inequalities (rows and bounds) and the equality hold the
     * optimum at a vertex; the Hessian is positive definite, so it is the
     * unique minimizer. */
    Constraints C;
    ASSERT_TRUE(constraints_of_data_file(C));
    QPResult ref = checked_reference(C);
    ASSERT_TRUE(ref.converged);
    EXPECT_EQ(ref.active.size(), (size_t)(N - 1));
}

/* ------------------------------------------------------------ the run */

double objective(const std::vector<double> &x)
{
    double f = 0;
    for (int i = 0; i < N; i++) {
        double hx = 0;
        for (int j = 0; j < N; j++) hx += Hess[i][j] * x[j];
        f += x[i] * (0.5 * hx + Cost[i]);
    }
    return f;
}

TEST(CsvbenchRun, MatchesDenseActiveSetSolution)
{
    Constraints C;
    ASSERT_TRUE(constraints_of_data_file(C));
    QPResult ref = checked_reference(C);
    ASSERT_TRUE(ref.converged);

    ProgramRun run = demo_check::run_in(program(), program_dir());
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_NE(run.out.find("TEVRA success:"), std::string::npos) << run.out;
    std::vector<double> x = solution_of(run.out);
    ASSERT_EQ(x.size(), (size_t)N) << run.out;

    EXPECT_NEAR(dot(C.E, x), 1.0, 1e-9);
    for (size_t k = 0; k < C.G.size(); k++)
        EXPECT_GE(dot(C.G[k], x) - C.h[k], -1e-9) << "constraint " << k;
    for (int j = 0; j < N; j++) {
        EXPECT_GE(x[j], 0.0) << j;
        EXPECT_LE(x[j], 1.0) << j;
    }

    /* The reported objective is the value at the printed x; x is the
     * reference's vertex within the solver's tolerance (grad_tol 1e-6). */
    double f = value_after(run.out, "Final f in TEVRA");
    EXPECT_NEAR(f, objective(x), 1e-9 * std::fabs(f));
    for (int j = 0; j < N; j++) EXPECT_NEAR(x[j], ref.x[j], 1e-6) << j;
}

} // namespace
