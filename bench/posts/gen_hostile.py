#!/usr/bin/env python3
"""Writes one hostile workbook of a given shape at a given scale, for hostile_linear.sh.

Each shape puts one thing that costs the reader work, at `scale` times its base size: the
file doubles when the scale does, and the import's time may at most double with it.
Usage: gen_hostile.py SHAPE SCALE OUT
"""
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
TYPES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def xlsx(out, sheet_data, sheet_attributes="", strings=None):
    workbook_rels = f'<Relationship Id="a" Type="{TYPES}worksheet" Target="worksheets/sheet1.xml"/>'
    if strings is not None:
        workbook_rels += f'<Relationship Id="s" Type="{TYPES}sharedStrings" Target="sharedStrings.xml"/>'
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", f'<Relationships xmlns="{RELS}"><Relationship Id="r" '
                   f'Type="{TYPES}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{MAIN}" xmlns:r="http://schemas.openxmlformats.org/'
                   'officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/>'
                   '</sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{RELS}">{workbook_rels}</Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN}"{sheet_attributes}><sheetData>'
                   f'{sheet_data}</sheetData></worksheet>')
        if strings is not None:
            z.writestr("xl/sharedStrings.xml", f'<sst xmlns="{MAIN}">{strings}</sst>')


def ods(out, rows):
    content = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>'
               '<office:spreadsheet><table:table table:name="S"><table:table-row>'
               '<table:table-cell office:value-type="string"><text:p>heading</text:p></table:table-cell>'
               f'</table:table-row>{rows}</table:table></office:spreadsheet></office:body>'
               '</office:document-content>')
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", zipfile.ZIP_STORED)
        z.writestr("content.xml", content)


def row(r, text, extra=""):
    return f'<row r="{r}"><c r="A{r}" t="inlineStr"{extra}><is><t>{text}</t></is></c></row>'


def posts(extra=""):
    return row(1, "heading") + row(2, "first", extra) + row(3, "second")


def main():
    shape, scale, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    mb = 1 << 20
    if shape == "attribute":  # one long attribute value
        xlsx(out, posts(f' x="{"v" * (8 * mb * scale)}"'))
    elif shape == "text":  # one long text
        xlsx(out, row(1, "heading") + row(2, "t" * (8 * mb * scale)) + row(3, "after"))
    elif shape == "comment":  # one long comment: expat reads it
        xlsx(out, posts() + f'<!--{"c" * (8 * mb * scale)}-->')
    elif shape == "attributes":  # many attributes on one start tag
        xlsx(out, posts("".join(f' a{i}="1"' for i in range(80000 * scale))))
    elif shape == "namespaces":  # many namespace declarations, each used
        xlsx(out, posts(), "".join(f' xmlns:p{i}="urn:{i}" p{i}:a="1"' for i in range(40000 * scale)))
    elif shape == "nesting":  # deep nesting
        depth = 100000 * scale
        xlsx(out, row(1, "heading") + "<x>" * depth + "</x>" * depth + row(2, "post"))
    elif shape == "ampersands":  # a long run of '&' (not well formed)
        xlsx(out, row(1, "heading") + row(2, "&" * (4 * mb * scale)))
    elif shape == "shared":  # one shared string from every cell, until the limit
        rows = row(1, "heading") + "".join(
            '<row><c t="s"><v>0</v></c><c t="s"><v>0</v></c></row>' for _ in range(2, 60000))
        xlsx(out, rows, strings=f'<si><t>{"a" * (1 * mb * scale)}</t></si>')
    elif shape == "ods-spaces":  # repeated cells of repeated spaces
        ods(out, '<table:table-row table:number-rows-repeated="1000000"><table:table-cell '
            'table:number-columns-repeated="4" office:value-type="string"><text:p>x'
            + '<text:s text:c="65535"/>' * (4 * scale) + '</text:p></table:table-cell></table:table-row>')
    elif shape == "csv":  # a plain large CSV
        with open(out, "w", encoding="utf-8") as f:
            f.write("标题\n")
            for r in range(50000 * scale):
                f.write("内容" * 40 + f",{r}\n")
    else:
        sys.exit(f"unknown shape {shape}")


if __name__ == "__main__":
    main()
