#!/usr/bin/env python3
"""The local launcher as the reporter sees it: a link server on every local
address on port 6934 + the shared machine index (6999 for index 0) that
records the reporter's notifications, written from their wire forms:

- 15, reporting began: U32 failing process id, U32 unique id of the report;
- 16, dumps done: the same two fields.

Each is recorded with its arrival time (seconds on the monotonic clock) and
whether the failing process still lived when it arrived, as the caller's
`alive(pid)` answers (None without one). Other commands are recorded as
they come and otherwise ignored."""

import threading
import time

import linkspeaker as ls

REPORT_BEGAN = 15
DUMPS_DONE = 16


def launcher_port(machine_index):
    return 6934 + machine_index if machine_index else 6999


class Notification:
    def __init__(self, cmd, pid, unique_id, t, alive, link, complete):
        self.cmd = cmd
        self.pid = pid
        self.unique_id = unique_id
        self.t = t
        self.alive = alive
        self.link = link
        self.complete = complete    # every field was there and nothing more

    def __repr__(self):
        return 'Notification(%d pid=%d uid=%d alive=%r)' % (self.cmd, self.pid, self.unique_id, self.alive)


class LauncherPeer:
    def __init__(self, machine_index=0, alive=None, port=None, host='0.0.0.0'):
        self.alive = alive
        self.notifications = []
        self._lock = threading.Lock()
        self.speaker = ls.LinkSpeaker(launcher_port(machine_index) if port is None else port, host,
                                      on_packet=self._on_packet)
        self.port = self.speaker.port

    def _on_packet(self, link, pkt):
        t = time.monotonic()
        if pkt.cmd not in (REPORT_BEGAN, DUMPS_DONE):
            return
        try:
            pid = pkt.get_bits(32)
            uid = pkt.get_bits(32)
            complete = pkt.at_end() and not pkt.error
        except ls.PacketAssert:
            pid, uid, complete = -1, -1, False
        alive = self.alive(pid) if self.alive else None
        with self._lock:
            self.notifications.append(Notification(pkt.cmd, pid, uid, t, alive, link.id, complete))

    def start(self):
        self.speaker.start()
        return self

    def stop(self):
        self.speaker.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def received(self, cmd=None):
        with self._lock:
            return [n for n in self.notifications if cmd is None or n.cmd == cmd]
