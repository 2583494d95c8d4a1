#!/usr/bin/env python3
"""The control side of the test peers: a line protocol on 127.0.0.1 through
which a test program steers a peer and reads back what its client sent.
`Control` serves the scripted peers (the SMTP relay, the ticket tracker);
`serve_lines` and `run_link_peer` serve the link peers, whose objects answer
control lines themselves.

Control lines (one a connection; the answer follows, then the peer closes):
  SCRIPT <name> [args]  the script of the sessions that start from now; "OK"
  LOG                   waits (up to 5 s) until the last session has ended,
                        then answers with its transcript, byte for byte
  COUNT                 the number of sessions accepted so far

`start_detached` runs a peer as a child with its own session and writes
"<control port> <pid>" to the port file; `stop` ends it.
"""

import argparse
import errno
import os
import signal
import socket
import subprocess
import sys
import threading
import time


class Session:
    """One client connection: its script and what the client sent."""

    def __init__(self, script, args):
        self.script = script
        self.args = args
        self.transcript = bytearray()
        self.ended = threading.Event()

    def record(self, data):
        self.transcript += data


class Control:
    def __init__(self, default_script):
        self.lock = threading.Lock()
        self.script = default_script
        self.args = []
        self.sessions = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def new_session(self):
        with self.lock:
            s = Session(self.script, list(self.args))
            self.sessions.append(s)
            return s

    def serve(self):
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        try:
            data = b''
            while not data.endswith(b'\n'):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
            words = data.decode('latin-1').split()
            answer = b'ERROR\n'
            if words and words[0] == 'SCRIPT' and len(words) >= 2:
                with self.lock:
                    self.script = words[1]
                    self.args = words[2:]
                answer = b'OK\n'
            elif words and words[0] == 'LOG':
                with self.lock:
                    last = self.sessions[-1] if self.sessions else None
                if last is None:
                    answer = b''
                else:
                    last.ended.wait(5.0)
                    answer = bytes(last.transcript)
            elif words and words[0] == 'COUNT':
                with self.lock:
                    answer = b'%d\n' % len(self.sessions)
            conn.sendall(answer)
        finally:
            conn.close()


def start_child(script_path, args, port_file, word):
    """Runs the peer at script_path with args as a detached child; once its
    first line is "<word> <port>", writes "<port> <pid>" to the port file.
    0 on success."""
    child = subprocess.Popen([sys.executable, os.path.abspath(script_path)] + list(args),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    line = child.stdout.readline().decode().strip()
    if not line.startswith(word + ' '):
        return 1
    tmp = port_file + '.tmp'
    with open(tmp, 'w') as f:
        f.write('%s %d\n' % (line.split()[1], child.pid))
    os.replace(tmp, port_file)
    return 0


def start_detached(script_path, port_file, extra=()):
    """Runs the peer at script_path as a detached child; writes the port file
    once it prints its control port. 0 on success."""
    return start_child(script_path, ['--serve'] + list(extra), port_file, 'control')


def stop(port_file):
    try:
        with open(port_file) as f:
            pid = int(f.read().split()[1])
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError, IndexError):
        pass
    try:
        os.remove(port_file)
    except OSError:
        pass
    return 0


def bind_waiting(make, seconds=120):
    """make() for a peer on a fixed port: a run of another build tree on this
    machine may still hold the port for a while, so wait for it rather than
    fail at once."""
    deadline = time.time() + seconds
    while True:
        try:
            return make()
        except OSError as e:
            if e.errno != errno.EADDRINUSE or time.time() > deadline:
                raise
            time.sleep(0.5)


def main(script_path, default_port, serve):
    """The command line of a fixed-port peer: --start PORTFILE, --stop
    PORTFILE, or --serve [--port N] (serve(port) in the foreground)."""
    ap = argparse.ArgumentParser()
    ap.add_argument('--start', metavar='PORTFILE')
    ap.add_argument('--stop', metavar='PORTFILE')
    ap.add_argument('--serve', action='store_true')
    ap.add_argument('--port', type=int, default=default_port)
    args = ap.parse_args()
    if args.start:
        return start_detached(script_path, args.start, ['--port', str(args.port)])
    if args.stop:
        return stop(args.stop)
    return serve(args.port)


def serve_lines(answer, encoding='latin-1'):
    """A control port on 127.0.0.1 for a link peer: each connection sends one
    line; answer(words, line) gives the text sent back with a line end (an
    exception becomes "ERROR <why>"). Returns the port."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(('127.0.0.1', 0))
    sock.listen(16)

    def one(conn):
        try:
            data = b''
            while not data.endswith(b'\n'):
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            line = data.decode('latin-1').rstrip('\r\n')
            try:
                out = answer(line.split(), line)
            except Exception as e:     # a bad control line is the test's fault
                out = 'ERROR %s' % e
            conn.sendall(out.encode(encoding, 'replace') + b'\n')
        finally:
            conn.close()

    def loop():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=one, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return sock.getsockname()[1]


def run_link_peer(script_path, make, end, default_port=None, lifetime=600,
                  encoding='latin-1'):
    """The command line of a link peer with a line control port: --start
    PORTFILE runs it detached (on a free port when it takes one) and writes
    "<control port> <pid>"; --stop PORTFILE ends it; otherwise make(port) or
    make() builds and starts the peer in the foreground, "control <port>" is
    printed, and after --lifetime seconds end(peer) stops it."""
    ap = argparse.ArgumentParser()
    ap.add_argument('--start', metavar='PORTFILE')
    ap.add_argument('--stop', metavar='PORTFILE')
    if default_port is not None:
        ap.add_argument('--port', type=int, default=default_port)
    ap.add_argument('--lifetime', type=float, default=lifetime)
    args = ap.parse_args()
    if args.start:
        child_args = ['--lifetime', str(args.lifetime)]
        if default_port is not None:
            child_args = ['--port', '0'] + child_args
        return start_child(script_path, child_args, args.start, 'control')
    if args.stop:
        return stop(args.stop)
    peer = make(args.port) if default_port is not None else make()
    print('control %d' % serve_lines(peer.answer, encoding))
    sys.stdout.flush()
    time.sleep(args.lifetime)
    end(peer)
    return 0


def ask(port, line, timeout=10.0):
    """The answer of the control port to one line (for the peers' own tests)."""
    with socket.create_connection(('127.0.0.1', port), timeout) as s:
        s.sendall(line.encode() + b'\n')
        out = b''
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk
