#!/usr/bin/env python3
"""A peer that feeds a link's services bad input, written from their wire
forms: file sending (packet 222: a 32-bit sub-command, then begin = handle,
command, name string, 64-bit size; data = handle, 64-bit count, raw bytes)
and guaranteed delivery (packet 224: type name string, 8-bit sub-command,
then package = session 32, index 64, confirmed index 64, the package; ack =
index 64; resend request = count 32 and count indices of 64 bits).

A client picks a script by sending packet 40 with its name (a string); the
peer answers packet 41 when the script has been sent:
  "traversal"  begin messages (command 7, 4 bytes) with names that climb out
               of the receiver's root, each followed by its 4 data bytes
  "resend"     for type "Bad": a resend request claiming 4294967295 indices
               but holding two, and an acknowledgement of index 2^63 - 1
  "early"      for type "Bad": packages 2 .. 6000 of session 5 (1 never
               comes), each carrying its index as 32 bits
  "range"      for type "Bad": package 2^62 of session 6
  "report"     packet 42 with the number of resend requests the client sent
               since the last report and the most indices one listed (32
               bits each)

Scripts run on a thread of their own and the reading side never writes, so
a client that answers while the peer writes cannot stall both.

Usage: linkservicepeer.py --start PORTFILE | --stop PORTFILE ("<port> <pid>"
in PORTFILE; the server ends after --lifetime seconds).
"""

import argparse
import sys
import threading
import time

import linkspeaker as ls
import peercontrol

FILESENDING = 222
GUARANTEED = 224
PICK, DONE, RANGE_SEEN = 40, 41, 42
TRAVERSAL_NAMES = ('../escape.txt', 'a/../../escape.txt', '/escape.txt', '\\escape.txt', 'c:escape.txt',
                   'c:\\escape.txt')


def gdm(link, sub):
    pkt = link.packet(GUARANTEED)
    pkt.put_string('Bad')
    pkt.put_bits(8, sub)
    return pkt


def traversal(link):
    for handle, name in enumerate(TRAVERSAL_NAMES, start=1):
        begin = link.packet(FILESENDING)
        begin.put_bits(32, 1)
        begin.put_bits(32, handle)
        begin.put_bits(32, 7)
        begin.put_string(name)
        begin.put_bits64(64, 4)
        link.send(begin)
        data = link.packet(FILESENDING)
        data.put_bits(32, 2)
        data.put_bits(32, handle)
        data.put_bits64(64, 4)
        data.put_raw(b'evil')
        link.send(data)


def resend(link):
    req = gdm(link, 2)
    req.put_bits(32, 0xFFFFFFFF)
    req.put_bits64(64, 1)
    req.put_bits64(64, 2)
    link.send(req)
    ack = gdm(link, 1)
    ack.put_bits64(64, (1 << 63) - 1)
    link.send(ack)


def early(link):
    for index in range(2, 6001):
        pkg = gdm(link, 0)
        pkg.put_bits(32, 5)
        pkg.put_bits64(64, index)
        pkg.put_bits64(64, 0)
        pkg.put_bits(32, index)
        link.send(pkg)


def far_range(link):
    pkg = gdm(link, 0)
    pkg.put_bits(32, 6)
    pkg.put_bits64(64, 1 << 62)
    pkg.put_bits64(64, 0)
    pkg.put_bits(32, 1)
    link.send(pkg)


REQUESTS = {}  # link id -> [resend requests, most indices in one]
REQUESTS_LOCK = threading.Lock()


def report(link):
    with REQUESTS_LOCK:
        seen = REQUESTS.pop(link.id, [0, 0])
    pkt = link.packet(RANGE_SEEN)
    pkt.put_bits(32, seen[0])
    pkt.put_bits(32, seen[1])
    link.send(pkt)


SCRIPTS = {'traversal': traversal, 'resend': resend, 'early': early, 'range': far_range, 'report': report}


def run_script(link, script):
    if script:
        script(link)
    link.send(link.packet(DONE))


def on_packet(link, pkt):
    if pkt.cmd == PICK:
        name = pkt.get_string().decode('utf-8', 'replace')
        # On its own thread: the link goes on reading the client's answers
        # meanwhile, so neither side's writes wait for the other's reads.
        threading.Thread(target=run_script, args=(link, SCRIPTS.get(name)), daemon=True).start()
    elif pkt.cmd == GUARANTEED:
        pkt.get_string()
        if pkt.get_bits(8) == 2:
            count = pkt.get_bits(32)
            with REQUESTS_LOCK:
                seen = REQUESTS.setdefault(link.id, [0, 0])
                seen[0] += 1
                seen[1] = max(seen[1], count)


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
    speaker = ls.LinkSpeaker(0, '0.0.0.0', on_packet=on_packet).start()
    print('port %d' % speaker.port)
    sys.stdout.flush()
    time.sleep(args.lifetime or 600)
    speaker.stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
