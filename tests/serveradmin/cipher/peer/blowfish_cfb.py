#!/usr/bin/python3
"""An encipherer written apart from the client's: Blowfish in 64-bit cipher
feedback from the cryptography package. Arguments: encipher|decipher,
the key, the initialisation vector and the data, each in hex. Prints the
result in hex on one line."""

import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def main() -> int:
    direction, key, iv, data = sys.argv[1], *(bytes.fromhex(word) for word in sys.argv[2:5])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cipher = Cipher(algorithms.Blowfish(key), modes.CFB(iv))
    worker = cipher.encryptor() if direction == "encipher" else cipher.decryptor()
    print((worker.update(data) + worker.finalize()).hex(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
