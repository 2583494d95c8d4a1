#!/usr/bin/env python3
"""The TLS echo server against clients of the host, over 127.0.0.1 on a free port:
openssl s_client (TLS 1.3, TLS 1.2 with a GCM suite, a 50000-byte message
that spans several records, TLS 1.1 refused), curl (its request comes back
as the body), and a scripted client (Python's ssl over memory buffers) that
cuts its ClientHello and a record into pieces, sends its close
notification, and sends bad input: 1 MiB of random bytes as a ClientHello,
a record header claiming more than the token limit allows, and a truncated
ClientHello. The server must survive all of it and serve the next client.
Usage: tls_echo.py WINE_RUN PROGRAM"""

import os
import random
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

def free_port():
    # A port free on every local address now (other build trees on this
    # machine run the same test at the same time).
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('0.0.0.0', 0))
        return s.getsockname()[1]


PORT = free_port()
NAME = 'cert'


class Server:
    def __init__(self, wine_run, program):
        self.proc = subprocess.Popen([wine_run, program, NAME, str(PORT)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode('utf-8', 'replace').rstrip('\r\n'))
                self.cond.notify_all()

    def wait_line(self, text, timeout=60.0):
        end = time.time() + timeout
        with self.cond:
            while not any(text in line for line in self.lines):
                left = end - time.time()
                if left <= 0 or self.proc.poll() is not None:
                    return False
                self.cond.wait(min(left, 0.5))
        return True

    def count(self, text):
        with self.cond:
            return sum(1 for line in self.lines if text in line)

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return -9


def s_client(args, data, want, timeout=20.0):
    """Runs openssl s_client, writes data, reads until want bytes came back."""
    p = subprocess.Popen(['openssl', 's_client', '-connect', '127.0.0.1:%d' % PORT, '-quiet'] + args,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b''
    try:
        p.stdin.write(data)
        p.stdin.flush()
        end = time.time() + timeout
        while len(out) < want and time.time() < end:
            r, _, _ = select.select([p.stdout], [], [], 0.2)
            if r:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    break
                out += chunk
            elif p.poll() is not None:
                break
    finally:
        p.kill()
        p.wait()
    return out, p.stderr.read()


class ScriptedClient:
    """A TLS client whose bytes go out in the pieces the test chooses."""

    def __init__(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.incoming, self.outgoing, server_side=False)
        self.sock = socket.create_connection(('127.0.0.1', PORT), timeout=10)

    def send_pieces(self, data, piece):
        for i in range(0, len(data), piece):
            self.sock.sendall(data[i:i + piece])
            if piece < len(data):
                time.sleep(0.005)

    def handshake(self, piece):
        for _ in range(50):
            try:
                self.obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            out = self.outgoing.read()
            if out:
                self.send_pieces(out, piece)
            if done:
                return True
            data = self.sock.recv(65536)
            if not data:
                return False
            self.incoming.write(data)
        return False

    def echo(self, payload, piece=None):
        self.obj.write(payload)
        record = self.outgoing.read()
        self.send_pieces(record, piece or len(record))
        got = b''
        end = time.time() + 10
        while len(got) < len(payload) and time.time() < end:
            try:
                got += self.obj.read(65536)
                continue
            except ssl.SSLWantReadError:
                pass
            data = self.sock.recv(65536)
            if not data:
                break
            self.incoming.write(data)
        return got

    def close(self):
        self.sock.close()


def closed_by_peer(sock, timeout=15.0):
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except (ConnectionResetError, ConnectionAbortedError):
        return True
    except socket.timeout:
        return False


def send_and_expect_close(payload, piece=65536):
    sock = socket.create_connection(('127.0.0.1', PORT), timeout=10)
    try:
        for i in range(0, len(payload), piece):
            sock.sendall(payload[i:i + piece])
    except (BrokenPipeError, ConnectionResetError):
        return True
    try:
        return closed_by_peer(sock)
    finally:
        sock.close()


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    errors = []

    def check(ok, what):
        print(('ok   ' if ok else 'FAIL ') + what, flush=True)
        if not ok:
            errors.append(what)

    server = Server(wine_run, program)
    try:
        if not server.wait_line('TLS Echo Server: Waiting for connections on %d' % PORT):
            print('\n'.join(server.lines))
            print('FAIL the echo server did not start')
            return 1

        out, err = s_client(['-tls1_3'], b'hello over TLS 1.3\n', 19)
        check(out == b'hello over TLS 1.3\n', 's_client TLS 1.3 echo: %r %r' % (out[:60], err[-200:]))

        big = bytes(random.Random(7).getrandbits(8) for _ in range(50000))
        out, err = s_client(['-tls1_2', '-cipher', 'ECDHE-RSA-AES256-GCM-SHA384'], big, len(big))
        check(out == big, 's_client TLS 1.2 GCM, 50000 bytes over several records: got %d' % len(out))

        out, err = s_client(['-tls1_2', '-cipher', 'ECDHE-RSA-CHACHA20-POLY1305'], b'chacha\n', 7)
        check(out == b'chacha\n', 's_client TLS 1.2 ChaCha20 echo: %r' % out[:60])

        out, err = s_client(['-tls1_1', '-cipher', 'DEFAULT@SECLEVEL=0'], b'old\n', 4, timeout=5)
        check(out == b'', 's_client TLS 1.1 is refused: %r' % out[:60])

        cp = subprocess.run(['curl', '-sk', '--http0.9', '--max-time', '5', '-o', '-',
                             'https://127.0.0.1:%d/echo/path' % PORT], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=30)
        check(cp.stdout.startswith(b'GET /echo/path HTTP/1.1\r\n') and b'\r\n\r\n' in cp.stdout,
              'curl gets its request back: %r (exit %d)' % (cp.stdout[:80], cp.returncode))

        c = ScriptedClient()
        ok = c.handshake(piece=3)
        check(ok, 'a ClientHello sent in 3-byte pieces completes the handshake')
        if ok:
            got = c.echo(b'a record over three reads', piece=10)
            check(got == b'a record over three reads', 'a record in three pieces: %r' % got)
            before = server.count('has concluded its TLS session')
            try:
                c.obj.unwrap()
            except ssl.SSLWantReadError:
                pass
            c.sock.sendall(c.outgoing.read())
            check(closed_by_peer(c.sock), 'the close notification ends the session and the link')
            check(server.wait_line('has concluded its TLS session', 10) and
                  server.count('has concluded its TLS session') == before + 1,
                  'the server reports the concluded session')
        c.close()

        junk = bytearray(random.Random(3).getrandbits(8) for _ in range(1 << 20))
        check(send_and_expect_close(bytes(junk)), '1 MiB of random bytes as a ClientHello closes the link')
        claim = b'\x16\x03\x01\xff\xff' + b'z' * 30000
        check(send_and_expect_close(claim, piece=1000), 'handshake bytes beyond the token limit close the link')

        c = ScriptedClient()
        try:
            c.obj.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = c.outgoing.read()
        c.sock.sendall(hello[:len(hello) // 2])
        time.sleep(0.2)
        c.close()

        c = ScriptedClient()
        ok = c.handshake(piece=4096)
        check(ok and c.echo(b'still serving') == b'still serving', 'the server serves the next client')
        c.close()

        check(server.count('has begin a TLS session') >= 5, 'sessions reported as begun')
        check(server.count('disconnected') >= 5, 'disconnects reported')
    except Exception as e:  # a client that hangs or breaks: report it with the server's lines
        check(False, 'the clients ran through: %r' % e)
    finally:
        rc = server.stop()
    check(rc == 0, 'the server program ends with 0 (%s)' % rc)
    if errors:
        print('---- the server printed:')
        print('\n'.join(line for line in server.lines if 'Line: ---' not in line and 'Module: ' not in line))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
