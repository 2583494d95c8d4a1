#!/usr/bin/env python3
"""A ControllerTracker host as the reporter sees it: a link server on every
local address (its entry port, 6970 by default) that records the reporter's
crash notification, written from its wire form:

- 12, crash: string the failing program's name for its ControllerTracker,
  string its stack text, string the Razir Oderure host the reporter uses,
  U32 unique id of the report.

Several peers may share one `Arrivals` to record the order in which the
notifications reached them."""

import itertools
import threading
import time

import linkspeaker as ls

CRASH = 12
DEFAULT_PORT = 6970


class Arrivals:
    """The order of notifications across peers."""

    def __init__(self):
        self._lock = threading.Lock()
        self._serial = itertools.count(1)
        self.order = []         # peer names, in arrival order

    def note(self, name):
        with self._lock:
            self.order.append(name)
            return next(self._serial)


class CrashNotification:
    def __init__(self, name, stack, tracker_host, unique_id, t, serial, complete):
        self.name = name
        self.stack = stack
        self.tracker_host = tracker_host
        self.unique_id = unique_id
        self.t = t
        self.serial = serial
        self.complete = complete

    def __repr__(self):
        return 'CrashNotification(%r uid=%d #%d)' % (self.name, self.unique_id, self.serial)


class ControllerTrackerPeer:
    def __init__(self, port=0, name=None, arrivals=None, host='0.0.0.0'):
        self.arrivals = arrivals or Arrivals()
        self.notifications = []
        self._lock = threading.Lock()
        self.speaker = ls.LinkSpeaker(port, host, on_packet=self._on_packet)
        self.port = self.speaker.port
        self.name = name or 'ct%d' % self.port

    def _on_packet(self, link, pkt):
        if pkt.cmd != CRASH:
            return
        t = time.monotonic()
        try:
            my_name = pkt.get_string()
            stack = pkt.get_string()
            host = pkt.get_string()
            uid = pkt.get_bits(32)
            complete = pkt.at_end() and not pkt.error
        except ls.PacketAssert:
            my_name, stack, host, uid, complete = None, None, None, -1, False
        serial = self.arrivals.note(self.name)
        with self._lock:
            self.notifications.append(CrashNotification(my_name, stack, host, uid, t, serial, complete))

    def start(self):
        self.speaker.start()
        return self

    def stop(self):
        self.speaker.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def received(self):
        with self._lock:
            return list(self.notifications)
