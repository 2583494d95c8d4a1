#!/usr/bin/env python3
"""A fake ticket tracker for the tests: the tracker's side of the ticket
protocol on port 7225 of every local address, spoken over the common link
speaker, answering as the chosen script says and recording what each
client sends (control lines in peercontrol.py).

    tickettracker.py --start PORTFILE     serve in the background
    tickettracker.py --stop PORTFILE
    tickettracker.py --serve [--port N]

Written from the wire forms: the tracker hears a ticket (16), an edit (19)
or a close (20) as the ticket's struct text, a ticket also followed by the
image bytes as they are; a request (18) or a request for one's own tickets
(17) as the request's struct text. It answers a ticket with 15 (status,
32 bits; response text) and a request with 16 (request id, 32 bits; answer
text). The request id is read from the request text's "uID" field.

Scripts (a text "-" is the empty text):
  answer STATUS TEXT   every ticket answered (STATUS, TEXT); every request
                       answered (its id, TEXT)
  wrongid TEXT         requests answered with an id no request has
  silent               the link comes up, nothing is ever answered
  nohandshake          the connection is accepted, the handshake never
                       answered
  cut                  answers end after the status word or the id
  close                the link is closed when a packet arrives

The transcript of a session holds one entry per packet:
  "cmd=<n>\\n<text>\\nraw=<hex of the bytes after the text>\\n"
"""

import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import linkspeaker as ls  # noqa: E402
import peercontrol  # noqa: E402

PORT = 7225

TO_TICKET, TO_MY_TICKETS, TO_REQUEST, TO_EDIT, TO_CLOSE = 16, 17, 18, 19, 20
FROM_TICKET_ANSWER, FROM_REQUEST_ANSWER = 15, 16


def text_arg(args, i, default=''):
    if len(args) <= i:
        return default
    return '' if args[i] == '-' else args[i]


def request_id(text):
    m = re.search(r'\buID\s+(\d+)', text)
    return int(m.group(1)) if m else 0


class Tracker:
    def __init__(self, port):
        self.control = peercontrol.Control('answer')
        self.sessions = {}
        self.lock = threading.Lock()
        self.speaker = ls.LinkSpeaker(port, answer=self.answer, script=self.on_connect,
                                      on_packet=self.on_packet)

    def answer(self, client):
        with self.control.lock:
            script = self.control.script
        if script == 'nohandshake':
            self.control.new_session().ended.set()
            return ls.SILENT
        return None

    def on_connect(self, link):
        session = self.control.new_session()
        with self.lock:
            self.sessions[link.id] = session

        def watch():
            while link.closed is None:
                time.sleep(0.01)
            session.ended.set()
        threading.Thread(target=watch, daemon=True).start()
        return []

    def on_packet(self, link, pkt):
        with self.lock:
            session = self.sessions.get(link.id)
        if session is None:
            return
        text = pkt.get_string()
        if isinstance(text, bytes):
            text = text.decode('utf-8', 'replace')
        raw = bytes(pkt.data[pkt.idx:])
        session.record(b'cmd=%d\n' % pkt.cmd + text.encode('utf-8') + b'\nraw=' +
                       raw.hex().encode() + b'\n')
        script, args = session.script, session.args
        if script in ('silent', 'nohandshake'):
            return
        if script == 'close':
            link.close('closed by tracker')
            return
        if pkt.cmd in (TO_TICKET, TO_EDIT, TO_CLOSE):
            out = link.packet(FROM_TICKET_ANSWER)
            status = int(args[0]) if script == 'answer' and args else 0
            out.put_bits(32, status & 0xFFFFFFFF)
            if script != 'cut':
                out.put_string(text_arg(args, 1) if script == 'answer' else '')
            link.send(out)
        elif pkt.cmd in (TO_MY_TICKETS, TO_REQUEST):
            out = link.packet(FROM_REQUEST_ANSWER)
            rid = request_id(text)
            out.put_bits(32, rid + 1000 if script == 'wrongid' else rid)
            if script != 'cut':
                answer = text_arg(args, 0) if script == 'wrongid' else text_arg(args, 1)
                out.put_string('%d:%s' % (pkt.cmd, answer))
            link.send(out)


def serve(port):
    tracker = peercontrol.bind_waiting(lambda: Tracker(port))
    tracker.speaker.start()
    tracker.control.serve()
    print('control %d' % tracker.control.port, flush=True)
    sys.stdout = open(os.devnull, 'w')
    time.sleep(900)
    return 0


if __name__ == '__main__':
    sys.exit(peercontrol.main(__file__, PORT, serve))
