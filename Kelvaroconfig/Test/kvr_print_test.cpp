/* ========================================================================== */
/* kvr_print_test.cpp: exact output of the flag, vector and matrix printers.  */
/* ========================================================================== */

#include "kvr_test_util.h"

#include <limits>

namespace {

// Only 1 and 0 have words of their own; the cases 2, -1 and INT32_MIN expect EMPTY, so the flag is
// not treated as a C truth value.
TEST(KvrPrint, FlagPrinter)
{
    struct {
        int tf;
        const char *out;
    } cases[] = {{1, "TRUE\n"}, {0, "FALSE\n"}, {2, "EMPTY\n"}, {-1, "EMPTY\n"},
                 {INT32_MIN, "EMPTY\n"}};
    for (auto c : cases)
        EXPECT_EQ(kvr_capture([&] { kvr_print_TF(c.tf); }), c.out) << c.tf;
}

TEST(KvrPrint, DoubleVector)
{
    const double x[] = {1.5, -2.0, 0.0};
    // The numbers are right-aligned after the index: the minus sign takes one of the blanks, so
    // five stand before 1.5 and four before -2.0.
    EXPECT_EQ(kvr_capture([&] { kvr_printx(x, 3, "x"); }),
              "x =\n"
              "0     1.500000000000000e+00\n"
              "1    -2.000000000000000e+00\n"
              "2     0.000000000000000e+00\n");
    // With a count of zero or below just the heading comes out, and the null array must not be
    // read.
    EXPECT_EQ(kvr_capture([&] { kvr_printx(nullptr, 0, "empty"); }), "empty =\n");
    EXPECT_EQ(kvr_capture([&] { kvr_printx(nullptr, -3, "neg"); }), "neg =\n");
}

TEST(KvrPrint, DoubleVectorMatlab)
{
    // 0.1 needs 17 significant digits to read back as the same double. The second value, -2^1000,
    // has a three-digit exponent; its sign and extra digit use up two blanks, so both lines stay
    // 26 characters wide.
    const double x[] = {0.1, -0x1p1000};
    EXPECT_EQ(kvr_capture([&] { kvr_printxMATLAB(x, 2, "v"); }),
              "v = [\n"
              "    1.0000000000000001e-01\n"
              "  -1.0715086071862673e+301\n"
              "] ;\n");
    EXPECT_EQ(kvr_capture([&] { kvr_printxMATLAB(nullptr, 0, "v"); }),
              "v = [\n] ;\n");
}

TEST(KvrPrint, IndexVectors)
{
    // The smallest 32-bit value is written as a difference because the literal 2147483648 does not
    // fit in a 32-bit int.
    const KVRint i[] = {7, -2147483647 - 1, 2147483647};
    EXPECT_EQ(kvr_capture([&] { kvr_printi(i, 3, "ix"); }),
              "ix =\n0 7\n1 -2147483648\n2 2147483647\n");
    const int k[] = {-3, 12};
    EXPECT_EQ(kvr_capture([&] { kvr_print_int(k, 2, "k"); }), "k =\n0 -3\n1 12\n");
    /* the MATLAB form prints the values themselves, not shifted by one */
    EXPECT_EQ(kvr_capture([&] { kvr_printiMATLAB(i, 3, "m"); }),
              "m = [\n7\n-2147483648\n2147483647\n] ;\n");
    EXPECT_EQ(kvr_capture([&] { kvr_printi(nullptr, 0, "e"); }), "e =\n");
    EXPECT_EQ(kvr_capture([&] { kvr_print_int(nullptr, -1, "e"); }), "e =\n");
    EXPECT_EQ(kvr_capture([&] { kvr_printiMATLAB(nullptr, 0, "e"); }), "e = [\n] ;\n");
}

/* 3 by 3 matrix with an empty middle column:
 *   [ 1  0  0  ]
 *   [ 0  0 -2.5]
 *   [ 4  0  NaN]                                                          */
const KVRint Ap[] = {0, 2, 2, 4};
// Column j owns positions Ap[j] to Ap[j+1]-1 of Ai and Ax: column 1 has none (2 to 1), column 2
// has positions 2 and 3, rows 1 and 2.
const KVRint Ai[] = {0, 2, 1, 2};
const double Ax[] = {1.0, 4.0, -2.5, std::numeric_limits<double>::quiet_NaN()};

TEST(KvrPrint, Matrix)
{
    // Entries come out column by column as zero-based row, column and value. With null counts,
    // each column ends where Ap starts the next.
    EXPECT_EQ(kvr_capture([&] { kvr_printA(3, Ap, nullptr, Ai, Ax, "A"); }),
              "A =\n"
              "0 0 1.000000e+00\n"
              "2 0 4.000000e+00\n"
              "1 2 -2.500000e+00\n"
              "2 2 nan\n");
    EXPECT_EQ(kvr_capture([&] { kvr_printA(0, nullptr, nullptr, nullptr, nullptr, "Z"); }),
              "Z =\n");
}

TEST(KvrPrint, MatrixWithColumnCounts)
{
    /* Anz keeps only the first entry of columns 0 and 2. */
    const KVRint Anz[] = {1, 0, 1};
    // Position 1 (the 4.0) and position 3 (the NaN) fall outside the counts and are skipped.
    EXPECT_EQ(kvr_capture([&] { kvr_printA(3, Ap, Anz, Ai, Ax, "A"); }),
              "A =\n0 0 1.000000e+00\n1 2 -2.500000e+00\n");
    // Anz is the fourth argument here but the third of kvr_printA; swapping it with Ai still
    // compiles. Indices are now one-based, so row 1, column 2 prints as "2 3".
    EXPECT_EQ(kvr_capture([&] { kvr_printAMATLAB(3, Ap, Ai, Anz, Ax, "B"); }),
              "Temp = [\n"
              "1 1     1.000000000000000e+00\n"
              "2 3    -2.500000000000000e+00\n"
              "] ;\n"
              "B = sparse (Temp(:, 1), Temp(:, 2), Temp(:, 3)) ;\n");
}

TEST(KvrPrint, MatrixMatlab)
{
    const KVRint Ip[] = {0, 1, 2};
    const KVRint Ii[] = {0, 1};
    const double Ix[] = {1.0, 1.0};
    EXPECT_EQ(kvr_capture([&] { kvr_printAMATLAB(2, Ip, Ii, nullptr, Ix, "I"); }),
              "Temp = [\n"
              "1 1     1.000000000000000e+00\n"
              "2 2     1.000000000000000e+00\n"
              "] ;\n"
              "I = sparse (Temp(:, 1), Temp(:, 2), Temp(:, 3)) ;\n");
    // Order zero still prints both statements, with no triplets between the brackets.
    EXPECT_EQ(kvr_capture([&] { kvr_printAMATLAB(0, nullptr, nullptr, nullptr, nullptr, "E"); }),
              "Temp = [\n] ;\nE = sparse (Temp(:, 1), Temp(:, 2), Temp(:, 3)) ;\n");
}

} // namespace
