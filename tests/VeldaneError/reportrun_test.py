#!/usr/bin/env python3
"""The whole crash report run under Wine: the fake failing program starts the
real reporter (`-SkipUserInput 1`), and the launcher and ControllerTracker
peers of tools/peers record what reaches them.

  reportrun_test.py FAILER_EXE REPORTER_EXE [unittest options]

Run inside the build's Wine prefix (tools/with-wine.sh). No Razir Oderure
answers here, so every report takes the failure road (no unique id)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools', 'peers'))

import controllertrackerpeer as ctp  # noqa: E402
import launcherpeer as lp  # noqa: E402

FAILER = None
REPORTER = None
WINE = shutil.which('wine') or 'wine'
REPORTER_KEY = r'HKCU\SOFTWARE\Veldane\VeldaneError'


def dos_path(path):
    return 'Z:' + path.replace('/', '\\')


def drive_c():
    prefix = os.environ.get('WINEPREFIX') or os.path.expanduser('~/.wine')
    return os.path.join(prefix, 'drive_c')


def unix_alive(pid):
    """Whether the Unix process lives (a zombie does not)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


class Run:
    """One failing program that starts the reporter, and what it printed."""

    def __init__(self, records, extra='', machine=0, failer_switches=()):
        self.args = [WINE, FAILER] + list(records) + list(failer_switches)
        if machine:
            self.args += ['-machine', str(machine)]
        self.args += ['-reporter', dos_path(REPORTER), '-extra', ('-SkipUserInput 1 ' + extra).strip()]
        self.proc = None
        self.out = ''
        self.code = None
        self.windows_pid = None

    def alive(self, _pid):
        return self.proc is not None and unix_alive(self.proc.pid)

    def start(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        return self

    def finish(self, timeout=180):
        out, _ = self.proc.communicate(timeout=timeout)
        self.out = out.decode('utf-8', 'replace').replace('\r\n', '\n')
        self.code = self.proc.returncode
        for line in self.out.split('\n'):
            if line.startswith(' wqProcessId '):
                self.windows_pid = int(line.split()[1])
        return self

    def lines(self):
        return [l for l in self.out.split('\n') if l]

    def notifications(self, launcher):
        """What the launcher got about this run's failing program: other
        tests' reporters may notify the same port while this one runs.
        Everything it got while the run's pid is unknown."""
        got = launcher.received()
        if self.windows_pid is None:
            return got
        return [n for n in got if n.pid == self.windows_pid]


# A failing program the reporter terminated (exit code -1): Wine reports 255,
# or 0 when the termination reaches the process outside a system call (its
# threads are then ended by a signal with status 0). The program's own codes
# are 10 and above.
TERMINATED = (255, 0)


def strings(**facts):
    out = []
    for k, v in facts.items():
        out += ['-s', k, v]
    return out


def ints(**facts):
    out = []
    for k, v in facts.items():
        out += ['-i', k, str(v)]
    return out


def in_order(lines, expected):
    """Whether the expected lines appear in this order (others between)."""
    at = 0
    for line in lines:
        if at < len(expected) and line == expected[at]:
            at += 1
    return at == len(expected)


class Notifications(unittest.TestCase):
    def test_controller_trackers_last_first_and_the_launcher(self):
        arrivals = ctp.Arrivals()
        with ctp.ControllerTrackerPeer(name='a', arrivals=arrivals) as a, \
                ctp.ControllerTrackerPeer(name='b', arrivals=arrivals) as b:
            hosts = ' 127.0.0.1:%d , 127.0.0.1:0,, 127.0.0.1:x1,127.0.0.1:%d ' % (a.port, b.port)
            run = Run(ints(assertmode=1, productionmode=0) +
                      strings(CriticalSystem_MyName='MapServer7', CriticalSystem_CTName=hosts,
                              stackdata='frame0\nframe1', errortracker='127.0.0.1'))
            with lp.LauncherPeer(0, alive=run.alive) as launcher:
                run.start().finish()
                got = run.notifications(launcher)
        self.assertEqual(arrivals.order, ['b', 'a'], run.out)
        for peer in (a, b):
            (n,) = peer.received()
            self.assertTrue(n.complete)
            self.assertEqual((n.name, n.stack, n.tracker_host, n.unique_id),
                             (b'MapServer7', b'frame0\nframe1', b'127.0.0.1', 0))
        # Began before the dumps, done after: a developer server keeps the
        # failing program until the reporter's end, then it is terminated.
        self.assertEqual([n.cmd for n in got], [15, 16], run.out)
        for n in got:
            self.assertTrue(n.complete)
            self.assertEqual((n.pid, n.unique_id), (run.windows_pid, 0))
            self.assertTrue(n.alive, n)
        self.assertIn(run.code, TERMINATED, run.out)
        expected = [
            'Mode: Dev Server',
            'Communicating with Veldane Razir Oderure...',
            'Failed to talk to ErrorTracker.',
            'Notifying ControllerTracker 127.0.0.1:%d...' % b.port,
            'Notifying ControllerTracker 127.0.0.1:x1...',
            'Notifying ControllerTracker 127.0.0.1:0...',
            'Notifying ControllerTracker 127.0.0.1:%d...' % a.port,
            'Notifying Launcher...',
            'Preparing Diagnostic Information...',
            'Writing Mini Dump...',
            'Notifying Launcher...',
            'Cleaning up...',
            'Terminating crashed process...',
        ]
        self.assertTrue(in_order(run.lines(), expected), run.out)

    def test_launcher_port_follows_the_machine_index(self):
        for index, port in ((2, 6936), (0, 6999)):
            run = Run(ints(assertmode=1, productionmode=1), machine=index)
            with lp.LauncherPeer(index, alive=run.alive) as launcher:
                self.assertEqual(launcher.port, port)
                run.start().finish()
                got = run.notifications(launcher)
            self.assertEqual([n.cmd for n in got], [15, 16], run.out)
            self.assertTrue(got[0].alive)
            self.assertEqual(got[0].pid, run.windows_pid)

    def test_customer_mode_sends_nothing_but_sets_the_events(self):
        tag = str(os.getpid())
        with ctp.ControllerTrackerPeer() as ct:
            run = Run(ints(assertmode=0, productionmode=1, leaveCrashesUpForever=1) +
                      strings(CriticalSystem_MyName='Srv', CriticalSystem_CTName='127.0.0.1:%d' % ct.port,
                              beganevent='ve_began_' + tag, completedevent='ve_done_' + tag),
                      failer_switches=['-event', 've_began_' + tag, '-event', 've_done_' + tag, '-checkevents'])
            with lp.LauncherPeer(0, alive=run.alive) as launcher:
                run.start().finish()
                self.assertEqual(run.notifications(launcher), [])
            self.assertEqual(ct.received(), [])
        self.assertEqual(run.code, 10, run.out)   # alive, both events set, no answer
        self.assertNotIn('Notifying', run.out)
        self.assertIn('Mode: Customer', run.out)


class Termination(unittest.TestCase):
    def test_rules(self):
        marker = os.path.join(drive_c(), 'VeldaneErrorDoNotKill.txt')
        cases = [
            # (records, marker file, expected exit code)
            (ints(assertmode=0), False, TERMINATED),
            (ints(assertmode=0, leaveCrashesUpForever=1), False, 10),
            (ints(assertmode=0), True, 10),
            (ints(assertmode=1, productionmode=1), False, TERMINATED),
            (ints(assertmode=1, productionmode=1, leaveCrashesUpForever=1), False, 10),
            (ints(assertmode=0x4000, productionmode=0), True, 10),
        ]
        for records, with_marker, code in cases:
            if with_marker:
                open(marker, 'w').close()
            try:
                run = Run(records).start().finish()
            finally:
                if os.path.exists(marker):
                    os.remove(marker)
            if code == TERMINATED:
                self.assertIn(run.code, code, (records, with_marker, run.out))
            else:
                self.assertEqual(run.code, code, (records, with_marker, run.out))
            if code == 10:
                self.assertIn('Leaving process open; ' + (
                    'DoNotKill File Found' if with_marker else 'LeaveCrashesUpForever set'), run.out)


class FloatingPoint(unittest.TestCase):
    def test_every_thread_masked_after_the_thaw(self):
        # Every thread of the program spins (Wine gives no floating-point
        # context of a thread inside a system call).
        run = Run(ints(leaveCrashesUpForever=1),
                  failer_switches=['-threads', '3', '-spin', '-checkfp']).start().finish()
        # 83: a thread caught inside a system call, which Wine gives no
        # floating-point context for, kept its words; every other was masked.
        self.assertIn(run.code, (10, 83), run.out)
        # The trace mode leaves the control words alone: the check is real.
        run = Run(ints(leaveCrashesUpForever=1), extra='-xperfMode 1',
                  failer_switches=['-threads', '3', '-spin', '-checkfp']).start().finish()
        self.assertEqual(run.code, 82, run.out)


class ProductionServerDumps(unittest.TestCase):
    def test_names_in_the_dump_directory_kept(self):
        dump_dir = tempfile.mkdtemp(prefix='ve_dumpdir_')
        subprocess.run([WINE, 'reg', 'add', REPORTER_KEY, '/v', 'DumpDir', '/t', 'REG_SZ', '/d',
                        dos_path(dump_dir), '/f'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        try:
            memory = 'Heap A 10\nTextures 200\n----------\nTOTAL: 210\n'
            run = Run(ints(assertmode=1, productionmode=1) + strings(memorydump=memory)).start().finish()
            names = sorted(os.listdir(dump_dir))
        finally:
            subprocess.run([WINE, 'reg', 'delete', REPORTER_KEY, '/v', 'DumpDir', '/f'],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertIn('Mode: Prod Server', run.out)
            kinds = {}
            for n in names:
                # failer.exe.T<seconds>.ET<uid>.<kind>
                self.assertTrue(n.startswith('failer.exe.T'), names)
                kinds[n.split('.ET', 1)[1]] = n
            self.assertEqual(sorted(kinds), ['0.dmp', '0.mdmp', '0.memdump.txt'], names)
            with open(os.path.join(dump_dir, kinds['0.memdump.txt']), 'rb') as f:
                self.assertEqual(f.read(), memory.encode())
            for kind in ('0.dmp', '0.mdmp'):
                with open(os.path.join(dump_dir, kinds[kind]), 'rb') as f:
                    self.assertEqual(f.read(4), b'MDMP')
                self.assertIn('Wrote: %s\\%s' % (dos_path(dump_dir), kinds[kind]), run.out)
        finally:
            shutil.rmtree(dump_dir, ignore_errors=True)


class BadInput(unittest.TestCase):
    def test_exited_process(self):
        # A failing program that wrote its manifest, then was killed.
        manifest = os.path.join(tempfile.mkdtemp(prefix='ve_gone_'), 'manifest.txt')
        proc = subprocess.Popen([WINE, FAILER, '-hold', '-manifest', dos_path(manifest)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(600):
                if os.path.exists(manifest):
                    break
                time.sleep(0.05)
            with open(manifest) as f:
                head = f.readline().split()
            wq_args, pid = head[1], int(head[2])
        finally:
            proc.kill()
            proc.wait()
            shutil.rmtree(os.path.dirname(manifest), ignore_errors=True)
        time.sleep(0.5)
        out = subprocess.run([WINE, REPORTER, '-wqProcessId', str(pid), '-wqArgs', wq_args,
                              '-SkipUserInput', '1'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, timeout=120)
        text = out.stdout.decode('utf-8', 'replace')
        self.assertIn("Couldn't open process PID %d for read!" % pid, text)
        self.assertEqual(out.returncode, 0)


class NormalRoad(unittest.TestCase):
    """With the local reporter tracker answering a unique id."""

    # The tracker listens on the well-known port of this machine, where any
    # other program's report may arrive while a run is on (other test runs
    # on the same machine): a run's own report carries its token in
    # UserWhoGotIt, and only that report is counted and gets a unique id
    # (the others take the failure road and upload nothing).
    def tracked_run(self, extra=''):
        try:
            import reportertracker as rt
        except ImportError:
            self.skipTest('no reporter-tracker peer')
        token = 'reportrun-%d-%d' % (os.getpid(), int(time.time() * 1000))
        ours = lambda r: (r.fields or {}).get('UserWhoGotIt') == token
        answer = rt.Answer(flags=0x1 | 0x4, dump_id=3, unique_id=4242, code=0)
        memory = 'Heap A 10\nTextures 200\n----------\nTOTAL: 210\n'
        with rt.ReporterTracker(answer=lambda r: answer if ours(r) else rt.Answer(unique_id=0)) as tracker:
            run = Run(ints(assertmode=1, productionmode=0) +
                      strings(errortracker='127.0.0.1', memorydump=memory, userwhogotit=token), extra=extra)
            with lp.LauncherPeer(0, alive=run.alive) as launcher:
                run.start().finish()
                got = run.notifications(launcher)
            mine = [r.link for r in tracker.reports if ours(r)]
            # Only our report gets a unique id: every upload is this run's.
            kinds = [u.kind for u in tracker.uploads]
            others = [(r.fields or {}).get('ExecutableName') for r in tracker.reports if not ours(r)]
        self.assertEqual(len(mine), 1, '%s\nother reports: %s' % (run.out, others))
        return run, got, kinds

    def test_order_on_the_wire_and_on_standard_output(self):
        run, got, kinds = self.tracked_run()
        self.assertEqual(kinds, ['memory', 'dump'], run.out)
        self.assertEqual([(n.cmd, n.unique_id) for n in got], [(15, 4242), (16, 4242)], run.out)
        expected = [
            'Mode: Dev Server',
            'Communicating with Veldane Razir Oderure...',
            'Notifying Launcher...',
            'Preparing Diagnostic Information...',
            'Writing Mini Dump...',
            'Terminating crashed process...',
            'Notifying Launcher...',
            'Sending Diagnostic Information...',
            'Sending Memory Dump...',
            'Sending Mini Dump...',
            'Dump send succeeded.',
            'Cleaning up...',
            'Deleting Mini Dump...',
            'Cleanup Complete!',
            'All Error Reporting Complete!',
        ]
        self.assertTrue(in_order(run.lines(), expected), run.out)
        self.assertNotIn('Failed to talk to ErrorTracker.', run.out)
        self.assertIn(run.code, TERMINATED, run.out)   # ended at the reporter's end


    def test_dont_send_dumps_writes_and_deletes_without_an_upload(self):
        run, got, kinds = self.tracked_run('-DontSendDumps 1')
        self.assertEqual(kinds, [], run.out)
        self.assertEqual([(n.cmd, n.unique_id) for n in got], [(15, 4242), (16, 4242)], run.out)
        expected = [
            'Communicating with Veldane Razir Oderure...',
            'Writing Mini Dump...',
            'Terminating crashed process...',
            'Cleaning up...',
            'Deleting Mini Dump...',
            'Cleanup Complete!',
            'All Error Reporting Complete!',
        ]
        self.assertTrue(in_order(run.lines(), expected), run.out)
        self.assertNotIn('Sending Diagnostic Information...', run.out)
        self.assertNotIn('Failed to talk to ErrorTracker.', run.out)


if __name__ == '__main__':
    FAILER, REPORTER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
