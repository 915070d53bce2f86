#!/usr/bin/python3
"""A WebSocket client for the daemon's tests.

ws_client.py URL COUNT [ORIGIN]
    connects to URL (with an optional Origin), prints the first COUNT messages one per line,
    or the HTTP status of a refused handshake.
ws_client.py URL STEP...
    connects without an Origin and runs the steps in order, printing every message it receives
    one per line:
      send:TEXT      sends TEXT as a text message      sendbin:TEXT  the same as binary
      until:TYPE     receives until a message of type TYPE ("type" member) has come
      quiet:SECONDS  receives whatever comes within SECONDS
    A closed connection prints "closed CODE" and ends the steps.
"""
import json
import sys
import time

import websocket


def receive(ws, timeout):
    ws.settimeout(timeout)
    opcode, data = ws.recv_data(control_frame=True)
    if opcode == websocket.ABNF.OPCODE_CLOSE:
        code = int.from_bytes(data[:2], "big") if len(data) >= 2 else 0
        print("closed", code)
        return None
    return data.decode()


def run_steps(ws, steps):
    for step in steps:
        verb, _, arg = step.partition(":")
        if verb == "send":
            ws.send(arg)
        elif verb == "sendbin":
            ws.send_binary(arg.encode())
        elif verb == "until":
            while True:
                text = receive(ws, 20)
                if text is None:
                    return
                print(text)
                if json.loads(text).get("type") == arg:
                    break
        elif verb == "quiet":
            end = time.monotonic() + float(arg)
            while (left := end - time.monotonic()) > 0:
                try:
                    text = receive(ws, left)
                except websocket.WebSocketTimeoutException:
                    break
                if text is None:
                    return
                print(text)
        else:
            sys.exit("unknown step " + step)


url = sys.argv[1]
if len(sys.argv) > 2 and sys.argv[2].isdigit():
    count = int(sys.argv[2])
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
else:
    ws = websocket.create_connection(url, timeout=20, suppress_origin=True)
    try:
        run_steps(ws, sys.argv[2:])
    except (websocket.WebSocketConnectionClosedException, ConnectionError):
        print("closed", 0)
    sys.stdout.flush()
    ws.close()
