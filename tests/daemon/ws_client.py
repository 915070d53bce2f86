#!/usr/bin/python3
"""A WebSocket client for the daemon's tests: connects to URL (with an optional Origin),
prints the first COUNT messages one per line, or the HTTP status of a refused handshake."""
import sys

import websocket

url, count = sys.argv[1], int(sys.argv[2])
origin = sys.argv[3] if len(sys.argv) > 3 else None
try:
    ws = websocket.create_connection(url, timeout=20, origin=origin,
                                     suppress_origin=origin is None)
except websocket.WebSocketBadStatusException as refused:
    print("refused", refused.status_code)
    sys.exit(0)
for _ in range(count):
    print(ws.recv())
ws.close()
