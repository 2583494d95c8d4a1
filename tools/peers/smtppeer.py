#!/usr/bin/env python3
"""A fake SMTP relay for the tests: listens on every local address on port
25 and speaks the relay's side of the dialogue as the chosen script says,
recording every byte its client sends (see peercontrol.py for the control
lines).

    smtppeer.py --start PORTFILE     serve in the background (port file:
                                     "<control port> <pid>")
    smtppeer.py --stop PORTFILE
    smtppeer.py --serve [--port N]   serve in the foreground

Written from the wire forms (one reply per command: a three-digit code, a
blank and text, CR LF; "NNN-" lines continue a reply; DATA is answered 354
and the text runs to a line holding only "."). Scripts:

  ok                 every command accepted
  multiline          the greeting and the HELO reply come as "NNN-" lines
  lfonly             replies end in LF alone
  bytewise           every reply written one byte at a time
  rejectrcpt N       the N-th RCPT TO (1-based) gets 550
  fail STAGE         a 554 at greet, helo, mail, rcpt, data or text
  silent             no greeting ever
  closeafter STAGE   the connection is closed right after the reply of greet,
                     helo, mail, data or text
"""

import socket
import sys
import threading
import time
import os

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peercontrol  # noqa: E402

PORT = 25


class Dialogue:
    def __init__(self, conn, session):
        self.conn = conn
        self.session = session
        self.buf = b''
        self.rcpts = 0
        self.eol = b'\n' if session.script == 'lfonly' else b'\r\n'

    def arg(self):
        return self.session.args[0] if self.session.args else ''

    def reply(self, text, stage):
        script = self.session.script
        if script == 'fail' and self.arg() == stage:
            text = '554 refused at ' + stage
        data = text.encode() + self.eol
        if script == 'bytewise':
            for i in range(len(data)):
                self.conn.sendall(data[i:i + 1])
                time.sleep(0.002)
        else:
            self.conn.sendall(data)
        if script == 'closeafter' and self.arg() == stage:
            raise ConnectionAbortedError(stage)

    def read(self, terminator):
        while terminator not in self.buf:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise ConnectionResetError('client closed')
            self.session.record(chunk)
            self.buf += chunk
        i = self.buf.index(terminator) + len(terminator)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def run(self):
        script = self.session.script
        if script == 'silent':
            while self.conn.recv(65536):
                pass
            return
        if script == 'multiline':
            self.conn.sendall(b'220-fake relay\r\n220-second line\r\n')
            time.sleep(0.05)
        self.reply('220 fake relay ready', 'greet')
        while True:
            line = self.read(b'\n')
            verb = line.split(b' ')[0].strip().upper()
            if verb in (b'HELO', b'EHLO'):
                if script == 'multiline':
                    self.conn.sendall(b'250-relay greets you\r\n250-8BITMIME\r\n')
                self.reply('250 hello', 'helo')
            elif verb == b'MAIL':
                self.reply('250 sender ok', 'mail')
            elif verb == b'RCPT':
                self.rcpts += 1
                if script == 'rejectrcpt' and str(self.rcpts) == self.arg():
                    self.reply('550 no such user', 'none')
                else:
                    self.reply('250 recipient ok', 'rcpt')
            elif verb == b'DATA':
                self.reply('354 end data with <CR><LF>.<CR><LF>', 'data')
                self.read(b'\r\n.\r\n')
                self.reply('250 queued', 'text')
            elif verb == b'QUIT':
                self.reply('221 bye', 'quit')
                return
            else:
                self.reply('500 unknown command', 'none')


def serve_client(conn, control):
    session = control.new_session()
    try:
        Dialogue(conn, session).run()
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()
        session.ended.set()


class Relay:
    """The relay on `port` (0: a free one) with its control port."""

    def __init__(self, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind(('0.0.0.0', port))
        except OSError:
            self.listener.close()
            raise
        self.listener.listen(16)
        self.control = peercontrol.Control('ok')
        self.port = self.listener.getsockname()[1]
        self.control.serve()

    def run(self, seconds):
        deadline = time.time() + seconds
        self.listener.settimeout(1.0)
        while time.time() < deadline:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=serve_client, args=(conn, self.control), daemon=True).start()

    def start(self, seconds=300):
        threading.Thread(target=self.run, args=(seconds,), daemon=True).start()
        return self


def serve(port):
    relay = peercontrol.bind_waiting(lambda: Relay(port))
    print('control %d' % relay.control.port, flush=True)
    sys.stdout = open(os.devnull, 'w')
    relay.run(900)
    return 0


if __name__ == '__main__':
    sys.exit(peercontrol.main(__file__, PORT, serve))
