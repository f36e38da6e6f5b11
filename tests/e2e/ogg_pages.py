"""Small surgery on Ogg files, for voices that lie about themselves.

pages() lists an Ogg file's pages; with_granule() rewrites the granule
position (the running sample count) of one page and puts the page's checksum
right again, so that the file still passes every integrity check and only its
claimed length is false.
"""

import struct


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


_TABLE = _crc_table()


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ _TABLE[((crc >> 24) & 0xFF) ^ byte]
    return crc


def pages(data):
    """[(offset, length)] of the pages, in order, from the start of data."""
    found = []
    pos = 0
    while pos + 27 <= len(data) and data[pos:pos + 4] == b"OggS":
        segments = data[pos + 26]
        lacing = data[pos + 27:pos + 27 + segments]
        length = 27 + segments + sum(lacing)
        found.append((pos, length))
        pos += length
    return found


def granule(data, page):
    offset, _ = pages(data)[page]
    return struct.unpack_from("<q", data, offset + 6)[0]


def sample_rate(data):
    """The rate in the Vorbis identification header (first page)."""
    offset, _ = pages(data)[0]
    segments = data[offset + 26]
    body = offset + 27 + segments
    return struct.unpack_from("<I", data, body + 12)[0]


def with_granule(data, page, value):
    """A copy of data whose page (an index; -1 for the last) claims `value`."""
    out = bytearray(data)
    offset, length = pages(data)[page]
    struct.pack_into("<q", out, offset + 6, value)
    struct.pack_into("<I", out, offset + 22, 0)
    struct.pack_into("<I", out, offset + 22, ogg_crc(out[offset:offset + length]))
    return bytes(out)


def _set_page(out, offset, length, granule_pos=None, sequence=None, flags=None):
    if granule_pos is not None:
        struct.pack_into("<q", out, offset + 6, granule_pos)
    if sequence is not None:
        struct.pack_into("<I", out, offset + 18, sequence)
    if flags is not None:
        out[offset + 5] = flags
    struct.pack_into("<I", out, offset + 22, 0)
    struct.pack_into("<I", out, offset + 22, ogg_crc(out[offset:offset + length]))


def repeated(data, times):
    """A genuine-looking recording `times` as long: the audio pages of data
    (which must begin on a page of their own after the three header pages' worth
    of packets) played over and over, numbered and timed as one stream."""
    found = pages(data)
    # The audio starts at the first page with a granule position past the headers.
    first_audio = next(i for i, (o, _) in enumerate(found)
                       if i > 0 and struct.unpack_from("<q", data, o + 6)[0] > 0)
    head_end = found[first_audio][0]
    total = granule(data, -1)
    out = bytearray(data[:head_end])
    sequence = struct.unpack_from("<I", data, found[first_audio - 1][0] + 18)[0] + 1
    for k in range(times):
        for i in range(first_audio, len(found)):
            offset, length = found[i]
            page = bytearray(data[offset:offset + length])
            pos = struct.unpack_from("<q", data, offset + 6)[0]
            last = k == times - 1 and i == len(found) - 1
            flags = page[5] & ~0x04 | (0x04 if last else 0)
            _set_page(page, 0, length, pos + k * total if pos >= 0 else pos, sequence, flags)
            sequence += 1
            out += page
    return bytes(out)
