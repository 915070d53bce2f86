#!/usr/bin/python3
"""A scale for the daemon's tests that sends the bytes it is given, whatever they are.

byte_scale.py --link PATH FRAME_HEX
    makes a pseudo-terminal, links PATH to it (as a COMn entry), and writes FRAME every 300 ms.
byte_scale.py --tcp PORT_FILE FRAME_HEX
    listens on 127.0.0.1 at a free port from 2000 to 9999 (the range a slot takes), writes the
    port to PORT_FILE, and sends FRAME every 300 ms to each connection.
Ends on SIGTERM, removing PATH.
"""
import os
import random
import signal
import socket
import sys
import termios
import threading
import time
import tty


def stop(*_):
    sys.exit(0)


def main():
    mode, target, frame = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
    signal.signal(signal.SIGTERM, stop)
    if mode == "--link":
        master, slave = os.openpty()
        tty.setraw(slave)
        os.set_blocking(master, False)
        os.symlink(os.ttyname(slave), target)
        try:
            while True:
                # Each frame alone on the line: what the reader did not take of the previous
                # one is dropped (also all that came while nobody had the line open), so that
                # every burst it gathers starts with a frame.
                termios.tcflush(slave, termios.TCIFLUSH)
                try:
                    os.write(master, frame)
                except BlockingIOError:
                    pass  # nobody reads the line yet
                # What the reader sends is not listened to.
                try:
                    while os.read(master, 4096):
                        pass
                except (BlockingIOError, OSError):
                    pass
                time.sleep(0.3)
        finally:
            os.unlink(target)
    server = socket.socket()
    while True:
        try:
            server.bind(("127.0.0.1", random.randint(2000, 9999)))
            break
        except OSError:
            continue
    server.listen(4)
    with open(target + ".tmp", "w") as out:
        out.write(str(server.getsockname()[1]))
    os.rename(target + ".tmp", target)

    def serve(connection):
        try:
            while True:
                connection.sendall(frame)
                time.sleep(0.3)
        except OSError:
            connection.close()

    while True:
        connection, _ = server.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


main()
