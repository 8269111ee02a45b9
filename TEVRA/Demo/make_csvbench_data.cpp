/* ========================================================================== */
/* make_csvbench_data.cpp: writes the constraint matrix that csvbench reads.  */
/* ========================================================================== */
/*
 * Usage: make_csvbench_data [file]   (default: csvbench_A.csv)
 *
 * Writes 215 rows of 9 numbers ("%.6f", comma-separated, one row a line).
 * The rows come from a seeded linear congruential generator
 *
 *     s <- (1103515245 s + 12345) mod 2^31,  s_0 = 12345,  u = s / 2^31,
 *
 * built around the interior point x0 = (1/9, ..., 1/9) and the point xs,
 * which lies close to the minimizer of csvbench's objective over the simplex
 * sum x = 1, 0 <= x <= 1:
 *
 *   row 0        all ones (the equality sum x = 1);
 *   rows 1..214  w_j = 2u - 1 (j = 0..8), then r = u; wo = w'x0, ws = w'xs;
 *                on a cutting row (i mod 25 = 10) w is negated when wo < ws
 *                and delta = (0.3 + 0.4 r)(wo - ws), otherwise
 *                delta = 0.5 + r;
 *                a_i = w - (wo - delta), so on the simplex a_i'x = w'x - wo +
 *                delta, which is delta > 0 at x0 and, on a cutting row,
 *                (0.3 + 0.4 r - 1)(wo - ws) <= 0 at xs;
 *   row 213      negated (csvbench reads it as a_213'x <= 0).
 *
 * So x0 satisfies every inequality strictly and the cutting rows cut xs off;
 * the Hessian of csvbench is positive definite, so the optimum is unique.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

struct Lcg {
    std::uint64_t s = 12345;
    double next()
    {
        s = (1103515245u * s + 12345u) % 2147483648u;
        return (double)s / 2147483648.0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const int n = 9, m = 215;
    const char *name = argc > 1 ? argv[1] : "csvbench_A.csv";
    const double xs[9] = {0.5387, 0.1239, 0, 0.3374, 0, 0, 0, 0, 0};

    std::FILE *out = std::fopen(name, "w");
    if (out == NULL) {
        std::fprintf(stderr, "make_csvbench_data: cannot write %s\n", name);
        return 1;
    }
    Lcg gen;
    for (int i = 0; i < m; i++) {
        double a[9];
        if (i == 0) {
            for (int j = 0; j < n; j++) a[j] = 1.0;
        } else {
            double w[9], wo = 0.0, ws = 0.0;
            for (int j = 0; j < n; j++) w[j] = 2.0 * gen.next() - 1.0;
            double r = gen.next();
            for (int j = 0; j < n; j++) {
                wo += w[j] / 9.0;
                ws += w[j] * xs[j];
            }
            double delta;
            if (i % 25 == 10) {
                if (wo < ws) {
                    for (int j = 0; j < n; j++) w[j] = -w[j];
                    wo = -wo;
                    ws = -ws;
                }
                delta = (0.3 + 0.4 * r) * (wo - ws);
            } else {
                delta = 0.5 + r;
            }
            double sign = i == 213 ? -1.0 : 1.0;
            for (int j = 0; j < n; j++) {
                /* + 0.0 writes a rounded zero as 0.000000, not -0.000000 */
                a[j] = sign * (std::round((w[j] - (wo - delta)) * 1e6) / 1e6) + 0.0;
            }
        }
        for (int j = 0; j < n; j++) {
            std::fprintf(out, j + 1 < n ? "%.6f," : "%.6f\n", a[j]);
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "make_csvbench_data: cannot write %s\n", name);
        return 1;
    }
    return 0;
}
