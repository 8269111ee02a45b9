#!/bin/sh
# Run sircontrol and check its report: exit status 0, the report block's
# lines in order (the empty ones too), each with its text and a number of its format
# (integers left-aligned in 10 columns, the two reals in %-16.7e), the
# sizes 1998 and 499, and the solver's success message before the block.
prog=$1
out=$("$prog") || { echo "sircontrol ended with status $?"; exit 1; }
printf '%s\n' "$out" | awk '
  function check(label, kind, want,    rest, num) {
    line = $0
    if (index(line, label) != 1) {
      print "line " NR ": expected \"" label "\", found \"" line "\""; bad = 1; return
    }
    rest = substr(line, length(label) + 1)
    if (kind == "int") {
      if (rest !~ /^[0-9]+ *$/ || length(rest) < 10) {
        print "line " NR ": not an integer in %-10 form: \"" rest "\""; bad = 1
      } else if (want != "" && rest + 0 != want) {
        print "line " NR ": expected " want ", found " rest; bad = 1
      }
    } else if (rest !~ /^[-]?[0-9]\.[0-9][0-9][0-9][0-9][0-9][0-9][0-9]e[-+][0-9][0-9] *$/ || length(rest) < 16) {
      print "line " NR ": not a number in %-16.7e form: \"" rest "\""; bad = 1
    }
  }
  /TEVRA success/ { success = 1 }
  /^ \*+ Statistics for TEVRA Run \*+$/ { inblock = 1; k = 0; next }
  inblock {
    k++
    if (k == 3 || k == 7 || k == 11 || k == 15 || k == 20) {
      if ($0 != "") { print "line " NR ": expected an empty line, found \"" $0 "\""; bad = 1 }
    }
    else if (k == 1) check("Number of variables                     = ", "int", 1998)
    else if (k == 2) check("Number of linear constraints            = ", "int", 499)
    else if (k == 4) check("Iterations of gradient projection (GP)  = ", "int", "")
    else if (k == 5) check("Iterations of active set GP             = ", "int", "")
    else if (k == 6) check("Iterations of conjugate gradient  (CG)  = ", "int", "")
    else if (k == 8) check("Function evaluations in GP              = ", "int", "")
    else if (k == 9) check("Function evaluations in active set GP   = ", "int", "")
    else if (k == 10) check("Function evaluations in CG              = ", "int", "")
    else if (k == 12) check("Gradient evaluations in GP              = ", "int", "")
    else if (k == 13) check("Gradient evaluations in active set GP   = ", "int", "")
    else if (k == 14) check("Gradient evaluations in CG              = ", "int", "")
    else if (k == 16) check("Number of projections onto feasible set = ", "int", "")
    else if (k == 17) check("Number of Cholesky factorizations       = ", "int", "")
    else if (k == 18) check("Sup-norm of projected gradient          = ", "real", "")
    else if (k == 19) check("Final objective value                   = ", "real", "")
    else if (k == 21) {
      if ($0 != " ******************************************************************") {
        print "line " NR ": expected the closing line, found \"" $0 "\""; bad = 1
      }
      inblock = 0; closed = 1
    }
  }
  END {
    if (!success) { print "the solver did not report success"; bad = 1 }
    if (!closed) { print "the report block is missing or incomplete"; bad = 1 }
    exit bad
  }'
