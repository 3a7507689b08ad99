#!/usr/bin/python3
"""The peer of the import: python3-xlrd reading the same cells (first sheet, rows 2 down,
columns A-D, up to the first row whose four cells are blank), timed in-process."""
import statistics
import sys
import time

import xlrd


def read(path):
    book = xlrd.open_workbook(path)
    sheet = book.sheet_by_index(0)
    rows = []
    r = 1
    while True:
        cells = []
        for c in range(4):
            if r < sheet.nrows and c < sheet.row_len(r):
                cells.append(str(sheet.cell_value(r, c)))
            else:
                cells.append("")
        if all(not cell.replace(" ", "").replace("\u3000", "") for cell in cells):
            break
        rows.append(cells)
        r += 1
    return rows


def main():
    path = sys.argv[1]
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    times = []
    rows = 0
    for _ in range(repeat):
        start = time.perf_counter()
        rows = len(read(path))
        times.append(time.perf_counter() - start)
    print("rows=%d median_s=%.4f min_s=%.4f" % (rows, statistics.median(times), min(times)))


main()
