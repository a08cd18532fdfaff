#!/usr/bin/env python3
"""A scripted HTTP/2 server over TLS on 127.0.0.1 for the tests, well-behaved
or hostile as its mode says. Prints its port, then serves until stdin closes.

Paths: /connections answers the number of connections accepted so far,
/echo the request's fields as "name: value" lines, /h/NAME,NAME/N the values
of those fields ("-": absent), /cookie sets a cookie,
/cc/N sets one unless the request has it, /to?URL redirects to URL,
/404/N is missing, /part/N sends half its body unless asked for the rest, /503once/N is busy the first time,
/alt/N is an image/png for an odd N, else text/html, /len/N and /nolen/N 100
bytes with and without a length, /inflate/N a gzip bomb, /dated/N a body with
a Last-Modified, /rst is reset, /bomb answers an HPACK bomb, /short announces more than it
sends, /push promises a push, /silent is never answered, /die closes the connection; any other
path answers "body of PATH".
Modes: plain, goaway (GOAWAY after two answers on a connection, the later
streams unanswered), gather (answers held until no request has come for
50 ms; /maxopen answers the most held at once), streams1 (MAX_CONCURRENT_STREAMS 1), http1 (ALPN
http/1.1 only, and HTTP/1.1 spoken).
Overloaded modes hold answers as gather does, answer the first two held and
turn the others down: refuse (RST_STREAM REFUSED_STREAM), drop (GOAWAY past
the two), busy (503). /load answers "ROUNDS MOST": how many times it turned
streams down, and the most held at once after the first time.
"""
import gzip
import selectors
import socket
import ssl
import sys

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings
import hyperframe.frame

OVERLOADED = ("refuse", "drop", "busy")
HOLDING = ("gather",) + OVERLOADED


def main():
    cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"] if mode == "http1" else ["h2", "http/1.1"])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.setblocking(False)
    print(listener.getsockname()[1], flush=True)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listen")
    selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
    state = {"connections": 0, "mode": mode}
    while True:
        events = selector.select(timeout=0.05 if state.get("held") else 30)
        if not events and state.get("held"):
            # Quiet for a while: the held answers go, all of them.
            release(state)
        for item, _ in events:
            if item.data == "stdin":
                if not sys.stdin.readline():
                    return
            elif item.data == "listen":
                try:
                    raw, _ = listener.accept()
                except BlockingIOError:
                    continue
                raw.setblocking(True)
                raw.settimeout(5)
                try:
                    tls = context.wrap_socket(raw, server_side=True)
                except (ssl.SSLError, OSError):
                    raw.close()
                    continue
                state["connections"] += 1
                peer = Peer(tls, mode, state)
                tls.setblocking(False)
                selector.register(tls, selectors.EVENT_READ, peer)
            else:
                peer = item.data
                if not peer.readable():
                    selector.unregister(peer.sock)
                    peer.sock.close()


def inflating(cache={}):
    # 40 MiB of zeros in about 40 KiB, within the default window: past
    # 16 MiB inflated at about 1000 times what came.
    if "gzip" not in cache:
        cache["gzip"] = gzip.compress(bytes(40 << 20))
    return cache["gzip"]


def release(state):
    held = state.pop("held")
    overloaded = state["mode"] in OVERLOADED and len(held) > 2
    if state.get("rounds"):
        state["most"] = max(state.get("most", 0), len(held))
    if overloaded:
        state["rounds"] = state.get("rounds", 0) + 1
    for n, (peer, stream_id, fields, ordered) in enumerate(held):
        try:
            if n < 2 or not overloaded:
                peer.answer(stream_id, fields, ordered)
            elif state["mode"] == "refuse":
                peer.conn.reset_stream(stream_id, error_code=h2.errors.ErrorCodes.REFUSED_STREAM)
            elif state["mode"] == "busy":
                peer.send(stream_id, 503, b"busy")
            elif not peer.gone_away:
                # Past the streams answered: the later ones were not processed.
                peer.conn.close_connection(last_stream_id=peer.last_answered)
                peer.gone_away = True
            peer.flush()
        except (h2.exceptions.ProtocolError, OSError):
            # The client left the stream or its connection meanwhile.
            continue


class Peer:
    def __init__(self, sock, mode, state):
        self.sock, self.mode, self.state = sock, mode, state
        self.answered = 0
        self.last_answered = 0
        self.gone_away = False
        self.h1 = sock.selected_alpn_protocol() != "h2"
        self.buffer = b""
        if self.h1:
            return
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.conn.initiate_connection()
        if mode == "streams1":
            self.conn.update_settings({h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 1})
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.setblocking(True)
            self.sock.sendall(data)
            self.sock.setblocking(False)

    def readable(self):
        try:
            data = self.sock.recv(65536)
        except (ssl.SSLWantReadError, BlockingIOError):
            return True
        except (ssl.SSLError, OSError):
            return False
        if not data:
            return False
        if self.h1:
            return self.http1(data)
        if self.gone_away:
            # What comes past the GOAWAY is not processed (RFC 9113 section
            # 6.8); the connection stays until the client closes it.
            return True
        try:
            events = self.conn.receive_data(data)
        except h2.exceptions.ProtocolError:
            return False
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                fields = dict(event.headers)
                if self.mode in HOLDING and not fields[":path"].startswith(("/maxopen", "/load")):
                    held = self.state.setdefault("held", [])
                    held.append((self, event.stream_id, fields, event.headers))
                    self.state["maxopen"] = max(self.state.get("maxopen", 0), len(held))
                    continue
                try:
                    self.answer(event.stream_id, fields, event.headers)
                except ConnectionAbortedError:
                    return False
            elif isinstance(event, h2.events.DataReceived):
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        self.flush()
        return True

    def http1(self, data):
        self.buffer += data
        if b"\r\n\r\n" not in self.buffer:
            return True
        path = self.buffer.split(b" ")[1].decode()
        body = ("body of " + path).encode()
        self.sock.setblocking(True)
        self.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        return False

    def send(self, stream_id, status, body, extra=(), length=True):
        headers = [(":status", str(status))] + ([("content-length", str(len(body)))] if length else [])
        self.conn.send_headers(stream_id, headers + list(extra))
        # In frames of the smallest size a peer must take; the bodies stay
        # within the client's windows.
        for at in range(0, len(body), 16384):
            self.conn.send_data(stream_id, body[at:at + 16384])
        self.conn.end_stream(stream_id)

    def answer(self, stream_id, fields, ordered):
        if self.gone_away:
            return
        path = fields[":path"]
        if path.startswith("/load"):
            self.send(stream_id, 200, b"%d %d" % (self.state.get("rounds", 0), self.state.get("most", 0)))
        elif path.startswith("/maxopen"):
            self.send(stream_id, 200, str(self.state.get("maxopen", 0)).encode())
        elif path.startswith("/h/"):
            names = path.split("/")[2].split(",")
            self.send(stream_id, 200, " ".join("%s=%s" % (n, fields.get(n, "-")) for n in names).encode())
        elif path.startswith("/alt/"):
            image = int(path.split("/")[2]) % 2 == 1
            self.send(stream_id, 200, ("body of " + path).encode(),
                      [("content-type", "image/png" if image else "text/html")])
        elif path.startswith(("/len/", "/nolen/")):
            self.send(stream_id, 200, b"x" * 100, length=path.startswith("/len/"))
        elif path.startswith("/inflate/"):
            self.send(stream_id, 200, inflating(), [("content-encoding", "gzip")])
        elif path.startswith("/dated/"):
            self.send(stream_id, 200, ("body of " + path).encode(),
                      [("last-modified", "Sun, 06 Nov 1994 08:49:37 GMT")])
        elif path == "/connections":
            self.send(stream_id, 200, str(self.state["connections"]).encode())
        elif path == "/echo":
            self.send(stream_id, 200, "".join("%s: %s\n" % (n, v) for n, v in ordered).encode())
        elif path == "/cookie":
            self.send(stream_id, 200, b"set", [("set-cookie", "h2c=yes; Path=/")])
        elif path == "/rst":
            self.conn.reset_stream(stream_id, error_code=2)
        elif path == "/bomb":
            # One field in the dynamic table, referenced until the decoded
            # head passes any sane bound: a few bytes a reference on the wire.
            bomb = [("x-bomb", "b" * 3000)] * 800
            self.conn.send_headers(stream_id, [(":status", "200")] + bomb)
            self.conn.send_data(stream_id, b"x", end_stream=True)
        elif path.startswith("/to?"):
            self.send(stream_id, 302, b"", [("location", path[4:])])
        elif path.startswith("/cc/"):
            if "h2c=yes" in fields.get("cookie", ""):
                self.send(stream_id, 200, b"had cookie")
            else:
                self.send(stream_id, 200, b"no cookie", [("set-cookie", "h2c=yes; Path=/")])
        elif path.startswith("/part/"):
            whole = ("whole of " + path).ljust(40, ".").encode()
            if fields.get("range") == "bytes=20-":
                self.conn.send_headers(stream_id, [(":status", "206"), ("content-length", "20"),
                                                   ("content-range", "bytes 20-39/40")])
                self.conn.send_data(stream_id, whole[20:], end_stream=True)
            else:
                # Half of what the head announces, then the stream's end.
                self.conn.send_headers(stream_id, [(":status", "200"), ("content-length", "40"),
                                                   ("accept-ranges", "bytes")])
                self.conn.send_data(stream_id, whole[:20], end_stream=True)
        elif path.startswith("/404/"):
            self.send(stream_id, 404, b"missing")
        elif path.startswith("/503once/") and path not in self.state:
            self.state[path] = True
            self.send(stream_id, 503, b"busy", [("retry-after", "0")])
        elif path == "/push":
            # Promised although the client refused push: h2 would not, so
            # the frame is made here, its head from the connection's encoder.
            frame = hyperframe.frame.PushPromiseFrame(stream_id)
            frame.promised_stream_id = 2
            frame.data = self.conn.encoder.encode([(":method", "GET"), (":scheme", "https"),
                                                   (":authority", fields[":authority"]), (":path", "/pushed")])
            frame.flags.add("END_HEADERS")
            self.conn.data_to_send()
            self.flush()
            self.sock.setblocking(True)
            self.sock.sendall(frame.serialize())
            self.sock.setblocking(False)
            self.send(stream_id, 200, b"pushing")
        elif path == "/silent":
            return
        elif path == "/die":
            raise ConnectionAbortedError()
        elif path == "/short":
            self.conn.send_headers(stream_id, [(":status", "200"), ("content-length", "100")])
            self.conn.send_data(stream_id, b"0123456789", end_stream=True)
        else:
            self.send(stream_id, 200, ("body of " + path).encode())
        self.answered += 1
        self.last_answered = stream_id
        if self.mode == "goaway" and self.answered == 2:
            self.conn.close_connection(last_stream_id=stream_id)
            self.gone_away = True


if __name__ == "__main__":
    main()
