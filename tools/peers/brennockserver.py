#!/usr/bin/env python3
"""A Brennock (machine-monitoring) server as its clients see it, written from
the wire forms of its link (no code of the library):

- client to server, raw form: the request's command and its payload;
- client to server, command 8 (wrapped): u32 start stamp, u64 packet id,
  u64 highest id the client saw confirmed, u32 inner command, the payload;
- server to client: 4 receipt (u64 id, cumulative), 5 resend request (u64
  ids ended by 0), 6 file checksum (u32 id, u32 checksum), 7 directory
  contents (u32 id, 1 bit ok, the listing when ok), 12 self-patch (u32
  zipped size, u32 unzipped size, the zipped bytes), and any raw packet.

With AUTORECEIPT on, every wrapped packet gets its receipt at once.

A control port on 127.0.0.1 (one line a connection, the answer follows):
  PORT                  the link port
  AGENTPORT             the port of the local agent's figures link
  PERF <time> <pid:name...>  the agent's figures on its newest link
  CLEAR                 forgets the packets received
  LINKS                 "<accepted> <open>"
  PACKETS               one line a packet: "<link> R <cmd> <hex payload>"
                        or "<link> W <stamp> <id> <confirmed> <inner> <hex>"
  AUTORECEIPT on|off    receipts for wrapped packets as they arrive
  RECEIPT <id>          a receipt on the newest link
  RESEND <id...>        a resend request of those ids (0 appended)
  CRC <id> <checksum>   a file checksum answer
  DIR <id> <ok> [text]  a directory answer (text hex-encoded)
  PATCH <hex zlib> <n>  a self-patch offer: zipped bytes, unzipped size
  SENDRAW <cmd> <hex>   a packet of that command with those bytes
  DROP                  closes every open link

Usage: brennockserver.py [--port N] (default 9002, 0 = a free one);
brennockserver.py --start PORTFILE | --stop PORTFILE runs it in the
background on a free port; PORTFILE gets "<control port> <pid>".
"""

import sys
import threading

import linkspeaker as ls
import peercontrol as pc
import machinemonitor as mm

SERVER_PORT = 9002
WRAPPED = 8
RECEIPT, RESEND, FILE_CRC, DIRECTORY, SELF_PATCH = 4, 5, 6, 7, 12


# The local agent's figures (message 1 on its own link): a record described
# by the agent itself, with the fields the tests read.
PERF_TABLE = 'BrennockLocalPerfStats'
PERF_DESCRIPTION = {'ParseInfo': [
    {'name': PERF_TABLE, 'Column': [
        {'tokens': mm._tokens(('NAME', PERF_TABLE), 'IGNORE', 'PARSETABLE_INFO')},
        {'tokens': mm._tokens(('NAME', '{'), 'START')},
        {'tokens': mm._tokens(('NAME', 'TimeSent'), 'INT')},
        {'tokens': mm._tokens(('NAME', 'PerProcStats'), 'STRUCT', ('SUBTABLE', 'PerProc'))},
        {'tokens': mm._tokens(('NAME', '}'), 'END')}]},
    {'name': 'PerProc', 'Column': [
        {'tokens': mm._tokens(('NAME', 'PerProc'), 'IGNORE', 'PARSETABLE_INFO')},
        {'tokens': mm._tokens(('NAME', '{'), 'START')},
        {'tokens': mm._tokens(('NAME', 'PID'), 'INT')},
        {'tokens': mm._tokens(('NAME', 'Name'), 'STRING')},
        {'tokens': mm._tokens(('NAME', '}'), 'END')}]}],
}
PERF_CRC = 0x50455246


def perf_packet(link, time_sent, procs):
    tables, _ = mm.tables_from_description(PERF_DESCRIPTION)
    pkt = link.packet(1)
    pkt.put_bits(32, PERF_CRC)
    mm.StructWriter(pkt).struct(mm.DESC['descriptor'], PERF_DESCRIPTION)
    mm.StructWriter(pkt, tables).struct(tables[PERF_TABLE], {
        'TimeSent': time_sent, 'PerProcStats': [{'PID': pid, 'Name': name} for pid, name in procs]})
    return pkt


class Server:
    def __init__(self, port=SERVER_PORT):
        self.lock = threading.Lock()
        self.packets = []
        self.autoreceipt = False
        self.speaker = ls.LinkSpeaker(port, '0.0.0.0', on_packet=self._on_packet)
        self.port = self.speaker.port
        self.agent = ls.LinkSpeaker(0, '0.0.0.0')

    def start(self):
        self.speaker.start()
        self.agent.start()
        return self

    def newest_agent_link(self):
        with self.agent._lock:
            open_links = [l for l in self.agent.links if l.closed is None and l.writer is not None]
        return open_links[-1] if open_links else None

    def _on_packet(self, link, pkt):
        if pkt.cmd == WRAPPED:
            stamp = pkt.get_bits(32)
            pid = pkt.get_bits64(64)
            confirmed = pkt.get_bits64(64)
            inner = pkt.get_bits(32)
            payload = bytes(pkt.data[pkt.idx:])
            line = '%d W %d %d %d %d %s' % (link.id, stamp, pid, confirmed, inner, payload.hex())
            with self.lock:
                self.packets.append(line)
                auto = self.autoreceipt
            if auto:
                self.receipt(link, pid)
        else:
            payload = bytes(pkt.data[pkt.idx:])
            with self.lock:
                self.packets.append('%d R %d %s' % (link.id, pkt.cmd, payload.hex()))

    def receipt(self, link, pid):
        out = link.packet(RECEIPT)
        out.put_bits64(64, pid)
        link.send(out)

    def newest(self):
        with self.speaker._lock:
            open_links = [l for l in self.speaker.links if l.closed is None and l.writer is not None]
        return open_links[-1] if open_links else None

    def answer(self, words, line=None):
        if not words:
            return 'ERROR'
        w = words[0]
        if w == 'PORT':
            return '%d' % self.port
        if w == 'AGENTPORT':
            return '%d' % self.agent.port
        if w == 'PERF' and len(words) >= 2:
            link = self.newest_agent_link()
            if link is None:
                return 'NOLINK'
            procs = [(int(x.split(':')[0]), x.split(':', 1)[1]) for x in words[2:]]
            link.send(perf_packet(link, int(words[1]), procs))
            return 'OK'
        if w == 'CLEAR':
            with self.lock:
                self.packets = []
            return 'OK'
        if w == 'LINKS':
            with self.speaker._lock:
                links = list(self.speaker.links)
            return '%d %d' % (len(links), sum(1 for l in links if l.closed is None))
        if w == 'PACKETS':
            with self.lock:
                return '\n'.join(self.packets)
        if w == 'AUTORECEIPT' and len(words) == 2:
            with self.lock:
                self.autoreceipt = words[1] == 'on'
            return 'OK'
        if w == 'DROP':
            with self.speaker._lock:
                links = [l for l in self.speaker.links if l.closed is None]
            for l in links:
                l.close('dropped by server')
            return 'OK'
        link = self.newest()
        if link is None:
            return 'NOLINK'
        if w == 'RECEIPT' and len(words) == 2:
            self.receipt(link, int(words[1]))
        elif w == 'RESEND':
            out = link.packet(RESEND)
            for i in words[1:]:
                out.put_bits64(64, int(i))
            out.put_bits64(64, 0)
            link.send(out)
        elif w == 'CRC' and len(words) == 3:
            out = link.packet(FILE_CRC)
            out.put_bits(32, int(words[1]))
            out.put_bits(32, int(words[2]))
            link.send(out)
        elif w == 'DIR' and len(words) >= 3:
            out = link.packet(DIRECTORY)
            out.put_bits(32, int(words[1]))
            ok = int(words[2])
            out.put_bits(1, ok)
            if ok:
                out.put_string(bytes.fromhex(words[3]) if len(words) > 3 else b'')
            link.send(out)
        elif w == 'PATCH' and len(words) == 3:
            zipped = bytes.fromhex(words[1])
            out = link.packet(SELF_PATCH)
            out.put_bits(32, len(zipped))
            out.put_bits(32, int(words[2]))
            out.put_bytes(zipped)
            link.send(out)
        elif w == 'SENDRAW' and len(words) == 3:
            out = link.packet(int(words[1]))
            out.put_raw(bytes.fromhex(words[2]))
            link.send(out)
        else:
            return 'ERROR'
        return 'OK'


def _end(server):
    server.speaker.stop()
    server.agent.stop()


if __name__ == '__main__':
    sys.exit(pc.run_link_peer(__file__, lambda port: Server(port).start(), _end,
                              default_port=SERVER_PORT, lifetime=900, encoding='utf-8'))
