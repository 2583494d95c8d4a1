#!/usr/bin/env python3
"""The link speaker of the local test peers: the text handshake, framed
packets and the link-layer commands of a Hearthkit link, spoken over real
sockets on this machine.

Written from the wire forms alone, apart from the library, so that a
misreading on either side shows up as a failing test. The peers built on it
(reporter tracker, launcher, controller tracker, ticket tracker ...) add
their own commands through `on_packet` and `script`.

Its layers, each usable without a socket:
- `Packet`: the body of one message (command and fields), written and read
  field by field, with or without the verify type bytes;
- `FrameWriter` / `FrameReader`: one direction of a link's framed stream
  (length word; Adler-32 and sequence id with CRC; one zlib stream with a
  sync flush per frame with Compress; one RC4 key stream over the result
  with Encrypt);
- `KeyPair`, `Rc4`: the key agreement over the family's 512-bit group and
  the stream cipher;
- `handshake_text`, `error_text`, `parse_handshake`, `negotiate`: the
  connection text and the server's rules;
- `LinkSpeaker`: a server on every local address that accepts links, answers
  the handshake as scripted, runs a script per link, answers pings and
  records every link, packet and time; `connect_link` is the client side.

Encryption: each side sends its 64-byte public value (big-endian) of the
Diffie-Hellman group below; the agreed 64-byte secret's first 16 bytes key
one RC4 state, which both directions of both sides start from. A scripted
answer (bytes) that turns Encrypt on is not spoken: the link is recorded and
closed (reason "encrypt unsupported").
"""

import math
import secrets
import socket
import struct
import threading
import time
import traceback
import zlib

# ---------------------------------------------------------------------------
# Link flags as the handshake names them, in the order of the connection text.

PACKET_VERIFY = 'PACKET_VERIFY'
COMPRESS = 'COMPRESS'
FORCE_FLUSH = 'FORCE_FLUSH'
CRC = 'CRC'
CRAZY_DEBUGGING = 'CRAZY_DEBUGGING'
ENCRYPT = 'ENCRYPT'
ENCRYPT_OPTIONAL = 'ENCRYPT_OPTIONAL'

# (key of the line, flag), in the order the lines are written.
OPTION_LINES = (
    ('PacketVerify', PACKET_VERIFY),
    ('Compress', COMPRESS),
    ('ForceFlush', FORCE_FLUSH),
    ('CRC', CRC),
    ('CrazyDebugging', CRAZY_DEBUGGING),
)

PROTOCOL = 2                    # a client starts with it; servers cap at it
HANDSHAKE_END = b'\r\n\r\n'
ERROR_BUFFER = 200              # the error answer is built in 200 bytes

# Link-layer commands.
CMD_DISCONNECT = 251
CMD_RESERVED = 252
CMD_LAG = 253
CMD_PING_ACK = 254
CMD_PING = 255

# Close reasons and log lines, as the receiver records them.
REASON_DISCONNECT = 'PACKETCMD_DISCONNECT'
REASON_SEQ = 'seq_id != link->recv_seq_id + 1'
REASON_SIZE = 'size < NET_LINK_PACKET_HEADER_SIZE(link)'
REASON_CRC = 'crc != local_crc'
REASON_INFLATE = 'async_bytes_read < 0'
REASON_BAD_HEADER = 'bad connection header'
REASON_MUST_ENCRYPT = 'client must request encrypt'
REASON_SERVER_FAIL = 'hit fail: in netFirstServerPacket'
REASON_PEER_CLOSED = 'peer closed'
REASON_ENCRYPT = 'encrypt unsupported'
REASON_KEY = 'key agreement refused'

F32_MAX = 3.402823466e+38


# ---------------------------------------------------------------------------
# Key agreement and RC4.

# The family's group: the 512-bit safe prime p = 2q + 1 with generator 2,
# the same in every program (derived once from a fixed seed).
DH_P = int('e484ce90494d20f5fc47bca87b892b71bbf25c7140b58aedd12296417c54ec16'
           '134179f761d34d5d6b5ab293943276606b79a2c37b7c645e46b28dc804df8c47', 16)
DH_Q = (DH_P - 1) // 2
DH_G = 2
DH_SIZE = 64


class KeyPair:
    """A private exponent and its 64-byte public value."""

    def __init__(self, private=None):
        self.private = private if private is not None else 2 + secrets.randbelow(DH_Q - 3)
        self.public = pow(DH_G, self.private, DH_P).to_bytes(DH_SIZE, 'big')

    def agree(self, peer_public):
        """The 64-byte secret, or None for a value outside the group."""
        if len(peer_public) != DH_SIZE:
            return None
        y = int.from_bytes(peer_public, 'big')
        if not 1 < y < DH_P - 1 or pow(y, DH_Q, DH_P) != 1:
            return None
        return pow(y, self.private, DH_P).to_bytes(DH_SIZE, 'big')


class Rc4:
    """One RC4 key stream; crypt() continues it across calls."""

    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 255
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0

    def copy(self):
        other = Rc4.__new__(Rc4)
        other.s, other.i, other.j = list(self.s), self.i, self.j
        return other

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(data)
        for k in range(len(out)):
            i = (i + 1) & 255
            j = (j + s[i]) & 255
            s[i], s[j] = s[j], s[i]
            out[k] ^= s[(s[i] + s[j]) & 255]
        self.i, self.j = i, j
        return bytes(out)


def link_ciphers(secret):
    """(send, receive) states of a link: the first 16 bytes of the secret
    key one state, copied for the other direction."""
    send = Rc4(secret[:16])
    return send, send.copy()


# ---------------------------------------------------------------------------
# Escaping of the Encrypt value (backslash forms).

_ESCAPES = {0: b'\\0', 9: b'\\t', 10: b'\\n', 13: b'\\r', 0x22: b'\\q',
            0x24: b'\\d', 0x25: b'\\p', 0x27: b'\\s', 0x5C: b'\\\\'}
_UNESCAPES = {ord('0'): 0, ord('\\'): 0x5C, ord('d'): 0x24, ord('n'): 10,
              ord('p'): 0x25, ord('q'): 0x22, ord('r'): 13, ord('s'): 0x27,
              ord('t'): 9}


def escape(data):
    out = bytearray()
    for b in bytes(data):
        out += _ESCAPES.get(b, bytes((b,)))
    return bytes(out)


def unescape(text):
    text = bytes(text)
    out = bytearray()
    i = 0
    while i < len(text):
        b = text[i]
        if b != 0x5C:
            out.append(b)
            i += 1
        elif i + 1 == len(text):
            break                           # a lone backslash at the end
        else:
            n = text[i + 1]
            out.append(_UNESCAPES.get(n, n))
            i += 2
    return bytes(out)


# ---------------------------------------------------------------------------
# Handshake text.

def handshake_text(protocol=PROTOCOL, flags=(), public=None):
    """The connection text for these flags; `public` (bytes) adds the
    Encrypt line with the escaped value."""
    flags = set(flags)
    text = b'Veldane %d\n' % protocol
    for key, flag in OPTION_LINES:
        if flag in flags:
            text += key.encode() + b' 1\n'
    if public is not None:
        text += b'Encrypt "' + escape(public) + b'"\n'
    return text + HANDSHAKE_END


def error_text(message):
    """The server's error answer; the text is cut to fit the 200-byte
    buffer with its NUL."""
    if isinstance(message, str):
        message = message.encode()
    return (b'Error "' + message + b'"\n' + HANDSHAKE_END)[:ERROR_BUFFER - 1]


def _atoi(arg):
    m = 0
    i = 0
    while i < len(arg) and arg[i] in b' \t':
        i += 1
    sign = 1
    if i < len(arg) and arg[i] in b'+-':
        sign = -1 if arg[i] == 0x2D else 1
        i += 1
    while i < len(arg) and 0x30 <= arg[i] <= 0x39:
        m = m * 10 + arg[i] - 0x30
        i += 1
    return sign * m


def tokenize_line_quoted(text, pos, max_args):
    """Splits the line at `pos` into at most `max_args` arguments at blanks
    and tabs, a double-quoted argument kept whole without its quotes.
    Returns (arguments, start of the next line or None); an unterminated
    quote gives ([], None). Arguments beyond the maximum are dropped."""
    args = []
    i = pos
    n = len(text)
    while True:
        while i < n and text[i] in b' \t':
            i += 1
        if i >= n or text[i] in b'\r\n':
            break
        if text[i] == 0x22:
            end = text.find(b'"', i + 1)
            if end < 0:
                return [], None
            arg = text[i + 1:end]
            i = end + 1
        else:
            j = i
            while j < n and text[j] not in b' \t\r\n':
                j += 1
            arg = text[i:j]
            i = j
        if len(args) < max_args:
            args.append(arg)
    if i >= n:
        return args, None
    if text[i] == 0x0D and i + 1 < n and text[i + 1] == 0x0A:
        i += 1
    i += 1
    return args, (i if i < n else None)


class Handshake:
    """What one connection text says."""

    def __init__(self):
        self.valid = False
        self.protocol = 0
        self.flags = set()
        self.encrypt_value = None      # still escaped, as on the wire
        self.error = None

    def __repr__(self):
        return ('Handshake(valid=%r, protocol=%r, flags=%r, error=%r)'
                % (self.valid, self.protocol, sorted(self.flags), self.error))


def parse_handshake(text):
    """Reads a connection text (without or with its terminator)."""
    text = bytes(text)
    hs = Handshake()
    pos = 0
    while pos is not None:
        args, pos = tokenize_line_quoted(text, pos, 2)
        if len(args) != 2:
            continue
        key, value = args[0].lower(), args[1]
        if key == b'veldane':
            hs.protocol = _atoi(value)
            hs.valid = True
        elif key == b'packetverify':
            if _atoi(value) == 1:
                hs.flags.add(PACKET_VERIFY)
        elif key == b'encrypt':
            hs.flags.add(ENCRYPT)
            hs.encrypt_value = value
        elif key == b'error':
            hs.valid = False
            hs.error = value
        else:
            for k, flag in OPTION_LINES[1:]:
                if key == k.lower().encode():
                    hs.flags.add(flag)
    return hs


def negotiate(client, required=(), refused=()):
    """The server's decision on a parsed client text: (flags, protocol,
    None) or (None, None, error text)."""
    required, refused = set(required), set(refused)
    if not client.valid:
        return None, None, REASON_BAD_HEADER
    if ENCRYPT in required and ENCRYPT_OPTIONAL not in required \
            and ENCRYPT not in client.flags:
        return None, None, REASON_MUST_ENCRYPT
    if ENCRYPT_OPTIONAL in required:
        forced = required - {ENCRYPT, ENCRYPT_OPTIONAL}
    else:
        forced = required
    flags = (client.flags - refused) | forced
    protocol = client.protocol if (client.protocol & 0xFFFFFFFF) < PROTOCOL \
        else PROTOCOL
    return flags, protocol, None


# ---------------------------------------------------------------------------
# Packet bodies.

T_BITS, T_F32, T_BYTES, T_STRING, T_BITS64, T_F64 = 1, 2, 3, 4, 5, 6
_COUNTED = (T_BITS, T_BYTES, T_BITS64)


class PacketAssert(Exception):
    """A read the library treats as a fatal assertion (verify mode)."""


class Packet:
    """One packet body: the command followed by its fields. `verify` writes
    and expects the type bytes; `protocol` 1 replaces packed integers by
    plain bits 32."""

    def __init__(self, cmd=None, verify=False, protocol=PROTOCOL, data=b''):
        self.data = bytearray(data)
        self.idx = 0
        self.verify = verify
        self.protocol = protocol
        self.error = False
        self.cmd = cmd
        if cmd is not None:
            self.put_bits(8, cmd)

    def __bytes__(self):
        return bytes(self.data)

    @classmethod
    def received(cls, body, verify=False, protocol=PROTOCOL):
        """A received body with its command read (as the receiver does)."""
        pkt = cls(verify=verify, protocol=protocol, data=body)
        pkt.cmd = pkt.get_bits(8)
        return pkt

    # writing --------------------------------------------------------------

    def _prefix(self, kind, count=0):
        if self.verify:
            self.data.append(kind)
            if kind in _COUNTED and count:
                self.data += struct.pack('<I', count)

    def put_bits(self, n, value):
        if not 0 <= n <= 32:
            raise ValueError('bits count %d' % n)
        self._prefix(T_BITS, n)
        value &= (1 << n) - 1
        self.data += value.to_bytes(8, 'little')[:(n + 7) // 8]
        return self

    def put_bool(self, flag):
        return self.put_bits(1, 1 if flag else 0)

    def put_bits64(self, n, value):
        if not 0 <= n <= 64:
            raise ValueError('bits64 count %d' % n)
        self._prefix(T_BITS64, n)
        value &= (1 << n) - 1
        self.data += value.to_bytes(8, 'little')[:(n + 7) // 8]
        return self

    def put_packed(self, value):
        value &= 0xFFFFFFFF
        if self.protocol == 1:
            return self.put_bits(32, value)
        cls = 0 if value < 1 << 6 else 1 if value < 1 << 14 \
            else 2 if value < 1 << 22 else 3
        self.put_bits(8, ((value & 63) << 2) | cls)
        if cls:
            self.put_bits((0, 8, 16, 26)[cls], value >> 6)
        return self

    def put_f32(self, f, check=True):
        if check and not -F32_MAX <= f <= F32_MAX:
            raise ValueError('((f) >= -3.402823466e+38F && (f) <= 3.402823466e+38F)')
        self._prefix(T_F32)
        self.data += struct.pack('<f', f)
        return self

    def put_f64(self, f, check=True):
        if check and not -F32_MAX <= f <= F32_MAX:
            raise ValueError('((f) >= -3.402823466e+38F && (f) <= 3.402823466e+38F)')
        self._prefix(T_F64)
        self.data += struct.pack('<d', f)
        return self

    def put_bytes(self, data):
        data = bytes(data)
        self._prefix(T_BYTES, len(data))
        self.data += data
        return self

    def put_string(self, text):
        if text is None:
            text = b''
        elif isinstance(text, str):
            text = text.encode('utf-8')
        self._prefix(T_STRING)
        self.data += bytes(text) + b'\0'
        return self

    def put_packet(self, inner):
        """An embedded packet (bytes or a Packet; None writes length 0 and
        nothing else)."""
        if inner is None:
            return self.put_bits(32, 0)
        inner = bytes(inner)
        self.put_bits(32, len(inner))
        return self.put_bytes(inner)

    def put_raw(self, data):
        if isinstance(data, str):
            data = data.encode('utf-8')
        self.data += bytes(data)
        return self

    # reading --------------------------------------------------------------

    def _fail(self):
        if self.verify:
            raise PacketAssert('pktSpaceLeft failed')
        self.error = True
        self.idx = len(self.data)

    def _expect(self, kind, count=0):
        if not self.verify:
            return
        size = len(self.data)
        if not self.idx + 1 < size:
            raise PacketAssert('pkt->idx + 1 < pkt->size')
        actual = self.data[self.idx]
        self.idx += 1
        if actual != kind:
            raise PacketAssert('expected_type(%d) != actual_type(%d)' % (kind, actual))
        if kind in _COUNTED and count:
            if not self.idx + 4 < size:
                raise PacketAssert('pkt->idx + 4 < pkt->size')
            (got,) = struct.unpack_from('<I', self.data, self.idx)
            self.idx += 4
            if got != count:
                raise PacketAssert('expected_len(%d) != actual_len(%d)' % (count, got))

    def _take(self, n):
        if self.idx + n > len(self.data):
            self._fail()
            return None
        out = bytes(self.data[self.idx:self.idx + n])
        self.idx += n
        return out

    def get_bits(self, n):
        self._expect(T_BITS, n)
        raw = self._take((n + 7) // 8)
        return 0 if raw is None else int.from_bytes(raw, 'little')

    def get_bool(self):
        return self.get_bits(1)

    def get_bits64(self, n):
        self._expect(T_BITS64, n)
        raw = self._take((n + 7) // 8)
        return 0 if raw is None else int.from_bytes(raw, 'little')

    def get_packed(self):
        if self.protocol == 1:
            return self.get_bits(32)
        b = self.get_bits(8)
        e = 0
        if b & 3:
            e = self.get_bits((0, 8, 16, 26)[b & 3])
        return ((b >> 2) | (e << 6)) & 0xFFFFFFFF

    def _get_float(self, kind, fmt, n):
        self._expect(kind)
        raw = self._take(n)
        if raw is None:
            return 0.0
        (f,) = struct.unpack(fmt, raw)
        if math.isnan(f) or not -F32_MAX <= f <= F32_MAX:
            return 0.0
        return f

    def get_f32(self):
        return self._get_float(T_F32, '<f', 4)

    def get_f64(self):
        return self._get_float(T_F64, '<d', 8)

    def get_bytes(self, n):
        self._expect(T_BYTES, n)
        raw = self._take(n)
        return b'' if raw is None else raw

    def get_string(self):
        """The string's bytes without the NUL; b'' on a read error."""
        self._expect(T_STRING)
        end = self.data.find(b'\0', self.idx)
        if end < 0:
            if self.verify:
                raise PacketAssert('pktGetStringTemp string not null terminated')
            self._fail()
            return b''
        out = bytes(self.data[self.idx:end])
        self.idx = end + 1
        return out

    def get_packet(self):
        """An embedded packet: bits 32 length and a bytes field of that
        length, as a packet without verify data."""
        n = self.get_bits(32)
        return Packet(verify=False, protocol=self.protocol, data=self.get_bytes(n))

    def get_raw(self, n):
        raw = self._take(n)
        return b'' if raw is None else raw

    def remaining(self):
        return len(self.data) - self.idx

    def at_end(self):
        return self.idx >= len(self.data)


def ping_packet(ping_id, verify=False):
    return Packet(CMD_PING, verify).put_bits(32, ping_id)


def ping_ack_packet(ping_id, verify=False):
    return Packet(CMD_PING_ACK, verify).put_bits(32, ping_id)


def lag_packet(lag, lag_vary, verify=False):
    return Packet(CMD_LAG, verify).put_bits(32, lag).put_bits(32, lag_vary)


def disconnect_packet(verify=False):
    return Packet(CMD_DISCONNECT, verify)


# ---------------------------------------------------------------------------
# Framing, one direction each.

def header_size(crc):
    return 12 if crc else 4


class FrameWriter:
    """Frames the packets of one send direction: length word, with CRC the
    Adler-32 of the body and the next sequence id, and with Compress one
    deflate stream (zlib wrapper) flushed with Z_SYNC_FLUSH after every
    frame."""

    def __init__(self, crc=False, compress=False, level=4, rc4=None):
        self.crc = crc
        self.sent_seq_id = 0
        self.deflate = zlib.compressobj(max(0, min(9, level))) if compress else None
        self.rc4 = rc4

    def frame(self, body, length=None, checksum=None, seq_id=None):
        """The uncompressed frame of a body; the overrides make malformed
        frames (the sequence count advances either way)."""
        body = bytes(body)
        head = b''
        if self.crc:
            self.sent_seq_id += 1
            head = struct.pack('<II',
                               zlib.adler32(body) if checksum is None else checksum,
                               self.sent_seq_id if seq_id is None else seq_id)
        if length is None:
            length = 4 + len(head) + len(body)
        return struct.pack('<I', length & 0xFFFFFFFF) + head + body

    def wire(self, frame):
        """Bytes of a frame as they go to the socket: compressed, then
        encrypted."""
        out = bytes(frame)
        if self.deflate is not None:
            out = self.deflate.compress(out) + self.deflate.flush(zlib.Z_SYNC_FLUSH)
        if self.rc4 is not None:
            out = self.rc4.crypt(out)
        return out

    def encode(self, body, **overrides):
        return self.wire(self.frame(body, **overrides))


class LinkClosed(Exception):
    def __init__(self, reason):
        Exception.__init__(self, reason)
        self.reason = reason


class FrameReader:
    """Undoes one receive direction and splits it into frames, as the
    receiver of a link does. `feed` returns the bodies (command and fields)
    of the frames completed by the new bytes, or raises LinkClosed with the
    receiver's close reason; `log` collects the NETCRC lines."""

    def __init__(self, crc=False, compress=False, peer='127.0.0.1', rc4=None):
        self.crc = crc
        self.header = header_size(crc)
        self.inflate = zlib.decompressobj() if compress else None
        self.rc4 = rc4
        self.peer = peer
        self.buf = bytearray()
        self.recv_seq_id = 0
        self.pak_id = 0
        self.bytes_waiting = 0
        self.closed = None
        self.log = []

    def _close(self, reason, line=None):
        if line is not None:
            self.log.append(('NETCRC', line))
        if self.closed is None:
            self.closed = reason
        raise LinkClosed(self.closed)

    def feed(self, data):
        if self.closed is not None:
            raise LinkClosed(self.closed)
        data = bytes(data)
        if self.rc4 is not None:
            data = self.rc4.crypt(data)      # decrypt before inflate
        if self.inflate is not None:
            try:
                data = self.inflate.decompress(data)
            except zlib.error:
                self._close(REASON_INFLATE)
        self.buf += data
        out = []
        pos = 0
        buf = self.buf
        while len(buf) - pos >= 4:
            unread = len(buf) - pos
            if self.crc and unread >= 12:
                (seq,) = struct.unpack_from('<I', buf, pos + 8)
                if seq != (self.recv_seq_id + 1) & 0xFFFFFFFF:
                    self._close(REASON_SEQ, '%s bad seq id %d/%d'
                                % (self.peer, _s32(seq), _s32(self.recv_seq_id + 1)))
            (length,) = struct.unpack_from('<I', buf, pos)
            if _s32(length) < self.header:
                self._close(REASON_SIZE, '%s bad size: %d - id: %d'
                            % (self.peer, _s32(length), self.pak_id))
            if length > unread:
                self.bytes_waiting = length - unread
                break
            self.bytes_waiting = 0
            end = pos + length
            self.recv_seq_id += 1
            body = bytes(buf[pos + self.header:end])
            if self.crc:
                (stored,) = struct.unpack_from('<I', buf, pos + 4)
                if stored != zlib.adler32(body):
                    self._close(REASON_CRC, '%s bad crc - size: %d - id: %d'
                                % (self.peer, end, self.pak_id))
            self.pak_id += 1
            out.append(body)
            pos = end
        del buf[:pos]
        return out


def _s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


# ---------------------------------------------------------------------------
# Scripts: steps a link runs after its handshake, in order.

class Delay:
    def __init__(self, seconds):
        self.seconds = seconds


class Send:
    """Sends a packet (Packet or body bytes), framed for the link; `split`
    cuts the wire bytes into writes of these sizes ('each' for one byte a
    write), `gap` waits between the writes."""

    def __init__(self, packet, split=None, gap=0.0, **frame_overrides):
        self.packet = packet
        self.split = split
        self.gap = gap
        self.overrides = frame_overrides


class Raw:
    """Writes bytes as they are (no framing, no compression)."""

    def __init__(self, data, split=None, gap=0.0):
        self.data = data
        self.split = split
        self.gap = gap


class Silence:
    """From now on the link says nothing: no answers to pings either; it
    keeps reading and recording until the peer closes."""


class Close:
    """Closes the socket now (an early close)."""


class WaitFor:
    """Waits until a packet with this command has arrived on the link."""

    def __init__(self, cmd, count=1, timeout=30.0):
        self.cmd = cmd
        self.count = count
        self.timeout = timeout


class Call:
    """Runs fn(link) (for steps of a peer's own)."""

    def __init__(self, fn):
        self.fn = fn


SILENT = 'silent'       # as a handshake answer: read the text, never answer


class Error:
    """As a handshake answer: the error line, then the link is dropped."""

    def __init__(self, text):
        self.text = text


def _chunks(data, split):
    if not split:
        return [data]
    if split == 'each':
        return [data[i:i + 1] for i in range(len(data))]
    out = []
    pos = 0
    for n in split:
        out.append(data[pos:pos + n])
        pos += n
    if pos < len(data):
        out.append(data[pos:])
    return [c for c in out if c]


# ---------------------------------------------------------------------------
# Links and the recorder.

class Record:
    """One recorded event: time (seconds since the speaker started), link id,
    kind and details. Kinds: accept, connect, handshake_in, handshake_out,
    recv, send, write, close, log, error (an exception of a callback or a
    script step, with its traceback)."""

    def __init__(self, t, link, kind, **info):
        self.t = t
        self.link = link
        self.kind = kind
        self.info = info

    def __getattr__(self, name):
        try:
            return self.info[name]
        except KeyError:
            raise AttributeError(name)

    def __repr__(self):
        return 'Record(%.3f, %r, %r, %r)' % (self.t, self.link, self.kind, self.info)


class Recorder:
    def __init__(self):
        self.t0 = time.monotonic()
        self.records = []
        self.cond = threading.Condition()

    def add(self, link, kind, **info):
        with self.cond:
            rec = Record(time.monotonic() - self.t0, link, kind, **info)
            self.records.append(rec)
            self.cond.notify_all()
            return rec

    def select(self, kind=None, link=None, **match):
        with self.cond:
            return [r for r in self.records
                    if (kind is None or r.kind == kind)
                    and (link is None or r.link == link)
                    and all(r.info.get(k) == v for k, v in match.items())]

    def wait(self, predicate, timeout=30.0):
        """Waits until predicate() is true; returns its last value."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                value = predicate()
                if value or time.monotonic() >= end:
                    return value
                self.cond.wait(min(0.5, max(0.0, end - time.monotonic())))

    def wait_for(self, kind, count=1, timeout=30.0, **match):
        """Waits for `count` records of a kind; returns them (fewer on a time-out)."""
        self.wait(lambda: len(self.select(kind, **match)) >= count, timeout)
        return self.select(kind, **match)


class Link:
    """One connection of the speaker, either side."""

    def __init__(self, sock, peer, ident, recorder, answer_pings=True,
                 on_packet=None, level=4):
        self.sock = sock
        self.peer = peer
        self.id = ident
        self.rec = recorder
        self.answer_pings = answer_pings
        self.on_packet = on_packet
        self.level = level
        self.flags = set()
        self.protocol = PROTOCOL
        self.connected = False
        self.silent = False
        self.closed = None
        self.lag = None
        self.reader = None
        self.writer = None
        self.packets = []
        self.send_lock = threading.Lock()
        self.pending = b''
        self.error = None
        self.keys = None        # our KeyPair once an Encrypt line went out
        self.secret = None

    @property
    def verify(self):
        return PACKET_VERIFY in self.flags

    def packet(self, cmd):
        """A new packet for this link (its verify mode and protocol)."""
        return Packet(cmd, self.verify, self.protocol)

    # handshake ------------------------------------------------------------

    def read_handshake(self):
        """Reads to the first "\\r\\n\\r\\n"; the bytes behind it stay for the
        framed stream. Returns the text with its terminator, or None when the
        peer closed first."""
        data = self.pending
        while HANDSHAKE_END not in data:
            chunk = self._recv()
            if not chunk:
                self.pending = data
                return None
            data += chunk
        end = data.index(HANDSHAKE_END) + len(HANDSHAKE_END)
        self.pending = data[end:]
        text = data[:end]
        self.rec.add(self.id, 'handshake_in', text=text)
        return text

    def start_framing(self, flags, protocol, peer_value=None):
        """Sets up both directions for the flags in force; with Encrypt,
        agrees the secret with the peer's escaped public value. Returns
        False (nothing set up) when that value is refused."""
        send = recv = None
        if ENCRYPT in flags:
            public = unescape(peer_value) if peer_value is not None else b''
            self.secret = self.keys.agree(public) if self.keys else None
            if self.secret is None:
                return False
            send, recv = link_ciphers(self.secret)
        self.flags = set(flags)
        self.protocol = protocol
        self.reader = FrameReader(CRC in self.flags, COMPRESS in self.flags, self.peer[0], recv)
        self.writer = FrameWriter(CRC in self.flags, COMPRESS in self.flags, self.level, send)
        self.connected = True
        return True

    # sending --------------------------------------------------------------

    def write(self, data, split=None, gap=0.0):
        """Writes bytes to the socket, in pieces when asked."""
        for i, piece in enumerate(_chunks(bytes(data), split)):
            if i and gap:
                time.sleep(gap)
            try:
                self.sock.sendall(piece)
            except OSError as e:
                self.rec.add(self.id, 'log', text='write failed: %s' % e)
                return False
            self.rec.add(self.id, 'write', data=piece)
        return True

    def framed(self, packet, **frame_overrides):
        """Frames one packet for the wire and records it as sent; the
        caller writes the bytes (in stream order)."""
        body = bytes(packet)
        frame = self.writer.frame(body, **frame_overrides)
        wire = self.writer.wire(frame)
        rec = self.rec.add(self.id, 'send', cmd=body[5] if self.verify and len(body) > 5
                           else (body[0] if body else None),
                           body=body, frame=frame, wire=wire,
                           seq_id=self.writer.sent_seq_id if self.writer.crc else None)
        return wire, rec

    def send(self, packet, split=None, gap=0.0, **frame_overrides):
        """Frames and writes one packet; returns its recorded send."""
        with self.send_lock:
            wire, rec = self.framed(packet, **frame_overrides)
            self.write(wire, split, gap)
        return rec

    def ping(self, ping_id):
        return self.send(ping_packet(ping_id, self.verify))

    def send_lag(self, lag, lag_vary):
        return self.send(lag_packet(lag, lag_vary, self.verify))

    def send_disconnect(self):
        return self.send(disconnect_packet(self.verify))

    def close(self, reason='closed by speaker'):
        if self.closed is None:
            self.closed = reason
            self.rec.add(self.id, 'close', reason=reason)
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # receiving ------------------------------------------------------------

    def _recv(self):
        try:
            return self.sock.recv(65536)
        except OSError:
            return b''

    def receive_loop(self):
        """Reads framed packets until the link closes; link-layer commands
        are handled, every packet is recorded and passed to on_packet."""
        data = self.pending
        self.pending = b''
        while self.closed is None:
            if data:
                try:
                    bodies = self.reader.feed(data)
                except LinkClosed as e:
                    for _, line in self.reader.log:
                        self.rec.add(self.id, 'log', category='NETCRC', text=line)
                    self.close(e.reason)
                    return
                for body in bodies:
                    if not self._dispatch(body):
                        return
            data = self._recv()
            if not data:
                if self.closed is None:
                    self.closed = REASON_PEER_CLOSED
                    self.rec.add(self.id, 'close', reason=REASON_PEER_CLOSED)
                self.sock.close()
                return

    def _dispatch(self, body):
        try:
            pkt = Packet.received(body, self.verify, self.protocol)
        except PacketAssert as e:
            self.rec.add(self.id, 'recv', cmd=None, body=body, packet=None, error=str(e))
            self.close('bad command field: %s' % e)
            return False
        mark = pkt.idx
        info = {}
        cmd = pkt.cmd
        try:
            if cmd in (CMD_PING, CMD_PING_ACK):
                info['ping_id'] = pkt.get_bits(32)
            elif cmd == CMD_LAG:
                info['lag'] = (pkt.get_bits(32), pkt.get_bits(32))
                self.lag = info['lag']
        except PacketAssert as e:
            info['error'] = str(e)
        pkt.idx = mark
        self.packets.append(pkt)
        self.rec.add(self.id, 'recv', cmd=cmd, body=body, packet=pkt,
                     pak_id=self.reader.pak_id, **info)
        if cmd == CMD_DISCONNECT:
            self.close(REASON_DISCONNECT)
            return False
        if cmd == CMD_PING and self.answer_pings and not self.silent \
                and 'ping_id' in info:
            self.send(ping_ack_packet(info['ping_id'], self.verify))
        elif cmd < 240 and self.on_packet is not None:
            try:
                self.on_packet(self, Packet.received(body, self.verify, self.protocol))
            except Exception:
                self.rec.add(self.id, 'error', text=traceback.format_exc())
        return True

    # scripts --------------------------------------------------------------

    def run_script(self, steps):
        try:
            self._run_script(steps)
        except Exception:
            self.rec.add(self.id, 'error', text=traceback.format_exc())

    def _run_script(self, steps):
        for step in steps:
            if self.closed is not None:
                return
            if isinstance(step, Delay):
                time.sleep(step.seconds)
            elif isinstance(step, Send):
                if not self.silent:
                    self.send(step.packet, step.split, step.gap, **step.overrides)
            elif isinstance(step, Raw):
                if not self.silent:
                    self.write(step.data, step.split, step.gap)
            elif isinstance(step, Silence):
                self.silent = True
                self.rec.add(self.id, 'log', text='silence')
            elif isinstance(step, Close):
                self.close('early close')
            elif isinstance(step, WaitFor):
                self.rec.wait(lambda: len(self.rec.select('recv', link=self.id, cmd=step.cmd))
                              >= step.count or self.closed is not None, step.timeout)
            elif isinstance(step, Call):
                step.fn(self)
            else:
                raise TypeError('unknown script step %r' % (step,))


class LinkSpeaker:
    """A server on every local address (0.0.0.0) on `port` (0: a free one).

    Each accepted link reads the client's text and answers it:
    - answer None: the server's rules with `required` and `refused` flags
      (the error line for a bad text or a missing encryption request);
    - answer bytes: that text as it is (`answer_split` cuts the writes);
    - answer Error(text): the error line, then the link is dropped;
    - answer SILENT: no answer at all.
    A callable answer gets the parsed client text and returns one of these.
    `first_packets` are framed behind the answer in the same write.
    Then `script` (a list of steps, or a callable link -> list) runs while
    the link reads, records and answers pings; `on_packet`(link, packet)
    gets every packet below 240."""

    def __init__(self, port=0, host='0.0.0.0', answer=None, answer_split=None,
                 required=(), refused=(), script=(), on_packet=None,
                 answer_pings=True, level=4, first_packets=()):
        self.host = host
        self.first_packets = list(first_packets)
        self.answer = answer
        self.answer_split = answer_split
        self.required = set(required)
        self.refused = set(refused)
        self.script = script
        self.on_packet = on_packet
        self.answer_pings = answer_pings
        self.level = level
        self.rec = Recorder()
        self.links = []
        self._lock = threading.Lock()
        self._threads = []
        self._stopping = False
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self._accepter = threading.Thread(target=self._accept_loop, daemon=True,
                                          name='linkspeaker-accept')

    def start(self):
        self._accepter.start()
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stopping = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)    # wakes the blocked accept
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        with self._lock:
            links = list(self.links)
        for link in links:
            if link.closed is None:
                link.close('speaker stopped')
        for t in list(self._threads):
            t.join(10)
        self._accepter.join(10)

    def _accept_loop(self):
        while not self._stopping:
            try:
                conn, peer = self.sock.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._lock:
                link = Link(conn, peer, len(self.links) + 1, self.rec,
                            self.answer_pings, self.on_packet, self.level)
                self.links.append(link)
            self.rec.add(link.id, 'accept', peer=peer)
            t = threading.Thread(target=self._serve, args=(link,), daemon=True,
                                 name='linkspeaker-%d' % link.id)
            self._threads.append(t)
            t.start()

    def _serve(self, link):
        text = link.read_handshake()
        if text is None:
            link.closed = REASON_PEER_CLOSED
            self.rec.add(link.id, 'close', reason=REASON_PEER_CLOSED)
            link.sock.close()
            return
        client = parse_handshake(text)
        answer = self.answer(client) if callable(self.answer) else self.answer
        if answer is SILENT:
            self.rec.add(link.id, 'handshake_out', text=None)
            link.silent = True
            while link._recv():
                pass
            link.close(REASON_PEER_CLOSED)
            return
        spoken = answer is None
        if answer is None:
            flags, protocol, err = negotiate(client, self.required, self.refused)
            if err is None and ENCRYPT in flags and (
                    client.encrypt_value is None or len(unescape(client.encrypt_value)) != DH_SIZE):
                err = REASON_BAD_HEADER
            if err is not None:
                answer = Error(err)
            else:
                public = None
                if ENCRYPT in flags:
                    link.keys = KeyPair()
                    public = link.keys.public
                answer = handshake_text(protocol, flags, public)
        if isinstance(answer, Error):
            out = error_text(answer.text)
            self.rec.add(link.id, 'handshake_out', text=out)
            link.write(out, self.answer_split)
            link.close(REASON_SERVER_FAIL)
            return
        answer = bytes(answer)
        mine = parse_handshake(answer)
        self.rec.add(link.id, 'handshake_out', text=answer)
        usable = mine.valid and (ENCRYPT not in mine.flags or spoken)
        agreed = True
        tail = b''
        if usable:
            agreed = link.start_framing(mine.flags, mine.protocol, client.encrypt_value)
            if agreed:
                for pkt in self.first_packets:
                    tail += link.framed(pkt)[0]
        if not link.write(answer + tail, self.answer_split):
            link.close('write failed')
            return
        if not mine.valid:
            link.error = mine.error
            link.close('answer was not valid')
            return
        if not usable:
            link.close(REASON_ENCRYPT)
            return
        if not agreed:
            link.close(REASON_KEY)
            return
        self.rec.add(link.id, 'connect', flags=set(link.flags), protocol=link.protocol)
        script = self.script(link) if callable(self.script) else self.script
        if script:
            t = threading.Thread(target=link.run_script, args=(list(script),),
                                 daemon=True, name='linkspeaker-script-%d' % link.id)
            self._threads.append(t)
            t.start()
        link.receive_loop()

    # queries ---------------------------------------------------------------

    def wait_for(self, kind, count=1, timeout=30.0, **match):
        return self.rec.wait_for(kind, count, timeout, **match)

    def records(self, kind=None, link=None, **match):
        return self.rec.select(kind, link, **match)

    def link(self, ident, timeout=30.0):
        """The link with this id (1 is the first accepted), waiting for it."""
        self.rec.wait(lambda: len(self.links) >= ident, timeout)
        with self._lock:
            return self.links[ident - 1] if len(self.links) >= ident else None


def connect_link(port, host='127.0.0.1', flags=(), protocol=PROTOCOL,
                 on_packet=None, answer_pings=True, level=4, recorder=None,
                 timeout=30.0):
    """The client side: connects (to this machine), sends the connection
    text and reads the server's answer. Returns the link, connected with the
    server's flags and protocol; on an error answer it is unconnected with
    `error` set. Call `receive_loop` (in a thread) to read packets."""
    rec = recorder or Recorder()
    sock = socket.create_connection((host, port), timeout)
    sock.settimeout(None)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    link = Link(sock, (host, port), 1, rec, answer_pings, on_packet, level)
    rec.add(link.id, 'connect_start', peer=(host, port))
    public = None
    if ENCRYPT in set(flags):
        link.keys = KeyPair()
        public = link.keys.public
    text = handshake_text(protocol, set(flags) - {ENCRYPT}, public)
    rec.add(link.id, 'handshake_out', text=text)
    link.write(text)
    answer = link.read_handshake()
    if answer is None:
        link.close(REASON_PEER_CLOSED)
        return link
    server = parse_handshake(answer)
    if not server.valid:
        link.error = server.error
        return link
    if not link.start_framing(server.flags, server.protocol, server.encrypt_value):
        link.close(REASON_KEY)
        return link
    rec.add(link.id, 'connect', flags=set(link.flags), protocol=link.protocol)
    return link


if __name__ == '__main__':
    import argparse
    ap = argparse.ArgumentParser(description='Runs a link speaker that answers '
                                 'handshakes and pings and prints what it hears.')
    ap.add_argument('--port', type=int, default=0)
    ap.add_argument('--require', action='append', default=[],
                    help='a flag forced on every link (PACKET_VERIFY, COMPRESS, CRC ...)')
    args = ap.parse_args()
    speaker = LinkSpeaker(args.port, required=args.require,
                          on_packet=lambda link, p: print('link %d cmd %d: %s'
                                                          % (link.id, p.cmd, bytes(p.data).hex())))
    speaker.start()
    print('listening on 0.0.0.0:%d' % speaker.port, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        speaker.stop()
