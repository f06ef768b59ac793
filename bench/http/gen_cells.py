#!/usr/bin/env python3
"""Fills a database that ulv-server has already initialised with benchmark cells.

1,000 roots of 100 cells each (root, 9 children, 10 grandchildren under each child), so every
root has a 100-cell subtree, and one more root with a 10,000-cell subtree (99 children of 100
grandchildren each); then a root with a 1,000-cell subtree (9 children of 110 grandchildren)
and a root of about 30,000 cells of 600 characters each (a reply of about 20 MB). Prints the
cell count, the id of the first root, of one of its children, of the large root, of a cell
outside the trees without the search word (the one the benchmark edits, so the other answers
stay the same), of the 1,000-cell root and of the 20 MB root.
Usage: gen_cells.py DB [SEARCH_WORD [ROOTS]]   (ROOTS 9900: about 1,000,000 cells in all)
"""
import random
import sqlite3
import sys
import uuid

ROOTS, CHILDREN, GRANDCHILDREN = 1000, 9, 10
BIG_CHILDREN, BIG_GRANDCHILDREN = 99, 100
WORDS = ("alpha bravo copper delta ember fjord garnet harbor island juniper kettle meadow "
         "nectar orchard pebble quartz river saffron timber umber velvet willow yonder zephyr").split()


def main() -> None:
    db, word = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "lantern"
    roots = int(sys.argv[3]) if len(sys.argv) > 3 else ROOTS
    rng = random.Random(42)  # same data every run, so runs compare
    stamp = "2026-01-01T00:00:00.000000000+00:00"
    rows, first_root, first_child, edited = [], None, None, None

    def add(parent, prev, long_text=False):
        cid = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        if long_text:  # without the search word, so the search answers stay as they were
            text = ("x" * 9 + " ") * 60
        else:
            text = " ".join(rng.choice(WORDS) for _ in range(12))
            if rng.random() < 0.01:  # the search word sits in about 1,000 cells
                text += " " + word
        rows.append((cid, "markdown", text, "[]", "{}", None, parent, prev, None,
                     stamp, stamp, None, stamp))
        return cid

    def subtree(children, grandchildren, long_text=False):
        root = add(None, None, long_text)
        first = None
        prev_child = None
        for _ in range(children):
            child = add(root, prev_child, long_text)
            first = first or child
            prev_child = child
            prev_grand = None
            for _ in range(grandchildren):
                prev_grand = add(child, prev_grand, long_text)
        return root, first

    for _ in range(roots):
        root, child = subtree(CHILDREN, GRANDCHILDREN)
        first_root, first_child = first_root or root, first_child or child
        if root != first_root and edited is None and word not in rows[-1][2]:
            edited = rows[-1][0]
    big_root, _ = subtree(BIG_CHILDREN, BIG_GRANDCHILDREN)
    mid_root, _ = subtree(9, 110)
    huge_root, _ = subtree(100, 299, long_text=True)

    con = sqlite3.connect(db)
    with con:
        con.executemany(
            "INSERT INTO cells (id, type, content, tags, properties, ref_id, parent_id,"
            " previous_sibling_id, creator, created_at, updated_at, deleted_at, read_at)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    count = con.execute("SELECT COUNT(*) FROM cells").fetchone()[0]
    con.close()
    print(count, first_root, first_child, big_root, edited, mid_root, huge_root)


if __name__ == "__main__":
    main()
