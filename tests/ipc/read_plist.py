"""Reads a property list the way the service manager's own tools would and
prints what it holds, so a test can compare: one JSON object, keys sorted.

    read_plist.py FILE

Prints "ERROR <text>" when the file is not a property list.
"""

import json
import plistlib
import sys


def main():
    with open(sys.argv[1], "rb") as source:
        try:
            content = plistlib.load(source)
        except Exception as error:  # any parse failure is the answer
            print("ERROR " + str(error))
            return
    print(json.dumps(content, sort_keys=True, ensure_ascii=False))


if __name__ == "__main__":
    main()
