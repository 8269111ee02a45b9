#!/bin/sh
# Run valleytest and check its answer: exit status 0, the listing
# "solution =" followed by ten entries "index value", each value within 1e-5
# of 1, and the closing report.
prog=$1
out=$("$prog") || { echo "valleytest ended with status $?"; exit 1; }
printf '%s\n' "$out" | awk '
  /^solution =$/ { insol = 1; next }
  insol && NF == 2 && $1 ~ /^[0-9]+$/ {
    n++
    v = $2 + 0
    if (!($2 ~ /^[-+]?[0-9]/) || !(v - 1 <= 1e-5 && 1 - v <= 1e-5)) {
      print "entry " $1 " = " $2 " is not within 1e-5 of 1"; bad = 1
    }
    next
  }
  insol { insol = 0 }
  /Rosenbrock Test Problem/ { report = 1 }
  END {
    if (n != 10) { print "expected 10 solution entries, found " n + 0; bad = 1 }
    if (!report) { print "the report block is missing"; bad = 1 }
    exit bad
  }'
