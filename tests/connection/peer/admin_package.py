#!/usr/bin/python3
"""The stand-in server's administration cipher and package
(qvpeer/admin.py, qvpeer/adminpackage.py) from the command line; prints the result in hex on
one line.

    admin_package.py package <password> [plain|remote-exec]
        the package as fake_server.py sends it, enciphered under the password
    admin_package.py encipher <password> <hex>
        the bytes enciphered under the password, as the server enciphers its
        replies"""

import sys

from qvpeer import admin, adminpackage


def main() -> int:
    arguments = sys.argv[1:]
    if len(arguments) in (2, 3) and arguments[0] == "package":
        script = arguments[2] if len(arguments) == 3 else "plain"
        if script in adminpackage.SCRIPTS:
            print(adminpackage.package(arguments[1], script).hex(), flush=True)
            return 0
    if len(arguments) == 3 and arguments[0] == "encipher":
        print(admin.cipher(arguments[1], bytes.fromhex(arguments[2]), True).hex(), flush=True)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
