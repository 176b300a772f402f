#!/usr/bin/env python3
"""Writes the Info.plist fixtures of the bundle tests beside this script."""
import pathlib
import plistlib

here = pathlib.Path(__file__).parent

krita = {
    "CFBundleIdentifier": "org.kde.krita",
    "CFBundleShortVersionString": "5.2.2",
    "CFBundleVersion": "5.2.2.100",
    "CFBundleName": "Krita",
}
(here / "krita-xml.plist").write_bytes(plistlib.dumps(krita, fmt=plistlib.FMT_XML))
(here / "krita-binary.plist").write_bytes(plistlib.dumps(krita, fmt=plistlib.FMT_BINARY))

# Only the bundle version, and an identifier that is no string.
blender = {"CFBundleVersion": "4.1.1", "CFBundleIdentifier": 7}
(here / "bundle-version-only.plist").write_bytes(plistlib.dumps(blender, fmt=plistlib.FMT_BINARY))

# A valid property list whose root is an array.
(here / "array-root.plist").write_bytes(plistlib.dumps(["org.kde.krita"], fmt=plistlib.FMT_XML))
