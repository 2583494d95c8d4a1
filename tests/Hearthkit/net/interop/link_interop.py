#!/usr/bin/env python3
"""The link handshake and framed exchange between the library and the test
peers' link speaker (tools/peers/linkspeaker.py), each side written apart
from the other, over sockets on this machine, with CRC, Compress, packet
verification and Encrypt on and off:
  1. the library connects to the speaker, which echoes every packet;
  2. the speaker connects to the library, which echoes every packet;
  3. and 4. the same through the library's comm and its pump.
Usage: link_interop.py WINE_RUN PROGRAM"""

import os
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'peers'))
import linkspeaker as ls  # noqa: E402

# The library's flag values.
BITS = {ls.PACKET_VERIFY: 0x2, ls.COMPRESS: 0x4, ls.ENCRYPT: 0x8, ls.ENCRYPT_OPTIONAL: 0x20, ls.CRC: 0x100}
C, R, V, E, O = ls.COMPRESS, ls.CRC, ls.PACKET_VERIFY, ls.ENCRYPT, ls.ENCRYPT_OPTIONAL
COUNT = 25
WAIT = 60.0


def bits(flags):
    return sum(BITS[f] for f in flags)


# (client's flags, server's required flags, flags in force)
CASES = [
    (set(), set(), set()),
    ({R}, set(), {R}),
    ({C}, set(), {C}),
    ({R, C}, set(), {R, C}),
    ({V, R}, set(), {V, R}),
    (set(), {C, R}, {C, R}),                  # the server forces its options
    ({E}, {E, O}, {E}),
    ({E, R, C}, {E, O}, {E, R, C}),
    ({R, C}, {E, O}, {R, C}),                 # optional encryption, not asked
]


def library_client(wine_run, program, errors, mode='client'):
    for client, required, force in CASES:
        if mode == 'commclient' and R not in client:
            continue  # a comm's client links always add CRC
        where = mode + ' %s / speaker %s' % (sorted(client), sorted(required))
        sp = ls.LinkSpeaker(required=required, on_packet=lambda link, p: link.send(bytes(p.data)))
        sp.start()
        try:
            p = subprocess.run([wine_run, program, mode, str(sp.port), str(bits(client)), str(COUNT)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=100)
            out = p.stdout.decode('utf-8', 'replace')
            if p.returncode != 0:
                errors.append('%s: exit %d\n%s' % (where, p.returncode, out))
                continue
            if 'connected flags %d protocol 2' % bits(force) not in out:
                errors.append('%s: flags in force\n%s' % (where, out))
            got = [r for r in sp.records('recv') if r.cmd is not None and r.cmd < 240]
            if len(got) != COUNT:
                errors.append('%s: the speaker read %d packets' % (where, len(got)))
            closes = sp.wait_for('close', timeout=WAIT)
            if not closes or closes[0].reason != ls.REASON_DISCONNECT:
                errors.append('%s: speaker close %r' % (where, closes))
        finally:
            sp.stop()


def free_port():
    s = socket.socket()
    s.bind(('0.0.0.0', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def speaker_body(link, i):
    pkt = link.packet(10 + i % 50)
    pkt.put_bits(32, 0xBEEF0000 + i).put_string('speaker %d' % i)
    pkt.put_bytes(bytes((k * 5 + i) % 11 for k in range((i * 613) % 4000)))
    return pkt


def library_server(wine_run, program, errors, mode='server'):
    for client, required, force in CASES:
        if mode == 'commserver' and V in client and V not in required:
            continue  # a comm's listen refuses PACKET_VERIFY unless it requires it
        where = mode + ': speaker client %s / library %s' % (sorted(client), sorted(required))
        port = free_port()
        proc = subprocess.Popen([wine_run, program, mode, str(port), str(bits(required))],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            line = ''
            for _ in range(5):  # a comm prints its listen's binding first
                line = proc.stdout.readline().decode('utf-8', 'replace')
                if 'listening' in line or 'failed' in line or not line:
                    break
            if 'listening' not in line:
                errors.append('%s: %s' % (where, line))
                continue
            link = ls.connect_link(port, flags=client, timeout=WAIT)
            if not link.connected:
                errors.append('%s: not connected (%r)' % (where, link.error))
                continue
            if link.flags != force:
                errors.append('%s: flags in force %r' % (where, sorted(link.flags)))
            echoes = []
            done = threading.Event()

            def on_packet(lk, p, echoes=echoes, done=done):
                echoes.append(bytes(p.data))
                if len(echoes) == COUNT:
                    done.set()
            link.on_packet = on_packet
            t = threading.Thread(target=link.receive_loop, daemon=True)
            t.start()
            sent = []
            for i in range(COUNT):
                pkt = speaker_body(link, i)
                sent.append(bytes(pkt))
                link.send(pkt)
            done.wait(WAIT)
            if echoes != sent:
                errors.append('%s: %d echoes, %d equal' % (where, len(echoes),
                                                           sum(a == b for a, b in zip(echoes, sent))))
            link.send_disconnect()
            out = proc.communicate(timeout=100)[0].decode('utf-8', 'replace')
            if proc.returncode != 0 or 'served %d packets' % COUNT not in out:
                errors.append('%s: exit %d\n%s' % (where, proc.returncode, out))
            link.close()
            t.join(WAIT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    errors = []
    library_client(wine_run, program, errors)
    library_server(wine_run, program, errors)
    library_client(wine_run, program, errors, 'commclient')
    library_server(wine_run, program, errors, 'commserver')
    for e in errors:
        print(e)
    print('%d cases each way, %d errors' % (len(CASES), len(errors)))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
