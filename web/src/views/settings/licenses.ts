// The licence rows of the about section: the program, the page's libraries (read from their
// package files when the page is built) and the desktop layer's libraries.
import pageLicenses from "virtual:page-licenses";

// The libraries the desktop layer links, as the build lists them.
const DESKTOP_LICENSES: ReadonlyArray<readonly [string, string]> = [
  ["GTK 3", "LGPL-2.1-or-later"],
  ["WebKitGTK 4.1", "LGPL-2.1-or-later AND BSD-2-Clause"],
  ["GLib / GIO", "LGPL-2.1-or-later"],
  ["libcurl", "curl"],
  ["OpenSSL", "Apache-2.0"],
  ["RNP", "BSD-2-Clause"],
  ["libarchive", "BSD-2-Clause"],
  ["liblzma", "0BSD"],
  ["zlib", "Zlib"],
  ["Brotli", "MIT"],
  ["libpng", "libpng-2.0"],
  ["libjpeg-turbo", "IJG AND BSD-3-Clause"],
  ["libtiff", "libtiff"],
  ["Little CMS", "MIT"],
  ["libplist", "LGPL-2.1-or-later"],
  ["ICU", "Unicode-3.0"],
  ["{fmt}", "MIT"],
];

export const LICENSE_ROWS: ReadonlyArray<readonly [string, string]> = [["Plovan Studio", "MIT"], ...pageLicenses, ...DESKTOP_LICENSES];
