#!/usr/bin/env bash
# Builds examples/讯桥发帖.xls, the sample workbook that `make run` puts beside the
# program, from the CSV below with LibreOffice (package libreoffice-calc-nogui).
# The picture addresses point at the demo pictures the local relay simulator serves.
# Usage: examples/make-sample.sh [SIM_PORT] [OUTPUT_FILE]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
port="${1:-8360}"
out="${2:-$here/讯桥发帖.xls}"

long="春天到了，公园里的花一朵接一朵地开了。早上出门的时候，空气里有一点潮湿的泥土味道，路边的柳树已经冒出了嫩绿的新芽。"
long+="我们团队这个月完成了新版本的发布，感谢每一位同事的坚持和用心。接下来我们会继续改进产品，听取大家的意见，让它变得更好用。"
long+="如果你有任何建议，欢迎在评论里告诉我们。"
{
  printf '微博内容1,微博内容2,图片地址,发布状态\n'
  printf '早上好！今天是个好天气,#每日问候#,,\n'
  printf '新品上架，欢迎来看看,限时八折,http://127.0.0.1:%s/sample/1.png,\n' "$port"
  printf '%s,——推送台团队,,\n' "$long"
  printf '周末活动预告,详情见图,http://127.0.0.1:%s/sample/2.png,\n' "$port"
  printf '感谢关注，晚安,,,\n'
} >"$work/posts.csv"

soffice --headless --norestore -env:UserInstallation="file://$work/profile" \
  --infilter="CSV:44,34,76,1,1/2/2/2/3/2/4/2" \
  --convert-to 'xls:MS Excel 97' --outdir "$work" "$work/posts.csv" >/dev/null 2>&1
cp "$work/posts.xls" "$out"
ls -l "$out"
