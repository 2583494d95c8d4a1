#!/usr/bin/env python3
"""A small HTTP origin server and forwarding proxy for the HTTP client tests.

Written from the HTTP/1.x wire form (status line, header lines, CR LF, a
blank line, then a Content-Length, chunked or to-the-close body), apart
from the library's code. Both listen on every local address.

    httppeer.py [--real-host NAME]

prints "origin <port>" and "proxy <port>" on standard output once both
listen, then serves until standard input closes (or the process is killed).

    httppeer.py --start PORTFILE [--real-host NAME]
    httppeer.py --stop PORTFILE

--start serves in the background and returns once PORTFILE holds
"<origin> <proxy> <pid>" (the test programs read it); the server ends by
itself after --lifetime seconds (600). --stop ends it and removes the file.

Origin paths (the response shapes the client must handle):
  /len/<text>      Content-Length body <text>
  /len0            Content-Length: 0, the connection kept open
  /split           Content-Length 10, sent as 4 bytes, a pause, 6 bytes
  /chunked         three chunks with extensions, then the zero chunk
  /204             204 without Content-Length, the connection kept open
  /close-first     Connection: close before Content-Length: 3, 11 body bytes
  /close-after     the same with Connection: close after Content-Length
  /short-close     Content-Length 10, 4 body bytes, then close
  /chunk-close     a chunked body cut after its first chunk, then close
  /204-close       204, then close
  /bytewise/<path> the response of <path>, written one byte at a time
  /echo            the request text (request line and headers) as the body
  /silent          reads the request, never answers
  /bad/<name>      a canned malformed response (see BAD below), then close

Every request is also recorded; "/last" answers with the previous request
text.

The proxy takes any request, checks that its Host header names --real-host
(the port, if any, aside) and answers 200 "proxied <path> for <host>", or
421 "wrong host <host>".
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def response(status, headers, body):
    reason = {200: 'OK', 204: 'No Content', 421: 'Misdirected Request', 404: 'Not Found'}.get(status, 'X')
    head = 'HTTP/1.1 %d %s\r\n' % (status, reason)
    for name, value in headers:
        head += '%s: %s\r\n' % (name, value)
    return head.encode() + b'\r\n' + body


BAD = {
    'nocolon': b'HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello',
    'negative': b'HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello',
    'twentydigits': b'HTTP/1.1 200 OK\r\nContent-Length: 12345678901234567890\r\n\r\nhello',
    'nonnumeric': b'HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello',
    'chunkffffffff': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\nhello\r\n0\r\n\r\n',
    'chunknohex': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n',
    'shortstatus': b'HTTP/1.1\r\nContent-Length: 2\r\n\r\nok',
}


def shapes(path, request_text):
    """The bytes of the response to path, and whether to keep the link open."""
    path = path.split('?')[0]
    if path.startswith('/len/'):
        body = path[len('/len/'):].encode()
        return [response(200, [('Content-Length', str(len(body)))], body)], False
    if path == '/len0':
        return [response(200, [('Content-Length', '0')], b'')], True
    if path == '/split':
        whole = response(200, [('Content-Length', '10')], b'0123456789')
        return [whole[:-6], whole[-6:]], False
    if path == '/chunked':
        head = b'HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n'
        body = b'5;name=value\r\nHello\r\n1\r\n,\r\n7; ext\r\n world!\r\n0\r\n\r\n'
        return [head + body], False
    if path == '/204':
        return [b'HTTP/1.1 204 No Content\r\nX-Note: none\r\n\r\n'], True
    if path == '/short-close':
        return [b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123'], False
    if path == '/chunk-close':
        return [b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n'], False
    if path == '/204-close':
        return [b'HTTP/1.1 204 No Content\r\n\r\n'], False
    if path == '/close-first':
        return [b'HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabcdefghijk'], False
    if path == '/close-after':
        return [b'HTTP/1.1 200 OK\r\nContent-Length: 3\r\nconnection: CLOSE\r\n\r\nabcdefghijk'], False
    if path == '/echo':
        body = request_text.encode('latin-1')
        return [response(200, [('Content-Length', str(len(body)))], body)], False
    if path.startswith('/bad/'):
        return [BAD.get(path[len('/bad/'):], b'HTTP/1.1 404 X\r\n\r\n')], False
    return [response(404, [('Content-Length', '0')], b'')], False


class Origin(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    last_request = ''

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        # The request is read as it came, byte for byte: /echo answers with it.
        try:
            first = self.rfile.readline(65537)
            if not first:
                self.close_connection = True
                return
            text = first
            length = 0
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    break
                text += line
                if line in (b'\r\n', b'\n'):
                    break
                name, _, value = line.partition(b':')
                if name.strip().lower() == b'content-length':
                    length = int(value.strip() or 0)
            if length:
                text += self.rfile.read(length)
            parts = first.split()
            self.path = parts[1].decode('latin-1') if len(parts) > 1 else '/'
            self.answer(text.decode('latin-1'))
        except (ConnectionError, socket.timeout, ValueError):
            pass
        self.close_connection = True

    def answer(self, text):
        path = self.path
        if path == '/last':
            pieces, keep = shapes('/echo', Origin.last_request)
        elif path == '/silent':
            Origin.last_request = text
            time.sleep(30)
            self.close_connection = True
            return
        else:
            Origin.last_request = text
            bytewise = path.startswith('/bytewise/')
            pieces, keep = shapes(path[len('/bytewise'):] if bytewise else path, text)
            if bytewise:
                pieces = [bytes([b]) for b in b''.join(pieces)]
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(0.05 if len(pieces) < 5 else 0.002)
            self.wfile.write(piece)
            self.wfile.flush()
        if keep:
            time.sleep(5)
        self.close_connection = True


class Proxy(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    real_host = ''

    def log_message(self, *args):
        pass

    def do_any(self):
        length = int(self.headers.get('Content-Length') or 0)
        if length:
            self.rfile.read(length)
        host = (self.headers.get('Host') or '').split(':')[0]
        if host == Proxy.real_host:
            status, body = 200, ('proxied %s for %s' % (self.path, host)).encode()
        else:
            status, body = 421, ('wrong host %s' % host).encode()
        self.wfile.write(response(status, [('Content-Length', str(len(body)))], body))
        self.wfile.flush()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def start(args):
    """Runs the server as a detached child and writes its ports."""
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), '--real-host', args.real_host,
                              '--lifetime', str(args.lifetime)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    ports = {}
    while len(ports) < 2:
        line = child.stdout.readline().decode()
        if not line:
            return 1
        kind, port = line.split()
        ports[kind] = port
    tmp = args.start + '.tmp'
    with open(tmp, 'w') as f:
        f.write('%s %s %d\n' % (ports['origin'], ports['proxy'], child.pid))
    os.replace(tmp, args.start)
    return 0


def stop(path):
    try:
        with open(path) as f:
            pid = int(f.read().split()[2])
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError, IndexError):
        pass
    try:
        os.remove(path)
    except OSError:
        pass
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--real-host', default='api.example.test')
    ap.add_argument('--start', metavar='PORTFILE')
    ap.add_argument('--stop', metavar='PORTFILE')
    ap.add_argument('--lifetime', type=float, default=0)
    args = ap.parse_args()
    if args.start:
        if not args.lifetime:
            args.lifetime = 600
        return start(args)
    if args.stop:
        return stop(args.stop)
    Proxy.real_host = args.real_host
    origin = Server(('0.0.0.0', 0), Origin)
    proxy = Server(('0.0.0.0', 0), Proxy)
    for server in (origin, proxy):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print('origin %d' % origin.server_address[1])
    print('proxy %d' % proxy.server_address[1])
    sys.stdout.flush()
    if args.lifetime:
        time.sleep(args.lifetime)
        return 0
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
