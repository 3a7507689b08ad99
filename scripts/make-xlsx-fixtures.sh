#!/usr/bin/env bash
# Builds the .xlsx and .ods post workbooks of tests/posts/fixtures with a real
# spreadsheet program: each is written as flat ODF (exact sheets, types and styles) and
# saved by LibreOffice. Needs `libreoffice-calc-nogui`; not part of the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/tests/posts/fixtures"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# shellcheck source=scripts/fods-lib.sh
source "$root/scripts/fods-lib.sh"

# lo_posts: Chinese text, a date, a date-time, formulas with number and text results, a
# currency cell, "已发布" in D, a blank row and a second sheet. (A hidden first sheet cannot
# be made this way: saving headless, LibreOffice shows the active sheet again, so that
# case is built by hand in test_readers.cpp.)
{
  fods_head
  printf '<table:table table:name="帖子">\n'
  heading
  row "$(t 第一条微博，你好)$(t 第二部分)$(t 'http://img.example.com/a.jpg')$(e)"
  row "<table:table-cell table:style-name=\"date\" office:value-type=\"date\" office:date-value=\"2024-01-05\"/><table:table-cell table:style-name=\"datetime\" office:value-type=\"date\" office:date-value=\"2007-11-06T16:28:00\"/><table:table-cell table:formula=\"of:=1/7\" office:value-type=\"float\" office:value=\"0.142857142857143\"/>$(e)"
  row "<table:table-cell table:formula=\"of:=CONCATENATE(&quot;拼&quot;;&quot;接&quot;)\" office:value-type=\"string\" office:string-value=\"拼接\"><text:p>拼接</text:p></table:table-cell><table:table-cell table:style-name=\"cny\" office:value-type=\"currency\" office:currency=\"CNY\" office:value=\"1234567.891234\"/>$(n 12)$(t 已发布)"
  row "$(e)$(e)$(e)$(e)"
  row "$(t 空行之后不读)$(e)$(e)$(e)"
  printf '</table:table>\n'
  printf '<table:table table:name="可见">\n'
  heading
  row "$(t 第二张表不读)$(e)$(e)$(e)"
  printf '</table:table>\n'
  tail_
} >"$work/lo_posts.fods"

# repeated (a single visible sheet): a post row repeated three times, a million blank rows, then a row never read.
{
  fods_head
  printf '<table:table table:name="可见">\n'
  heading
  printf '<table:table-row table:number-rows-repeated="3">%s</table:table-row>\n' "$(t 重复的帖子)$(t 第二列)$(e)$(e)"
  row "$(t '两段<text:s text:c="2"/>空格')<table:table-cell office:value-type=\"string\"><text:p>第一段</text:p><text:p>第二段</text:p></table:table-cell>$(e)$(e)"
  printf '<table:table-row table:number-rows-repeated="1000000">%s</table:table-row>\n' "$(e)"
  row "$(t 不读)$(e)$(e)$(e)"
  printf '</table:table>\n'
  tail_
} >"$work/repeated.fods"

lo --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir "$work" "$work/lo_posts.fods"
lo --convert-to 'ods:calc8' --outdir "$work" "$work/repeated.fods"
cp "$work/lo_posts.xlsx" "$work/repeated.ods" "$out/"
ls -l "$out"
