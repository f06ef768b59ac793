#!/usr/bin/env python3
"""Fills a database that ulv-server has already initialised with benchmark cells.

1,000 roots of 100 cells each (root, 9 children, 10 grandchildren under each child), so every
root has a 100-cell subtree, and one more root with a 10,000-cell subtree (99 children of 100
grandchildren each). Prints the cell count, the id of the first root, of one of its children,
of the large root, and of a cell outside both trees without the search word (the one the
benchmark edits, so the other answers stay the same).
Usage: gen_cells.py DB [SEARCH_WORD [ROOTS]]   (ROOTS 9900 makes 1,000,000 cells)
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

    def add(parent, prev):
        cid = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        text = " ".join(rng.choice(WORDS) for _ in range(12))
        if rng.random() < 0.01:  # the search word sits in about 1,000 cells
            text += " " + word
        rows.append((cid, "markdown", text, "[]", "{}", None, parent, prev, None,
                     stamp, stamp, None, stamp))
        return cid

    def subtree(children, grandchildren):
        root = add(None, None)
        first = None
        prev_child = None
        for _ in range(children):
            child = add(root, prev_child)
            first = first or child
            prev_child = child
            prev_grand = None
            for _ in range(grandchildren):
                prev_grand = add(child, prev_grand)
        return root, first

    for _ in range(roots):
        root, child = subtree(CHILDREN, GRANDCHILDREN)
        first_root, first_child = first_root or root, first_child or child
        if root != first_root and edited is None and word not in rows[-1][2]:
            edited = rows[-1][0]
    big_root, _ = subtree(BIG_CHILDREN, BIG_GRANDCHILDREN)

    con = sqlite3.connect(db)
    with con:
        con.executemany(
            "INSERT INTO cells (id, type, content, tags, properties, ref_id, parent_id,"
            " previous_sibling_id, creator, created_at, updated_at, deleted_at, read_at)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    count = con.execute("SELECT COUNT(*) FROM cells").fetchone()[0]
    con.close()
    print(count, first_root, first_child, big_root, edited)


if __name__ == "__main__":
    main()
