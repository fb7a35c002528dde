#!/usr/bin/env python3
"""An evaluator that breaks the evaluation service's protocol, for evaluator_e2e.py: started by
zelvar-clp in place of zelvar-evaluator (ZELVAR_EVALUATOR names this script), it builds nothing,
answers the description as built and misbehaves at the first request as HOSTILE_MODE says:

  kind        a message of a kind the protocol has not
  huge        a header announcing a message beyond every bound
  short       an answer cut short inside its first field
  part        a part of an answer to a request that has none
  stall       half an answer, then nothing (the watchdog's to end)
  exit        exit status 3
  write       a save's span opened, one register written, then a message of no kind: the starter
              is to put the register back

With HOSTILE_ONCE=PATH it misbehaves only when PATH does not exist yet (and makes it); otherwise it
becomes HOSTILE_REAL, the real evaluator, on the same pipes."""

import os
import struct
import sys
import time

CHANNEL = 3


def read_exactly(size):
    data = b""
    while len(data) < size:
        got = os.read(CHANNEL, size - len(data))
        if not got:
            sys.exit(0)
        data += got
    return data


def receive():
    header = read_exactly(5)
    kind, length = header[:1], struct.unpack("<I", header[1:])[0]
    return kind, read_exactly(length)


def send(kind, payload=b""):
    os.write(CHANNEL, kind + struct.pack("<I", len(payload)) + payload)


def ok_status():
    # outcome kOk, no text, no hint, code 0, no cause
    return b"\0" + struct.pack("<IIi", 0, 0, 0) + b"\0"


def main():
    once = os.environ.get("HOSTILE_ONCE")
    if once:
        if os.path.exists(once):
            real = os.environ["HOSTILE_REAL"]
            os.execv(real, [real] + sys.argv[1:])
        open(once, "w").close()
    mode = os.environ["HOSTILE_MODE"]
    kind, _ = receive()
    assert kind == b"D", kind
    send(b"A", ok_status())
    kind, _ = receive()
    assert kind == b"Q", kind
    if mode == "kind":
        send(b"x")
    elif mode == "huge":
        os.write(CHANNEL, b"A" + struct.pack("<I", 0xFFFFFFF0))
    elif mode == "short":
        send(b"A", b"\0\1")
    elif mode == "part":
        send(b"P", b"\1")
    elif mode == "stall":
        os.write(CHANNEL, b"A" + struct.pack("<I", 100) + b"\0" * 10)
    elif mode == "exit":
        sys.exit(3)
    elif mode == "write":
        send(b"S")
        send(b"W", b"\0" + struct.pack("<Q", 0x10080) + struct.pack("<I", 4) + b"\xde\xad\xbe\xef")
        kind, answer = receive()
        assert kind == b"a" and struct.unpack("<i", answer[:4])[0] == 0, (kind, answer)
        send(b"x")
    time.sleep(60)


if __name__ == "__main__":
    main()
