#!/usr/bin/env python3
"""The reporter's whole road on this machine: a family program (CrashDemo)
fails, its crash handler starts the reporter, and the reporter reports to a
reporter tracker. Run inside the build's Wine environment (tools/with-wine.sh);
tools/run.sh and the CTest "VeldaneError_road" run it.

  runroad.py BUILD_DIR [--server HOST[:PORT]] [--assert] [--show]
             [--description TEXT] [--port N] [--peer-down] [--quiet]
             [--clean-on-pass]

Without --server the local reporter-tracker peer (tools/peers) is the
server, on --port (7224, the tracker's port; 0 for a free one), with its
ticket store under BUILD_DIR/road/. The machine runs as a production server
for the run (the reporter's registry "Mode" and "DumpDir", restored after),
so the reporter keeps its dumps in the run's dump folder, where they are
compared with what the peer received. Exit code 0 only when the peer holds
the whole report.

With windows up (--show, --description, and --peer-down when there is a
display) CrashDemo also stands in for the user: "-describe" opens the
description dialog (through the developer window's explain button), types
the description and submits it (or cancels it when none is given), and
"-watch" follows the progress window, copies its log once the run's last
line shows, and closes the reporter (which runs with -ForceStayUp 1, so
nothing closes before the log was read). The reporter's lines go to its
window then, not to standard output: the checks read that copy.

--description TEXT: the peer must hold TEXT as the ticket's description
update (command 22).

--clean-on-pass: a passing run deletes its dumps and the peer's stored copy
(about half a gigabyte), keeping its output; the CTests pass it.

--peer-down: the failure road. Nothing listens on the server's port; the
machine keeps its own mode, and the reporter must keep its dumps and end
with the failure road's lines; with windows its progress window's status
line must become "Complete (Failed)".
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'peers'))

WINE = shutil.which('wine') or 'wine'
REPORTER_KEY = r'HKCU\SOFTWARE\Veldane\VeldaneError'
PRODUCTION_SERVER = 'VODUVEDIDODAZIVIV'
DUMP_MINI, DUMP_FULL, DUMP_HAS_UID, DUMP_HAS_INDEX = 0x1, 0x2, 0x4, 0x80
ERROR_TYPE = {'crash': 3, 'assert': 2}


def dos_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def unix_path(dos):
    """A DOS path the reporter printed, as a host path (Z: or C: drive)."""
    if dos[1:3] == ':\\':
        drive, rest = dos[0].upper(), dos[3:].replace('\\', '/')
        if drive == 'Z':
            return '/' + rest
        prefix = os.environ.get('WINEPREFIX') or os.path.expanduser('~/.wine')
        return os.path.join(prefix, 'drive_' + drive.lower(), rest)
    return dos


def reg(*args):
    return subprocess.run([WINE, 'reg'] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL)


def reg_get(name):
    out = reg('query', REPORTER_KEY, '/v', name)
    if out.returncode:
        return None
    for line in out.stdout.decode('utf-8', 'replace').splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == name:
            return parts[2].strip()
        if len(parts) == 2 and parts[0] == name:
            return ''
    return None


def reg_set(name, value):
    if value is None:
        reg('delete', REPORTER_KEY, '/v', name, '/f')
    else:
        reg('add', REPORTER_KEY, '/v', name, '/t', 'REG_SZ', '/d', value, '/f')


class MachineMode:
    """The reporter's machine mode and dump folder for one run, restored after."""

    def __init__(self, mode, dump_dir):
        self.values = {'Mode': mode, 'DumpDir': dump_dir}
        self.saved = {}

    def __enter__(self):
        for name, value in self.values.items():
            self.saved[name] = reg_get(name)
            reg_set(name, value)
        return self

    def __exit__(self, *exc):
        for name, value in self.saved.items():
            reg_set(name, value)


def free_port():
    with socket.socket() as s:
        s.bind(('0.0.0.0', 0))
        return s.getsockname()[1]


def screenshot(out_png, title, wait=120):
    """tools/screenshot.sh: the whole display, or the window of that exact
    title once it shows (up to `wait` seconds)."""
    tool = os.path.join(HERE, 'screenshot.sh')
    if not os.path.exists(tool):
        return False
    env = dict(os.environ, SCREENSHOT_WAIT=str(wait))
    return subprocess.run([tool, out_png] + ([title] if title else []), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=env).returncode == 0


class Road:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.exe_dir = os.path.join(self.build, 'utilities', 'VeldaneError')
        stamp = time.strftime('%Y%m%d-%H%M%S') + '-%d' % os.getpid()
        self.run_dir = os.path.join(self.build, 'road', stamp)
        self.store = os.path.join(self.run_dir, 'store')
        self.dump_dir = os.path.join(self.run_dir, 'dumps')
        self.ticket_times = {}
        self.problems = []
        self.out = ''
        self.code = None

    def say(self, text):
        if not self.args.quiet or text.startswith(('FAIL', 'ROAD')):
            print(text, flush=True)

    def fail(self, text):
        self.problems.append(text)

    # the failing program -------------------------------------------------

    def windows(self):
        """Whether the reporter's windows are up for this run."""
        if self.args.show or self.args.description is not None:
            return True
        return self.args.peer_down and bool(os.environ.get('DISPLAY'))

    def helper(self, *args):
        """CrashDemo standing in for the user (-describe, -watchStatus)."""
        return subprocess.Popen([WINE, os.path.join(self.exe_dir, 'CrashDemo.exe')] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def demo_command(self, server):
        cmd = [WINE, os.path.join(self.exe_dir, 'CrashDemo.exe')]
        if self.args.assert_road:
            cmd.append('-assert')
        if server:
            cmd += ['-server', server]
        # The reporter starts detached, without this program's output: its
        # lines are copied to a file of the run.
        self.reporter_log = os.path.join(self.run_dir, 'reporter.txt')
        switches = ['-ForkPrintfsToFile "%s"' % dos_path(self.reporter_log)]
        if not self.windows():
            switches.append('-SkipUserInput 1')
        else:
            # Up until the watcher has read the last line and closes them.
            switches.append('-ForceStayUp 1')
        cmd += ['-memoryReport', '-reporterSwitches', ' '.join(switches)]
        return cmd

    def demo_output(self):
        try:
            with open(self.demo_log, 'rb') as f:
                return f.read().decode('utf-8', 'replace').replace('\r\n', '\n')
        except OSError:
            return ''

    def run_demo(self, server, timeout=300):
        cmd = self.demo_command(server)
        self.demo_log = os.path.join(self.run_dir, 'output.txt')
        started = time.time()
        # The reporter inherits the program's output (a file here, read while
        # the road runs: the failing program's process id names the
        # progress window).
        with open(self.demo_log, 'wb') as log:
            proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    cwd=self.exe_dir)
        shots = []
        if self.args.show:
            shots = self.start_screenshots()
        describer = watcher = None
        if self.windows():
            # The helpers touch only this crash's reporter windows (other
            # tests may show reporter windows on the same display).
            pid = self.demo_pid(proc)
            if self.args.peer_down:
                watcher = self.helper('-watch', 'Complete (Failed)', pid)
            else:
                watcher = self.helper('-watch', 'All Error Reporting Complete!', pid)
                describer = self.helper('-describe', self.args.description or '', pid)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail('the road did not end within %d s' % timeout)
        self.code = proc.returncode
        self.wait_for_reporter()
        self.elapsed = time.time() - started
        self.demo_out = self.demo_output()
        for t in shots:
            t.join(timeout=5)
        for png in getattr(self, 'shots', []):
            self.say('screenshot: %s' % png)
        if describer:
            if self.finish_helper(describer) != 0:
                self.fail('no description dialog to type into')
        self.statuses = []
        self.window_log = ''
        if watcher:
            code = self.finish_helper(watcher)
            out = self.helper_out
            self.statuses = [l[len('CRASHDEMO-STATUS '):] for l in out.split('\n')
                             if l.startswith('CRASHDEMO-STATUS ')]
            if 'CRASHDEMO-LOG-BEGIN\n' in out:
                log = out.split('CRASHDEMO-LOG-BEGIN\n', 1)[1].split('\nCRASHDEMO-LOG-END', 1)[0]
                self.window_log = log.replace('\r\n', '\n').replace('\r', '\n')
                with open(os.path.join(self.run_dir, 'window.txt'), 'w', encoding='utf-8') as f:
                    f.write(self.window_log)
            if code != 0:
                self.fail('the progress window never showed its last line (status lines: %s)' %
                          ', '.join(repr(x) for x in self.statuses))
            elif self.args.peer_down and 'Complete (Failed)' not in self.statuses:
                self.fail('the progress window\'s status line never was "Complete (Failed)"')
        try:
            with open(self.reporter_log, 'rb') as f:
                self.out = f.read().decode('utf-8', 'replace').replace('\r\n', '\n')
        except OSError:
            self.out = ''
            self.fail('the reporter wrote no output (%s)' % self.reporter_log)
        # With windows its log lines are in the progress window.
        self.out += '\n' + self.window_log
        self.fail_ms = None
        for line in self.demo_out.split('\n'):
            if line.startswith('CRASHDEMO-FAIL '):
                self.fail_ms = int(line.split()[1])
        return self.out

    def demo_pid(self, proc, timeout=60):
        """The failing program's process id from its first line."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for line in self.demo_output().split('\n'):
                if line.startswith('CRASHDEMO-PID '):
                    return line.split()[1]
            if proc.poll() is not None:
                break
            time.sleep(0.02)
        return '0'

    def finish_helper(self, helper, timeout=10):
        try:
            out, _ = helper.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            helper.kill()
            out, _ = helper.communicate()
        self.helper_out = out.decode('utf-8', 'replace').replace('\r\n', '\n')
        return helper.returncode

    def wait_for_reporter(self, timeout=300):
        """The failing program ends before the reporter's uploads: wait until
        the reporter's last line, or its end."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                with open(self.reporter_log, 'rb') as f:
                    text = f.read()
            except OSError:
                text = b''
            if b'All Error Reporting Complete!' in text:
                break
            if not self.reporter_running() and time.time() > deadline - timeout + 10:
                break
            time.sleep(0.05)
        # Its last lines and the log writer.
        end = time.time() + 30
        while self.reporter_running() and time.time() < end:
            time.sleep(0.05)

    @staticmethod
    def reporter_running():
        for pid in os.listdir('/proc'):
            if pid.isdigit():
                try:
                    with open('/proc/%s/cmdline' % pid, 'rb') as f:
                        cmd = f.read()
                except OSError:
                    continue
                if b'VeldaneError.exe' in cmd and b'-wqArgs' in cmd:
                    return True
        return False

    def start_screenshots(self):
        """The progress window by its caption once the ticket is given
        ("VeldaneError PID:<failing process> ETID:<ticket>"; the whole
        display when the caption is unknown), and the description dialog by
        its title."""
        tool = os.path.join(HERE, 'screenshot.sh')
        if not os.path.exists(tool):
            self.say('screenshots: tools/screenshot.sh is not there; windows are up without them')
            return []
        self.shots = []

        def display():
            deadline = time.time() + 120
            while not self.ticket_times and time.time() < deadline:
                time.sleep(0.1)
            # Into the uploads (the local peer holds the mini dump), where
            # the log and the bar have something to show.
            while self.ticket_times and time.time() < deadline and \
                    not os.path.exists(os.path.join(self.store, str(max(self.ticket_times)), 'mini.mdmp')):
                time.sleep(0.05)
            time.sleep(0.3)
            png = os.path.join(self.run_dir, 'progress.png')
            title = ''
            for line in self.demo_output().split('\n'):
                if line.startswith('CRASHDEMO-PID ') and self.ticket_times:
                    title = 'VeldaneError PID:%s ETID:%d' % (line.split()[1], max(self.ticket_times))
            if screenshot(png, title, wait=10) or (title and screenshot(png, '')):
                self.shots.append(png)

        def dialog():
            png = os.path.join(self.run_dir, 'description.png')
            if screenshot(png, 'VeldaneError: Oops!'):
                self.shots.append(png)

        threads = [threading.Thread(target=t, daemon=True) for t in (display, dialog)]
        for t in threads:
            t.start()
        return threads

    def lines(self):
        # The window's log indents its lines by their style.
        return [l.strip() for l in self.out.split('\n') if l.strip()]

    # the normal road -----------------------------------------------------

    def normal(self):
        import reportertracker as rt
        os.makedirs(self.store)
        os.makedirs(self.dump_dir)
        flags = DUMP_MINI | DUMP_FULL | DUMP_HAS_UID | DUMP_HAS_INDEX

        def answer(report):
            self.ticket_times[report.ticket] = time.time()
            return rt.Answer(flags=flags, dump_id=report.ticket, dump_index=0)

        local = self.args.server is None
        tracker = None
        if local:
            tracker = rt.ReporterTracker(self.args.port, answer, self.store, first_ticket=1000).start()
            server = '127.0.0.1:%d' % tracker.port if self.args.port != rt.PORT else None
            self.say('reporter tracker (local peer) on port %d, store %s' % (tracker.port, self.store))
        else:
            server = self.args.server
            self.say('reporter tracker: %s' % server)
        try:
            with MachineMode(PRODUCTION_SERVER, dos_path(self.dump_dir)):
                self.run_demo(server)
        finally:
            if tracker:
                tracker.stop()
        self.check_output(normal=True)
        if local:
            self.check_store(tracker)
        else:
            self.report_remote()

    def check_output(self, normal):
        out = self.out
        if normal:
            for line in ('Forced Mode: Prod Server', 'Communicating with Veldane Razir Oderure...', 'Writing Mini Dump...',
                         'Writing Full Dump...', 'Sending Memory Dump...', 'Sending Mini Dump...',
                         'Sending Full Dump...', 'Cleanup Complete!', 'All Error Reporting Complete!'):
                if line not in out:
                    self.fail('the reporter did not show "%s"' % line)
            if 'Failed to talk to ErrorTracker.' in out:
                self.fail('the reporter could not talk to the tracker')
            if 'Dump send FAILED' in out:
                self.fail('a dump upload failed')
        # Ended by the reporter: not by its handler's road without a reporter
        # (exit code 3), and it never went on. (Under Wine the code of a
        # process another one terminated is not always its -1.)
        if self.code == 3 or 'CRASHDEMO-READ' in self.demo_out or 'CRASHDEMO-CONTINUED' in self.demo_out:
            self.fail('the failing program was not ended by the reporter (exit code %r)' % self.code)
        if 'Terminating crashed process...' not in out:
            self.fail('the reporter did not end the failing program')

    def dumps_written(self):
        kinds = {}
        for name in sorted(os.listdir(self.dump_dir)):
            for suffix, kind in (('.mdmp', 'mini'), ('.dmp', 'full'), ('.memdump.txt', 'memory')):
                if name.endswith(suffix):
                    kinds[kind] = os.path.join(self.dump_dir, name)
        return kinds

    def check_store(self, tracker):
        reports = tracker.reports
        if len(reports) != 1:
            self.fail('the tracker got %d reports, not 1' % len(reports))
        if not reports:
            return
        report = reports[0]
        self.ticket = report.ticket
        fields = report.fields or {}
        want_type = ERROR_TYPE['assert' if self.args.assert_road else 'crash']
        if report.parse_error:
            self.fail('the ErrorData text does not parse: %s' % report.parse_error)
        if fields.get('Type') not in (want_type, ['UNKNOWN', 'ERROR', 'ASSERT', 'CRASH'][want_type]):
            self.fail('ErrorData Type %r, not %d' % (fields.get('Type'), want_type))
        if fields.get('PlatformName') != 'PC':
            self.fail('ErrorData PlatformName %r' % fields.get('PlatformName'))
        if not str(fields.get('ExecutableName', '')).lower().endswith('crashdemo.exe'):
            self.fail('ErrorData ExecutableName %r' % fields.get('ExecutableName'))
        if not fields.get('StackData'):
            self.fail('ErrorData without StackData')
        if not fields.get('uWQPId'):
            self.fail('ErrorData without the reporter\'s process id')
        folder = os.path.join(self.store, str(report.ticket))
        self.folder = folder
        stored = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        with open(os.path.join(folder, 'report.txt'), 'rb') as f:
            if f.read() != report.text:
                self.fail('report.txt differs from the text received')
        for up in tracker.uploads:
            if up.errors:
                self.fail('%s upload: %s' % (up.kind, '; '.join(up.errors)))
        written = self.dumps_written()
        self.sizes = {}
        for kind, stored_name in (('mini', 'mini.mdmp'), ('full', 'full.dmp')):
            path = written.get(kind)
            if not path:
                self.fail('the reporter wrote no %s dump' % kind)
                continue
            with open(path, 'rb') as f:
                data = f.read()
            self.sizes[kind] = len(data)
            if data[:4] != b'MDMP':
                self.fail('%s is no dump' % path)
            got = os.path.join(folder, stored_name)
            if stored_name not in stored:
                self.fail('the store has no %s' % stored_name)
                continue
            with open(got, 'rb') as f:
                if f.read() != data:
                    self.fail('%s differs from %s' % (got, path))
        memory = written.get('memory')
        if memory and 'memdump.txt' in stored:
            with open(memory, 'rb') as f:
                text = f.read()
            with open(os.path.join(folder, 'memdump.txt'), 'rb') as f:
                got = f.read()
            # Sent with its terminating NUL.
            if got != text + b'\0':
                self.fail('memdump.txt differs from the memory report the reporter wrote')
        else:
            self.fail('no memory report (written: %s, stored: %s)' % (bool(memory), 'memdump.txt' in stored))
        if self.args.description is not None:
            for line in ('Sending Description...', 'Description Sent.'):
                if line not in self.out:
                    self.fail('the reporter did not show "%s"' % line)
            updates = [f for cmd, f in tracker.descriptions if cmd == 22]
            if not updates:
                self.fail('the tracker got no description update (command 22)')
            elif updates[-1]['unique_id'] != report.ticket or updates[-1]['description'] != self.args.description:
                self.fail('description update %r, not %r for ticket %d' %
                          (updates[-1], self.args.description, report.ticket))
            path = os.path.join(folder, 'description.txt')
            if not os.path.exists(path):
                self.fail('the store has no description')
            else:
                with open(path, encoding='utf-8') as f:
                    if f.read() != self.args.description:
                        self.fail('the stored description differs')

    def report_remote(self):
        """Another tracker's store is not ours to read: the ticket comes from
        the kept dumps' names ("<program>.T<time>.ET<ticket>.mdmp"), success
        from the reporter's lines."""
        self.ticket = None
        written = self.dumps_written()
        for kind in ('mini', 'full'):
            name = os.path.basename(written.get(kind, ''))
            if '.ET' in name:
                self.ticket = int(name.rsplit('.ET', 1)[1].split('.')[0])
        if not self.ticket:
            self.fail('no ticket id from %s' % self.args.server)
        self.folder = '(on %s)' % self.args.server
        self.sizes = {k: os.path.getsize(p) for k, p in written.items() if k != 'memory'}

    # the failure road ----------------------------------------------------

    def peer_down(self):
        os.makedirs(self.run_dir)
        server = '127.0.0.1:%d' % free_port()
        self.say('reporter tracker: none on %s' % server)
        self.run_demo(server)
        self.check_output(normal=False)
        if 'Failed to talk to ErrorTracker.' not in self.out:
            self.fail('no "Failed to talk to ErrorTracker."')
        # "Complete (Failed)" is the progress window's status line (checked
        # by the watcher in run_demo); a run without windows has none.
        kept = [l.split(': ', 1)[1] for l in self.lines() if l.startswith(('Mini Dump kept: ', 'Full Dump kept: '))]
        if not kept:
            self.fail('no dump was kept')
        self.kept = []
        for dos in kept:
            path = unix_path(dos.strip())
            try:
                with open(path, 'rb') as f:
                    head = f.read(4)
                self.kept.append((path, os.path.getsize(path)))
                if head != b'MDMP':
                    self.fail('kept dump %s is no dump' % path)
            except OSError:
                self.fail('kept dump %s is gone' % dos)
        for l in ('Sending Diagnostic Information...', 'Dump send succeeded.'):
            if l in self.out:
                self.fail('the failure road uploaded ("%s")' % l)

    def summary(self):
        if self.args.peer_down:
            for path, size in getattr(self, 'kept', []):
                self.say('kept dump: %s (%d bytes)' % (path, size))
            if getattr(self, 'statuses', None):
                self.say('status lines: %s' % ' | '.join(self.statuses))
        else:
            self.say('ticket id: %s' % getattr(self, 'ticket', None))
            self.say('stored report: %s' % getattr(self, 'folder', None))
            for kind, size in sorted(getattr(self, 'sizes', {}).items()):
                self.say('%s dump: %d bytes' % (kind, size))
            if self.fail_ms is not None and getattr(self, 'ticket', None) in self.ticket_times:
                self.say('crash to ticket: %d ms' % round(self.ticket_times[self.ticket] * 1000 - self.fail_ms))
        self.say('whole road: %.1f s; output in %s' % (self.elapsed, os.path.join(self.run_dir, 'output.txt')))
        for p in self.problems:
            self.say('FAIL: %s' % p)
        self.say('ROAD %s' % ('OK' if not self.problems else 'FAILED'))
        return 0 if not self.problems else 1


def main(argv=None):
    ap = argparse.ArgumentParser(description='The reporter\'s road: a crash to a ticket with its dumps.')
    ap.add_argument('build')
    ap.add_argument('--server', help='another reporter tracker, HOST[:PORT]')
    ap.add_argument('--assert', dest='assert_road', action='store_true', help='the assertion road')
    ap.add_argument('--show', action='store_true', help='windows up, screenshots')
    ap.add_argument('--description', help='the description to send')
    ap.add_argument('--port', type=int, default=7224, help='port of the local peer (0: a free one)')
    ap.add_argument('--peer-down', action='store_true', help='the failure road: no tracker')
    ap.add_argument('--quiet', action='store_true')
    ap.add_argument('--clean-on-pass', action='store_true', help='a passing run deletes its dumps and store')
    args = ap.parse_args(argv)
    road = Road(args)
    if args.peer_down:
        road.peer_down()
    else:
        road.normal()
    code = road.summary()
    if code == 0 and args.clean_on_pass:
        for d in (road.dump_dir, road.store):
            shutil.rmtree(d, ignore_errors=True)
    return code


if __name__ == '__main__':
    sys.exit(main())
