#!/usr/bin/env bash
# Writes the gzipped manual page of the program from its own --help: help2man formats the
# top-level help, and each subcommand's help (its list read from the top-level help, so a
# new subcommand shows up by itself) becomes a part of the COMMANDS section.
# Usage: make-manpage.sh PROGRAM INCLUDE_FILE OUTPUT.1.gz
set -euo pipefail
program=$1
include=$2
output=$3
name="scheduled microblog posting through a web relay service"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" --help >"$work/help"
# The names under "Subcommands:", up to the next blank line.
mapfile -t commands < <(awk '/^Subcommands:/ {on = 1; next} on && NF == 0 {exit} on {print $1}' "$work/help")
if [ ${#commands[@]} -eq 0 ]; then
  echo "make-manpage.sh: no subcommands in the help of $program" >&2
  exit 1
fi

roff_escape() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g'; }

# --version names the mode of the copy that answers (here the build's, in its build folder)
# on its second line: the page takes only the first, the version itself.
mkdir "$work/bin"
top="$work/bin/$(basename "$program")"
# shellcheck disable=SC2016 # "$1" and "$@" belong to the wrapper
printf '#!/bin/sh\nif [ "$1" = --version ]; then "%s" --version | head -n 1; exit 0; fi\nexec "%s" "$@"\n' \
  "$program" "$program" >"$top"
chmod +x "$top"

# help2man places sections it does not know in the order met: the commands come first.
{
  echo "[COMMANDS]"
  for command in "${commands[@]}"; do
    # help2man runs a program with --help and --version: this one answers for the subcommand.
    wrapper="$work/$command"
    # shellcheck disable=SC2016 # "$1" and "$@" belong to the wrapper
    printf '#!/bin/sh\nif [ "$1" = --version ]; then exec "%s" --version; fi\nexec "%s" "%s" "$@"\n' \
      "$top" "$program" "$command" >"$wrapper"
    chmod +x "$wrapper"
    usage=$("$program" "$command" --help | sed -n 's/^Usage: //p' | head -n 1)
    echo ".SS \"$(printf '%s' "$usage" | roff_escape)\""
    # Keep help2man's description and options; its synopsis is the heading above.
    help2man --no-info --no-discard-stderr "$wrapper" |
      sed -n '/^\.SH DESCRIPTION/,$p' |
      sed -e 's/^\.SH DESCRIPTION$/.PP/' \
        -e 's/^\.SS "Positionals:"$/.PP\n\\fIArguments:\\fR/' \
        -e 's/^\.SH OPTIONS$/.PP\n\\fIOptions:\\fR/' \
        -e 's/^\.SS "\(.*\)"$/.PP\n\\fI\1\\fR/'
  done
  cat "$include"
} >"$work/include.h2m"

help2man --no-info --no-discard-stderr --name "$name" --include "$work/include.h2m" \
  --output "$work/page.1" "$top"
# A page the formatter complains about is not shipped.
if LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -ww -z "$work/page.1" 2>&1 | grep .; then
  echo "make-manpage.sh: groff warnings in the page above" >&2
  exit 1
fi
gzip -9n <"$work/page.1" >"$output.tmp"
mv "$output.tmp" "$output"
