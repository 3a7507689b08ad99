# Shared by the fixture scripts (sourced): flat ODF written cell by cell, and LibreOffice
# run headless with a throwaway profile in $work.

fods_head() {
cat <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:styles>
  <number:date-style style:name="Ndate"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
  <number:date-style style:name="Ndatetime"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
  <number:currency-style style:name="Ncny"><number:currency-symbol number:language="zh" number:country="CN">¥</number:currency-symbol><number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:currency-style>
  <number:time-style style:name="Ntime"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
  <style:style style:name="date" style:family="table-cell" style:data-style-name="Ndate"/>
  <style:style style:name="datetime" style:family="table-cell" style:data-style-name="Ndatetime"/>
  <style:style style:name="time" style:family="table-cell" style:data-style-name="Ntime"/>
  <style:style style:name="cny" style:family="table-cell" style:data-style-name="Ncny"/>
 </office:styles>
 <office:body><office:spreadsheet>
EOF
}
tail_() { printf ' </office:spreadsheet></office:body>\n</office:document>\n'; }

# Cells: t TEXT (text), n NUMBER, e (empty), raw XML for anything else.
t() { printf '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' "$1"; }
n() { printf '<table:table-cell office:value-type="float" office:value="%s"/>' "$1"; }
e() { printf '<table:table-cell/>'; }
row() { printf '<table:table-row>%s</table:table-row>\n' "$*"; }
heading() { row "$(t 微博内容1)$(t 微博内容2)$(t 图片地址)$(t 发布状态)"; }
sheet() { printf '<table:table table:name="%s">\n' "$1"; }
end_sheet() { printf '</table:table>\n'; }

# LibreOffice with the profile in $work, quiet.
lo() {
  soffice --headless --norestore -env:UserInstallation="file://$work/profile" "$@" >/dev/null 2>&1
}
