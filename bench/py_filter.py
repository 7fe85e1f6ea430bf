"""The filter's byte work in Python: standard input in blocks of 1 MiB,
every byte 26 dropped, every byte 12 written as CR LF, the rest copied, and
one more CR LF at the end, on standard output."""
import sys

BLOCK = 1 << 20


def main() -> None:
    src = sys.stdin.buffer.raw
    dst = sys.stdout.buffer
    while block := src.read(BLOCK):
        dst.write(block.replace(b"\x1a", b"").replace(b"\x0c", b"\r\n"))
    dst.write(b"\r\n")
    dst.flush()


main()
