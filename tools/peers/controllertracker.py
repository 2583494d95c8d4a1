#!/usr/bin/env python3
"""A controller tracker as a status-reporting program sees it, written from
the wire forms of its link (no code of the library):

- to the tracker: 10 the status record, 11 the reporter's name (string) and
  an alert, 13 a log record (the records are structs in the self-describing
  form: the table's description goes first the first time a link carries
  it); 14 a command's result: U32 request id, 1 bit success, on success the
  result text (string);
- from the tracker: 10 an alert (the same struct form); 11 shut down
  safely; 12 a command: U32 request id, U32
  access level, string extra text, string command text.

The struct records are not decoded field by field: the peer reports the
strings a record carries in order (the description's field names, then the
values), which is what a test needs to see the fields and their order.

A control port on 127.0.0.1 (one line a connection, the answer follows):
  PORT                         the link port
  CLEAR                        forgets the packets received so far
  COUNT <cmd>                  packets of that command received
  PACKETS <cmd>                one line a packet: "<link> <fields>"; 14 gives
                               "<request> <success> <text>", 10/11/13 their
                               strings joined by "|" (escaped \\ \\p \\n)
  LINKS                        "<accepted> <open> <connected>"
  COMMAND <req> <level> <extra> <text...>   packet 12 on the newest open link
  SHUTDOWN                     packet 11 on the newest open link
  ECHOALERT                    the alert of the newest packet 11 sent back as
                               packet 10 on its link (the struct bytes as
                               they came, description included)
  REFUSE on|off                new links get the error answer (or not)
  DROP                         closes every open link
  GARBAGE <kind>               bad input on the newest open link: short12
                               (a command packet cut short), unknown (a
                               command number nobody knows), alertjunk (an
                               alert packet of noise), bigstring (a command of
                               200000 characters), midpacket (half a frame,
                               then the link closes)

Usage: controllertracker.py --start PORTFILE | --stop PORTFILE; PORTFILE
gets "<control port> <pid>".
"""

import sys
import threading
import time

import linkspeaker as ls
import peercontrol as pc

STATUS, ALERT, LOG, RESULT = 10, 11, 13, 14
ALERT_TO_PROGRAM, SHUTDOWN_SAFELY, COMMAND = 10, 11, 12


def record_strings(data):
    """The NUL-terminated printable runs of a packet body, in order."""
    out = []
    run = bytearray()
    for b in data:
        if b == 0:
            if run:
                out.append(run.decode('latin-1'))
            run = bytearray()
        elif 0x20 <= b < 0x7f:
            run.append(b)
        else:
            run = bytearray()
    return out


def escape(text):
    return text.replace('\\', '\\\\').replace('|', '\\p').replace('\n', '\\n')


class Tracker:
    def __init__(self, port=0):
        self.lock = threading.Lock()
        self.packets = []        # (link id, cmd, fields text)
        self.last_alert = None   # (link, the alert struct bytes of the newest 11)
        self.refuse = False      # new links get the error answer
        self.speaker = ls.LinkSpeaker(port, '0.0.0.0', on_packet=self._on_packet,
                                      answer=lambda client: ls.Error('refused by tracker') if self.refuse else None)
        self.port = self.speaker.port

    def start(self):
        self.speaker.start()
        return self

    def _on_packet(self, link, pkt):
        if pkt.cmd == RESULT:
            req = pkt.get_bits(32)
            ok = pkt.get_bits(1)
            text = pkt.get_string().decode('utf-8', 'replace') if ok else ''
            fields = '%d %d %s' % (req, ok, escape(text))
        else:
            fields = '|'.join(escape(s) for s in record_strings(bytes(pkt.data[pkt.idx:])))
            if pkt.cmd == ALERT:
                pkt.get_string()
                with self.lock:
                    self.last_alert = (link, bytes(pkt.data[pkt.idx:]))
        with self.lock:
            self.packets.append((link.id, pkt.cmd, fields))

    def newest(self):
        with self.speaker._lock:
            open_links = [l for l in self.speaker.links if l.closed is None and l.writer is not None]
        return open_links[-1] if open_links else None

    def answer(self, words, line):
        if not words:
            return 'ERROR'
        w = words[0]
        if w == 'PORT':
            return '%d' % self.port
        if w == 'CLEAR':
            with self.lock:
                self.packets = []
            return 'OK'
        if w == 'COUNT' and len(words) == 2:
            cmd = int(words[1])
            with self.lock:
                return '%d' % sum(1 for p in self.packets if p[1] == cmd)
        if w == 'PACKETS' and len(words) == 2:
            cmd = int(words[1])
            with self.lock:
                return '\n'.join('%d %s' % (p[0], p[2]) for p in self.packets if p[1] == cmd)
        if w == 'LINKS':
            with self.speaker._lock:
                links = list(self.speaker.links)
            return '%d %d %d' % (len(links), sum(1 for l in links if l.closed is None),
                                 sum(1 for l in links if l.closed is None and l.writer is not None))
        if w == 'REFUSE' and len(words) == 2:
            self.refuse = words[1] == 'on'
            return 'OK'
        if w == 'DROP':
            with self.speaker._lock:
                links = [l for l in self.speaker.links if l.closed is None]
            for l in links:
                l.close('dropped by tracker')
            return 'OK'
        if w == 'ECHOALERT':
            with self.lock:
                last = self.last_alert
            if last is None or last[0].closed is not None:
                return 'NOALERT'
            pkt = last[0].packet(ALERT_TO_PROGRAM)
            pkt.put_raw(last[1])
            last[0].send(pkt)
            return 'OK'
        link = self.newest()
        if link is None:
            return 'NOLINK'
        if w == 'COMMAND' and len(words) >= 5:
            text = line.split(None, 4)[4]
            pkt = link.packet(COMMAND)
            pkt.put_bits(32, int(words[1]) & 0xFFFFFFFF)
            pkt.put_bits(32, int(words[2]) & 0xFFFFFFFF)
            pkt.put_string(words[3])
            pkt.put_string(text)
            link.send(pkt)
            return 'OK'
        if w == 'SHUTDOWN':
            link.send(link.packet(SHUTDOWN_SAFELY))
            return 'OK'
        if w == 'GARBAGE' and len(words) == 2:
            kind = words[1]
            if kind == 'short12':
                pkt = link.packet(COMMAND)
                pkt.put_raw(b'\x07\x00')
                link.send(pkt)
            elif kind == 'unknown':
                pkt = link.packet(99)
                pkt.put_raw(b'\xff\x13\x37' * 5)
                link.send(pkt)
            elif kind == 'alertjunk':
                pkt = link.packet(10)
                pkt.put_raw(bytes(range(7, 250, 3)))
                link.send(pkt)
            elif kind == 'bigstring':
                pkt = link.packet(COMMAND)
                pkt.put_bits(32, 4242)
                pkt.put_bits(32, 0)
                pkt.put_string('big')
                pkt.put_string('x' * 200000)
                link.send(pkt)
            elif kind == 'midpacket':
                pkt = link.packet(COMMAND)
                pkt.put_bits(32, 99)
                pkt.put_bits(32, 0)
                pkt.put_string('half')
                pkt.put_string('never finished')
                with link.send_lock:
                    wire, _ = link.framed(pkt)
                    link.write(wire[:len(wire) // 2])
                time.sleep(0.2)
                link.close('closed mid-packet')
            else:
                return 'ERROR'
            return 'OK'
        return 'ERROR'


if __name__ == '__main__':
    sys.exit(pc.run_link_peer(__file__, lambda: Tracker().start(),
                              lambda tracker: tracker.speaker.stop()))
