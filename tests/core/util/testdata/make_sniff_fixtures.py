#!/usr/bin/env python3
"""Writes the small sample files of the content-type tests into sniff/.

Each file is a real, minimal file of its format, made with the standard
library where it has a writer for the format and by hand from the format's
layout where it has none. Run it again after changing a sample.
"""
import bz2
import gzip
import io
import lzma
import os
import sqlite3
import struct
import tarfile
import wave
import zipfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sniff")


def put(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def png_1x1():
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\x00\xff\x00\x00\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def tiff_1x1(magic_extra=b""):
    # Little-endian TIFF, one 8-bit grey pixel; `magic_extra` goes right after
    # the 8-byte header (the raw-camera marker lives there).
    header_len = 8 + len(magic_extra)
    ifd_offset = header_len
    entries = [
        (256, 3, 1, 1),   # width
        (257, 3, 1, 1),   # height
        (258, 3, 1, 8),   # bits per sample
        (259, 3, 1, 1),   # no compression
        (262, 3, 1, 1),   # black is zero
        (273, 4, 1, 0),   # strip offset, patched below
        (277, 3, 1, 1),   # samples per pixel
        (278, 3, 1, 1),   # rows per strip
        (279, 4, 1, 1),   # strip byte count
    ]
    ifd_len = 2 + 12 * len(entries) + 4
    pixel_offset = ifd_offset + ifd_len
    ifd = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = pixel_offset
        if typ == 3:
            ifd += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, typ, count, value)
    ifd += struct.pack("<I", 0)
    return b"II*\x00" + struct.pack("<I", ifd_offset) + magic_extra + ifd + b"\x80"


def bmp_1x1():
    pixels = b"\x00\x00\xff\x00"
    info = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    size = 14 + len(info) + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, 14 + len(info)) + info + pixels


def gif_1x1():
    return (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
            b"!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def jpeg_header():
    # SOI, JFIF APP0, then the end marker: the smallest JFIF file a decoder
    # opens far enough to see what it is.
    app0 = b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    return b"\xff\xd8\xff\xe0" + struct.pack(">H", len(app0) + 2) + app0 + b"\xff\xd9"


def webp_lossless_1x1():
    vp8l = b"\x2f\x00\x00\x00\x00\x07\x10\x11\x11\x88\x88\xfe\x07\x00"
    body = b"WEBP" + b"VP8L" + struct.pack("<I", len(vp8l)) + vp8l
    return b"RIFF" + struct.pack("<I", len(body)) + body


def ftyp(major, compatible, rest=b""):
    body = major + b"\x00\x00\x00\x00" + b"".join(compatible)
    box = struct.pack(">I", 8 + len(body)) + b"ftyp" + body
    free = struct.pack(">I", 8) + b"free"
    return box + free + rest


def zip_with(entries, mimetype=None):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        if mimetype is not None:
            z.writestr(zipfile.ZipInfo("mimetype"), mimetype, compress_type=zipfile.ZIP_STORED)
        for name, data in entries:
            z.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def compound_file(stream_name, root_clsid=b"\x00" * 16):
    # Header, sector 0 the allocation table, sector 1 the directory with the
    # root entry and one empty stream.
    header = bytearray(512)
    header[0:8] = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, 1, 1, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    struct.pack_into("<I", header, 76, 0)
    for i in range(1, 109):
        struct.pack_into("<I", header, 76 + 4 * i, 0xFFFFFFFF)
    fat = bytearray(b"\xff" * 512)
    struct.pack_into("<II", fat, 0, 0xFFFFFFFD, 0xFFFFFFFE)

    def entry(name, kind, child, clsid=b"\x00" * 16):
        e = bytearray(128)
        encoded = name.encode("utf-16-le") + b"\x00\x00"
        e[0:len(encoded)] = encoded
        struct.pack_into("<HBB", e, 64, len(encoded), kind, 1)
        struct.pack_into("<III", e, 68, 0xFFFFFFFF, 0xFFFFFFFF, child)
        e[80:96] = clsid
        struct.pack_into("<II", e, 116, 0xFFFFFFFE, 0)
        return bytes(e)

    directory = entry("Root Entry", 5, 1, root_clsid) + entry(stream_name, 2, 0xFFFFFFFF)
    directory += b"\x00" * (512 - len(directory))
    return bytes(header) + bytes(fat) + directory


def tiny_elf():
    # A 64-bit program that calls exit(0); header and one loadable segment.
    code = b"\x31\xff\xb8\x3c\x00\x00\x00\x0f\x05"
    base = 0x400000
    ehdr = struct.pack("<4sBBBBB7xHHIQQQIHHHHHH", b"\x7fELF", 2, 1, 1, 0, 0,
                       2, 62, 1, base + 120, 64, 0, 0, 64, 56, 1, 0, 0, 0)
    phdr = struct.pack("<IIQQQQQQ", 1, 5, 0, base, base, 120 + len(code), 120 + len(code), 0x1000)
    return ehdr + phdr + code


def dos_program():
    # An MZ header of one 512-byte page whose program ends at once (int 21h, 4Ch).
    code = b"\xb8\x00\x4c\xcd\x21"
    header = struct.pack("<2sHHHHHHHHHHHHH", b"MZ", 32 + len(code), 1, 0, 2, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x20, 0)
    header += b"\x00" * (32 - len(header))
    return header + code


def wav_silence():
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x00\x00" * 8)
    return buf.getvalue()


def flac_header():
    streaminfo = struct.pack(">HHBBBBBBBB", 4096, 4096, 0, 0, 0, 0, 0, 0, 0, 0)
    streaminfo = streaminfo[:10] + struct.pack(">Q", (8000 << 44) | (0 << 41) | (15 << 36))[:8] + b"\x00" * 16
    return b"fLaC" + bytes([0x80]) + struct.pack(">I", len(streaminfo))[1:] + streaminfo


def ogg_page(packet):
    header = b"OggS\x00\x02" + b"\x00" * 8 + struct.pack("<II", 1, 0) + b"\x00\x00\x00\x00"
    header += bytes([1, len(packet)])
    page = bytearray(header + packet)
    return bytes(page)


def sqlite_db():
    path = os.path.join(HERE, "tmp.sqlite")
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.execute("create table t (x)")
    con.commit()
    con.close()
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def tar_one():
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo("a.txt")
        info.size = 2
        info.mtime = 0
        t.addfile(info, io.BytesIO(b"a\n"))
    return buf.getvalue()


def main():
    os.makedirs(HERE, exist_ok=True)
    for name in os.listdir(HERE):
        os.remove(os.path.join(HERE, name))
    # Programs.
    put("module.wasm", b"\x00asm\x01\x00\x00\x00")
    put("exit0.elf", tiny_elf())
    put("dos.exe", dos_program())
    # Images.
    put("pixel.png", png_1x1())
    put("pixel.jpg", jpeg_header())
    put("pixel.gif", gif_1x1())
    put("pixel.webp", webp_lossless_1x1())
    put("pixel.tif", tiff_1x1())
    put("camera.cr2", tiff_1x1(b"CR\x02\x00\x00\x00\x00\x00"))
    put("pixel.bmp", bmp_1x1())
    put("layers.psd", b"8BPS\x00\x01" + b"\x00" * 6 + struct.pack(">HIIHH", 3, 1, 1, 8, 3) + b"\x00" * 16)
    put("favicon.ico", struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, 0, 22))
    put("photo.heic", ftyp(b"heic", [b"mif1", b"heic"]))
    put("photo.avif", ftyp(b"avif", [b"avif", b"mif1", b"miaf"]))
    put("photo-mif1.avif", ftyp(b"mif1", [b"mif1", b"avif", b"miaf"]))
    # Media.
    put("clip.mp4", ftyp(b"isom", [b"isom", b"iso2", b"mp41"]))
    put("clip.mov", ftyp(b"qt  ", [b"qt  "]))
    put("song.m4a", ftyp(b"M4A ", [b"M4A ", b"mp42", b"isom"]))
    put("tone.wav", wav_silence())
    put("tone.flac", flac_header())
    put("voice.opus", ogg_page(b"OpusHead\x01\x01\x38\x01\x80\x3e\x00\x00\x00\x00\x00"))
    put("tune.ogg", ogg_page(b"\x01vorbis\x00\x00\x00\x00\x01\x40\x1f\x00\x00" + b"\x00" * 12 + b"\xb8\x01"))
    put("song.mp3", b"ID3\x04\x00\x00\x00\x00\x00\x00" + b"\xff\xfb\x90\x00" + b"\x00" * 413)
    put("tune.mid", b"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x04\x00\xff\x2f\x00")
    # Fonts.
    put("font.woff", b"wOFF\x00\x01\x00\x00" + struct.pack(">IHH", 44, 0, 0) + b"\x00" * 32)
    put("font.ttf", b"\x00\x01\x00\x00\x00\x00\x00\x80\x00\x00\x00\x00")
    # Zip containers: documents with their own marks and one without.
    put("book.epub", zip_with([("META-INF/container.xml", "<container/>")], "application/epub+zip"))
    put("letter.docx", zip_with([("[Content_Types].xml", "<Types/>"), ("_rels/.rels", "<Relationships/>"),
                                 ("word/document.xml", "<w:document/>")]))
    put("sheet.xlsx", zip_with([("[Content_Types].xml", "<Types/>"), ("_rels/.rels", "<Relationships/>"),
                                ("xl/workbook.xml", "<workbook/>")]))
    put("letter.odt", zip_with([("content.xml", "<office:document-content/>")],
                               "application/vnd.oasis.opendocument.text"))
    put("drawing.ora", zip_with([("stack.xml", "<image/>")], "image/openraster"))
    put("painting.kra", zip_with([("maindoc.xml", "<DOC/>")], "application/x-krita"))
    put("plain.zip", zip_with([("a.txt", "a\n")]))
    # Compound files.
    put("letter.doc", compound_file("WordDocument"))
    put("sheet.xls", compound_file("Workbook"))
    put("setup.msi", compound_file("\x05SummaryInformation",
                                   bytes.fromhex("84100c00000000000c00000000000046")))
    # Archives and compressed data.
    put("one.tar", tar_one())
    put("note.txt.gz", gzip.compress(b"hello\n", mtime=0))
    put("note.txt.bz2", bz2.compress(b"hello\n"))
    put("note.txt.xz", lzma.compress(b"hello\n"))
    put("empty.7z", b"7z\xbc\xaf\x27\x1c\x00\x04" + b"\x8d\x9b\xd5\x0f" + b"\x00" * 20)
    put("note.txt.zst", b"\x28\xb5\x2f\xfd\x24\x06\x31\x00\x00hello\n\x8a\x1d\xc0\x3c")
    # Documents and data.
    put("page.pdf", b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                    b"2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                    b"trailer<</Root 1 0 R>>\n%%EOF\n")
    put("data.sqlite", sqlite_db())
    # Texts.
    put("page.html", b"<!DOCTYPE html>\n<html><head><title>t</title></head><body></body></html>\n")
    put("declared.svg", b'<?xml version="1.0" encoding="UTF-8"?>\n'
                        b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>\n')
    put("bare.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>\n')
    put("run.sh", b"#!/bin/sh\necho hallo\n")
    put("notes.txt", "Notizen für später\n".encode())


if __name__ == "__main__":
    main()
