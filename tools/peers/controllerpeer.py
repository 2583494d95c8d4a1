#!/usr/bin/env python3
"""A shard Controller as a server program sees it, written from the wire
forms of the controller link (no code of the library):

- server to Controller: 10 CONNECT (packed GlobalType, packed global id,
  packed cookie, product name, 32 bits process id, build version); 21
  SETTING_SERVER_STATE (packed type, packed id, state); 22
  ERROR_DIALOG_FOR_KORVEL (text, text, text, packed); 39
  FILE_SERVING_FULFILLED (32 bits request id, 1 bit error and its text, 64
  bits total, offset and length, the bytes); 40 KEEP_ALIVE (packed type,
  packed id); 55 REQUESTING_TIMESS2000 (nothing); 31, 32 and 35 the
  monitoring answers (kept as hex);
- Controller to server: 10 CONNECTIONRESULT (1 bit accepted; refused: 1
  bit has-text, then the text), and whatever the test asks for with SEND,
  NOTE or OVERVIEW (a SingleNote / Cluster_Overview in the struct form).

A control port on 127.0.0.1 (one line a connection, the answer follows):
  PORT                      the link port
  ANSWER accept|refuse|close|silent   how CONNECT is answered from now on
  ANSWER refusetext <text>  refused with the error text (rest of the line)
  CLEAR                     forgets the packets received so far
  COUNT <cmd>               packets of that command received
  PACKETS <cmd>             one line a packet: "<link> <fields>" (fields
                            joined by "|", texts escaped \\\\ \\p \\n)
  LINKS                     "<accepted> <open> <connected>"
  SEND <cmd> <field...>     a packet on the newest open link; fields are
                            b<n>:<v> (n bits), p:<v> (packed), u32:<v>,
                            u64:<v>, s:<text> (%-escaped, %20 a blank)
  NOTE <name> <scope 0-2> <normal> <critical>   message 32 (%-escaped texts)
  OVERVIEW <shard>:<state>[,<shard>:<state>...]   message 33
  DROP                      closes every open link

Usage: controllerpeer.py --start PORTFILE | --stop PORTFILE; PORTFILE
gets "<control port> <pid>".
"""

import sys
import threading
import urllib.parse

import linkspeaker as ls
import peercontrol as pc
import machinemonitor as mm

CONNECT, SERVER_STATE, ERROR_DIALOG, FULFILLED, KEEP_ALIVE, TIMESS2000 = 10, 21, 22, 39, 40, 55
CONNECTIONRESULT, LOCAL_NOTE, CLUSTER_OVERVIEW = 10, 32, 33

# The records the peer sends, column by column as their field tables list
# them (the header row and the start row first).
_S, _I, _N = mm.T_STRING, mm.T_INT, mm.T_NONE
NOTE_TABLES = {
    'SingleNote_Internal': mm.Table('SingleNote_Internal', [
        mm.Column('', _N, 'single'), mm.Column('', _N, 'single'),
        mm.Column('Normal', _S, 'single'), mm.Column('Critical', _S, 'single')]),
    'SingleNote': mm.Table('SingleNote', [
        mm.Column('', _N, 'single'), mm.Column('', _N, 'single'),
        mm.Column('NoteName', _S, 'single'),
        mm.Column('Global', mm.T_STRUCT, 'single', 'SingleNote_Internal'),
        mm.Column('Product', mm.T_STRUCT, 'single', 'SingleNote_Internal'),
        mm.Column('System', mm.T_STRUCT, 'single', 'SingleNote_Internal')]),
    'ClusterShardSummary': mm.Table('ClusterShardSummary', [
        mm.Column('', _N, 'single'), mm.Column('', _N, 'single'),
        mm.Column('ShardName', _S, 'single'), mm.Column('ShardDisplayName', _S, 'single'),
        mm.Column('ShardType', _I, 'single'), mm.Column('ControllerHostName', _S, 'single'),
        mm.Column('ControllerIP', _I, 'single'), mm.Column('State', _I, 'single')]),
    'Cluster_Overview': mm.Table('Cluster_Overview', [
        mm.Column('', _N, 'single'), mm.Column('', _N, 'single'),
        mm.Column('Shards', mm.T_STRUCT, 'earray', 'ClusterShardSummary')]),
}
SCOPES = ('Global', 'Product', 'System')


def escape(text):
    return text.replace('\\', '\\\\').replace('|', '\\p').replace('\n', '\\n')


def decode(pkt):
    """The fields of a packet from the server as text."""
    c = pkt.cmd
    if c == CONNECT:
        f = [pkt.get_packed(), pkt.get_packed(), pkt.get_packed(), pkt.get_string(), pkt.get_bits(32),
             pkt.get_string()]
    elif c == SERVER_STATE:
        f = [pkt.get_packed(), pkt.get_packed(), pkt.get_string()]
    elif c == ERROR_DIALOG:
        f = [pkt.get_string(), pkt.get_string(), pkt.get_string(), pkt.get_packed()]
    elif c == FULFILLED:
        f = [pkt.get_bits(32)]
        err = pkt.get_bits(1)
        f.append(pkt.get_string() if err else b'-')
        total, offset, length = pkt.get_bits64(64), pkt.get_bits64(64), pkt.get_bits64(64)
        f += [total, offset, length, pkt.get_bytes(length) if length else b'']
    elif c == KEEP_ALIVE:
        f = [pkt.get_packed(), pkt.get_packed()]
    elif c == TIMESS2000:
        f = []
    else:
        f = [bytes(pkt.data[pkt.idx:]).hex()]
    if pkt.error:
        f.append('SHORT')
    return '|'.join(escape(v.decode('utf-8', 'replace') if isinstance(v, bytes) else str(v)) for v in f)


class Controller:
    def __init__(self):
        self.lock = threading.Lock()
        self.packets = []        # (link id, cmd, fields text)
        self.mode = 'accept'
        self.refuse_text = ''
        self.speaker = ls.LinkSpeaker(0, '0.0.0.0', on_packet=self._on_packet)
        self.port = self.speaker.port

    def start(self):
        self.speaker.start()
        return self

    def _on_packet(self, link, pkt):
        try:
            fields = decode(pkt)
        except ls.PacketAssert as e:
            fields = 'ASSERT %s' % e
        with self.lock:
            self.packets.append((link.id, pkt.cmd, fields))
            mode, text = self.mode, self.refuse_text
        if pkt.cmd != CONNECT:
            return
        if mode == 'close':
            link.close('closed by controller')
            return
        if mode == 'silent':
            return
        out = link.packet(CONNECTIONRESULT)
        if mode == 'accept':
            out.put_bits(1, 1)
        elif mode == 'refuse':
            out.put_bits(1, 0).put_bits(1, 0)
        else:
            out.put_bits(1, 0).put_bits(1, 1).put_string(text)
        link.send(out)

    def open_links(self):
        with self.speaker._lock:
            return [l for l in self.speaker.links if l.closed is None and l.writer is not None]

    def answer(self, words, line):
        if not words:
            return 'ERROR'
        w = words[0]
        if w == 'PORT':
            return '%d' % self.port
        if w == 'ANSWER' and len(words) >= 2:
            with self.lock:
                if words[1] == 'refusetext':
                    self.mode, self.refuse_text = 'refusetext', line.split(None, 2)[2] if len(words) > 2 else ''
                elif words[1] in ('accept', 'refuse', 'close', 'silent'):
                    self.mode = words[1]
                else:
                    return 'ERROR'
            return 'OK'
        if w == 'CLEAR':
            with self.lock:
                self.packets = []
            return 'OK'
        if w in ('COUNT', 'PACKETS') and len(words) == 2:
            cmd = int(words[1])
            with self.lock:
                got = [p for p in self.packets if p[1] == cmd]
            if w == 'COUNT':
                return '%d' % len(got)
            return '\n'.join('%d %s' % (p[0], p[2]) for p in got)
        if w == 'LINKS':
            with self.speaker._lock:
                links = list(self.speaker.links)
            return '%d %d %d' % (len(links), sum(1 for l in links if l.closed is None),
                                 sum(1 for l in links if l.closed is None and l.writer is not None))
        if w == 'DROP':
            for l in self.open_links():
                l.close('dropped by controller')
            return 'OK'
        links = self.open_links()
        if not links:
            return 'NOLINK'
        link = links[-1]
        if w == 'SEND' and len(words) >= 2:
            pkt = link.packet(int(words[1]))
            for f in words[2:]:
                kind, _, v = f.partition(':')
                if kind == 's':
                    pkt.put_string(urllib.parse.unquote(v))
                elif kind == 'p':
                    pkt.put_packed(int(v, 0))
                elif kind == 'u32':
                    pkt.put_bits(32, int(v, 0))
                elif kind == 'u64':
                    pkt.put_bits64(64, int(v, 0))
                elif kind.startswith('b'):
                    pkt.put_bits(int(kind[1:]), int(v, 0))
                else:
                    return 'ERROR'
            link.send(pkt)
            return 'OK'
        if w == 'NOTE' and len(words) == 5:
            scope = SCOPES[int(words[2])]
            note = {'NoteName': urllib.parse.unquote(words[1]),
                    scope: {'Normal': urllib.parse.unquote(words[3]), 'Critical': urllib.parse.unquote(words[4])}}
            pkt = link.packet(LOCAL_NOTE)
            mm.StructWriter(pkt, NOTE_TABLES).struct(NOTE_TABLES['SingleNote'], note)
            link.send(pkt)
            return 'OK'
        if w == 'OVERVIEW' and len(words) == 2:
            shards = []
            for item in words[1].split(','):
                name, _, state = item.partition(':')
                shards.append({'ShardName': name, 'ShardDisplayName': name.upper(), 'ShardType': 1,
                               'ControllerHostName': '127.0.0.1', 'ControllerIP': 0x0100007f,
                               'State': int(state or 0)})
            pkt = link.packet(CLUSTER_OVERVIEW)
            mm.StructWriter(pkt, NOTE_TABLES).struct(NOTE_TABLES['Cluster_Overview'], {'Shards': shards})
            link.send(pkt)
            return 'OK'
        return 'ERROR'


if __name__ == '__main__':
    sys.exit(pc.run_link_peer(__file__, lambda: Controller().start(),
                              lambda peer: peer.speaker.stop()))
