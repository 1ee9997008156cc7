#!/usr/bin/env python3
"""Stand-ins for the cloud over TLS on loopback, for the Windows tests' certificate checks.

usage: tls_cloud.py PORTFILE CERT KEY [CERT KEY ...]

Serves each certificate on a port of its own and answers every request with 200 and
"over tls: " followed by the request target. Writes the ports, in the order given, to PORTFILE
once all listen, and serves until it is stopped.
"""
import http.server
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = ("over tls: " + self.path).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(cert: str, key: str) -> http.server.ThreadingHTTPServer:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake runs in each connection's thread, so a client that gives up on the
    # certificate does not hold up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main() -> int:
    portfile, pairs = sys.argv[1], sys.argv[2:]
    servers = [serve(pairs[i], pairs[i + 1]) for i in range(0, len(pairs), 2)]
    with open(portfile, "w") as f:
        f.write(" ".join(str(s.server_address[1]) for s in servers) + "\n")
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
