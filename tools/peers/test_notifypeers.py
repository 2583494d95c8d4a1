#!/usr/bin/env python3
"""The launcher and ControllerTracker peers read their notifications as the
wire forms give them, cut short or not, and record arrival order."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import controllertrackerpeer as ctp  # noqa: E402
import launcherpeer as lp  # noqa: E402
import linkspeaker as ls  # noqa: E402


def send(port, packets, flags=()):
    link = ls.connect_link(port, flags=flags)
    for p in packets:
        link.send(p)
    time.sleep(0.2)
    link.close()


def launcher_packet(link_verify, cmd, pid, uid, cut=False):
    p = ls.Packet(cmd, verify=link_verify)
    p.put_bits(32, pid)
    if not cut:
        p.put_bits(32, uid)
    return p


class LauncherPeerTest(unittest.TestCase):
    def test_ports(self):
        self.assertEqual([lp.launcher_port(i) for i in (0, 1, 2, 30)], [6999, 6935, 6936, 6964])

    def test_records_both_notifications(self):
        for verify in (False, True):
            alive = {1234: True, 99: False}
            with lp.LauncherPeer(port=0, alive=lambda pid: alive.get(pid)) as peer:
                flags = (ls.PACKET_VERIFY,) if verify else ()
                send(peer.port, [launcher_packet(verify, 15, 1234, 0), launcher_packet(verify, 16, 99, 7),
                                 launcher_packet(verify, 16, 5, 0, cut=True), launcher_packet(verify, 40, 1, 1)],
                     flags)
                deadline = time.time() + 10
                while len(peer.received()) < 3 and time.time() < deadline:
                    time.sleep(0.05)
                got = peer.received()
            self.assertEqual([(n.cmd, n.pid, n.unique_id, n.alive, n.complete) for n in got[:2]],
                             [(15, 1234, 0, True, True), (16, 99, 7, False, True)])
            self.assertFalse(got[2].complete)
            self.assertEqual(len(got), 3)      # command 40 is not a notification
            self.assertLessEqual(got[0].t, got[1].t)


class ControllerTrackerPeerTest(unittest.TestCase):
    def test_fields_and_order(self):
        arrivals = ctp.Arrivals()
        with ctp.ControllerTrackerPeer(name='x', arrivals=arrivals) as x, \
                ctp.ControllerTrackerPeer(name='y', arrivals=arrivals) as y:
            for peer, name in ((y, b'second'), (x, b'first')):
                p = ls.Packet(12)
                p.put_string(name)
                p.put_string('stack\nlines')
                p.put_string('tracker.host')
                p.put_bits(32, 0xFFFFFFFF)
                send(peer.port, [p])
            deadline = time.time() + 10
            while len(arrivals.order) < 2 and time.time() < deadline:
                time.sleep(0.05)
        self.assertEqual(arrivals.order, ['y', 'x'])
        (n,) = y.received()
        self.assertEqual((n.name, n.stack, n.tracker_host, n.unique_id, n.complete),
                         (b'second', b'stack\nlines', b'tracker.host', 0xFFFFFFFF, True))


if __name__ == '__main__':
    unittest.main(verbosity=2)
