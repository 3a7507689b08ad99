#!/usr/bin/env bash
# Builds the small post workbooks of tests/posts/fixtures with a real spreadsheet
# program: each is written as flat ODF (exact sheets, types and styles) and saved as
# Excel 97-2003 by LibreOffice. Needs `libreoffice-calc-nogui`; not part of the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/tests/posts/fixtures"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# shellcheck source=scripts/fods-lib.sh
source "$root/scripts/fods-lib.sh"

long_cjk=""
for _ in $(seq 1 625); do long_cjk+="微博长文测试内容"; done  # 5000 characters

# posts: every kind of cell the import meets, then a row of spaces that ends it.
{
  fods_head
  sheet 帖子
  heading
  row "$(t 第一条微博)$(t 第二部分)$(t 'http://img.example.com/a.jpg')$(e)"
  row "$(t '<text:s/>前后有空格<text:s/>')$(t x)$(e)$(e)"
  row "$(n 12)$(n 12.5)<table:table-cell table:style-name=\"date\" office:value-type=\"date\" office:date-value=\"2024-01-05\"/>$(e)"
  row "<table:table-cell table:style-name=\"datetime\" office:value-type=\"date\" office:date-value=\"2007-11-06T16:28:00\"/><table:table-cell table:style-name=\"time\" office:value-type=\"time\" office:time-value=\"PT09H58M45S\"/><table:table-cell table:formula=\"of:=1/7\" office:value-type=\"float\" office:value=\"0.142857142857143\"/>$(e)"
  row "$(t 已发布的一行)$(t 内容)$(e)$(t 已发布)"
  row "$(e)$(t 只有后面的格)$(t 'http://img.example.com/b.png')$(e)"
  row "$(t "$long_cjk")$(e)$(e)$(e)"
  row "<table:table-cell table:formula=\"of:=CONCATENATE(&quot;拼&quot;;&quot;接&quot;)\"/><table:table-cell table:formula=\"of:=&quot;&quot;\"/><table:table-cell table:formula=\"of:=NA()\"/>$(e)"
  row "$(t '<text:s text:c="2"/>')$(t '　　')$(t '　<text:s/>')$(e)"
  row "$(t 结束之后不读)$(e)$(e)$(e)"
  end_sheet
  sheet 其他
  heading
  row "$(t 第二张表不读)$(e)$(e)$(e)"
  end_sheet
  tail_
} >"$work/posts.fods"

# blank_row2: nothing after the heading until row 3.
{
  fods_head; sheet Sheet1; heading
  row "$(e)$(e)$(e)$(e)"
  row "$(t 第三行不读)$(e)$(e)$(e)"
  end_sheet; tail_
} >"$work/blank_row2.fods"

# gap: rows 2-4, a blank row 5, then row 6 that is never read.
{
  fods_head; sheet Sheet1; heading
  row "$(t 一)$(e)$(e)$(e)"
  row "$(t 二)$(e)$(e)$(e)"
  row "$(t 三)$(e)$(e)$(e)"
  row "$(e)$(e)$(e)$(e)"
  row "$(t 六)$(e)$(e)$(e)"
  end_sheet; tail_
} >"$work/gap.fods"

# empty_first_sheet: the posts stand on the second sheet only.
{
  fods_head; sheet 空表
  row "$(e)"
  end_sheet
  sheet 帖子; heading
  row "$(t 不应读到)$(e)$(e)$(e)"
  end_sheet; tail_
} >"$work/empty_first_sheet.fods"

# tab_row: a cell holding only a tab is content. Flat ODF folds a tab into a space, so
# this one comes from CSV (comma separated, UTF-8).
printf '微博内容1,微博内容2,图片地址,发布状态\n一,,,\n"\t",,,\n三,,,\n' >"$work/tab_row.csv"
lo --infilter="CSV:44,34,76,1" --convert-to 'xls:MS Excel 97' --outdir "$work" "$work/tab_row.csv"

for f in "$work"/*.fods; do
  lo --convert-to 'xls:MS Excel 97' --outdir "$work" "$f"
done
for f in "$work"/*.xls; do
  cp "$f" "$out/"
done
ls -l "$out"
