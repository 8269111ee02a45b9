/* ========================================================================== */
/* ldlmod.h: modification of a sparse simplicial LDL' factor (CHOLMOD).       */
/* ========================================================================== */
/*
 * The routines change a simplicial LDL' factor held in CHOLMOD's factor
 * record in place, without refactoring:
 *
 *   ldlmod_updown_mask2   L D L' +- C C' for a sparse C, with a row mask and an
 *                         optional update of a solution of L x = b
 *   ldlmod_updown         the same without mask and solution
 *   ldlmod_updown_solve   with a solution update
 *   ldlmod_updown_mark    with a solution update over leading rows (colmark)
 *   ldlmod_updown_mask    with colmark and a row mask (threshold 0)
 *   ldlmod_rowadd         add row and column k (they must be the identity's)
 *   ldlmod_rowadd_solve   ... and update a solution of L x = b
 *   ldlmod_rowadd_mark    ... over leading rows (colmark)
 *   ldlmod_rowdel         turn row and column k into the identity's
 *   ldlmod_rowdel_solve   ... and update a solution of L x = b
 *   ldlmod_rowdel_mark    ... over leading rows (colmark)
 *
 * Results follow CHOLMOD: 1 on success, 0 on failure, failures reported
 * through cholmod_error into Common->status.  Every routine also returns 0
 * when the modified factor can no longer be trusted: a downdate, or the new
 * pivot of a row addition, left a diagonal entry of D that is NaN or below
 * -Common->dbound (judged after the bound of Common->dbound is applied).
 * Common->modfl receives the flop count of the modification.
 *
 * Needs: CHOLMOD (32-bit int interface, Core only).  Used by: holvik.
 * The header compiles as C and C++.
 */
#ifndef LDLMOD_H
#define LDLMOD_H

#include "kvr.h"
#include "cholmod.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Multiple-rank update (update != 0: L D L' + C C') or downdate (update == 0:
 * L D L' - C C') of the simplicial LDL' factor L.
 *
 * Input:  update; C (n by any, real, sorted, rows strictly increasing within
 *         each column, packed or not); colmark (one bottom row per column of
 *         C for the solution update, or NULL: all rows); mask and maskmark
 *         (row r of C takes part only when mask is NULL or mask[r] < maskmark;
 *         the pattern of L grows by masked rows all the same).
 * In/out: L (converted to real simplicial LDL' when it is not; its pattern
 *         only grows); X, DeltaB (n by 1 real, both or neither: X solves
 *         L x = b on entry and L x = b + DeltaB on return along the modified
 *         columns; DeltaB is zero there on return); Common (status, modfl,
 *         workspace).
 * Result: 1 on success; 0 on invalid input, overflow, lack of memory, or a
 *         downdate that stored a diagonal entry that is NaN or below -dbound
 *         (the whole modification is still carried out).  1 also when C has
 *         no column or n is 0. */
int ldlmod_updown_mask2(int update, cholmod_sparse *C, const int *colmark,
                        const int *mask, int maskmark, cholmod_factor *L,
                        cholmod_dense *X, cholmod_dense *DeltaB,
                        cholmod_common *Common);

/* ldlmod_updown_mask2 without colmark, mask and solution. */
int ldlmod_updown(int update, cholmod_sparse *C, cholmod_factor *L,
                  cholmod_common *Common);

/* ldlmod_updown_mask2 without colmark and mask. */
int ldlmod_updown_solve(int update, cholmod_sparse *C, cholmod_factor *L,
                        cholmod_dense *X, cholmod_dense *DeltaB,
                        cholmod_common *Common);

/* ldlmod_updown_mask2 without mask. */
int ldlmod_updown_mark(int update, cholmod_sparse *C, const int *colmark,
                       cholmod_factor *L, cholmod_dense *X,
                       cholmod_dense *DeltaB, cholmod_common *Common);

/* ldlmod_updown_mask2 with maskmark 0: only rows with mask[r] < 0 count. */
int ldlmod_updown_mask(int update, cholmod_sparse *C, const int *colmark,
                       const int *mask, cholmod_factor *L, cholmod_dense *X,
                       cholmod_dense *DeltaB, cholmod_common *Common);

/* Add row and column k: row and column k of L D L' must be those of the
 * identity on entry and become R on return.
 *
 * Input:  k (0 <= k < n); R (n by 1, real, distinct rows in any order: the
 *         new column k of the matrix, its diagonal included); bk (bk[0] is
 *         the new b(k); read only with a solution update); colmark (one int,
 *         or NULL).
 * In/out: L; X, DeltaB (both or neither: X solves L x = b on entry and
 *         L x = b' on return, b' being b with b(k) = bk[0]); Common.
 * Result: 1 on success; 0 on invalid input, overflow or lack of memory (a
 *         failed column reallocation leaves L symbolic), and 0 when the new
 *         D(k) or a downdated entry of D is NaN or below -dbound.  modfl is
 *         set to the flop count on success. */
int ldlmod_rowadd_mark(int k, cholmod_sparse *R, const double bk[2],
                       const int *colmark, cholmod_factor *L,
                       cholmod_dense *X, cholmod_dense *DeltaB,
                       cholmod_common *Common);

/* ldlmod_rowadd_mark without solution update. */
int ldlmod_rowadd(int k, cholmod_sparse *R, cholmod_factor *L,
                  cholmod_common *Common);

/* ldlmod_rowadd_mark without colmark. */
int ldlmod_rowadd_solve(int k, cholmod_sparse *R, const double bk[2],
                        cholmod_factor *L, cholmod_dense *X,
                        cholmod_dense *DeltaB, cholmod_common *Common);

/* Delete row and column k: they become those of the identity (D(k) = 1, the
 * pattern kept, the values cleared).
 *
 * Input:  k (0 <= k < n); R (n by 1 of any value type, only its pattern is
 *         read: the columns j < k where row k of L may hold an entry; NULL:
 *         all j < k); yk (yk[0] is the new b(k); read only with a solution
 *         update); colmark (one int, or NULL).
 * In/out: L; X, DeltaB (both or neither: X solves L x = b on entry and
 *         L x = b - M(:,k) yk[0] on the rows other than k on return, with
 *         M = L D L' before the call, and x(k) = yk[0]); Common.
 * Result: 1 on success; 0 on invalid input, overflow, lack of memory, or a
 *         downdate that stored a diagonal entry that is NaN or below -dbound.
 *         The flop count is added to modfl. */
int ldlmod_rowdel_mark(int k, cholmod_sparse *R, const double yk[2],
                       const int *colmark, cholmod_factor *L,
                       cholmod_dense *X, cholmod_dense *DeltaB,
                       cholmod_common *Common);

/* ldlmod_rowdel_mark without solution update. */
int ldlmod_rowdel(int k, cholmod_sparse *R, cholmod_factor *L,
                  cholmod_common *Common);

/* ldlmod_rowdel_mark without colmark. */
int ldlmod_rowdel_solve(int k, cholmod_sparse *R, const double yk[2],
                        cholmod_factor *L, cholmod_dense *X,
                        cholmod_dense *DeltaB, cholmod_common *Common);

#ifdef __cplusplus
}
#endif

#endif /* LDLMOD_H */
