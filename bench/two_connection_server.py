#!/usr/bin/env python3
"""A gallery server on 127.0.0.1 that serves at most MAX requests at a time
and answers 503 to any past them, as a host that allows a client two
connections. Each file is SIZE bytes of /N.jpg, answered after DELAY_MS.

Usage: two_connection_server.py [--max 2] [--size 20480] [--delay-ms 50]
Prints "listening PORT" once it accepts; ends on SIGTERM or SIGINT. A slot
is given back before the last byte of an answer, so that a client that has
the whole answer never finds its next connection refused for it.
"""
import argparse
import http.server
import signal
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max", type=int, default=2)
    parser.add_argument("--size", type=int, default=20480)
    parser.add_argument("--delay-ms", type=int, default=50)
    args = parser.parse_args()
    slots = threading.BoundedSemaphore(args.max)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *_):
            pass

        def do_GET(self):
            if not slots.acquire(blocking=False):
                self.send_response(503)
                self.send_header("Content-Length", "4")
                self.end_headers()
                self.wfile.write(b"busy")
                return
            released = False
            try:
                time.sleep(args.delay_ms / 1000.0)
                seed = self.path.encode()
                body = (seed * (args.size // max(1, len(seed)) + 1))[: args.size]
                self.send_response(200)
                self.send_header("Content-Type", "image/jpeg")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:-1])
                self.wfile.flush()
                slots.release()
                released = True
                self.wfile.write(body[-1:])
            finally:
                if not released:
                    slots.release()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 128

    server = Server(("127.0.0.1", 0), Handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("listening", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
