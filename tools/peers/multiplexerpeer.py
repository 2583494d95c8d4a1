#!/usr/bin/env python3
"""A message multiplexer for the library's multiplexer link, written from its
wire form: every message is a link packet with command 220 whose first bit
tells control (1) from data (0).

- control (4-bit type): 0 register (client to multiplexer): packed global
  type, packed global id, string name, then each wanted id plus one (packed)
  and a packed 0; 1 index assigned: bits 32 index; 2 register failed: string
  reason; 3 client gone: bits 32 index; 6 ping: bits 64 milliseconds since
  2000; 7 ping answer: the same time.
- data: bits 32 source index, bits 32 destination index, packed inner
  command, then the inner message.

Clients get indexes 1, 2, ... in registration order; data is forwarded to
its destination as sent; a client that leaves is announced to the others.
Index 0 is an echo service: a data message to it with a string comes back
from index 0 with the inner command plus one and the same string.

The registration name scripts the answer (for the tests):
  "refuse:<reason>"  register failed with that reason
  "silent"           no answer at all
  "early"            a data message and a client-gone before the index
  "foreign"          the index, then data for another index, then data with
                     inner command 42 and the string "after" for the client
  "drop"             the index, then the link is closed after 0.3 s

Usage: multiplexerpeer.py --start PORTFILE | --stop PORTFILE (as httppeer.py:
"<port> <pid>" in PORTFILE; the server ends after --lifetime seconds).
"""

import argparse
import sys
import threading
import time

import linkspeaker as ls
import peercontrol

MULTIPLEX = 220
REGISTER, INDEX, REGISTER_FAILED, CLIENT_GONE, PING, PING_ANSWER = 0, 1, 2, 3, 6, 7


def control(link, kind):
    pkt = link.packet(MULTIPLEX)
    pkt.put_bits(1, 1)
    pkt.put_bits(4, kind)
    return pkt


def data(link, src, dst, inner):
    pkt = link.packet(MULTIPLEX)
    pkt.put_bits(1, 0)
    pkt.put_bits(32, src)
    pkt.put_bits(32, dst)
    pkt.put_packed(inner)
    return pkt


class Client:
    def __init__(self, link, index, name, gtype, gid, wanted):
        self.link = link
        self.index = index
        self.name = name
        self.gtype = gtype
        self.gid = gid
        self.wanted = wanted
        self.gone = False


class Multiplexer:
    def __init__(self, port=0):
        self._lock = threading.Lock()
        self.clients = {}          # index -> Client
        self.by_link = {}          # link id -> Client
        self.next_index = 1
        self.speaker = ls.LinkSpeaker(port, '0.0.0.0', on_packet=self._on_packet)  # the library maps 127.0.0.1 to the first local address
        self.port = self.speaker.port
        self._stop = False
        self._watcher = threading.Thread(target=self._watch, daemon=True)

    def start(self):
        self.speaker.start()
        self._watcher.start()
        return self

    def stop(self):
        self._stop = True
        self.speaker.stop()

    def _assign(self, link, name, gtype, gid, wanted):
        with self._lock:
            index = self.next_index
            self.next_index += 1
            client = Client(link, index, name, gtype, gid, wanted)
            self.clients[index] = client
            self.by_link[link.id] = client
        pkt = control(link, INDEX)
        pkt.put_bits(32, index)
        link.send(pkt)
        return index

    def _on_packet(self, link, pkt):
        if pkt.cmd != MULTIPLEX:
            return
        if pkt.get_bits(1):
            kind = pkt.get_bits(4)
            if kind == REGISTER:
                self._register(link, pkt)
            elif kind == PING:
                answer = control(link, PING_ANSWER)
                answer.put_bits64(64, pkt.get_bits64(64))
                link.send(answer)
            return
        src = pkt.get_bits(32)
        dst = pkt.get_bits(32)
        inner = pkt.get_packed()
        if dst == 0:
            text = pkt.get_string()
            out = data(link, 0, src, inner + 1)
            out.put_string(text)
            link.send(out)
            return
        with self._lock:
            target = self.clients.get(dst)
        if target is None or target.gone:
            return
        out = data(target.link, src, dst, inner)
        out.put_raw(bytes(pkt.data[pkt.idx:]))
        target.link.send(out)

    def _register(self, link, pkt):
        gtype = pkt.get_packed()
        gid = pkt.get_packed()
        name = pkt.get_string().decode('utf-8', 'replace')
        wanted = []
        while True:
            v = pkt.get_packed()
            if not v:
                break
            wanted.append(v - 1)
        if name.startswith('refuse:'):
            failed = control(link, REGISTER_FAILED)
            failed.put_string(name[len('refuse:'):])
            link.send(failed)
            return
        if name == 'silent':
            return
        if name == 'early':
            early = data(link, 5, 0, 9)
            link.send(early)
            gone = control(link, CLIENT_GONE)
            gone.put_bits(32, 5)
            link.send(gone)
        index = self._assign(link, name, gtype, gid, wanted)
        if name == 'foreign':
            stray = data(link, 0, index + 100, 41)
            stray.put_string('stray')
            link.send(stray)
            after = data(link, 0, index, 42)
            after.put_string('after')
            link.send(after)
        elif name == 'drop':
            threading.Timer(0.3, lambda: link.close('dropped by multiplexer')).start()

    def _watch(self):
        while not self._stop:
            time.sleep(0.05)
            with self._lock:
                gone = [c for c in self.clients.values() if not c.gone and c.link.closed is not None]
                for c in gone:
                    c.gone = True
                others = [c for c in self.clients.values() if not c.gone]
            for c in gone:
                for o in others:
                    pkt = control(o.link, CLIENT_GONE)
                    pkt.put_bits(32, c.index)
                    try:
                        o.link.send(pkt)
                    except Exception:
                        pass


def start(args):
    return peercontrol.start_child(__file__, ['--lifetime', str(args.lifetime)], args.start, 'port')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--start', metavar='PORTFILE')
    ap.add_argument('--stop', metavar='PORTFILE')
    ap.add_argument('--lifetime', type=float, default=0)
    args = ap.parse_args()
    if args.start:
        if not args.lifetime:
            args.lifetime = 600
        return start(args)
    if args.stop:
        return peercontrol.stop(args.stop)
    mux = Multiplexer().start()
    print('port %d' % mux.port)
    sys.stdout.flush()
    time.sleep(args.lifetime or 600)
    mux.stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
