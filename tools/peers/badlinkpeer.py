#!/usr/bin/env python3
"""A peer that misbehaves toward a comm, written from the wire forms: the
link's connection text, its frames (length word, with CRC the Adler-32 and
the sequence id) and the SOCKS 4 exchange (request 4, 1, port and address in
network order, an empty user id; reply 0, code 0x5A granted or 0x5B
rejected, 6 bytes of port and address).

A test drives it through its control port, one line a connection:
  PLAY <script> <port>  connects to 127.0.0.1:<port> (a listen of the test)
                        and plays the script there on a thread of its own;
                        answers "OK" at once
  PROXY <mode>          the mode of the SOCKS sessions that start from now;
                        answers the proxy's port
Scripts:
  "midframe"      the connection text, the server's answer read, then the
                  first half of a frame of command 50 (200 body bytes);
                  closed
  "noterminator"  the first line of a connection text alone; closed
  "bytewise"      the connection text, then 5 packets of command 50 (4 body
                  bytes: the packet's number as bits 32), every byte in a
                  write of its own; then it waits 1 s and closes
  "garbage"       the connection text, then 8 writes of the byte 0xFF (a
                  length word of -1 after the fourth); closed
Proxy modes:
  "split"         the granted reply in two writes (3 bytes, then 5 after
                  50 ms), then both directions relayed to the destination
  "reject"        the rejected reply in the same two writes; closed

Usage: badlinkpeer.py --start PORTFILE | --stop PORTFILE ("<control port>
<pid>" in PORTFILE; the peer ends after --lifetime seconds).
"""

import argparse
import socket
import struct
import sys
import threading
import time

import linkspeaker as ls
import peercontrol

USER_CMD = 50


def _connect(port):
    s = socket.create_connection(('127.0.0.1', port), 10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def _linked(port):
    """A link with the answer read (flags as the server gave them)."""
    return ls.connect_link(port, flags=())


def midframe(port):
    link = _linked(port)
    pkt = link.packet(USER_CMD)
    pkt.put_raw(bytes(range(200)))
    frame = link.framed(pkt)[0]
    link.sock.sendall(frame[:len(frame) // 2])
    time.sleep(0.2)
    link.sock.close()


def noterminator(port):
    s = _connect(port)
    s.sendall(ls.handshake_text().split(b'\n')[0] + b'\n')
    time.sleep(0.2)
    s.close()


def bytewise(port):
    link = _linked(port)
    stream = b''
    for i in range(5):
        pkt = link.packet(USER_CMD)
        pkt.put_bits(32, i + 1)
        stream += link.framed(pkt)[0]
    for i in range(len(stream)):
        link.sock.sendall(stream[i:i + 1])
        time.sleep(0.001)
    time.sleep(1.0)
    link.sock.close()


def garbage(port):
    link = _linked(port)
    for _ in range(8):
        try:
            link.sock.sendall(b'\xff')
        except OSError:
            break
        time.sleep(0.01)
    time.sleep(0.2)
    link.sock.close()


SCRIPTS = {'midframe': midframe, 'noterminator': noterminator, 'bytewise': bytewise, 'garbage': garbage}


def _play(script, port):
    try:
        script(port)
    except OSError:
        pass


def _pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _read_exact(s, n):
    data = b''
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class Proxy:
    def __init__(self):
        self.mode = 'split'
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            conn, _ = self.sock.accept()
            with self.lock:
                mode = self.mode
            threading.Thread(target=self._session, args=(conn, mode), daemon=True).start()

    def _session(self, conn, mode):
        try:
            req = _read_exact(conn, 8)
            if req is None or req[0] != 4 or req[1] != 1:
                conn.close()
                return
            while True:  # the user id up to its NUL
                b = conn.recv(1)
                if not b or b == b'\0':
                    break
            port = struct.unpack('>H', req[2:4])[0]
            ip = socket.inet_ntoa(req[4:8])
            code = 0x5A if mode == 'split' else 0x5B
            reply = bytes([0, code]) + req[2:8]
            conn.sendall(reply[:3])
            time.sleep(0.05)
            conn.sendall(reply[3:])
            if code != 0x5A:
                time.sleep(0.2)
                conn.close()
                return
            up = socket.create_connection((ip, port), 10)
            threading.Thread(target=_pipe, args=(up, conn), daemon=True).start()
            _pipe(conn, up)
        except OSError:
            conn.close()


def serve(lifetime):
    proxy = Proxy()
    ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ctl.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ctl.bind(('127.0.0.1', 0))
    ctl.listen(16)
    print('control %d' % ctl.getsockname()[1])
    sys.stdout.flush()
    ctl.settimeout(1.0)
    end = time.time() + lifetime
    while time.time() < end:
        try:
            conn, _ = ctl.accept()
        except socket.timeout:
            continue
        with conn:
            conn.settimeout(10)
            data = b''
            try:
                while not data.endswith(b'\n'):
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                continue
            words = data.decode('latin-1').split()
            answer = b'ERROR\n'
            if len(words) == 3 and words[0] == 'PLAY' and words[1] in SCRIPTS and words[2].isdigit():
                threading.Thread(target=_play, args=(SCRIPTS[words[1]], int(words[2])), daemon=True).start()
                answer = b'OK\n'
            elif len(words) == 2 and words[0] == 'PROXY' and words[1] in ('split', 'reject'):
                with proxy.lock:
                    proxy.mode = words[1]
                answer = b'%d\n' % proxy.port
            try:
                conn.sendall(answer)
            except OSError:
                pass
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--start', metavar='PORTFILE')
    ap.add_argument('--stop', metavar='PORTFILE')
    ap.add_argument('--serve', action='store_true')
    ap.add_argument('--lifetime', type=float, default=600)
    args = ap.parse_args()
    if args.start:
        return peercontrol.start_detached(__file__, args.start, ['--lifetime', str(args.lifetime)])
    if args.stop:
        return peercontrol.stop(args.stop)
    return serve(args.lifetime)


if __name__ == '__main__':
    sys.exit(main())
