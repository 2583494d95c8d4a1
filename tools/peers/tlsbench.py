#!/usr/bin/env python3
"""Runs the TLS echo benchmark against its peer: makes a throw-away key and
self-signed certificate in a temporary directory, starts
`openssl s_server -rev` (TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256) on
127.0.0.1, runs the benchmark program with HK_TLS_PEER_PORT set, and stops
the server again.
Usage: tlsbench.py WINE_RUN BENCH_PROGRAM [benchmark options...]"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix='hk-tlsbench-')
    server = None
    try:
        key, cert = os.path.join(work, 'key.pem'), os.path.join(work, 'cert.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                        '-subj', '/CN=hk-tlsbench-peer', '-days', '2'], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        port = free_port()
        server = subprocess.Popen(['openssl', 's_server', '-accept', '127.0.0.1:%d' % port, '-cert', cert, '-key', key,
                                   '-rev', '-quiet', '-tls1_2', '-cipher', 'ECDHE-RSA-AES128-GCM-SHA256'],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        env = dict(os.environ, HK_TLS_PEER_PORT=str(port))
        return subprocess.run([wine_run, program] + sys.argv[3:], env=env).returncode
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
