/* ========================================================================== */
/* csvbench.cpp: a dense nine-variable QP whose rows are read from a file.    */
/* ========================================================================== */
/*
 * Minimize 1/2 x'Hx + c'x over 0 <= x <= 1 and 215 linear rows: row 0 the
 * equality a_0'x = 1, row 213 a_213'x <= 0 and every other row a_i'x >= 0.
 * H and c are fixed tables; the 215 x 9 matrix A is read row after row from
 * "csvbench_A.csv" in the working directory, each number by the format
 * "%le," (optional white space, a number, an optional comma right after it).
 * The solver gets the Hessian densely and the cost, no callbacks, so it
 * classifies the problem as a quadratic program.  The program prints the
 * solver's statistics and the solution.
 */
#include <cstdio>
#include <limits>

#include "tevra.h"

static const double Htable[81] = {
    14882,   4496,    5258,   5204,   8407,   8092,    -42247,   -116455,  51785,
    4496,    65963,   -17504, -17864, -15854, -14818,  -100219,  -101506,  25690,
    5258,    -17504,  17582,  17642,  15837,  17186,   27045,    -53251,   26765,
    5204,    -17864,  17642,  17738,  15435,  16898,   26625,    -56011,   27419,
    8407,    -15854,  15837,  15435,  35281,  48397,   48427,    29317,    12170,
    8092,    -14818,  17186,  16898,  48397,  93500,   5386,     -92344,   112416,
    -42247,  -100219, 27045,  26625,  48427,  5386,    1027780,  1744550,  -963140,
    -116455, -101506, -53251, -56011, 29317,  -92344,  1744550,  5200790,  -2306620,
    51785,   25690,   26765,  27419,  12170,  112416,  -963140,  -2306620, 1390020};

int main(void)
{
    const KVRint n = 9, m = 215;
    double Hess[81];
    double c[9] = {0,            5765.7624165, 3753.0154856,
                   3753.4216509, 11880.124847, 29548.987048,
                   423163.83666, 3369558.8652, 439695.6796};

    std::puts("Initializing TEVRAdata structure.");
    TEVRAdata *Data = tevra_setup();
    if (Data == NULL) {
        std::puts("tevra_setup ran out of memory");
        return 0;
    }
    std::puts("Successfully initialized TEVRAdata structure.");

    int status = 0;
    Data->ncol = n;
    Data->nrow = m;
    double *A = (double *)kvr_malloc(&status, (KVRint)(m * n), sizeof(double));
    if (A == NULL) {
        std::puts("csvbench ran out of memory");
        tevra_terminate(&Data);
        return 0;
    }
    Data->A_by_rows = A;

    /* Read the matrix: the k-th number is the entry (k / 9, k mod 9). */
    std::FILE *file = std::fopen("csvbench_A.csv", "r");
    if (file == NULL) {
        std::puts("Error loading data for constraint matrix A in csvbench.");
        kvr_free(A);
        tevra_terminate(&Data);
        return 0;
    }
    for (KVRint k = 0; k < m * n; k++) {
        if (std::fscanf(file, "%le,", &A[k]) != 1) {
            std::puts("Error reading data with fscanf for constraint matrix A "
                      "in csvbench.");
            std::fclose(file);
            kvr_free(A);
            tevra_terminate(&Data);
            return 0;
        }
    }
    std::fclose(file);

    for (int k = 0; k < 81; k++) Hess[k] = Htable[k];
    Data->Hdense = Hess;
    Data->c = c;

    /* Row 0 is an equality, row 213 bounded above, the others below. */
    double *bl = (double *)kvr_malloc(&status, m, sizeof(double));
    double *bu = (double *)kvr_malloc(&status, m, sizeof(double));
    double *lo = (double *)kvr_malloc(&status, n, sizeof(double));
    double *hi = (double *)kvr_malloc(&status, n, sizeof(double));
    if (status == 0) {
        const double inf = std::numeric_limits<double>::infinity();
        kvr_initx(bl, 0.0, m);
        kvr_initx(bu, inf, m);
        bl[0] = 1.0;
        bu[0] = 1.0;
        bl[213] = -inf;
        bu[213] = 0.0;
        kvr_initx(lo, 0.0, n);
        kvr_initx(hi, 1.0, n);
        Data->bl = bl;
        Data->bu = bu;
        Data->lo = lo;
        Data->hi = hi;

        Data->Parms->tevra->PrintStat = 1;

        /* A failed solve is reported by the solver's own status message. */
        tevra(Data);

        /* x exists unless the solver ran out of memory creating it. */
        if (Data->x != NULL) kvr_printx(Data->x, Data->ncol, "solution");
    } else {
        std::puts("csvbench ran out of memory");
    }

    kvr_free(A);
    kvr_free(bl);
    kvr_free(bu);
    kvr_free(lo);
    kvr_free(hi);
    tevra_terminate(&Data);
    return 0;
}
